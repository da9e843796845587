// The runtime block: creation and its partition, the reset that enters the
// special names, the time source, call flags and the standard-input hook.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/runtime/runtimefixture.h"

namespace {

TEST(RuntimeBlock, CreationRefusesSmallBlocksAndReportsRegionMinimums) {
  struct Case {
    int64_t bytes;
    StatusCode want;
  };
  // 8,192 passes the size test and then fails the engine's own minimum;
  // 41,984 leaves the variable store 7,680 bytes.
  const Case kCases[] = {{8191, kNotEnoughMemForKV}, {8192, kInitError}, {41984, kTooSmallUndoBuf}};
  // Each case gets memory one double longer than its byte count needs, filled with 7.0, so a write
  // made before the size test shows up in the first double. The output pointer starts non-null, so
  // a failure that clears it can be seen.
  for (const Case& c : kCases) {
    std::vector<double> memory(static_cast<size_t>(c.bytes / 8 + 1), 7.0);
    auto* block = reinterpret_cast<RuntimeBlock*>(&memory[0]);
    RuntimeBlock* out = block;
    EXPECT_EQ(CreateRuntime(&out, memory.data(), c.bytes, 0, 2), c.want) << c.bytes;
    // For the two earlier failures the output pointer must come back null. The undo-buffer case is
    // not checked for it.
    if (c.want != kTooSmallUndoBuf) {
      EXPECT_EQ(out, nullptr) << c.bytes;
    }
    // Only the smallest size must leave memory untouched. The 8,192-byte case reaches the engine,
    // so it may already have written.
    if (c.want == kNotEnoughMemForKV) {
      EXPECT_EQ(memory[0], 7.0) << "written before the size test";
    }
  }
}

TEST(RuntimeBlock, PartitionOfTheHostsMinimum) {
  // The five expected sizes are 12, 12, 1, 1 and 6 times 259,008 bytes, a sum of 8,288,256. That
  // leaves 2,048 bytes, which the header must fit into for the check below to hold.
  TestRuntime rt(8290304);
  ASSERT_NE(rt.block, nullptr);
  const int32_t want[5] = {3108096, 3108096, 259008, 259008, 1554048};
  int64_t sum = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rt.block->regionSize[i], want[i]) << i;
    sum += rt.block->regionSize[i];
  }
  EXPECT_LE(sum + kRuntimeHeaderBytes, 8290304);
  // The engine region begins right after the header.
  EXPECT_EQ(RuntimeRegion(rt.block, kEngineRegion), reinterpret_cast<uint8_t*>(rt.block) + kRuntimeHeaderBytes);
  // One empty instance whose record ends the store region, and a store that leaves it room.
  EXPECT_EQ(rt.block->instanceCount, 1);
  EXPECT_EQ(rt.block->nextInstanceId, 1);
  // The instance record sits at the top of the store region: the first record ends exactly where
  // the code-words region starts.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(InstanceRecordAt(rt.block, 0)) + kInstanceRecordBytes,
            RuntimeRegion(rt.block, kCodeWordsRegion));
  EXPECT_EQ(InstanceRecordAt(rt.block, 0)->builtIn, 1);
  EXPECT_EQ(ReadBlockStoreHeader(RuntimeBlockStore(rt.block)).areaLength, BlockStoreDoubles(rt.block, 1) - 4);
  EXPECT_EQ(rt.block->mouseMode, 1);
  EXPECT_EQ(rt.block->device->cellWidth, 8.0);
}

// A handler that accepts any call; only its place in the table matters here.
StatusCode HostNative(EngineContext*, int, int, void*) { return kOk; }

TEST(RuntimeBlock, HostsInstallTheirTablesInFrontAfterCreation) {
  TestRuntime rt;
  NativeFunctionRecord host[3] = {};
  std::strcpy(host[0].name, "@host");
  std::strcpy(host[1].name, "hostfn");
  host[1].handler = &HostNative;
  ASSERT_EQ(InstallRuntimeNativeLibrary(rt.block, host), kOk);
  // hostfn at index 1 and the runtime's own +read at index 2 show that the host's table went in
  // front of the runtime's records. Index 0 is not checked.
  EXPECT_STREQ(GetNativeRecordByIndex(rt.ctx(), 1)->name, "hostfn");
  EXPECT_STREQ(GetNativeRecordByIndex(rt.ctx(), 2)->name, "+read");
}

TEST(RuntimeBlock, ANameRegionBelowItsMinimumIsReportedByTheReset) {
  TestRuntime rt;
  // Give the name-table region all but 200 bytes' worth to the variable-store region; the variable-store region keeps
  // its start aligned.
  rt.block->regionSize[kVariableStoreRegion] += rt.block->regionSize[kNameTableRegion] - 200;
  // Moving the bytes instead of dropping them keeps the block's total the same, so the only rule
  // broken is the name table's minimum.
  rt.block->regionSize[kNameTableRegion] = 200;
  EXPECT_EQ(ResetRuntimeToEmpty(rt.block, false), kTooSmallNameBuf);
}

