// The interpreter's inline short cuts: arithmetic, relations (alone and
// feeding a conditional jump), loading and storing scalar variables, x(k) and
// s.f read and assigned must leave exactly what the general handlers leave.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/bytecode.h"
#include "engine/functionstore.h"
#include "engine/heap.h"
#include "engine/resolution.h"
#include "engine/scalarcalls.h"
#include "engine/scalarloops.h"
#include "engine/vm.h"
#include "tests/engine/stack_fixture.h"
#include "tools/imagewriter.h"

namespace {

constexpr int16_t W(Op op) { return static_cast<int16_t>(op); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What an operand is: a real double scalar, or a value the short cuts leave alone.
enum class Operand { kScalar, kRow, kInt8, kComplex };

struct Pair {
  double a, b;
  Operand kindA = Operand::kScalar;
};

const Pair kPairs[] = {
    {3, 4},
    {-0.0, 0},
    {1, 0},
    {0, 0},
    {kNaN, 1},
    {2, kNaN},
    {kInf, kInf},
    {-kInf, kInf},
    {1e308, 10},
    {5, 5},
    {2, 3, Operand::kRow},
    {2, 3, Operand::kInt8},
    {2, 3, Operand::kComplex},
};

bool IsRelationOp(Op op) {
  return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
}

class InlinePathsTest : public StackFixture {
 protected:
  explicit InlinePathsTest(size_t blockCells = 16 * 1024)
      : StackFixture({.blockCells = blockCells, .messages = true}) {}

  void SetUp() override {
    StackFixture::SetUp();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  void Push(double x, Operand kind) {
    switch (kind) {
      case Operand::kScalar:
        ASSERT_EQ(PushRealScalar(ctx, x), kOk);
        break;
      case Operand::kRow:
        PushRow({x, x + 1});
        break;
      case Operand::kInt8:
        PushInteger<int8_t>(ctx, static_cast<int8_t>(x));
        break;
      case Operand::kComplex:
        ASSERT_EQ(PushComplexScalar(ctx, x, 1), kOk);
        break;
    }
  }

  // Runs code placed in the free code area to its end.
  [[nodiscard]] StatusCode Run(std::vector<int16_t> code) {
    code.push_back(W(Op::EndOfThreadCode));
    std::memcpy(ctx->codeBase + ctx->codeTop, code.data(), code.size() * sizeof(int16_t));
    ctx->pc = {kCodeArea, 0, {}, ctx->codeTop * 2};
    return RunInterpreter(ctx, 0);
  }

  std::vector<uint64_t> HeapCells() {
    std::vector<uint64_t> v(ctx->heapSize);
    std::memcpy(v.data(), ctx->heapBase, v.size() * sizeof(Cell));
    return v;
  }

  // The blocks in use in a copy of the heap's cells, each as its header and
  // its cells: what a call that allocates nothing of its own leaves alone.
  static std::vector<std::vector<uint64_t>> BlocksInUse(const std::vector<uint64_t>& heap) {
    std::vector<std::vector<uint64_t>> blocks;
    for (size_t at = 0; at < heap.size();) {
      const size_t cells = heap[at] & kHeapCountMask;
      if (heap[at] & kHeapInUse)
        blocks.emplace_back(heap.begin() + static_cast<int64_t>(at),
                            heap.begin() + static_cast<int64_t>(at + 1 + cells));
      at += 1 + cells;
    }
    return blocks;
  }

  // The values above the base frame, top last.
  std::vector<double> Scalars() {
    std::vector<double> out;
    const int32_t start = ctx->frameIndex + FrameExtent(CurrentFrame(ctx));
    for (int p = (ctx->descLength - start) / 3 - 1; p >= 0; --p) out.push_back(DataAt(ctx, p)->f);
    return out;
  }
};

TEST_F(InlinePathsTest, ArithmeticAndRelationsMatchTheirHandlers) {
  const Op ops[] = {Op::Plus,     Op::Minus, Op::Times, Op::Rdivide, Op::Ldivide, Op::Mtimes, Op::Mrdivide,
                    Op::Mldivide, Op::Eq,    Op::Ne,    Op::Lt,      Op::Gt,      Op::Le,     Op::Ge};
  for (const Op op : ops) {
    for (const Pair& p : kPairs) {
      if (op == Op::Mldivide && p.kindA == Operand::kRow) continue;  // a row divisor is no square system
      const std::string label = std::string(OpcodeMnemonic(static_cast<int>(op))) + " " + std::to_string(p.a) + " " +
                                std::to_string(p.b) + " kind " + std::to_string(static_cast<int>(p.kindA));
      ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
      Push(p.a, p.kindA);
      Push(p.b, Operand::kScalar);
      const int16_t ins = W(op);
      ASSERT_EQ(RunOpcodeHandler(ctx, &ins), kOk) << label;
      const Snapshot general = Take();

      ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
      Push(p.a, p.kindA);
      Push(p.b, Operand::kScalar);
      ASSERT_EQ(Run({W(op)}), kOk) << label;
      EXPECT_EQ(Take(), general) << label;
    }
  }
}

TEST_F(InlinePathsTest, RelationFeedingAJumpBranchesAsItsLogicalWould) {
  // a b; relation; jump {+2}; push 10; push 20: the operands are gone either way.
  for (const Op op : {Op::Eq, Op::Ne, Op::Lt, Op::Gt, Op::Le, Op::Ge}) {
    for (const Op jump : {Op::JumpIfFalse, Op::JumpIfTrue}) {
      for (const Pair& p : kPairs) {
        if (p.kindA == Operand::kRow) continue;  // a row condition is its own rule
        const std::string label = std::string(OpcodeMnemonic(static_cast<int>(op))) + " " +
                                  OpcodeMnemonic(static_cast<int>(jump)) + " " + std::to_string(p.a) + " " +
                                  std::to_string(p.b) + " kind " + std::to_string(static_cast<int>(p.kindA));
        ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
        Push(p.a, p.kindA);
        Push(p.b, Operand::kScalar);
        const int16_t ins = W(op);
        ASSERT_EQ(RunOpcodeHandler(ctx, &ins), kOk) << label;
        uint8_t holds = 0;
        ASSERT_EQ(PopConditionValue(ctx, &holds), kOk) << label;
        const bool jumps = (holds != 0) == (jump == Op::JumpIfTrue);

        ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
        Push(p.a, p.kindA);
        Push(p.b, Operand::kScalar);
        ASSERT_EQ(Run({W(op), W(jump), 2, W(Op::PushSmallInt), 10, W(Op::PushSmallInt), 20}), kOk) << label;
        const std::vector<double> want = jumps ? std::vector<double>{20} : std::vector<double>{10, 20};
        EXPECT_EQ(Scalars(), want) << label;
      }
    }
  }
}

TEST_F(InlinePathsTest, StoreAndLoadOfVariablesMatchTheirHandlers) {
  // Variable 0 of the base frame: what it held before, and what is stored.
  struct Case {
    const char* name;
    bool defined;
    Operand held;
    Operand stored;
  };
  const Case cases[] = {
      {"scalar into undefined", false, Operand::kScalar, Operand::kScalar},
      {"scalar over scalar", true, Operand::kScalar, Operand::kScalar},
      {"scalar over row", true, Operand::kRow, Operand::kScalar},
      {"row over scalar", true, Operand::kScalar, Operand::kRow},
      {"scalar over int8", true, Operand::kInt8, Operand::kScalar},
      {"complex over scalar", true, Operand::kScalar, Operand::kComplex},
  };
  const int16_t store[2] = {W(Op::StoreVar), 0};
  const int16_t storeOther[2] = {W(Op::StoreVar), 1};
  const int16_t load[2] = {W(Op::LoadVar), 0};
  for (const Case& c : cases) {
    auto prepare = [&] {
      ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
      // Another variable's block first, so that the stored one is not at the heap start.
      Push(9, Operand::kScalar);
      ASSERT_EQ(OpStoreVar(ctx, storeOther), kOk);
      if (c.defined) {
        Push(1, c.held);
        ASSERT_EQ(OpStoreVar(ctx, store), kOk);
      }
      Push(-2.5, c.stored);
    };
    prepare();
    ASSERT_EQ(OpStoreVar(ctx, store), kOk) << c.name;
    ASSERT_EQ(OpLoadVar(ctx, load), kOk) << c.name;
    const Snapshot general = Take();
    const std::vector<uint64_t> generalHeap = HeapCells();

    prepare();
    ASSERT_EQ(Run({W(Op::StoreVar), 0, W(Op::LoadVar), 0}), kOk) << c.name;
    EXPECT_EQ(Take(), general) << c.name;
    EXPECT_EQ(HeapCells(), generalHeap) << c.name;
  }
}

TEST_F(InlinePathsTest, ShortCutsWithoutRoomFailAsTheGeneralPathFails) {
  // A plain value may take the last free data cell; with none left the
  // load is refused.
  const int16_t store[2] = {W(Op::StoreVar), 0};
  ASSERT_EQ(PushRealScalar(ctx, 4), kOk);
  ASSERT_EQ(OpStoreVar(ctx, store), kOk);
  FillData(1);
  EXPECT_EQ(Run({W(Op::LoadVar), 0}), kOk);
  EXPECT_EQ(TopData(ctx)->f, 4);
  PopValue(ctx);
  FillData(0);
  EXPECT_EQ(Run({W(Op::LoadVar), 0}), kDataStackFullToo);

  // A relation tested by a jump fails where the logical it stands for would
  // not fit, at every amount of room around that limit.
  for (int64_t room = 2; room <= 8; ++room) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    FillData(room + 2);
    ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
    ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
    const int16_t lt = W(Op::Lt);
    const StatusCode general = RunOpcodeHandler(ctx, &lt);

    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    FillData(room + 2);
    ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
    ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
    EXPECT_EQ(Run({W(Op::Lt), W(Op::JumpIfFalse), 0}), general) << room;
  }
}

// Variable accesses compiled as the compiler emits them, run by the
// interpreter and, instruction by instruction, by the handlers alone.
class VariableAccessPaths : public InlinePathsTest {
 protected:
  using InlinePathsTest::InlinePathsTest;
  struct Outcome {
    StatusCode st;
    Snapshot stacks;
    std::vector<uint64_t> heap;
  };

  // A fresh engine whose base frame holds what setup assigns, then a filler
  // that leaves `room` free data cells (none for room < 0).
  void Prepare(const std::string& setup, int64_t room) {
    Reset();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    ASSERT_EQ(Command(setup), kOk) << setup;
    if (room >= 0) FillData(room);
  }

  // The base frame's variable of that name (compiled code names variables by slot).
  int16_t Var(const char* name) {
    CallFrame* f = FrameAt(ctx, 0);
    const auto* names = reinterpret_cast<const char*>(FrameSlots(f) + f->nameCapacity);
    for (int32_t v = 0; v < f->variableCount; ++v)
      if (std::strncmp(names + kVariableNameBytes * v, name, kVariableNameBytes) == 0) return static_cast<int16_t>(v);
    ADD_FAILURE() << "no variable " << name;
    return 0;
  }

  // A base-frame variable's value, whatever block holds it: its descriptor,
  // then its cells; empty without a value.
  std::vector<uint64_t> ValueOf(const char* name) {
    std::vector<uint64_t> value;
    if (const int32_t held = BaseVariableValue(name); held > 0) {
      const ValueDescriptor d = VariableDescriptor(ctx, held);
      value.assign({d.kind, static_cast<uint64_t>(d.cells), static_cast<uint64_t>(d.extra)});
      for (int32_t k = 0; k < d.cells; ++k) value.push_back(ctx->heapBase[held + kVariableHeaderCells + k].u);
    }
    return value;
  }

  int16_t Field(const char* name) {
    SymbolId s = 0;
    EXPECT_EQ(InternSymbol(ctx, name, static_cast<int>(std::strlen(name)), kVariableNameBytes, &s), kOk);
    return static_cast<int16_t>(s);
  }

  // x(k), x(k) = value, s.a and s.a = value as the compiler emits them, with
  // the variables of the engine prepared last.
  std::vector<int16_t> IndexRead() {
    return {W(Op::RefVar), Var("x"), W(Op::LoadVar), Var("k"), W(Op::IndexVar), 1, 0, 1};
  }
  std::vector<int16_t> IndexWrite(const char* value) {
    return {W(Op::LoadVar),
            Var(value),
            W(Op::RefVarForAssign),
            Var("x"),
            W(Op::LoadVar),
            Var("k"),
            W(Op::IndexVarForAssign),
            1,
            0};
  }
  std::vector<int16_t> FieldRead() { return {W(Op::RefVar), Var("s"), W(Op::GetField), Field("a"), W(Op::EndRef)}; }
  std::vector<int16_t> FieldWrite(const char* value) {
    return {W(Op::LoadVar),  Var(value), W(Op::RefVarForAssign), Var("s"),
            W(Op::GetField), Field("a"), W(Op::EndRefAssign)};
  }

  template <typename Code>
  Outcome General(const std::string& setup, int64_t room, Code code) {
    Prepare(setup, room);
    const std::vector<int16_t> words = code();
    StatusCode st = kOk;
    for (size_t at = 0; at < words.size() && st == kOk; at += GetInstructionLength(words.data() + at))
      st = RunOpcodeHandler(ctx, words.data() + at);
    return {st, Take(), HeapCells()};
  }

  template <typename Code>
  Outcome Interpreted(const std::string& setup, int64_t room, Code code) {
    Prepare(setup, room);
    const StatusCode st = Run(code());
    return {st, Take(), HeapCells()};
  }

  // Two runs of one piece of code agree: the same status, stacks and heap.
  void ExpectSameRun(const Outcome& got, const Outcome& want, const std::string& label) {
    ASSERT_EQ(got.st, want.st) << label;
    EXPECT_EQ(got.stacks, want.stacks) << label;
    EXPECT_EQ(got.heap, want.heap) << label;
  }

  // Both ways agree: the same status, and after success the same stacks and heap.
  template <typename Code>
  void ExpectSameOutcome(const std::string& setup, int64_t room, Code code, const std::string& label) {
    const Outcome general = General(setup, room, code);
    const Outcome interpreted = Interpreted(setup, room, code);
    ASSERT_EQ(interpreted.st, general.st) << label;
    if (general.st != kOk) return;
    EXPECT_EQ(interpreted.stacks, general.stacks) << label;
    EXPECT_EQ(interpreted.heap, general.heap) << label;
  }
};

TEST_F(VariableAccessPaths, ItemReadsAtAVariableIndexMatchTheirHandlers) {
  // c{k} and s(k).a read in one step leave what the reference, the index,
  // the brace or field step and EndRef leave, or fail as they fail, also on
  // a data stack short of room for the item.
  const char* const kCells[] = {
      "c = {1, 'ab', [1 2 3]};",      "c = num2list(1:4);", "c = {1; {2, 3}};", "c = cell(2, 2);", "c = {};", "c = 5;",
      "c = structarray('a', {1, 2});"};
  const char* const kStructs[] = {"s = structarray('a', {1, 'xy', [4 5 6]}, 'b', {7, 8, 9});", "s.a = 3; s.b = 4;",
                                  "s = structarray('b', {1, 2});", "s = {1, 2};"};
  const char* const kIndices[] = {"k = 1;", "k = 2;",   "k = 3;",   "k = 4;",
                                  "k = 0;", "k = 2.5;", "k = NaN;", "k = [1 2];"};
  const auto cell = [&] {
    return std::vector<int16_t>{W(Op::RefVar), Var("c"), W(Op::LoadVar), Var("k"), W(Op::CellIndexValue), 1, 0,
                                W(Op::EndRef)};
  };
  const auto field = [&] {
    return std::vector<int16_t>{W(Op::RefVar), Var("s"),     W(Op::LoadVar), Var("k"), W(Op::IndexGetField), 1, 0,
                                Field("a"),    W(Op::EndRef)};
  };
  for (const char* index : kIndices)
    for (const int64_t room : {int64_t{-1}, int64_t{1}, int64_t{4}, int64_t{8}}) {
      const std::string tail = std::string(" ") + index + " room " + std::to_string(room);
      for (const char* target : kCells) ExpectSameOutcome(std::string(target) + " " + index, room, cell, target + tail);
      for (const char* target : kStructs)
        ExpectSameOutcome(std::string(target) + " " + index, room, field, target + tail);
    }
}

class ItemWalks : public StackFixture {
 protected:
  ItemWalks() : StackFixture({.blockCells = 1 << 20, .messages = true}) {}
};

TEST_F(ItemWalks, LoopsOverItemsStepOverEachItemOnce) {
  // In order, each walk to an item resumes at the one before, so a loop over
  // n items steps over about n of them, not n * n / 2; each loop's result is
  // checked too. A loop backwards walks from the first item each time. x(k)
  // read, replaced and deleted, s(k) of a structure array and c{i}{j} reach
  // their item the same way, with nothing else walked, copied or rebuilt;
  // items deleted from the end walk back from rungs the first walk left.
  constexpr int kItems = 200;
  struct Case {
    const char* loop;
    uint64_t most;  // items the walks may step over
  };
  const Case kCases[] = {
      {"s = 0; for k = 1:200, s = s + c{k}; end, if s ~= 20100, error('sum'); end", kItems},
      {"for k = 1:200, c{k} = 2 * k; end, if c{200} ~= 400 || c{7} ~= 14, error('write'); end", 2 * kItems},
      {"s = 0; for k = 1:200, s = s + r(k).a; end, if s ~= 20100, error('sum'); end", 2 * kItems},
      {"for k = 1:200, r(k).a = -k; end, if r(200).a ~= -200, error('write'); end", 2 * kItems},
      {"s = 0; for k = 200:-1:1, s = s + c{k}; end", kItems * (kItems - 1) / 2},
      {"for k = 1:200, y = c(k); if y{1} ~= k, error('read'); end, end", kItems},
      {"for k = 1:200, y = l(k); if y{1} ~= k, error('read'); end, end", kItems},
      {"for k = 1:200, c(k) = c(1); end, if c{200} ~= 1 || c{2} ~= 1, error('copy'); end", 2 * kItems},
      {"for k = 1:200, c(k) = {-k}; end, if c{200} ~= -200 || c{7} ~= -7, error('write'); end", 2 * kItems},
      {"for k = 200:-1:1, if c{end} ~= k, error('pop'); end, c(end) = []; end, if ~isempty(c), error('left'); end",
       10 * kItems},
      {"for k = 200:-1:1, l(end) = []; end, if ~isempty(l), error('left'); end", 10 * kItems},
      {"s = 0; for k = 1:200, u = r(k); s = s + u.a; end, if s ~= 20100, error('sum'); end", 2 * kItems},
      {"s = 0; for i = 1:200, s = s + n{i}{2}; end, if s ~= 400, error('sum'); end", 3 * kItems},
      {"for i = 1:200, n{i}{2} = i; end, if n{200}{2} ~= 200 || n{9}{1} ~= 1, error('write'); end", 3 * kItems},
  };
  for (const Case& c : kCases) {
    Reset();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    ASSERT_EQ(Command("c = num2cell(1:200); l = num2list(1:200); n = repmat({{1, 2}}, 1, 200);"
                      "r = structarray('a', num2cell(1:200), 'b', num2cell(1:200));"),
              kOk);
    ctx->itemsWalked = 0;
    ASSERT_EQ(Command(c.loop), kOk) << c.loop;
    EXPECT_LE(ctx->itemsWalked, c.most) << c.loop;
  }
}

TEST_F(VariableAccessPaths, JoinsOfOneItemMatchTheConcatenation) {
  // v = [v {x}] appended in v's block leaves v, x and the stacks as the
  // concatenation and the store leave them; a Nop after the first load keeps
  // the steps apart. Only {} and rows of cells take x; every other v and
  // every x that is no array go the general way, errors included.
  const char* const kSetups[] = {
      "v = {}; x = 3;",     "v = {1, 'ab'}; x = [1 2; 3 4];", "x = 'q'; v = {1};",      "v = cell(1, 2); x = -0;",
      "v = {1; 2}; x = 3;", "v = num2list(1:3); x = 4;",      "v = cell(2, 2); x = 1;", "v = {}; x = {1};",
      "v = 5; x = 1;",      "v = {1}; x = int8(7);",          "v = {{1}}; x = true;"};
  struct Result {
    StatusCode st;
    Snapshot stacks;
    std::vector<std::vector<uint64_t>> values;
  };
  auto run = [&](const char* setup, bool apart) {
    Prepare(setup, -1);
    std::vector<int16_t> code{W(Op::LoadVar), Var("v")};
    if (apart) code.push_back(W(Op::Nop));
    code.insert(code.end(),
                {W(Op::LoadVar), Var("x"), W(Op::MakeList), 1, W(Op::Horzcat), 2, W(Op::StoreVar), Var("v")});
    Result r{Run(code), Take(), {}};
    for (const char* name : {"v", "x"}) r.values.push_back(ValueOf(name));
    return r;
  };
  for (const char* setup : kSetups) {
    const Result general = run(setup, true);
    const Result direct = run(setup, false);
    ASSERT_EQ(direct.st, general.st) << setup;
    if (direct.st != kOk) continue;
    EXPECT_EQ(direct.stacks, general.stacks) << setup;
    EXPECT_EQ(direct.values, general.values) << setup;
  }
}

TEST_F(VariableAccessPaths, FlatJoinsOfAVariablesItemsMatchTheStepsApart) {
  // d = [c{:}] and d = vertcat(c{:}) join c's items where they lie, into d's
  // block; a Nop after the brace index keeps the steps apart. Joins that are
  // not flat, errors and stacks short of room end as the steps end.
  const char* const kSetups[] = {"c = {{1}, {2}, {'ab'}}; d = 1;",
                                 "c = {{1}, {2, 3}, {}, {[4 5]}}; d = 'long text of some cells';",
                                 "c = {{1}; {2}}; d = {7};",
                                 "c = {struct('a', 1, 'b', 'x'), struct('a', 2, 'b', 'y')}; d = [];",
                                 "c = {struct('a', 1), struct('b', 2)}; d = 1;",
                                 "c = {struct('a', 1), structarray('a', {2, 3})}; d = 1;",
                                 "c = {{1}, 2}; d = 1;",
                                 "c = {}; d = 1;",
                                 "c = {{1}}; d = 1;",
                                 "c = {{}, {1}, {}}; d = 1;",
                                 "c = {{1}, {2}}; d = 1; global d;",
                                 // Found not flat at the last item, after the
                                 // others are written: d's value, in a block
                                 // the join would fit, stays whole.
                                 "c = {{1}, {2}, {3}, {4}, 5}; d = num2cell(1:10);",
                                 "c = {struct('a', 1), struct('a', 2), struct('a', 3), {4}}; "
                                 "d = structarray('a', num2cell(1:8));",
                                 "c = {struct('a', 1), struct('a', 2), struct('a', 3), struct('b', 4)}; "
                                 "d = structarray('a', num2cell(1:8));"};
  for (const Op join : {Op::Horzcat, Op::Vertcat})
    for (const char* store : {"d", "c"}) {
      const auto code = [&](bool apart) {
        std::vector<int16_t> w = {W(Op::RefVar), Var("c"), W(Op::CellIndexValue), 1, 1};
        if (apart) w.push_back(W(Op::Nop));
        w.insert(w.end(), {W(Op::EndRef), W(join), 1, W(Op::StoreVar), Var(store)});
        return w;
      };
      for (const char* setup : kSetups)
        for (const int64_t room : {-1, 0, 2, 5, 9, 14, 20}) {
          const std::string label = std::string(setup) + " " + OpcodeMnemonic(static_cast<int>(join)) + " into " +
                                    store + " room " + std::to_string(room);
          const Outcome apart = Interpreted(setup, room, [&] { return code(true); });
          const std::vector<uint64_t> c = ValueOf("c"), d = ValueOf("d");
          const Outcome together = Interpreted(setup, room, [&] { return code(false); });
          ASSERT_EQ(together.st, apart.st) << label;
          EXPECT_EQ(together.stacks, apart.stacks) << label;
          EXPECT_EQ(ValueOf("c"), c) << label;
          EXPECT_EQ(ValueOf("d"), d) << label;
        }
    }
}

TEST_F(VariableAccessPaths, IndexedReadsAndWritesMatchTheirHandlers) {
  const char* const kTargets[] = {"x = [1 2 3 4];",     "x = [1; 2; 3];", "x = [1 2; 3 4];", "x = [];",
                                  "x = int8([1 2 3]);", "x = [1+2i 3];",  "x = 'abc';",      "x = {1, 2};"};
  const char* const kIndices[] = {"k = 1;",       "k = 3;",     "k = 4;",    "k = 5;",    "k = 0;",
                                  "k = -0;",      "k = NaN;",   "k = Inf;",  "k = -Inf;", "k = 2.5;",
                                  "k = int8(2);", "k = [1 2];", "k = true;", "k = 1e300;"};
  const char* const kValues[] = {"v = 7;",     "v = -0;",      "v = NaN;", "v = -Inf;",
                                 "v = [1 2];", "v = int8(5);", "v = 'q';"};
  const auto read = [&] { return IndexRead(); };
  const auto write = [&] { return IndexWrite("v"); };
  for (const char* target : kTargets)
    for (const char* index : kIndices) {
      const std::string setup = std::string(target) + " " + index;
      ExpectSameOutcome(setup, -1, read, "read " + setup);
      for (const char* value : kValues) ExpectSameOutcome(setup + " " + value, -1, write, "write " + setup + value);
    }

  // Two indices, and a variable the write creates.
  const auto read2 = [&] {
    return std::vector<int16_t>{
        W(Op::RefVar), Var("x"), W(Op::LoadVar), Var("i"), W(Op::LoadVar), Var("j"), W(Op::IndexVar), 2, 0, -1};
  };
  const auto write2 = [&] {
    return std::vector<int16_t>{W(Op::LoadVar),
                                Var("v"),
                                W(Op::RefVarForAssign),
                                Var("x"),
                                W(Op::LoadVar),
                                Var("i"),
                                W(Op::LoadVar),
                                Var("j"),
                                W(Op::IndexVarForAssign),
                                2,
                                0};
  };
  for (const char* ij : {"i = 2; j = 1;", "i = 1; j = 2;", "i = 3; j = 1;", "i = 1; j = NaN;", "i = 0; j = 1;"}) {
    const std::string setup = std::string("x = [1 2; 3 4]; v = -0; ") + ij;
    ExpectSameOutcome(setup, -1, read2, std::string("read ") + ij);
    ExpectSameOutcome(setup, -1, write2, std::string("write ") + ij);
  }
  ExpectSameOutcome("v = 1; k = 2; x = 1; clear x", -1, write, "write into a cleared variable");
}

TEST_F(VariableAccessPaths, ReadsAtAVariableIndexPlusOrMinusAConstantMatchTheStepsApart) {
  // x(k + c) and x(k - c) as the compiler emits them, c by PushOne or
  // PushSmallInt. A Nop before the IndexVar keeps the steps apart, so that
  // the same interpreter pushes the reference and the index.
  const char* const kTargets[] = {"x = [1 2 3 4];",     "x = [1; 2; 3];", "x = [1 2; 3 4];", "x = [];",
                                  "x = int8([1 2 3]);", "x = [1+2i 3];",  "x = {1, 2};"};
  const char* const kIndices[] = {"k = 1;",   "k = 2;",   "k = 4;",       "k = 5;",    "k = -0;",
                                  "k = NaN;", "k = 2.5;", "k = int8(2);", "k = [1 2];"};
  const std::vector<std::vector<int16_t>> kOffsets = {{W(Op::PushOne), W(Op::Plus)},
                                                      {W(Op::PushOne), W(Op::Minus)},
                                                      {W(Op::PushSmallInt), -2, W(Op::Plus)},
                                                      {W(Op::PushSmallInt), 3, W(Op::Minus)},
                                                      {W(Op::PushOne), W(Op::Times)}};
  auto read = [&](const std::vector<int16_t>& offset, int16_t nargout, bool apart) {
    std::vector<int16_t> w = {W(Op::RefVar), Var("x"), W(Op::LoadVar), Var("k")};
    w.insert(w.end(), offset.begin(), offset.end());
    if (apart) w.push_back(W(Op::Nop));
    w.insert(w.end(), {W(Op::IndexVar), 1, 0, nargout});
    return w;
  };
  auto expectSame = [&](const std::string& setup, int64_t room, const std::vector<int16_t>& offset, int16_t nargout) {
    const std::string label = setup + " " + OpcodeMnemonic(offset[0]) + " " + OpcodeMnemonic(offset.back()) +
                              " nargout " + std::to_string(nargout) + " room " + std::to_string(room);
    const Outcome apart = Interpreted(setup, room, [&] { return read(offset, nargout, true); });
    const Outcome together = Interpreted(setup, room, [&] { return read(offset, nargout, false); });
    ExpectSameRun(together, apart, label);
  };
  for (const auto& offset : kOffsets) {
    for (const char* target : kTargets)
      for (const char* index : kIndices)
        for (const int16_t nargout : {1, -1}) expectSame(std::string(target) + " " + index, -1, offset, nargout);
    for (int64_t room = 0; room <= 12; ++room) expectSame("x = [1 2 3]; k = 2;", room, offset, 1);
  }
}

TEST_F(VariableAccessPaths, EndOfAnIndexMatchesItsHandler) {
  const auto last = [&] {
    return std::vector<int16_t>{W(Op::RefVar), Var("x"), W(Op::IndexEnd), 0, 1, 1, W(Op::IndexVar), 1, 0, 1};
  };
  const auto corner = [&] {
    return std::vector<int16_t>{
        W(Op::RefVar), Var("x"), W(Op::IndexEnd), 0, 1, 2, W(Op::IndexEnd), 1, 2, 2, W(Op::IndexVar), 2, 0, 1};
  };
  const auto append = [&] {
    // x(end + 1) = v; the 1 comes from a variable, as the handlers have no case for PushOne.
    std::vector<int16_t> code = {W(Op::LoadVar), Var("v"), W(Op::RefVarForAssign), Var("x")};
    code.insert(code.end(), {W(Op::IndexEnd), 0, 1, 1, W(Op::LoadVar), Var("one"), W(Op::Plus)});
    code.insert(code.end(), {W(Op::IndexVarForAssign), 1, 0});
    return code;
  };
  for (const char* target : {"x = [1 2 3];", "x = [1; 2];", "x = [1 2; 3 4];", "x = [];", "x = zeros(1, 0);", "x = 5;",
                             "x = int8([1 2]);", "x = 'ab';", "x = {1, 2};", "x = [1i 2];"}) {
    const std::string setup = std::string(target) + " v = -0; one = 1;";
    ExpectSameOutcome(setup, -1, last, std::string("x(end) of ") + target);
    ExpectSameOutcome(setup, -1, corner, std::string("x(end, end) of ") + target);
    ExpectSameOutcome(setup, -1, append, std::string("x(end + 1) = v of ") + target);
  }
  for (int64_t room = 0; room <= 4; ++room)
    ExpectSameOutcome("x = [1 2 3]; v = 4; one = 1;", room, append, "x(end + 1) = v, room " + std::to_string(room));
}

TEST_F(VariableAccessPaths, FieldReadsAndWritesMatchTheirHandlers) {
  const char* const kStructs[] = {"s.a = 1; s.b = [1 2];",
                                  "s.b = 2; s.a = [1 2 3];",
                                  "s.a = 'xy';",
                                  "s.a.c = 1;",
                                  "s(2).a = 1;",
                                  "s = 5;",
                                  "s = {1};",
                                  "s.b = 1;"};
  const char* const kValues[] = {"v = 7;",    "v = -0;", "v = NaN;",    "v = [4 5 6];",
                                 "v = 'zw';", "v = {};", "v = int8(3);"};
  const auto read = [&] { return FieldRead(); };
  const auto write = [&] { return FieldWrite("v"); };
  for (const char* target : kStructs) {
    ExpectSameOutcome(target, -1, read, std::string("read ") + target);
    for (const char* value : kValues)
      ExpectSameOutcome(std::string(target) + " " + value, -1, write, std::string("write ") + target + value);
  }
}

TEST_F(VariableAccessPaths, FieldUpdatesMatchTheStepsApart) {
  // s.a = s.a op y as the compiler emits it. A Nop before the store keeps the
  // steps apart, so that the same interpreter reads the field, combines the
  // operand and stores the result.
  const char* const kStructs[] = {
      "s.a = 3; s.b = 1;", "s.b = 1; s.a = -0;", "s.a = NaN;", "s.a = [1 2];", "s.a = int8(3);",
      "s.a = 1+2i;",       "s.b = 2;",           "s = 5;",     "s(2).a = 1;",  "s.a = 1; s.b = zeros(1, 50); s.b = 1;"};
  auto pushDouble = [](double x) {
    std::vector<int16_t> w = {W(Op::PushDouble), 0, 0, 0, 0};
    std::memcpy(&w[1], &x, sizeof x);
    return w;
  };
  // kLoadY stands for LoadVar of y, numbered once the setup ran.
  const std::vector<int16_t> kLoadY = {W(Op::LoadVar), -1};
  const std::vector<std::vector<int16_t>> kOperands = {{W(Op::PushZero)}, {W(Op::PushOne)}, {W(Op::PushSmallInt), -3},
                                                       pushDouble(2.5),   pushDouble(kNaN), kLoadY};
  const char* const kYs[] = {"y = 4;", "y = -Inf;", "y = [1 2];", "y = int8(2);"};
  const Op kOps[] = {Op::Plus, Op::Minus, Op::Times, Op::Mtimes, Op::Rdivide, Op::Mrdivide, Op::Ldivide, Op::Mldivide};
  auto update = [&](const std::vector<int16_t>& operand, Op op, const char* stored, bool apart) {
    std::vector<int16_t> w = {W(Op::RefVar), Var("s"), W(Op::GetField), Field("a"), W(Op::EndRef)};
    w.insert(w.end(), operand.begin(), operand.end());
    if (operand == kLoadY) w.back() = Var("y");
    w.push_back(W(op));
    if (apart) w.push_back(W(Op::Nop));
    w.insert(w.end(), {W(Op::RefVarForAssign), Var("s"), W(Op::GetField), Field(stored), W(Op::EndRefAssign)});
    return w;
  };
  auto expectSame = [&](const std::string& setup, int64_t room, const std::vector<int16_t>& operand, Op op,
                        const char* stored) {
    const std::string label = setup + " " + OpcodeMnemonic(operand[0]) + " " + OpcodeMnemonic(static_cast<int>(op)) +
                              " into " + stored + " room " + std::to_string(room);
    const Outcome apart = Interpreted(setup, room, [&] { return update(operand, op, stored, true); });
    const std::vector<uint64_t> value = ValueOf("s");
    const Outcome together = Interpreted(setup, room, [&] { return update(operand, op, stored, false); });
    ExpectSameRun(together, apart, label);
    EXPECT_EQ(ValueOf("s"), value) << label;
  };
  for (const char* target : kStructs)
    for (const auto& operand : kOperands)
      for (const Op op : kOps)
        for (const char* y : kYs) {
          expectSame(std::string(target) + " " + y, -1, operand, op, "a");
          if (operand != kLoadY) break;  // y matters only when loaded
        }
  // A store into another field is no update of the one read.
  expectSame("s.a = 3; s.b = 1; y = 4;", -1, {W(Op::PushOne)}, Op::Plus, "b");
  for (int64_t room = 0; room <= 14; ++room) {
    expectSame("s.a = 3; y = 4;", room, {W(Op::PushOne)}, Op::Plus, "a");
    expectSame("s.a = 3; y = 4;", room, kLoadY, Op::Times, "a");
  }
}

TEST_F(VariableAccessPaths, StepsIntoFieldsMatchTheirHandlers) {
  // s.a(k), s.a(k) = v and s.a.c = v: the reference walks into field a
  // before the index or the next field, where the structure has it.
  const char* const kStructs[] = {"s.a = [1 2 3];",
                                  "s.b = 'x'; s.a = [1 2];",
                                  "s.a = [1 2 3]'; s.b = 'after';",
                                  "s.a = [];",
                                  "s = struct('a', [1 2 3]); t = 2;",
                                  "s.a = zeros(1, 0);",
                                  "s.a = [1 2; 3 4];",
                                  "s.a = [1 2] * 1i;",
                                  "s.a = int8([1 2 3]);",
                                  "s.a.c = [1 2];",
                                  "s.b = 1;",
                                  "s(2).a = 1;",
                                  "s = 5;",
                                  "s = {1};",
                                  "s = 1; clear s"};
  const auto read = [&] {
    return std::vector<int16_t>{
        W(Op::RefVar), Var("s"), W(Op::GetField), Field("a"), W(Op::LoadVar), Var("k"), W(Op::IndexVar), 1, 0, 1};
  };
  const auto write = [&] {
    return std::vector<int16_t>{W(Op::LoadVar),
                                Var("v"),
                                W(Op::RefVarForAssign),
                                Var("s"),
                                W(Op::GetField),
                                Field("a"),
                                W(Op::LoadVar),
                                Var("k"),
                                W(Op::IndexVarForAssign),
                                1,
                                0};
  };
  const auto nested = [&] {
    return std::vector<int16_t>{W(Op::LoadVar),  Var("v"),        W(Op::RefVarForAssign),
                                Var("s"),        W(Op::GetField), Field("a"),
                                W(Op::GetField), Field("c"),      W(Op::EndRefAssign)};
  };
  for (const char* target : kStructs)
    for (const char* index : {"k = 1;", "k = 2;", "k = 3;", "k = 4;", "k = 9;", "k = 2.5;", "k = NaN;"}) {
      // The structure last: clear takes the rest of its line as names.
      const std::string setup = std::string(index) + " v = -0; " + target;
      ExpectSameOutcome(setup, -1, read, "s.a(k) " + setup);
      ExpectSameOutcome(setup, -1, write, "s.a(k) = v " + setup);
      ExpectSameOutcome(setup, -1, nested, "s.a.c = v " + setup);
    }
  for (const char* value : {"v = [1 2];", "v = 1i;", "v = int8(1);"})
    ExpectSameOutcome(std::string("k = 4; s.a = [1 2 3]; ") + value, -1, write, std::string("s.a(k) = ") + value);
  for (int64_t room = 0; room <= 8; ++room) {
    ExpectSameOutcome("k = 2; v = 5; s.a = [1 2 3];", room, write, "s.a(k) = v room " + std::to_string(room));
    ExpectSameOutcome("k = 4; v = 5; s.a = [1 2 3];", room, write, "s.a(end + 1) = v room " + std::to_string(room));
    ExpectSameOutcome("k = 2; v = 5; s.a = [1 2 3];", room, read, "s.a(k) room " + std::to_string(room));
  }
}

TEST_F(VariableAccessPaths, CellItemAssignmentsMatchTheirHandlers) {
  // c{k} = v with its store: items replaced by values of their size and of
  // other sizes, appended at the end and past it, and what only the general
  // path takes (other containers, two-dimensional cells, bad indices).
  // A value assigned after c leaves c's block no room to grow in place.
  const char* const kTargets[] = {"c = {};",           "c = {1, 'ab', [1 2 3]};",
                                  "c = {1; 2};",       "c = cell(2, 2);",
                                  "c = cell(1, 3);",   "c = [1 2];",
                                  "c = 'ab';",         "c = 1; clear c",
                                  "c = {{1}, {}, 2};", "c = cell(1, 2); t = 3;"};
  const char* const kIndices[] = {"k = 1;",     "k = 2;",       "k = 3;",    "k = 4;",    "k = 6;",
                                  "k = 0;",     "k = -1;",      "k = 2.5;",  "k = NaN;",  "k = Inf;",
                                  "k = 1e300;", "k = int8(2);", "k = true;", "k = [1 2];"};
  const char* const kValues[] = {"v = 7;",  "v = -0;",  "v = [1 2 3];", "v = 'q';",
                                 "v = {};", "v = {5};", "v = int8(3);"};
  // c{index} = v, with the index in the named variable.
  const auto assignAt = [&](const char* index) {
    return std::vector<int16_t>{W(Op::LoadVar),
                                Var("v"),
                                W(Op::RefVarForAssign),
                                Var("c"),
                                W(Op::LoadVar),
                                Var(index),
                                W(Op::CellIndexValue),
                                1,
                                0,
                                W(Op::EndRefAssign)};
  };
  const auto assign = [&] { return assignAt("k"); };
  for (const char* target : kTargets)
    for (const char* index : kIndices)
      for (const char* value : kValues) {
        // The target last: clear takes the rest of its line as names.
        const std::string setup = std::string(index) + " " + value + " " + target;
        ExpectSameOutcome(setup, -1, assign, setup);
      }
  // Two appends in a row: the second relies on the count the first kept.
  const auto twice = [&] {
    std::vector<int16_t> code = assignAt("k");
    const std::vector<int16_t> second = assignAt("j");
    code.insert(code.end(), second.begin(), second.end());
    return code;
  };
  for (const char* target : {"c = {};", "c = {1, 'ab'};", "c = cell(1, 2);", "c = {1, 2}; c{2} = 5;"})
    for (const char* indices : {"k = 1; j = 2;", "k = 3; j = 4;", "k = 3; j = 3;", "k = 3; j = 5;"}) {
      const std::string setup = std::string(indices) + " v = [1 2]; " + target;
      ExpectSameOutcome(setup, -1, twice, "twice " + setup);
    }

  // The cell array inside a structure: the reference designates a field.
  const auto inField = [&] {
    return std::vector<int16_t>{W(Op::LoadVar),
                                Var("v"),
                                W(Op::RefVarForAssign),
                                Var("s"),
                                W(Op::GetField),
                                Field("c"),
                                W(Op::LoadVar),
                                Var("k"),
                                W(Op::CellIndexValue),
                                1,
                                0,
                                W(Op::EndRefAssign)};
  };
  for (const char* index : {"k = 1;", "k = 2;", "k = 3;", "k = 5;"})
    for (const char* value : {"v = 7;", "v = [4 5 6 7];"}) {
      const std::string setup = std::string("s.a = 1; s.c = {1, 2}; s.z = 'end'; ") + index + " " + value;
      ExpectSameOutcome(setup, -1, inField, setup);
    }
  // Full data stacks before the assignment.
  for (int64_t room = 0; room <= 8; ++room)
    for (const char* index : {"k = 2;", "k = 4;"})
      ExpectSameOutcome(std::string("c = {1, 2, 3}; v = [1 2]; ") + index, room, assign,
                        "room " + std::to_string(room) + " " + index);
}

TEST_F(VariableAccessPaths, FullDataStacksFailAsTheHandlersFail) {
  const auto read = [&] { return IndexRead(); };
  const auto write = [&] { return IndexWrite("v"); };
  const auto field = [&] { return FieldRead(); };
  const auto assignField = [&] { return FieldWrite("w"); };
  const std::string setup = "x = [1 2 3]; k = 2; v = 5; s.a = [1 2 3 4 5 6]; w = [6 5 4 3 2 1];";
  for (int64_t room = 0; room <= 16; ++room) {
    const std::string label = "room " + std::to_string(room);
    ExpectSameOutcome(setup, room, read, "x(k) " + label);
    ExpectSameOutcome(setup, room, write, "x(k) = v " + label);
    ExpectSameOutcome(setup, room, field, "s.a " + label);
    ExpectSameOutcome(setup, room, assignField, "s.a = v " + label);
  }
}

TEST_F(VariableAccessPaths, OperandsCombinedAtOnceMatchThePushAndTheOperation) {
  // a, an operand, an arithmetic operation or a relation feeding a jump: the
  // operand combines with a in place. A Nop before the operation keeps them
  // apart, so that the same interpreter pushes the operand and runs the
  // operation on its own.
  const char* const kFirst[] = {"a = 3;",     "a = -0;",      "a = NaN;", "a = -Inf;",
                                "a = [1 2];", "a = int8(4);", "a = 1+2i;"};
  const char* const kSecond[] = {"b = 7;", "b = -0;", "b = NaN;", "b = Inf;", "b = [1 2];", "b = int8(2);", "b = 'q';"};
  // The relations feed JumpIfFalse, which skips a push of 10 before a push of 20.
  const Op kOps[] = {Op::Plus,     Op::Minus, Op::Times, Op::Mtimes, Op::Rdivide, Op::Mrdivide, Op::Ldivide,
                     Op::Mldivide, Op::Eq,    Op::Ne,    Op::Lt,     Op::Gt,      Op::Le,       Op::Ge};
  auto pushDouble = [](double x) {
    std::vector<int16_t> w = {W(Op::PushDouble), 0, 0, 0, 0};
    std::memcpy(&w[1], &x, sizeof x);
    return w;
  };
  // kLoadB stands for LoadVar of b, numbered once the setup ran.
  const std::vector<int16_t> kLoadB = {W(Op::LoadVar), -1};
  const std::vector<std::vector<int16_t>> kConstants = {
      {W(Op::PushZero)}, {W(Op::PushOne)}, {W(Op::PushSmallInt), -3}, pushDouble(-0.0), pushDouble(std::nan("")),
      pushDouble(-kInf), pushDouble(2.5)};
  auto expectSame = [&](const std::string& setup, const std::vector<int16_t>& operand, Op op, int64_t room) {
    auto code = [&](bool apart) {
      std::vector<int16_t> words = {W(Op::LoadVar), Var("a")};
      words.insert(words.end(), operand.begin(), operand.end());
      if (operand == kLoadB) words.back() = Var("b");
      if (apart) words.push_back(W(Op::Nop));
      words.push_back(W(op));
      if (IsRelationOp(op))
        words.insert(words.end(), {W(Op::JumpIfFalse), 2, W(Op::PushSmallInt), 10, W(Op::PushSmallInt), 20});
      return words;
    };
    const std::string label = setup + " " + OpcodeMnemonic(operand[0]) + " " + OpcodeMnemonic(static_cast<int>(op)) +
                              " room " + std::to_string(room);
    const Outcome general = Interpreted(setup, room, [&] { return code(true); });
    const Outcome combined = Interpreted(setup, room, [&] { return code(false); });
    ExpectSameRun(combined, general, label);
  };
  for (const Op op : kOps)
    for (const char* first : kFirst) {
      for (const auto& constant : kConstants) expectSame(first, constant, op, -1);
      for (const char* second : kSecond) expectSame(std::string(first) + " " + second, kLoadB, op, -1);
    }
  // Near a full stack the operand is combined only where its push (and the
  // relation's logical) would have fitted.
  for (const Op op : {Op::Plus, Op::Rdivide, Op::Lt})
    for (int64_t room = 0; room <= 8; ++room) {
      expectSame("a = 3; b = 7;", {W(Op::PushOne)}, op, room);
      expectSame("a = 3; b = 7;", kLoadB, op, room);
    }
}

TEST_F(VariableAccessPaths, ADoubleWithALogicalScalarIsTheDoubleWithZeroOrOne) {
  // z + strcmp(...) and its like: a logical scalar beside a real double
  // scalar gives, bit for bit, what the double 0 or 1 gives in its place.
  const char* const kFirst[] = {"a = 3;", "a = -0;", "a = NaN;", "a = -Inf;", "a = 0;", "a = 2.5;"};
  const char* const kSecond[] = {"b = true; e = 1;", "b = false; e = 0;", "b = 2 > 1; e = 1;"};
  for (const Op op : {Op::Plus, Op::Minus, Op::Times, Op::Rdivide, Op::Ldivide})
    for (const char* first : kFirst)
      for (const char* second : kSecond) {
        const std::string setup = std::string(first) + " " + second + " r = 0;";
        const std::string label = setup + " " + OpcodeMnemonic(static_cast<int>(op));
        const auto code = [&](const char* operand) {
          return [this, op, operand] {
            return std::vector<int16_t>{W(Op::LoadVar), Var("a"), W(Op::LoadVar), Var(operand), W(op),
                                        W(Op::StoreVar), Var("r")};
          };
        };
        const Outcome withDouble = Interpreted(setup, -1, code("e"));
        const std::vector<uint64_t> want = ValueOf("r");
        const Outcome withLogical = Interpreted(setup, -1, code("b"));
        ASSERT_EQ(withLogical.st, withDouble.st) << label;
        EXPECT_EQ(withLogical.stacks, withDouble.stacks) << label;
        EXPECT_EQ(ValueOf("r"), want) << label;
      }
}

TEST_F(VariableAccessPaths, ALoopsStepStoresItsCounterAsThePushAndTheStoreWould) {
  // for k = lo:hi (or lo:st:hi), acc = acc + k. The step of a double range
  // writes k in place; a Nop between the step and the store keeps them apart,
  // so that the same interpreter pushes the value and stores it.
  const char* const kCounters[] = {"k = 7;",   "k = [];",   "k = [1 2];",       "k = int8(3);",
                                   "k = 'a';", "k = 1+2i;", "global k; k = 2;", "k = {1};"};
  const char* const kRanges[] = {"lo = 1; st = 1; hi = 4;",          "lo = 3; st = 1; hi = 1;",
                                 "lo = 0.5; st = -0.25; hi = -0.5;", "lo = -0; st = 2; hi = 0;",
                                 "lo = 1; st = 0; hi = 3;",          "lo = NaN; st = 1; hi = 3;",
                                 "lo = 1; st = 1; hi = 1e5;"};
  auto loop = [&](bool withStep, bool apart) {
    std::vector<int16_t> w = {W(Op::LoadVar), Var("lo")};
    if (withStep) w.insert(w.end(), {W(Op::LoadVar), Var("st")});
    w.insert(w.end(), {W(Op::LoadVar), Var("hi"), W(Op::RangeIterator), static_cast<int16_t>(withStep ? 3 : 2)});
    const size_t step = w.size();
    w.insert(w.end(), {W(Op::ForNextRange), 0});
    if (apart) w.push_back(W(Op::Nop));
    w.insert(w.end(), {W(Op::StoreVar), Var("k"), W(Op::LoadVar), Var("acc"), W(Op::LoadVar), Var("k"), W(Op::Plus),
                       W(Op::StoreVar), Var("acc"), W(Op::LoadVar), Var("acc"), W(Op::PushSmallInt), 40, W(Op::Gt),
                       W(Op::JumpIfTrue), 2});
    // The back jump; a sum past 40 leaves the loop with the range on the stack.
    w.insert(w.end(), {W(Op::Jump), static_cast<int16_t>(step - (w.size() + 2))});
    w[step + 1] = static_cast<int16_t>(w.size() - (step + 2));
    return w;
  };
  for (const char* counter : kCounters)
    for (const char* range : kRanges)
      for (const bool withStep : {false, true})
        for (const int64_t room : {-1, 0, 1, 2, 3}) {
          const std::string setup = std::string("acc = 0; ") + range + " " + counter;
          const std::string label = setup + (withStep ? " lo:st:hi" : " lo:hi") + " room " + std::to_string(room);
          const Outcome general = Interpreted(setup, room, [&] { return loop(withStep, true); });
          const std::vector<uint64_t> k = ValueOf("k"), acc = ValueOf("acc");
          const Outcome stepped = Interpreted(setup, room, [&] { return loop(withStep, false); });
          ExpectSameRun(stepped, general, label);
          EXPECT_EQ(ValueOf("k"), k) << label;
          EXPECT_EQ(ValueOf("acc"), acc) << label;
        }
}

TEST_F(VariableAccessPaths, AStoreAfterScalarArithmeticMatchesTheStepsApart) {
  // c = a op operand: the result computed in place goes straight into c. A
  // Nop before the StoreVar keeps the steps apart; a Nop before the
  // operation makes it take both operands from the stack.
  const char* const kSetups[] = {"a = 3; b = 2; c = 1;",     "a = 3; b = 2; c = [1 2 3];",
                                 "a = 3; b = 2; c = 'x';",   "a = 3; b = 2; c = 1; clear c",
                                 "a = [1 2]; b = 2; c = 1;", "a = int8(3); b = 2; c = 1;"};
  const std::vector<std::vector<int16_t>> kOperands = {
      {W(Op::PushOne)}, {W(Op::PushSmallInt), 7}, {W(Op::PushDouble), 0, 0, 0, 0}, {W(Op::LoadVar), -1}};
  auto code = [&](const std::vector<int16_t>& operand, bool operationApart, Op op, bool storeApart) {
    std::vector<int16_t> w = {W(Op::LoadVar), Var("a")};
    w.insert(w.end(), operand.begin(), operand.end());
    if (operand[0] == W(Op::LoadVar)) w.back() = Var("b");
    if (operationApart) w.push_back(W(Op::Nop));
    w.push_back(W(op));
    if (storeApart) w.push_back(W(Op::Nop));
    w.insert(w.end(), {W(Op::StoreVar), Var("c"), W(Op::LoadVar), Var("c")});
    return w;
  };
  for (const char* setup : kSetups)
    for (const auto& operand : kOperands)
      for (const bool operationApart : {false, true})
        for (const Op op : {Op::Plus, Op::Ldivide, Op::Mtimes}) {
          const std::string label = std::string(setup) + " " + OpcodeMnemonic(operand[0]) + " " +
                                    OpcodeMnemonic(static_cast<int>(op)) + (operationApart ? " apart" : "");
          const Outcome apart = Interpreted(setup, -1, [&] { return code(operand, operationApart, op, true); });
          const std::vector<uint64_t> c = ValueOf("c");
          const Outcome together = Interpreted(setup, -1, [&] { return code(operand, operationApart, op, false); });
          ExpectSameRun(together, apart, label);
          EXPECT_EQ(ValueOf("c"), c) << label;
        }
}

TEST_F(VariableAccessPaths, SumOfAVariableMatchesTheBuiltin) {
  // Vectors are summed where they lie. A Nop between the load and the sum
  // keeps them apart, so the same interpreter runs the general way; other
  // values take it in both (an integer or logical sum goes through the
  // overload step that only the interpreter takes).
  const char* const kValues[] = {"x = [1 2 3 4];",
                                 "x = [1; 2; 3];",
                                 "x = -0;",
                                 "x = [-0 -0];",
                                 "x = [1e308 1e308 -Inf];",
                                 "x = [Inf -Inf 1];",
                                 "x = [NaN 1 2];",
                                 "x = [0.1 0.2 0.3 -0.6];",
                                 "x = [1e16 1 -1e16 1];",
                                 "x = [1 2; 3 4];",
                                 "x = [];",
                                 "x = zeros(1, 0);",
                                 "x = [1+2i 3];",
                                 "x = int8([1 2 3]);",
                                 "x = [true false true];",
                                 "x = 'abc';",
                                 "x = {1, 2};"};
  const auto sum = [&] { return std::vector<int16_t>{W(Op::LoadVar), Var("x"), W(Op::Sum), 1}; };
  const auto apart = [&] { return std::vector<int16_t>{W(Op::LoadVar), Var("x"), W(Op::Nop), W(Op::Sum), 1}; };
  auto expectSame = [&](const std::string& setup, int64_t room, const std::string& label) {
    const Outcome general = Interpreted(setup, room, apart);
    const Outcome inPlace = Interpreted(setup, room, sum);
    ExpectSameRun(inPlace, general, label);
  };
  for (const char* value : kValues) expectSame(value, -1, value);
  // Near a full stack the vector is summed in place only where its copy and
  // the result would have fitted, so that a short stack fails as before.
  for (int64_t room = 0; room <= 8; ++room) expectSame("x = [1 2 3];", room, "room " + std::to_string(room));
}

TEST_F(VariableAccessPaths, ALargeVariableWithAnAlignedConstantMatchesTheStepsApart) {
  // r = x op c and r = find(x rel c) on a variable read where it lies. The
  // compiler pads a double constant with zero to three Nops, as its position
  // asks; whatever the padding, the step reads the constant and runs on from
  // the instruction after the store. A Nop before the operation keeps the
  // steps apart.
  const std::string setup = "x = mod((1:300) * 37, 101) / 100; x(5) = NaN; r = 1; r2 = 0;";
  auto code = [&](int nops, Op op, bool find, bool apart) {
    std::vector<int16_t> w = {W(Op::LoadVar), Var("x")};
    w.insert(w.end(), nops, W(Op::Nop));
    const double c = 0.5;
    w.insert(w.end(), {W(Op::PushDouble), 0, 0, 0, 0});
    std::memcpy(&w[w.size() - 4], &c, sizeof c);
    if (apart) w.push_back(W(Op::Nop));
    w.push_back(W(op));
    if (find) w.insert(w.end(), {W(Op::Find), 1, 1});
    w.insert(w.end(), {W(Op::StoreVar), Var("r"), W(Op::PushSmallInt), 7, W(Op::StoreVar), Var("r2")});
    return w;
  };
  for (int nops = 0; nops <= 3; ++nops)
    for (const Op op : {Op::Gt, Op::Plus, Op::Le})
      for (const bool find : {false, true}) {
        if (find && op == Op::Plus) continue;
        const std::string label = std::to_string(nops) + " Nops " + OpcodeMnemonic(static_cast<int>(op)) +
                                  (find ? " find" : "");
        const Outcome general = Interpreted(setup, -1, [&] { return code(nops, op, find, true); });
        const std::vector<uint64_t> r = ValueOf("r"), r2 = ValueOf("r2");
        const Outcome inPlace = Interpreted(setup, -1, [&] { return code(nops, op, find, false); });
        ExpectSameRun(inPlace, general, label);
        EXPECT_EQ(ValueOf("r"), r) << label;
        EXPECT_EQ(ValueOf("r2"), r2) << label;
      }
}

TEST_F(VariableAccessPaths, ACallTakingAVariablesArrayLendsItAndEndsAsTheGeneralCall) {
  // f(x) of a large array in x: the callee's slot shares x's block. A Nop
  // between the load and the call keeps them apart, so the same interpreter
  // copies the array the general way. Both end with the same status and x as
  // it was; after success with the same stacks, and a callee that only reads
  // leaves the heap's blocks in use as they were before the call (x's too, its
  // holders counted back), where a callee that changes its argument takes the
  // copy the general call took.
  const char* const kValues[] = {"x = zeros(1, 300) + 0.5;", "x = int8(ones(40, 40));", "x = (1:300) * 1i;",
                                 "x = [1 2 3];", "x = num2cell(1:300);"};
  const bool kLent[] = {true, false, true, false, false};
  const char* const kCallees[] = {"function y = f(v)\ny = v(end) + numel(v);", "function y = f(v)\nv(1) = 7;\ny = v;",
                                  "function y = f(varargin)\ny = varargin{1};", "function y = f(v)\nerror('refused');"};
  const bool kOnlyReads[] = {true, false, false, true};
  struct CallRun {
    Outcome outcome;
    std::vector<uint64_t> heapBefore, x;
  };
  auto run = [&](const std::string& setup, const char* callee, int64_t room, int64_t heapRoom, bool apart) {
    Prepare(setup, -1);
    int32_t entry = 0;
    EXPECT_EQ(DeclareFunction(ctx, "f", 1, nullptr, 0, 0, false, false, 0, &entry), kOk);
    EXPECT_EQ(CompileStoredFunction(ctx, entry, callee, static_cast<int32_t>(std::strlen(callee)), false, 1), kOk);
    if (room >= 0) FillData(room);
    // Leaves the heap without a free block of heapRoom cells or more.
    for (int32_t size = 1 << 20, taken = 0; heapRoom >= 0 && size >= 1; size /= 2)
      while (size >= heapRoom && AllocateHeapBlock(ctx, size, &taken) == kOk) {
      }
    // The call at the same place both ways: the positions a failure records
    // must not differ by the Nop.
    std::vector<int16_t> code{W(Op::LoadVar), Var("x")};
    code.insert(apart ? code.end() : code.begin(), W(Op::Nop));
    code.insert(code.end(), {W(Op::CallFunction), static_cast<int16_t>(entry), 1, 1});
    CallRun r;
    r.heapBefore = HeapCells();
    const StatusCode st = Run(code);
    r.outcome = Outcome{st, Take(), HeapCells()};
    r.x = ValueOf("x");
    return r;
  };
  auto expectSame = [&](int value, int callee, int64_t room, int64_t heapRoom, const std::string& label) {
    const auto general = run(kValues[value], kCallees[callee], room, heapRoom, true);
    const auto direct = run(kValues[value], kCallees[callee], room, heapRoom, false);
    ASSERT_EQ(direct.outcome.st, general.outcome.st) << label;
    EXPECT_EQ(direct.x, general.x) << label;
    EXPECT_EQ(general.x, [&] {
      Prepare(kValues[value], -1);
      return ValueOf("x");
    }()) << label;
    if (general.outcome.st != kOk) return;
    EXPECT_EQ(direct.outcome.stacks, general.outcome.stacks) << label;
    if (kLent[value] && kOnlyReads[callee])
      EXPECT_EQ(BlocksInUse(direct.outcome.heap), BlocksInUse(direct.heapBefore)) << label;
    else
      EXPECT_EQ(direct.outcome.heap, general.outcome.heap) << label;
  };
  for (int value = 0; value < static_cast<int>(std::size(kValues)); ++value)
    for (int callee = 0; callee < static_cast<int>(std::size(kCallees)); ++callee)
      expectSame(value, callee, -1, -1, std::string(kValues[value]) + " " + kCallees[callee]);
  // A stack or a heap short of room fails as the general call fails.
  for (int64_t room = 298; room <= 304; ++room) expectSame(0, 0, room, -1, "room " + std::to_string(room));
  for (int64_t heapRoom : {8, 200, 302, 303, 400, 700})
    expectSame(0, 1, -1, heapRoom, "heap room " + std::to_string(heapRoom));
  // Lent, not copied: without a free block that a copy of x would fit in, a
  // callee that only reads still runs, where the general call has no room.
  EXPECT_EQ(run(kValues[0], kCallees[0], -1, 200, false).outcome.st, kOk);
  EXPECT_EQ(run(kValues[0], kCallees[0], -1, 200, true).outcome.st, kHeapFull);
}

TEST_F(VariableAccessPaths, AppendsToARowMatchTheConcatenation) {
  // v = [v x] appended in place leaves every variable holding what the
  // concatenation and the store make, and the stacks as they were; a Nop
  // after the load keeps the steps apart, so the same interpreter runs the
  // general way. Which block holds v may differ: it grows where it lies, or
  // moves with room to spare, where the general path takes a new one.
  // v first, so that its block cannot grow where it lies, or last.
  const char* const kSetups[] = {
      "v = [1 2 3]; w = [4 5]; c = 'de';", "w = [4 5]; c = 'de'; v = [1 2 3];", "v = 'abcdefgh'; w = -0; c = 'de';",
      "w = -0; c = 'de'; v = 'abcdefgh';", "v = 7; w = -0; c = 'd';",           "v = 'a'; w = 1; c = 'xyz';",
      "v = [1; 2]; w = 3; c = 'd';",       "v = []; w = 3; c = 'd';",           "v = ''; w = 3; c = 'd';",
      "v = int8([1 2]); w = 3; c = 'd';",  "v = [1i 2]; w = 3; c = 'd';",       "v = {1, 2}; w = 3; c = 'd';"};
  const std::vector<std::vector<int16_t>> kAppended = {
      {W(Op::PushZero)},         {W(Op::PushOne)},
      {W(Op::PushSmallInt), -3}, {W(Op::PushString8), 2, 'x' | ('y' << 8)},
      {W(Op::PushString8), 0},   {W(Op::LoadVar), 0},
      {W(Op::LoadVar), 1},       {W(Op::LoadVar), 2}};
  struct Result {
    StatusCode st;
    size_t words;
    std::vector<uint64_t> cells;
    std::vector<std::vector<uint64_t>> values;  // v, w and c: descriptor, then cells
  };
  auto run = [&](const std::string& setup, const std::vector<int16_t>& appended, bool apart) {
    Prepare(setup, -1);
    std::vector<int16_t> x = appended;
    if (x[0] == W(Op::LoadVar)) x[1] = Var(x[1] == 0 ? "v" : x[1] == 1 ? "w" : "c");
    std::vector<int16_t> code{W(Op::LoadVar), Var("v")};
    if (apart) code.push_back(W(Op::Nop));
    code.insert(code.end(), x.begin(), x.end());
    code.insert(code.end(), {W(Op::Horzcat), 2, W(Op::StoreVar), Var("v")});
    Result r{Run(code), 0, {}, {}};
    const Snapshot stacks = Take();
    r.words = stacks.words.size();
    r.cells = stacks.cells;
    for (const char* name : {"v", "w", "c"}) r.values.push_back(ValueOf(name));
    return r;
  };
  for (const char* setup : kSetups)
    for (const auto& appended : kAppended) {
      const std::string label = std::string(setup) + " appending " + std::to_string(appended[0]);
      const Result general = run(setup, appended, true);
      const Result direct = run(setup, appended, false);
      ASSERT_EQ(direct.st, general.st) << label;
      if (direct.st != kOk) continue;
      EXPECT_EQ(direct.words, general.words) << label;
      EXPECT_EQ(direct.cells, general.cells) << label;
      EXPECT_EQ(direct.values, general.values) << label;
    }
  // A row grown many times keeps every element, in place or moved: the heap
  // is filled with small blocks and every other one is freed, so that v
  // keeps running into a block in use and moving.
  Prepare("v = [0 1]; w = 2;", -1);
  int32_t large = 0;
  ASSERT_EQ(AllocateHeapBlock(ctx, 1024, &large), kOk);
  std::vector<int32_t> fillers;
  for (int32_t size = 32, taken = 0; size >= 1; size /= 2)
    while (AllocateHeapBlock(ctx, size, &taken) == kOk) fillers.push_back(taken);
  for (size_t k = 0; k < fillers.size(); k += 2) FreeHeapBlock(ctx, fillers[k]);
  FreeHeapBlock(ctx, large);
  const std::vector<int16_t> code{W(Op::LoadVar), Var("v"), W(Op::LoadVar),  Var("w"),
                                  W(Op::Horzcat), 2,        W(Op::StoreVar), Var("v")};
  for (int k = 2; k < 200; ++k) {
    ctx->heapBase[BaseVariableValue("w") + kVariableHeaderCells].f = k;
    ASSERT_EQ(Run(code), kOk) << k;
  }
  const int32_t held = BaseVariableValue("v");
  ASSERT_EQ(VariableDescriptor(ctx, held).cells, 200);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(ctx->heapBase[held + kVariableHeaderCells + k].f, k) << k;
}

TEST_F(VariableAccessPaths, AssignmentsAtTheEndOrAVariableIndexMatchTheIndexedAssignment) {
  // x(end + 1) = y and x(k) = y taken where x lies leave x, y and k as the
  // reference, the index and the indexed assignment leave them; a Nop after
  // the reference keeps the steps apart, so the same interpreter runs the
  // general way.
  const char* const kTargets[] = {"x = [1 2 3];",    "x = [1; 2];",      "x = [];",   "x = 5;",      "x = zeros(1, 0);",
                                  "x = [1 2; 3 4];", "x = int8([1 2]);", "x = 'ab';", "x = [1i 2];", "x = {1};"};
  const char* const kValues[] = {"y = 7;", "y = NaN;", "y = -0;", "y = int8(3);", "y = [1 2];", "y = 2i;"};
  const char* const kIndices[] = {"k = 1;",     "k = 2;",       "k = 3;",     "k = 4;",   "k = 5;",
                                  "k = 0;",     "k = 2.5;",     "k = NaN;",   "k = -1;",  "k = Inf;",
                                  "k = 1e300;", "k = int8(2);", "k = [1 2];", "k = true;"};
  auto run = [&](const std::string& setup, bool atEnd, bool apart, int64_t room = -1) {
    Prepare(setup, room);
    std::vector<int16_t> code{W(Op::LoadVar), Var("y"), W(Op::RefVarForAssign), Var("x")};
    if (apart) code.push_back(W(Op::Nop));
    if (atEnd)
      code.insert(code.end(), {W(Op::IndexEnd), 0, 1, 1, W(Op::PushOne), W(Op::Plus)});
    else
      code.insert(code.end(), {W(Op::LoadVar), Var("k")});
    code.insert(code.end(), {W(Op::IndexVarForAssign), 1, 0});
    const StatusCode st = Run(code);
    const Snapshot stacks = Take();
    return std::make_tuple(st, stacks.words.size(), stacks.cells, ValueOf("x"), ValueOf("y"), ValueOf("k"));
  };
  auto expectSame = [&](const std::string& setup, bool atEnd, int64_t room = -1) {
    const auto general = run(setup, atEnd, true, room);
    const auto direct = run(setup, atEnd, false, room);
    ASSERT_EQ(std::get<0>(direct), std::get<0>(general)) << setup;
    if (std::get<0>(direct) != kOk) return;
    EXPECT_EQ(direct, general) << setup;
  };
  for (const char* target : kTargets)
    for (const char* value : kValues) {
      expectSame(std::string(target) + " " + value, true);
      for (const char* index : kIndices) expectSame(std::string(target) + " " + value + " " + index, false);
    }
  // A stack short of room fails as the general path fails.
  for (int64_t room = 0; room <= 10; ++room) {
    expectSame("x = [1 2 3]; y = 7; k = 4;", true, room);
    expectSame("x = [1 2 3]; y = 7; k = 4;", false, room);
  }
}

}  // namespace

TEST_F(VariableAccessPaths, StepsAfterAGeneralStepSeeTheStacksItLeft) {
  // The loop keeps the stack lengths between its own steps; after a step that
  // works on the context alone (a handler, a read of an element, a field or
  // a sum in place) the next step must see the lengths that step left.
  struct Case {
    const char* setup;
    const char* statement;
    double y;
  };
  const Case kCases[] = {
      {"v = [1 2 3];", "y = sum(v) + 1;", 7},
      {"v = [1 2 3];", "y = v(2) + 1;", 3},
      {"v = [1 2 3]; k = 3;", "y = 2 * v(k);", 6},
      {"s.f = 2;", "y = s.f * 3;", 6},
      {"c = {4};", "y = c{1} - 1;", 3},
      {"x = 2;", "y = -x + 1;", -1},
      {"x = 2;", "y = 1; if x > 1 && x < 3, y = y + 4; end", 5},
      {"", "y = 0; for k = [1 2 3], y = y + k; end", 6},
      {"v = [1 2 3];", "y = 0; for k = 1:3, y = y + v(k) * 2; end", 12},
  };
  for (const Case& c : kCases) {
    Prepare(c.setup, -1);
    ASSERT_EQ(Command(c.statement), kOk) << c.statement;
    const std::vector<uint64_t> y = ValueOf("y");
    ASSERT_EQ(y.size(), 4u) << c.statement;
    EXPECT_EQ(std::bit_cast<double>(y[3]), c.y) << c.statement;
  }
}

// Room for about a thousand frames, so that a recursion meets a break poll
// before the stacks fill.
class DeepRecursion : public StackFixture {
 protected:
  DeepRecursion() : StackFixture({.blockCells = 1024 * 1024, .messages = true}) {}
};

TEST_F(DeepRecursion, ARecursionWithoutJumpsStillSeesABreak) {
  // Calls and returns the loop runs itself leave out its outer pass; a
  // recursion with no jump in it must still poll for a break.
  ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  int32_t entry = 0;
  const char* callee = "function y = f(v)\ny = f(v + 1);";
  ASSERT_EQ(DeclareFunction(ctx, "f", 1, nullptr, 0, 0, false, false, 0, &entry), kOk);
  ASSERT_EQ(CompileStoredFunction(ctx, entry, callee, static_cast<int32_t>(std::strlen(callee)), false, 1), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  const std::vector<int16_t> code{W(Op::CallFunction), static_cast<int16_t>(entry), 1, 1, W(Op::EndOfThreadCode)};
  std::memcpy(ctx->codeBase + ctx->codeTop, code.data(), code.size() * sizeof(int16_t));
  ctx->pc = {kCodeArea, 0, {}, ctx->codeTop * 2};
  int polls = 0;
  ctx->breakPoll = [](void* data) { return ++*static_cast<int*>(data) >= 2; };
  ctx->breakPollData = &polls;
  EXPECT_EQ(RunInterpreter(ctx, 0), kHalted);
  EXPECT_EQ(polls, 2);
}

TEST_F(VariableAccessPaths, ACallTheLoopEntersItselfEndsAsThroughItsHandler) {
  // The loop enters a compiled user function itself; entered through the
  // instruction's handler instead, the callee must run to the same end: the
  // same status, stacks and heap, for calls the loop takes and calls it
  // leaves to the handler (varargin, more outputs than declared, too many
  // inputs, an output left unset, an error in the callee).
  struct Case {
    const char* callee;
    int16_t nargin, nargout;
  };
  const Case kCases[] = {
      {"function y = f(v)\ny = v + 1;", 1, 1},
      {"function y = f(v)\ny = v + 1;", 1, 0},
      {"function [a, b] = f(v)\nb = v;\na = 2 * v;", 1, 2},
      {"function [a, b] = f(v)\nb = v;\na = 2 * v;", 1, 3},
      {"function f(v)\nq = v;", 1, 0},
      {"function y = f(v, w)\ny = v;", 1, 1},
      {"function y = f(v, w)\ny = w;", 2, 1},
      {"function y = f(v)\ny = v;", 2, 1},
      {"function y = f(varargin)\ny = varargin{end};", 2, 1},
      {"function varargout = f(v)\nvarargout{1} = v;", 1, 1},
      {"function y = f(v)\nz = v;", 1, 1},
      {"function y = f(v)\nerror('refused');", 1, 1},
  };
  // Calls of functions of scalars leave no frame at all: ScalarCalls has them.
  struct FramesOnly {
    FramesOnly() { scalarCallsOff = true; }
    ~FramesOnly() { scalarCallsOff = false; }
  } framesOnly;
  const char* const kValues[] = {"x = 2.5;", "x = [1 2 3];", "x = 'text';", "x = {1, 'a'};"};
  int32_t entry = 0;
  auto run = [&](const Case& c, const char* value, bool handler) {
    Prepare(value, -1);
    EXPECT_EQ(DeclareFunction(ctx, "f", 1, nullptr, 0, 0, false, false, 0, &entry), kOk);
    EXPECT_EQ(CompileStoredFunction(ctx, entry, c.callee, static_cast<int32_t>(std::strlen(c.callee)), false, 1), kOk);
    for (int k = 0; k < c.nargin; ++k)
      EXPECT_EQ(RunOpcodeHandler(ctx, std::vector<int16_t>{W(Op::LoadVar), Var("x")}.data()), kOk);
    const std::vector<int16_t> code{W(Op::CallFunction), static_cast<int16_t>(entry), c.nargin, c.nargout,
                                    W(Op::EndOfThreadCode)};
    int16_t* ins = ctx->codeBase + ctx->codeTop;
    std::memcpy(ins, code.data(), code.size() * sizeof(int16_t));
    ctx->pc = {kCodeArea, 0, {}, ctx->codeTop * 2};
    StatusCode st = kOk;
    if (handler) {
      SetProgramCounter(ctx, ins + 4);
      st = RunOpcodeHandler(ctx, ins);
      if (st == kOk) st = RunInterpreter(ctx, 0);
    } else {
      st = RunInterpreter(ctx, 0);
    }
    return Outcome{st, Take(), HeapCells()};
  };
  for (const Case& c : kCases)
    for (const char* value : kValues) {
      const std::string label = std::string(value) + " " + c.callee + " nargin " + std::to_string(c.nargin) +
                                " nargout " + std::to_string(c.nargout);
      const Outcome viaHandler = run(c, value, true);
      // A call its handler refuses at entry ends the run as no handler's
      // status can show; those are left to the script tests.
      if (viaHandler.st != kOk && std::strstr(c.callee, "refused") == nullptr) continue;
      ExpectSameRun(run(c, value, false), viaHandler, label);
    }
}

// Counted loops whose bodies are scalar assignments run their rounds at
// once, in registers. Run one round at a time instead (the loop suspended at
// every backward jump, which never runs them at once), every loop must end
// the same: the same status, stacks (the base frame's line among them) and
// heap. The loops run as command lines with line markers, in the base frame.
class ScalarLoops : public VariableAccessPaths {
 protected:
  using VariableAccessPaths::VariableAccessPaths;
  Outcome RunLoop(const std::string& setup, const std::string& loop, bool roundByRound) {
    Prepare(setup, -1);
    SetLineInfoFlag(ctx, 1);
    StatusCode st = EvaluateCommandLine(ctx, loop.data(), static_cast<int32_t>(loop.size()), false);
    if (st == kSuspended) {
      do {
        st = RunInterpreter(ctx, roundByRound ? 1 : 0);
      } while (roundByRound && st == kSuspended);
    }
    return {st, Take(), HeapCells()};
  }

  // Runs the loop with a break poll that asks for a break at its poll number
  // haltAt; the polls it was asked.
  int RunToBreak(const std::string& loop, int haltAt) {
    EXPECT_EQ(EvaluateCommandLine(ctx, loop.data(), static_cast<int32_t>(loop.size()), false), kSuspended);
    struct Polls {
      int asked, haltAt;
    } polls{0, haltAt};
    ctx->breakPoll = [](void* data) {
      auto* p = static_cast<Polls*>(data);
      return ++p->asked >= p->haltAt;
    };
    ctx->breakPollData = &polls;
    EXPECT_EQ(RunInterpreter(ctx, 0), kHalted);
    ctx->breakPoll = nullptr;
    return polls.asked;
  }
};

TEST_F(ScalarLoops, RoundsRunAtOnceEndAsRunOneByOne) {
  const std::string kVariables = "s = 0; x = 1; y = 2; t = 0; z = 0; k = 0; ";
  struct Case {
    std::string setup;
    const char* loop;
  };
  const Case kCases[] = {
      {kVariables, "for k = 1:1200\ns = s + 1./(k.*k);\nend"},
      {kVariables, "for k = 1:0\ns = s + 1;\nend"},
      {kVariables, "for k = 1:1\ns = s + 1;\nend"},
      // Reads after stores, the divisions, a double constant, a stepped range.
      {kVariables, "for k = 10:-3:-5\ny = x - 2.5*k;\nx = y \\ 3;\nt = k / 0;\nz = t - t;\nend"},
      {kVariables, "for k = 0.5:0.25:2\nz = 7;\nt = k;\ns = s * t - z / x;\nend"},
      {kVariables, "for k = 1:3\ny = x;\nx = s;\ns = y;\nend"},
      {"s = NaN; x = -0; k = 0; ", "for k = 1:4\ns = s + x;\nx = x * -1;\nend"},
      {"s = -Inf; k = 0; ", "for k = 1:4\ns = s + Inf;\nend"},
      {"s = 0; x = 0; k = 0; ", "for k = 1:2\ns = -x;\nx = -s;\nend"},
      // The loop variable and a variable stored without a value yet: the
      // first round runs step by step.
      {"s = 0; ", "for k = 1:700\nw = k * 2;\ns = s + w;\nend"},
      // Values that are not real double scalars keep their own arithmetic.
      {"s = int8(100); k = 0; ", "for k = 1:300\ns = s + 1;\nend"},
      {"s = [1 2]; k = 0; ", "for k = 1:3\ns = s + k;\nend"},
      {"s = 1 + 2i; k = 0; ", "for k = 1:3\ns = s * 2;\nend"},
      {"s = 'a'; k = 0; ", "for k = 1:3\ns = s + 1;\nend"},
      {"s = true; k = 0; ", "for k = 1:3\ns = s + 1;\nend"},
      {"s = single(1); k = 0; ", "for k = 1:3\ns = s / 3;\nend"},
      {"s = 0; k = 0; x = 5; ", "for k = 1:600\ns = s + k;\nif k == 300\nx = [1 2];\nend\nend"},
      {"s = 0; k = 0; x = 5; ", "for k = 1:600\ns = s + x;\nx = [k k];\nx = k;\nend"},
      // A loop inside another: the inner one runs at once, the outer step by step.
      {kVariables, "for j = 1:3\nfor k = 1:600\ns = s + k / j;\nend\ns = s - j;\nend"},
      // Elements read and written in place; an index that is not an
      // element's stops the round before its statement, which then fails,
      // grows the array or reads as its steps do.
      {"x = zeros(1, 10); k = 0; ", "for k = 2:10\nx(k) = x(k - 1) + k;\nend"},
      {"x = [1 2; 3 4; 5 6]; s = 0; k = 0; ", "for k = 1:6\ns = s * 10 + x(k);\nx(k) = -s;\nend"},
      {"a = zeros(1, 5); b = 1:5; k = 0; ", "for k = 1:5\na(k) = b(k) * 2;\nb(k) = a(k) - 1;\nend"},
      {"x = [1 2 3]; s = 0; k = 0; ", "for k = 1:5\ns = s + 1;\ns = s + x(k);\nend"},
      {"x = [1 2 3]; k = 0; ", "for k = 1:6\nx(k) = k * 2;\nend"},
      {"x = []; k = 0; ", "for k = 1:4\nx(k) = k;\nend"},
      // A block that cannot grow where it lies moves.
      {"x = 5; y = 2; k = 0; ", "for k = 2:40\nx(k) = k;\nx(1) = x(1) + y;\nend"},
      {"x = [1 2 3]; s = 0; k = 0; ", "for k = 0.5:0.5:2\ns = x(k);\nend"},
      {"x = [1 2 3]; s = 0; i = NaN; k = 0; ", "for k = 1:2\ns = k;\ns = x(i);\nend"},
      {"x = int8([1 2 3]); s = 0; k = 0; ", "for k = 1:3\nx(k) = k * 100;\nend"},
      {"x = [1 2 3]; s = 0; k = 0; ", "for k = 1:3\nx(k) = k;\ns = x;\nend"},
      // x(end + 1) = y grows a row or column, or fails on a matrix.
      {"x = []; k = 0; ", "for k = 1:600\nx(end + 1) = k / 2;\nend"},
      {"x = zeros(3, 1); s = 0; k = 0; ", "for k = 1:4\nx(end + 1) = x(k) + k;\ns = s + x(k + 1);\nend"},
      {"x = zeros(2); k = 0; ", "for k = 1:3\nx(end + 1) = k;\nend"},
      {"x = int8([1 2]); k = 0; ", "for k = 1:3\nx(end + 1) = k;\nend"},
      {"x = {}; k = 0; ", "for k = 1:3\nx(end + 1) = k;\nend"},
      // Items of lists and cell arrays stored or appended; what the store
      // would not take stops the round before its statement.
      {"c = {}; k = 0; ", "for k = 1:600\nc{k} = k * 2;\nend"},
      {"c = {1, 'a', [1 2]}; k = 0; ", "for k = 1:3\nc{k} = -k;\nend"},
      {"c = {}; x = [1 2 3]; s = 0; k = 0; ", "for k = 1:3\ns = s + x(k);\nc{k + 1} = s;\nend"},
      {"c = cell(2, 2); k = 0; ", "for k = 1:6\nc{k} = k;\nend"},
      {"c = {}; k = 0; ", "for k = 0.5:0.5:2\nc{k} = k;\nend"},
      {"c = {}; k = 0; ", "for k = 1:3\nc{2 * k} = k;\nend"},
      {"c = [1 2]; k = 0; ", "for k = 1:3\nc{k} = k;\nend"},
      {"c = struct('a', 1); k = 0; ", "for k = 1:3\nc{k} = k;\nend"},
      {"c = {1, 2, 3}; k = 0; ", "for k = 1:3\nc{k} = k;\nc(k) = k;\nend"},
      // A body with anything else runs step by step.
      {"s = 0; k = 0; v = zeros(1, 5); ", "for k = 1:5\nv(k + 1) = k;\nv(end) = s;\ns = s + k;\nend"},
  };
  for (const Case& c : kCases) {
    const std::string label = c.setup + c.loop;
    const Outcome atOnce = RunLoop(c.setup, c.loop, false);
    ExpectSameRun(atOnce, RunLoop(c.setup, c.loop, true), label);
  }
}

TEST_F(ScalarLoops, RandomLoopsEndAsRunOneByOne) {
  // Loops made up at random from what the rounds run at once take: scalar
  // variables, constants, every operator, elements read and written at
  // indices in and out of range; some values are no real scalars, and many
  // loops end in an error.
  std::mt19937 random(20261212);
  auto pick = [&](std::initializer_list<const char*> from) {
    return std::string(from.begin()[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)]);
  };
  std::function<std::string(int)> expression = [&](int depth) -> std::string {
    switch (std::uniform_int_distribution<int>(0, depth > 0 ? 5 : 2)(random)) {
      case 0:
        return pick({"s", "y", "k", "k"});
      case 1:
        return pick({"0", "1", "2", "3", "0.5", "1e308"});
      case 2:
        return pick({"a", "b"}) + "(" + pick({"k", "k - 1", "k + 1", "2", "y"}) + ")";
      case 3:
        return "-" + expression(depth - 1);
      default:
        return "(" + expression(depth - 1) + " " + pick({"+", "-", "*", ".*", "/", "./", "\\", ".\\"}) + " " +
               expression(depth - 1) + ")";
    }
  };
  for (int loop = 0; loop < 150; ++loop) {
    std::string body;
    for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n)
      body += pick({"s", "y", "a(k)", "b(k)", "a(k + 1)"}) + " = " + expression(3) + ";\n";
    const std::string setup = pick({"s = 0; ", "s = NaN; ", "s = -Inf; ", "s = int8(3); "}) +
                              pick({"y = 1; ", "y = -0; ", "y = [1 2]; "}) + "k = 0; a = [1 2 3 4 5]; " +
                              pick({"b = zeros(1, 6);", "b = [];", "b = 2;"});
    const std::string text = "for k = " + pick({"1:4", "2:6", "5:-1:1", "1:0.5:3", "1:700"}) + "\n" + body + "end";
    ExpectSameRun(RunLoop(setup, text, false), RunLoop(setup, text, true), setup + text);
  }
}

