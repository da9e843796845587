// The container reader over arbitrary file contents: open, read chunks of
// changing sizes, seek back and read again.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, file);
  std::rewind(file);
  ContainerStream stream;
  std::string header;
  if (OpenApplicationContainer(file, &stream, &header)) {
    static const int32_t kSizes[] = {68, 4, 0, 16, 1000, 3};
    std::vector<uint8_t> out(1000);
    int64_t mark = 0;
    SeekApplicationStream(0, &mark, &stream);
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t n : kSizes)
        if (!ReadApplicationChunk(out.data(), n, &stream)) break;
      SeekApplicationStream(1, &mark, &stream);
    }
  }
  std::fclose(file);
  return 0;
}
