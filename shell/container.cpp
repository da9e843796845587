// Reading the attached application's container: bounds first, then
// allocation, so a damaged file cannot ask for gigabytes.
#include "shell/container.h"

#include <zlib.h>

#include <vector>

namespace {

bool ReadWord(std::FILE* file, uint32_t* value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, file) != 4) return false;
  *value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

}  // namespace

bool OpenApplicationContainer(std::FILE* file, ContainerStream* stream, std::string* header) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const int64_t size = ftello(file);
  if (size < 4) return false;
  uint32_t start = 0;
  if (fseeko(file, size - 4, SEEK_SET) != 0 || !ReadWord(file, &start)) return false;
  const int64_t trailer = size - 4;
  if (int64_t{start} > trailer) return false;
  uint32_t n = 0;
  if (fseeko(file, start, SEEK_SET) != 0 || !ReadWord(file, &n)) return false;
  // 64-bit sums: n + 1 wraps to 0 in 32 bits for n = 0xFFFFFFFF.
  if (int64_t{start} + 4 + int64_t{n} + 1 > trailer) return false;
  std::string text(size_t{n} + 1, '\0');
  if (std::fread(text.data(), 1, text.size(), file) != text.size()) return false;
  text.pop_back();
  *header = std::move(text);
  stream->file = file;
  stream->chunksEnd = trailer;
  return true;
}

bool ReadApplicationChunk(void* destination, int32_t expected, void* data) {
  auto* s = static_cast<ContainerStream*>(data);
  if (expected < 0) return false;
  uint32_t length = 0;
  if (!ReadWord(s->file, &length)) return false;
  const int64_t at = ftello(s->file);
  if (at < 0 || int64_t{length} > s->chunksEnd - at) return false;
  std::vector<Bytef> compressed(length);
  if (std::fread(compressed.data(), 1, length, s->file) != length) return false;
  // Inflating into exactly the expected room: a longer stream stops short of
  // its end and zlib reports an error; a shorter one leaves the length less.
  uLongf inflated = static_cast<uLongf>(expected);
  const int st = uncompress(static_cast<Bytef*>(destination), &inflated, compressed.data(), length);
  return st == Z_OK && inflated == static_cast<uLongf>(expected);
}

void SeekApplicationStream(int32_t flag, int64_t* position, void* data) {
  auto* s = static_cast<ContainerStream*>(data);
  if (flag != 0) {
    (void)fseeko(s->file, *position, SEEK_SET);
  } else {
    *position = ftello(s->file);
  }
}
