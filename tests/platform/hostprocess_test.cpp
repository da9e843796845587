// The executable's path, the host clock's base rule, and the break latch.
#include "platform/hostprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

TEST(HostProcess, ExecutablePathIsWholeAndFilesJoinWithASlash) {
  const std::string exe = GetExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  const std::string folder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(PathBesideExecutable("KVRuntimeExt"), folder + "/KVRuntimeExt");
  const std::string longName = "Doc/" + std::string(1500, 'n') + ".htm";
  EXPECT_EQ(PathBesideExecutable(longName), folder + "/" + longName) << "no cut at 512 or 1020";
}

// A clock the test sets by hand; false while refused.
int64_t gFakeNow = 0;
bool gFakeRefuses = false;
bool gFakeAskedProcess = false;
bool ReadFakeClock(bool processTime, int64_t* nanoseconds) {
  gFakeAskedProcess = processTime;
  if (gFakeRefuses) return false;
  *nanoseconds = gFakeNow;
  return true;
}

TEST(HostProcess, TimeIsMeasuredAgainstTheBaseBeforeAReset) {
  unsigned char state[8];
  std::memset(state, 0, sizeof state);
  struct Step {
    int64_t now;
    int cpu, reset;
    bool refuse;
    double want;
  };
  const Step kSteps[] = {
      {5'000'000'000, 0, 1, false, 5.0},      // measured against base 0, then the base moves to 5 s
      {6'500'000'000, 0, 0, false, 1.5},      // since the reset
      {7'000'000'000, 0x100, 0, false, 2.0},  // only the low byte of the cpu flag counts
      {9'000'000'000, 0, 0x100, false, 4.0},  // nor of the reset flag: no reset
      {9'000'000'000, 0, 1, true, 0.0},       // refused: 0, the base stays
      {10'000'000'000, 1, 1, false, 5.0},     // the base still 5 s; reset to 10 s
      {10'250'000'000, 0, 0, false, 0.25},
  };
  for (const Step& s : kSteps) {
    gFakeNow = s.now;
    gFakeRefuses = s.refuse;
    EXPECT_DOUBLE_EQ(MeasureHostTimeWith(&ReadFakeClock, state, s.cpu, s.reset), s.want) << s.now;
    EXPECT_EQ(gFakeAskedProcess, (s.cpu & 0xFF) != 0);
  }
  gFakeRefuses = false;
}

TEST(HostProcess, RealClocksAdvanceFromAReset) {
  int64_t state = 0;
  (void)MeasureHostTime(&state, 0, 1);
  EXPECT_NE(state, 0);
  const double first = MeasureHostTime(&state, 0, 0);
  const double second = MeasureHostTime(&state, 0, 0);
  EXPECT_GE(first, 0.0);
  EXPECT_GE(second, first);
  EXPECT_LT(second, 60.0);
  int64_t cpu = 0;
  (void)MeasureHostTime(&cpu, 1, 1);
  volatile double sink = 0;
  for (int k = 0; k < 2'000'000; ++k) sink = sink + k;
  EXPECT_GT(MeasureHostTime(&cpu, 1, 0), 0.0);
}

TEST(HostProcess, BreakLatchIsReadOnceAndSetBySigint) {
  (void)IsBreakKeyPressed();
  EXPECT_FALSE(IsBreakKeyPressed());
  RaiseBreakLatch();
  EXPECT_TRUE(IsBreakKeyPressed());
  EXPECT_FALSE(IsBreakKeyPressed()) << "reading clears the latch";
  InstallBreakSignalHandler();
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_TRUE(IsBreakKeyPressed());
  EXPECT_FALSE(IsBreakKeyPressed());
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
