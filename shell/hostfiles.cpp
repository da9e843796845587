// Host files: "fopen" and the stream hooks behind it, over 32 slots of open
// file descriptors. Text mode turns line breaks into CR LF on disk and back
// into LF when read; every system error becomes kIoErr inside the hook. Reads go
// through a buffer of the slot, since line reads ask for one byte at a time:
// the file's own position runs ahead of the program's by the bytes still in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/readahead.h"
#include "runtime/descriptorslots.h"
#include "shell/hostnatives.h"

namespace {

struct HostFileSlot {
  int file = -1;  // -1: free
  bool textMode = false;
  bool lastWasCR = false;  // text-mode reading: the last byte delivered was a CR made LF
  ReadAhead ahead;         // bytes read from the file and not yet delivered

  bool IsOpen() const { return file >= 0; }
  size_t Unread() const { return ahead.Unread(); }
};

DescriptorSlots<HostFileSlot, 32, 1024> gSlots;

void CloseSlot(HostFileSlot* slot) {
  if (slot->file >= 0) (void)::close(slot->file);
  *slot = HostFileSlot{};
}

// Gives the bytes read ahead back to the file, so that its position is the program's again: before
// a write or a seek. A device has no position: its bytes stay for the next read. False when a file
// cannot move back (nothing is lost then).
bool ReturnReadAhead(HostFileSlot* slot) {
  if (slot->Unread() == 0) return true;
  if (::lseek(slot->file, -static_cast<off_t>(slot->Unread()), SEEK_CUR) < 0) return errno == ESPIPE;
  slot->ahead.Drop();
  return true;
}

bool WriteAll(int file, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(file, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Files and devices only. A directory opens on this system but is no file; a
// pipe or socket would hold the program at the open or at every read until
// another process acted. Both are refused like a missing file. The open does
// not wait, and the file then blocks as usual.
int OpenFile(const char* name, char mode) {
  int flags = O_RDONLY;
  if (mode == 'a') flags = O_RDWR;
  if (mode == 'w') flags = O_RDWR | O_CREAT | O_TRUNC;
  int file = -1;
  do {
    file = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return -1;
  struct stat info {};
  const bool usable = ::fstat(file, &info) == 0 && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)) &&
                      ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK) == 0 &&
                      (mode != 'a' || ::lseek(file, 0, SEEK_END) >= 0);
  if (!usable) {
    (void)::close(file);
    return -1;
  }
  return file;
}

}  // namespace

StatusCode HostFileOpenNative(EngineContext* ctx, int nargin, int, void*) {
  if (!gSlots.Reserve(ctx)) return kTooManyOpenFiles;
  // The name and the mode are read from copies above them: the open's answer
  // may run short of room after, and the repeat reads them again.
  int copies = 0;
  auto fail = [&](StatusCode st) {
    (void)DropArgsUnderResults(ctx, 0, copies);
    return ReportedStatus(st);
  };
  char name[PATH_MAX];
  uint8_t* bytes = nullptr;
  int64_t length = 0;
  if (StatusCode st = DuplicateValues(ctx, nargin - 1, 1); st != kOk) return st;
  ++copies;
  if (StatusCode st = EncodeUtf8CharArgInPlace(ctx, 0, &bytes, &length); st != kOk) return fail(st);
  // A name longer than any path, or holding a NUL, names no file.
  const bool nameUsable = length < PATH_MAX && std::memchr(bytes, 0, static_cast<size_t>(length)) == nullptr;
  if (nameUsable) std::memcpy(name, bytes, static_cast<size_t>(length) + 1);
  const char* mode = "";
  int64_t modeLength = 0;
  if (nargin >= 2) {
    if (StatusCode st = DuplicateValues(ctx, 1, 1); st != kOk) return fail(st);
    ++copies;
    if (StatusCode st = NarrowNameArgInPlace(ctx, 0, &mode, &modeLength); st != kOk) return fail(st);
  }
  const char kind = modeLength > 0 ? mode[0] : 'r';
  const bool text = modeLength >= 2 && mode[1] == 't';

  HostFileSlot* slot = gSlots.Free();
  if (slot == nullptr) return fail(kTooManyOpenFiles);
  if (kind != 'r' && kind != 'a' && kind != 'w') return fail(kUnknownOpt);
  const int file = nameUsable ? OpenFile(name, kind) : -1;
  // The answer goes above the inputs, which stay until it stands.
  if (StatusCode st = PushRealScalar(ctx, file < 0 ? -1 : gSlots.DescriptorOf(slot)); st != kOk) {
    // Without room for the answer the open is undone: the engine repeats the call.
    if (file >= 0) (void)::close(file);
    return fail(st);
  }
  if (file >= 0) {
    slot->file = file;
    slot->textMode = text;
    slot->lastWasCR = false;
  }
  return DropArgsUnderResults(ctx, 1, nargin + copies);
}

