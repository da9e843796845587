// Instance records: creation and deletion in the store region, moving the records,
// the title, version and help texts, and the placing of subplots in a grid or
// by their springs.
#include <cstring>
#include <string>
#include <vector>

#include "engine/context.h"
#include "runtime/runtime.h"
#include "tests/runtime/runtimefixture.h"

namespace {

// The block store header's area length, in doubles.
int32_t StoreDoubles(RuntimeBlock* b) { return ReadBlockStoreHeader(RuntimeBlockStore(b)).areaLength; }

// A fresh runtime holds only instance 0, so the next three ids are 1, 2 and 3 and the count
// becomes 4.
TEST(Instances, CreateAndDeleteKeepRecordsPackedAtTheRegionEnd) {
  TestRuntime rt;
  RuntimeBlock* b = rt.block;
  int32_t ids[3] = {};
  for (int32_t& id : ids) ASSERT_EQ(CreateInstance(b, &id), kOk);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(b->instanceCount, 4);
  EXPECT_EQ(InstanceRecordAt(b, 3)->id, 3);
  EXPECT_EQ(InstanceRecordAt(b, 3)->language, -2);
  EXPECT_EQ(InstanceRecordAt(b, 3)->builtIn, 0);
  // The store gave up exactly the room of the records.
  EXPECT_EQ(StoreDoubles(b), BlockStoreDoubles(b, 4) - 4);

  // A marker that shows record 3 is moved intact when record 2 is removed.
  InstanceRecordAt(b, 3)->optionBits = 0x55;
  const int32_t before = StoreDoubles(b);
  // Removing id 2 slides id 3's record into index 2, keeping the records packed.
  DeleteInstanceRecord(b, 2);
  EXPECT_EQ(b->instanceCount, 3);
  EXPECT_EQ(InstanceRecordAt(b, 2)->id, 3);
  EXPECT_EQ(InstanceRecordAt(b, 2)->optionBits, 0x55u);
  EXPECT_EQ(FindInstanceRecord(b, 2), nullptr);
  // The store grows by one record's size in doubles.
  EXPECT_EQ(StoreDoubles(b) - before, kInstanceRecordBytes / 8) << "the freed record goes to the store";
  int32_t cells = 0;
  const double* data = nullptr;
  // Reading id 2's title must no longer succeed, so its variable set went with the record.
  EXPECT_NE(ReadVariable(RuntimeVariableStore(b), 2, 0, kSpecialTitle, &cells, &data), kOk) << "the set stayed";

  // Instance 0 is emptied, never removed.
  DeleteInstanceRecord(b, 0);
  // Deleting instance 0 keeps the count at 3 and its record in place.
  EXPECT_EQ(b->instanceCount, 3);
  EXPECT_EQ(InstanceRecordAt(b, 0)->id, 0);
  int32_t next = 0;
  ASSERT_EQ(CreateInstance(b, &next), kOk);
  // The next id is 4, after ids up to 3, even though 2 was freed.
  EXPECT_EQ(next, 4) << "ids are never reused";
}

// With the whole largest free block committed under key 0, the store has no room to give up for a
// new record.
TEST(Instances, AFailedCreateLeavesNothingBehind) {
  TestRuntime rt;
  RuntimeBlock* b = rt.block;
  // A display list that fills the store: it cannot give up a record's room.
  double* payload = nullptr;
  int32_t capacity = 0;
  int32_t total = 0;
  FindLargestFreeBlock(RuntimeBlockStore(b), &payload, &capacity, true, &total);
  ASSERT_TRUE(CommitBlockAt(RuntimeBlockStore(b), 0, payload, capacity));
  int32_t id = -7;
  EXPECT_EQ(CreateInstance(b, &id), kExhaustedRsrc);
  // The id output keeps its -7 sentinel on failure.
  EXPECT_EQ(id, -7);
  EXPECT_EQ(b->instanceCount, 1);
  EXPECT_EQ(b->nextInstanceId, 1);
  // Adding a set for key 1 does not report a duplicate, so the failed create left no variable set
  // behind.
  EXPECT_NE(AddVariableSet(RuntimeVariableStore(b), 1), kVarDuplicate);
}

TEST(Instances, MoveInstanceRecordsEitherWayOverOverlap) {
  constexpr int kCount = 3;
  // Shifts of ±8 bytes overlap the source records; shifts of ±4 records do not. The region is 12
  // records long, and the old end is at record 7, so every shift stays inside it.
  for (const int shift : {8, -8, 4 * kInstanceRecordBytes, -4 * kInstanceRecordBytes}) {
    std::vector<uint8_t> region(size_t{12} * kInstanceRecordBytes);
    uint8_t* oldEnd = region.data() + 7 * kInstanceRecordBytes;
    // Record i sits i + 1 records below the end, filled with byte 10 + i and carrying its id in
    // its first 4 bytes. Checking both the first and the last byte after the move shows it is
    // complete in either direction.
    for (int i = 0; i < kCount; ++i) {
      uint8_t* r = oldEnd - (i + 1) * kInstanceRecordBytes;
      std::memset(r, 10 + i, kInstanceRecordBytes);
      std::memcpy(r, &i, 4);
    }
    uint8_t* newEnd = oldEnd + shift;
    MoveInstanceRecords(newEnd, oldEnd, kCount);
    for (int i = 0; i < kCount; ++i) {
      const uint8_t* r = newEnd - (i + 1) * kInstanceRecordBytes;
      int32_t id = -1;
      std::memcpy(&id, r, 4);
      EXPECT_EQ(id, i) << shift;
      EXPECT_EQ(r[kInstanceRecordBytes - 1], 10 + i) << shift;
    }
  }
}

// A runtime whose instance 0 has title, version and help items, with UTF-8 charset and its
// variable history reset.
struct TextRuntime : TestRuntime {
  TextRuntime() {
    SetRuntimeCharset(block, 'u');
    CodeItemBuilder code;
    code.Head(0, 0, "app");
    code.Text(kItemTitle, "Title **raw**");
    code.Text(kItemVersion, "Version **1** \xc3\xa9");
    code.Text(kItemHelp, "Help text");
    LoadCode(code);
    EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(block), 0), kOk);
  }
};