// A list or cell array the rounds fill in order keeps a gap after the item
// last stored while the run lasts. Its variables must end as the steps leave
// them, whatever the items held and wherever the fill starts, stops or
// leaves the order; the blocks may differ (the gap's room stays with the
// array). The arrays take more than the usual block.
class ItemFills : public ScalarLoops {
 protected:
  ItemFills() : ScalarLoops(size_t{1} << 21) {}
};

TEST_F(ItemFills, ItemsFilledInOrderEndAsRunOneByOne) {
  struct Case {
    const char* setup;
    const char* loop;
  };
  const Case kCases[] = {
      {"c = cell(1, 1500); k = 0; ", "for k = 1:1500\nc{k} = k;\nend"},
      // Items larger and smaller than a number, nested cells among them.
      {"c = num2cell(1:900); c{3} = 'text'; c{400} = {1, {2, 'x'}}; c{401} = zeros(1, 70); c{899} = []; k = 0; ",
       "for k = 1:900\nc{k} = -k;\nend"},
      // A fill that starts and ends inside the array, of a matrix of cells.
      {"c = cell(3, 400); c{1200} = {7}; k = 0; ", "for k = 2:1000\nc{k} = k / 2;\nend"},
      // Past the last item: the array grows.
      {"c = cell(1, 500); k = 0; ", "for k = 1:700\nc{k} = k;\nend"},
      // Out of order: every other item, backwards, a step back at each round.
      {"c = cell(1, 1200); k = 0; ", "for k = 1:2:1199\nc{k} = k;\nend"},
      {"c = cell(1, 1200); k = 0; ", "for k = 1200:-1:1\nc{k} = k;\nend"},
      {"c = cell(1, 1200); k = 0; ", "for k = 2:1200\nc{k} = k;\nc{k - 1} = -k;\nend"},
      // Two arrays filled side by side, one of them a list.
      {"a = cell(1, 800); b = num2list(zeros(1, 800)); b{5} = 'five'; k = 0; ",
       "for k = 1:800\na{k} = k;\nb{k} = 2 * k;\nend"},
      // A round stopped part way: the index is no item's.
      {"c = cell(1, 900); k = 0; ", "for k = 1:0.5:600\nc{k} = k;\nend"},
  };
  const auto values = [this] {
    std::vector<std::vector<uint64_t>> out;
    for (const char* name : {"a", "b", "c"}) {
      const int32_t v = BaseVariableValue(name);
      if (v <= 0) continue;
      const Cell* b = ctx->heapBase + v;
      out.emplace_back(&b->u, &b->u + kVariableHeaderCells + VariableDescriptor(ctx, v).cells);
    }
    return out;
  };
  for (const Case& c : kCases) {
    const std::string label = std::string(c.setup) + c.loop;
    const Outcome atOnce = RunLoop(c.setup, c.loop, false);
    const auto filled = values();
    const Outcome stepped = RunLoop(c.setup, c.loop, true);
    ASSERT_EQ(atOnce.st, stepped.st) << label;
    EXPECT_EQ(atOnce.stacks, stepped.stacks) << label;
    EXPECT_EQ(filled, values()) << label;
  }
}