StatusCode WriteHostFile(EngineContext*, int32_t descriptor, const char* bytes, int32_t length, void*) {
  HostFileSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  const size_t n = length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
  // A write lands where the program stands, not where the reading ahead left the file.
  if (!ReturnReadAhead(slot)) return kIoErr;
  if (!slot->textMode) return WriteAll(slot->file, bytes, n) ? kOk : kIoErr;
  size_t from = 0;
  for (size_t k = 0; k < n;) {
    if (bytes[k] != '\r' && bytes[k] != '\n') {
      ++k;
      continue;
    }
    if (!WriteAll(slot->file, bytes + from, k - from) || !WriteAll(slot->file, "\r\n", 2)) return kIoErr;
    // A CR LF or LF CR pair is one break; two of the same are two.
    const bool pair = k + 1 < n && (bytes[k + 1] == '\r' || bytes[k + 1] == '\n') && bytes[k + 1] != bytes[k];
    k += pair ? 2 : 1;
    from = k;
  }
  return WriteAll(slot->file, bytes + from, n - from) ? kOk : kIoErr;
}

StatusCode ReadHostFile(EngineContext*, int32_t descriptor, char* buffer, int32_t capacity, int32_t* count, void*) {
  HostFileSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  *count = 0;
  if (capacity <= 0) return kOk;
  if (!slot->textMode) {
    const ssize_t r = slot->ahead.Read(slot->file, buffer, static_cast<size_t>(capacity));
    if (r < 0) return kIoErr;
    if (r == 0) return kEof;
    *count = static_cast<int32_t>(r);
    return kOk;
  }
  int32_t stored = 0;
  while (stored < capacity) {
    const ssize_t r = slot->ahead.Read(slot->file, buffer + stored, static_cast<size_t>(capacity - stored));
    if (r < 0) return kIoErr;
    if (r == 0) break;
    stored = MakeLineEndsLf(buffer, stored, stored + static_cast<int32_t>(r), &slot->lastWasCR);
  }
  if (stored == 0) return kEof;
  *count = stored;
  return kOk;
}

int32_t MakeLineEndsLf(char* buffer, int32_t from, int32_t end, bool* lastWasCR) {
  int32_t stored = from;
  for (int32_t k = from; k < end; ++k) {
    const char c = buffer[k];
    if (c == '\n' && *lastWasCR) {
      *lastWasCR = false;
      continue;
    }
    *lastWasCR = c == '\r';
    buffer[stored++] = c == '\r' ? '\n' : c;
  }
  return stored;
}

StatusCode CloseHostFile(EngineContext*, int32_t descriptor, void*) {
  return gSlots.CloseHook(descriptor, kBadFileId, CloseSlot);
}

StatusCode ControlHostFile(EngineContext*, int32_t descriptor, int32_t code, int32_t* value, void*) {
  HostFileSlot* slot = gSlots.Open(descriptor);
  if (slot == nullptr) return kBadFileId;
  const int file = slot->file;
  switch (code) {
    case kControlEof: {
      // Text mode makes the CR an LF itself; otherwise the engine, which read the CR, says so.
      const int end = slot->ahead.AtEnd(file, slot->textMode ? slot->lastWasCR : *value != 0);
      if (end < 0) return kIoErr;
      *value = end;
      return kOk;
    }
    case kControlSeekStart:
    case kControlSeekCurrent:
    case kControlSeekEnd: {
      const int whence = code == kControlSeekStart ? SEEK_SET : code == kControlSeekCurrent ? SEEK_CUR : SEEK_END;
      // A move from the current place counts from the program's position.
      if (!ReturnReadAhead(slot)) return kIoErr;
      if (::lseek(file, *value, whence) < 0) return kIoErr;
      // A CR read before the move says nothing about the byte found after it.
      slot->lastWasCR = false;
      return kOk;
    }
    case kControlTell: {
      const off_t at = ::lseek(file, 0, SEEK_CUR) - static_cast<off_t>(slot->Unread());
      if (at < 0 || at > INT32_MAX) return kIoErr;
      *value = static_cast<int32_t>(at);
      return kOk;
    }
    case kControlFlush:
      // Writes go straight to the system: other readers see them already.
      return kOk;
    default:
      return kNotSupported;
  }
}

void ClearHostFileTable() {
  for (HostFileSlot& s : gSlots) CloseSlot(&s);
  gSlots.ForgetRange();
}

void CloseAllHostFiles() {
  for (HostFileSlot& s : gSlots) CloseSlot(&s);
}

StatusCode ReadSourceFile(const char* candidate, bool, char* buffer, int32_t size, int32_t* length) {
  // Without a buffer only whether the file exists. A file larger than the
  // buffer is not read at all (cut short, it would compile as a different
  // program): the engine grows and asks again.
  if (buffer != nullptr && size < 0) return kFileNotFound;
  std::FILE* file = std::fopen(candidate, "rb");
  if (file == nullptr) return kFileNotFound;
  StatusCode st = kOk;
  if (buffer != nullptr) {
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), file);
    if (std::ferror(file)) {
      st = kFileNotFound;
    } else if (n == static_cast<size_t>(size) && std::fgetc(file) != EOF) {
      st = kDataStackFull;
    } else {
      *length = static_cast<int32_t>(n);
    }
  }
  std::fclose(file);
  return st;
}
