// Growth of the block under a running command: an instruction or a
// compilation short of room is offered to the host, runs again in the grown
// block and gives what a large block gives; a host that declines sees the
// failure exactly as without the offer; out of memory names the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/frames.h"
#include "engine/heap.h"
#include "engine/regionroom.h"
#include "engine/relocate.h"
#include "engine/values/valuestack.h"
#include "tests/support/block_growth.h"
#include "tests/support/write_hook.h"

namespace {

// Functions typed with a command line: a recursion and a chain of calls.
constexpr char kRecursion[] =
    "function r = depth(k)\n"
    "if k == 0, r = 0; else, r = depth(k - 1) + 1; end\n"
    "endfunction\n";

std::string ManyVariables(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k) text += "a" + std::to_string(k) + " = " + std::to_string(k) + "; ";
  return text + "r = a" + std::to_string(n) + ";";
}

// The command with disp('once') first among its statements, after the
// functions it defines.
std::string SayingOnce(const std::string& text) {
  const size_t functions = text.rfind("endfunction\n");
  const size_t at = functions == std::string::npos ? 0 : functions + 12;
  return text.substr(0, at) + "disp('once'); " + text.substr(at);
}

std::string LongRow(int n) {
  std::string text = "v = [";
  for (int k = 1; k <= n; ++k) text += std::to_string(k) + " ";
  return text + "]; r = v(end);";
}

std::string ManyFunctions(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k)
    text += "function r = g" + std::to_string(k) + "(x)\nr = x + " + std::to_string(k) + ";\nendfunction\n";
  return text + "r = g" + std::to_string(n) + "(0);";
}

// Calls its argument with 1 and, entered again with the result, fails short
// of data stack room the way a re-entrant native does whose next state no
// longer fits: it drops everything of its own first.
[[nodiscard]] StatusCode CallThenLackRoom(EngineContext* ctx, int32_t nargin, int32_t, void*) {
  if (nargin >= 0) {
    if (StatusCode st = PushRealScalar(ctx, 1.0); st != kOk) return st;
    return CallFunctionValue(ctx, 1, 1, 1, true);
  }
  (void)DropArgsUnderResults(ctx, 0, 1 + ~nargin);
  return kDataStackFull;
}

// A native that keeps a place across RunGrowingBlock: its argument's data,
// read after the step. In a large block the place holds; under the growth
// check the block grows before the step and the place reads the pattern.
[[nodiscard]] StatusCode KeepPlaceAcrossGrowth(EngineContext* ctx, int32_t, int32_t, void*) {
  int32_t m = 0, n = 0;
  double* re = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &re, nullptr); st != kOk) return st;
  if (StatusCode st = RunGrowingBlock(ctx, [&] { return PushRealScalar(ctx, 0.0); }); st != kOk) return st;
  double sum = 0;
  for (int64_t k = 0; k < int64_t{m} * n; ++k) sum += re[k];
  (void)DropArgsUnderResults(ctx, 0, 1);
  if (StatusCode st = PushRealScalar(ctx, sum); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, 1);
}

// Runs of the natives below since the test reset it.
int gRuns = 0;

// Adds its real scalar inputs, leaving a value of its own on the stack first
// and failing for room on its first run: the repeat reads the inputs under
// that value, as they came only when the machine put the stacks back.
[[nodiscard]] StatusCode PushThenLackRoom(EngineContext* ctx, int32_t nargin, int32_t, void*) {
  if (StatusCode st = PushRealScalar(ctx, -1000.0); st != kOk) return st;
  if (++gRuns == 1) {
    NoteRoomAsked(ctx, 64);
    return kDataStackFull;
  }
  double sum = 0;
  for (int k = 1; k <= nargin; ++k) {
    double x = 0;
    if (StatusCode st = GetRealScalarArg(ctx, k, &x); st != kOk) return st;
    sum += x;
  }
  PopValue(ctx);
  if (StatusCode st = PushRealScalar(ctx, sum); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, nargin);
}

