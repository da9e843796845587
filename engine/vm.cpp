// The virtual machine's loop: entry and nesting, the outer pass (error reset,
// pending calls, break poll), fetch and dispatch with the cheap opcodes
// inline, native opcodes, control results, the error ending and finishing.
#include "engine/vm.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "engine/dispatch.h"
#include "engine/itemgap.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/indexing.h"
#include "engine/instructions.h"
#include "engine/objects.h"
#include "engine/programcounter.h"
#include "engine/registry.h"
#include "engine/repeat.h"
#include "engine/scalarcalls.h"
#include "engine/scalarloops.h"
#include "engine/threads.h"
#include "engine/trace.h"
#include "engine/values/doublemath.h"
#include "engine/values/valuestack.h"
#include "engine/variableaccess.h"
#include "engine/variableoperands.h"

namespace {

// The host's break test costs a call into the host, so the loop asks it on
// one outer pass in this many. A pass ends after every handler call and
// every conditional or backward jump; only the inline cases chain without
// one, so any loop still passes once per round.
constexpr int32_t kPassesPerBreakPoll = 503;

// Opcode -> handler for everything the loop does not run inline; what the
// machine does not bind is the core library's.
using HandlerTable = std::array<OpcodeHandler, kOpcodeCount>;

constexpr HandlerTable BuildHandlerTable() {
  HandlerTable t{};
  for (OpcodeHandler& h : t) h = RunCoreBuiltin;
  for (const OpcodeBinding& b : kMachineOpcodes) t[static_cast<int>(b.op)] = b.handler;
  return t;
}

constexpr HandlerTable kHandlers = BuildHandlerTable();

}  // namespace

StatusCode RunOpcodeHandler(EngineContext* ctx, const int16_t* ins) {
  const auto op = static_cast<uint16_t>(ins[0]);
  return op < kOpcodeCount ? kHandlers[op](ctx, ins) : kNotSupported;
}

