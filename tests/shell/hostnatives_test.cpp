// The host's native run as installed by the desktop and by the console host:
// its numbering against the checked-in list, the console hooks, drawnow and
// quit through a fake host, host files at the byte level, and launchurl
// through a fake launcher.
#include "shell/hostnatives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "runtime/nativetable.h"
#include "shell/host.h"
#include "tools/consolenatives.h"

namespace {

namespace fs = std::filesystem;

// What the language printed on descriptors 1 and 2.
std::string gOut;

[[nodiscard]] StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return kBadFileId;
  if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
  gOut.append(bytes, static_cast<size_t>(length));
  return kOk;
}

ConsoleHooks CaptureHooks() {
  ConsoleHooks hooks = DesktopConsoleHooks();
  hooks.write = &Capture;
  hooks.lineEnd = 1;
  return hooks;
}

class FakeHost final : public NativeHost {
 public:
  void DrawNow() override { ++draws; }
  void Quit() override {
    ++quits;
    printedAtQuit = gOut;
  }
  int draws = 0, quits = 0;
  std::string printedAtQuit;
};

// An engine with the host's run in front of the static table, as every host
// installs them.
struct HostEngine {
  std::vector<double> block = std::vector<double>(size_t{1} << 18);
  EngineContext* ctx = nullptr;
  HostNativeRun run{};

  // between: a run installed behind the host's and in front of the static table.
  explicit HostEngine(const HostNativeSetup& setup, const NativeFunctionRecord* between = nullptr) {
    gOut.clear();
    ClearHostFileTable();
    BuildHostNativeTable(setup, &run);
    EXPECT_EQ(InitEngineContext(block.data(), block.size() * sizeof(double), &ctx), kOk);
    EXPECT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    EXPECT_EQ(InstallNativeLibrary(ctx, run.data(), false), kOk);
    if (between != nullptr) {
      EXPECT_EQ(InstallNativeLibrary(ctx, between, false), kOk);
    }
    EXPECT_EQ(InstallStaticNativeTable(ctx, false), kOk);
    SetTextCharset(ctx, 'u');
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }
  ~HostEngine() { CloseAllHostFiles(); }

  StatusCode Run(const std::string& text) {
    StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    while (st == kSuspended) st = RunInterpreter(ctx, 0);
    return st;
  }

  // The descriptor "fopen" answers, read back from its display.
  int32_t Open(const std::string& name, const std::string& mode) {
    gOut.clear();
    EXPECT_EQ(Run("disp(fopen('" + name + "', '" + mode + "'))"), kOk) << gOut;
    return std::stoi(gOut);
  }
};

FakeHost gHost;

HostNativeSetup CaptureSetup(NativeHost* host = &gHost) { return {CaptureHooks(), &ReadSourceFile, host, true}; }

std::string Count(uint8_t n) { return n == kAnyCount ? "any" : std::to_string(n); }

// One line per native number: number, library in force, name, then a hook's
// style byte or a native's counts, and the user data where the run sets one.
std::string Listing(EngineContext* ctx, int from, int to, const void* host) {
  std::ostringstream out;
  std::string library = "-";
  for (int g = from; g < to; ++g) {
    const NativeFunctionRecord* r = GetNativeRecordByIndex(ctx, g);
    if (r == nullptr) break;
    const std::string name = r->name;
    if (name[0] == '@' || name[0] == '!') library = name;
    out << g << ' ' << library << ' ' << name;
    if (name[0] == '+')
      out << " style " << int{r->minInputs};
    else if (name[0] != '@' && name[0] != '!')
      out << ' ' << Count(r->minInputs) << '-' << Count(r->maxInputs) << ' ' << Count(r->minOutputs) << '-'
          << Count(r->maxOutputs);
    if (r->userData != nullptr && r->userData == host)
      out << " user application";
    else if (name == "hasfeature")
      out << " user \"" << static_cast<const char*>(r->userData) << '"';
    else if (name == "+readlib")
      out << (r->userData == reinterpret_cast<void*>(&ReadSourceFile) ? " user reader" : " user ?");
    else if (r->userData != nullptr)
      out << " user " << reinterpret_cast<uintptr_t>(r->userData);
    out << '\n';
  }
  return out.str();
}