// x + 2, its input popped before its first run fails for room.
[[nodiscard]] StatusCode DropThenLackRoom(EngineContext* ctx, int32_t, int32_t, void*) {
  double x = 0;
  if (StatusCode st = GetRealScalarArg(ctx, 0, &x); st != kOk) return st;
  (void)DropArgsUnderResults(ctx, 0, 1);
  if (++gRuns == 1) {
    NoteRoomAsked(ctx, 64);
    return kDataStackFull;
  }
  return PushRealScalar(ctx, x + 2);
}

// Negates its input's first element where it lies, then pushes the result:
// a repeat would read the negated input.
[[nodiscard]] StatusCode ScribbleThenPush(EngineContext* ctx, int32_t, int32_t, void*) {
  ++gRuns;
  int32_t m = 0, n = 0;
  double* re = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &re, nullptr); st != kOk) return st;
  if (int64_t{m} * n > 0) re[0] = -re[0];
  if (StatusCode st = PushRealScalar(ctx, re[0]); st != kOk) return st;
  return DropArgsUnderResults(ctx, 1, 1);
}

// Takes every heap cell in blocks of one that stay taken: the next heap
// block a step asks for runs short.
[[nodiscard]] StatusCode FillHeap(EngineContext* ctx, int32_t, int32_t, void*) {
  int32_t index = 0;
  while (AllocateHeapBlock(ctx, 1, &index) == kOk) continue;
  return kOk;
}

// Fails as a runaway recursion does, having taken every cell of the heap
// for good when gFillHeap is set.
bool gFillHeap = false;
[[nodiscard]] StatusCode FillHeapAndFail(EngineContext* ctx, int32_t, int32_t, void*) {
  for (int32_t cells = gFillHeap ? ctx->heapSize : 0; cells > 0; cells /= 2) {
    int32_t taken = 0;
    while (AllocateHeapBlock(ctx, cells, &taken) == kOk) {
    }
  }
  return kCallDepthExceeded;
}

// Three pushes, three room checks; the last value is the result.
[[nodiscard]] StatusCode ThreePushes(EngineContext* ctx, int32_t, int32_t, void*) {
  ++gRuns;
  double x = 0;
  if (StatusCode st = GetRealScalarArg(ctx, 0, &x); st != kOk) return st;
  for (int k = 1; k <= 3; ++k)
    if (StatusCode st = PushRealScalar(ctx, x * k); st != kOk) return st;
  (void)DropArgsUnderResults(ctx, 1, 2);
  return DropArgsUnderResults(ctx, 1, 1);
}

// A row of n ones pushed in room it claims to have made sure of, but never
// asked for: the claim is wrong in a small block.
[[nodiscard]] StatusCode ClaimRoom(EngineContext* ctx, int32_t, int32_t, void*) {
  double n = 0;
  if (StatusCode st = GetRealScalarArg(ctx, 0, &n); st != kOk) return st;
  double* re = nullptr;
  if (StatusCode st =
          InCheckedRoom(ctx, [&] { return PushDoubleMatrix(ctx, 1, static_cast<int32_t>(n), &re, nullptr); });
      st != kOk)
    return st;
  std::fill_n(re, static_cast<int64_t>(n), 1.0);
  return DropArgsUnderResults(ctx, 1, 1);
}

class BlockGrowthTest : public ::testing::Test {
 protected:
  static constexpr size_t kStartBytes = 16 * 1024;
  static constexpr size_t kRoomBytes = size_t{64} << 20;

  // The host's side: grows the engine where it lies, by half or by what was
  // asked, within the vector's room.
  static BlockGrowth Grow(EngineContext* ctx, StatusCode region, int64_t asked, void* self) {
    auto* t = static_cast<BlockGrowthTest*>(self);
    t->offers.push_back({region, asked});
    if (t->answer != BlockGrowth::kGrown) return t->answer;
    size_t want = t->bytes + t->bytes / 2;
    if (asked > 0) want = std::max(want, t->bytes + static_cast<size_t>(asked) + 1024);
    return GrowWhereItLies(ctx, region, want, kRoomBytes, &t->bytes);
  }

