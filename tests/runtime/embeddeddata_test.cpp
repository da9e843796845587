// Embedded data items of an application image, restored into the headless
// host and read by handlers through efopen descriptors with the language's
// own file builtins: text and base64 modes, positions, the slots' limits and
// who may read a descriptor.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "runtime/runtime.h"
#include "tests/runtime/handlerapp.h"
#include "tools/appimagewriter.h"

namespace {

constexpr int32_t kOut = 200, kFd = 201;

// The decoded bytes of the base64 item: every value from 0 to 255 turns up
// somewhere, and 100 bytes end in a padded group.
std::string Base64Bytes() {
  std::string s;
  for (int k = 0; k < 100; ++k) s += static_cast<char>((37 * k + 11) % 256);
  return s;
}

// Encoded in lines of 60 ending in CR LF, which decoding skips.
std::string Encoded(const std::string& bytes) {
  std::string text(bytes.size() * 2 + 8, '\0');
  int64_t n = 0;
  EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                         text.data(), static_cast<int64_t>(text.size()), &n),
            kOk);
  text.resize(static_cast<size_t>(n));
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf + "\r\n";
}

void Pack(std::vector<int32_t>* words, const std::string& bytes, size_t count) {
  const size_t at = words->size();
  words->resize(at + count, 0);
  std::memcpy(words->data() + at, bytes.data(), bytes.size());
}

// {N name; i32 length; the bytes}
int32_t DataItem(CodeItemBuilder* code, const std::string& name, const std::string& bytes) {
  std::vector<int32_t> payload{static_cast<int32_t>(name.size())};
  Pack(&payload, name, name.size() / 4 + 1);
  payload.push_back(static_cast<int32_t>(bytes.size()));
  Pack(&payload, bytes, (bytes.size() + 3) / 4);
  return code->Item(kItemEmbeddedData, payload);
}

struct Probe {
  const char* name;
  const char* body;  // a function of fd answering out
};

// Two instances: the first with the data items and a handler per probe, the
// second with one item of its own and the probe "foreign". Every handler
// takes the instance's variable fd and writes out and fd.
class EmbeddedApp {
 public:
  HeadlessHost host;
  int32_t first = 0, second = 0;

  explicit EmbeddedApp(const std::vector<Probe>& probes) {
    HeadlessHost source;
    RuntimeBlock* b = source.block();
    EXPECT_EQ(CreateInstance(b, &first), kOk);
    EXPECT_EQ(CreateInstance(b, &second), kOk);
    EXPECT_EQ(AddName(RuntimeNameTable(b), kOut, "out", 0), kOk);
    EXPECT_EQ(AddName(RuntimeNameTable(b), kFd, "fd", 0), kOk);
    for (int32_t instance : {first, second}) {
      for (int32_t id : {kOut, kFd}) EXPECT_EQ(AddVariableToSet(RuntimeVariableStore(b), instance, id, 0), kOk);
      EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(b), instance), kOk);
    }
    CodeItemBuilder code;
    code.Head(first, 0, "data");
    DataItem(&code, "crlfx", "not this one");
    crlf_ = code.FromHead(DataItem(&code, "crlf", "one\r\ntwo\rthree\nfour"));
    DataItem(&code, "split", "a\r\nb");
    DataItem(&code, "short", "ab\r");
    DataItem(&code, "b64", Encoded(Base64Bytes()));
    DataItem(&code, "tiny", Encoded("xyz!"));
    int32_t id = 300;
    for (const Probe& p : probes) Handler(b, &code, id++, p);
    code.Head(second, 0, "other");
    DataItem(&code, "crlf", "theirs");
    Handler(b, &code, id++,
            {"foreign", "try, out = fread(fd, Inf, '*char'); catch, out = lasterror().identifier; end"});
    const std::vector<int32_t>& w = code.Words();
    std::memcpy(RuntimeCodeWords(b), w.data(), w.size() * 4);
    b->codeWordsUsed = static_cast<int32_t>(w.size());
    EXPECT_EQ(host.Restore(WriteApplicationImageChunks(b)), kOk);
  }

  // The probe's out as text, or its failure.
  std::string Run(const std::string& probe) {
    const auto [instance, payload] = handlers_.at(probe);
    const StatusCode st =
        CallApplicationHandler(host.blockAddress(), instance, {.payload = payload, .eventKind = kItemMenuItem});
    if (st != kOk) return "status " + std::to_string(st);
    return VariableText(host.block(), instance, kOut);
  }
  void SetFd(int32_t instance, double fd) {
    EngineContext* ctx = RuntimeEngine(host.block());
    ASSERT_EQ(PushRealScalar(ctx, fd), kOk);
    ASSERT_EQ(StoreHandlerOutput(host.block(), instance, false, kFd), kOk);
    ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
  }
  double Fd(int32_t instance) { return VariableScalar(host.block(), instance, kFd); }
  // The word of the "crlf" item's kind in the first instance's block.
  int32_t* CrlfKind() {
    int32_t head = 0;
    EXPECT_EQ(FindInstanceCodeBlock(host.block(), first, &head), kOk);
    return RuntimeCodeWords(host.block()) + head + crlf_;
  }

 private:
  void Handler(RuntimeBlock* b, CodeItemBuilder* code, int32_t id, const Probe& p) {
    // lasterror().identifier names the last error by its identifier.
    const std::string source =
        std::string("function [out, fd] = ") + p.name + "(given)\nout = '';\nfd = given;\n" + p.body + "\n";
    EXPECT_EQ(AddName(RuntimeNameTable(b), id, p.name, 0), kOk);
    EXPECT_EQ(DeclareAndCompileFunction(RuntimeEngine(b), p.name, nullptr, 0, source.data(),
                                        static_cast<int32_t>(source.size()), 1, false),
              kOk)
        << p.name;
    const int32_t instance = code->LastHead() == 0 ? first : second;
    handlers_[p.name] = {instance, code->FromHead(code->Handler(kItemTerminate, {id, {kFd}, {kOut, kFd}})) + 2};
  }

  std::map<std::string, std::pair<int32_t, int32_t>> handlers_;
  int32_t crlf_ = 0;
};