namespace {

// A pending call whose start fails is reported like any uncaught error, so
// that nothing fails silently; the interrupted code then goes on.
void ReportPendingCallFailure(EngineContext* ctx, StatusCode st) {
  if (ctx->errorFunction == -1 && ctx->errorPosition <= 0) SetErrorLocation(ctx, st, 0);
  (void)PrintError(ctx, st, true);
}

// Drops everything above a noted descriptor-stack length: frames pushed since
// with their variables, then values.
void UnwindToLength(EngineContext* ctx, int32_t length) {
  if (length > 0) {
    (void)UnwindFrames(ctx, length);
    return;
  }
  // Nothing lay below: every frame and value goes.
  while (CallFrame* f = CurrentFrame(ctx)) {
    if (IsBaseFrame(f)) break;
    (void)UnwindFrames(ctx, ctx->frameIndex);
  }
  if (CurrentFrame(ctx) == nullptr) {
    ctx->descLength = 0;
    ctx->dataTop = 0;
  }
}

// Runs the first queued pending call. The position to return to is already
// in the program counter.
void RunPendingCall(EngineContext* ctx) {
  if (ctx->pendingCount <= 0) return;
  const PendingCall call = ctx->pendingCalls[0];
  --ctx->pendingCount;
  std::memmove(ctx->pendingCalls, ctx->pendingCalls + 1, sizeof(PendingCall) * ctx->pendingCount);
  if (call.function != nullptr) {
    call.function(ctx, call.argument);
    return;
  }
  const auto* block = static_cast<const double*>(call.argument);
  const int32_t mark = ctx->descLength;
  // The count comes from outside the engine: only a whole number in range may
  // become an int (NaN or 1e300 would not convert).
  const double count = block[0];
  const bool whole = count >= 0 && count < INT32_MAX && count == std::trunc(count);
  const int32_t n = whole ? static_cast<int32_t>(count) : -1;
  StatusCode st = whole ? kOk : kBadArg;
  const double* p = block + 1;
  for (int32_t k = 0; k <= n && st == kOk; ++k) {
    st = PushCopiedValue(ctx, p);
    int64_t size = 0;
    if (st == kOk) st = GetValueSize(ctx, 0, &size);
    p += size;
  }
  if (st == kOk) st = CallFunctionFromArgument(ctx, false, 0, n + 1, 0);
  if (st == kOk) return;
  ReportPendingCallFailure(ctx, st);
  UnwindToLength(ctx, mark);
}

// Leaves the run: the running flag is cleared, or left as the run found it
// when the run was a safe nested one.
[[nodiscard]] StatusCode Leave(EngineContext* ctx, uint8_t wasRunning, StatusCode st) {
  CloseItemGap(ctx);
  ctx->running = ctx->pc.safe ? wasRunning : 0;
  if (wasRunning != 0) {
    --ctx->injection.nesting;
  } else {
    ForgetKeptStacks(ctx);
  }
  return st == kWouldBlock ? kSuspended : st;
}

// The values an irregular instruction reads. An indexing instruction reads
// its target (a value or a reference) under the index values, with the new
// value of an assignment and the name of a dynamic field besides; a loop
// step and a short-circuit jump the value on top; Dup the top n. -1 for
// the returns, which leave the frame.
int32_t IrregularInputs(const int16_t* ins) {
  switch (static_cast<Op>(*ins)) {
    case Op::Dup:
      return ins[1];
    case Op::ForNext:
    case Op::ForNextRange:
    case Op::RangeLastValue:
    case Op::OrElseJump:
    case Op::AndAlsoJump:
      return 1;
    default:
      break;
  }
  if (ins[1] < 0 || ins[1] > kMaxIndexDims) return -1;
  const int32_t k = CountIndexValues(ins[1], static_cast<uint16_t>(ins[2]));
  switch (static_cast<Op>(*ins)) {
    case Op::IndexValue:
    case Op::IndexVar:
    case Op::CellIndexValue:
    case Op::IndexGetField:
      return k + 1;
    case Op::IndexGetDynamicField:
    case Op::IndexVarForAssign:
      return k + 2;
    default:
      return -1;
  }
}

// The values an instruction of the machine's or the core library's reads, by
// its opcode's stack effect.
[[gnu::always_inline]] inline int32_t FixedInputs(const int16_t* ins) {
  const int32_t effect = kOpcodeTable[static_cast<uint16_t>(*ins)].effect;
  if (effect == kIrregular) return IrregularInputs(ins);
  const int32_t in = effect >> 4;
  return in >= kFirstOperandCount ? ins[1 + in - kFirstOperandCount] : in;
}

// Native opcode v with its nargin and nargout words; the position after them
// is stored before the call.
[[nodiscard]] StatusCode RunNativeOpcode(EngineContext* ctx, const int16_t* ins) {
  const int v = static_cast<uint16_t>(ins[0]);
  if (v < static_cast<int>(Op::kFirstNativeOpcode) || ctx->libraryCount == 0) return kNotSupported;
  NativeRef n;
  if (!FindNative(ctx, v - static_cast<int>(Op::kFirstNativeOpcode), &n)) return kNotSupported;
  const CallFrame* f = CurrentFrame(ctx);
  if (f != nullptr && f->sandboxed && !IsAllowedInSandbox(n)) return kSecViolation;
  if (n.record->kind > 0) return kWrongType;
  SetProgramCounter(ctx, ins + 3);
  return InvokeNative(ctx, n, ins[1], ins[2]);
}

// The failing operation's name for the message: the builtin's or native's,
// an operator by its token.
void NoteFailingOperation(EngineContext* ctx, const int16_t* ins, StatusCode st) {
  if (ctx->errorFunction == -1 && ctx->errorPosition <= 0) SetErrorLocation(ctx, st, 0);
  if (ctx->failingName[0] != 0 || st == kUserError || st == kHalted) return;
  char name[32];
  GetOpcodeName(ctx, static_cast<uint16_t>(ins[0]), true, name);
  std::memcpy(ctx->failingName, name, sizeof name);
  ctx->failingName[sizeof name] = 0;
}

// Fast paths of the condition test: a real double scalar or a logical scalar.
[[nodiscard]] inline StatusCode PopCondition(EngineContext* ctx, uint8_t* b) {
  const ValueDescriptor& d = *DescriptorAt(ctx, 0);
  if (IsRealScalar(d)) {
    *b = TopData(ctx)->f != 0;
    PopValue(ctx);
    return kOk;
  }
  return PopConditionValue(ctx, b);
}

// The lengths of the two stacks as the loop's inline steps see them: kept in
// locals between the steps, each change written through to the context. A
// step then reads what the step before it wrote without going through the
// context, whose every field any store may alias. The loop reads them from
// the context again at `fetch`, after handlers and the steps that work on the
// context alone.
struct StackTops {
  int32_t desc = 0;
  int32_t data = 0;
};

inline ValueDescriptor* DescriptorAt(EngineContext* ctx, const StackTops& t, int position) {
  return reinterpret_cast<ValueDescriptor*>(ctx->descBase + t.desc - 3 * (position + 1));
}

[[nodiscard]] inline StatusCode CheckRoom(EngineContext* ctx, const StackTops& t, int64_t cells, Room room) {
  return CheckRoomAt(ctx, t.desc, t.data, cells, room);
}

inline void SetTops(EngineContext* ctx, StackTops& t, int32_t desc, int32_t data) {
  t = {desc, data};
  ctx->descLength = desc;
  ctx->dataTop = data;
}

inline void PopValue(EngineContext* ctx, StackTops& t) {
  SetTops(ctx, t, t.desc - 3, t.data - DescriptorAt(ctx, t, 0)->cells);
}

// The cell of the real scalar on top, which the caller has checked is one.
inline Cell* TopScalar(EngineContext* ctx, const StackTops& t) { return ctx->dataBase + t.data - 1; }

// Pops n real scalars the caller has checked.
inline void PopScalars(EngineContext* ctx, StackTops& t, int n) { SetTops(ctx, t, t.desc - 3 * n, t.data - n); }

// A real double scalar pushed as PushValue pushes it, kept inline in the loop
// however large the loop grows: it is the loop's most frequent step.
[[nodiscard, gnu::always_inline]] inline StatusCode PushScalarCell(EngineContext* ctx, StackTops& t, double x,
                                                                   Room room) {
  if (StatusCode st = CheckRoom(ctx, t, 1, room); st != kOk) return st;
  *reinterpret_cast<ValueDescriptor*>(ctx->descBase + t.desc) = {0, 1, 1};
  ctx->dataBase[t.data].f = x;
  SetTops(ctx, t, t.desc + 3, t.data + 1);
  return kOk;
}

[[nodiscard]] inline StatusCode PushScalar(EngineContext* ctx, StackTops& t, double x) {
  return PushScalarCell(ctx, t, x, Room::kStrict);
}

// The inline case of each opcode, kHandler for the opcodes that go to their
// handlers; the loop turns it into a table of labels (BuildDispatchTable).
enum class InlineCase : uint8_t {
  kHandler,
  kNop,
  kPushZero,
  kPushOne,
  kPushSmallInt,
  kPushDouble,
  kDrop,
  kSkipOperand,
  kLineMarker,
  kForNextRange,
  kLoadVar,
  kStoreVar,
  kRefVar,
  kRefVarForAssign,
  kIndexEnd,
  kIndexVar,
  kIndexVarForAssign,
  kCellIndexValue,
  kGetField,
  kPlus,
  kMinus,
  kTimes,
  kRdivide,
  kLdivide,
  kMtimes,
  kMrdivide,
  kMldivide,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kJump,
  kJumpIfTrue,
  kJumpIfFalse,
  kOrElseJump,
  kAndAlsoJump,
  kCallFunction,
  kReturn,
  kCount,
};

constexpr std::array<InlineCase, kOpcodeCount> BuildInlineCases() {
  std::array<InlineCase, kOpcodeCount> t{};
  const std::pair<Op, InlineCase> cases[] = {
      {Op::Nop, InlineCase::kNop},
      {Op::PushZero, InlineCase::kPushZero},
      {Op::PushOne, InlineCase::kPushOne},
      {Op::PushSmallInt, InlineCase::kPushSmallInt},
      {Op::PushDouble, InlineCase::kPushDouble},
      {Op::Drop, InlineCase::kDrop},
      {Op::SkipOperand, InlineCase::kSkipOperand},
      {Op::LineMarker, InlineCase::kLineMarker},
      {Op::ForNextRange, InlineCase::kForNextRange},
      {Op::LoadVar, InlineCase::kLoadVar},
      {Op::StoreVar, InlineCase::kStoreVar},
      {Op::RefVar, InlineCase::kRefVar},
      {Op::RefVarForAssign, InlineCase::kRefVarForAssign},
      {Op::IndexEnd, InlineCase::kIndexEnd},
      {Op::IndexVar, InlineCase::kIndexVar},
      {Op::IndexVarForAssign, InlineCase::kIndexVarForAssign},
      {Op::CellIndexValue, InlineCase::kCellIndexValue},
      {Op::GetField, InlineCase::kGetField},
      {Op::Plus, InlineCase::kPlus},
      {Op::Minus, InlineCase::kMinus},
      {Op::Times, InlineCase::kTimes},
      {Op::Rdivide, InlineCase::kRdivide},
      {Op::Ldivide, InlineCase::kLdivide},
      {Op::Mtimes, InlineCase::kMtimes},
      {Op::Mrdivide, InlineCase::kMrdivide},
      {Op::Mldivide, InlineCase::kMldivide},
      {Op::Eq, InlineCase::kEq},
      {Op::Ne, InlineCase::kNe},
      {Op::Lt, InlineCase::kLt},
      {Op::Gt, InlineCase::kGt},
      {Op::Le, InlineCase::kLe},
      {Op::Ge, InlineCase::kGe},
      {Op::Jump, InlineCase::kJump},
      {Op::JumpIfTrue, InlineCase::kJumpIfTrue},
      {Op::JumpIfFalse, InlineCase::kJumpIfFalse},
      {Op::OrElseJump, InlineCase::kOrElseJump},
      {Op::AndAlsoJump, InlineCase::kAndAlsoJump},
      {Op::CallFunction, InlineCase::kCallFunction},
      {Op::Return, InlineCase::kReturn},
  };
  for (const auto& [op, c] : cases) t[static_cast<int>(op)] = c;
  return t;
}

constexpr std::array<InlineCase, kOpcodeCount> kInlineCases = BuildInlineCases();

// Opcode -> the loop's label for its inline case, from the labels of the
// cases in InlineCase order: one indirect jump per instruction.
using DispatchTable = std::array<const void*, kOpcodeCount>;

DispatchTable BuildDispatchTable(const void* const* caseLabels) {
  DispatchTable t{};
  for (int op = 0; op < kOpcodeCount; ++op) t[op] = caseLabels[static_cast<int>(kInlineCases[op])];
  return t;
}

// What an operand may be combined with in place: bit 0 scalar arithmetic,
// bit 1 a relation.
constexpr uint8_t kTakesArithmetic = 1, kTakesRelation = 2;

constexpr std::array<uint8_t, kOpcodeCount> BuildOperandUses() {
  std::array<uint8_t, kOpcodeCount> t{};
  for (int op = 0; op < kOpcodeCount; ++op)
    if (IsScalarArithmeticOp(static_cast<Op>(op))) t[op] = kTakesArithmetic;
  for (Op op : {Op::Eq, Op::Ne, Op::Lt, Op::Gt, Op::Le, Op::Ge}) t[static_cast<int>(op)] = kTakesRelation;
  return t;
}

constexpr std::array<uint8_t, kOpcodeCount> kOperandUses = BuildOperandUses();

inline uint8_t OperandUse(int16_t word) {
  const auto op = static_cast<uint16_t>(word);
  return op < kOpcodeCount ? kOperandUses[op] : 0;
}

// Words of each fixed-length opcode; 0 for the two kinds whose length word
// must be read.
std::array<uint8_t, kOpcodeCount> BuildFixedLengths() {
  std::array<uint8_t, kOpcodeCount> t{};
  for (int op = 0; op < kOpcodeCount; ++op) {
    if (kOpcodeTable[op].kind == kBytes || kOpcodeTable[op].kind == kChars16) continue;
    const int16_t probe[2] = {static_cast<int16_t>(op), 0};
    t[op] = static_cast<uint8_t>(GetInstructionLength(probe));
  }
  return t;
}

const std::array<uint8_t, kOpcodeCount> kFixedLengths = BuildFixedLengths();

inline int InstructionLength(const int16_t* ins) {
  const auto op = static_cast<uint16_t>(*ins);
  if (op < kOpcodeCount && kFixedLengths[op] != 0) return kFixedLengths[op];
  return GetInstructionLength(ins);
}

// LoadVar of a real double scalar; false leaves everything to the general path.
inline bool LoadScalarVariable(EngineContext* ctx, StackTops& t, ScopeSlots scope, int v) {
  double x = 0;
  return ScalarVariableValue(ctx, scope, v, &x) && PushScalarCell(ctx, t, x, Room::kAll) == kOk;
}

// LoadVar v then sum(x) of a variable holding a real double vector: the sum
// reads the vector in its block, where the general path first copies it onto
// the stack. The result is the builtin's, added in the same order.
inline bool SumOfVariable(EngineContext* ctx, ScopeSlots scope, const int16_t* ins) {
  constexpr auto kSum = static_cast<uint16_t>(Op::Sum);
  if (static_cast<uint16_t>(ins[2]) != kSum || ins[3] != 1 || ctx->core == nullptr ||
      ctx->core->builtins[kSum] == nullptr)
    return false;
  const int32_t* slot = scope.At(ins[1]);
  if (slot == nullptr || !HoldsOwnValue(ctx, *slot)) return false;
  const Cell* b = ctx->heapBase + *slot;
  const ValueDescriptor d{b[0].w[0], b[0].iw[1], b[1].iw[0]};
  if (d.kind != 0 || d.cells < 1 || (d.extra != 1 && d.extra != d.cells)) return false;
  // Only where the copy and the builtin's result would have fitted: a stack
  // that is short of room fails as the general path fails.
  if (!StacksFit(ctx, int64_t{ctx->descLength} + 10, int64_t{ctx->dataTop} + d.cells + 2)) return false;
  Cell* data = nullptr;
  if (PushValue(ctx, 0, 1, 1, Room::kAll, &data) != kOk) return false;
  data->f = PairwiseSum(&b[kVariableHeaderCells].f, d.cells);
  return true;
}

// An operand pushed only to be combined at once with the real double scalar
// below it (x + 1, k .* k, n - 2): the arithmetic of the next instruction runs
// on that scalar in place, without the push and the pop. Only with room for
// the push, so that a full stack fails as the general path fails; next is the
// word after the operand's instruction.
inline bool ArithmeticWithOperand(EngineContext* ctx, const StackTops& t, int16_t next, double b) {
  if (t.desc < 3 || !StacksFit(ctx, int64_t{t.desc} + 4, int64_t{t.data} + 2) ||
      !IsRealScalar(*DescriptorAt(ctx, t, 0)))
    return false;
  Cell* a = TopScalar(ctx, t);
  return ScalarArithmeticOf(static_cast<Op>(next), a->f, b, &a->f);
}

inline bool IsScalarArithmetic(int16_t word) { return (OperandUse(word) & kTakesArithmetic) != 0; }

// StoreVar of a real double scalar into a variable that holds no value yet
// or a value of a scalar's size: the same block the general path would use.
inline bool StoreScalarVariable(EngineContext* ctx, StackTops& t, ScopeSlots scope, int v) {
  if (!IsRealScalar(*DescriptorAt(ctx, t, 0))) return false;
  Cell* b = ScalarStoreBlock(ctx, scope, v, true);
  if (b == nullptr) return false;
  WriteScalarVariable(b, TopScalar(ctx, t)->f);
  PopScalars(ctx, t, 1);
  return true;
}

// ForNextRange of a double range then StoreVar v, the head of every counted
// loop: the next value goes straight into v's block, without the push and
// the pop between the two. Only where v already holds a scalar's block and
// the push would have had room, so that a full stack fails as the general
// path fails. 1 stepped, 0 the range is spent, -1 not taken.
inline int StepRangeIntoVariable(EngineContext* ctx, const StackTops& t, ScopeSlots scope, int v) {
  if (CheckRoom(ctx, t, 1, Room::kStrict) != kOk) return -1;
  Cell* b = ScalarStoreBlock(ctx, scope, v, false);
  if (b == nullptr) return -1;
  const int32_t n = DescriptorAt(ctx, t, 0)->cells;
  Cell* r = ctx->dataBase + t.data - n;
  const double remaining = r[n - 1].f;
  if (!(remaining >= 1)) return 0;
  const double x = r[0].f;
  WriteScalarVariable(b, x);
  r[0].f = x + (n == 2 ? 1.0 : r[1].f);
  r[n - 1].f = remaining - 1;
  return 1;
}

// Elementwise arithmetic of two real double scalars, the powers aside, and the
// matrix product and divisions, which agree with it on scalars: the first
// operand's cell lies just below the second's and takes the result.
// Each opcode's case has a copy of its own, so that the operation is known
// where it runs.
[[gnu::always_inline]] inline bool ScalarArithmetic(EngineContext* ctx, StackTops& t, Op op) {
  if (t.desc < 6 || !IsRealScalar(*DescriptorAt(ctx, t, 0)) || !IsRealScalar(*DescriptorAt(ctx, t, 1))) return false;
  Cell* b = TopScalar(ctx, t);
  Cell* a = b - 1;
  (void)ScalarArithmeticOf(op, a->f, b->f, &a->f);
  PopScalars(ctx, t, 1);
  return true;
}

// LoadVar a, LoadVar b and an arithmetic operation of two variables holding
// real scalars (k .* k, x + y): the result is pushed as one value. Only with
// room for both pushes, so that a full stack fails as the general path fails.
inline bool ArithmeticOfVariables(EngineContext* ctx, StackTops& t, ScopeSlots scope, const int16_t* ins) {
  double a = 0, b = 0, r = 0;
  if (ins[2] != static_cast<int16_t>(Op::LoadVar) || !StacksFit(ctx, int64_t{t.desc} + 7, int64_t{t.data} + 3) ||
      !ScalarVariableValue(ctx, scope, ins[1], &a) || !ScalarVariableValue(ctx, scope, ins[3], &b) ||
      !ScalarArithmeticOf(static_cast<Op>(ins[4]), a, b, &r))
    return false;
  return PushScalarCell(ctx, t, r, Room::kAll) == kOk;
}

inline bool IsRelation(int16_t word) { return (OperandUse(word) & kTakesRelation) != 0; }

inline bool IsConditionalJump(int16_t word) {
  return word == static_cast<int16_t>(Op::JumpIfTrue) || word == static_cast<int16_t>(Op::JumpIfFalse);
}

// A relation of two real double scalars; false when either is anything else.
// Only a relation that a conditional jump tests at once runs inline (without
// pushing its logical), and only when that logical would have had room, so
// that a full stack fails as the general path fails.
inline bool ScalarRelation(EngineContext* ctx, const StackTops& t, uint16_t op, bool* holds) {
  if (t.desc < 6 || !IsRealScalar(*DescriptorAt(ctx, t, 0)) || !IsRealScalar(*DescriptorAt(ctx, t, 1)) ||
      CheckRoom(ctx, t, kLogicalScalarCells, Room::kStrict) != kOk)
    return false;
  const Cell* b = TopScalar(ctx, t);
  *holds = RelationHolds(static_cast<Op>(op), b[-1].f, b->f);
  return true;
}

// An operand pushed only to be compared at once with the real double scalar
// below it, the comparison feeding a conditional jump (n < 2, k <= m): the
// scalar is compared in place and popped. Only where the operand and the
// logical would have had room, so that a full stack fails as the general
// path fails; next is the word after the operand's instruction.
inline bool RelationWithOperand(EngineContext* ctx, StackTops& t, const int16_t* next, double b, bool* holds) {
  if (!IsRelation(next[0]) || !IsConditionalJump(next[1]) || t.desc < 3 ||
      !StacksFit(ctx, int64_t{t.desc} + 7, int64_t{t.data} + kLogicalScalarCells + 3) ||
      !IsRealScalar(*DescriptorAt(ctx, t, 0)))
    return false;
  *holds = RelationHolds(static_cast<Op>(next[0]), TopScalar(ctx, t)->f, b);
  PopScalars(ctx, t, 1);
  return true;
}

// Line markers run inline unless the profiler, echo, breakpoints or the
// debugger want to see them. None of these changes during a run of inline
// steps, so the loop asks once per run; frame is where the markers write,
// null without a frame.
struct LineWatch {
  CallFrame* frame;
  bool watched;
};

inline LineWatch WatchOfLines(EngineContext* ctx) {
  CallFrame* f = ctx->frameIndex < 0 ? nullptr : reinterpret_cast<CallFrame*>(ctx->descBase + ctx->frameIndex);
  const bool watched =
      ctx->profilerFunction >= 0 || ctx->echo != -1 || ctx->breakpointCount > 0 || (f != nullptr && f->debugState != 0);
  return {f, watched};
}

// Whether a step that raised nothing and changed at most the frame (a call
// or a return the loop ran itself, a loop's backward jump) must still go
// through the loop's outer pass: for the break poll, a pending call or a
// thread. The step counts as a pass.
inline bool OuterPassDue(const EngineContext* ctx, int32_t& passes) {
  return ctx->pendingCount > 0 || ctx->threadListHead != 0 || ++passes >= kPassesPerBreakPoll;
}

}  // namespace