// A break asked while the gap is open halts the loop with every item in its
// place: those the rounds stored, then the empty ones.
TEST_F(ItemFills, ABreakInAFillLeavesTheItemsPacked) {
  Prepare("c = cell(1, 100000); k = 0;", -1);
  EXPECT_EQ(RunToBreak("for k = 1:100000\nc{k} = k;\nend", 3), 3);
  const double k = BaseScalar("k");
  EXPECT_GT(k, 1000);
  EXPECT_LT(k, 2000);
  ASSERT_EQ(Command("s = 0; n = 0; e = 0; for j = 1:numel(c), if isempty(c{j}), e = e + 1; else, s = s + c{j}; "
                    "n = n + 1; end, end"),
            kOk);
  EXPECT_EQ(BaseScalar("n"), k);
  EXPECT_EQ(BaseScalar("s"), k * (k + 1) / 2);
  EXPECT_EQ(BaseScalar("e"), 100000 - k);
}

// An image holds the block as it stands: the filled array is saved with its
// items packed and the room the fill left after them.
TEST_F(ItemFills, AFilledArrayComesBackFromAnImage) {
  Prepare("c = cell(2, 2500); c{4999} = {'x', 'yz'}; k = 0;", -1);
  ASSERT_EQ(Command("for k = 1:4998\nc{k} = k;\nend"), kOk);
  std::vector<uint8_t> image;
  SaveEngineState(ctx, &image);
  Reset();
  ASSERT_EQ(LoadImageFromMemory(ctx, image), kOk);
  ASSERT_EQ(Command("s = 0; for j = 1:4998, s = s + c{j}; end"), kOk);
  EXPECT_EQ(BaseScalar("s"), 4998.0 * 4999 / 2);
  EXPECT_EQ(Command("if ~strcmp(c{4999}{2}, 'yz') || ~isempty(c{5000}) || size(c, 1) ~= 2 || size(c, 2) ~= 2500, "
                    "error('items'); end"),
            kOk);
}