std::string FirstLines(const std::string& text, int n, bool keep) {
  std::istringstream in(text);
  std::string line, kept;
  for (int k = 0; std::getline(in, line); ++k)
    if ((k < n) == keep) kept += line + '\n';
  return kept;
}

TEST(HostNativeTable, DesktopNumberingEqualsTheCheckedInList) {
  HostEngine e({DesktopConsoleHooks(), &ReadSourceFile, &gHost, true});
  const std::string path = std::string(RVO_SHELL_TEST_DIR) + "/hostnatives.golden";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  std::stringstream want;
  want << file.rdbuf();
  const std::string got = Listing(e.ctx, 0, kHostNativeRecordCount, &gHost);
  if (got != want.str()) {
    std::ofstream("hostnatives.golden.actual") << got;
    FAIL() << "the installed numbering differs from " << path << "; the run's listing is hostnatives.golden.actual";
  }
  // The static table follows at once, its numbers all moved by the run's length.
  EXPECT_STREQ(GetNativeRecordByIndex(e.ctx, kHostNativeRecordCount)->name, GetStaticNativeTable()[0].name);
}

TEST(HostNativeTable, ConsoleHostDiffersOnlyInItsConsoleHooks) {
  ConsoleHost console;
  HostEngine desktop({DesktopConsoleHooks(), &ReadSourceFile, &console, true});
  HostEngine rvo(ConsoleNativeSetup(&console, true));
  ASSERT_EQ(InstallNativeLibrary(rvo.ctx, GetConsoleOwnNatives(), false), kOk);
  const int end = kHostNativeRecordCount + kStaticNativeRecordCount;
  const std::string a = Listing(desktop.ctx, 0, end, &console);
  const std::string b = Listing(rvo.ctx, 0, end, &console);
  EXPECT_EQ(FirstLines(a, 3, false), FirstLines(b, 3, false)) << "records 3 on keep their numbers";
  EXPECT_EQ(FirstLines(a, 3, true), "0 - +write style 2\n1 - +iocbuffering style 0\n2 - +iocontrol style 0\n");
  EXPECT_EQ(FirstLines(b, 3, true), "0 - +write style 1\n1 - +iocbuffering style 0\n2 - +iocontrol style 0\n");
  for (int g = 0; g < 3; ++g)
    EXPECT_NE(GetNativeRecordByIndex(desktop.ctx, g)->handler, GetNativeRecordByIndex(rvo.ctx, g)->handler) << g;
  // What only the console has comes after every shared number.
  EXPECT_STREQ(GetNativeRecordByIndex(rvo.ctx, end + 1)->name, "+readfn");
  EXPECT_EQ(GetNativeRecordByIndex(desktop.ctx, end), nullptr);
}

TEST(HostNativeTable, TheDesktopHostGivesTheConsoleHostsNumbers) {
  LinkedRuntime linked;
  HostObject host(linked, int64_t{1} << 22, int64_t{1} << 24, 0, 2);
  ASSERT_EQ(host.creationStatus(), kOk);
  FakeHost app;
  ASSERT_EQ(host.InstallHostNatives({DesktopConsoleHooks(), &ReadSourceFile, &app, true}), kOk);
  EngineContext* desktop = RuntimeEngine(host.runtime());
  ConsoleHost console;
  HostEngine rvo(ConsoleNativeSetup(&console, true));
  const int end = kHostNativeRecordCount + kStaticNativeRecordCount;
  EXPECT_EQ(FirstLines(Listing(desktop, 0, end, &app), 3, false),
            FirstLines(Listing(rvo.ctx, 0, end, &console), 3, false));
  EXPECT_EQ(GetNativeRecordByIndex(desktop, 6)->userData, &app);
}