TEST(Instances, TextsComeFromTheVariableBeforeTheItem) {
  TextRuntime rt;
  // With false the title falls back to the item. With true, only a set variable counts, so none
  // gives kUndefElement.
  ASSERT_EQ(PushInstanceText(rt.block, 0, 't', false), kOk);
  EXPECT_EQ(rt.PopText(), "Title **raw**");
  EXPECT_EQ(PushInstanceText(rt.block, 0, 't', true), kUndefElement);

  ASSERT_EQ(SetInstanceText(rt.block, 0, 't', "Set title", 9), kOk);
  ASSERT_EQ(PushInstanceText(rt.block, 0, 't', true), kOk);
  EXPECT_EQ(rt.PopText(), "Set title");
  // An empty value gives the item back.
  ASSERT_EQ(SetInstanceText(rt.block, 0, 't', nullptr, 0), kOk);
  ASSERT_EQ(PushInstanceText(rt.block, 0, 't', false), kOk);
  EXPECT_EQ(rt.PopText(), "Title **raw**");

  // 'x' is not a text kind for either call. Instance 5 does not exist.
  EXPECT_EQ(PushInstanceText(rt.block, 0, 'x', false), kIllegal);
  EXPECT_EQ(SetInstanceText(rt.block, 0, 'x', "a", 1), kIllegal);
  EXPECT_EQ(PushInstanceText(rt.block, 5, 't', false), kNonexistentInstance);
}

TEST(Instances, SetTextWritesTheOldestState) {
  TextRuntime rt;
  VariableStore* store = RuntimeVariableStore(rt.block);
  // Two opened states put the oldest at index 2, where the set text must land; state 0 stays
  // without it.
  ASSERT_EQ(OpenVariableState(store, 0), kOk);
  ASSERT_EQ(OpenVariableState(store, 0), kOk);
  ASSERT_EQ(SetInstanceText(rt.block, 0, 'h', "Old", 3), kOk);
  EXPECT_TRUE(IsVariableDefined(store, 0, 2, kSpecialHelp));
  EXPECT_FALSE(IsVariableDefined(store, 0, 0, kSpecialHelp));
}