  struct Offer {
    StatusCode region;
    int64_t asked;
  };

  // A fresh engine of the given size at the start of the room, its output
  // and errors captured, offering its failures to Grow when asked to.
  void Start(size_t startBytes, bool offer) {
    block.assign(kRoomBytes / sizeof(uint64_t), 0);
    bytes = startBytes;
    offers.clear();
    out.clear();
    err.clear();
    ASSERT_EQ(InitEngineContext(block.data(), bytes, &ctx), kOk);
    ASSERT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    ASSERT_EQ(InstallNativeLibrary(ctx, kEngineMessageTables, false), kOk);
    FillWriteHook(hooks, Capture, this);
    ASSERT_EQ(InstallNativeLibrary(ctx, hooks, false), kOk);
    natives[0] = {};
    natives[0].handler = &CallThenLackRoom;
    std::strcpy(natives[0].name, "lackroom");
    natives[0].minInputs = natives[0].maxInputs = 1;
    natives[0].maxOutputs = 1;
    natives[1] = {};
    natives[1].handler = &KeepPlaceAcrossGrowth;
    std::strcpy(natives[1].name, "keepplace");
    natives[1].minInputs = natives[1].maxInputs = 1;
    natives[1].maxOutputs = 1;
    const struct {
      NativeHandler handler;
      const char* name;
      uint8_t inputs;
    } kRepeated[] = {{&PushThenLackRoom, "pushlack", kAnyCount},
                     {&DropThenLackRoom, "droplack", 1},
                     {&ScribbleThenPush, "scribble", 1},
                     {&ThreePushes, "threepushes", 1},
                     {&ClaimRoom, "claimroom", 1},
                     {&FillHeapAndFail, "fillheapfail", 0}};
    int at = 2;
    for (const auto& r : kRepeated) {
      natives[at] = {};
      natives[at].handler = r.handler;
      std::strcpy(natives[at].name, r.name);
      natives[at].minInputs = r.inputs == kAnyCount ? 0 : r.inputs;
      natives[at].maxInputs = r.inputs;
      natives[at].maxOutputs = 1;
      ++at;
    }
    natives[at] = {};
    natives[at].handler = &FillHeap;
    std::strcpy(natives[at].name, "fillheap");
    natives[at++].maxOutputs = 0;
    natives[at] = {};
    ASSERT_EQ(InstallNativeLibrary(ctx, natives, false), kOk);
    gRuns = 0;
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    if (offer) SetBlockGrowthCallback(ctx, &Grow, this);
  }

  [[nodiscard]] static StatusCode Capture(EngineContext*, int32_t descriptor, const char* text, int32_t length,
                                          void* self) {
    auto* t = static_cast<BlockGrowthTest*>(self);
    if (descriptor == kStdoutDescriptor)
      t->out.append(text, length);
    else if (descriptor == kStderrDescriptor)
      t->err.append(text, length);
    else
      return kBadFileId;
    return kOk;
  }

  [[nodiscard]] StatusCode Command(const std::string& text) {
    const StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    if (st != kSuspended) return st;
    return RunInterpreter(ctx, 0);
  }

  // The base frame's variable as a real scalar; NaN without one.
  double Scalar(const char* name) {
    CallFrame* f = FrameAt(ctx, 0);
    const auto* names = reinterpret_cast<const char*>(FrameSlots(f) + f->nameCapacity);
    for (int32_t v = 0; v < f->variableCount; ++v) {
      if (std::strncmp(names + 32 * v, name, 32) != 0) continue;
      const int32_t value = VariableValueBlock(ctx, FrameSlots(f)[v]);
      if (value <= 0 || VariableDescriptor(ctx, value).cells != 1) break;
      return ctx->heapBase[value + kVariableHeaderCells].f;
    }
    return std::nan("");
  }

