/*
 * Restores the fixture's demonstration application from its written chunks into fresh runtimes and
 * checks status codes, host growth and the restored contents. Each test copies the chunks, patches
 * a header word through SetWord or a region chunk found through FromEnd, and restores into a
 * GrowingRuntime whose growth callback can be kept or removed. A successful restore is checked by
 * writing the restored block again and comparing regions with ExpectSameApplication. A failed
 * restore must leave one instance and no code words, and the engine must still run a command.
 */
#include <climits>

#include "tests/runtime/imagefixture.h"

namespace {

using Chunks = std::vector<std::vector<uint8_t>>;

// Overwrites one 32-bit word of the header chunk, index 0, in host byte order. The cases below use
// word 0 for the store's size in bytes, 2 for code, 3 for names and 6 for the heap.
void SetWord(Chunks* c, int word, int32_t v) { std::memcpy((*c)[0].data() + 4 * word, &v, 4); }

// Chunk indices of an image without extension names: header, list length,
// the engine state's reads, then store, records, code, names, set area, heap.
constexpr size_t kStoreFromEnd = 6, kRecordsFromEnd = 5, kCodeFromEnd = 4, kNamesFromEnd = 3;
// k counts from the end, so k = 1 is the last chunk and k = 6 the store. The chunk list must hold
// at least k chunks.
std::vector<uint8_t>& FromEnd(Chunks* c, size_t k) { return (*c)[c->size() - k]; }

// The restored block holds what the written one held: the image written
// again is the same image, and the code-words and name-table regions and the records match byte
// for byte. In a block of other sizes the name table's capacity and the
// variable store's layout follow their regions: their contents compare.
void ExpectSameApplication(RuntimeBlock* from, const Chunks& image, RuntimeBlock* to) {
  // Writing the restored block must give as many chunks as the original image, or the index-wise
  // comparison below would be meaningless.
  Chunks again = WriteApplicationImageChunks(to);
  ASSERT_EQ(again.size(), image.size());
  // When the two blocks have the same region sizes, the whole image must come back identical,
  // header included.
  if (std::memcmp(to->regionSize, from->regionSize, sizeof from->regionSize) == 0) {
    EXPECT_EQ(again, image);
  } else {
    // With other region sizes, the header is compared except bytes 20 to 27 (words 5 and 6), which
    // are left out here along with the regions' sizes.
    EXPECT_EQ(std::memcmp(again[0].data(), image[0].data(), 20), 0);
    EXPECT_EQ(std::memcmp(again[0].data() + 28, image[0].data() + 28, 40), 0);
    // The loop stops before the last three chunks (names, set area and heap), whose layout follows
    // the target's regions. With N chunks, k runs up to N - 4, the code chunk.
    for (size_t k = 1; k + 3 < image.size(); ++k) EXPECT_EQ(again[k], image[k]) << k;
    // Instead of comparing bytes, the title variable of instance 0 is read from both stores and
    // compared cell by cell.
    int32_t cells = 0;
    const double* data = nullptr;
    ASSERT_EQ(ReadVariable(RuntimeVariableStore(to), 0, 0, kSpecialTitle, &cells, &data), kOk);
    int32_t want = 0;
    const double* wantData = nullptr;
    ASSERT_EQ(ReadVariable(RuntimeVariableStore(from), 0, 0, kSpecialTitle, &want, &wantData), kOk);
    ASSERT_EQ(cells, want);
    EXPECT_EQ(std::memcmp(data, wantData, 8 * size_t(cells)), 0);
  }
  ASSERT_EQ(to->codeWordsUsed, from->codeWordsUsed);
  EXPECT_EQ(std::memcmp(RuntimeCodeWords(to), RuntimeCodeWords(from), 4 * size_t(from->codeWordsUsed)), 0);
  ASSERT_EQ(to->instanceCount, from->instanceCount);
  // Records sit packed at the end of the store region, so the last instanceCount ×
  // kInstanceRecordBytes bytes of each store region are compared.
  const size_t records = size_t{kInstanceRecordBytes} * size_t(from->instanceCount);
  EXPECT_EQ(std::memcmp(RuntimeRegion(to, kStoreRegion) + to->regionSize[kStoreRegion] - records,
                        RuntimeRegion(from, kStoreRegion) + from->regionSize[kStoreRegion] - records, records),
            0);
  int32_t rows = 0;
  // The name table's row count is the word at byte 4. The compare covers that word and 32 bytes
  // per row: for 10 rows, 4 + 320 = 324 bytes.
  std::memcpy(&rows, reinterpret_cast<uint8_t*>(RuntimeNameTable(from)) + 4, 4);
  EXPECT_EQ(CheckVariableStore(RuntimeVariableStore(to), to->regionSize[kVariableStoreRegion]), kOk);
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(RuntimeNameTable(to)) + 4,
                        reinterpret_cast<uint8_t*>(RuntimeNameTable(from)) + 4, 4 + 32 * size_t(rows)),
            0);
}

