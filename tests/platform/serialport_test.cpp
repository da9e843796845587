// The termios port layer on pseudo-terminal pairs: the port list from a
// fake sysfs folder, what opening answers and sets, stale input, paced
// writes on a counted sleep, time-outs, and the abort test in every wait.
#include "platform/serialport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_pair.h"

namespace {

namespace fs = std::filesystem;

// SetUp makes the pseudo-terminal's slave path the only entry in the list, so index 0 opens it.
// TearDown closes the port, then restores the system list and the real sleep, so no test leaks its
// settings into the next.
class SerialPortLayer : public ::testing::Test {
 protected:
  void SetUp() override { SetSerialPortList(std::vector<std::string>{pty.path}); }
  void TearDown() override {
    CloseSerialHandle(&port);
    SetSerialPortList(std::nullopt);
    SetSerialSleep(nullptr);
  }
  PtyPair pty;
  SerialPort port;
};

// An abort test that answers true from its nth call on.
struct AbortAfter {
  // calls counts the answers given so far. Test returns true from the at-th call on; with at = 2
  // the answers run false, true, true, and so on.
  int calls = 0;
  int at = 0;
  static bool Test(void* self) {
    auto* a = static_cast<AbortAfter*>(self);
    return ++a->calls >= a->at;
  }
};

// Records every pacing sleep, in microseconds, in place of sleeping.
std::vector<int64_t> gSleeps;
void CountSleep(int64_t us) { gSleeps.push_back(us); }

// Builds a fake class folder. Kept are the ttyS entries with a numeric suffix and a type file
// other than 0, plus ttyUSBn and ttyACMn. ttyS1 (type 0), ttySx, ttyS3 (no type file), tty0,
// console and a bare ttyUSB are dropped. Numbers sort numerically, so 2 comes before 10.
TEST(SerialPortList, UartsThenUsbThenAcmEachInNumberOrder) {
  const fs::path root = fs::temp_directory_path() / ("ttyclass-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Entry {
    const char* name;
    const char* type;  // the UART type file, null for none
  };
  const Entry kEntries[] = {{"ttyS10", "4"},      {"ttyS1", "0"},       {"ttyS2", "4"},       {"ttyS0", "4"},
                            {"ttyUSB1", nullptr}, {"ttyACM0", nullptr}, {"ttyUSB0", nullptr}, {"tty0", nullptr},
                            {"ttySx", "4"},       {"ttyS3", nullptr},   {"console", nullptr}, {"ttyUSB", nullptr}};
  for (const Entry& e : kEntries) {
    fs::create_directories(root / e.name);
    if (e.type != nullptr) std::ofstream(root / e.name / "type") << e.type << '\n';
  }
  EXPECT_EQ(ListSystemSerialPorts(root.string()),
            (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1",
                                      "/dev/ttyACM0"}));
  EXPECT_TRUE(ListSystemSerialPorts((root / "missing").string()).empty());
  fs::remove_all(root);

  SetSerialPortList(std::vector<std::string>{"/dev/a", "/dev/b"});
  std::string name;
  // Indices run from 0 to size − 1; both 2 and −1 must fail.
  EXPECT_TRUE(GetSystemPortName(1, &name));
  EXPECT_EQ(name, "/dev/b");
  EXPECT_FALSE(GetSystemPortName(2, &name));
  EXPECT_FALSE(GetSystemPortName(-1, &name));
  SetSerialPortList(std::nullopt);
}