TEST(HostNativeTable, WithoutLapackTheRecordsAfterItMoveUp) {
  HostNativeSetup setup = CaptureSetup();
  setup.lapack = false;
  HostNativeRun run{};
  BuildHostNativeTable(setup, &run);
  EXPECT_STREQ(run[kHostLapackFirst - 1].name, "semaphoreunlock");
  EXPECT_STREQ(run[kHostLapackFirst].name, "@lnchurl");
  EXPECT_STREQ(run[kHostNativeRecordCount - kHostLapackRecords - 1].name, "devicename");
  EXPECT_STREQ(run[kHostNativeRecordCount - kHostLapackRecords].name, "");
}

TEST(ConsoleHooks, DesktopSwallowsStandardOutputAndPassesTheRest) {
  struct Case {
    int32_t descriptor;
    StatusCode write, control;
  };
  const Case kCases[] = {{0, kBadFileId, kBadFileId},
                         {1, kOk, kOk},
                         {2, kOk, kOk},
                         {3, kOk, kBadFileId},
                         {4, kBadFileId, kBadFileId},
                         {5, kBadFileId, kBadFileId},
                         {1024, kBadFileId, kBadFileId}};
  for (const Case& c : kCases) {
    int32_t value = 0;
    EXPECT_EQ(AcceptConsoleOutput(nullptr, c.descriptor, "x", 1, nullptr), c.write) << c.descriptor;
    EXPECT_EQ(AcceptConsoleOutput(nullptr, c.descriptor, 1, nullptr), c.write) << c.descriptor;
    EXPECT_EQ(AcceptConsoleControl(nullptr, c.descriptor, kControlFlush, &value, nullptr), c.control) << c.descriptor;
    EXPECT_EQ(RejectDescriptor(nullptr, c.descriptor, "x", 1, nullptr), kBadFileId);
  }
  // Installed, printing vanishes without error; a descriptor nobody owns fails.
  HostEngine e({DesktopConsoleHooks(), &ReadSourceFile, &gHost, true});
  EXPECT_EQ(e.Run("disp(1); fprintf(2, 'e\\n'); fprintf(3, 'q'); fflush(1); fflush(2);"), kOk);
  EXPECT_EQ(e.Run("fprintf(7, 'x')"), kBadFileId);
  EXPECT_EQ(e.Run("x = hasfeature('fileio') + 2 * hasfeature('serial'); if x ~= 1, error('feature'), end"), kOk);
}

TEST(HostWindows, QuitReturnsAtOnceAndTheCallingCodeGoesOn) {
  FakeHost host;
  HostEngine e(CaptureSetup(&host));
  ASSERT_EQ(e.Run("drawnow; quit; disp('after')"), kOk) << gOut;
  EXPECT_EQ(host.draws, 1);
  EXPECT_EQ(host.quits, 1);
  EXPECT_EQ(host.printedAtQuit, "");
  EXPECT_EQ(gOut, "after\n") << "the code after quit ran before the host could close";
}