std::string Codes(const std::string& bytes) {
  std::string s;
  for (char c : bytes) s += std::to_string(static_cast<uint8_t>(c)) + ",";
  return s;
}

TEST(EmbeddedData, TextAndBase64ReadBackWhatTheItemsHold) {
  const Probe kProbes[] = {
      {"whole", "fd = efopen('crlf'); out = fread(fd, Inf, '*char'); out(out == 10) = '|'; fclose(fd);"},
      {"named", "fd = efopen('crlf', 'text'); out = fread(fd, 3, '*char'); fclose(fd);"},
      // fgetl takes a byte at a time: the LF of a CR LF comes after the read
      // that ended the line on its CR.
      {"lines", "fd = efopen('crlf'); while ~feof(fd), out = [out, fgetl(fd), '/']; end; fclose(fd);"},
      {"split",
       "fd = efopen('split'); a = fread(fd, 2, '*char'); b = fread(fd, Inf, '*char');\n"
       "out = sprintf('%d,', [a b]); fclose(fd);"},
      {"lastcr", "fd = efopen('short'); out = sprintf('%d,', fread(fd, Inf, 'uint8')); fclose(fd);"},
      {"bytes", "fd = efopen('b64', 'base64'); out = sprintf('%d,', fread(fd, Inf, 'uint8')); fclose(fd);"},
      {"bytewise",
       "fd = efopen('b64', 'base64'); while ~feof(fd), out = [out, sprintf('%d,', fread(fd, 1, 'uint8'))];"
       " end; fclose(fd);"},
      {"mode", "try, efopen('crlf', 'binary'); catch, out = lasterror().identifier; end"},
      {"nomode", "try, efopen('crlf', 5); catch, out = lasterror().identifier; end"},
      {"unknown", "try, efopen('nothing'); catch, out = lasterror().identifier; end"},
      {"prefix", "try, efopen('crl'); catch, out = lasterror().identifier; end"},
  };
  EmbeddedApp app({std::begin(kProbes), std::end(kProbes)});
  struct Case {
    const char* probe;
    std::string want;
  };
  const Case kCases[] = {
      {"whole", "one|two|three|four"},
      {"named", "one"},
      {"lines", "one/two/three/four/"},
      {"split", "97,10,98,"},
      {"lastcr", "97,98,10,"},
      {"bytes", Codes(Base64Bytes())},
      {"bytewise", Codes(Base64Bytes())},
      {"mode", "RVO:unknownOpt"},
      {"nomode", "RVO:unknownOpt"},
      {"unknown", "RVO:fileNotFound"},
      {"prefix", "RVO:fileNotFound"},
  };
  for (const Case& c : kCases) EXPECT_EQ(app.Run(c.probe), c.want) << c.probe;
}