TEST_F(ScalarLoops, ALongLoopStillSeesTheBreakPoll) {
  // The rounds run at once stop where an outer pass is due: the second poll
  // halts the loop after about two polls' worth of rounds, at a round's end.
  Prepare("s = 0; k = 0;", -1);
  SetLineInfoFlag(ctx, 1);
  EXPECT_EQ(RunToBreak("for k = 1:1e9\ns = s + 1;\nend", 2), 2);
  // Halted after a round, the line is the one of the round's last marker.
  ASSERT_NE(CurrentFrame(ctx), nullptr);
  EXPECT_EQ(CurrentFrame(ctx)->line, 3);
  const double s = BaseScalar("s");
  EXPECT_EQ(s, BaseScalar("k"));
  EXPECT_GT(s, 500);
  EXPECT_LT(s, 1100);
}

// Calls of functions of scalars run without frames. Run with every call
// through its frame instead, each call must end the same: the same status,
// stacks and blocks in use (the frames' freed blocks are garbage either way).
class ScalarCalls : public VariableAccessPaths {
 protected:
  void TearDown() override {
    scalarCallsOff = false;
    VariableAccessPaths::TearDown();
  }

  // Declares the functions (those not declared yet), then compiles them, so
  // that they may call one another.
  void Define(const std::vector<std::string>& sources) {
    std::vector<int32_t> entries;
    for (const std::string& source : sources) {
      const size_t open = source.find('='), paren = source.find('(');
      std::string name = source.substr(open + 1, paren - open - 1);
      name.erase(0, name.find_first_not_of(' '));
      int32_t entry = FindUserFunction(ctx, name.data(), static_cast<int>(name.size()), nullptr, 0, 0, true, nullptr);
      if (entry < 0) {
        EXPECT_EQ(
            DeclareFunction(ctx, name.data(), static_cast<int>(name.size()), nullptr, 0, 0, false, false, 0, &entry),
            kOk);
      } else {
        EXPECT_EQ(DiscardFunctionCode(ctx, entry), kOk);
      }
      entries.push_back(entry);
    }
    for (size_t i = 0; i < sources.size(); ++i)
      EXPECT_EQ(
          CompileStoredFunction(ctx, entries[i], sources[i].data(), static_cast<int32_t>(sources[i].size()), false, 1),
          kOk)
          << sources[i];
  }