TEST(RuntimeBlock, ResetEntersEveryHandlerSpecialName) {
  TestRuntime rt;
  std::set<int32_t> ids;
  // The list ends at the record whose id is -1. Each name must be found by its id in the table
  // that creation's reset filled.
  for (const SpecialVariableRecord* v = kSpecialVariables; v->id != -1; ++v) {
    ids.insert(v->id);
    const char* name = nullptr;
    int length = 0;
    ASSERT_EQ(GetNameById(RuntimeNameTable(rt.block), v->id, &name, &length), kOk) << v->id;
    EXPECT_EQ(std::string(name, length), v->name);
  }
  // The set counts distinct ids, so 46 here and 46 rows below mean one row for each special name.
  EXPECT_EQ(ids.size(), 46u);
  int32_t rows = 0;
  // The row count is a 32-bit integer at byte offset 4 of the name-table region. memcpy reads it
  // without assuming any alignment.
  std::memcpy(&rows, RuntimeRegion(rt.block, kNameTableRegion) + 4, 4);
  EXPECT_EQ(rows, 46);
  // A second reset starts the table afresh rather than adding duplicates.
  ASSERT_EQ(ResetRuntimeToEmpty(rt.block, true), kOk);
  std::memcpy(&rows, RuntimeRegion(rt.block, kNameTableRegion) + 4, 4);
  EXPECT_EQ(rows, 46);
}

struct ClockLog {
  std::vector<std::pair<const void*, int>> calls;  // state, reset flag
};
// A plain function pointer carries no closure, so the clock reaches the test's log through this
// global. The test sets it back to null at its end.
ClockLog* g_clockLog = nullptr;
// Returns a fixed 1.5, so a clock read can be checked against it.
double LoggingClock(void* state, int, int reset) {
  g_clockLog->calls.emplace_back(state, reset);
  return 1.5;
}

TEST(RuntimeBlock, TimeSourceResetsTheRuntimesThreeClocks) {
  TestRuntime rt;
  ClockLog log;
  g_clockLog = &log;
  std::vector<uint8_t> states(6 * 16);
  // Six states of 16 bytes each, passed with their stride. Reading clock 2 must use state 5, at
  // byte offset 80.
  SetTimeSource(rt.block, &LoggingClock, states.data(), 16);
  for (int n = 3; n < 6; ++n) {
    const void* state = states.data() + 16 * n;
    bool reset = false;
    // Any logged call with this state and reset flag 1 counts. The order and number of calls are
    // not checked.
    for (const auto& c : log.calls) reset |= c.first == state && c.second == 1;
    EXPECT_TRUE(reset) << "clock state " << n;
  }
  // Cleared so that the read below is the only call logged: a read without reset must call the
  // source exactly once.
  log.calls.clear();
  EXPECT_EQ(ReadRuntimeClock(rt.block, 2, false), 1.5);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, states.data() + 16 * 5);
  g_clockLog = nullptr;
}

TEST(RuntimeBlock, CallFlagsOfMissingInstancesChangeNothing) {
  TestRuntime rt;
  // Instance 9 does not exist. Reading it gives false, and setting it must leave instance 0's flag
  // clear.
  EXPECT_FALSE(GetInstanceCallFlag(rt.block, 9));
  SetInstanceCallFlag(rt.block, 9, true);
  EXPECT_FALSE(GetInstanceCallFlag(rt.block, 0));
  SetInstanceCallFlag(rt.block, 0, true);
  EXPECT_TRUE(GetInstanceCallFlag(rt.block, 0));
}

TEST(RuntimeBlock, StandardInputHook) {
  TestRuntime rt;
  CallContextRecord* call = &rt.block->callContext;
  char buffer[8] = {};
  int32_t n = -1;
  // Not this hook's descriptor, or no call context (the console's case): declined.
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 1, buffer, 8, &n, call), kBadFileId);
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, nullptr), kBadFileId);
  // Outside a plain-code application.
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, call), kBadContext);

  // With standard input marked on the call, descriptor 0 is accepted. With no text given, each
  // read waits, and the block records kInputWaiting.
  call->standardInput = 1;
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, call), kWaitingForInput);
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, call), kWaitingForInput);
  EXPECT_EQ(rt.block->inputState, kInputWaiting);

  const std::string text = "ab\r\ncd\r";
  SetStandardInputText(rt.block, text.data(), static_cast<int32_t>(text.size()));
  // Each carriage return becomes a newline and the existing newline is kept. The 7 bytes read as
  // "ab\n\ncd\n": 3 bytes now, 4 on the next read.
  ASSERT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 3, &n, call), kOk);
  EXPECT_EQ(std::string(buffer, n), "ab\n");
  // What did not fit is the next read's.
  ASSERT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, call), kOk);
  EXPECT_EQ(std::string(buffer, n), "\ncd\n");
  // Once the text is used up, the hook waits again.
  EXPECT_EQ(RuntimeReadHook(rt.ctx(), 0, buffer, 8, &n, call), kWaitingForInput);
}

TEST(RuntimeBlock, ErrorTableKeepsItsOrder) {
  std::vector<int32_t> want = {10000, 10001, 10002, 10003, 10004, 10006, 10007, 10005};
  for (int32_t code = 10008; code <= 10059; ++code) want.push_back(code);
  std::vector<int32_t> got;
  // Reading stops at the first record whose message is null.
  for (const ErrorRecord* e = kRuntimeErrorTable; e->message != nullptr; ++e) got.push_back(e->code);
  EXPECT_EQ(got, want);
  // Index 1 holds code 10001 and index 27 holds code 10027, so these two messages pin the order as
  // well as the text.
  EXPECT_STREQ(kRuntimeErrorTable[1].message, "Plot memory overflow");
  EXPECT_STREQ(kRuntimeErrorTable[27].message, "Bad \"use\" statement");
}

}  // namespace
