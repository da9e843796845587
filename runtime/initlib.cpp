// The "+readlib" hook: an image may carry an instance's functions as source,
// in library source chunks (kind 44), read by the engine as the library
// "_KV_" followed by the instance's name.
#include <cstring>

#include "runtime/runtime.h"

namespace {

constexpr char kLibraryPrefix[] = "_KV_";
constexpr int kPrefixLength = sizeof kLibraryPrefix - 1;
// {byte offset o; byte count n; reported word; reserved}, then the bytes.
constexpr int32_t kChunkHeaderWords = 2 + 4;

}  // namespace

StatusCode RuntimeLibraryReader(EngineContext*, const char* name, const char*, const char*, char* buffer, int32_t size,
                                int32_t* length, int32_t* firstLine, bool* untrusted, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr || name == nullptr ||
      std::strncmp(name, kLibraryPrefix, kPrefixLength) != 0)
    return kFileNotFound;
  RuntimeBlock* b = call->block;
  const int32_t instance = FindInstanceByName(b, name + kPrefixLength);
  const InstanceRecord* r = instance >= 0 ? FindInstanceRecord(b, instance) : nullptr;
  if (r == nullptr) return kFileNotFound;
  int32_t word = 0;
  int64_t total = 0;
  const int32_t* w = RuntimeCodeWords(b);
  // Every chunk is checked and counted before anything is copied: a text
  // cut short would compile as another program.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (buffer == nullptr) break;
      if (total > size) return kDataStackFull;
      total = 0;
    }
    for (int32_t p = -1; FindNextCodeItem(b, instance, &p, kItemLibrarySource) == kOk;) {
      const int32_t words = w[p + 1];
      if (words < kChunkHeaderWords) return kIllegal;
      const int32_t offset = w[p + 2], count = w[p + 3];
      if (count < 0) continue;
      const int64_t room = (int64_t{words} - kChunkHeaderWords) * 4;
      if (offset < 0 || int64_t{offset} + count > room) return kIllegal;
      if (pass == 0) {
        if (word == 0) word = w[p + 4];
      } else {
        std::memcpy(buffer + total, reinterpret_cast<const char*>(w + p + kChunkHeaderWords) + offset,
                    static_cast<size_t>(count));
      }
      total += count;
    }
  }
  if (total > INT32_MAX) return kDataStackFull;
  *length = static_cast<int32_t>(total);
  if (firstLine != nullptr) *firstLine = word;
  if (untrusted != nullptr) *untrusted = r->sandbox != 0;
  return kOk;
}