  // The in-use blocks by place: header, then cells.
  std::vector<uint64_t> BlocksInUse() {
    std::vector<uint64_t> blocks;
    for (int64_t at = 0; at < ctx->heapSize;) {
      const uint32_t header = ctx->heapBase[at].w[0];
      const int64_t cells = header & kHeapCountMask;
      if ((header & kHeapInUse) != 0)
        for (int64_t k = at; k <= at + cells && k < ctx->heapSize; ++k) blocks.push_back(ctx->heapBase[k].u);
      at += 1 + cells;
    }
    return blocks;
  }

  Outcome RunCall(const std::vector<std::string>& functions, const std::string& call, bool framesOnly) {
    Prepare("", -1);
    Define(functions);
    // Each case's command line is compiled to the same place: no case finds
    // the call sites or loops as another left them.
    scalarCallSites = {};
    untakenScalarLoops = {};
    scalarCallsOff = framesOnly;
    const StatusCode st = Command(call);
    scalarCallsOff = false;
    return {st, Take(), BlocksInUse()};
  }
};

TEST_F(ScalarCalls, CallsEndAsThroughTheirFrames) {
  const std::string fib = "function r = fib(n)\nif n < 2\n  r = n;\nelse\n  r = fib(n - 1) + fib(n - 2);\nend\n";
  const std::string even = "function r = ev(n)\nif n == 0\n  r = 1;\nelse\n  r = od(n - 1);\nend\n";
  const std::string odd = "function r = od(n)\nif n == 0\n  r = 0;\nelse\n  r = ev(n - 1);\nend\n";
  const std::string down = "function r = down(n)\nif n <= 0\n  r = 0;\nelse\n  r = down(n - 1) + 1;\nend\n";
  const std::string ops = "function r = ops(a, b)\nr = (a - b) * 2.5 / b + a \\ b - -a;\nr = +r * a;\n";
  const std::string sign =
      "function r = sgn(x)\nif x ~= x\n  r = x;\nelseif x > 0\n  r = 1;\nelseif x >= 0\n"
      "  r = 1 / x;\nelse\n  r = -1;\nend\n";
  const std::string divide = "function r = dv(a, b)\nr = 0;\nwhile a >= b\n  a = a - b;\n  r = r + 1;\nend\n";
  const std::string unset = "function r = un(n)\nif n > 0\n  r = n;\nend\n";
  const std::string second = "function r = sec(a, b)\nr = b;\n";
  const std::string first = "function r = fst(a, b)\nr = a;\n";
  const std::string row = "function r = row(x)\nr = [x x];\n";
  const std::string viaRow = "function r = via(x)\nr = row(x) + 1;\n";
  const std::string negate = "function r = ng(x)\nr = -x;\n";
  const std::string local = "function r = loc(x)\ny = x * 2;\nif y > 3\n  z = y;\nend\nr = z;\n";
  struct Case {
    std::vector<std::string> functions;
    const char* call;
  };
  const Case kCases[] = {
      {{fib}, "r = fib(15);"},
      {{fib}, "r = fib(-0.5);"},
      {{fib}, "r = fib(0/0);"},
      {{even, odd}, "r = ev(41);"},
      {{down}, "r = down(40);"},
      // Deeper than the stacks hold: the frames fail or grow the block.
      {{down}, "r = down(150);"},
      {{down}, "r = down(250);"},
      {{down}, "r = down(300);"},
      {{down}, "r = down(5000);"},
      {{ops}, "r = ops(3, 4);"},
      {{ops}, "r = ops(-0, 0);"},
      {{ops}, "r = ops(1/0, -1/0);"},
      {{negate}, "r = [ng(0), ng(-0)];"},
      {{sign}, "r = [sgn(0/0), sgn(2), sgn(-0), sgn(0), sgn(-1/0)];"},
      {{divide}, "r = dv(100, 7);"},
      {{divide}, "r = dv(5, 0.5) + dv(1, 2);"},
      // Ends that the frames report: an output never set, a variable read
      // before it is, too many arguments.
      {{unset}, "r = un(1);"},
      {{unset}, "r = un(-1);"},
      {{second}, "r = sec(1);"},
      {{first}, "r = fst(1);"},
      {{first}, "r = fst(1, 2, 3);"},
      {{local}, "r = loc(2);"},
      {{local}, "r = loc(1);"},
      // What is no function of scalars, or no scalar argument.
      {{row}, "r = row(2);"},
      {{row, viaRow}, "r = via(2);"},
      {{fib}, "r = fib([3 4]);"},
      {{fib}, "r = fib(int8(5));"},
      {{fib}, "r = fib(true);"},
      {{fib}, "fib(6);"},
      {{fib}, "[a, b] = fib(6);"},
      // Calls in counted loops run with the loop's rounds; a call that the
      // run leaves to the interpreter stops the round before its statement.
      {{"function r = inc(x)\nr = x + 1;\n"}, "r = 0; for k = 1:1200\nr = inc(r);\nend"},
      {{fib}, "s = 0; for k = 1:700\ns = s + 2 * fib(k / 100 - 3) - k;\nend"},
      {{first, second}, "s = 1; for k = 1:600\ns = fst(s, k) / sec(k, s);\nend"},
      {{"function r = one()\nr = 1;\n"}, "s = 0; for k = 1:600\ns = s + one();\nend"},
      {{negate}, "s = -0; for k = 1:3\ns = ng(s);\nt = ng(0) / k;\nend"},
      {{unset}, "s = 0; for k = 3:-1:-3\ns = s + un(k);\nend"},
      {{unset}, "s = 0; for k = 3:-1:-3\ns = k;\ns = s + un(k);\nend"},
      {{down}, "s = 0; for k = 1:4\ns = s + down(100 * k);\nend"},
      {{first}, "s = 0; for k = 1:3\ns = fst(s, k, 1);\nend"},
      {{row}, "s = 0; for k = 1:3\ns = row(k);\nend"},
      {{fib}, "s = int8(1); for k = 1:3\ns = fib(s);\nend"},
      {{fib}, "x = [1 2 3 4 5]; s = 0; for k = 1:4\ns = s + fib(x(k));\nx(k + 1) = s;\nend"},
      {{ops, fib, down, sign, divide},
       "s = 0; for k = 1:300\ns = ops(k, 2) + fib(5) + down(3) + sgn(k) - dv(k, 3);\nend"},
  };
  for (const Case& c : kCases) {
    // Without frames first: a loop that the run through frames could not take
    // twice would not be tried again.
    const Outcome withoutFrames = RunCall(c.functions, c.call, false);
    ExpectSameRun(withoutFrames, RunCall(c.functions, c.call, true), c.call);
  }
}

