// What the shell asks of the process: the executable's path, the host clock
// that the runtime and the engine measure time with, and the break latch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The executable's full path from /proc/self/exe, whatever its length;
// empty when it cannot be read.
std::string GetExecutablePath();
// The name (which may hold '/') joined to the executable's folder with '/';
// empty when the executable's path is unknown.
std::string PathBesideExecutable(std::string_view name);

// A raw clock reading in nanoseconds: the process's CPU time (user and
// system) or the monotonic clock. False when the system refuses.
using HostClockReader = bool (*)(bool processTime, int64_t* nanoseconds);
bool ReadHostClock(bool processTime, int64_t* nanoseconds);

// The runtime's time source. state: an 8-byte base in nanoseconds. Seconds
// since the base; with the low byte of reset set the base moves to now,
// after the result was taken against the old one. A refused reading gives 0
// and leaves the base.
double MeasureHostTime(void* state, int processTime, int reset);
double MeasureHostTimeWith(HostClockReader read, void* state, int processTime, int reset);

// The break latch: set from a signal handler, read and cleared by the
// engine's break poll.
void InstallBreakSignalHandler();  // SIGINT sets the latch
void RaiseBreakLatch();
bool IsBreakKeyPressed();