  bool Offered(StatusCode region) const {
    for (const Offer& o : offers)
      if (o.region == region) return true;
    return false;
  }

  std::vector<uint64_t> block;
  size_t bytes = 0;
  EngineContext* ctx = nullptr;
  std::vector<Offer> offers;
  BlockGrowth answer = BlockGrowth::kGrown;
  std::string out, err;
  NativeFunctionRecord hooks[2]{};
  NativeFunctionRecord natives[10]{};
};

// Each command runs short of one region in a 16 KiB block; grown under it,
// it gives r as from a large block, and its output once.
TEST_F(BlockGrowthTest, EachRegionShortOfRoomGrowsAndTheCommandEndsAsInALargeBlock) {
  struct Case {
    const char* what;
    std::string text;
    StatusCode region;  // offered at least once
    double r;
  };
  const Case kCases[] = {
      {"descriptor stack: recursion", std::string(kRecursion) + "r = depth(400);", kDescStackFull, 400},
      {"data stack: a string", "s = ''; for k = 1:3000, s = [s 'ab']; end, r = double(s(end));", kDataStackFull, 'b'},
      {"heap: an array stored", "x(6000) = 2; x(1) = 1; r = x(end) + x(1);", kHeapFull, 3},
      {"heap: growth one by one", "x = []; for k = 1:5000, x(end + 1) = k; end, r = x(end);", kHeapFull, 5000},
      {"code area: many functions", ManyFunctions(120), kCodeOverflow, 120},
      {"compiler records: a long row", LongRow(2500), kDataStackFull, 2500},
      {"names: many variables", ManyVariables(300), kDescStackFull, 300},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Start(kStartBytes, true);
    const Cell* heapBefore = ctx->heapBase;
    const int16_t* codeBefore = ctx->codeBase;
    ASSERT_EQ(Command(SayingOnce(c.text)), kOk) << err;
    EXPECT_EQ(Scalar("r"), c.r);
    EXPECT_EQ(out, "once\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(Offered(c.region));
    // The regions after the first one moved: the repeated step found them
    // where the growth put them.
    EXPECT_GT(bytes, kStartBytes);
    EXPECT_TRUE(ctx->heapBase != heapBefore || ctx->codeBase != codeBefore);
    // The engine goes on in its grown block.
    ASSERT_EQ(Command("q = r + 1;"), kOk) << err;
    EXPECT_EQ(Scalar("q"), c.r + 1);
  }
}

// A host that declines, or none: the same failure, the same message, the same
// stacks and heap, byte for byte.
TEST_F(BlockGrowthTest, AHostThatDeclinesSeesTheFailureAsWithoutGrowth) {
  const std::string kTexts[] = {
      std::string(kRecursion) + "r = depth(400);",
      "y = 1; x(6000) = 2;",
      "y = 1; x = []; for k = 1:5000, x(end + 1) = k; end",
      ManyFunctions(120),
      LongRow(2500),
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 40));
    Start(kStartBytes, false);
    const StatusCode alone = Command(text);
    const std::string aloneErr = err;
    // The regions, after the header whose callback fields differ.
    const size_t from = kContextHeaderBytes / 8, to = kStartBytes / 8;
    const std::vector<uint64_t> aloneRegions(block.begin() + from, block.begin() + to);

    answer = BlockGrowth::kDeclined;
    Start(kStartBytes, true);
    EXPECT_EQ(Command(text), alone);
    EXPECT_NE(alone, kOk);
    EXPECT_FALSE(offers.empty());
    EXPECT_EQ(err, aloneErr);
    EXPECT_TRUE(std::equal(aloneRegions.begin(), aloneRegions.end(), block.begin() + from)) << "the regions differ";
    answer = BlockGrowth::kGrown;
  }
}