TEST(HostWindows, ARunBuiltWithoutAnApplicationNeverTakesTheDefaultUserData) {
  HostEngine e(CaptureSetup(nullptr));
  // The runtime sets its call context as the default user data; drawnow and
  // quit must not take it for a host.
  int64_t notAHost = 0;
  SetNativeDefaultUserData(e.ctx, &notAHost);
  EXPECT_EQ(e.Run("drawnow; quit; disp(1)"), kOk) << gOut;
  EXPECT_EQ(notAHost, 0);
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("hostfiles-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Contents(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }

  fs::path dir;
};

TEST_F(HostFiles, TextModeWritesEveryLineBreakAsCrLf) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  const Case kCases[] = {{"a\nb\r\nc\rd", "a\r\nb\r\nc\r\nd"},
                         {"\n\r", "\r\n"},
                         {"\n\n", "\r\n\r\n"},
                         {"\r\r\n", "\r\n\r\n"},
                         {"plain", "plain"}};
  HostEngine e(CaptureSetup());
  for (const Case& c : kCases) {
    const int32_t d = e.Open(Path("t.txt"), "wt");
    EXPECT_EQ(WriteHostFile(e.ctx, d, c.bytes, -1, nullptr), kOk);
    EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kOk);
    EXPECT_EQ(Contents("t.txt"), c.want) << c.bytes;
  }
  const int32_t d = e.Open(Path("b.bin"), "w");
  EXPECT_EQ(WriteHostFile(e.ctx, d, "a\nb\r", 4, nullptr), kOk);
  EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kOk);
  EXPECT_EQ(Contents("b.bin"), "a\nb\r") << "untranslated mode writes the bytes as they are";
}

// Under the desktop's console, whose lines end with CR LF, fprintf gives a
// file the bytes its mode asks for: CR LF only in text mode.
TEST_F(HostFiles, FprintfWritesLineBreaksAsTheFilesModeAsks) {
  struct Case {
    const char* mode;
    const char* want;
  };
  // In order: the append finds what the first write left.
  const Case kCases[] = {{"w", "a\nb\n"}, {"a", "a\nb\na\nb\n"}, {"wt", "a\r\nb\r\n"}};
  HostEngine e({DesktopConsoleHooks(), &ReadSourceFile, &gHost, true});
  for (const Case& c : kCases) {
    const std::string open = "d = fopen('" + Path("f.txt") + "', '" + c.mode + "');";
    ASSERT_EQ(e.Run(open + " fprintf(d, 'a\\nb\\n'); fclose(d);"), kOk) << c.mode;
    EXPECT_EQ(Contents("f.txt"), c.want) << c.mode;
  }
}

TEST_F(HostFiles, TextModeReadDropsTheLfOfACrLfAcrossReads) {
  Put("t.txt", "x\r\ny");
  HostEngine e(CaptureSetup());
  const int32_t d = e.Open(Path("t.txt"), "rt");
  char buffer[2];
  int32_t n = -1;
  ASSERT_EQ(ReadHostFile(e.ctx, d, buffer, 2, &n, nullptr), kOk);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "x\n");
  ASSERT_EQ(ReadHostFile(e.ctx, d, buffer, 2, &n, nullptr), kOk);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "y");
  EXPECT_EQ(ReadHostFile(e.ctx, d, buffer, 2, &n, nullptr), kEof);

  Put("u.txt", "a\rb\n\rc");
  const int32_t u = e.Open(Path("u.txt"), "rt");
  char all[16];
  ASSERT_EQ(ReadHostFile(e.ctx, u, all, sizeof all, &n, nullptr), kOk);
  EXPECT_EQ(std::string(all, static_cast<size_t>(n)), "a\nb\n\nc") << "only an LF right after a CR is dropped";
  // A file read again from its start reads the same: the CR that ended the
  // first pass says nothing about the LF found after the seek.
  Put("v.txt", "\nA\r");
  const int32_t v = e.Open(Path("v.txt"), "rt");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(ReadHostFile(e.ctx, v, all, sizeof all, &n, nullptr), kOk);
    EXPECT_EQ(std::string(all, static_cast<size_t>(n)), "\nA\n") << pass;
    int32_t start = 0;
    ASSERT_EQ(ControlHostFile(e.ctx, v, kControlSeekStart, &start, nullptr), kOk);
  }
  const int32_t raw = e.Open(Path("t.txt"), "r");
  ASSERT_EQ(ReadHostFile(e.ctx, raw, all, sizeof all, &n, nullptr), kOk);
  EXPECT_EQ(std::string(all, static_cast<size_t>(n)), "x\r\ny");
}

