// The container reader: bounds of the trailer, the header and each chunk,
// exact inflated sizes, and rereading chunks after a seek.
#include "shell/container.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/shell/containerbytes.h"

namespace {

// Owns the tmpfile from FileWith and closes it at scope end. file is null when tmpfile fails,
// which is why the destructor checks it.
struct OpenFile {
  explicit OpenFile(const std::vector<uint8_t>& bytes) : file(FileWith(bytes)) {}
  ~OpenFile() {
    if (file != nullptr) std::fclose(file);
  }
  std::FILE* file;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Overwrites four existing bytes at `at` in little-endian order, the same order AppendWord uses.
// This lets a field of a built container be damaged in place. at + 4 must not pass b's end.
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t w) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(w >> (8 * k));
}

TEST(Container, DamagedTrailersAndHeadersOpenNothing) {
  const std::vector<uint8_t> good = BuildContainer("EXE!", "Name: demo\r\n", {Bytes("chunk")});
  const uint32_t size = static_cast<uint32_t>(good.size());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}});
  cases.push_back({"three bytes", {1, 2, 3}});
  // The last word is the trailer, which holds the offset where the container starts. In good that
  // offset is 4, after the prefix "EXE!". Each value here points outside the space that the header
  // length word and the header need.
  auto withTrailer = [&](uint32_t c) {
    std::vector<uint8_t> b = good;
    SetWord(b, b.size() - 4, c);
    return b;
  };
  cases.push_back({"trailer past the end", withTrailer(size + 10)});
  cases.push_back({"trailer at the very end", withTrailer(size)});
  cases.push_back({"trailer on itself", withTrailer(size - 4)});
  cases.push_back({"fewer than 4 bytes before the trailer", withTrailer(size - 6)});
  cases.push_back({"trailer 0xFFFFFFFF", withTrailer(0xFFFFFFFF)});
  // Offset 4 is the header length word, which is 12 for "Name: demo\r\n".
  auto withLength = [&](uint32_t n) {
    std::vector<uint8_t> b = good;
    SetWord(b, 4, n);
    return b;
  };
  // With n = 0xFFFFFFFF, adding the NUL's byte wraps a 32-bit n + 1 to 0.
  cases.push_back({"n + 1 wraps", withLength(0xFFFFFFFF)});
  cases.push_back({"n huge", withLength(0x7FFFFFF0)});
  // The NUL would be the trailer's first byte.
  cases.push_back({"n reaches the trailer", withLength(size - 4 - 8)});
  for (const Case& c : cases) {
    OpenFile f(c.bytes);
    ASSERT_NE(f.file, nullptr);
    ContainerStream stream;
    std::string header = "kept";
    EXPECT_FALSE(OpenApplicationContainer(f.file, &stream, &header)) << c.what;
    // A refused container must not touch the caller's header string.
    EXPECT_EQ(header, "kept") << c.what;
  }
  // The largest n that fits: the NUL just before the trailer, no chunks.
  std::vector<uint8_t> tight = BuildContainer("EXE!", "abc", {});
  OpenFile f(tight);
  ContainerStream stream;
  std::string header;
  EXPECT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
  EXPECT_EQ(header, "abc");
}

TEST(Container, AnEmptyHeaderIsValidAndChunksFollowIt) {
  const std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7, 8};
  OpenFile f(BuildContainer("", "", {image, {}}));
  ContainerStream stream;
  std::string header = "x";
  ASSERT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
  EXPECT_EQ(header, "");
  std::vector<uint8_t> out(8);
  // The requested size must equal the chunk's inflated size, which is 8 here.
  EXPECT_TRUE(ReadApplicationChunk(out.data(), 8, &stream));
  EXPECT_EQ(out, image);
  // An empty piece is an 8-byte zlib stream answering a request of 0 bytes.
  EXPECT_EQ(Compress({}).size(), 8u);
  EXPECT_TRUE(ReadApplicationChunk(nullptr, 0, &stream));
  EXPECT_FALSE(ReadApplicationChunk(out.data(), 8, &stream)) << "only the trailer is left";
}

