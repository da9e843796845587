// The application attached to the end of the executable: a trailer word
// with the container's offset C, then at C a header text of n bytes and its
// NUL, then zlib chunks {length L; L bytes} up to the trailer. All words are
// unsigned 32-bit little-endian. The reader is plain C++ and zlib, so the
// fuzz target can take it alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ContainerStream {
  std::FILE* file = nullptr;
  int64_t chunksEnd = 0;  // where the trailer begins: no chunk reaches past it
};

// Reads the trailer and the header text (without its NUL) and leaves the
// file at the first chunk. False, nothing allocated by a length, when the
// offsets or lengths do not fit inside the file.
bool OpenApplicationContainer(std::FILE* file, ContainerStream* stream, std::string* header);

// The runtime's chunk reader over a ContainerStream: true only when the
// next chunk inflates to exactly the expected number of bytes.
bool ReadApplicationChunk(void* destination, int32_t expected, void* stream);
// flag 1: back to *position; flag 0: the current position into *position.
void SeekApplicationStream(int32_t flag, int64_t* position, void* stream);