// Out of memory: status 8 with the bytes asked for, catchable, the variable
// as it was, and the engine goes on.
TEST_F(BlockGrowthTest, OutOfMemoryNamesTheSizeAndLeavesTheVariable) {
  answer = BlockGrowth::kOutOfMemory;
  Start(kStartBytes, true);
  ASSERT_EQ(Command("x = 5;"), kOk);
  EXPECT_EQ(Command("x(1e6) = 1;"), kOutOfMem);
  EXPECT_NE(err.find("Out of memory ("), std::string::npos) << err;
  EXPECT_NE(err.find(" bytes asked for)"), std::string::npos) << err;
  EXPECT_EQ(Scalar("x"), 5);
  ASSERT_EQ(Command("try, y(1e6) = 1; catch, z = 7; end"), kOk) << err;
  EXPECT_EQ(Scalar("z"), 7);
  ASSERT_EQ(Command("w = x + 1;"), kOk);
  EXPECT_EQ(Scalar("w"), 6);
}

// A native entered again when its callee returns cannot have that return
// repeated after growth: the callee's frame is gone, and a repeat would
// return from the caller's frame instead. The failure is an error the
// script can catch, and the command goes on.
TEST_F(BlockGrowthTest, ARoomFailureOnReentryIsReportedNotRepeated) {
  Start(kStartBytes, true);
  ASSERT_EQ(Command("function y = inc(x)\ny = x + 1;\nendfunction\n"
                    "try, r = lackroom(@inc); catch, r = -1; end\nq = r + 10;"),
            kOk)
      << err;
  EXPECT_EQ(Scalar("r"), -1);
  EXPECT_EQ(Scalar("q"), 9);
  EXPECT_FALSE(Offered(kDataStackFull));
  EXPECT_EQ(Command("lackroom(@inc)"), kDataStackFull);
  ASSERT_EQ(Command("w = q + 1;"), kOk) << err;
  EXPECT_EQ(Scalar("w"), 10);
}

// The growth check's setting: off, every instruction, or a seed.
TEST_F(BlockGrowthTest, TheGrowthCheckTakesOffEveryOrASeed) {
  Start(kStartBytes, true);
  struct Case {
    const char* setting;
    bool accepted, on;
  };
  const Case kCases[] = {{nullptr, true, false},      {"", true, false},         {"0", true, false},
                         {"every", true, true},       {"12", true, true},        {"x", false, false},
                         {"-1", false, false},        {"1e3", false, false},     {"inject", true, true},
                         {"inject:12", true, true},   {"inject:", false, false}, {"injectx", false, false},
                         {"inject:every", true, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting == nullptr ? "null" : c.setting);
    EXPECT_EQ(SetGrowthCheck(ctx, c.setting), c.accepted);
    EXPECT_EQ(IsGrowthCheckOn(ctx), c.on);
  }
}

// Under the check every growth moves every region, the data stack too, and
// what a kept place pointed at reads as the pattern.
TEST_F(BlockGrowthTest, UnderTheGrowthCheckEveryRegionMovesAndTheRoomLeftIsNaN) {
  Start(kStartBytes, true);
  ASSERT_TRUE(SetGrowthCheck(ctx, "7"));
  ASSERT_EQ(PushRealScalar(ctx, 2.5), kOk);
  const Cell* kept = ctx->dataBase;
  for (const StatusCode region : {kDescStackFull, kHeapFull, kCodeOverflow, kDataStackFull, kOutOfMem}) {
    SCOPED_TRACE(region);
    const void* was[] = {ctx->dataBase, ctx->heapBase, ctx->descBase, ctx->codeBase};
    bytes += 4096;
    MakeContextPointersRelative(ctx);
    RelocateEngineContext(ctx, static_cast<int64_t>(bytes), region);
    const void* now[] = {ctx->dataBase, ctx->heapBase, ctx->descBase, ctx->codeBase};
    for (int k = 0; k < 4; ++k) EXPECT_NE(now[k], was[k]) << "region " << k;
    double x = 0;
    ASSERT_EQ(GetRealScalarArg(ctx, 0, &x), kOk);
    EXPECT_EQ(x, 2.5) << "the value moved with its stack";
  }
  EXPECT_TRUE(std::isnan(kept->f)) << "the first place of the data stack lies in the room it left";
}

