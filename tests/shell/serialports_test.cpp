// The "@serial" natives and hooks in an engine set up as the console host's,
// with pseudo terminals as the listed ports: options, opening errors, slots,
// reads with time-outs and text mode, paced writes, the break, names.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "platform/serialport.h"
#include "runtime/nativetable.h"
#include "shell/hostnatives.h"
#include "tests/support/pty_pair.h"
#include "tools/consolenatives.h"

namespace {

namespace fs = std::filesystem;

// Holds the output that Capture collects. It is global because the hook is a plain function, and
// Printed clears it before each run.
std::string gOut;

// Accepts only the standard output and error descriptors and refuses any other with kBadFileId. A
// negative length means the bytes run up to their NUL.
[[nodiscard]] StatusCode Capture(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return kBadFileId;
  if (length < 0) length = static_cast<int32_t>(std::strlen(bytes));
  gOut.append(bytes, static_cast<size_t>(length));
  return kOk;
}

// The console host's tables with the output captured.
struct SerialEngine {
  // 2^18 doubles, handed to the engine as 262144 * 8 = 2097152 bytes.
  std::vector<double> block = std::vector<double>(size_t{1} << 18);
  EngineContext* ctx = nullptr;
  HostNativeRun run{};

  // The host file and serial port tables are cleared first, because their calls take no engine, so
  // descriptors start from the same value in each test. The engine then gets, in this order, the
  // core library, the host natives built with the capturing hooks, the static table and the
  // console's own natives. Only after that is it reset to its base frame.
  SerialEngine() {
    ClearHostFileTable();
    ClearSerialPortTable();
    ConsoleHooks hooks = DesktopConsoleHooks();
    hooks.write = &Capture;
    hooks.lineEnd = 1;
    BuildHostNativeTable({hooks, &ReadSourceFile, nullptr, false}, &run);
    EXPECT_EQ(InitEngineContext(block.data(), block.size() * sizeof(double), &ctx), kOk);
    EXPECT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    EXPECT_EQ(InstallNativeLibrary(ctx, run.data(), false), kOk);
    EXPECT_EQ(InstallStaticNativeTable(ctx, false), kOk);
    EXPECT_EQ(InstallNativeLibrary(ctx, GetConsoleOwnNatives(), false), kOk);
    SetTextCharset(ctx, 'u');
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }
  // Closing every port and host file here frees their descriptors for the next engine.
  ~SerialEngine() {
    ClearSerialPortTable();
    CloseAllHostFiles();
  }

  StatusCode Run(const std::string& text) {
    // A suspended evaluation is resumed until it ends with any other status, which is then
    // returned.
    StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    while (st == kSuspended) st = RunInterpreter(ctx, 0);
    return st;
  }
  // What the text prints; it must run without error.
  std::string Printed(const std::string& text) {
    gOut.clear();
    EXPECT_EQ(Run(text), kOk) << text << '\n' << gOut;
    return gOut;
  }
  // An error's message, caught in the language.
  std::string Caught(const std::string& text) { return Printed("try, " + text + ", catch, disp(lasterr), end"); }
  // The error's message and identifier, one line each.
  std::string CaughtWithId(const std::string& text) {
    // lasterr with two outputs gives the message and the identifier, each printed on its own line.
    return Printed("try, " + text + ", catch, [m, id] = lasterr; disp(m); disp(id), end");
  }
  // std::stoi throws when the printed text is not a number, for instance when a failed open
  // printed nothing.
  int32_t Open(const std::string& args) { return std::stoi(Printed("disp(serialdevopen(" + args + "))")); }
};

class SerialNatives : public ::testing::Test {
 protected:
  // During each test the pseudo terminal's path is the only valid port name.
  void SetUp() override { SetSerialPortList(std::vector<std::string>{pty.path}); }
  // The port list and the sleep hook, which a test may set, are reset after each test.
  void TearDown() override {
    SetSerialPortList(std::nullopt);
    SetSerialSleep(nullptr);
  }
  std::string Name() const { return "'" + pty.path + "'"; }
  // Calls the read hook directly. With any status other than kOk, the buffer is ignored and an
  // empty string comes back.
  std::string Read(int32_t d, int32_t capacity, StatusCode want) {
    std::string buffer(static_cast<size_t>(capacity), '\0');
    int32_t n = -1;
    EXPECT_EQ(ReadSerialPort(e.ctx, d, buffer.data(), capacity, &n, nullptr), want);
    return want == kOk ? buffer.substr(0, static_cast<size_t>(n)) : "";
  }