// The runtime after a failed restore: nothing of the image, and it still runs code.
void ExpectEmptyAndUsable(RuntimeBlock* b) {
  // Instance 0 is always present, so an emptied runtime still counts one instance.
  EXPECT_EQ(b->instanceCount, 1);
  EXPECT_EQ(b->codeWordsUsed, 0);
  EXPECT_EQ(RunCommand(RuntimeEngine(b), "q = 6 * 7;"), kOk);
}

// Members initialize in declaration order: the source runtime, then the demo built in it, then its
// image. Each test gets fresh copies.
class ImageRestore : public ::testing::Test {
 protected:
  GrowingRuntime source{int64_t{1} << 20};
  DemoLayout demo = BuildDemoApplication(source.block);
  Chunks image = WriteApplicationImageChunks(source.block);
};

TEST_F(ImageRestore, RoundTripIntoBlocksOfEverySize) {
  struct Case {
    int64_t bytes;
    bool seek;
    bool grows;
  };
  // The engine region of the smallest block is too small for the state: it
  // grows only when the stream can return to the engine state's start.
  const Case kCases[] = {{int64_t{1} << 20, true, false},
                         {int64_t{1} << 20, false, false},
                         {int64_t{160} << 10, true, true},
                         {int64_t{160} << 10, false, true},
                         {int64_t{64} << 10, true, true}};
  // Every case restores into its own fresh runtime, so growth counts do not carry over between
  // cases.
  for (const Case& c : kCases) {
    GrowingRuntime target(c.bytes);
    ASSERT_EQ(Restore(&target.block, image, c.seek), kOk) << c.bytes;
    EXPECT_EQ(target.grows > 0, c.grows) << c.bytes;
    ExpectSameApplication(source.block, image, target.block);
    // Checks the first five region sizes: none may be negative after the layout is redone.
    for (int i = 0; i < 5; ++i) EXPECT_GE(target.block->regionSize[i], 0);
  }
}

TEST_F(ImageRestore, EngineRoomCodeWithoutPositionCallbackIsReturned) {
  // The engine's values outgrow the engine region of the smaller block.
  ASSERT_EQ(RunCommand(source.ctx(), "big = zeros(1, 3000);"), kOk);
  const Chunks large = WriteApplicationImageChunks(source.block);
  GrowingRuntime small(int64_t{64} << 10);
  // Without a position callback the stream cannot be read again from the engine state's start, so
  // the restore must stop with a status between 1 and 6, not kOk.
  const StatusCode st = Restore(&small.block, large, false);
  EXPECT_TRUE(st >= 1 && st <= 6) << st;
  // The earlier growth count is kept so that the second restore is seen to grow the block further.
  const int regionGrowths = small.grows;
  EXPECT_EQ(RunCommand(small.ctx(), "q = 1;"), kOk) << "the engine is as it was";
  // The same runtime, after the refused restore, must accept the image once seeking is allowed.
  ASSERT_EQ(Restore(&small.block, large, true), kOk);
  EXPECT_GT(small.grows, regionGrowths);
  ExpectSameApplication(source.block, large, small.block);
}

