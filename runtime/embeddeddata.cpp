// Embedded data files: efopen opens a data item of the running instance's
// code block as a read-only descriptor, and the stream hooks read it as text
// (line ends made LF) or as base64 decoded on the way.
#include <cstdint>
#include <cstring>

#include "corelib/corelib.h"
#include "runtime/descriptorslots.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtimenative.h"

namespace {

constexpr int32_t kSkipPiece = 16;  // bytes decoded and dropped per read while a base64 seek skips

// Static, outside the block: the code region may move, so a slot keeps the
// data's word offset from its instance's head and finds the head again at
// every read.
struct EmbeddedDataSlot {
  uint8_t inUse;
  uint8_t base64;
  int32_t instance;    // the instance whose item it reads; no other may read it
  int32_t dataOffset;  // word offset of the item's data bytes from the head
  int32_t position;    // next data byte (base64: of the encoded text)
  int32_t length;      // data bytes
  uint8_t decoded[3];  // base64: decoded and not yet delivered
  int32_t pending;
  int32_t delivered;  // base64: bytes delivered since the open or the last rewind
  uint8_t ended;      // base64: the last group (fewer than three bytes) was decoded

  bool IsOpen() const { return inUse != 0; }
};

DescriptorSlots<EmbeddedDataSlot, 32, 1024> gSlots;

// One embedded-data item: its name and where its data lies from the head.
struct DataItem {
  const char* name;
  int32_t nameLength;
  int32_t offset;
  int32_t length;
};

// The next well-formed data item of the instance's block after *p (the head
// to start), false at the next head or the end of the code. Lengths are
// checked against the item, since the words may not have come through the
// restore's checks.
bool NextDataItem(const int32_t* w, int32_t used, int32_t head, int32_t* p, DataItem* item) {
  int64_t q = *p + int64_t{w[*p + 1]};
  while (q + 2 <= used && w[q + 1] >= 2 && w[q + 1] <= used - q && w[q] != kItemHead) {
    const int64_t end = q + w[q + 1];
    if (w[q] == kItemEmbeddedData && q + 3 <= end) {
      const int64_t nameBytes = w[q + 2];
      const int64_t lengthWord = q + 3 + nameBytes / 4 + 1;
      if (nameBytes >= 0 && lengthWord < end) {
        const int64_t bytes = w[lengthWord];
        if (bytes >= 0 && lengthWord + 1 + (bytes + 3) / 4 <= end) {
          *p = static_cast<int32_t>(q);
          item->name = reinterpret_cast<const char*>(w + q + 3);
          item->nameLength = static_cast<int32_t>(nameBytes);
          item->offset = static_cast<int32_t>(lengthWord + 1 - head);
          item->length = static_cast<int32_t>(bytes);
          return true;
        }
      }
    }
    q = end;
  }
  return false;
}

// The slot's data as the instance's block holds it now: kNonexistentInstance without the
// instance's block, kIoErr when it no longer has the item the slot opened.
[[nodiscard]] StatusCode SlotData(RuntimeBlock* b, const EmbeddedDataSlot* s, const uint8_t** data) {
  int32_t head = 0;
  if (StatusCode st = FindInstanceCodeBlock(b, s->instance, &head); st != kOk) return st;
  const int32_t* w = RuntimeCodeWords(b);
  DataItem item{};
  for (int32_t p = head; NextDataItem(w, b->codeWordsUsed, head, &p, &item);) {
    if (item.offset != s->dataOffset || item.length != s->length) continue;
    *data = reinterpret_cast<const uint8_t*>(w + head + item.offset);
    return kOk;
  }
  return kIoErr;
}

// A CR and a CR LF become one LF, also when the CR is the last byte a read
// takes: its LF goes with it.
int32_t ReadText(EmbeddedDataSlot* s, const uint8_t* data, char* buffer, int32_t capacity) {
  int32_t n = 0;
  int32_t p = s->position;
  while (n < capacity && p < s->length) {
    const uint8_t c = data[p++];
    if (c == '\r' && p < s->length && data[p] == '\n') ++p;
    buffer[n++] = c == '\r' ? '\n' : static_cast<char>(c);
  }
  s->position = p;
  return n;
}

int32_t ReadBase64(EmbeddedDataSlot* s, const uint8_t* data, char* buffer, int32_t capacity) {
  int32_t n = 0;
  int64_t p = s->position;
  while (n < capacity && (p < s->length || s->pending > 0)) {
    if (s->pending == 0) {
      if (s->ended) break;
      int got = 0;
      DecodeBase64Quartet(reinterpret_cast<const char*>(data), s->length, &p, s->decoded, &got);
      s->pending = p > s->length ? 0 : got;
      if (got < 3) s->ended = 1;
      if (s->pending == 0) break;
    }
    buffer[n++] = static_cast<char>(s->decoded[0]);
    s->decoded[0] = s->decoded[1];
    s->decoded[1] = s->decoded[2];
    --s->pending;
  }
  s->position = static_cast<int32_t>(p);
  s->delivered += n;
  return n;
}

// The slot as its own instance sees it: null for another instance's context
// (the descriptor is not its own) or none.
EmbeddedDataSlot* SlotFor(int32_t descriptor, void* userData, RuntimeBlock** block) {
  EmbeddedDataSlot* s = gSlots.Open(descriptor);
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (s == nullptr || call == nullptr || call->block == nullptr || call->instance != s->instance) return nullptr;
  *block = call->block;
  return s;
}

[[nodiscard]] StatusCode ReadSlot(RuntimeBlock* b, EmbeddedDataSlot* s, char* buffer, int32_t capacity,
                                  int32_t* count) {
  *count = 0;
  if (capacity <= 0) return kOk;
  if (s->position >= s->length && (!s->base64 || s->pending == 0)) return kEof;
  const uint8_t* data = nullptr;
  if (StatusCode st = SlotData(b, s, &data); st != kOk) return st;
  const int32_t n = s->base64 ? ReadBase64(s, data, buffer, capacity) : ReadText(s, data, buffer, capacity);
  if (n == 0) return kEof;
  *count = n;
  return kOk;
}

void Rewind(EmbeddedDataSlot* s) {
  s->position = 0;
  s->delivered = 0;
  s->pending = 0;
  s->ended = 0;
}

// Decodes and drops up to n bytes; *skipped counts them. The end of the data
// ends the skip without a failure.
[[nodiscard]] StatusCode Skip(RuntimeBlock* b, EmbeddedDataSlot* s, int64_t n, int64_t* skipped = nullptr) {
  if (skipped != nullptr) *skipped = 0;
  if (n <= 0) return kOk;
  const uint8_t* data = nullptr;
  if (StatusCode st = SlotData(b, s, &data); st != kOk) return st;
  char piece[kSkipPiece];
  int64_t done = 0;
  while (done < n) {
    const int32_t got = ReadBase64(s, data, piece, static_cast<int32_t>(n - done < kSkipPiece ? n - done : kSkipPiece));
    if (got == 0) break;
    done += got;
  }
  if (skipped != nullptr) *skipped = done;
  return kOk;
}

int32_t Clamped(int64_t v) { return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

[[nodiscard]] StatusCode ControlText(EmbeddedDataSlot* s, int32_t code, int32_t* value) {
  switch (code) {
    case kControlEof:
      *value = s->position >= s->length ? 1 : 0;
      return kOk;
    case kControlSeekStart:
      s->position = Clamped(*value);
      return kOk;
    case kControlSeekCurrent:
      s->position = Clamped(int64_t{s->position} + *value);
      return kOk;
    case kControlSeekEnd:
      s->position = Clamped(int64_t{s->length} + *value);
      return kOk;
    case kControlTell:
      *value = s->position;
      return kOk;
    default:
      return kOk;
  }
}

// Positions count decoded bytes, so every seek decodes from the start or
// from where the descriptor stands.
[[nodiscard]] StatusCode ControlBase64(RuntimeBlock* b, EmbeddedDataSlot* s, int32_t code, int32_t* value) {
  switch (code) {
    case kControlEof:
      // Bytes still pending from the last group are data not yet read.
      *value = s->pending == 0 && (s->ended || s->position >= s->length) ? 1 : 0;
      return kOk;
    case kControlSeekStart:
      Rewind(s);
      return Skip(b, s, *value);
    case kControlSeekCurrent: {
      if (*value >= 0) return Skip(b, s, *value);
      // Backwards only from the start: the groups behind are gone.
      const int64_t target = int64_t{s->delivered} + *value;
      Rewind(s);
      return Skip(b, s, target);
    }
    case kControlSeekEnd: {
      Rewind(s);
      int64_t decoded = 0;
      if (StatusCode st = Skip(b, s, INT32_MAX, &decoded); st != kOk) return st;
      Rewind(s);
      return Skip(b, s, decoded + *value);
    }
    case kControlTell:
      *value = s->delivered;
      return kOk;
    case kControlFlush:
      return kOk;
    default:
      return kNotSupported;
  }
}

void CloseSlots() {
  for (EmbeddedDataSlot& s : gSlots) s = EmbeddedDataSlot{};
}

}  // namespace

StatusCode EfopenNative(EngineContext* ctx, int nargin, int, void* userData) {
  if (!gSlots.Reserve(ctx)) return kTooManyOpenFiles;
  bool base64 = false;
  if (nargin >= 2) {
    char mode[8];
    int64_t n = 0;
    const bool named = IsCharArg(ctx, 0) && CopyNameArgToBuffer(ctx, 0, mode, sizeof mode, &n) == kOk;
    base64 = named && n == 6 && std::memcmp(mode, "base64", 6) == 0;
    if (!base64 && !(named && n == 4 && std::memcmp(mode, "text", 4) == 0)) return kUnknownOpt;
  }
  const auto* call = static_cast<const CallContextRecord*>(userData);
  int32_t head = 0;
  if (call == nullptr || call->block == nullptr || FindInstanceCodeBlock(call->block, call->instance, &head) != kOk)
    return kBadContext;
  RuntimeBlock* b = call->block;
  uint8_t* name = nullptr;
  int64_t nameLength = 0;
  if (StatusCode st = EncodeUtf8CharArgInPlace(ctx, nargin - 1, &name, &nameLength); st != kOk) return ReportedStatus(st);

  const int32_t* w = RuntimeCodeWords(b);
  DataItem item{};
  bool found = false;
  for (int32_t p = head; !found && NextDataItem(w, b->codeWordsUsed, head, &p, &item);)
    found = item.nameLength == nameLength && std::memcmp(item.name, name, static_cast<size_t>(nameLength)) == 0;
  if (!found) return kFileNotFound;
  EmbeddedDataSlot* slot = gSlots.Free();
  if (slot == nullptr) return kTooManyOpenFiles;

  const int32_t instance = call->instance;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, nargin); st != kOk) return st;
  // The slot is taken only once its number is on the stack: a call repeated
  // for lack of room finds it free again.
  if (StatusCode st = PushRealScalar(ctx, gSlots.DescriptorOf(slot)); st != kOk) return st;
  *slot = EmbeddedDataSlot{};
  slot->inUse = 1;
  slot->base64 = base64 ? 1 : 0;
  slot->instance = instance;
  slot->dataOffset = item.offset;
  slot->length = item.length;
  return kOk;
}