  // pty is declared before e, so the engine is destroyed first and closes the port while the
  // terminal still exists.
  PtyPair pty;
  SerialEngine e;
};

// Records each wait in microseconds that the pacing asks for, instead of sleeping.
std::vector<int64_t> gSleeps;
void CountSleep(int64_t us) { gSleeps.push_back(us); }

// A break poll that answers true from its nth call on.
int gBreakCalls = 0, gBreakAt = 0;
// With gBreakAt 2 the first call answers false and every later call true. gBreakCalls must be
// reset before each use.
bool BreakAfter(void*) { return ++gBreakCalls >= gBreakAt; }

// Letters are read left to right and a later letter overrides an earlier one, so s2s1 gives one
// stop bit. Stop bits are in tenths: s1.5 gives 15, while s1.4 gives 10. Unknown letters such as x
// and q are skipped, and a T without digits gives a time-out of 0. Digits beyond the 32-bit range
// saturate at INT32_MAX, including T2147483648, which is one past it.
TEST(SerialOptionLetters, ReadLeftToRightWithSaturatedDigits) {
  struct Case {
    const char* letters;
    int32_t speed;
    int stopBits10;
    bool handshake, textMode;
    int32_t timeoutMs;
  };
  const Case kCases[] = {
      {"b9600T500s1.5t", 9600, 15, false, true, 500},
      {"", 19200, 20, false, false, 1000},
      {"T", 19200, 20, false, false, 0},
      {"hs1", 19200, 10, true, false, 1000},
      {"s2s1", 19200, 10, false, false, 1000},
      {"s1.4", 19200, 10, false, false, 1000},
      {"xs3b12q", 12, 20, false, false, 1000},
      {"b99999999999999999999T2147483648", INT32_MAX, 20, false, false, INT32_MAX},
  };
  for (const Case& c : kCases) {
    const SerialOpenOptions o = ParseSerialOptionLetters(c.letters);
    EXPECT_EQ(o.speed, c.speed) << c.letters;
    EXPECT_EQ(o.stopBits10, c.stopBits10) << c.letters;
    EXPECT_EQ(o.handshake, c.handshake) << c.letters;
    EXPECT_EQ(o.textMode, c.textMode) << c.letters;
    EXPECT_EQ(o.timeoutMs, c.timeoutMs) << c.letters;
    // The letters never set a delay.
    EXPECT_EQ(o.delayUs, 0) << c.letters;
  }
}

TEST_F(SerialNatives, OptionsByLettersAndByStructure) {
  // The letters accept 1.5 stop bits, yet the open with them fails.
  EXPECT_EQ(e.Caught("serialdevopen(" + Name() + ", 'b9600T500s1.5t')"), "Cannot open serial port\n");
  const int32_t d = e.Open(Name() + ", 'b9600T500t'");
  const termios letters = pty.Settings();
  EXPECT_EQ(::cfgetospeed(&letters), B9600);
  EXPECT_EQ(e.Printed("closedevice(" + std::to_string(d) + ")"), "");

  // The structure gives Timeout 1 where the letters give 1000 ms, and StopBits 2 where they give
  // 20 tenths.
  EXPECT_EQ(e.Printed("s = serialdevset(); fprintf('%g %g %g %g %d %d\\n', s.BPS, s.Delay, s.StopBits, s.Timeout, "
                      "s.Handshake, s.TextMode)"),
            "19200 0 2 1 0 0\n");
  SetSerialSleep(&CountSleep);
  gSleeps.clear();
  const int32_t p = e.Open(Name() + ", serialdevset('BPS', 4800, 'StopBits', 1, 'Delay', 5)");
  const termios t = pty.Settings();
  EXPECT_EQ(::cfgetospeed(&t), B4800);
  // StopBits 1 leaves CSTOPB clear, the termios flag for two stop bits.
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  // The two bytes cause two waits, one for each byte.
  EXPECT_EQ(e.Printed("fprintf(" + std::to_string(p) + ", 'ab')"), "");
  EXPECT_EQ(gSleeps, (std::vector<int64_t>{1'000'000, 1'000'000})) << "a delay above 1 s paces by 1 s";
  EXPECT_EQ(pty.Received(), "ab");
  EXPECT_EQ(e.Caught("serialdevopen(" + Name() + ", serialdevset('StopBits', 1.5))"), "Cannot open serial port\n");
}

TEST_F(SerialNatives, NamesOutsideTheListAndSpeedsOutsideTheTableAreRefused) {
  struct Case {
    std::string args;
    const char* messageAndId;
  };
  // A name must match a listed path exactly, so the upper-cased path is refused. A speed must be a
  // whole number found in the table, so 9600.5 fails like 250000. These come back as errors that
  // can be caught, while the wrong argument types and the unknown option below end the run with a
  // status.
  const Case kCases[] = {{"'/dev/no-such-port'", "Bad serial port name\nserial:devname\n"},
                         {"'COM1'", "Bad serial port name\nserial:devname\n"},
                         {"upper(" + Name() + ")", "Bad serial port name\nserial:devname\n"},
                         {Name() + ", 'b250000'", "Unsupported serial port speed\nserial:bps\n"},
                         {Name() + ", serialdevset('BPS', 250000)", "Unsupported serial port speed\nserial:bps\n"},
                         {Name() + ", serialdevset('BPS', 9600.5)", "Unsupported serial port speed\nserial:bps\n"},
                         {Name() + ", 's1.5'", "Cannot open serial port\nserial:device\n"}};
  for (const Case& c : kCases) EXPECT_EQ(e.CaughtWithId("serialdevopen(" + c.args + ")"), c.messageAndId) << c.args;
  EXPECT_EQ(e.Run("serialdevopen(3)"), kWrongType);
  EXPECT_EQ(e.Run("serialdevopen(" + Name() + ", 3)"), kWrongType);
  EXPECT_EQ(e.Run("serialdevset('Parity', 1)"), kUnknownOpt);
}

// There is no fixture here. 17 pseudo terminals are listed, one more than the 16 opens that fill
// the slots.
TEST(SerialSlots, ASeventeenthOpenAnswersTooManyOpenFilesAndAClosedSlotIsReused) {
  std::vector<std::unique_ptr<PtyPair>> ptys;
  std::vector<std::string> paths;
  for (int k = 0; k < 17; ++k) {
    ptys.push_back(std::make_unique<PtyPair>());
    paths.push_back(ptys.back()->path);
  }
  SetSerialPortList(paths);
  SerialEngine e;
  std::vector<int32_t> descriptors;
  for (int k = 0; k < 16; ++k) descriptors.push_back(e.Open("'" + paths[static_cast<size_t>(k)] + "'"));
  // The 16 descriptors are consecutive, starting from the first.
  for (int k = 1; k < 16; ++k) EXPECT_EQ(descriptors[static_cast<size_t>(k)], descriptors[0] + k);
  EXPECT_EQ(e.Run("serialdevopen('" + paths[16] + "')"), kTooManyOpenFiles);
  EXPECT_EQ(e.Printed("closedevice(" + std::to_string(descriptors[5]) + ")"), "");
  // A second close of the same descriptor is refused.
  EXPECT_EQ(e.Run("closedevice(" + std::to_string(descriptors[5]) + ")"), kBadFileId);
  // The next open takes the freed slot, so the closed descriptor comes back.
  EXPECT_EQ(e.Open("'" + paths[16] + "'"), descriptors[5]);
  // The list is reset by hand, since no TearDown does it in this test.
  SetSerialPortList(std::nullopt);
}

TEST_F(SerialNatives, InputBeforeTheOpenIsDiscarded) {
  // Bytes sent before the open are gone once the port is open.
  pty.Send("stale");
  const int32_t d = e.Open(Name() + ", 'T200'");
  pty.Send("new");
  EXPECT_EQ(Read(d, 3, kOk), "new");
}

TEST_F(SerialNatives, SilenceAfterSomeBytesDeliversThemAndTimesOutOnlyWhenNothingCame) {
  const int32_t d = e.Open(Name() + ", 'T200'");
  pty.Send("abcd");
  // The read returns the four bytes that came, although it asked for ten.
  EXPECT_EQ(Read(d, 10, kOk), "abcd");
  // With nothing sent, the second read ends with status 306 and no bytes.
  EXPECT_EQ(Read(d, 10, 306), "");
  // The same through the language's fread.
  const std::string fd = std::to_string(d);
  pty.Send("xyz");
  EXPECT_EQ(e.Printed("disp(char(fread(" + fd + ", 10)'))"), "xyz\n");
  EXPECT_EQ(e.Caught("fread(" + fd + ", 10)"), "Timeout 'fread'\n");
}

TEST_F(SerialNatives, TextModeTurnsCrAndCrLfIntoLfAcrossReads) {
  const int32_t d = e.Open(Name() + ", 'T200t'");
  pty.Send("x\r");
  EXPECT_EQ(Read(d, 2, kOk), "x\n");
  // The previous read ended on CR, so the LF that opens this chunk is dropped. CR CR gives two
  // LFs, and z LF LF CR gives z and three LFs.
  pty.Send("\ny\r\rz\n\n\r");
  EXPECT_EQ(Read(d, 16, kOk), "y\n\nz\n\n\n") << "only an LF right after a CR is dropped, also across reads";
  // A read that gets only the dropped LF got nothing.
  pty.Send("\n");
  // The LF after the last CR is dropped, which leaves nothing, so the read ends with 306 just as a
  // read with nothing sent does.
  EXPECT_EQ(Read(d, 4, 306), "");
}

TEST_F(SerialNatives, TheBreakStopsAPacedWriteAndAReadWithoutTimeOut) {
  SetSerialSleep(&CountSleep);
  // A Delay of 0.001 s paces writes through the counting sleep, and Timeout 0 leaves reads without
  // a time-out.
  const int32_t d = e.Open(Name() + ", serialdevset('Delay', 0.001, 'Timeout', 0)");
  SetBreakPollCallback(e.ctx, &BreakAfter, nullptr);
  gBreakCalls = 0;
  gBreakAt = 2;
  // The break answers true on its second poll, and the write stops with kHalted after two bytes
  // have gone out.
  EXPECT_EQ(WriteSerialPort(e.ctx, d, "vwxyz", 5, nullptr), kHalted);
  EXPECT_EQ(pty.Received(), "vw");
  // Nothing arrives and no time-out ends the wait: only the break does.
  gBreakCalls = 0;
  gBreakAt = 3;
  // Three polls are made, and the wait ends on the first true answer.
  EXPECT_EQ(Read(d, 4, kHalted), "");
  EXPECT_EQ(gBreakCalls, 3);
  // Outside a transfer the break is not asked.
  gBreakCalls = 0;
  // The EOF query, made outside a transfer, leaves the counter at 0.
  EXPECT_EQ(ControlSerialPort(e.ctx, d, kControlEof, &gBreakAt, nullptr), kOk);
  EXPECT_EQ(gBreakCalls, 0);
  SetBreakPollCallback(e.ctx, nullptr, nullptr);
}

TEST_F(SerialNatives, HooksAnswerOnlyForOpenPorts) {
  char buffer[4];
  int32_t n = 0, value = 7;
  // Before the first open no descriptor is the ports'.
  EXPECT_EQ(WriteSerialPort(e.ctx, kFirstRangeDescriptor, "x", 1, nullptr), kBadFileId);
  const int32_t d = e.Open(Name() + ", 'T100'");
  // None of these is an open port's descriptor, and each hook refuses each of them with
  // kBadFileId.
  for (const int32_t foreign : {1, d + 1, d + 16, d - 1}) {
    EXPECT_EQ(WriteSerialPort(e.ctx, foreign, "x", 1, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(ReadSerialPort(e.ctx, foreign, buffer, 4, &n, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(ControlSerialPort(e.ctx, foreign, kControlEof, &value, nullptr), kBadFileId) << foreign;
    EXPECT_EQ(CloseSerialPort(e.ctx, foreign, nullptr), kBadFileId) << foreign;
  }
  struct Case {
    int32_t code;
    StatusCode want;
  };
  // EOF and flush succeed, seek and tell fail with kIoErr, and the unknown code 9 is not
  // supported. EOF and tell write 0 into value, which starts at 7 so that a missed write shows.
  const Case kCases[] = {{kControlEof, kOk},     {kControlSeekStart, kIoErr}, {kControlSeekEnd, kIoErr},
                         {kControlTell, kIoErr}, {kControlFlush, kOk},        {9, kNotSupported}};
  for (const Case& c : kCases) {
    value = 7;
    EXPECT_EQ(ControlSerialPort(e.ctx, d, c.code, &value, nullptr), c.want) << c.code;
    if (c.code == kControlEof || c.code == kControlTell) {
      EXPECT_EQ(value, 0) << c.code;
    }
  }
  // flushdevice discards what has come.
  pty.Send("old");
  EXPECT_EQ(e.Printed("flushdevice(" + std::to_string(d) + ")"), "");
  pty.Send("new");
  EXPECT_EQ(Read(d, 3, kOk), "new");
  // flushdevice also refuses a descriptor that is not open.
  EXPECT_EQ(e.Run("flushdevice(" + std::to_string(d + 1) + ")"), kBadFileId);
  EXPECT_EQ(CloseSerialPort(e.ctx, d, nullptr), kOk);
  EXPECT_EQ(CloseSerialPort(e.ctx, d, nullptr), kBadFileId);
}

TEST_F(SerialNatives, NamesAreTheListedPathsInUtf8) {
  const fs::path dir = fs::temp_directory_path() / ("serialnames-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string wide = (dir / "p\xC3\xB6rt\xF0\x9F\x98\x80").string();
  // A symlink with a non-ASCII name leads to the pseudo terminal, so the listed name can be opened
  // as well.
  fs::create_symlink(pty.path, wide);
  // Names are counted from 1, and 0 and 3 give empty results, hence the 2. The second name's
  // length in 16-bit codes is the folder's length plus 7: the slash plus the file name's codes,
  // whose last character takes two.
  SetSerialPortList(std::vector<std::string>{"/dev/first", wide});
  // Characters beyond the basic plane reach the language as surrogate pairs.
  EXPECT_EQ(e.Printed("disp(serialdevname(1)); n = serialdevname(2); fprintf('%d %d\\n', length(n), "
                      "isempty(serialdevname(3)) + isempty(serialdevname(0))); fprintf('%d ', double(n(end-4:end)))"),
            "/dev/first\n" + std::to_string(dir.string().size() + 7) + " 2\n246 114 116 55357 56832 ");
  // serialdevname() gives all the names as a cell, and devicename(2) names the same port as its
  // second entry.
  EXPECT_EQ(e.Printed("n = serialdevname(); m = devicename(2); fprintf('%d %d %d', length(n), strcmp(n{2}, m), "
                      "strcmp(n{1}, '/dev/first'))"),
            "2 1 1");
  // devicename requires its argument.
  EXPECT_EQ(e.Run("devicename()"), kIncorrectNargin);
  EXPECT_EQ(e.Printed("d = serialdevopen(serialdevname(2), 'T100'); fprintf(d, 'ok'); closedevice(d)"), "");
  EXPECT_EQ(pty.Received(), "ok");
  // An empty list leaves no names at all.
  SetSerialPortList(std::vector<std::string>{});
  EXPECT_EQ(e.Printed("fprintf('%d', length(serialdevname()))"), "0");
  fs::remove_all(dir);
}

TEST_F(SerialNatives, ClosingAllClosesPortsAndHostFilesAlike) {
  const fs::path file = fs::temp_directory_path() / ("serialclose-" + std::to_string(::getpid()) + ".txt");
  const int32_t d = e.Open(Name() + ", 'T100'");
  gOut.clear();
  ASSERT_EQ(e.Run("f = fopen('" + file.string() + "', 'w'); disp(f)"), kOk);
  const int32_t f = std::stoi(gOut);
  // fclose('all') closes the port as well as the file, so both writes afterwards are refused.
  EXPECT_EQ(e.Printed("fclose('all')"), "");
  EXPECT_EQ(WriteSerialPort(e.ctx, d, "x", 1, nullptr), kBadFileId);
  EXPECT_EQ(WriteHostFile(e.ctx, f, "x", 1, nullptr), kBadFileId);
  EXPECT_EQ(e.Open(Name()), d) << "the port is free again";
  fs::remove(file);
}

}  // namespace
