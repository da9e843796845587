// The read-ahead buffer of platform/readahead.h.
#include "platform/readahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// One read of up to n bytes from the file: the count, 0 at the end, -1 on an error.
ssize_t ReadSome(int file, char* buffer, size_t n) {
  ssize_t r = 0;
  do {
    r = ::read(file, buffer, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

ssize_t ReadAhead::ReadMore(int file) {
  if (!bytes_) bytes_ = std::make_unique<char[]>(kBytes);
  const size_t held = Unread();
  if (held == kBytes) return 0;
  std::memmove(bytes_.get(), bytes_.get() + next_, held);
  next_ = 0;
  end_ = held;
  const ssize_t r = ReadSome(file, bytes_.get() + held, kBytes - held);
  if (r > 0) end_ += static_cast<size_t>(r);
  return r;
}

ssize_t ReadAhead::Read(int file, char* buffer, size_t n) {
  if (n == 0) return 0;
  if (Unread() == 0 && n < kBytes)
    if (const ssize_t r = ReadMore(file); r <= 0) return r;
  // Line reads come a byte at a time: that byte without a copy call.
  if (n == 1 && Unread() > 0) {
    buffer[0] = bytes_[next_++];
    return 1;
  }
  const size_t taken = std::min(n, Unread());
  if (taken > 0) {
    std::memcpy(buffer, bytes_.get() + next_, taken);
    next_ += taken;
    return static_cast<ssize_t>(taken);
  }
  return ReadSome(file, buffer, n);
}

int ReadAhead::AtEnd(int file, bool lfEndsLine) {
  const auto onlyLineEnd = [&] { return lfEndsLine && Unread() == 1 && Peek() == '\n'; };
  if (Unread() == 0 && ReadMore(file) < 0) return -1;
  // The LF may be the last byte read so far but not the last of the file.
  if (onlyLineEnd() && ReadMore(file) < 0) return -1;
  return Unread() == 0 || onlyLineEnd() ? 1 : 0;
}
