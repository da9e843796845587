// Engine start-up: how long a host waits for a fresh context; the value
// stack's and heap's innermost steps; language steps that must stay linear.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "engine/engine.h"
#include "engine/heap.h"

namespace {

void BM_InitEngineContext(benchmark::State& state) {
  std::vector<uint64_t> block(static_cast<size_t>(state.range(0)) / 8);
  for (auto _ : state) {
    EngineContext* ctx = nullptr;
    benchmark::DoNotOptimize(InitEngineContext(block.data(), block.size() * 8, &ctx));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InitEngineContext)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

namespace {

// The value stack's innermost operations: a scalar pushed and popped, and a
// small list built and taken apart. The blocks are large enough for every
// step, so the timed loops ignore the statuses.
class StackBench {
 public:
  StackBench() : block(1 << 17) { (void)InitEngineContext(block.data(), block.size() * 8, &ctx); }
  std::vector<uint64_t> block;
  EngineContext* ctx = nullptr;
};

void BM_PushPopScalar(benchmark::State& state) {
  StackBench b;
  double x = 0;
  for (auto _ : state) {
    (void)PushRealScalar(b.ctx, 1.5);
    (void)PopRealScalar(b.ctx, &x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_PushPopScalar);

void BM_ListRoundTrip(benchmark::State& state) {
  StackBench b;
  int32_t count = 0;
  for (auto _ : state) {
    for (int k = 0; k < 8; ++k) (void)PushRealScalar(b.ctx, k);
    (void)MakeListFromValues(b.ctx, 8, false, nullptr, 0);
    (void)ExplodeTopList(b.ctx, &count);
    (void)DropArgsUnderResults(b.ctx, 0, count);
  }
}
BENCHMARK(BM_ListRoundTrip);

}  // namespace

namespace {

// A variable block taken and given back above n live ones, as at each call
// of a deep recursion: the cost must not grow with n. The block has room for
// every allocation.
void BM_AllocateAboveLiveBlocks(benchmark::State& state) {
  std::vector<uint64_t> block(1 << 20);
  EngineContext* ctx = nullptr;
  (void)InitEngineContext(block.data(), block.size() * 8, &ctx);
  int32_t index = 0;
  for (int64_t k = 0; k < state.range(0); ++k) (void)AllocateHeapBlock(ctx, 3, &index);
  for (auto _ : state) {
    (void)AllocateHeapBlock(ctx, 3, &index);
    benchmark::DoNotOptimize(index);
    FreeHeapBlock(ctx, index);
  }
}
BENCHMARK(BM_AllocateAboveLiveBlocks)->Arg(16)->Arg(4096);

}  // namespace

namespace {

// Steps that must stay linear in n, run as command lines in a block large
// enough for every one (256 MiB): the complexity fit tells a quadratic step
// from a linear one.
class LanguageBench {
 public:
  LanguageBench() : block(size_t{32} << 20) {
    (void)InitEngineContext(block.data(), block.size() * 8, &ctx);
    (void)InstallCoreLibrary(ctx, GetCoreLibraryTable());
    (void)ResetEngineToBaseFrame(ctx);
  }
  // False when the command failed.
  bool Run(const std::string& text) {
    StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    if (st == kSuspended) st = RunInterpreter(ctx, 0);
    return st == kOk;
  }
  std::vector<uint64_t> block;
  EngineContext* ctx = nullptr;
};

void RunLinearStep(benchmark::State& state, const char* pattern) {
  LanguageBench b;
  const std::string text = std::regex_replace(pattern, std::regex("N"), std::to_string(state.range(0)));
  for (auto _ : state)
    if (!b.Run(text)) state.SkipWithError("the command failed");
  state.SetComplexityN(state.range(0));
}

// Cutting a row into a list or cell array of its elements.
void BM_Num2Cell(benchmark::State& state) { RunLinearStep(state, "c = num2cell(1:N);"); }
BENCHMARK(BM_Num2Cell)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
void BM_Num2List(benchmark::State& state) { RunLinearStep(state, "c = num2list(1:N);"); }
BENCHMARK(BM_Num2List)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();

// Rows built by appending, past the few MiB a row once had to stay under.
void BM_AppendToRow(benchmark::State& state) { RunLinearStep(state, "x = []; for k = 1:N, x = [x k]; end"); }
BENCHMARK(BM_AppendToRow)->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Complexity();
void BM_AppendToText(benchmark::State& state) { RunLinearStep(state, "s = ''; for k = 1:N, s = [s 'a']; end"); }
BENCHMARK(BM_AppendToText)->RangeMultiplier(4)->Range(1 << 14, 1 << 21)->Complexity();

// Loops over the items of a cell array and of a structure array, each beside
// the same loop over a real row: the time per item must not grow with N and
// should stay within ten times the row's. The setup runs once; after the
// timed runs the check must find what the loop computed, so that a loop that
// stopped early or read the wrong items cannot pass for a fast one.
// cellfun is the runtime's native; the loops need it alone.
const NativeFunctionRecord kCellfunOnly[] = {{&CellfunNative, nullptr, 0, "cellfun", 2, kAnyCount, 1, 1}, {}};

void BM_ItemLoop(benchmark::State& state, const char* setup, const char* loop, const char* check) {
  LanguageBench b;
  if (InstallNativeLibrary(b.ctx, kCellfunOnly, false) != kOk) {
    state.SkipWithError("cellfun was not installed");
    return;
  }
  const auto text = [&state](const char* pattern) {
    return std::regex_replace(pattern, std::regex("N"), std::to_string(state.range(0)));
  };
  if (!b.Run(text(setup))) {
    state.SkipWithError("the setup failed");
    return;
  }
  const std::string body = text(loop);
  for (auto _ : state)
    if (!b.Run(body)) state.SkipWithError("the loop failed");
  if (!b.Run(text(check))) state.SkipWithError("the loop did not compute what it should");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void ItemCounts(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }
constexpr const char* kSumIsRight = "if s ~= N * (N + 1) / 2, error('wrong sum'); end";
constexpr const char* kRowSumIsRight = "if sum(x) ~= N * (N + 1) / 2, error('wrong sum'); end";
constexpr const char* kCountIsRight = "if numel(z) ~= N || sum(z) ~= N, error('wrong count'); end";
constexpr const char* kItemSumIsRight =
    "s = 0; for k = 1:N, s = s + c{k}; end, if s ~= N * (N + 1) / 2, error('wrong sum'); end";
BENCHMARK_CAPTURE(BM_ItemLoop, read_cell, "c = num2cell(1:N);", "s = 0; for k = 1:N, s = s + c{k}; end", kSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, read_row, "x = 1:N;", "s = 0; for k = 1:N, s = s + x(k); end", kSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, read_structs, "r = structarray('a', num2cell(1:N));",
                  "s = 0; for k = 1:N, s = s + r(k).a; end", kSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, write_cell, "c = num2cell(zeros(1, N));", "for k = 1:N, c{k} = k; end", kItemSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, write_row, "x = zeros(1, N);", "for k = 1:N, x(k) = k; end", kRowSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, cellfun_cell, "c = num2cell(1:N);", "z = cellfun(@numel, c);", kCountIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, cellfun_row, "x = 1:N;", "z = zeros(1, N); for k = 1:N, z(k) = numel(x(k)); end",
                  kCountIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, join_cell, "", "c = {}; for k = 1:N, c = [c, {k}]; end", kItemSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, join_row, "", "x = []; for k = 1:N, x = [x, k]; end", kRowSumIsRight)->Apply(ItemCounts);
// Items of an empty cell array filled one by one: each grows by a cell,
// which must not move every item after it.
BENCHMARK_CAPTURE(BM_ItemLoop, fill_cell, "", "c = cell(1, N); for k = 1:N, c{k} = k; end", kItemSumIsRight)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, fill_row, "", "x = zeros(1, N); for k = 1:N, x(k) = k; end", kRowSumIsRight)
    ->Apply(ItemCounts);
// Texts compared one by one, half of them equal to the one sought.
constexpr const char* kHalfMatch = "if z ~= N / 2, error('wrong count'); end";
BENCHMARK_CAPTURE(BM_ItemLoop, strcmp_cell, "c = repmat({'ab', 'abc'}, 1, N / 2);",
                  "z = 0; for k = 1:N, z = z + strcmp(c{k}, 'ab'); end", kHalfMatch)
    ->Apply(ItemCounts);
BENCHMARK_CAPTURE(BM_ItemLoop, strcmp_row, "x = repmat([1 2], 1, N / 2);",
                  "z = 0; for k = 1:N, z = z + (x(k) == 1); end", kHalfMatch)
    ->Apply(ItemCounts);

// Operations on a 200 x 200 double and an operand of another class, which
// is converted to the class they share before they run, beside the same
// operation on two doubles. The conversion must cost about what it reads
// and writes, not a copy of every operand. The check after the timed runs
// makes sure each computed the whole result of the class it should.
void BM_MixedClass(benchmark::State& state, const char* operation, const char* check) {
  LanguageBench b;
  if (!b.Run("a = reshape(1:40000, 200, 200) / 7; c = int8(ones(200, 1));")) {
    state.SkipWithError("the setup failed");
    return;
  }
  const std::string line = operation;
  for (auto _ : state)
    if (!b.Run(line)) state.SkipWithError("the operation failed");
  if (!b.Run(check)) state.SkipWithError("the operation did not compute what it should");
}
constexpr const char* kPlusThree =
    "if ~strcmp(class(b), 'double') || any(size(b) ~= [200 200]) || b(40000) ~= a(40000) + 3, error('wrong'); end";
constexpr const char* kBelowFive =
    "if ~strcmp(class(b), 'logical') || any(size(b) ~= [200 200]) || sum(b(:)) ~= 34, error('wrong'); end";
constexpr const char* kAtLeastTwo =
    "if ~strcmp(class(b), 'double') || any(size(b) ~= [200 200]) || b(1) ~= 2 || b(40000) ~= a(40000), "
    "error('wrong'); end";
BENCHMARK_CAPTURE(BM_MixedClass, plus_double, "b = a + 3;", kPlusThree);
BENCHMARK_CAPTURE(BM_MixedClass, plus_double_call, "b = a + double(3);", kPlusThree);
BENCHMARK_CAPTURE(BM_MixedClass, plus_int8, "b = a + int8(3);", kPlusThree);
BENCHMARK_CAPTURE(BM_MixedClass, int8_plus, "b = int8(3) + a;", kPlusThree);
BENCHMARK_CAPTURE(BM_MixedClass, less_int16, "b = a < int16(5);", kBelowFive);
BENCHMARK_CAPTURE(BM_MixedClass, less_double_call, "b = a < double(5);", kBelowFive);
BENCHMARK_CAPTURE(BM_MixedClass, less_double, "b = a < 5;", kBelowFive);
BENCHMARK_CAPTURE(BM_MixedClass, max_double, "b = max(a, 2);", kAtLeastTwo);
BENCHMARK_CAPTURE(BM_MixedClass, max_single, "b = max(a, single(2));", kAtLeastTwo);
BENCHMARK_CAPTURE(BM_MixedClass, join_int8, "b = [a, c];",
                  "if ~strcmp(class(b), 'double') || any(size(b) ~= [200 201]) || b(200, 201) ~= 1, "
                  "error('wrong'); end");

// A plain recursion to the call depth limit after one through eval ended
// there: the eval frames' unwinding leaves many small free blocks between
// blocks still in use, which must not be walked again for every new frame.
// Each run must end at the limit, having made its frames.
void BM_RecursionAfterEvalDepthLimit(benchmark::State& state) {
  LanguageBench b;
  SetCallDepthLimit(b.ctx, static_cast<int32_t>(state.range(0)));
  const auto fails = [&b](const char* text) {
    const std::string line = text;
    StatusCode st = EvaluateCommandLine(b.ctx, line.data(), static_cast<int32_t>(line.size()), true);
    if (st == kSuspended) st = RunInterpreter(b.ctx, 0);
    return st;
  };
  if (!b.Run("function r = down(viaEval, n)\n  if viaEval\n    r = eval('down(viaEval, n + 1)');\n  else\n"
             "    r = down(viaEval, n + 1);\n  end\nendfunction\n") ||
      fails("down(true, 1);") != kCallDepthExceeded) {
    state.SkipWithError("the recursion through eval did not end at the limit");
    return;
  }
  for (auto _ : state)
    if (fails("down(false, 1);") != kCallDepthExceeded) state.SkipWithError("the recursion did not end at the limit");
}
// 40,000 frames: the plain recursion outgrows the room the eval frames left
// and goes on beyond a block still in use, past a small free one.
BENCHMARK(BM_RecursionAfterEvalDepthLimit)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