TEST_F(ScalarCalls, ALoopOfCallsStillSeesTheBreakPoll) {
  Prepare("", -1);
  Define({"function r = one(x)\nr = x * 0 + 1;\n"});
  int polls = 0;
  ctx->breakPoll = [](void* data) { return ++*static_cast<int*>(data) >= 2; };
  ctx->breakPollData = &polls;
  EXPECT_EQ(Command("s = 0; for k = 1:1e9\ns = s + one(k);\nend"), kHalted);
  EXPECT_EQ(polls, 2);
  // Halted at a call or at a round's end: the rounds before are all done,
  // and every call and round counted as a pass.
  const double s = BaseScalar("s"), k = BaseScalar("k");
  EXPECT_TRUE(s == k || s == k - 1) << s << " " << k;
  EXPECT_GT(s, 250);
  EXPECT_LT(s, 400);
  ctx->breakPoll = nullptr;
  ASSERT_EQ(Command("r = one(10);"), kOk);
  EXPECT_EQ(BaseScalar("r"), 1);
}

TEST_F(ScalarCalls, ResultsAreTheFunctionsValues) {
  // Against values known apart from either run.
  Prepare("", -1);
  Define({"function r = fib(n)\nif n < 2\n  r = n;\nelse\n  r = fib(n - 1) + fib(n - 2);\nend\n",
          "function r = dv(a, b)\nr = 0;\nwhile a >= b\n  a = a - b;\n  r = r + 1;\nend\n"});
  ASSERT_EQ(Command("a = fib(20); b = dv(100, 7); c = fib(1) - fib(0);"), kOk);
  EXPECT_EQ(BaseScalar("a"), 6765);
  EXPECT_EQ(BaseScalar("b"), 14);
  EXPECT_EQ(BaseScalar("c"), 1);
}