TEST(Instances, TextKindsAndFormats) {
  TextRuntime rt;
  const char* text = nullptr;
  int32_t length = 0;
  // The title is always raw.
  ASSERT_EQ(GetInstanceTitle(rt.block, 0, &text, &length), kOk);
  EXPECT_EQ(std::string(text, length), "Title **raw**");

  // Format 'n' returns the item unchanged, with the ** markers and the UTF-8 é.
  ASSERT_EQ(GetInstanceVersionText(rt.block, 0, 'n', 10, &text, &length), kOk);
  EXPECT_EQ(std::string(text, length), "Version **1** \xc3\xa9");
  struct Case {
    char format;
    const char* contains;
  };
  // Each format must contain its marker and drop the ** markers; 'p' turns "**1**" into plain "1".
  const Case kCases[] = {{'h', "<"}, {'r', "{\\rtf"}, {'p', "Version 1"}};
  for (const Case& c : kCases) {
    ASSERT_EQ(GetInstanceVersionText(rt.block, 0, c.format, 10, &text, &length), kOk) << c.format;
    const std::string got(text, length);
    EXPECT_NE(got.find(c.contains), std::string::npos) << c.format << ": " << got;
    EXPECT_EQ(got.find("**"), std::string::npos) << c.format << ": " << got;
  }
  ASSERT_EQ(GetInstanceHelpText(rt.block, 0, 'p', 10, &text, &length), kOk);
  EXPECT_NE(std::string(text, length).find("Help text"), std::string::npos);

  // A head cut short, or no code at all: the instance has no block.
  RuntimeCodeWords(rt.block)[1] = 0;
  EXPECT_EQ(GetInstanceHelpText(rt.block, 0, 'p', 10, &text, &length), kNonexistentInstance);
  // No code words at all: no instance is found, for format 'n' too.
  rt.block->codeWordsUsed = 0;
  EXPECT_EQ(GetInstanceHelpText(rt.block, 0, 'n', 10, &text, &length), kNonexistentInstance);
}

TEST(Instances, EmptyTextIsUndefined) {
  TextRuntime rt;
  CodeItemBuilder code;
  code.Head(0, 0, "app");
  code.Text(kItemHelp, "");
  rt.LoadCode(code);
  const char* text = nullptr;
  int32_t length = 0;
  // An empty help item and no title item both count as undefined.
  EXPECT_EQ(GetInstanceHelpText(rt.block, 0, 'n', 10, &text, &length), kUndefElement);
  EXPECT_EQ(GetInstanceTitle(rt.block, 0, &text, &length), kUndefElement);
}

// The texts are read through the value stack; every path must leave it as it
// found it, or values pushed before the call shift under the caller.
TEST(Instances, TextCallsLeaveTheStackAsFound) {
  TextRuntime rt;
  EngineContext* ctx = RuntimeEngine(rt.block);
  // The value stack's depth before any text call, compared after the calls that succeed and after
  // one that fails.
  const int32_t depth = ctx->descLength;
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(GetInstanceTitle(rt.block, 0, &text, &length), kOk);
  ASSERT_EQ(GetInstanceVersionText(rt.block, 0, 'h', 10, &text, &length), kOk);
  ASSERT_EQ(SetInstanceText(rt.block, 0, 't', "Set title", 9), kOk);
  ASSERT_EQ(GetInstanceTitle(rt.block, 0, &text, &length), kOk);
  EXPECT_EQ(std::string(text, length), "Set title");
  EXPECT_EQ(ctx->descLength, depth);

  CodeItemBuilder code;
  code.Head(0, 0, "app");
  code.Text(kItemHelp, "");
  rt.LoadCode(code);
  EXPECT_EQ(GetInstanceHelpText(rt.block, 0, 'n', 10, &text, &length), kUndefElement);
  EXPECT_EQ(ctx->descLength, depth);
}

// ---------------------------------------------------------------------------
// Layout.

void Rect(const InstanceRecord* r, int k, double out[4]) { std::memcpy(out, r->subplots[k].subplotRect, 32); }

// Two rows split the box's height in half; the second case reverses y to show the rows follow the
// box's direction.
TEST(Instances, GridRowsFollowTheBoxDirection) {
  TestRuntime rt;
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  r->rows = 2;
  struct Case {
    double y0, y1;
    double want[2][2];  // per subplot: top, bottom
  };
  // For y from 200 down to 0, the first subplot spans 200 to 100 and the second 100 to 0.
  const Case kCases[] = {{0, 200, {{0, 100}, {100, 200}}}, {200, 0, {{200, 100}, {100, 0}}}};
  for (const Case& c : kCases) {
    r->box[0] = 0;
    r->box[1] = 300;
    r->box[2] = c.y0;
    r->box[3] = c.y1;
    ApplyLayoutToSubplots(r);
    for (int k = 0; k < 2; ++k) {
      double rect[4];
      Rect(r, k, rect);
      EXPECT_EQ(rect[0], 0) << c.y0;
      EXPECT_EQ(rect[1], 300) << c.y0;
      EXPECT_EQ(rect[2], c.want[k][0]) << c.y0 << " subplot " << k;
      EXPECT_EQ(rect[3], c.want[k][1]) << c.y0 << " subplot " << k;
    }
  }
}

