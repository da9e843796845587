// Reading a counted loop into registers and running its rounds.
#include "engine/scalarloops.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/bytecode.h"
#include "engine/scalarcalls.h"
#include "engine/variableaccess.h"

constinit thread_local std::array<UntakenScalarLoop, 1 << kUntakenLoopPlaceBits> untakenScalarLoops{};

namespace {

// Registers: the loop's variables, then its constants, then the values a
// statement computes on the way (each statement's own).
constexpr int kMaxVariables = 8;
constexpr int kMaxConstants = 8;
constexpr int kMaxTemporaries = 16;
constexpr int kFirstConstant = kMaxVariables;
constexpr int kFirstTemporary = kFirstConstant + kMaxConstants;
constexpr int kRegisters = kFirstTemporary + kMaxTemporaries;
constexpr int kMaxOperations = 32;
constexpr int kMaxWords = 96;
constexpr int kMaxDepth = 8;
constexpr int kMaxArrays = 4;
constexpr int kMaxStatements = 16;
constexpr int kMaxCalls = 4;

// What an operation does to registers a and b, into register to; an element
// read takes array b's element at index a into register to, an element write
// puts register b into array to's element at index a. An index that is a
// variable may also be the one after the end, as x(k) = y appends. A call
// runs the function of its call's place in the loop on registers a and b (as
// many as the call passes) into register to. An item store puts register b
// into item a of the list or cell array to. An append puts register b after
// the last element of array to, as x(end + 1) = y does.
enum class Operator : uint8_t {
  kCopy,
  kNegate,
  kPlus,  // to kLdivide: the five of ScalarOperation, in its order
  kMinus,
  kTimes,
  kRdivide,
  kLdivide,
  kRead,
  kWrite,
  kWriteAtVariable,
  kAppend,
  kCall,
  kStoreItem,
};
static_assert(static_cast<int>(Operator::kLdivide) - static_cast<int>(Operator::kPlus) ==
              static_cast<int>(ScalarOperation::kLdivide));

struct Operation {
  Operator op;
  uint8_t to, a, b;   // b unused by kCopy and kNegate
  uint8_t statement;  // where the round stops when the operation cannot be done
  uint8_t call;       // kCall's place in ScalarLoop::calls
};

// Where a statement of the body starts, and the line marker before it.
struct StatementStart {
  int16_t offset;  // words from the loop's start
  bool marked;
  int16_t lineFunction, line;
};

// Zero-initialised, so that the cache needs no constructor: a null start or
// no words is an empty place.
struct ScalarLoop {
  const int16_t* start;
  int16_t words;
  int16_t exitOffset;          // words from start to the loop's exit
  int16_t jumpOffset;          // words from start to the backward jump
  int16_t lineFunction, line;  // the body's last line marker
  bool hasLineMarker;
  // Runs not taken since the last taken one.
  uint8_t untaken;
  uint8_t loopVariable;  // its register
  uint8_t variableCount, constantCount, operationCount;
  // Values a statement's instructions have on the stack at most.
  uint8_t depth;
  uint8_t arrayCount, statementCount, callCount;
  int16_t variables[kMaxVariables];
  bool stored[kMaxVariables];
  // Variables read and written by a scalar index, never as a whole: real
  // matrices by their elements, or lists and cell arrays by their items.
  int16_t arrays[kMaxArrays];
  bool itemArrays[kMaxArrays];
  StatementStart statements[kMaxStatements];
  // The CallFunction instructions, by words from the start.
  int16_t calls[kMaxCalls];
  uint8_t callArguments[kMaxCalls];
  double constants[kMaxConstants];
  Operation operations[kMaxOperations];
  int16_t code[kMaxWords];
};

// Loops kept per thread; one whose place another takes is read again when
// it next starts a run.
constexpr int kPlaceBits = 6;
constinit thread_local std::array<ScalarLoop, 1 << kPlaceBits> loops{};

constexpr int16_t W(Op op) { return static_cast<int16_t>(op); }

// The operator of an arithmetic opcode, kCopy for any other.
Operator OperatorOf(Op op) {
  ScalarOperation s{};
  if (!ScalarOperationOf(op, &s)) return Operator::kCopy;
  return static_cast<Operator>(static_cast<int>(Operator::kPlus) + static_cast<int>(s));
}

class Reader {
 public:
  explicit Reader(ScalarLoop& loop) : l_(loop) {}