TEST_F(ImageRestore, HeaderFieldsAndIdleFieldsAreWrittenBack) {
  // Stale idle fields in the image are replaced; the header's fields land in the block.
  InstanceRecordAt(source.block, 0)->idleState = 7;
  InstanceRecordAt(source.block, 1)->idleMode = 3;
  InstanceRecordAt(source.block, 1)->nextIdleTime = 12.5;
  const Chunks stale = WriteApplicationImageChunks(source.block);
  GrowingRuntime target(int64_t{1} << 20);
  ASSERT_EQ(Restore(&target.block, stale), kOk);
  RuntimeBlock* b = target.block;
  EXPECT_EQ(b->savedCurrentInstance, demo.second);
  // The next id is one past the second instance's id, the highest id in the image.
  EXPECT_EQ(b->nextInstanceId, demo.second + 1);
  EXPECT_EQ(b->defaultSandbox, 1);
  EXPECT_EQ(b->mouseMode, 3);
  EXPECT_EQ(b->defaultStyles[1].word, 512);
  EXPECT_EQ(b->defaultStyles[1].blue, 0x30);
  EXPECT_EQ(b->highlight, 0);
  EXPECT_EQ(b->outlinesShown, 1);
  // Both records get the idle values BuildDemoApplication wrote, whatever the image held.
  for (int32_t i = 0; i < 2; ++i) {
    const InstanceRecord* r = InstanceRecordAt(b, i);
    EXPECT_EQ(r->idleState, r->id == demo.second ? 2 : 0) << i;
    EXPECT_EQ(r->idleMode, 0);
    EXPECT_EQ(r->nextIdleTime, -1.0);
    EXPECT_EQ(r->lastIdleTime, -1.0);
  }
  // No handler ran: the engine's state and every region are the written ones.
  EXPECT_EQ(WriteApplicationImageChunks(b), image);
}

TEST_F(ImageRestore, CapacityCodesGrowTheRegionThatIsShort) {
  struct Case {
    const char* what;
    int word;
    int32_t value;
    StatusCode code;
  };
  // A default 256 KiB runtime, only read for its region sizes; each case then uses blocks of that
  // size.
  GrowingRuntime probe(int64_t{256} << 10);
  const RuntimeBlock* p = probe.block;
  // Each image asks for more than its region of a 256 KiB block holds.
  const Case kCases[] = {
      {"store", 0, p->regionSize[kStoreRegion], kPlotOverflow},
      {"code", 2, p->regionSize[kCodeWordsRegion] / 4 + 1, kNotEnoughMemForKVFile},
      {"heap", 6, p->regionSize[kVariableStoreRegion] / 8, kVarTooLargeForUndo},
      {"names", 3, p->regionSize[kNameTableRegion] + 8, kTooSmallNameBuf},
  };
  // Case values: the store word equals the whole store region (no room left for records), the code
  // word is one word more than the region holds, and the names word is 8 bytes over the region.
  for (const Case& c : kCases) {
    Chunks big = image;
    SetWord(&big, c.word, c.value);
    GrowingRuntime fixed(int64_t{256} << 10);
    // Without a growth callback the restore returns the region's capacity code and nothing else.
    SetMemoryGrowthCallback(fixed.block, nullptr, nullptr);
    EXPECT_EQ(Restore(&fixed.block, big), c.code) << c.what;
    // After that refusal the engine still runs commands.
    EXPECT_EQ(RunCommand(RuntimeEngine(fixed.block), "q = 1;"), kOk) << c.what;
    GrowingRuntime growing(int64_t{256} << 10);
    // The grown block then finds the image's chunks cut: 600, after growing.
    const StatusCode st = Restore(&growing.block, big);
    // The names case is the exception: its code comes back without any growth.
    if (c.code == kTooSmallNameBuf) {
      EXPECT_EQ(st, kTooSmallNameBuf) << "final";
      EXPECT_EQ(growing.grows, 0);
    } else {
      EXPECT_EQ(st, kInitError) << c.what;
      EXPECT_GT(growing.grows, 0) << c.what;
      ExpectEmptyAndUsable(growing.block);
    }
  }
}

// 1 << 26 bytes is 64 MiB. Grow takes the block from 256 KiB up to the 1 MiB maximum, then
// refuses, so growth happens and the store's room code is returned.
TEST_F(ImageRestore, RefusedGrowthReturnsTheRoomCode) {
  Chunks big = image;
  SetWord(&big, 0, 1 << 26);
  GrowingRuntime target(int64_t{256} << 10, int64_t{1} << 20);
  EXPECT_EQ(Restore(&target.block, big), kPlotOverflow);
  EXPECT_GT(target.grows, 0);
}