// From the cases, each axis takes three springs: margin before, size, margin after. The subplot
// starts at x 10 to 60 and y 20 to 50 in a 100 by 100 box.
TEST(Instances, SpringsShareABoxChange) {
  struct Case {
    const char* what;
    double springs[6];
    double want[4];  // x0, x1, y0, y1 after the box grows from 100 to 200 each way
  };
  // Traces: 'all 0.5' scales every part by 2 (x margins 10 and 40 and size 50 become 20, 80 and
  // 100). 'Both margins 0' splits x's 100 between the margins (60 to 110). 'All 0' gives each part
  // 100/3. Values outside [0, 1] are clamped, so {-3, 1, 7} acts as {0, 1, 1}.
  const Case kCases[] = {
      {"all 1: far edges take it", {1, 1, 1, 1, 1, 1}, {10, 160, 20, 150}},
      {"all 0.5: in proportion", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {20, 120, 40, 100}},
      {"fixed size", {1, 1, 0, 1, 1, 0}, {10, 60, 20, 50}},
      {"margin before 0 alone: moves", {0, 0.5, 0.5, 0, 0.5, 0.5}, {110, 160, 120, 150}},
      {"both margins 0: halves", {0, 1, 0, 0, 1, 0}, {60, 110, 70, 100}},
      {"all 0: thirds", {0, 0, 0, 0, 0, 0}, {10 + 100 / 3.0, 60 + 200 / 3.0, 20 + 100 / 3.0, 50 + 200 / 3.0}},
      {"clamped into [0, 1]", {-3, 1, 7, -3, 1, 7}, {110, 160, 120, 150}},
  };
  for (const Case& c : kCases) {
    TestRuntime rt;
    InstanceRecord* r = InstanceRecordAt(rt.block, 0);
    r->freeLayout = 1;
    const double box[4] = {0, 100, 0, 100};
    std::memcpy(r->box, box, sizeof box);
    SetSubplotPixelRect(&r->subplots[0], 10, 60, 20, 50);
    std::memcpy(r->springs[0], c.springs, sizeof c.springs);
    // Growing the view area to 200 by 200 moves the box's far edges by 100 each way.
    ASSERT_EQ(SetInstanceViewArea(&rt.block, 0, 0, 200, 0, 200), kOk);
    double rect[4];
    Rect(r, 0, rect);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rect[i], c.want[i], 1e-9) << c.what << " edge " << i;
  }
}

TEST(Instances, SpringsOfAYUpDeviceMeasureFromTheBottom) {
  TestRuntime rt;
  DrawingDevice device = kInitialRuntimeDevice;
  device.yUp = 1;
  SetDrawingDevice(rt.block, &device);
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  r->freeLayout = 1;
  // The box's y runs from 100 down to 0, as on a y-up device, with the subplot at y 80 to 50.
  const double box[4] = {0, 100, 100, 0};
  std::memcpy(r->box, box, sizeof box);
  SetSubplotPixelRect(&r->subplots[0], 10, 60, 80, 50);
  // Fixed size keeps the distance from the top edge: the bottom margin takes the change.
  const double springs[6] = {1, 1, 0, 1, 1, 0};
  std::memcpy(r->springs[0], springs, sizeof springs);
  // After growing to 200 the top edge is at 200. The subplot keeps its 20 from the top and its 30
  // of size: 180 to 150.
  ASSERT_EQ(SetInstanceViewArea(&rt.block, 0, 0, 200, 200, 0), kOk);
  double rect[4];
  Rect(r, 0, rect);
  EXPECT_EQ(rect[2], 180);
  EXPECT_EQ(rect[3], 150);
  // Instance 8 does not exist, so the view area is refused.
  EXPECT_EQ(SetInstanceViewArea(&rt.block, 8, 0, 1, 0, 1), kNonexistentInstance);
}

}  // namespace