StatusCode WriteEmbeddedData(EngineContext*, int32_t descriptor, const char*, int32_t, void*) {
  return gSlots.InRange(descriptor) ? kIoErr : kBadFileId;
}

StatusCode ReadEmbeddedData(EngineContext*, int32_t descriptor, char* buffer, int32_t capacity, int32_t* count,
                            void* userData) {
  *count = 0;
  RuntimeBlock* b = nullptr;
  EmbeddedDataSlot* s = SlotFor(descriptor, userData, &b);
  if (s == nullptr) return kBadFileId;
  return ReadSlot(b, s, buffer, capacity, count);
}

StatusCode CloseEmbeddedData(EngineContext*, int32_t descriptor, void*) {
  // The runtime's hook is the last of a runtime's hosts: closing all ends here.
  return gSlots.CloseHook(descriptor, kOk, [](EmbeddedDataSlot* s) { *s = EmbeddedDataSlot{}; });
}

StatusCode ControlEmbeddedData(EngineContext*, int32_t descriptor, int32_t code, int32_t* value, void* userData) {
  RuntimeBlock* b = nullptr;
  EmbeddedDataSlot* s = SlotFor(descriptor, userData, &b);
  if (s == nullptr) return kBadFileId;
  return s->base64 ? ControlBase64(b, s, code, value) : ControlText(s, code, value);
}

void ForgetEmbeddedDataFiles() {
  CloseSlots();
  gSlots.ForgetRange();
}