// The free room of the engine's four regions: data stack, descriptor stack,
// heap behind its last block in use, code area between code and symbols.
struct FreeRoom {
  int64_t cells[4];
};
FreeRoom FreeRoomOf(const EngineContext* ctx) {
  return {{int64_t{ctx->dataCapacity} - ctx->dataTop, int64_t{ctx->descCapacity} - ctx->descLength,
           int64_t{ctx->heapSize} - HeapCellsInUse(ctx), int64_t{ctx->codeSize} - ctx->codeTop + ctx->symbolBytes}};
}

// Under the check a growth leaves no region less free room than it had,
// however much the data stack holds, and the data stack still moves: with a
// host that adds what the check's own moves take, and with one that does not.
TEST_F(BlockGrowthTest, UnderTheGrowthCheckNoRegionHasLessRoomAfterAGrowth) {
  for (const bool hostAddsTheCheck : {true, false}) {
    SCOPED_TRACE(hostAddsTheCheck ? "the host adds the check's bytes" : "the host adds a step only");
    Start(size_t{256} << 10, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, "every"));
    // Most of the data stack's free room in one value.
    const auto n = static_cast<int32_t>(3 * (int64_t{ctx->dataCapacity} - ctx->dataTop) / 5);
    double* re = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, n, &re, nullptr), kOk);
    re[0] = 1.5, re[n - 1] = 2.5;
    for (const StatusCode region :
         {kDataStackFull, kHeapFull, kCodeOverflow, kDescStackFull, kDataStackFull, kOutOfMem, kDataStackFull}) {
      SCOPED_TRACE(region);
      const FreeRoom before = FreeRoomOf(ctx);
      const Cell* data = ctx->dataBase;
      bytes += 4096 + (hostAddsTheCheck ? static_cast<size_t>(GrowthCheckBytes(ctx)) : 0);
      MakeContextPointersRelative(ctx);
      RelocateEngineContext(ctx, static_cast<int64_t>(bytes), region);
      const FreeRoom after = FreeRoomOf(ctx);
      for (int k = 0; k < 4; ++k) EXPECT_GE(after.cells[k], before.cells[k]) << "region " << k;
      if (hostAddsTheCheck) {
        EXPECT_NE(ctx->dataBase, data) << "the data stack moved";
      }
      int32_t m = 0, cols = 0;
      double* now = nullptr;
      ASSERT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &cols, &now, nullptr), kOk);
      EXPECT_EQ(cols, n);
      EXPECT_EQ(now[0], 1.5);
      EXPECT_EQ(now[n - 1], 2.5);
    }
  }
}

// A caught error whose text finds the heap full grows the block for it:
// lasterr reads what a large block gives, the location included.
TEST_F(BlockGrowthTest, ACaughtErrorThatFindsTheHeapFullKeepsItsWholeText) {
  const std::string command =
      "function r = down(n)\n"
      "r = n;\n"
      "fillheapfail();\n"
      "endfunction\n"
      "try, down(1); catch, r = numel(lasterr); end";
  double length[2] = {};
  for (const bool fill : {false, true}) {
    Start(kStartBytes, true);
    SetLineInfoFlag(ctx, 1);
    gFillHeap = fill;
    const StatusCode st = Command(command);
    gFillHeap = false;
    ASSERT_EQ(st, kOk) << err;
    length[fill] = Scalar("r");
  }
  ASSERT_GT(length[0], 40) << "the message and its location";
  EXPECT_EQ(length[1], length[0]);
}

// A write through a place kept across a growth into the room left below the
// data stack ends the process at the next growth.
TEST_F(BlockGrowthTest, UnderTheGrowthCheckAWriteIntoTheRoomLeftIsFound) {
  Start(kStartBytes, true);
  ASSERT_TRUE(SetGrowthCheck(ctx, "every"));
  ASSERT_EQ(PushRealScalar(ctx, 2.5), kOk);
  Cell* kept = ctx->dataBase;
  const auto grow = [this] {
    bytes += 4096;
    MakeContextPointersRelative(ctx);
    RelocateEngineContext(ctx, static_cast<int64_t>(bytes), kDataStackFull);
  };
  grow();
  ASSERT_NE(ctx->dataBase, kept);
  EXPECT_DEATH(
      {
        kept->f = 1.0;
        grow();
      },
      "growth check: a write into the room");
}