TEST_F(ScalarCalls, AFunctionCompiledAgainIsReadAgain) {
  Prepare("", -1);
  Define({"function r = f(x)\nr = x + 1;\n"});
  ASSERT_EQ(Command("a = f(1);"), kOk);
  Define({"function r = f(x)\nr = x * 10;\n"});
  ASSERT_EQ(Command("b = f(1);"), kOk);
  Define({"function r = f(x)\nr = [x x];\n"});
  ASSERT_EQ(Command("c = f(1);"), kOk);
  EXPECT_EQ(BaseScalar("a"), 2);
  EXPECT_EQ(BaseScalar("b"), 10);
  EXPECT_TRUE(std::isnan(BaseScalar("c")));  // a row now
  // A fresh engine puts other words where the same function was, in the
  // same entry, at the same store generation.
  (void)RunCall({"function r = f(x)\nr = x + 1;\n"}, "r = f(1);", false);
  (void)RunCall({"function r = f(x)\nr = x * 10;\n"}, "r = f(1);", false);
  EXPECT_EQ(BaseScalar("r"), 10);
  (void)RunCall({"function r = f(x, y)\nr = x * 10;\n"}, "r = f(1);", false);
  EXPECT_EQ(BaseScalar("r"), 10);
}

TEST_F(ScalarCalls, ALongCallStillSeesTheBreakPoll) {
  Prepare("", -1);
  Define({"function r = fib(n)\nif n < 2\n  r = n;\nelse\n  r = fib(n - 1) + fib(n - 2);\nend\n"});
  int polls = 0;
  ctx->breakPoll = [](void* data) { return ++*static_cast<int*>(data) >= 2; };
  ctx->breakPollData = &polls;
  // fib(60) would take days.
  EXPECT_EQ(Command("r = fib(60);"), kHalted);
  EXPECT_EQ(polls, 2);
  ctx->breakPoll = nullptr;
  // The engine goes on.
  ASSERT_EQ(Command("r = fib(10);"), kOk);
  EXPECT_EQ(BaseScalar("r"), 55);
}
