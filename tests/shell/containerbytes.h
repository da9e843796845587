// Containers built byte by byte for the reader's tests: chunks compressed
// with compress2, words little-endian, any field open to damage.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline void AppendWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK) return {};
  out.resize(n);
  return out;
}

// prefix (the executable's stand-in), then the container and its trailer.
inline std::vector<uint8_t> BuildContainer(const std::string& prefix, const std::string& header,
                                           const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> out(prefix.begin(), prefix.end());
  const auto start = static_cast<uint32_t>(out.size());
  AppendWord(out, static_cast<uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.push_back(0);
  for (const std::vector<uint8_t>& chunk : chunks) {
    const std::vector<uint8_t> z = Compress(chunk);
    AppendWord(out, static_cast<uint32_t>(z.size()));
    out.insert(out.end(), z.begin(), z.end());
  }
  AppendWord(out, start);
  return out;
}

// A temporary file holding the bytes, read from its start.
inline std::FILE* FileWith(const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}