TEST(EmbeddedData, SeeksAndTellCountTheModesOwnBytes) {
  const Probe kProbes[] = {
      // "one\r\ntwo\rthree\nfour": 19 bytes.
      {"text",
       "fd = efopen('crlf'); fseek(fd, 4, 'b'); p = ftell(fd); fseek(fd, 2, 'c'); p(end+1) = ftell(fd);\n"
       "fseek(fd, -3, 'e'); p(end+1) = ftell(fd); s = fread(fd, Inf, '*char');\n"
       "fseek(fd, -100, 'c'); p(end+1) = ftell(fd); out = [sprintf('%d ', p), s]; fclose(fd);"},
      {"past",
       "fd = efopen('crlf'); fseek(fd, 40, 'b'); p = ftell(fd); f = feof(fd);\n"
       "try, fread(fd, 1, '*char'); catch, out = sprintf('%d %d %s', p, f, lasterror().identifier); end; fclose(fd);"},
      // Tell counts decoded bytes, far fewer than the encoded characters.
      {"base64",
       "fd = efopen('b64', 'base64'); fseek(fd, 10, 'b'); p = ftell(fd); v = fread(fd, 1, 'uint8');\n"
       "fseek(fd, 5, 'c'); p(end+1) = ftell(fd); fseek(fd, -4, 'e'); p(end+1) = ftell(fd);\n"
       "v = [v; fread(fd, Inf, 'uint8')]; p(end+1) = ftell(fd); f = feof(fd);\n"
       "fseek(fd, -3, 'c'); p(end+1) = ftell(fd); v = [v; fread(fd, 1, 'uint8')];\n"
       "fseek(fd, 0, 'b'); v = [v; fread(fd, 1, 'uint8')];\n"
       "out = [sprintf('%d ', p), '| ', sprintf('%d ', v), '| ', sprintf('%d', f)]; fclose(fd);"},
      {"b64past",
       "fd = efopen('b64', 'base64'); fseek(fd, 500, 'b'); p = ftell(fd);\n"
       "try, fread(fd, 1, 'uint8'); catch, out = sprintf('%d %s', p, lasterror().identifier); end; fclose(fd);"},
      // Requests beyond the five of a file: clc sends the sixth.
      {"request",
       "fd = efopen('b64', 'base64'); try, clc(fd); out = 'cleared'; catch, out = lasterror().identifier; end; "
       "fclose(fd);"},
      {"textrequest", "fd = efopen('crlf'); clc(fd); out = fread(fd, 3, '*char'); fclose(fd);"},
  };
  EmbeddedApp app({std::begin(kProbes), std::end(kProbes)});
  const std::string bytes = Base64Bytes();
  const auto v = [&](int k) { return std::to_string(static_cast<uint8_t>(bytes[static_cast<size_t>(k)])) + " "; };
  EXPECT_EQ(app.Run("text"), "4 6 16 0 our");
  EXPECT_EQ(app.Run("past"), "40 1 RVO:eof");
  EXPECT_EQ(app.Run("base64"), "10 16 96 100 97 | " + v(10) + v(96) + v(97) + v(98) + v(99) + v(97) + v(0) + "| 1");
  EXPECT_EQ(app.Run("b64past"), "100 RVO:eof");
  EXPECT_EQ(app.Run("request"), "RVO:notSupported");
  EXPECT_EQ(app.Run("textrequest"), "one");
}

