// The executable's path, the host clock over clock_gettime, and the break
// latch that SIGINT sets.
#include "platform/hostprocess.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

std::string GetExecutablePath() {
  // readlink does not say how long the target is: grow until it fits.
  for (size_t size = 256; size <= (size_t{1} << 20); size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), size);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < size) return std::string(buffer.data(), static_cast<size_t>(n));
  }
  return {};
}

std::string PathBesideExecutable(std::string_view name) {
  const std::string exe = GetExecutablePath();
  // A path without a '/' leaves no folder to join the name to.
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  std::string path = exe.substr(0, slash + 1);
  path.append(name);
  return path;
}

bool ReadHostClock(bool processTime, int64_t* nanoseconds) {
  timespec t{};
  if (clock_gettime(processTime ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &t) != 0) return false;
  *nanoseconds = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  return true;
}

double MeasureHostTimeWith(HostClockReader read, void* state, int processTime, int reset) {
  int64_t now = 0;
  // Only the low byte of each flag counts, so a flag of 0x100 reads as false.
  if (!read((processTime & 0xFF) != 0, &now)) return 0.0;
  int64_t base = 0;
  std::memcpy(&base, state, sizeof base);  // the runtime's state areas need not be aligned
  // The elapsed time is taken before any reset. For example, a base of 1e9 ns read at 3.5e9 ns
  // gives 2.5 seconds.
  const double seconds = static_cast<double>(now - base) * 1e-9;
  if ((reset & 0xFF) != 0) std::memcpy(state, &now, sizeof now);
  return seconds;
}

double MeasureHostTime(void* state, int processTime, int reset) {
  return MeasureHostTimeWith(&ReadHostClock, state, processTime, reset);
}

namespace {
std::atomic<bool> gBreakLatch{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the latch is set from a signal handler");

void OnBreakSignal(int) { gBreakLatch.store(true); }
}  // namespace

void InstallBreakSignalHandler() {
  struct sigaction action {};
  action.sa_handler = &OnBreakSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes system calls cut short by Ctrl+C carry on, rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void RaiseBreakLatch() { gBreakLatch.store(true); }

// Reading and clearing happen in one step, so a break raised in between is not lost.
bool IsBreakKeyPressed() { return gBreakLatch.exchange(false); }