TEST_F(ImageRestore, ImageThatExactlyFillsRegionOneGrowsAndLoads) {
  // The store sized so that store and records fill the store region of the target.
  GrowingRuntime target(int64_t{1} << 20);
  // Two records (the demo's instances) are subtracted, so store plus records exactly fill the
  // target's store region.
  const int64_t storeBytes = target.block->regionSize[kStoreRegion] - int64_t{kInstanceRecordBytes} * 2;
  Chunks full = image;
  std::vector<double> store(static_cast<size_t>(storeBytes / 8));
  // The replacement store is initialized as an empty block store of storeBytes / 8 doubles before
  // replacing the store chunk.
  InitBlockStore(store.data(), static_cast<int32_t>(store.size()));
  FromEnd(&full, kStoreFromEnd)
      .assign(reinterpret_cast<uint8_t*>(store.data()), reinterpret_cast<uint8_t*>(store.data() + store.size()));
  SetWord(&full, 0, static_cast<int32_t>(storeBytes));
  ASSERT_EQ(Restore(&target.block, full), kOk);
  // Exactly one growth is expected for this image.
  EXPECT_EQ(target.grows, 1);
  EXPECT_TRUE(CheckBlockStore(RuntimeBlockStore(target.block), BlockStoreDoubles(target.block, 2)));
}

TEST_F(ImageRestore, ShortStreamsAndExtensionNames) {
  // Appends each extension name, taken with its length, to the vector passed as data, and accepts
  // it.
  auto collect = [](RuntimeBlock*, const char* name, int32_t length, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(name, length);
    return kOk;
  };
  struct Case {
    const char* list;
    std::vector<std::string> want;
  };
  // Names are split at ';'. An empty segment between or before separators gives an empty name, and
  // the trailing ';' in ";a;b;" adds none.
  const Case kCases[] = {{";a;b;", {"", "a", "b"}}, {"a;;bc", {"a", "", "bc"}}, {"one", {"one"}}};
  for (const Case& c : kCases) {
    const Chunks withNames = WriteApplicationImageChunks(source.block, c.list);
    GrowingRuntime target(int64_t{1} << 20);
    std::vector<std::string> seen;
    ASSERT_EQ(Restore(&target.block, withNames, true, collect, &seen), kOk) << c.list;
    EXPECT_EQ(seen, c.want) << c.list;
    GrowingRuntime bare(int64_t{1} << 20);
    // An image that lists extension names cannot be restored without a name callback.
    EXPECT_EQ(Restore(&bare.block, withNames), kIllegal) << "names and no callback";
    // Cut within the first three chunks: the stream ended.
    for (size_t k = 0; k < 3; ++k) {
      GrowingRuntime cut(int64_t{1} << 20);
      EXPECT_EQ(Restore(&cut.block, Chunks(withNames.begin(), withNames.begin() + long(k)), true, collect, &seen), kEof)
          << k;
    }
  }
}

// An extension that does not load ends the restore: the image's code calls
// its natives by number. The error names it, and no later name is asked for.
TEST_F(ImageRestore, AnExtensionThatDoesNotLoadFailsTheRestoreNamingIt) {
  // Records every name asked for and fails only for "bmissing".
  auto loadAllButB = [](RuntimeBlock*, const char* name, int32_t length, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(name, length);
    return std::string(name, static_cast<size_t>(length)) == "bmissing" ? kInitError : kOk;
  };
  const Chunks withNames = WriteApplicationImageChunks(source.block, "a;bmissing;c");
  GrowingRuntime target(int64_t{1} << 20);
  std::vector<std::string> seen;
  EXPECT_EQ(Restore(&target.block, withNames, true, loadAllButB, &seen), kInitError);
  // "c" follows the failing name and is never asked for.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bmissing"}));
  char message[256] = {};
  int64_t length = 0;
  // The error text for kInitError must mention the extension that failed.
  GetLastErrorText(target.ctx(), kInitError, true, message, sizeof message, &length);
  EXPECT_NE(std::string(message).find("bmissing"), std::string::npos) << message;
  ExpectEmptyAndUsable(target.block);
}

TEST_F(ImageRestore, CutAtEveryChunkBoundaryLeavesTheRuntimeEmpty) {
  GrowingRuntime target(int64_t{1} << 20);
  for (size_t k = 0; k < image.size(); ++k) {
    // Defining a variable first gives each failed restore some prior state to clear.
    ASSERT_EQ(RunCommand(target.ctx(), "leftover = 1;"), kOk);
    const StatusCode st = Restore(&target.block, Chunks(image.begin(), image.begin() + long(k)));
    // Fewer than two chunks (no header or no list length) gives kEof. Any later cut gives
    // kInitError and an emptied runtime.
    EXPECT_EQ(st, k < 2 ? kEof : kInitError) << k;
    if (k >= 2) ExpectEmptyAndUsable(target.block);
  }
  // After all the failures, the same runtime must still take the whole image.
  ASSERT_EQ(Restore(&target.block, image), kOk);
  ExpectSameApplication(source.block, image, target.block);
}