  // ForNextRange, StoreVar k, then statements and line markers up to the
  // Jump back to the ForNextRange.
  bool Read(const int16_t* at) {
    if (at[0] != W(Op::ForNextRange) || at[2] != W(Op::StoreVar)) return false;
    l_.exitOffset = static_cast<int16_t>(2 + at[1]);
    if (!Variable(at[3], &l_.loopVariable)) return false;
    l_.stored[l_.loopVariable] = true;
    bool marked = false;
    for (const int16_t* p = at + 4;;) {
      const int used = static_cast<int>(p - at);
      if (used + 5 > kMaxWords) return false;
      if (p[0] == W(Op::LineMarker)) {
        l_.hasLineMarker = marked = true;
        l_.lineFunction = p[1];
        l_.line = p[2];
        p += 3;
      } else if (p[0] == W(Op::Jump)) {
        if (p + 2 + p[1] != at || !ArraysApart() || !ItemsApart() || !MarkedAlike()) return false;
        l_.jumpOffset = static_cast<int16_t>(used);
        l_.words = static_cast<int16_t>(used + 2);
        std::memcpy(l_.code, at, sizeof(int16_t) * l_.words);
        return true;
      } else {
        if (l_.statementCount == kMaxStatements) return false;
        l_.statements[l_.statementCount] = {static_cast<int16_t>(used), marked, l_.lineFunction, l_.line};
        if (p = Statement(p, at + kMaxWords - 2); p == nullptr) return false;
        ++l_.statementCount;
        marked = false;
      }
    }
  }

 private:
  // A statement that stops a round leaves the line its marker wrote: either
  // every statement has one before it, or none has.
  bool MarkedAlike() const {
    for (int i = 0; i < l_.statementCount; ++i)
      if (l_.statements[i].marked != l_.hasLineMarker) return false;
    return true;
  }

  // A variable is either an array or a scalar throughout the loop.
  bool ArraysApart() const {
    for (int a = 0; a < l_.arrayCount; ++a)
      for (int v = 0; v < l_.variableCount; ++v)
        if (l_.arrays[a] == l_.variables[v]) return false;
    return true;
  }

  // An array is either a matrix of elements or a list of items.
  bool ItemsApart() const {
    for (int i = 0; i < l_.operationCount; ++i) {
      const Operation& o = l_.operations[i];
      const bool items = o.op == Operator::kStoreItem;
      if ((o.op == Operator::kRead && l_.itemArrays[o.b]) ||
          ((o.op == Operator::kWrite || o.op == Operator::kWriteAtVariable || o.op == Operator::kAppend || items) &&
           l_.itemArrays[o.to] != items))
        return false;
    }
    return true;
  }

  // The place of variable v in a table of the loop's, added when new; false
  // when the table is full.
  template <size_t N>
  static bool Place(int16_t v, int16_t (&table)[N], uint8_t& count, uint8_t* place) {
    int i = 0;
    while (i < count && table[i] != v) ++i;
    if (i == count) {
      if (i == static_cast<int>(N)) return false;
      table[count++] = v;
    }
    *place = static_cast<uint8_t>(i);
    return true;
  }

  bool Array(int16_t v, uint8_t* index) { return Place(v, l_.arrays, l_.arrayCount, index); }

  // Compile-time stack entries of references: the array's number with one
  // of these marks, apart from every register.
  static constexpr uint8_t kReadReference = 0x80, kAssignReference = 0xC0, kReferenceMask = 0xC0;
  static bool IsRegister(uint8_t entry) { return entry < kRegisters; }

  // A variable's register is its place.
  bool Variable(int16_t v, uint8_t* reg) { return Place(v, l_.variables, l_.variableCount, reg); }

  bool Push(uint8_t reg) {
    if (depth_ == kMaxDepth) return false;
    stack_[depth_++] = reg;
    if (depth_ > l_.depth) l_.depth = static_cast<uint8_t>(depth_);
    return true;
  }