TEST(EmbeddedData, SlotsAreLimitedClosedAndReadOnly) {
  const Probe kProbes[] = {
      {"many",
       "for k = 1:32, f(k) = efopen('crlf'); end\n"
       "try, efopen('crlf'); catch, out = lasterror().identifier; end\n"
       "fclose('all');\n"
       "try, fread(f(1), 1, '*char'); catch, out = [out, ' ', lasterror().identifier]; end\n"
       "g = efopen('crlf'); out = [out, ' ', fread(g, 3, '*char')]; fclose(g);"},
      // The slot freed in the middle of a base64 group goes to the next
      // open, which must not see the old group's bytes.
      {"reuse",
       "fd = efopen('b64', 'base64'); fread(fd, 1, 'uint8'); fclose(fd);\n"
       "g = efopen('tiny', 'base64'); out = sprintf('%d %s', g == fd, fread(g, Inf, '*char')); fclose(g);"},
      {"write",
       "fd = efopen('crlf'); try, fprintf(fd, 'x'); catch, out = lasterror().identifier; end\n"
       "try, fwrite(fd, 1); catch, out = [out, ' ', lasterror().identifier]; end\n"
       "out = [out, ' ', fread(fd, 3, '*char')]; fclose(fd);"},
      {"closed", "fd = efopen('crlf'); fclose(fd); try, fclose(fd); catch, out = lasterror().identifier; end"},
  };
  EmbeddedApp app({std::begin(kProbes), std::end(kProbes)});
  EXPECT_EQ(app.Run("many"), "RVO:tooManyOpenFiles RVO:badFileID one");
  EXPECT_EQ(app.Run("reuse"), "1 xyz!");
  EXPECT_EQ(app.Run("write"), "RVO:ioErr RVO:ioErr one");
  EXPECT_EQ(app.Run("closed"), "RVO:badFileID");
}

TEST(EmbeddedData, OnlyTheOpeningInstanceReadsItsDescriptor) {
  const Probe kProbes[] = {
      {"open", "fd = efopen('crlf'); out = fread(fd, 2, '*char');"},
      {"more", "out = fread(fd, Inf, '*char');"},
      {"rewind", "try, fseek(fd, 0, 'b'); out = fread(fd, 3, '*char'); catch, out = lasterror().identifier; end"},
  };
  EmbeddedApp app({std::begin(kProbes), std::end(kProbes)});
  ASSERT_EQ(app.Run("open"), "on");
  const double fd = app.Fd(app.first);
  // The other instance has an item of the same name, but the descriptor is
  // not its own.
  app.SetFd(app.second, fd);
  EXPECT_EQ(app.Run("foreign"), "RVO:badFileID");
  EXPECT_EQ(app.Run("more"), "e\ntwo\nthree\nfour") << "the other instance's attempt took nothing";

  // Without an instance there is no item to open.
  EngineContext* ctx = RuntimeEngine(app.host.block());
  const std::string command = "efopen('crlf')";
  StatusCode st = EvaluateCommandLine(ctx, command.data(), static_cast<int32_t>(command.size()), true);
  if (st == kSuspended) st = RunInterpreter(ctx, 0);
  EXPECT_EQ(st, kBadContext);

  // The item was replaced: the descriptor reads nothing else in its place.
  *app.CrlfKind() = kItemTitle;
  EXPECT_EQ(app.Run("rewind"), "RVO:ioErr");
  *app.CrlfKind() = kItemEmbeddedData;
  EXPECT_EQ(app.Run("rewind"), "one");
}

// A runtime created anew closes every slot and reserves its own range.
TEST(EmbeddedData, ANewRuntimeStartsWithNoOpenSlot) {
  double fd = 0;
  {
    EmbeddedApp app(std::vector<Probe>{{"open", "fd = efopen('crlf');"}});
    ASSERT_EQ(app.Run("open"), "");
    fd = app.Fd(app.first);
  }
  EmbeddedApp app(std::vector<Probe>{
      {"read", "try, fread(fd, 1, '*char'); catch, out = lasterror().identifier; end"},
      {"many", "for k = 1:32, f(k) = efopen('crlf'); end\nout = sprintf('%d', f(1)); fclose('all');"}});
  app.SetFd(app.first, fd);
  EXPECT_EQ(app.Run("read"), "RVO:badFileID");
  EXPECT_EQ(app.Run("many"), std::to_string(static_cast<int>(fd))) << "all 32 slots free, the first one first";
}

}  // namespace