TEST_F(ImageRestore, BadHeaderWordsGiveInitError) {
  // Word 4 is not varied. The values cover negatives, both int32 extremes, 2^30 and a small odd
  // number.
  const int kWords[] = {0, 1, 2, 3, 5, 6};
  const int32_t kValues[] = {-1, INT32_MIN, INT32_MAX, 0x40000000, 7};
  for (int w : kWords) {
    for (int32_t v : kValues) {
      Chunks bad = image;
      SetWord(&bad, w, v);
      // A 4 MiB maximum, so very large sizes end with growth refused rather than a huge buffer.
      GrowingRuntime target(int64_t{1} << 20, int64_t{4} << 20);
      const StatusCode st = Restore(&target.block, bad);
      // A size beyond the host's maximum ends in its room code, nothing read.
      if (st == kInitError) {
        ExpectEmptyAndUsable(target.block);
      } else {
        // When the restore does not end in kInitError, it must end in a grow-and-retry code or the
        // name table's room code.
        EXPECT_TRUE(IsGrowAndRetryStatus(st) || st == kTooSmallNameBuf) << w << " " << v << " " << st;
      }
      EXPECT_NE(st, kOk) << w << " " << v;
      // A negative size or count is always malformed, never a request for more room.
      if (v < 0) {
        EXPECT_EQ(st, kInitError) << w << " " << v;
      }
    }
  }
}

TEST_F(ImageRestore, MalformedRegionsGiveInitError) {
  // A view of the code chunk as 32-bit words.
  auto code = [](Chunks* c) { return reinterpret_cast<int32_t*>(FromEnd(c, kCodeFromEnd).data()); };
  // Records are packed toward the end, so record 0 is the chunk's last kInstanceRecordBytes bytes.
  auto record0 = [](Chunks* c) {
    std::vector<uint8_t>& r = FromEnd(c, kRecordsFromEnd);
    return reinterpret_cast<InstanceRecord*>(r.data() + r.size() - kInstanceRecordBytes);
  };
  struct Case {
    const char* what;
    void (*spoil)(Chunks*, const DemoLayout&);
  };
  // Static copies let the case lambdas stay captureless, which they must be to convert to the
  // plain function pointer in Case.
  static decltype(code) codeOf = code;
  static decltype(record0) recordOf = record0;
  const Case kCases[] = {
      {"item of length 0", [](Chunks* c, const DemoLayout&) { codeOf(c)[1] = 0; }},
      {"item past the used words", [](Chunks* c, const DemoLayout&) { codeOf(c)[1] = 1 << 20; }},
      {"handler input count", [](Chunks* c, const DemoLayout& d) { codeOf(c)[d.draw + 1] = 1000; }},
      {"text length", [](Chunks* c, const DemoLayout& d) { codeOf(c)[d.figure + 2] = 4000; }},
      {"figure offset", [](Chunks* c, const DemoLayout&) { recordOf(c)->subplots[0].figureShown = 5000; }},
      {"figure sentinel", [](Chunks* c, const DemoLayout&) { recordOf(c)->subplots[3].figureShown = -9; }},
      {"handler offset", [](Chunks* c, const DemoLayout&) { recordOf(c)->subplots[0].handlerSlots[4] = 900; }},
      {"language", [](Chunks* c, const DemoLayout&) { recordOf(c)->language = 77; }},
      {"layout",
       [](Chunks* c, const DemoLayout&) {
         recordOf(c)->rows = 6;
         recordOf(c)->columns = 5;
       }},
      {"store area", [](Chunks* c, const DemoLayout&) { FromEnd(c, kStoreFromEnd)[3] = 0x7f; }},
      {"name rows", [](Chunks* c, const DemoLayout&) { FromEnd(c, kNamesFromEnd)[7] = 0x7f; }},
      {"variable store depth", [](Chunks* c, const DemoLayout&) { FromEnd(c, 2)[4] = 3; }},
  };
  // Each spoiled copy must be refused as malformed and must leave the runtime empty and usable.
  for (const Case& c : kCases) {
    Chunks bad = image;
    c.spoil(&bad, demo);
    GrowingRuntime target(int64_t{1} << 20);
    EXPECT_EQ(Restore(&target.block, bad), kInitError) << c.what;
    ExpectEmptyAndUsable(target.block);
  }
}

}  // namespace