TEST_F(SerialPortLayer, OpeningAnswersItsCodesAndLeavesNothingOpenOnFailure) {
  const fs::path dir = fs::temp_directory_path() / ("serialopen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  // Index 0 is the pty, 1 a missing path, 2 a folder, and 3 a plain file.
  SetSerialPortList(std::vector<std::string>{pty.path, (dir / "none").string(), dir.string(), (dir / "file").string()});
  struct Case {
    int index;
    int32_t speed;
    int stopBits10;
    int want;
  };
  // Out-of-range indices on both sides answer kSerialBadName. The speeds 250000 and 9601 answer
  // kSerialBadSpeed, and a stopBits10 of 15 on the pty answers kSerialCannotOpen.
  const Case kCases[] = {{-1, 9600, 20, kSerialBadName},    {4, 9600, 20, kSerialBadName},
                         {0, 250000, 20, kSerialBadSpeed},  {0, 9601, 20, kSerialBadSpeed},
                         {0, 9600, 15, kSerialCannotOpen},  {1, 9600, 20, kSerialNoPath},
                         {2, 9600, 20, kSerialIsDirectory}, {3, 9600, 20, kSerialCannotOpen}};
  for (const Case& c : kCases) {
    SerialPort p;
    EXPECT_EQ(OpenSerialPort(c.index, c.speed, c.stopBits10, false, 100, 0, &p), c.want) << c.index << ' ' << c.speed;
    // Whatever the failure, the handle must stay at −1.
    EXPECT_EQ(p.handle, -1);
  }
  fs::remove_all(dir);
}

TEST_F(SerialPortLayer, SettingsReachTheTerminal) {
  struct Case {
    int32_t speed;
    int stopBits10;
    bool handshake;
    speed_t want;
  };
  // 0: a speed without a B-constant, which termios2 carries.
  const Case kCases[] = {
      {9600, 10, false, B9600}, {115200, 20, true, B115200}, {450, 20, false, 0}, {28800, 10, false, 0}};
  for (const Case& c : kCases) {
    ASSERT_EQ(OpenSerialPort(0, c.speed, c.stopBits10, c.handshake, 100, 0, &port), kSerialOk) << c.speed;
    const termios t = pty.Settings();
    // The kernel's BOTHER is glibc's CBAUDEX.
    const speed_t got = c.want != 0 ? ::cfgetospeed(&t) : t.c_cflag & CBAUD;
    EXPECT_EQ(got, c.want != 0 ? c.want : static_cast<speed_t>(CBAUDEX)) << c.speed;
    // A stopBits10 of 10 means one stop bit; any other value tested here must set CSTOPB.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits10 != 10) << c.speed;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.handshake) << c.speed;
    // Eight data bits with no parity.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8)) << c.speed;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "bytes pass unchanged";
    // Closing gives the port back: it opens again at once.
    CloseSerialHandle(&port);
  }
}

TEST_F(SerialPortLayer, InputFromBeforeTheOpenIsDiscarded) {
  // The bytes sent before the open must be gone, so only the three sent after it are read.
  pty.Send("stale");
  ASSERT_EQ(OpenSerialPort(0, 9600, 20, false, 200, 0, &port), kSerialOk);
  pty.Send("new");
  char buffer[8] = {};
  int32_t n = 0;
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 3, &n), kSerialOk);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "new");
}

TEST_F(SerialPortLayer, ADeviceThatNeverStopsSendingStillOpens) {
  std::atomic<bool> opened = false;
  // Writes ten bytes every millisecond until the open returns, so the open must not wait for input
  // to stop arriving.
  std::thread device([&] {
    while (!opened) {
      (void)::write(pty.master, "0123456789", 10);
      ::usleep(1000);
    }
  });
  EXPECT_EQ(OpenSerialPort(0, 9600, 20, false, 100, 0, &port), kSerialOk);
  opened = true;
  device.join();
}

TEST_F(SerialPortLayer, AWriteNobodyTakesTimesOutOrEndsOnAbort) {
  // The master never reads: the terminal's buffers fill and the write waits.
  const std::string big(size_t{1} << 20, 'x');
  ASSERT_EQ(OpenSerialPort(0, 9600, 20, false, 100, 0, &port), kSerialOk);
  // Within the 100 ms time-out the megabyte cannot all go, so the write answers
  // kSerialWriteFailed.
  EXPECT_EQ(WriteSerialBytes(&port, big.data(), static_cast<int32_t>(big.size())), kSerialWriteFailed);
  // With no time-out, only the abort test, true on its second call, can end the write.
  port.timeoutMs = 0;
  AbortAfter abort{0, 2};
  SetSerialAbortCallback(&port, &AbortAfter::Test, &abort);
  EXPECT_EQ(WriteSerialBytes(&port, big.data(), static_cast<int32_t>(big.size())), kSerialAborted);
}