  bool Constant(double x) {
    if (l_.constantCount == kMaxConstants) return false;
    l_.constants[l_.constantCount] = x;
    return Push(static_cast<uint8_t>(kFirstConstant + l_.constantCount++));
  }

  bool Emit(Operator op, uint8_t to, uint8_t a, uint8_t b) {
    if (l_.operationCount == kMaxOperations) return false;
    l_.operations[l_.operationCount++] = {op, to, a, b, l_.statementCount, 0};
    return true;
  }

  // One assignment from p, whose words end before limit; the word after it,
  // or null.
  const int16_t* Statement(const int16_t* p, const int16_t* limit) {
    depth_ = 0;
    int temporaries = 0;
    while (p < limit) {
      const auto op = static_cast<Op>(static_cast<uint16_t>(*p));
      uint8_t reg = 0;
      switch (op) {
        case Op::Nop:  // aligns a double constant
          p += 1;
          break;
        case Op::Uminus:
          if (depth_ < 1 || !IsRegister(stack_[depth_ - 1]) || temporaries == kMaxTemporaries) return nullptr;
          reg = static_cast<uint8_t>(kFirstTemporary + temporaries++);
          if (!Emit(Operator::kNegate, reg, stack_[depth_ - 1], 0)) return nullptr;
          stack_[depth_ - 1] = reg;
          p += 1;
          break;
        case Op::PushZero:
        case Op::PushOne:
          if (!Constant(op == Op::PushOne ? 1 : 0)) return nullptr;
          p += 1;
          break;
        case Op::PushSmallInt:
          if (!Constant(p[1])) return nullptr;
          p += 2;
          break;
        case Op::PushDouble: {
          if (p + 5 > limit) return nullptr;
          double x;
          std::memcpy(&x, p + 1, sizeof x);
          if (!Constant(x)) return nullptr;
          p += 5;
          break;
        }
        case Op::LoadVar:
          if (!Variable(p[1], &reg) || !Push(reg)) return nullptr;
          p += 2;
          break;
        case Op::RefVar:
        case Op::RefVarForAssign: {
          uint8_t array = 0;
          if (!Array(p[1], &array) ||
              !Push(static_cast<uint8_t>((op == Op::RefVar ? kReadReference : kAssignReference) | array)))
            return nullptr;
          p += 2;
          break;
        }
        case Op::IndexVar: {
          // x(i) of one plain index, one value asked for.
          if (p + 4 > limit || p[1] != 1 || p[2] != 0 || (p[3] != 1 && p[3] != -1) || depth_ < 2 ||
              (stack_[depth_ - 2] & kReferenceMask) != kReadReference || !IsRegister(stack_[depth_ - 1]) ||
              temporaries == kMaxTemporaries)
            return nullptr;
          reg = static_cast<uint8_t>(kFirstTemporary + temporaries++);
          if (!Emit(Operator::kRead, reg, stack_[depth_ - 1], stack_[depth_ - 2] & ~kReferenceMask)) return nullptr;
          depth_ -= 2;
          (void)Push(reg);
          p += 4;
          break;
        }
        case Op::CallFunction: {
          // f(a) or f(a, b), one value asked for: which function it calls
          // is known when a run starts.
          const int nargin = p[2];
          if (p + 4 > limit || p[3] != 1 || nargin < 0 || nargin > 2 || depth_ < nargin || l_.callCount == kMaxCalls ||
              temporaries == kMaxTemporaries)
            return nullptr;
          for (int i = 1; i <= nargin; ++i)
            if (!IsRegister(stack_[depth_ - i])) return nullptr;
          reg = static_cast<uint8_t>(kFirstTemporary + temporaries++);
          const uint8_t a = nargin > 0 ? stack_[depth_ - nargin] : 0, b = nargin > 1 ? stack_[depth_ - 1] : 0;
          if (!Emit(Operator::kCall, reg, a, b)) return nullptr;
          l_.operations[l_.operationCount - 1].call = l_.callCount;
          l_.callArguments[l_.callCount] = static_cast<uint8_t>(nargin);
          l_.calls[l_.callCount++] = static_cast<int16_t>(p - l_.start);
          depth_ -= nargin;
          if (!Push(reg)) return nullptr;
          p += 4;
          break;
        }
        case Op::IndexEnd: {
          // x(end + 1) = value, the value below the reference: the
          // statement's end.
          static constexpr int16_t kAppendWords[] = {W(Op::IndexEnd),          0, 1, 1, W(Op::PushOne), W(Op::Plus),
                                                     W(Op::IndexVarForAssign), 1, 0};
          constexpr int kWords = static_cast<int>(std::size(kAppendWords));
          if (p + kWords > limit || !std::equal(kAppendWords, kAppendWords + kWords, p) || depth_ != 2 ||
              !IsRegister(stack_[0]) || (stack_[1] & kReferenceMask) != kAssignReference)
            return nullptr;
          return Emit(Operator::kAppend, stack_[1] & ~kReferenceMask, 0, stack_[0]) ? p + kWords : nullptr;
        }
        case Op::CellIndexValue: {
          // c{i} = value, the value below the reference: the statement's end.
          if (p + 4 > limit || p[1] != 1 || p[2] != 0 || p[3] != W(Op::EndRefAssign) || depth_ != 3 ||
              !IsRegister(stack_[0]) || (stack_[1] & kReferenceMask) != kAssignReference || !IsRegister(stack_[2]))
            return nullptr;
          const uint8_t array = stack_[1] & ~kReferenceMask;
          l_.itemArrays[array] = true;
          return Emit(Operator::kStoreItem, array, stack_[2], stack_[0]) ? p + 4 : nullptr;
        }
        case Op::IndexVarForAssign:
          // x(i) = value, the value below the reference: the statement's end.
          if (p + 3 > limit || p[1] != 1 || p[2] != 0 || depth_ != 3 || !IsRegister(stack_[0]) ||
              (stack_[1] & kReferenceMask) != kAssignReference || !IsRegister(stack_[2]))
            return nullptr;
          return Emit(stack_[2] < kMaxVariables ? Operator::kWriteAtVariable : Operator::kWrite,
                      stack_[1] & ~kReferenceMask, stack_[2], stack_[0])
                     ? p + 3
                     : nullptr;
        case Op::StoreVar: {
          if (depth_ != 1 || !IsRegister(stack_[0]) || !Variable(p[1], &reg)) return nullptr;
          l_.stored[reg] = true;
          // The statement's last operation writes the variable itself; a
          // statement without one copies.
          const uint8_t value = stack_[0];
          if (value >= kFirstTemporary) {
            l_.operations[l_.operationCount - 1].to = reg;
          } else if (!Emit(Operator::kCopy, reg, value, 0)) {
            return nullptr;
          }
          return p + 2;
        }
        default:
          if (OperatorOf(op) == Operator::kCopy || depth_ < 2 || !IsRegister(stack_[depth_ - 2]) ||
              !IsRegister(stack_[depth_ - 1]) || temporaries == kMaxTemporaries)
            return nullptr;
          reg = static_cast<uint8_t>(kFirstTemporary + temporaries++);
          if (!Emit(OperatorOf(op), reg, stack_[depth_ - 2], stack_[depth_ - 1])) return nullptr;
          depth_ -= 2;
          (void)Push(reg);
          p += 1;
          break;
      }
    }
    return nullptr;
  }