StatusCode RunInterpreter(EngineContext* ctx, uint8_t pollAtBackwardJumps) {
  if (ctx->running && !ctx->pc.safe) return kOk;
  if (ctx->errorCode == kDebugStop) return kDebugStop;
  RunPendingCall(ctx);
  // A thread left current without code (an error ended it) is over.
  if (ctx->pc.space == kNoCode && ctx->currentThread != 0) UnlinkInterpreterThread(ctx, ctx->currentThread);
  if (ctx->pc.space == kNoCode) {
    // Nothing of the main thread to run: an interpreter thread may have.
    if (ctx->threadListHead == 0) return kOk;
    SwitchInterpreterThread(ctx, -1);
    if (ctx->pc.space == kNoCode) return kOk;
  }
  if (ctx->clock != nullptr && ctx->threadListHead != 0) ctx->clock(ctx->clockData, 0, 1);
  const int16_t* ip = GetProgramCounter(ctx);
  const uint8_t wasRunning = ctx->running;
  // A nested run (a safe data expression) belongs to the instruction that
  // started it: it never switches threads nor ends the thread it runs in.
  const bool nested = wasRunning != 0;
  ctx->running = 1;
  if (nested) ++ctx->injection.nesting;
  int32_t passes = 0;
  const int16_t* ins = ip;
  StatusCode st = kOk;
  uint64_t effects = ctx->sideEffects;  // before the instruction that runs
  bool relationHolds = false;           // the condition, for relation_jump
  double operand = 0;                   // a constant or variable combined in place
  uint8_t truth = 0;                    // a condition popped
  struct {
    int32_t descLength, dataTop;
  } kept{};                 // the stacks before a short-circuit test
  ScopeSlots scope;         // of the inline steps
  LineWatch lines{};        // of the inline steps
  bool sameFrames = false;  // since scope and lines were taken
  StackTops tops;           // of the inline steps, taken at fetch
  // The instruction running again on doubles after it failed, until an
  // instruction ends through a handler, a jump back or a change of frame:
  // nothing else runs the same instruction twice.
  const int16_t* retried = nullptr;
  // The instruction whose handler failed with the stacks kept before it ran.
  const int16_t* keptFor = nullptr;
  // The inline cases' labels in InlineCase order, the handlers' first.
  static const void* const kCaseLabels[] = {&&run_handler,
                                            &&case_Nop,
                                            &&case_PushZero,
                                            &&case_PushOne,
                                            &&case_PushSmallInt,
                                            &&case_PushDouble,
                                            &&case_Drop,
                                            &&case_SkipOperand,
                                            &&case_LineMarker,
                                            &&case_ForNextRange,
                                            &&case_LoadVar,
                                            &&case_StoreVar,
                                            &&case_RefVar,
                                            &&case_RefVarForAssign,
                                            &&case_IndexEnd,
                                            &&case_IndexVar,
                                            &&case_IndexVarForAssign,
                                            &&case_CellIndexValue,
                                            &&case_GetField,
                                            &&case_Plus,
                                            &&case_Minus,
                                            &&case_Times,
                                            &&case_Rdivide,
                                            &&case_Ldivide,
                                            &&case_Mtimes,
                                            &&case_Mrdivide,
                                            &&case_Mldivide,
                                            &&case_Eq,
                                            &&case_Ne,
                                            &&case_Lt,
                                            &&case_Gt,
                                            &&case_Le,
                                            &&case_Ge,
                                            &&case_Jump,
                                            &&case_JumpIfTrue,
                                            &&case_JumpIfFalse,
                                            &&case_OrElseJump,
                                            &&case_AndAlsoJump,
                                            &&case_CallFunction,
                                            &&case_Return};
  static_assert(std::size(kCaseLabels) == static_cast<size_t>(InlineCase::kCount));
  static const DispatchTable dispatch = BuildDispatchTable(kCaseLabels);

  for (;;) {
    // The outer pass.
    if (ip == nullptr) {
      sameFrames = false;
      ctx->pc.space = kNoCode;
      // A thread whose code ended (or that killed itself) goes; the main
      // thread goes on where it was.
      if (ctx->currentThread != 0 && !nested) {
        UnlinkInterpreterThread(ctx, ctx->currentThread);
        if ((ip = GetProgramCounter(ctx)) != nullptr) continue;
      }
      return Leave(ctx, wasRunning, kOk);
    }
    // A gap in a list's items lasts while its loop runs (engine/itemgap.h).
    if (ItemGapOpen(ctx)) KeepItemGapAt(ctx, ip);
    // What an error left is cleared after the instruction that raised or
    // caught it; a jump decided inline follows only inline steps, which set
    // none of it.
    if (!sameFrames) {
      if (ctx->currentErrorRecord > 0) FreeHeapBlock(ctx, ctx->currentErrorRecord);
      ctx->currentErrorRecord = -1;
      ctx->errorFunction = -1;
      ctx->errorPosition = -1;
      ctx->failingName[0] = 0;
    }
    if (ctx->pendingCount > 0) {
      sameFrames = false;
      CloseItemGap(ctx);
      SetProgramCounter(ctx, ip);
      RunPendingCall(ctx);
      ip = GetProgramCounter(ctx);
      if (ip == nullptr) continue;
    }
    if (++passes >= kPassesPerBreakPoll) {
      sameFrames = false;
      if (PollBreak(ctx)) {
        ins = ip;
        st = kHalted;
        goto error_ending;
      }
      passes = 0;
    }

    // Frames and what watches the lines change only in handlers, pending
    // calls, the break poll and thread switches; a jump run inline keeps them.
    if (!sameFrames) {
      scope = CurrentScopeSlots(ctx);
      lines = WatchOfLines(ctx);
    }
    sameFrames = false;

  fetch:
    tops = {ctx->descLength, ctx->dataTop};
  next:
    // The steps that keep tops come here; the others go through fetch.
    ins = ip;
    // Native opcodes lie beyond the table and always go to their handlers.
    if (const auto op = static_cast<uint16_t>(*ins); op < kOpcodeCount) goto* dispatch[op];
    goto run_handler;
  case_Nop:
    ++ip;
    goto next;
  case_PushZero:
  case_PushOne:
    if (IsScalarArithmetic(ins[1]) && ArithmeticWithOperand(ctx, tops, ins[1], *ins - 1)) {
      ip += 2;
      goto scalar_result;
    }
    if (RelationWithOperand(ctx, tops, ins + 1, *ins - 1, &relationHolds)) {
      ins += 2;
      goto relation_jump;
    }
    if ((st = PushScalar(ctx, tops, *ins - 1)) != kOk) goto error_ending;
    ++ip;
    goto next;
  case_PushSmallInt:
    if (IsScalarArithmetic(ins[2]) && ArithmeticWithOperand(ctx, tops, ins[2], ins[1])) {
      ip += 3;
      goto scalar_result;
    }
    if (RelationWithOperand(ctx, tops, ins + 2, ins[1], &relationHolds)) {
      ins += 3;
      goto relation_jump;
    }
    if ((st = PushScalar(ctx, tops, ins[1])) != kOk) goto error_ending;
    ip += 2;
    goto next;
  case_PushDouble:
    std::memcpy(&operand, ins + 1, sizeof operand);
    if (IsScalarArithmetic(ins[5]) && ArithmeticWithOperand(ctx, tops, ins[5], operand)) {
      ip += 6;
      goto scalar_result;
    }
    if (RelationWithOperand(ctx, tops, ins + 5, operand, &relationHolds)) {
      ins += 6;
      goto relation_jump;
    }
    if ((st = PushScalar(ctx, tops, operand)) != kOk) goto error_ending;
    ip += 5;
    goto next;
  case_Drop:
    PopValue(ctx, tops);
    ++ip;
    goto next;
  case_SkipOperand:
    ip += 2;
    goto next;
  case_LineMarker:
    if (lines.watched) goto run_handler;
    if (lines.frame != nullptr) {
      lines.frame->function = ins[1];
      lines.frame->line = ins[2];
    }
    ip += 3;
    goto next;
  case_ForNextRange:
    // Double ranges step inline; a spent range leaves the loop by o.
    if (!IsDoubleLoopRange(*DescriptorAt(ctx, tops, 0))) goto run_handler;
    if (ins[2] == static_cast<int16_t>(Op::StoreVar)) {
      // A loop of scalar assignments runs its rounds at once, up to the one
      // whose backward jump an outer pass is due at.
      if (MayRunScalarLoop(ins) && !lines.watched && !pollAtBackwardJumps && ctx->pendingCount == 0 &&
          ctx->threadListHead == 0) {
        const ScalarLoopRun run =
            RunScalarLoop(ctx, scope, tops.desc, tops.data, ins, &passes, kPassesPerBreakPoll, lines.frame);
        if (run.outcome == ScalarLoopRun::kBreak) {
          ip = ins = run.next;
          st = kHalted;
          goto error_ending;
        }
        if (run.outcome != ScalarLoopRun::kNotTaken) {
          ip = run.next;
          goto next;
        }
      }
      if (const int stepped = StepRangeIntoVariable(ctx, tops, scope, ins[3]); stepped >= 0) {
        ip = stepped ? ins + 4 : ins + 2 + ins[1];
        // The loop's own way out leaves no gap open behind it.
        if (!stepped) CloseItemGap(ctx);
        goto next;
      }
    }
    st = StepDoubleLoopRange(ctx);
    if (st == kIndexOutOfRange) {
      CloseItemGap(ctx);
      ip = ins + 2 + ins[1];
      goto fetch;
    }
    if (st != kOk) goto error_ending;
    ip += 2;
    goto fetch;
  case_LoadVar:
    if (ArithmeticOfVariables(ctx, tops, scope, ins)) {
      ip += 5;
      goto scalar_result;
    }
    if ((IsScalarArithmetic(ins[2]) || IsRelation(ins[2])) && ScalarVariableValue(ctx, scope, ins[1], &operand)) {
      if (ArithmeticWithOperand(ctx, tops, ins[2], operand)) {
        ip += 3;
        goto scalar_result;
      }
      if (RelationWithOperand(ctx, tops, ins + 2, operand, &relationHolds)) {
        ins += 3;
        goto relation_jump;
      }
    }
    if (LoadScalarVariable(ctx, tops, scope, ins[1])) {
      ip += 2;
      goto next;
    }
    if (SumOfVariable(ctx, scope, ins)) {
      ip += 4;
      goto fetch;
    }
    if (int words = StepWithLargeVariable(ctx, scope, ins); words > 0) {
      ip += words;
      goto fetch;
    }
    if (int words = 0;
        AppendToVariableRow(ctx, scope, ins, &words) || AppendItemToVariableCells(ctx, scope, ins, &words)) {
      ip += words;
      goto fetch;
    }
    // f(x) of a large x: the call runs as its handler would, the
    // instruction at fault being the call.
    effects = ctx->sideEffects;
    if (!CallWithVariableArgument(ctx, scope, ins, &st)) goto run_handler;
    ins += 2;
    if (st != kOk) goto control_result;
    effects = ctx->sideEffects;
    ip = GetProgramCounter(ctx);
    goto regular_ending;
  case_StoreVar:
    if (!StoreScalarVariable(ctx, tops, scope, ins[1])) goto run_handler;
    ip += 2;
    goto next;
  case_RefVar:
    // x(k), c{k}, s(k).f, s.f and s.f = s.f op y as one step; other indexing
    // starts with the reference.
    if (int words = 0;
        ins[2] == static_cast<int16_t>(Op::LoadVar) &&
        (ReadAtVariableIndex(ctx, scope, ins, &words) || ReadItemAtVariableIndex(ctx, scope, ins, &words))) {
      ip += words;
      goto fetch;
    }
    if (int words = 0; ins[2] == static_cast<int16_t>(Op::GetField) && UpdateVariableField(ctx, scope, ins, &words)) {
      ip += words;
      goto fetch;
    }
    if (ReadVariableField(ctx, scope, ins)) {
      ip += 5;
      goto fetch;
    }
    if (!PushVariableReference(ctx, scope, ins)) goto run_handler;
    ip += 2;
    goto fetch;
  case_RefVarForAssign:
    // x(end + 1) = y, x(k) = y, c{k} = y, s.a(k) = y and s.f = y each as
    // one step; the words after the reference tell which it may be.
    if (int words = 0;
        (ins[2] == static_cast<int16_t>(Op::IndexEnd) && AppendAtEnd(ctx, scope, ins, &words)) ||
        (ins[2] == static_cast<int16_t>(Op::LoadVar) &&
         ((ins[4] == static_cast<int16_t>(Op::IndexVarForAssign) && AssignAtVariableIndex(ctx, scope, ins, &words)) ||
          (ins[4] == static_cast<int16_t>(Op::CellIndexValue) &&
           AssignCellItemAtVariableIndex(ctx, scope, ins, &words, &st)) ||
          (ins[4] == static_cast<int16_t>(Op::IndexGetField) &&
           AssignItemFieldAtVariableIndex(ctx, scope, ins, &words, &st)))) ||
        (ins[2] == static_cast<int16_t>(Op::GetField) && ins[4] == static_cast<int16_t>(Op::LoadVar) &&
         AssignAtFieldIndex(ctx, scope, ins, &words))) {
      // Only a gap short of room takes no words: st holds the shortage.
      if (words == 0) goto error_ending;
      ip += words;
      goto fetch;
    }
    if (ins[2] == static_cast<int16_t>(Op::GetField) && ins[4] == static_cast<int16_t>(Op::EndRefAssign) &&
        AssignVariableField(ctx, scope, ins)) {
      ip += 5;
      goto fetch;
    }
    // The general path reads the array whose gap this store keeps.
    CloseItemGapBeforeStore(ctx, ins);
    if (!PushVariableReference(ctx, scope, ins)) goto run_handler;
    ip += 2;
    goto fetch;
  case_IndexEnd:
    if (!PushEndOfSingleIndex(ctx, ins)) goto run_handler;
    ip += 4;
    goto fetch;
  case_IndexVar:
    if (!ReadScalarElement(ctx, ins)) goto run_handler;
    ip += 4;
    goto fetch;
  case_IndexVarForAssign:
    if (!AssignScalarElement(ctx, ins)) goto run_handler;
    ip += 3;
    goto fetch;
  case_CellIndexValue:
    // [c{:}] joins the items where they lie; c{k} = v does not ask.
    if (const int words = ins[3] == static_cast<int16_t>(Op::EndRef) ? JoinItemsAtReference(ctx, scope, ins) : 0;
        words > 0) {
      ip += words;
      goto fetch;
    }
    // c{k} = v takes its store along.
    if (!AssignCellItem(ctx, ins)) goto run_handler;
    ip += 4;
    goto fetch;
  case_GetField:
    // s.a(k) = v and s.a.b walk into an existing field.
    if (!ReferenceToField(ctx, ins)) goto run_handler;
    ip += 2;
    goto fetch;
  case_Plus:
    if (!ScalarArithmetic(ctx, tops, Op::Plus)) goto run_handler;
    goto scalar_step;
  case_Minus:
    if (!ScalarArithmetic(ctx, tops, Op::Minus)) goto run_handler;
    goto scalar_step;
  case_Times:
  case_Mtimes:
    if (!ScalarArithmetic(ctx, tops, Op::Times)) goto run_handler;
    goto scalar_step;
  case_Rdivide:
  case_Mrdivide:
    if (!ScalarArithmetic(ctx, tops, Op::Rdivide)) goto run_handler;
    goto scalar_step;
  case_Ldivide:
  case_Mldivide:
    if (!ScalarArithmetic(ctx, tops, Op::Ldivide)) goto run_handler;
  scalar_step:
    ++ip;
  scalar_result:
    // A real scalar just computed in place on top: a StoreVar after it
    // takes it without a dispatch.
    if (*ip == static_cast<int16_t>(Op::StoreVar) && StoreScalarVariable(ctx, tops, scope, ip[1])) ip += 2;
    goto next;
  case_Eq:
  case_Ne:
  case_Lt:
  case_Gt:
  case_Le:
  case_Ge:
    // Only a relation that a conditional jump tests at once runs inline.
    if (!IsConditionalJump(ins[1]) || !ScalarRelation(ctx, tops, static_cast<uint16_t>(*ins), &relationHolds))
      goto run_handler;
    PopScalars(ctx, tops, 2);
    ins = ip + 1;
    goto relation_jump;
  case_Jump:
    ip = ins + 2 + ins[1];
    if (ins[1] >= 0) goto next;
    sameFrames = true;
    goto backward_jump;
  case_JumpIfTrue:
  case_JumpIfFalse:
    if ((st = PopCondition(ctx, &truth)) != kOk) goto error_ending;
    relationHolds = truth != 0;
    goto relation_jump;
  case_OrElseJump:
  case_AndAlsoJump:
    // A jump keeps the tested value as the expression's value: the pop
    // is undone, its cells are still in place.
    kept = {ctx->descLength, ctx->dataTop};
    if ((st = PopCondition(ctx, &truth)) != kOk) goto error_ending;
    sameFrames = true;
    ip = ins + 2;
    if ((truth != 0) == (*ins == static_cast<int16_t>(Op::OrElseJump))) {
      ctx->descLength = kept.descLength, ctx->dataTop = kept.dataTop;
      ip += ins[1];
    }
    goto regular_ending;

  case_CallFunction:
    // A call of a compiled user function and its return enter and leave
    // their frames here, as their handlers would.
    effects = ctx->sideEffects;
    ip = ins + InstructionLength(ins);
    SetProgramCounter(ctx, ip);
    // A function of scalars runs without frames when nothing watches them.
    if (!lines.watched && ctx->pendingCount == 0 && ctx->threadListHead == 0) {
      const ScalarCallOutcome call = RunScalarCall(ctx, ins, &passes, kPassesPerBreakPoll, pollAtBackwardJumps != 0);
      if (call == ScalarCallOutcome::kReturned) {
        // As after a return: a pending call the poll let in waits for no jump.
        if (ctx->pendingCount > 0) goto regular_ending;
        goto fetch;
      }
      if (call == ScalarCallOutcome::kBreak) {
        st = kHalted;
        goto error_ending;
      }
    }
    if (!CallCompiledUserFunction(ctx, ins, &st)) goto run_handler;
    if (st != kOk) goto control_result;
    goto frame_changed;
  case_Return:
    if (!ReturnFromPlainFunction(ctx)) goto run_handler;
  frame_changed:
    // A call or a return run here raised nothing and ran no handler: only the
    // frame changed. The outer pass runs only when something else asks for it.
    retried = nullptr;
    ip = GetProgramCounter(ctx);
    if (ip == nullptr || OuterPassDue(ctx, passes)) goto regular_ending;
    // Of what watches the lines only the frame's own debugging state can
    // differ: a callee stops at its lines only when its caller steps into it.
    scope = CurrentScopeSlots(ctx);
    lines.frame = CurrentFrame(ctx);
    lines.watched = lines.watched || (lines.frame != nullptr && lines.frame->debugState != 0);
    goto fetch;

  run_handler:
    // Handlers: the position after the instruction is stored first.
    effects = ctx->sideEffects;
    {
      // A native that calls a function may grow the block, which moves the
      // code: a failure must still find its instruction.
      const uint32_t space = ctx->pc.space;
      const uint8_t* base = CodeSpaceBase(ctx, space);
      const auto op = static_cast<uint16_t>(*ins);
      // What a repeat after a growth needs to put the stacks back; a nested
      // run is never repeated.
      if (!nested) {
        st = KeepStacks(ctx, op < kOpcodeCount ? FixedInputs(ins) : ins[1]);
        if (st != kOk) goto error_ending;
        ForgetIndexConversions(ctx);
        if (ctx->injection.on != 0) ArmRoomFailures(ctx);
      }
      if (op < kOpcodeCount) {
        SetProgramCounter(ctx, ins + InstructionLength(ins));
        st = kHandlers[op](ctx, ins);
      } else {
        st = RunNativeOpcode(ctx, ins);
      }
      ctx->injection.armed = 0;
      if (st != kOk) {
        const uint8_t* moved = CodeSpaceBase(ctx, space);
        if (moved != base && moved != nullptr && base != nullptr)
          ins = reinterpret_cast<const int16_t*>(moved + (reinterpret_cast<const uint8_t*>(ins) - base));
        keptFor = nested ? nullptr : ins;
        goto control_result;
      }
      // What was kept stays until the next handler keeps its own: a call
      // costs no more than the keeping.
    }
    retried = nullptr;
    // The instructions run inline have no side effects of their own.
    effects = ctx->sideEffects;
    ip = GetProgramCounter(ctx);
    goto regular_ending;

  relation_jump:
    // The conditional jump at ins with its condition decided: by a relation
    // run in place, or popped.
    sameFrames = true;
    if (relationHolds == (*ins == static_cast<int16_t>(Op::JumpIfTrue))) {
      ip = ins + 2 + ins[1];
      if (ins[1] < 0) goto backward_jump;
    } else {
      ip = ins + 2;
    }
    goto regular_ending;

  backward_jump:
    // Every backward jump comes through here, so loops see the break poll,
    // the slice and the pending calls at every optimisation level.
    retried = nullptr;
    if (pollAtBackwardJumps) {
      SetProgramCounter(ctx, ip);
      st = kSuspended;
      goto control_result;
    }
    // The jump kept the frame and raised nothing.
    if (!OuterPassDue(ctx, passes)) {
      sameFrames = false;
      goto fetch;
    }

  regular_ending:
    // A thread without code is not switched away from: the outer pass ends it.
    if (ip != nullptr && ctx->threadListHead != 0 && !nested && ThreadSliceEnded(ctx)) {
      sameFrames = false;
      SetProgramCounter(ctx, ip);
      if (!SwitchThreadAtSliceEnd(ctx)) return Leave(ctx, wasRunning, kOk);
      ip = GetProgramCounter(ctx);
    }
    continue;

  control_result:
    sameFrames = false;
    CloseItemGap(ctx);
    // Only the error ending repeats an instruction.
    if (st == kYield || st == kSuspended || (st >= kWouldBlock && st <= kDebugStop)) keptFor = nullptr;
    switch (st) {
      case kYield:
        SetProgramCounter(ctx, ins + GetInstructionLength(ins));
      switch_thread:
        if (ctx->threadListHead != 0 && !nested) {
          if (!SwitchThreadAtSliceEnd(ctx)) return Leave(ctx, wasRunning, kOk);
          if (ctx->currentThread != 0) {
            ip = GetProgramCounter(ctx);
            continue;
          }
        }
        [[fallthrough]];
      case kSuspended:
        if ((st = CheckBreakRequest(ctx)) == kSuspended) {
          // The host gets the main thread back; a thread keeps its position.
          if (ctx->currentThread != 0 && !nested) SwitchInterpreterThread(ctx, 0);
          return Leave(ctx, wasRunning, kSuspended);
        }
        if (st == kDebugStop) return Leave(ctx, wasRunning, kDebugStop);
        goto error_ending;
      case kWouldBlock:
        SetProgramCounter(ctx, ins);
        if (ctx->currentThread == 0 || nested) goto switch_thread;
        SwitchInterpreterThread(ctx, 0);
        return Leave(ctx, wasRunning, kSuspended);
      case kWaitingForInput:
        SetProgramCounter(ctx, ins);
        if (ctx->currentThread != 0 && !nested) UnlinkInterpreterThread(ctx, ctx->currentThread);
        return Leave(ctx, wasRunning, kWaitingForInput);
      case kDebugStop: {
        CallFrame* f = CurrentFrame(ctx);
        if (f != nullptr && f->debugState >= kDebugStopAtNextLine) {
          f->suspendSpace = static_cast<int32_t>(ctx->pc.space);
          f->suspendOffset = ctx->pc.offset;
        }
        if (ctx->currentThread != 0 && !nested) UnlinkInterpreterThread(ctx, ctx->currentThread);
        ctx->errorCode = kDebugStop;
        return Leave(ctx, wasRunning, kDebugStop);
      }
      default:
        break;
    }

  error_ending:
    sameFrames = false;
    CloseItemGap(ctx);
    // An object operand's class may take the instruction over (engine/overload.cpp).
    if ((st = OverloadFailingInstruction(ctx, ins, st, ins == retried)) == kOk) {
      ip = GetProgramCounter(ctx);
      retried = ip == ins ? ins : nullptr;
      continue;
    }
    if (st == kSuspended || (st >= kWouldBlock && st <= kDebugStop)) goto control_result;
    // Short of room, the instruction left everything as it was: after the
    // host grew the block it runs again. Output it wrote, input it read or a
    // thread switch would happen twice, and a nested run belongs to an
    // instruction of an outer run that holds addresses into the block. An
    // instruction that left no code to return to cannot run again.
    // What it pushed or popped before the shortage is undone from what was
    // kept before it ran, so the repeat sees its inputs as they came.
    const bool repeatable = IsGrowableRoomCode(st) && !nested && ctx->sideEffects == effects &&
                            CodeSpaceBase(ctx, ctx->pc.space) != nullptr;
    if (repeatable && keptFor == ins) PutStacksBack(ctx, ins);
    keptFor = nullptr;
    ForgetKeptStacks(ctx);
    if (repeatable) {
      const ProgramCounter failed = ctx->pc;
      const bool injected = ctx->injection.injected != 0;
      SetProgramCounter(ctx, ins);
      const BlockGrowth growth = OfferBlockGrowth(ctx, st);
      if (growth == BlockGrowth::kGrown) {
        if (injected) NoteRoomFailureRepeated(ctx);
        // The fetch clears the failed run's location and name; the last
        // error's code stays for lasterr.
        ip = GetProgramCounter(ctx);
        continue;
      }
      ctx->pc = failed;
      if (growth == BlockGrowth::kOutOfMemory) st = RaiseOutOfMemory(ctx, st);
    }
    NoteFailingOperation(ctx, ins, st);
    if (!CatchOrReport(ctx, st, nested)) return Leave(ctx, wasRunning, st);
    ip = GetProgramCounter(ctx);
  }
}
