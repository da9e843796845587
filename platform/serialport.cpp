// Serial ports over termios. Descriptors stay non-blocking and every wait is
// a poll() in slices of at most 100 ms, so the abort test (the break key) can
// end any transfer, also one that would wait without end.
#include "platform/serialport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <tuple>

// serialspeed.cpp
bool SetOtherSerialSpeed(int handle, int32_t speed);

namespace {

constexpr int kSliceMs = 100;
// Bytes still on their way when the port opens arrive within this time;
// they are as stale as those before.
constexpr int64_t kSettleUs = 10'000;

struct Speed {
  int32_t bps;
  speed_t constant;  // 0: set through termios2
};
constexpr Speed kSpeeds[] = {{75, B75},        {110, B110},     {150, B150},       {300, B300},       {450, 0},
                             {600, B600},      {1200, B1200},   {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {7200, 0},        {9600, B9600},   {14400, 0},        {19200, B19200},   {28800, 0},
                             {38400, B38400},  {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
                             {921600, B921600}};

const Speed* FindSpeed(int32_t bps) {
  for (const Speed& s : kSpeeds)
    if (s.bps == bps) return &s;
  return nullptr;
}

std::optional<std::vector<std::string>> gInjectedPorts;

void SleepMicroseconds(int64_t us) {
  timespec t{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000 * 1000)};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

SerialSleep gSleep = &SleepMicroseconds;

bool Aborted(const SerialPort* port) {
  return port->abortCallback != nullptr && port->abortCallback(port->abortUserData);
}

enum class Wait { kReady, kTimedOut, kFailed, kAborted };

// waitMs < 0 waits without end, 0 only looks.
Wait WaitFor(SerialPort* port, short events, int32_t waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  for (;;) {
    int slice = waitMs < 0 ? kSliceMs : 0;
    if (waitMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      slice = static_cast<int>(std::clamp<int64_t>(left, 0, kSliceMs));
    }
    pollfd p{port->handle, events, 0};
    const int r = ::poll(&p, 1, slice);
    if (r < 0 && errno != EINTR) return Wait::kFailed;
    if (r > 0) return (p.revents & events) != 0 ? Wait::kReady : Wait::kFailed;
    if (Aborted(port)) return Wait::kAborted;
    if (waitMs == 0 || (waitMs > 0 && Clock::now() >= deadline)) return Wait::kTimedOut;
  }
}

int32_t ReadWait(const SerialPort* port) { return port->timeoutMs > 0 ? port->timeoutMs : -1; }

int WriteAll(SerialPort* port, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(port->handle, bytes, n);
    if (w > 0) {
      bytes += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      // A full output queue (the handshake holds it) waits like a read.
      const Wait r = WaitFor(port, POLLOUT, ReadWait(port));
      if (r == Wait::kReady) continue;
      return r == Wait::kAborted ? kSerialAborted : kSerialWriteFailed;
    }
    return kSerialWriteFailed;
  }
  return kSerialOk;
}

int OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
      return kSerialNoPath;
    case EACCES:
    case EPERM:
    case EBUSY:
      return kSerialAccessError;
    case EISDIR:
      return kSerialIsDirectory;
    default:
      return kSerialCannotOpen;
  }
}

// The number after a port name's prefix, or -1 when anything else follows.
long PortNumber(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9) return -1;
  long n = 0;
  for (size_t k = prefix.size(); k < name.size(); ++k) {
    if (name[k] < '0' || name[k] > '9') return -1;
    n = n * 10 + (name[k] - '0');
  }
  return n;
}

}  // namespace