  ScalarLoop& l_;
  uint8_t stack_[kMaxDepth] = {};
  int depth_ = 0;
};

// Keeps the loop at `at` from asking again (MayRunScalarLoop).
void MarkUntaken(const int16_t* at) { UntakenLoopPlace(at) = {at, FirstFourWords(at)}; }

// The translation of the loop at `at`; null when it has none.
ScalarLoop* FindScalarLoop(const int16_t* at) {
  const uint64_t key = reinterpret_cast<uintptr_t>(at) >> 1;
  ScalarLoop& l = loops[(key * 0x9E3779B97F4A7C15ull) >> (64 - kPlaceBits)];
  // A loop without a translation is read again: MayRunScalarLoop, which
  // compares its words, keeps it from coming here while it stays the same.
  if (l.start == at && l.words > 0 && std::memcmp(l.code, at, sizeof(int16_t) * l.words) == 0) return &l;
  l = {};
  l.start = at;
  if (Reader(l).Read(at)) return &l;
  l.words = 0;
  MarkUntaken(at);
  return nullptr;
}

// A run not taken for what the variables held, or stopped before its first
// round's end (a loop that grows an array at every round): the second in a
// row keeps the loop from asking again.
void CountUntaken(ScalarLoop& l) {
  if (++l.untaken >= 2) MarkUntaken(l.start);
}

bool WritesArray(const ScalarLoop& l, int array) {
  for (int k = 0; k < l.operationCount; ++k) {
    const Operation& o = l.operations[k];
    const bool writes = o.op == Operator::kWrite || o.op == Operator::kWriteAtVariable || o.op == Operator::kAppend ||
                        o.op == Operator::kStoreItem;
    if (writes && o.to == array) return true;
  }
  return false;
}

ScalarLoopRun NotTaken(ScalarLoop& l) {
  CountUntaken(l);
  return {ScalarLoopRun::kNotTaken, nullptr};
}

// An item array the rounds fill in order keeps a gap after the item last
// stored: the items after it wait at the end of the array's block, so that
// an item that grows (a number into an empty cell) moves itself alone, not
// every item after it. Only the run's item stores touch the array while the
// gap is open, and every way out of the run closes it, which puts the items
// back in their packed order. The descriptor always counts the cells of the
// closed value.
class ItemGap {
 public:
  bool Open() const { return slot_ != nullptr; }