TEST(Container, ChunksInflateToExactlyTheRequestedSize) {
  std::vector<uint8_t> data(1000);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7);
  struct Case {
    const char* what;
    int32_t expected;
    bool ok;
  };
  const Case kCases[] = {
      {"exact", 1000, true},       {"more asked", 1001, false}, {"fewer asked", 999, false},
      {"nothing asked", 0, false}, {"negative", -1, false},
  };
  for (const Case& c : kCases) {
    // Each case opens a fresh container, so every read targets the first and only chunk.
    OpenFile f(BuildContainer("P", "h", {data}));
    ContainerStream stream;
    std::string header;
    ASSERT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
    // The 0xEE fill shows any byte written beyond the requested size.
    std::vector<uint8_t> out(2000, 0xEE);
    EXPECT_EQ(ReadApplicationChunk(out.data(), c.expected, &stream), c.ok) << c.what;
    if (c.ok) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
    if (c.expected >= 0) {
      EXPECT_EQ(out[static_cast<size_t>(c.expected)], 0xEE) << c.what << ": written past the room";
    }
  }
}

TEST(Container, ChunkLengthsStayBeforeTheTrailer) {
  const std::vector<uint8_t> data(100, 'a');
  const std::vector<uint8_t> good = BuildContainer("P", "h", {data});
  // The offset of the first chunk's length word: prefix "P" (1), header length word (4), header
  // "h" (1), NUL (1).
  const size_t lengthAt = 1 + 4 + 1 + 1;
  // The compressed size is everything between that length word and the 4-byte trailer.
  const uint32_t length = static_cast<uint32_t>(good.size() - lengthAt - 4 - 4);
  struct Case {
    const char* what;
    uint32_t length;
  };
  const Case kCases[] = {
      {"into the trailer", length + 1},
      {"whole trailer", length + 4},
      {"huge", 0xFFFFFFF0},
      {"too short for the stream", length - 1},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> b = good;
    SetWord(b, lengthAt, c.length);
    OpenFile f(b);
    ContainerStream stream;
    std::string header;
    ASSERT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
    std::vector<uint8_t> out(100);
    EXPECT_FALSE(ReadApplicationChunk(out.data(), 100, &stream)) << c.what;
  }
  // Damaged deflate data fails although its length fits.
  std::vector<uint8_t> b = good;
  // This flips a byte past the 2-byte zlib header, inside the deflate data.
  b[lengthAt + 4 + 3] ^= 0xFF;
  OpenFile f(b);
  ContainerStream stream;
  std::string header;
  ASSERT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
  std::vector<uint8_t> out(100);
  EXPECT_FALSE(ReadApplicationChunk(out.data(), 100, &stream));
}

TEST(Container, ASeekBackRereadsTheSameChunks) {
  const std::vector<uint8_t> first(300, 'x'), second = Bytes("second chunk");
  OpenFile f(BuildContainer("PREFIX", "lines\r\nmore", {first, second}));
  ContainerStream stream;
  std::string header;
  ASSERT_TRUE(OpenApplicationContainer(f.file, &stream, &header));
  EXPECT_EQ(header, "lines\r\nmore");
  int64_t mark = -1;
  SeekApplicationStream(0, &mark, &stream);
  // 6 prefix bytes + 4 length word + 11 header bytes + 1 NUL = 22, the offset of the first chunk's
  // length word. Mode 0 stores the current position in mark.
  EXPECT_EQ(mark, 6 + 4 + 11 + 1);
  std::vector<uint8_t> a(300), b(12);
  ASSERT_TRUE(ReadApplicationChunk(a.data(), 300, &stream));
  ASSERT_TRUE(ReadApplicationChunk(b.data(), 12, &stream));
  EXPECT_EQ(b, second);
  // Mode 1 returns to the stored mark, so both chunks read again in the same order.
  SeekApplicationStream(1, &mark, &stream);
  std::vector<uint8_t> again(300);
  ASSERT_TRUE(ReadApplicationChunk(again.data(), 300, &stream));
  EXPECT_EQ(again, first);
  ASSERT_TRUE(ReadApplicationChunk(b.data(), 12, &stream));
  EXPECT_EQ(b, second);
}

}  // namespace
