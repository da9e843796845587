// The container of tools/appcontainer.h.
#include "tools/appcontainer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Least significant byte first whatever the host's order: 0x01020304 goes down as 04 03 02 01.
void AppendWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(w >> (8 * k)));
}

}  // namespace

bool AppendContainer(std::vector<uint8_t>* prefix, const std::string& header,
                     const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t>& out = *prefix;
  // Kept so that a failure can cut the vector back and the trailer can point at the container's
  // first byte.
  const auto start = static_cast<uint32_t>(out.size());
  AppendWord(out, static_cast<uint32_t>(header.size()));
  out.insert(out.end(), header.begin(), header.end());
  // The length word counts the header without this NUL.
  out.push_back(0);
  for (const std::vector<uint8_t>& chunk : chunks) {
    // compressBound is the worst case; compress2 lowers n to the compressed size, and only those n
    // bytes are written.
    uLongf n = compressBound(static_cast<uLong>(chunk.size()));
    std::vector<uint8_t> z(n);
    if (compress2(z.data(), &n, chunk.data(), static_cast<uLong>(chunk.size()), Z_BEST_COMPRESSION) != Z_OK) {
      // A failed chunk leaves *prefix as it was before the call.
      out.resize(start);
      return false;
    }
    AppendWord(out, static_cast<uint32_t>(n));
    out.insert(out.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(n));
  }
  // For a 1000-byte executable the trailer is 1000: the last four bytes lead back to the header's
  // length word.
  AppendWord(out, start);
  return true;
}

bool WriteAttachedExecutable(const std::string& executable, const std::string& output, const std::string& header,
                             const std::vector<std::vector<uint8_t>>& chunks, std::string* error) {
  // Read whole: the program is tens of megabytes.
  std::ifstream in(executable, std::ios::binary | std::ios::ate);
  // Opened at the end, so tellg gives the size; the stream is sought back to 0 before the read.
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  if (!in || !in.seekg(0) ||
      !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    *error = "cannot read " + executable;
    return false;
  }
  if (!AppendContainer(&bytes, header, chunks)) {
    *error = "cannot write " + output + ": the image could not be compressed";
    return false;
  }
  // Written to a file of its own beside the output and renamed over it only
  // when whole: a failed write leaves the output as it was and no half file.
  const std::filesystem::path out(output);
  // An output of dist/app gives dist/.app.XXXXXX; mkstemp replaces the Xs and creates the file,
  // and its sitting in the output's own folder keeps the rename within one file system.
  std::string name = ".";
  name += out.filename().string();
  name += ".XXXXXX";
  std::string temporary = (out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path()) / name;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot write " + output + ": " + std::strerror(errno);
    return false;
  }
  int failed = 0;
  // Partial writes continue where they stopped; EINTR and a zero result retry.
  for (size_t done = 0; done < bytes.size() && failed == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      failed = errno;
  }
  // Made executable and flushed to disk before the rename, so the name never shows incomplete
  // data.
  if (failed == 0 && (fchmod(fd, 0755) != 0 || fsync(fd) != 0)) failed = errno;
  // A close error is reported only when nothing failed before it; the first error wins.
  if (close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && std::rename(temporary.c_str(), output.c_str()) != 0) failed = errno;
  if (failed != 0) {
    (void)unlink(temporary.c_str());
    *error = "cannot write " + output + ": " + std::strerror(failed);
    return false;
  }
  return true;
}