TEST_F(BlockGrowthTest, UnderTheGrowthCheckAPlaceKeptAcrossAGrowingStepReadsThePattern) {
  for (const char* setting : {"0", "every"}) {
    SCOPED_TRACE(setting);
    Start(kStartBytes, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, setting));
    ASSERT_EQ(Command("r = keepplace(1:40);"), kOk) << err;
    if (IsGrowthCheckOn(ctx))
      EXPECT_TRUE(std::isnan(Scalar("r"))) << Scalar("r");
    else
      EXPECT_EQ(Scalar("r"), 820);
  }
}

// A native that pushed a value of its own, or popped its input, before it ran
// short of room is repeated on its inputs as they came: the machine puts both
// stacks back, the descriptors of more inputs than its context holds too.
TEST_F(BlockGrowthTest, ARepeatAfterGrowthSeesTheInputsAsTheyCame) {
  struct Case {
    const char* command;
    double want;
  };
  const Case kCases[] = {
      {"r = pushlack(1, 2, 3);", 6},
      {"r = pushlack(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20);", 210},
      {"r = droplack(5);", 7},
      {"x = 40; r = 1 + droplack(x);", 43},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    Start(kStartBytes, true);
    ASSERT_EQ(Command(std::string(c.command) + " q = r + 1;"), kOk) << err;
    EXPECT_EQ(gRuns, 2);
    EXPECT_EQ(Scalar("r"), c.want);
    EXPECT_EQ(Scalar("q"), c.want + 1);
    EXPECT_EQ(ctx->dataTop, 0) << "nothing of the failed run is left on the stack";
  }
}