TEST_F(HostFiles, ForeignDescriptorsAndFileErrors) {
  HostEngine e(CaptureSetup());
  char buffer[4];
  int32_t n = 0, value = 0;
  // Before the first "fopen" no descriptor is the host files'.
  EXPECT_EQ(WriteHostFile(e.ctx, kFirstRangeDescriptor, "x", 1, nullptr), kBadFileId);
  Put("r.txt", "abc");
  const int32_t d = e.Open(Path("r.txt"), "r");
  for (const int32_t foreign : {1, d + 1, d + 32, d - 1}) {
    EXPECT_EQ(WriteHostFile(e.ctx, foreign, "x", 1, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(ReadHostFile(e.ctx, foreign, buffer, 4, &n, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(ControlHostFile(e.ctx, foreign, kControlTell, &value, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(CloseHostFile(e.ctx, foreign, nullptr), kBadFileId) << foreign;
  }
  // Writing a file opened for reading fails inside the hook; the file stays.
  EXPECT_EQ(WriteHostFile(e.ctx, d, "x", 1, nullptr), kIoErr);
  EXPECT_EQ(ControlHostFile(e.ctx, d, 9, &value, nullptr), kNotSupported);
  ASSERT_EQ(ReadHostFile(e.ctx, d, buffer, 4, &n, nullptr), kOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kOk);
  EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kBadFileId);
  // Closing all closes them and leaves the answer to the hooks behind.
  const int32_t a = e.Open(Path("r.txt"), "r");
  EXPECT_EQ(CloseHostFile(e.ctx, kAllDescriptors, nullptr), kBadFileId);
  EXPECT_EQ(ReadHostFile(e.ctx, a, buffer, 4, &n, nullptr), kBadFileId);
  // A folder is no file, and a pipe no one writes must not hold the program.
  EXPECT_EQ(e.Open(dir.string(), "r"), -1);
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(e.Open(Path("pipe"), "r"), -1);
  EXPECT_EQ(e.Open(Path("pipe"), "w"), -1);
  const int32_t null = e.Open("/dev/null", "w");
  EXPECT_GE(null, 0) << "devices are files";
  EXPECT_EQ(WriteHostFile(e.ctx, null, "x", 1, nullptr), kOk);
}

// The hooks behind the host files' "+fclose", in the order they are asked.
std::vector<int32_t> gLaterCloses;
[[nodiscard]] StatusCode LaterClose(EngineContext*, int32_t descriptor, void*) {
  gLaterCloses.push_back(descriptor);
  return descriptor == kAllDescriptors ? kOk : kBadFileId;
}

TEST_F(HostFiles, ClosingAllReachesTheHooksBehind) {
  NativeFunctionRecord later[3] = {};
  std::strcpy(later[0].name, "@later");
  std::strcpy(later[1].name, "+fclose");
  later[1].handler = AsNativeHandler(&LaterClose);
  Put("r.txt", "abc");
  {
    // The static table's embedded-data hook, the last one, takes closing all as done.
    HostEngine e(CaptureSetup());
    const int32_t d = e.Open(Path("r.txt"), "r");
    EXPECT_EQ(e.Run("fclose('all')"), kOk);
    EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kBadFileId) << "the host files were closed";
  }
  HostEngine e(CaptureSetup(), later);
  const int32_t d = e.Open(Path("r.txt"), "r");
  gLaterCloses.clear();
  EXPECT_EQ(e.Run("fclose('all')"), kOk) << gOut;
  EXPECT_EQ(gLaterCloses, std::vector<int32_t>{kAllDescriptors});
  EXPECT_EQ(CloseHostFile(e.ctx, d, nullptr), kBadFileId);
  EXPECT_EQ(e.Open(Path("r.txt"), "r"), d) << "the freed slot is the first again";
}

TEST_F(HostFiles, NamesAreUtf8WithCharactersBeyondTheBasicPlane) {
  HostEngine e(CaptureSetup());
  gOut.clear();
  const std::string name = "['" + Path("") + "' char([0xD83D 0xDE00 0xE9]) '.txt']";
  ASSERT_EQ(e.Run("d = fopen(" + name + ", 'w'); fprintf(d, 'ok'); fclose(d); disp(d > 0)"), kOk) << gOut;
  EXPECT_EQ(Contents("\xF0\x9F\x98\x80\xC3\xA9.txt"), "ok");
  EXPECT_EQ(e.Run("d = fopen(" + name + "); disp(char(fread(d, 2, '*char'))); fclose(d);"), kOk) << gOut;
  EXPECT_EQ(gOut, "true\nok\n");
}

// The fake launcher: what it was given, and what it answers.
std::vector<std::string> gLaunched;
bool gLauncherAnswer = true;
bool FakeLauncher(const char* url) {
  gLaunched.emplace_back(url);
  return gLauncherAnswer;
}

TEST(LaunchUrl, OnlyTheKnownSchemesReachTheLauncher) {
  struct Case {
    const char* url;
    bool launched;
  };
  const Case kCases[] = {{"http://example.org/", true},
                         {"https://example.org/", true},
                         {"ftp://host/f", true},
                         {"gopher://host", true},
                         {"nntp://host", true},
                         {"news:group", true},
                         {"mailto:a@example.org", true},
                         {"file:///tmp/x", true},
                         {"HTTP://example.org", false},
                         {"/bin/sh", false},
                         {"javascript:alert(1)", false},
                         {"httpx://host", false},
                         {"", false}};
  const UrlLauncher previous = SetUrlLauncher(&FakeLauncher);
  HostEngine e(CaptureSetup());
  for (const Case& c : kCases) {
    gLaunched.clear();
    gOut.clear();
    ASSERT_EQ(e.Run(std::string("disp(launchurl('") + c.url + "'))"), kOk) << c.url << gOut;
    EXPECT_EQ(gOut, c.launched ? "true\n" : "false\n") << c.url;
    EXPECT_EQ(gLaunched, c.launched ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
  // The system's refusal is the answer; without an output nothing is shown.
  gLauncherAnswer = false;
  gOut.clear();
  EXPECT_EQ(e.Run("disp(launchurl('http://a')); launchurl(['http://b/' char([0xD83D 0xDE00])])"), kOk);
  EXPECT_EQ(gOut, "false\n");
  EXPECT_EQ(gLaunched.back(), "http://b/\xF0\x9F\x98\x80");
  gLauncherAnswer = true;
  EXPECT_EQ(e.Run("launchurl(1)"), kWrongType);
  EXPECT_EQ(e.Run("launchurl(['http://a' 0 'x'])"), kOk);
  EXPECT_EQ(gLaunched.back(), "http://b/\xF0\x9F\x98\x80") << "a NUL inside the address launches nothing";
  SetUrlLauncher(previous);
}

// Under the growth check's injection each room the call takes runs short once
// in turn: the address is launched once all the same, and told as launched.
TEST(LaunchUrl, AShortageOfRoomNeverLaunchesTwice) {
  const UrlLauncher previous = SetUrlLauncher(&FakeLauncher);
  HostEngine e(CaptureSetup());
  ASSERT_TRUE(SetGrowthCheck(e.ctx, "inject"));
  const struct {
    const char* command;
    const char* shown;
  } kCases[] = {{"disp(launchurl('http://a'))", "true\n"},
                {"launchurl('http://b');", ""},
                {"x = launchurl('http://c')", "x =\ntrue\n"}};
  for (const auto& c : kCases) {
    gLaunched.clear();
    gOut.clear();
    ASSERT_EQ(e.Run(c.command), kOk) << c.command << gOut;
    EXPECT_EQ(gLaunched.size(), 1u) << c.command;
    EXPECT_EQ(gOut, c.shown) << c.command;
  }
  SetUrlLauncher(previous);
}

}  // namespace