  // c{x} = y into the first item after the gap; false (nothing changed) for
  // another item or a gap too short for y.
  bool Store(EngineContext* ctx, double x, double y) {
    if (slot_ == nullptr || x != static_cast<double>(next_) + 1) return false;
    Cell* b = ctx->heapBase + *slot_;
    if (front_ == kVariableHeaderCells + int64_t{b[0].iw[1]}) return false;  // past the last item
    const CompositeElementHeader old = *reinterpret_cast<const CompositeElementHeader*>(b + back_);
    const int64_t span = kElementHeaderCells + int64_t{old.cells};
    if (front_ + kScalarSpan > back_ + span) return false;
    // The new item may cover the old one's cells, which are read by now.
    *reinterpret_cast<CompositeElementHeader*>(b + front_) = {0, 1, 1, old.name};
    b[front_ + kElementHeaderCells].f = y;
    front_ += kScalarSpan;
    back_ += span;
    last_ = next_++;
    b[0].iw[1] += static_cast<int32_t>(kScalarSpan - span);
    return true;
  }

  void Close(EngineContext* ctx) {
    if (slot_ == nullptr) return;
    Cell* b = ctx->heapBase + *slot_;
    const int64_t tail = kVariableHeaderCells + int64_t{b[0].iw[1]} - front_;
    std::memmove(b + front_, b + back_, tail * sizeof(Cell));
    slot_ = nullptr;
    ValuesChanged(ctx);
  }

  // After c{x} = y went the general way (which leaves the item it reached in
  // ctx->counted): a store right after the previous one opens a gap after
  // item x, in a block half as large again as the value when it has less
  // room to spare. Without that room nothing changes.
  void Follow(EngineContext* ctx, int32_t* slot, double x) {
    const int64_t item = static_cast<int64_t>(x) - 1;
    const bool inOrder = item == last_ + 1;
    last_ = item;
    const auto& k = ctx->counted;
    if (!inOrder || k.stamp != ctx->valueStamp || k.block != *slot || k.offset != 0 || k.item != item || k.itemAt <= 0)
      return;
    Cell* b = ctx->heapBase + *slot;
    const int64_t total = kVariableHeaderCells + int64_t{b[0].iw[1]};
    const int64_t front = k.itemAt + ElementSpan(reinterpret_cast<const CompositeElementHeader*>(b + k.itemAt));
    const int64_t tail = total - front;
    if (tail < kLeastTail) return;
    int64_t room = HeapBlockCells(ctx, *slot);
    if (room - total < total / 4) {
      const int32_t want = RoomyHeapCells(total);
      if (ExtendHeapBlock(ctx, *slot, want)) {
        room = want;
      } else {
        int32_t fresh = 0;
        if (AllocateHeapBlock(ctx, want, &fresh) != kOk) return;
        b = ctx->heapBase + *slot;
        Cell* out = ctx->heapBase + fresh;
        std::memcpy(out, b, front * sizeof(Cell));
        std::memcpy(out + want - tail, b + front, tail * sizeof(Cell));
        FreeHeapBlock(ctx, *slot);
        *slot = fresh;
        OpenAt(ctx, slot, front, want - tail, item + 1);
        return;
      }
    }
    std::memmove(b + room - tail, b + front, tail * sizeof(Cell));
    OpenAt(ctx, slot, front, room - tail, item + 1);
  }