// The machine's own steps short of room: on a heap just filled, a function
// value called with a list's elements and the errors of an undefined name
// and of an index out of range; in a small block, items assigned into a cell
// array larger than the free data stack. Each grows the block and ends as a
// run with room does, the error's text whole.
TEST_F(BlockGrowthTest, TheMachinesOwnStepsShortOfRoomEndAsWithRoom) {
  struct Case {
    const char* command;  // FILL: where the heap is filled, if anywhere
    StatusCode region;    // offered
  };
  const Case kCases[] = {
      {"f = @(a, b) a + b; d = {3, 4}; FILL disp(f(d{:}))", kHeapFull},
      {"FILL try, undefinedthing; catch, disp(lasterr), end", kHeapFull},
      {"x = 1:3; FILL try, x(5), catch, disp(lasterr), end", kHeapFull},
      {"c = {}; for k = 1:300, c{k} = k; end, c(5) = {7}; c([2 9]) = {-1, -2}; disp([c{1:10}])", kDataStackFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    std::string plain = c.command, filled = c.command;
    if (const size_t at = plain.find("FILL "); at != std::string::npos) {
      plain.replace(at, 5, "");
      filled.replace(at, 5, "fillheap; ");
    }
    Start(kRoomBytes / 4, true);
    ASSERT_EQ(Command(plain), kOk) << err;
    const std::string want = out;
    Start(kStartBytes, true);
    ASSERT_EQ(Command(filled), kOk) << err;
    EXPECT_EQ(out, want);
    EXPECT_TRUE(Offered(c.region));
  }
}

// A growth under a later step leaves the caught error lasterr answers with
// its identifier.
TEST_F(BlockGrowthTest, TheLastErrorOutlivesAGrowth) {
  Start(kStartBytes, true);
  ASSERT_EQ(Command("try, error('my:id', 'x'); catch, end; x = zeros(1, 5000); [m, id] = lasterr; "
                    "r = double(strcmp(id, 'my:id'));"),
            kOk)
      << err;
  EXPECT_FALSE(offers.empty());
  EXPECT_EQ(Scalar("r"), 1);
}

// Under the injection every room check of a native fails once in turn, and
// the native runs once more than it has checks, to the result a plain run
// gives; a native that wrote into its input before a check stops the process.
TEST_F(BlockGrowthTest, UnderTheInjectionEachRoomCheckFailsOnceInTurn) {
  for (const char* setting : {"0", "inject", "inject:9"}) {
    SCOPED_TRACE(setting);
    Start(size_t{1} << 20, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, setting));
    ASSERT_EQ(Command("r = threepushes(5);"), kOk) << err;
    EXPECT_EQ(Scalar("r"), 15);
    if (std::strcmp(setting, "inject") == 0) {
      EXPECT_EQ(gRuns, 4);
    } else if (std::strcmp(setting, "0") == 0) {
      EXPECT_EQ(gRuns, 1);
    }
    EXPECT_TRUE(offers.empty()) << "an injected failure asks the host for nothing";
  }
  // Operands brought to their common class in place (characters compared
  // as their integer class) come back as they came: the result's room is
  // made sure of first.
  for (const char* setting : {"inject", "inject:5"}) {
    Start(size_t{1} << 20, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, setting));
    ASSERT_EQ(Command("a = 'abcd'; b = 'abxd'; r = sum(a == b) + 10 * sum(a < b);"), kOk) << err;
    EXPECT_EQ(Scalar("r"), 13) << setting;
  }
  // An eval that really runs short of room, its text given back to the stack
  // where an injected failure finds the next check: the text must come back.
  Start(kStartBytes, true);
  ASSERT_TRUE(SetGrowthCheck(ctx, "inject"));
  ASSERT_EQ(Command("eval(['r = 0' repmat(' + 1', 1, 2000) ';']);"), kOk) << err;
  EXPECT_EQ(Scalar("r"), 2000);
  Start(size_t{1} << 20, true);
  ASSERT_EQ(Command("r = scribble([3 4]);"), kOk) << err;
  EXPECT_EQ(Scalar("r"), -3);
  ASSERT_TRUE(SetGrowthCheck(ctx, "inject"));
  EXPECT_DEATH((void)Command("r = scribble([3 4]);"), "growth check: 'scribble' wrote into an input's bytes");
}

// c(end + 1) = v grows c in a copy before it selects the items: a step short
// of room after the growth drops the copy, so that the repeat finds its
// reference as it came, and the assignment ends as it does with room (here
// refused, v having two items).
TEST_F(BlockGrowthTest, AGrowthOfItemsBeforeAShortageIsUndoneForTheRepeat) {
  for (const char* setting : {"inject", "inject:1", "inject:2", "inject:3"}) {
    Start(size_t{1} << 20, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, setting));
    ASSERT_EQ(Command("c = {1, 2}; try, c(end + 1) = {5, 6}; catch, end, c(4) = {4}; r = numel(c) * 10 + c{4};"), kOk)
        << err;
    EXPECT_EQ(Scalar("r"), 44) << setting;
  }
}

// A call in room its caller claims to have made sure of that runs short all
// the same: the block grows and the step runs again, but under the growth
// check the wrong claim stops the process, naming the caller.
TEST_F(BlockGrowthTest, ACheckedRoomThatRunsShortStopsUnderTheCheck) {
  Start(kStartBytes, true);
  ASSERT_EQ(Command("r = sum(claimroom(5000));"), kOk) << err;
  EXPECT_EQ(Scalar("r"), 5000);
  EXPECT_FALSE(offers.empty());
  for (const char* setting : {"every", "inject"}) {
    Start(kStartBytes, true);
    ASSERT_TRUE(SetGrowthCheck(ctx, setting));
    EXPECT_DEATH((void)Command("r = sum(claimroom(5000));"), "growth check: 'ClaimRoom' ran short of room") << setting;
  }
}

}  // namespace