std::vector<std::string> ListSystemSerialPorts(const std::string& ttyClassFolder) {
  namespace fs = std::filesystem;
  const std::string kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::tuple<int, long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(ttyClassFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (int kind = 0; kind < 3; ++kind) {
      const long n = PortNumber(name, kPrefixes[kind]);
      if (n < 0) continue;
      if (kind == 0) {
        // The kernel makes every ttyS it may need; a UART type of 0 means none answered.
        std::ifstream typeFile(it->path() / "type");
        int type = 0;
        if (!(typeFile >> type) || type == 0) break;
      }
      found.emplace_back(kind, n, "/dev/" + name);
      break;
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(std::get<2>(f)));
  return paths;
}

void SetSerialPortList(std::optional<std::vector<std::string>> paths) { gInjectedPorts = std::move(paths); }

bool GetSystemPortName(int index, std::string* name) {
  const std::vector<std::string> system = gInjectedPorts ? std::vector<std::string>{} : ListSystemSerialPorts();
  const std::vector<std::string>& ports = gInjectedPorts ? *gInjectedPorts : system;
  if (index < 0 || static_cast<size_t>(index) >= ports.size()) return false;
  *name = ports[static_cast<size_t>(index)];
  return true;
}

SerialSleep SetSerialSleep(SerialSleep sleep) {
  const SerialSleep previous = gSleep;
  gSleep = sleep != nullptr ? sleep : &SleepMicroseconds;
  return previous;
}

int ConfigureComPort(const std::string& path, int32_t speed, int stopBits10, bool handshake, int* handle) {
  const Speed* s = FindSpeed(speed);
  if (s == nullptr) return kSerialBadSpeed;
  // termios knows one and two stop bits only.
  if (stopBits10 == 15) return kSerialCannotOpen;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno);
  const auto fail = [fd](int code) {
    (void)::ioctl(fd, TIOCNXCL);
    (void)::close(fd);
    return code;
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return fail(kSerialCannotOpen);
  // Not shared: a second program on the same instrument would take its answers.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(kSerialCannotOpen);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return fail(kSerialCannotOpen);
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (stopBits10 != 10) t.c_cflag |= CSTOPB;
  if (handshake) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (s->constant != 0 && (::cfsetispeed(&t, s->constant) != 0 || ::cfsetospeed(&t, s->constant) != 0))
    return fail(kSerialCannotOpen);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail(kSerialCannotOpen);
  if (s->constant == 0 && !SetOtherSerialSpeed(fd, speed)) return fail(kSerialCannotOpen);
  // Pseudo terminals and some adapters have no modem lines to set.
  int dtr = TIOCM_DTR;
  (void)::ioctl(fd, TIOCMBIS, &dtr);
  *handle = fd;
  return kSerialOk;
}

int OpenSerialPort(int index, int32_t speed, int stopBits10, bool handshake, int32_t timeoutMs, int32_t delayUs,
                   SerialPort* port) {
  std::string path;
  if (index < 0 || !GetSystemPortName(index, &path)) return kSerialBadName;
  int fd = -1;
  if (int r = ConfigureComPort(path, speed, stopBits10, handshake, &fd); r != kSerialOk) return r;
  // One flush after a short settling time, not reads until the line is quiet:
  // a device that never stops sending would hold the open for ever.
  SleepMicroseconds(kSettleUs);
  if (::tcflush(fd, TCIFLUSH) != 0) {
    (void)::ioctl(fd, TIOCNXCL);
    (void)::close(fd);
    return kSerialCannotOpen;
  }
  *port = SerialPort{fd, std::max(timeoutMs, 0), std::max(delayUs, 0), nullptr, nullptr};
  return kSerialOk;
}

void SetSerialAbortCallback(SerialPort* port, SerialAbortTest callback, void* userData) {
  port->abortCallback = callback;
  port->abortUserData = userData;
}

void CloseSerialHandle(SerialPort* port) {
  if (port->handle >= 0) {
    // The exclusive mark outlives the descriptor while another one holds the
    // device open; without clearing it the port could not be opened again.
    (void)::ioctl(port->handle, TIOCNXCL);
    (void)::close(port->handle);
  }
  *port = SerialPort{};
}

int DrainSerialInput(SerialPort* port) {
  for (;;) {
    const Wait r = WaitFor(port, POLLIN, port->timeoutMs);
    if (r == Wait::kAborted) return kSerialAborted;
    if (r != Wait::kReady) return kSerialOk;
    char c = 0;
    const ssize_t got = ::read(port->handle, &c, 1);
    if (got != 1 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) return kSerialOk;
  }
}

int WriteSerialBytes(SerialPort* port, const char* bytes, int32_t n) {
  if (n <= 0) return kSerialOk;
  if (port->delayUs == 0) return WriteAll(port, bytes, static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    if (int r = WriteAll(port, bytes + k, 1); r != kSerialOk) return r;
    gSleep(port->delayUs);
    if (Aborted(port)) return kSerialAborted;
  }
  return kSerialOk;
}

int ReadSerialBytes(SerialPort* port, char* buffer, int32_t n, int32_t* count) {
  *count = 0;
  while (*count < n) {
    const Wait r = WaitFor(port, POLLIN, ReadWait(port));
    if (r == Wait::kAborted) return kSerialAborted;
    if (r == Wait::kTimedOut) return kSerialTimeout;
    if (r == Wait::kFailed) return kSerialWriteFailed;
    char c = 0;
    const ssize_t got = ::read(port->handle, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got != 1) return kSerialWriteFailed;
    buffer[*count] = c;
    if (Aborted(port)) return kSerialAborted;
    ++*count;
  }
  return kSerialOk;
}
