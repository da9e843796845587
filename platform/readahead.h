// Reading a descriptor through a buffer: line reads ask for one byte at a
// time, and a system call for each would cost more than the program's work.
// The console's standard input and the host files read through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

class ReadAhead {
 public:
  static constexpr size_t kBytes = 65536;

  // One read of up to n bytes: a small request is served from the buffer,
  // refilled by one read of the buffer's size; a large one takes what the
  // buffer holds, or reads the file directly once it is empty. A read of the
  // file returns what has come, so nothing waits for more input than there
  // is. The count, 0 at the end, -1 on an error.
  ssize_t Read(int file, char* buffer, size_t n);
  // Reads what has come behind the bytes still held (none: into the empty
  // buffer), so that the end test can look past them. The count read, 0 at
  // the end, -1 on an error.
  ssize_t ReadMore(int file);
  // Whether the file ends behind what was taken: nothing is left, or only
  // the LF of a CR LF whose CR ended the last line (lfEndsLine), which
  // belongs to that line's end. Reads what has come when the bytes held
  // cannot tell. 1 at the end, 0 before it, -1 on an error.
  int AtEnd(int file, bool lfEndsLine);
  // The bytes read from the file and not yet taken; the k-th of them.
  size_t Unread() const { return end_ - next_; }
  char Peek(size_t k = 0) const { return bytes_[next_ + k]; }
  // Forgets the bytes held: the file was moved.
  void Drop() { next_ = end_ = 0; }

 private:
  std::unique_ptr<char[]> bytes_;  // allocated on the first read
  size_t next_ = 0;                // bytes_[next_ .. end_) is still to be taken
  size_t end_ = 0;
};