TEST_F(SerialPortLayer, ATimeOutKeepsTheBytesBeforeIt) {
  ASSERT_EQ(OpenSerialPort(0, 9600, 20, false, 150, 0, &port), kSerialOk);
  pty.Send("abcd");
  char buffer[10] = {};
  int32_t n = -1;
  // Asking for 10 bytes with only 4 available times out, yet n still reports the 4 bytes and they
  // are in the buffer.
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 10, &n), kSerialTimeout);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "abcd");
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 10, &n), kSerialTimeout);
  EXPECT_EQ(n, 0);
  // Draining without a time-out takes what has come and never waits.
  pty.Send("xyz");
  port.timeoutMs = 0;
  // With a time-out of 0, draining empties "xyz" without waiting. The following one-byte read
  // therefore times out.
  EXPECT_EQ(DrainSerialInput(&port), kSerialOk);
  port.timeoutMs = 150;
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 1, &n), kSerialTimeout);
}

TEST_F(SerialPortLayer, PacedWritesSleepAfterEveryByteAndStopOnAbort) {
  SetSerialSleep(&CountSleep);
  // A delay of 1,000,000 µs, one sleep per byte written, through CountSleep.
  ASSERT_EQ(OpenSerialPort(0, 9600, 20, false, 100, 1'000'000, &port), kSerialOk);
  gSleeps.clear();
  EXPECT_EQ(WriteSerialBytes(&port, "abc", 3), kSerialOk);
  EXPECT_EQ(gSleeps, (std::vector<int64_t>{1'000'000, 1'000'000, 1'000'000}));
  EXPECT_EQ(pty.Received(), "abc");

  AbortAfter abort{0, 2};
  SetSerialAbortCallback(&port, &AbortAfter::Test, &abort);
  // With at = 2, the abort is seen after the second byte, so only "vw" reaches the master.
  EXPECT_EQ(WriteSerialBytes(&port, "vwxyz", 5), kSerialAborted);
  EXPECT_EQ(pty.Received(), "vw") << "the break stops after the current byte";

  // Unpaced, all bytes go at once and nothing sleeps.
  SetSerialAbortCallback(&port, nullptr, nullptr);
  port.delayUs = 0;
  gSleeps.clear();
  EXPECT_EQ(WriteSerialBytes(&port, "all", 3), kSerialOk);
  EXPECT_TRUE(gSleeps.empty());
  EXPECT_EQ(pty.Received(), "all");
}

TEST_F(SerialPortLayer, AReadWithoutTimeOutEndsOnAbortAlone) {
  // A time-out of 0: the read can only end on its abort test.
  ASSERT_EQ(OpenSerialPort(0, 9600, 20, false, 0, 0, &port), kSerialOk);
  // Asked every 100 ms while nothing arrives: the third answer ends it.
  AbortAfter abort{0, 3};
  SetSerialAbortCallback(&port, &AbortAfter::Test, &abort);
  char buffer[4];
  int32_t n = 0;
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 4, &n), kSerialAborted);
  EXPECT_EQ(abort.calls, 3);
  // Also after bytes: the one read when the break came is not counted.
  abort = AbortAfter{0, 2};
  pty.Send("pq");
  EXPECT_EQ(ReadSerialBytes(&port, buffer, 4, &n), kSerialAborted);
  EXPECT_EQ(n, 1);
  // The abort object keeps answering true, so draining stops at once with kSerialAborted.
  EXPECT_EQ(DrainSerialInput(&port), kSerialAborted) << "draining is a transfer too";
}

}  // namespace