 private:
  static constexpr int64_t kScalarSpan = kElementHeaderCells + 1;
  // Items after the gap worth moving aside; fewer are cheaper moved each time.
  static constexpr int64_t kLeastTail = 256;

  void OpenAt(EngineContext* ctx, int32_t* slot, int64_t front, int64_t back, int64_t next) {
    slot_ = slot;
    front_ = front;
    back_ = back;
    next_ = next;
    ValuesChanged(ctx);
  }

  int32_t* slot_ = nullptr;  // the array's variable while the gap is open
  int64_t front_ = 0;        // the gap's first cell in the block
  int64_t back_ = 0;         // the first cell of the items after it
  int64_t next_ = 0;         // the item (from 0) that starts at back_
  int64_t last_ = -2;        // the item the run's last store went to
};

}  // namespace

ScalarLoopRun RunScalarLoop(EngineContext* ctx, ScopeSlots scope, int32_t descLength, int32_t dataTop,
                            const int16_t* at, int32_t* passes, int32_t passesPerPoll, CallFrame* lineFrame) {
  ScalarLoop* l = FindScalarLoop(at);
  if (l == nullptr) return {ScalarLoopRun::kNotTaken, nullptr};
  // Two values and a logical (what a relation would push) more than the
  // instructions push, each pushed value counted as large as a reference,
  // leave every case a step could fail in to the steps.
  if (!StacksFit(ctx, int64_t{descLength} + 3 * (l->depth + 2) + 1,
                 int64_t{dataTop} + int64_t{kReferenceCells} * l->depth + 2 + kLogicalScalarCells + 1))
    return NotTaken(*l);

  double r[kRegisters];
  Cell* blocks[kMaxVariables];
  for (int i = 0; i < l->variableCount; ++i) {
    blocks[i] = ScalarStoreBlock(ctx, scope, l->variables[i], false);
    if (blocks[i] == nullptr || !ScalarVariableValue(ctx, scope, l->variables[i], &r[i])) return NotTaken(*l);
  }
  for (int i = 0; i < l->constantCount; ++i) r[kFirstConstant + i] = l->constants[i];
  // Arrays are real matrices of their own, written in place; an element is
  // found as the indexed paths find it.
  int32_t* slots[kMaxArrays];
  ValueDescriptor descriptors[kMaxArrays];
  double* elements[kMaxArrays];
  int64_t counts[kMaxArrays];
  auto view = [&](int i) {
    descriptors[i] = VariableDescriptor(ctx, *slots[i]);
    elements[i] = &ctx->heapBase[*slots[i] + kVariableHeaderCells].f;
    counts[i] = descriptors[i].extra == 0 ? 0 : descriptors[i].cells;
  };
  // Calls poll the break with the values in view: only a run without any
  // keeps gaps.
  ItemGap gaps[kMaxArrays];
  const bool fills = l->callCount == 0;
  bool anyGap = false;
  for (int i = 0; i < l->arrayCount; ++i) {
    slots[i] = scope.At(l->arrays[i]);
    if (slots[i] == nullptr || !HoldsOwnValue(ctx, *slots[i])) return NotTaken(*l);
    // An array lent by a call is written as the variable's own copy, taken
    // once here as the first general write would take it.
    if (WritesArray(*l, i)) {
      if (UnshareVariableBlock(ctx, slots[i]) != kOk) return NotTaken(*l);
      CheckOwnBlockWrite(ctx, *slots[i], "a scalar loop");
    }
    if (l->itemArrays[i]) {
      const ValueDescriptor d = VariableDescriptor(ctx, *slots[i]);
      if (d.kind != kComposite || (d.extra != kList && d.extra != kCellArray)) return NotTaken(*l);
      continue;
    }
    view(i);
    if (descriptors[i].kind != 0) return NotTaken(*l);
  }

  // What each call runs. Two functions whose programs share a place cannot
  // both be run.
  const ScalarProgram* programs[kMaxCalls];
  int32_t entries[kMaxCalls];
  for (int i = 0; i < l->callCount; ++i) {
    programs[i] = ScalarCallProgram(ctx, at + l->calls[i], &entries[i]);
    if (programs[i] == nullptr) return NotTaken(*l);
    for (int j = 0; j < i; ++j)
      if (programs[j] == programs[i] && entries[j] != entries[i]) return NotTaken(*l);
  }
  // Where a call's frames would start: above what the statement pushed.
  const int32_t callDescLength = descLength + 3 * l->depth;
  const int32_t callDataTop = dataTop + kReferenceCells * l->depth;

  // The range as StepRangeIntoVariable steps it: {next, remaining} or
  // {next, step, remaining}.
  const int32_t n = reinterpret_cast<const ValueDescriptor*>(ctx->descBase + descLength - 3)->cells;
  Cell* range = ctx->dataBase + dataTop - n;
  double next = range[0].f, remaining = range[n - 1].f;
  const double step = n == 2 ? 1.0 : range[1].f;

  ScalarLoopRun run{ScalarLoopRun::kPaused, at + l->jumpOffset};
  int32_t rounds = 0;
  const StatementStart* stoppedAt = nullptr;
  bool breakAsked = false;
  // The rounds' backward jumps not yet counted in *passes, which only a
  // call changes.
  int32_t jumps = 0;
  int32_t jumpsBeforePause = passesPerPoll - *passes - 1;
  int32_t sincePoll = 0;  // rounds since the last pass counted in *passes
  auto closeGaps = [&] {
    for (ItemGap& g : gaps) g.Close(ctx);
    anyGap = false;
  };
  // Held apart from the loop: a byte it reads could be what an element
  // write changed, for all the compiler knows.
  const Operation* const operations = l->operations;
  const Operation* const operationsEnd = operations + l->operationCount;
  // The rounds come in two forms, with calls and without: the code around a
  // call would cost a loop without any the registers it keeps its state in.
  auto runRounds = [&]<bool kCalls>() __attribute__((always_inline)) {
    for (;;) {
      if (!(remaining >= 1)) {
        run.outcome = ScalarLoopRun::kSpent;
        run.next = at + l->exitOffset;
        break;
      }
      const double x = next;
      r[l->loopVariable] = x;
      next = x + step;
      remaining = remaining - 1;
      // As ScalarArithmeticOf computes them. An index that is not an element's
      // stops the round before its statement, which then runs as its steps:
      // until its end a statement writes only registers of its own.
      const Operation* stop = nullptr;
      for (const Operation* op = operations; op < operationsEnd && stop == nullptr; ++op) {
        const Operation& o = *op;
        switch (o.op) {
          case Operator::kRead:
            if (const int64_t e = ScalarPosition(r[o.a], counts[o.b]); e >= 0)
              r[o.to] = elements[o.b][e];
            else
              stop = &o;
            break;
          case Operator::kWrite:
            if (const int64_t e = ScalarPosition(r[o.a], counts[o.to]); e >= 0)
              elements[o.to][e] = r[o.b];
            else
              stop = &o;
            break;
          case Operator::kWriteAtVariable:
            // As AssignAtVariableIndex: in place, or grown by the one after the
            // end; the block may move.
            if (const int64_t e = ScalarPosition(r[o.a], counts[o.to]); e >= 0) {
              elements[o.to][e] = r[o.b];
            } else if (r[o.a] == static_cast<double>(descriptors[o.to].cells) + 1 &&
                       AppendScalar(ctx, slots[o.to], descriptors[o.to], r[o.b])) {
              view(o.to);
            } else {
              stop = &o;
            }
            break;
          case Operator::kAppend:
            if (AppendScalar(ctx, slots[o.to], descriptors[o.to], r[o.b]))
              view(o.to);
            else
              stop = &o;
            break;
          case Operator::kStoreItem: {
            // The block may move; its elements are never held.
            ItemGap& g = gaps[o.to];
            if (g.Store(ctx, r[o.a], r[o.b])) break;
            g.Close(ctx);
            if (!AssignScalarItem(ctx, slots[o.to], l->arrays[o.to], r[o.a], r[o.b])) {
              stop = &o;
            } else if (fills) {
              g.Follow(ctx, slots[o.to], r[o.a]);
              anyGap = anyGap || g.Open();
            }
            break;
          }
          case Operator::kCall: {
            // The value is written only when the call returns: a round stopped
            // here leaves the statement's variable as it was.
            if constexpr (kCalls) {
              const double args[2] = {r[o.a], r[o.b]};
              double value = 0;
              *passes += jumps;
              jumps = 0;
              const ScalarCallOutcome c = RunScalarProgram(ctx, *programs[o.call], args, l->callArguments[o.call],
                                                           &value, callDescLength, callDataTop, passes, passesPerPoll);
              jumpsBeforePause = passesPerPoll - *passes - 1;
              if (c == ScalarCallOutcome::kReturned) {
                r[o.to] = value;
              } else {
                stop = &o;
                breakAsked = c == ScalarCallOutcome::kBreak;
              }
            }
            break;
          }
          case Operator::kCopy:
            r[o.to] = r[o.a];
            break;
          case Operator::kNegate:
            r[o.to] = -r[o.a];
            break;
          case Operator::kPlus:
            r[o.to] = r[o.a] + r[o.b];
            break;
          case Operator::kMinus:
            r[o.to] = r[o.a] - r[o.b];
            break;
          case Operator::kTimes:
            r[o.to] = r[o.a] * r[o.b];
            break;
          case Operator::kRdivide:
            r[o.to] = r[o.a] / r[o.b];
            break;
          case Operator::kLdivide:
            r[o.to] = r[o.b] / r[o.a];
            break;
        }
      }
      if (stop != nullptr) {
        stoppedAt = &l->statements[stop->statement];
        run = {breakAsked ? ScalarLoopRun::kBreak : ScalarLoopRun::kStopped, at + stoppedAt->offset};
        break;
      }
      // The round's backward jump is a pass; the one an outer pass is due at
      // is left to the interpreter.
      if constexpr (kCalls) {
        ++rounds;
        if (jumps >= jumpsBeforePause || ctx->pendingCount > 0) break;
        ++jumps;
      } else {
        ++rounds;
        if (++sincePoll > jumpsBeforePause || ctx->pendingCount > 0) {
          if (!anyGap || ctx->pendingCount > 0) break;
          // The pass the interpreter would poll the break at, polled here:
          // leaving would close the gaps and open them again, each a move of
          // every item after them.
          *passes = 0;
          sincePoll = 0;
          jumpsBeforePause = passesPerPoll - 1;
          if (BreakPollAsks(ctx)) {
            closeGaps();
            if (TakeBreak(ctx)) {
              run = {ScalarLoopRun::kBreak, at};
              break;
            }
          }
        }
      }
    }
    if constexpr (kCalls)
      *passes += jumps;
    else
      *passes += run.outcome == ScalarLoopRun::kPaused ? sincePoll - 1 : sincePoll;
  };
  if (l->callCount == 0)
    runRounds.template operator()<false>();
  else
    runRounds.template operator()<true>();
  closeGaps();

  range[0].f = next;
  range[n - 1].f = remaining;
  if (rounds > 0)
    l->untaken = 0;
  else if (stoppedAt != nullptr)
    CountUntaken(*l);
  // A round stopped part way has stepped the range and run the statements
  // before the one it stopped at.
  if (rounds > 0 || stoppedAt != nullptr) {
    for (int i = 0; i < l->variableCount; ++i)
      if (l->stored[i]) WriteScalarVariable(blocks[i], r[i]);
    if (lineFrame != nullptr && l->hasLineMarker) {
      lineFrame->function = stoppedAt != nullptr ? stoppedAt->lineFunction : l->lineFunction;
      lineFrame->line = stoppedAt != nullptr ? stoppedAt->line : l->line;
    }
  }
  return run;
}
