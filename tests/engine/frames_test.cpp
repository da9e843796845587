// Call frames: entering with arguments moved into variables, returning
// outputs (optional ones, varargout and their errors), re-entering natives,
// unwinding to a level or a catch, the frame queries and the ServiceTable
// slots, break polling with "+onabort" hooks, and the resets.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/bytecode.h"
#include "engine/context.h"
#include "engine/function.h"
#include "engine/heap.h"
#include "stack_fixture.h"

namespace {

// Code words are 16-bit, so the opcodes are cast once here for use in the code vectors below.
constexpr int16_t kReturn = static_cast<int16_t>(Op::Return);
constexpr int16_t kLineMarker = static_cast<int16_t>(Op::LineMarker);

// Holds the four header words that CompiledWords writes first (flags, variable count, input count,
// output count) and the input variable numbers that follow them.
struct Signature {
  int16_t flags;
  int16_t variables;
  std::vector<int16_t> inputs;  // their variable numbers
  int16_t outputs;
};

// Header words, input numbers, names (unless stripped) and the code.
std::vector<int16_t> CompiledWords(const Signature& s, const std::vector<std::string>& names,
                                   const std::vector<int16_t>& code = {kReturn}) {
  // The third header word is taken from inputs.size(), so the input count always matches the input
  // numbers appended right after it.
  std::vector<int16_t> w = {s.flags, s.variables, static_cast<int16_t>(s.inputs.size()), s.outputs};
  w.insert(w.end(), s.inputs.begin(), s.inputs.end());
  // Each variable gets kVariableNameBytes bytes of name, i.e. kVariableNameBytes / 2 words, unless
  // the flags mark the names as stripped; then the code follows the input numbers directly.
  if (!(s.flags & kHeaderNamesStripped)) {
    const size_t at = w.size();
    // Zero-filling the whole name block first lets a short name end in zeros and leaves variables
    // without a given name with an empty one.
    w.resize(at + s.variables * kVariableNameBytes / 2, 0);
    // Names beyond the variable count are dropped, and at most 32 bytes are copied, so a
    // 32-character name fills its slot with no terminator, as the name tests expect.
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(s.variables); ++i)
      std::memcpy(&w[at + i * kVariableNameBytes / 2], names[i].data(), std::min<size_t>(names[i].size(), 32));
  }
  // The code words come last: header, input numbers, optional names, then code.
  w.insert(w.end(), code.begin(), code.end());
  return w;
}

// Fixture that builds compiled functions in the engine's code area and reads and writes frame
// variables straight through the heap.
class FrameTest : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    // Every test starts from the base frame, with nothing left over from StackFixture's own setup.
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  // Compiled code in the code area, as the function store keeps it.
  const CompiledFunctionHeader* Function(const Signature& s, const std::vector<std::string>& names = {},
                                         const std::vector<int16_t>& code = {kReturn}) {
    // The words are built the same way the shared helper builds them, then copied in place.
    const std::vector<int16_t> w = CompiledWords(s, names, code);
    // Each function is written at the current top of the code area, so successive calls never
    // overlap.
    int16_t* at = ctx->codeBase + ctx->codeTop;
    std::memcpy(at, w.data(), w.size() * sizeof(int16_t));
    // The top advances by the word count rounded up to a multiple of 4: 7 words move it by 8, 4
    // words by 4, so every function starts on a 4-word boundary.
    ctx->codeTop += static_cast<int32_t>((w.size() + 3) & ~size_t{3});
    // The returned header points at the copied words, and it stays valid as long as the code area
    // is not reset.
    return reinterpret_cast<const CompiledFunctionHeader*>(at);
  }

  // Builds a code-area position with the second field 0 and the given offset; the return tests
  // compare the restored pc against these offsets.
  static ProgramCounter At(int32_t offset) { return ProgramCounter{kCodeArea, 0, {}, offset}; }

  [[nodiscard]] StatusCode Enter(const CompiledFunctionHeader* h, int32_t nargout, int32_t nargin,
                                 const ProgramCounter* caller) {
    // Library and method class are 0 and all three trailing flags are false: a plain call with no
    // function value, no names mode and no native re-entry.
    return EnterFunctionFrame(ctx, caller, h, 0, 0, nargout, nargin, false, false, false);
  }
  [[nodiscard]] StatusCode Enter(const CompiledFunctionHeader* h, int32_t nargout, int32_t nargin) {
    // The default caller sits at 0x40; ReturnDropsValuesAndFreesVariables checks that the pc is
    // restored to this offset.
    const ProgramCounter pc = At(0x40);
    return Enter(h, nargout, nargin, &pc);
  }

  // The current frame is looked up again on every call because entering or unwinding moves it.
  CallFrame* Frame() { return CurrentFrame(ctx); }
  // A slot holds the index of the variable's heap block, or -1 while the variable is undefined.
  int32_t Slot(int i) { return FrameSlots(Frame())[i]; }

  // Moves the top value into variable i of the current frame.
  void StoreTop(int i) {
    // The block gets d.cells + 2 cells: two for the variable descriptor, then the value's data.
    const ValueDescriptor d = Top();
    int32_t index = 0;
    ASSERT_EQ(AllocateHeapBlock(ctx, d.cells + 2, &index), kOk);
    WriteVariableDescriptor(ctx, index, d);
    // The data is copied before PopValue, because after the pop TopData no longer refers to this
    // value.
    std::memcpy(ctx->heapBase + index + 2, TopData(ctx), d.cells * sizeof(Cell));
    PopValue(ctx);
    // Any value already held in the variable is freed before the slot is overwritten, so
    // InUseCells counts only live variables.
    FreeHeapBlock(ctx, Slot(i));
    FrameSlots(Frame())[i] = index;
  }
  // Pushes x and moves it into variable i, leaving the data stack as it was.
  void SetVar(int i, double x) {
    ASSERT_EQ(PushRealScalar(ctx, x), kOk);
    StoreTop(i);
  }
  // Builds an unnamed list from the pushed scalars (false, no names) and stores it, as varargout
  // is expected to hold.
  void SetVarList(int i, std::vector<double> items) {
    for (double x : items) ASSERT_EQ(PushRealScalar(ctx, x), kOk);
    ASSERT_EQ(MakeListFromValues(ctx, static_cast<int>(items.size()), false, nullptr, 0), kOk);
    StoreTop(i);
  }
  // VariableValueBlock resolves the slot; the scalar's number sits two cells past the block start,
  // after the descriptor.
  double VarScalar(int i) {
    const int32_t value = VariableValueBlock(ctx, Slot(i));
    EXPECT_GT(value, 0) << i;
    // If the variable is undefined the EXPECT fails and -1 is returned, so the caller's comparison
    // fails too instead of reading the heap.
    return value > 0 ? ctx->heapBase[value + 2].f : -1;
  }
  // Position 0 is the top value; a failed read is reported and yields -1.
  double ScalarAt(int position) {
    double x = -1;
    EXPECT_EQ(GetRealScalarArg(ctx, position, &x), kOk) << position;
    return x;
  }

  // Walks the heap block by block: the first word of each header holds the cell count under
  // kHeapCountMask and the in-use bit, and each step skips the header plus its cells.
  int64_t InUseCells() {
    int64_t n = 0;
    // Only the data cells of in-use blocks are summed, not the headers: one scalar variable of 3
    // cells counts 3 and moves the walk on by 4.
    for (int64_t at = 0; at < ctx->heapSize; at += 1 + (ctx->heapBase[at].w[0] & kHeapCountMask))
      if (ctx->heapBase[at].w[0] & kHeapInUse) n += ctx->heapBase[at].w[0] & kHeapCountMask;
    return n;
  }

  // The length comes from VariableNameLength, not a terminator, because a full-length name has
  // none; "(null)" marks an index with no name at all.
  std::string Name(int i) {
    const char* n = GetVariableName(ctx, i);
    return n ? std::string(n, VariableNameLength(n)) : "(null)";
  }
};

// [y] = f(a, b): y is variable 0, a and b are 1 and 2.
const Signature kTwoInOneOut{0, 3, {1, 2}, 1};

// A reset must discard the entered frame, the pushed value and every variable, leaving only the
// base frame with its 16 undefined slots.
TEST_F(FrameTest, BaseFrameAfterReset) {
  // Whatever ran before goes: frames, values, variables.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // The scalar pushed above becomes this frame's one input, so the reset has a frame, a variable
  // and a heap block to undo.
  ASSERT_EQ(Enter(Function({0, 1, {0}, 0}), 0, 1), kOk);
  ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);

  EXPECT_EQ(ctx->frameIndex, 0);
  EXPECT_EQ(ctx->descLength, 166);
  EXPECT_EQ(ctx->dataTop, 0);
  EXPECT_EQ(InUseCells(), 0);
  // The base frame's first 22 descriptor words are compared word for word against the values
  // expected after a reset.
  const int32_t want[22] = {6, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 16, 0, 0, -1, -1, 0, 0};
  EXPECT_EQ(std::vector<int32_t>(ctx->descBase, ctx->descBase + 22), std::vector<int32_t>(want, want + 22));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(FrameSlots(Frame())[i], -1) << i;
  EXPECT_EQ(CountFrameValues(ctx), 0);
  // Slot 0 of the base frame is named ans, slot 15 exists with an empty name, and index 16 lies
  // beyond the 16 slots, so there is no name.
  EXPECT_EQ(Name(0), "ans");
  EXPECT_EQ(Name(15), "");
  EXPECT_EQ(Name(16), "(null)");
  EXPECT_FALSE(IsAnyFunctionActive(ctx));
}

// ResetStackRegisters, unlike the full reset, leaves no frame at all (frameIndex -1) as well as
// emptying both stacks, resetting the random states and clearing the pc and error registers.
TEST_F(FrameTest, StackRegistersReset) {
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ctx->uniformRandom = {5, 6};
  ctx->normalRandom = {7, 8};
  ctx->pc = At(12);
  ctx->errorCode = 29;
  ctx->errorFunction = 3;
  ctx->errorPosition = 8;
  std::strcpy(ctx->failingName, "sum");
  ResetStackRegisters(ctx);
  EXPECT_EQ(ctx->descLength, 0);
  EXPECT_EQ(ctx->dataTop, 0);
  EXPECT_EQ(ctx->frameIndex, -1);
  EXPECT_EQ(ctx->uniformRandom.a, 0u);
  EXPECT_EQ(ctx->uniformRandom.b, 1u);
  EXPECT_EQ(ctx->normalRandom.b, 1u);
  EXPECT_EQ(ctx->pc.space, kNoCode);
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorFunction, -1);
  EXPECT_EQ(ctx->errorPosition, 0);
  EXPECT_EQ(ctx->failingName[0], 0);
}

// Traces one call: the caller's value 99, then two arguments, then the frame, which starts exactly
// where the arguments were.
TEST_F(FrameTest, EnterMovesArgumentsIntoVariables) {
  const CompiledFunctionHeader* h = Function(kTwoInOneOut, {"y", "a", "b"});
  ASSERT_EQ(PushRealScalar(ctx, 99), kOk);  // a value of the caller, under the arguments
  const int32_t dataBefore = ctx->dataTop;
  const int32_t position = ctx->descLength;
  ASSERT_EQ(PushRealScalar(ctx, 10), kOk);
  PushRow({1, 2});
  const ProgramCounter caller = At(0x40);
  // Library 3 and method class -17 are arbitrary values used only to check that they are stored in
  // the frame unchanged.
  ASSERT_EQ(EnterFunctionFrame(ctx, &caller, h, 3, -17, 1, 2, false, false, false), kOk);

  // The frame header starts at the first argument's descriptor, so frameIndex equals the length
  // noted before the arguments were pushed.
  ASSERT_EQ(ctx->frameIndex, position);
  // The descriptor stack grows by the 22-word frame header plus one slot per variable (3), and the
  // two 3-word argument descriptors are gone.
  EXPECT_EQ(ctx->descLength, position + 22 + 3);
  // The arguments' data moved into heap blocks, so the data stack drops back to just the caller's
  // value.
  EXPECT_EQ(ctx->dataTop, dataBefore);
  const CallFrame* f = Frame();
  EXPECT_EQ(f->callerSpace, 1);
  EXPECT_EQ(f->callerOffset, 0x40);
  EXPECT_EQ(f->link, position);
  EXPECT_EQ(f->catchSpace, 0);
  EXPECT_EQ(f->library, 3);
  EXPECT_EQ(f->methodClass, -17);
  EXPECT_EQ(f->variableCount, 3);
  EXPECT_EQ(f->requestedOutputs, 1);
  EXPECT_EQ(f->nargin, 2);
  EXPECT_EQ(f->outputs, 1);
  EXPECT_EQ(f->nameCapacity, 0);
  EXPECT_EQ(f->line, -1);
  EXPECT_EQ(f->function, -1);
  EXPECT_EQ(f->debugState, 0);
  EXPECT_GT(f->nameTable, 0);

  // Variable 0 is the output and is not an input, so it stays undefined until the body sets it.
  EXPECT_EQ(Slot(0), -1);
  EXPECT_EQ(VarScalar(1), 10);
  const ValueDescriptor row = VariableDescriptor(ctx, Slot(2));
  EXPECT_EQ(row.cells, 2);
  EXPECT_EQ(row.extra, 2);
  // The row's second element sits at block + 3: two descriptor cells, then the elements in order.
  EXPECT_EQ(ctx->heapBase[Slot(2) + 3].f, 2);
  EXPECT_EQ(CountFrameValues(ctx), 0);
  EXPECT_EQ(Name(2), "b");
  EXPECT_TRUE(IsAnyFunctionActive(ctx));

  // The output returns on top of the caller's value.
  SetVar(0, 5);
  // Returning replaces the 25-word frame with one 3-word value descriptor for y, leaving y above
  // 99.
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);
  EXPECT_EQ(ctx->frameIndex, 0);
  EXPECT_EQ(ctx->descLength, position + 3);
  EXPECT_EQ(ScalarAt(0), 5);
  EXPECT_EQ(ScalarAt(1), 99);
  // All three variable blocks are freed when the frame goes away.
  EXPECT_EQ(InUseCells(), 0);
}

// An nargout of -1 (optional output) passes even against a declared output; varargin and varargout
// lift the limits; a define header takes no inputs and at most one output.
TEST_F(FrameTest, ArgumentCountsAreChecked) {
  struct Case {
    Signature sig;
    int32_t nargin, nargout;
    StatusCode want;
  };
  const Case kCases[] = {
      {{0, 2, {1}, 1}, 2, 1, kTooManyArgin},
      {{0, 2, {1}, 1}, 1, 2, kTooManyArgout},
      {{0, 2, {1}, 1}, 0, -1, kOk},
      {{kHeaderVarargin, 3, {1, 2}, 1}, 5, 1, kOk},
      {{kHeaderVarargout, 2, {1}, 2}, 1, 4, kOk},
      {{kHeaderDefine, 0, {}, 0}, 1, 1, kTooManyArgin},
      {{kHeaderDefine, 0, {}, 0}, 0, 2, kTooManyArgout},
      {{kHeaderDefine, 0, {}, 0}, 0, 0, kOk},
  };
  // Every case starts from a fresh base frame, so a refused entry in one case cannot affect the
  // next.
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    for (int i = 0; i < c.nargin; ++i) ASSERT_EQ(PushRealScalar(ctx, i), kOk);
    const Snapshot before = Take();
    const StatusCode st = Enter(Function(c.sig), c.nargout, c.nargin);
    EXPECT_EQ(st, c.want) << c.nargin << " in, " << c.nargout << " out";
    if (st != kOk) {
      // A refused entry must leave the stacks exactly as they were: arguments still pushed, no
      // frame, no heap block.
      EXPECT_TRUE(Take() == before);
      EXPECT_EQ(ctx->frameIndex, 0);
      EXPECT_EQ(InUseCells(), 0);
    }
  }
  // Names come only from a structure, and only for code without header.
  PushKind(Kind::kStruct);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // Names mode (the ninth argument) with no header: the top value here is a scalar, not a
  // structure, so the entry is refused with kIllegal.
  EXPECT_EQ(EnterFunctionFrame(ctx, nullptr, nullptr, 0, 0, 0, 1, false, true, false), kIllegal);
}

// Checks that running out of heap partway through moving arguments undoes the blocks already
// taken.
TEST_F(FrameTest, EnterWithoutRoomChangesNothing) {
  // f(a, b, varargin) called with four scalars needs blocks of 8 (the list),
  // 3 and 3 cells, each with its header: leave room for the first two only.
  const CompiledFunctionHeader* h = Function({kHeaderVarargin, 3, {0, 1, 2}, 0});
  int32_t filler = 0;
  // The filler takes all but 16 cells of the heap: enough for the first two blocks (9 + 4 cells
  // with headers) but not for the third's 4 more.
  ASSERT_EQ(AllocateHeapBlock(ctx, ctx->heapSize - 1 - 15 - 1, &filler), kOk);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(PushRealScalar(ctx, i), kOk);
  const Snapshot before = Take();
  const int64_t used = InUseCells();
  // The failing call must return kHeapFull without keeping the first two blocks and without moving
  // any argument.
  EXPECT_EQ(Enter(h, 0, 4), kHeapFull);
  EXPECT_TRUE(Take() == before);
  EXPECT_EQ(InUseCells(), used);
  EXPECT_EQ(ctx->frameIndex, 0);

  // Once the host has made room, the same call goes through.
  FreeHeapBlock(ctx, filler);
  // The arguments are still on the stack after the failure, so the same call can simply be
  // repeated; variable 1 receives the second scalar, 1.
  ASSERT_EQ(Enter(h, 0, 4), kOk);
  EXPECT_EQ(VarScalar(1), 1);

  // A frame larger than the descriptor stack.
  const Snapshot full = Take();
  // With names stripped the frame needs only its header plus descCapacity slots, which can never
  // fit, so the stack-full error comes before any change.
  EXPECT_EQ(Enter(Function({kHeaderNamesStripped, static_cast<int16_t>(ctx->descCapacity), {}, 0}), 0, 0),
            kDescStackFull);
  EXPECT_TRUE(Take() == full);
}

// g++ 12 at -O2 takes the brace-initialised vectors of this table for
// uninitialised when it destroys them: a known false alarm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(FrameTest, PlainEntryAndReturnLeaveWhatTheGeneralPathsLeave) {
  // Each case runs twice from the same block: through the entry and return
  // every call takes, then through the general ones, which take every form.
  enum class Room { kAmple, kHeapShort, kDescShort, kDataFull };
  // A case lists the variables the body sets and how room is made short, so that each failure path
  // is compared as well as the normal ones.
  struct Case {
    const char* name;
    Signature sig;
    int32_t nargout, nargin;
    std::vector<int> set;  // variables given a value inside the call
    Room room = Room::kAmple;
  };
  const Case kCases[] = {
      {"inputs after the output", {0, 3, {1, 2}, 1}, 1, 2, {0}},
      {"inputs first", {0, 4, {0, 1}, 2}, 2, 2, {2, 3}},
      {"fewer arguments than inputs", {0, 3, {0, 1}, 1}, 1, 1, {2}},
      {"optional output set", {0, 2, {1}, 1}, -1, 1, {0}},
      {"optional output unset", {0, 2, {1}, 1}, -1, 1, {}},
      {"no output declared", {0, 1, {0}, 0}, -1, 1, {}},
      {"requested output unset", {0, 2, {1}, 1}, 1, 1, {}},
      {"too many arguments", {0, 2, {1}, 1}, 1, 2, {0}},
      {"too many outputs", {0, 2, {1}, 1}, 2, 1, {0}},
      {"varargout beyond the request", {kHeaderVarargout, 3, {2}, 2}, 1, 1, {0}},
      {"varargin", {kHeaderVarargin, 3, {1, 2}, 1}, 1, 2, {0}},
      {"heap too short for the arguments", {0, 3, {1, 2}, 1}, 1, 2, {0}, Room::kHeapShort},
      {"descriptor stack too short for the frame", {0, 3, {1, 2}, 1}, 1, 2, {0}, Room::kDescShort},
      {"a full data stack inside the call", {0, 3, {1, 2}, 1}, 1, 2, {0}, Room::kDataFull},
  };
  // NaN, infinity and -0 are chosen because whole memory words are compared, so every bit has to
  // match.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each case resets, builds its own function and arguments, then runs the plain path and the
  // general path from the same memory.
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    const CompiledFunctionHeader* h = Function(c.sig);
    // Arguments: -0, NaN and a row, so that every word is compared.
    if (c.nargin >= 1) {
      // -0.0 differs from 0.0 only in its sign bit, which a comparison of numbers would miss.
      ASSERT_EQ(PushRealScalar(ctx, -0.0), kOk);
    }
    if (c.nargin >= 2) PushRow({kNaN, kInf, -kInf});
    for (int i = 2; i < c.nargin; ++i) ASSERT_EQ(PushRealScalar(ctx, i), kOk);
    int32_t filler = 0;
    // Room for the row's block of 3 + 2 cells and its header, not for the scalar's after it.
    if (c.room == Room::kHeapShort) {
      // The filler leaves 9 cells: the row's block of 5 cells plus header (6) fits, the scalar's 3
      // plus header (4) does not.
      ASSERT_EQ(AllocateHeapBlock(ctx, static_cast<int32_t>(ctx->heapSize) - 1 - 9, &filler), kOk);
    }
    const int32_t descCapacity = ctx->descCapacity;
    if (c.room == Room::kDescShort)
      ctx->descCapacity = ctx->descLength - 3 * c.nargin + kFrameHeaderWords + c.sig.variables - 1;
    // A copy of the whole fixture memory, restored before the second run so both runs start from
    // identical bytes.
    const std::vector<uint64_t> start = block;

    // A defaulted == compares every status, snapshot and heap copy, so any difference between the
    // two paths fails the case.
    struct Outcome {
      StatusCode entered = kOk, returned = kOk;
      Snapshot inside, after;
      std::vector<uint64_t> heapInside, heapAfter;
      bool operator==(const Outcome&) const = default;
    };
    // The heap is copied as raw 64-bit words so that NaN payloads and signed zeros compare by
    // bits.
    auto heapWords = [&] {
      std::vector<uint64_t> v(ctx->heapSize);
      std::memcpy(v.data(), ctx->heapBase, v.size() * sizeof(Cell));
      return v;
    };
    // One run enters by the chosen path, stops after a refused entry, otherwise sets the listed
    // variables and returns by the same path.
    auto run = [&](bool general) {
      Outcome o;
      const ProgramCounter caller = At(0x40);
      o.entered = general ? EnterAnyFunctionFrame(ctx, &caller, h, 0, 0, c.nargout, c.nargin, false, false, false)
                          : EnterFunctionFrame(ctx, &caller, h, 0, 0, c.nargout, c.nargin, false, false, false);
      o.inside = Take();
      o.heapInside = heapWords();
      if (o.entered != kOk) return o;
      for (int v : c.set) SetVar(v, 10 + v);
      // Filling the data stack before returning forces the return to fail for lack of room for the
      // output.
      if (c.room == Room::kDataFull) FillData(0);
      o.returned = general ? ReturnFromAnyFunction(ctx) : ReturnFromFunction(ctx);
      o.after = Take();
      o.heapAfter = heapWords();
      return o;
    };
    const Outcome plain = run(false);
    // The fixture memory is put back before the general run, so both runs start from the same
    // state.
    std::copy(start.begin(), start.end(), block.begin());
    const Outcome general = run(true);
    EXPECT_EQ(plain.entered, general.entered) << c.name;
    EXPECT_EQ(plain.returned, general.returned) << c.name;
    EXPECT_TRUE(plain == general) << c.name;
    // Capacity and the heap filler are restored so the next case starts with full room.
    ctx->descCapacity = descCapacity;
    if (filler > 0) FreeHeapBlock(ctx, filler);
  }
}
#pragma GCC diagnostic pop

// Checks the two frame words derived from nargout: the request stored as given, and how many
// outputs the return will hand back.
TEST_F(FrameTest, OutputsRequestedAndReturned) {
  // requested outputs word, outputs-to-return word
  struct Case {
    Signature sig;
    int32_t nargout;
    int32_t requested, outputs;
  };
  // With nargout -1, a function that declares outputs stores -1 and hands back 1; one that
  // declares none stores -2; varargout caps the hand-back at its fixed count of 2 even when 5 are
  // asked for.
  const Case kCases[] = {
      {{0, 2, {}, 2}, 2, 2, 2},
      {{0, 2, {}, 2}, 0, 0, 0},
      {{0, 2, {}, 2}, -1, -1, 1},
      {{0, 0, {}, 0}, -1, -2, 1},  // optional output of a function without any
      {{kHeaderVarargout, 3, {}, 3}, 5, 5, 2},
      {{kHeaderVarargout, 3, {}, 3}, -1, -1, 2},
      {{kHeaderDefine, 0, {}, 0}, -1, 1, 1},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    ASSERT_EQ(Enter(Function(c.sig), c.nargout, 0), kOk);
    EXPECT_EQ(Frame()->requestedOutputs, c.requested) << c.nargout;
    EXPECT_EQ(Frame()->outputs, c.outputs) << c.nargout;
  }
}

// Whatever the count, varargin is a list; only a depends on there being at least one argument.
TEST_F(FrameTest, VararginPacksTheArgumentsBeyondTheFixedOnes) {
  // f(a, varargin): a is variable 0, varargin 1.
  const Signature sig{kHeaderVarargin, 2, {0, 1}, 0};
  struct Case {
    int nargin;
    bool aDefined;
    int listed;
  };
  // For 4 arguments: a is 10, and varargin holds 11, 12 and 13 as 3 elements of 3 cells each, 9
  // cells in all.
  const Case kCases[] = {{0, false, 0}, {1, true, 0}, {2, true, 1}, {4, true, 3}};
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    for (int i = 0; i < c.nargin; ++i) ASSERT_EQ(PushRealScalar(ctx, 10 + i), kOk);
    ASSERT_EQ(Enter(Function(sig), 0, c.nargin), kOk);
    EXPECT_EQ(Frame()->nargin, c.nargin);
    // A slot index greater than 0 means the variable is defined.
    EXPECT_EQ(Slot(0) > 0, c.aDefined) << c.nargin;
    if (c.aDefined) {
      EXPECT_EQ(VarScalar(0), 10);
    }
    const ValueDescriptor list = VariableDescriptor(ctx, Slot(1));
    EXPECT_EQ(list.kind, kComposite);
    EXPECT_EQ(list.extra, kList);
    EXPECT_EQ(list.cells, 3 * c.listed) << c.nargin;
    // The block is the list's 3 cells per element plus its two descriptor cells: 2 + 3 * 3 = 11
    // for four arguments.
    EXPECT_EQ(HeapBlockCells(ctx, Slot(1)), 2 + 3 * c.listed);
    for (int k = 0; k < c.listed; ++k)
      EXPECT_EQ(ctx->heapBase[Slot(1) + 2 + 3 * k + 2].f, 11 + k) << c.nargin << " element " << k;
    // Every argument, packed or not, has left the data stack.
    EXPECT_EQ(ctx->dataTop, 0);
  }
}

// Anything the body left on the stack is dropped at return; only the outputs stay, in order.
TEST_F(FrameTest, ReturnDropsValuesAndFreesVariables) {
  // [y, z] = f(x)
  const CompiledFunctionHeader* h = Function({0, 3, {2}, 2});
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // The frame will start at the argument's descriptor, 3 words below the current top.
  const int32_t position = ctx->descLength - 3;
  ASSERT_EQ(Enter(h, 2, 1), kOk);
  SetVar(0, 5);
  SetVar(1, 6);
  PushRow({7, 8, 9});  // left by the function's code
  ASSERT_EQ(PushRealScalar(ctx, 4), kOk);
  // A pc inside the function, to show that the return restores the caller's 0x40 rather than
  // keeping it.
  ctx->pc = At(0x100);
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);

  EXPECT_EQ(ctx->pc.space, kCodeArea);
  EXPECT_EQ(ctx->pc.offset, 0x40);
  EXPECT_EQ(ctx->frameIndex, 0);
  // Two 3-word outputs replace the frame: y then z, each one data cell.
  EXPECT_EQ(ctx->descLength, position + 6);
  EXPECT_EQ(ctx->dataTop, 2);
  EXPECT_EQ(ScalarAt(0), 5);
  EXPECT_EQ(ScalarAt(1), 6);
  EXPECT_EQ(InUseCells(), 0);
}

// With nargout -1, an undefined or undeclared output leaves a void value, so exactly one value
// sits above the base frame either way.
TEST_F(FrameTest, OptionalOutputLeavesVoidWhenUndefined) {
  struct Case {
    Signature sig;
    bool defineOutput;
    bool wantVoid;
  };
  const Case kCases[] = {
      {{0, 1, {}, 1}, false, true},
      {{0, 1, {}, 1}, true, false},
      {{0, 1, {}, 0}, false, true},  // declares no output
      {{kHeaderVarargout, 1, {}, 1}, false, true},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    ASSERT_EQ(Enter(Function(c.sig), -1, 0), kOk);
    if (c.defineOutput) SetVar(0, 3);
    ASSERT_EQ(ReturnFromFunction(ctx), kOk);
    // Exactly one 3-word value above the base frame, whatever the case.
    ASSERT_EQ(ctx->descLength, 166 + 3);
    if (c.wantVoid) {
      EXPECT_EQ(Top().kind, kVoid);
    } else {
      EXPECT_EQ(ScalarAt(0), 3);
    }
  }
}

// Three outputs requested with one fixed output: a, then the first two elements of varargout; the
// third element, 4, is never handed out.
TEST_F(FrameTest, VarargoutSuppliesOutputsBeyondTheFixedOnes) {
  // [a, varargout] = f asked for three outputs: a on top of two elements.
  ASSERT_EQ(Enter(Function({kHeaderVarargout, 2, {}, 2}), 3, 0), kOk);
  // Only the first two varargout elements are consumed; the data stack must still end with nothing
  // but the three scalars.
  SetVar(0, 1);
  SetVarList(1, {2, 3, 4});
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);
  ASSERT_EQ(CountFrameValues(ctx), 3);
  EXPECT_EQ(ScalarAt(0), 1);
  EXPECT_EQ(ScalarAt(1), 2);
  EXPECT_EQ(ScalarAt(2), 3);
  EXPECT_EQ(InUseCells(), 0);

  // [varargout] = f as a statement: the first element, alone.
  ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  // Asked as a statement (-1), only the first element of varargout comes back.
  ASSERT_EQ(Enter(Function({kHeaderVarargout, 1, {}, 1}), -1, 0), kOk);
  SetVarList(0, {8, 9});
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);
  ASSERT_EQ(CountFrameValues(ctx), 1);
  EXPECT_EQ(ScalarAt(0), 8);
}

// Builds a 1 x 2 cell array by hand so varargout holds a cell array, not a list, and checks that
// only its two elements come back.
TEST_F(FrameTest, VarargoutCellArrayHandsOutItsCellsNotItsDimensions) {
  ASSERT_EQ(Enter(Function({kHeaderVarargout, 1, {}, 1}), 2, 0), kOk);
  // {5, 6} as a 1 x 2 cell array: the hidden dims element, then the cells.
  const int32_t dims[] = {1, 2};
  ASSERT_EQ(PushEmptyCellArray(ctx, 2, dims), kOk);
  const int32_t cells = Top().cells;
  ASSERT_GE(cells, 5);
  // The last four cells of the empty array are taken as element headers; the first is set to one
  // cell with extra 1.
  auto* elements = reinterpret_cast<CompositeElementHeader*>(TopData(ctx) + cells - 4);
  elements[0].cells = 1;
  elements[0].extra = 1;
  // Overwrite the two empty cells with two scalars: grow the value by two cells.
  ctx->dataTop += 2;
  DescriptorAt(ctx, 0)->cells = cells + 2;
  Cell* tail = TopData(ctx) + cells - 4;
  *reinterpret_cast<CompositeElementHeader*>(tail) = {0, 1, 1, 0};
  tail[2].f = 5;
  *reinterpret_cast<CompositeElementHeader*>(tail + 3) = {0, 1, 1, 0};
  tail[5].f = 6;
  StoreTop(0);
  // Two outputs were requested, so the return must skip the dims element and hand back exactly
  // these two cells.
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);
  ASSERT_EQ(CountFrameValues(ctx), 2);
  EXPECT_EQ(ScalarAt(0), 5);
  EXPECT_EQ(ScalarAt(1), 6);
}

// A failing return must leave the frame, the stacks and the pc exactly as they were, with only the
// error's text added to the heap.
TEST_F(FrameTest, ReturnErrorsLeaveTheFrame) {
  enum Setup { kNothing, kScalarVarargout, kShortVarargout, kFixedOnly };
  struct Case {
    Signature sig;
    int32_t nargout;
    Setup setup;
    StatusCode want;
  };
  const Signature withVarargout{kHeaderVarargout, 2, {}, 2};
  // A scalar varargout is rejected only when outputs beyond the fixed one are requested; an
  // undefined varargout counts as holding nothing.
  const Case kCases[] = {
      {{0, 2, {}, 2}, 1, kNothing, kUndefVar},
      {{0, 2, {}, 2}, 2, kFixedOnly, kUndefVar},
      {withVarargout, 3, kScalarVarargout, kVarargoutNotList},
      {withVarargout, -1, kScalarVarargout, kOk},  // varargout is not consulted
      {withVarargout, 4, kShortVarargout, kNotEnoughVarargoutEl},
      {withVarargout, 2, kFixedOnly, kNotEnoughVarargoutEl},  // undefined varargout holds nothing
      {withVarargout, 3, kShortVarargout, kOk},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    ASSERT_EQ(Enter(Function(c.sig), c.nargout, 0), kOk);
    // Every setup except kNothing defines the fixed output, variable 0.
    if (c.setup != kNothing) SetVar(0, 1);
    if (c.setup == kScalarVarargout) SetVar(1, 2);
    if (c.setup == kShortVarargout) SetVarList(1, {2, 3});
    ctx->pc = At(0x200);
    const Snapshot before = Take();
    const int64_t used = InUseCells();
    EXPECT_EQ(ReturnFromFunction(ctx), c.want) << c.nargout << " setup " << c.setup;
    if (c.want != kOk) {
      EXPECT_TRUE(Take() == before);
      // Raising may store the error's text in the heap; nothing else is taken.
      const int32_t record = ctx->currentErrorRecord;
      // The error record's cells are subtracted before comparing, so any other heap growth still
      // fails the check.
      EXPECT_EQ(InUseCells() - (record > 0 ? HeapBlockCells(ctx, record) : 0), used);
      // The frame is still current at its own position above the base frame.
      EXPECT_EQ(ctx->frameIndex, 166);
      EXPECT_EQ(ctx->pc.offset, 0x200);
    }
  }
}

// The message tables must be installed for the error to carry text; variable 0 is defined, so the
// name reported must be the second.
TEST_F(FrameTest, UndefinedOutputIsNamedInTheError) {
  ASSERT_EQ(InstallNativeLibrary(ctx, kEngineMessageTables, false), kOk);
  ASSERT_EQ(Enter(Function({0, 2, {}, 2}, {"first", "second"}), 2, 0), kOk);
  SetVar(0, 1);
  ASSERT_EQ(ReturnFromFunction(ctx), kUndefVar);
  ASSERT_GT(ctx->currentErrorRecord, 0);
  // The error's text starts one cell past the record's index.
  const std::string text(reinterpret_cast<const char*>(ctx->heapBase + ctx->currentErrorRecord + 1));
  // rfind with position 0 returning 0 means the text begins with the expected words.
  EXPECT_EQ(text.rfind("Undefined variable 'second'", 0), 0u) << text;
}

// The output needs 50 data cells on return; with the caller's 40 and the body's 20 already on the
// stack there is no room, and the return must be refused whole.
TEST_F(FrameTest, ReturnWithoutRoomChangesNothing) {
  FillData(40);  // the caller's values
  ASSERT_EQ(Enter(Function({0, 1, {}, 1}), 1, 0), kOk);
  // y = a row of 50, made in place in the heap.
  int32_t y = 0;
  // 52 cells: two descriptor cells and 50 numbers, written without a push so the data stack is not
  // used.
  ASSERT_EQ(AllocateHeapBlock(ctx, 52, &y), kOk);
  WriteVariableDescriptor(ctx, y, {0, 50, 50});
  FrameSlots(Frame())[0] = y;
  PushRow(std::vector<double>(20, 1.0));  // the function's values make room as they go
  const Snapshot before = Take();
  const int64_t used = InUseCells();
  EXPECT_EQ(ReturnFromFunction(ctx), kDataStackFullToo);
  EXPECT_TRUE(Take() == before);
  EXPECT_EQ(InUseCells(), used);
  // The frame and its variable survive the failure, so the caller can unwind or retry.
  EXPECT_EQ(Frame()->variableCount, 1);
}

// A null header means no variables; the arguments stay on the data stack as the frame's values.
TEST_F(FrameTest, CodeWithoutHeaderKeepsItsValues) {
  // Evaluated code: no variables of its own, its arguments stay values.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
  // The frame starts at the first of the two 3-word arguments.
  const int32_t position = ctx->descLength - 6;
  ASSERT_EQ(EnterFunctionFrame(ctx, nullptr, nullptr, 0, 0, 2, 2, false, false, false), kOk);
  EXPECT_EQ(Frame()->variableCount, 0);
  EXPECT_EQ(Frame()->callerSpace, 0);
  EXPECT_EQ(CountFrameValues(ctx), 2);
  EXPECT_EQ(ScalarAt(0), 2);
  ASSERT_EQ(PushRealScalar(ctx, 3), kOk);
  // Names are those of the frame in scope: the base frame.
  EXPECT_EQ(Name(0), "ans");
  // Evaluated code does not count as an active function.
  EXPECT_FALSE(IsAnyFunctionActive(ctx));

  // Keeps as many top values as requested (2): the last ones, 3 and 2; the bottom 1 is dropped.
  ASSERT_EQ(ReturnFromFrameKeepingValues(ctx), kOk);
  EXPECT_EQ(ctx->frameIndex, 0);
  EXPECT_EQ(ctx->descLength, position + 6);
  EXPECT_EQ(ctx->dataTop, 2);
  EXPECT_EQ(ScalarAt(0), 3);
  EXPECT_EQ(ScalarAt(1), 2);
  // The frame had no caller position, so the pc is left with no code.
  EXPECT_EQ(ctx->pc.space, kNoCode);
}

// Names mode turns each field of the top structure into a variable, named by its field.
TEST_F(FrameTest, NamesModeTakesTheStructureFields) {
  const std::string longName(32, 'q');
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(MakeListFromValues(ctx, 1, false, "a", 1), kOk);
  PushRow({2, 3});
  // The second call (flag true) adds a 32-character field name, so the frame starts at a single
  // value 3 words below the top.
  ASSERT_EQ(MakeListFromValues(ctx, 1, true, longName.data(), 32), kOk);
  const int32_t position = ctx->descLength - 3;
  ASSERT_EQ(EnterFunctionFrame(ctx, nullptr, nullptr, 0, 0, 0, 0, false, true, false), kOk);

  EXPECT_EQ(ctx->frameIndex, position);
  EXPECT_EQ(Frame()->nameCapacity, 2);
  EXPECT_EQ(Frame()->variableCount, 2);
  // Beyond the 22-word header the frame takes 18 words for its two variables and their names.
  EXPECT_EQ(ctx->descLength, position + 22 + 18);
  EXPECT_EQ(ctx->dataTop, 0);
  EXPECT_EQ(CountFrameValues(ctx), 0);
  EXPECT_EQ(VarScalar(0), 1);
  EXPECT_EQ(VariableDescriptor(ctx, Slot(1)).cells, 2);
  EXPECT_EQ(Name(0), "a");
  EXPECT_EQ(Name(1), longName);  // all 32 characters, no terminator
  EXPECT_EQ(Name(2), "(null)");
}

// A frame without a header leaves the variables, and so the names, of the function beneath it in
// scope.
TEST_F(FrameTest, VariableNamesComeFromTheFunctionsTable) {
  const std::string longName(32, 'z');
  // A frame without variables above the function: the function's are in scope.
  ASSERT_EQ(Enter(Function({0, 2, {}, 1}, {"out", longName}), 0, 0), kOk);
  ASSERT_EQ(EnterFunctionFrame(ctx, nullptr, nullptr, 0, 0, 0, 0, false, false, false), kOk);
  EXPECT_EQ(Name(0), "out");
  EXPECT_EQ(Name(1), longName);
  EXPECT_EQ(VariableNameLength(GetVariableName(ctx, 1)), 32);
  EXPECT_EQ(Name(2), "(null)");
  // Out-of-range indices, negative or past the variable count, give no name rather than reading
  // outside the table.
  EXPECT_EQ(Name(-1), "(null)");

  // Without a name block there is no name, not the frame's values behind its slots.
  ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  // Stripped names leave the frame's name table at 0.
  ASSERT_EQ(Enter(Function({kHeaderNamesStripped, 2, {}, 1}), 0, 0), kOk);
  // A string pushed above the frame must not be taken for a name.
  ASSERT_EQ(PushStringFromBytes(ctx, 3, "abc"), kOk);
  EXPECT_EQ(Frame()->nameTable, 0);
  EXPECT_EQ(Name(0), "(null)");
}

// Builds an inline function value by hand: a word count, the code, the source's length and text,
// then bound values starting at the next multiple of 8 bytes.
TEST_F(FrameTest, InlineFunctionValueBringsItsBoundArgument) {
  // @(b, x) ... with b bound to 9, called with one argument.
  const std::vector<int16_t> code = CompiledWords({0, 3, {1, 2}, 1}, {"r", "b", "x"});
  const char source[] = "b+x";
  // 2 bytes of word count, 2 per code word, 2 bytes of source length, 3 bytes of text.
  const int64_t textBytes = 2 + 2 * static_cast<int64_t>(code.size()) + 2 + 3;
  // Rounded up to 8 bytes: 21 text bytes would put the bound value at 24.
  const int64_t capturedAt = (textBytes + 7) / 8 * 8;
  void* payload = nullptr;
  ASSERT_EQ(PushBoxedValue(ctx, kInlineFunction, capturedAt + 4 * 8, &payload), kOk);
  auto* bytes = static_cast<uint8_t*>(payload);
  const int16_t k = static_cast<int16_t>(code.size()), length = 3;
  std::memcpy(bytes, &k, 2);
  std::memcpy(bytes + 2, code.data(), 2 * code.size());
  std::memcpy(bytes + 2 + 2 * code.size(), &length, 2);
  std::memcpy(bytes + 4 + 2 * code.size(), source, 3);
  // Four 8-byte words of bound value follow the text; the last one holds 9.
  const double bound[] = {0, 1, 1, 9};
  std::memcpy(bytes + capturedAt, bound, sizeof bound);
  // The frame will start at the function value, whose data is all of the data stack so far.
  const int32_t position = ctx->descLength - 3;
  const int32_t valueCells = ctx->dataTop;
  ASSERT_EQ(PushRealScalar(ctx, 4), kOk);

  const ProgramCounter caller = At(0x10);
  // The eighth argument marks the frame as called through a function value, whose bound value
  // comes before the one argument given.
  ASSERT_EQ(EnterFunctionFrame(ctx, &caller, nullptr, 0, 0, 1, 1, true, false, false), kOk);
  EXPECT_EQ(ctx->frameIndex, position);
  // The bound b and the given x make nargin 2 although only one argument was passed.
  EXPECT_EQ(Frame()->nargin, 2);
  EXPECT_EQ(Frame()->functionValue, 1);
  EXPECT_EQ(Frame()->function, -2);
  EXPECT_LT(Frame()->nameTable, -1);  // the names are on the data stack
  EXPECT_EQ(VarScalar(1), 9);
  EXPECT_EQ(VarScalar(2), 4);
  EXPECT_EQ(Name(2), "x");
  // The function value stays, as the first value above the variables.
  EXPECT_EQ(CountFrameValues(ctx), 1);
  EXPECT_EQ(Top().extra, kInlineFunction);
  // The argument's data moved into its variable, so only the function value's data remains.
  EXPECT_EQ(ctx->dataTop, valueCells);

  SetVar(0, 13);
  ASSERT_EQ(ReturnFromFunction(ctx), kOk);
  EXPECT_EQ(ctx->descLength, position + 3);
  EXPECT_EQ(ScalarAt(0), 13);
  // The function value is dropped at return together with the frame, leaving only r's cell.
  EXPECT_EQ(ctx->dataTop, 1);
}

// A define block called through a function value must take no arguments and give exactly one
// value, whether asked for 1 or with -1.
TEST_F(FrameTest, DefineBlockValueTakesNoArgumentAndGivesOneValue) {
  const std::vector<int16_t> code = CompiledWords({kHeaderDefine, 0, {}, 0}, {});
  struct Case {
    int32_t nargin, nargout;
    StatusCode want;
  };
  const Case kCases[] = {
      {0, -1, kOk}, {0, 1, kOk}, {1, 1, kTooManyArgin}, {0, 0, kTooManyArgout}, {0, 2, kTooManyArgout}};
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    void* payload = nullptr;
    // The payload holds the word count, the code and a source length of 0, with no text.
    ASSERT_EQ(PushBoxedValue(ctx, kInlineFunction, 2 + 2 * code.size() + 2, &payload), kOk);
    const int16_t k = static_cast<int16_t>(code.size());
    std::memcpy(payload, &k, 2);
    std::memcpy(static_cast<uint8_t*>(payload) + 2, code.data(), 2 * code.size());
    const int16_t noSource = 0;
    std::memcpy(static_cast<uint8_t*>(payload) + 2 + 2 * code.size(), &noSource, 2);
    for (int i = 0; i < c.nargin; ++i) ASSERT_EQ(PushRealScalar(ctx, i), kOk);
    EXPECT_EQ(EnterFunctionFrame(ctx, nullptr, nullptr, 0, 0, c.nargout, c.nargin, true, false, false), c.want)
        << c.nargin << " " << c.nargout;
    if (c.want == kOk) {
      EXPECT_EQ(Frame()->variableCount, 0);
      EXPECT_EQ(Frame()->requestedOutputs, 1);
    }
  }
}

// A line marker names the function-store entry, so the breakpoint list can be matched against a
// new frame's first marker.
TEST_F(FrameTest, NewFrameStopsForStepIntoOrAnEntryBreakpoint) {
  // f's code starts with a line marker naming function-store entry 5.
  const CompiledFunctionHeader* f = Function({0, 1, {}, 0}, {"v"}, {kLineMarker, 5, 1, kReturn});
  const CompiledFunctionHeader* g = Function({0, 1, {}, 0}, {"v"}, {kLineMarker, 6, 1, kReturn});
  int32_t list = 0;
  ASSERT_EQ(AllocateHeapBlock(ctx, 8, &list), kOk);
  ctx->heapBase[list].iw[0] = 6;  // a breakpoint inside g, not at its entry
  ctx->heapBase[list].iw[1] = 4;
  ctx->heapBase[list + 1].iw[0] = 5;
  ctx->heapBase[list + 1].iw[1] = 0;
  ctx->breakpointList = list;
  struct Case {
    const CompiledFunctionHeader* code;
    int32_t count;
    int32_t callerState;
    int32_t want;
  };
  const Case kCases[] = {
      {f, 2, 0, 2}, {f, 1, 0, 0}, {g, 2, 0, 0}, {g, 2, 3, 2}, {g, 2, 2, 0},
  };
  for (const Case& c : kCases) {
    // breakpointCount limits how many list entries are read: with 1 only g's pair is seen, so f
    // gets no stop.
    ctx->breakpointCount = c.count;
    // A caller debug state of 3 passes a stop into the new frame as state 2; state 2 in the caller
    // does not.
    Frame()->debugState = c.callerState;
    const ProgramCounter pc = At(0);
    ASSERT_EQ(Enter(c.code, 0, 0, &pc), kOk);
    EXPECT_EQ(Frame()->debugState, c.want) << c.count << " " << c.callerState;
    // Every case drops its frame again, so each one is entered from the base frame.
    ASSERT_EQ(UnwindFrames(ctx, 0), kOk);
  }
}

// Frames over the base frame, each with one variable and one value of its own.
class NestedFrames : public FrameTest {
 protected:
  void SetUp() override { Build(); }

  // Three identical frames, each with its argument as variable 0 and two values of its own (10 +
  // i, 20 + i) above it.
  void Build() {
    Reset();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    // A value under all the frames; the unwind tests check that it survives.
    ASSERT_EQ(PushRealScalar(ctx, 100), kOk);  // on the base frame
    baseLength = ctx->descLength;
    const CompiledFunctionHeader* h = Function({0, 1, {0}, 0});
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(PushRealScalar(ctx, i), kOk);
      // Each frame starts at its argument's descriptor, 3 words below the top.
      position[i] = ctx->descLength - 3;
      const ProgramCounter pc = At(0x20 * (i + 1));
      // The frame chosen by hostEntered gets no caller position, as a call from the host would.
      ASSERT_EQ(Enter(h, 0, 1, i == hostEntered ? nullptr : &pc), kOk);
      ASSERT_EQ(PushRealScalar(ctx, 10 + i), kOk);
      ASSERT_EQ(PushRealScalar(ctx, 20 + i), kOk);
    }
  }

  int hostEntered = -1;
  int32_t baseLength = 0;
  int32_t position[3] = {};
};

// Unwinding to a position removes every frame at or above it and leaves the frame below current
// with its values intact.
TEST_F(NestedFrames, UnwindToALevel) {
  const auto unwind = GetServiceTable(ctx)->UnwindFrames;

  ctx->pc = At(0x80);
  ASSERT_EQ(unwind(ctx, position[1]), kOk);
  EXPECT_EQ(ctx->frameIndex, position[0]);
  EXPECT_EQ(ctx->descLength, position[1]);
  EXPECT_EQ(ScalarAt(0), 20);
  // Only unwinding to level 0 clears the pc.
  EXPECT_EQ(ctx->pc.space, kCodeArea);  // only level 0 ends the code

  ASSERT_EQ(unwind(ctx, 0), kOk);
  EXPECT_EQ(ctx->frameIndex, 0);
  EXPECT_EQ(ctx->descLength, baseLength);
  // Only the base frame's value, 100, is left on the data stack.
  EXPECT_EQ(ctx->dataTop, 1);
  EXPECT_EQ(ctx->pc.space, kNoCode);
  EXPECT_EQ(InUseCells(), 0);
}

// Level -1 unwinds until a frame whose suspend space is set, and that frame keeps its values.
TEST_F(NestedFrames, UnwindStopsAtTheFrameStoppedInTheDebugger) {
  FrameAt(ctx, position[1])->suspendSpace = kCodeArea;
  ASSERT_EQ(UnwindFrames(ctx, -1), kOk);
  EXPECT_EQ(ctx->frameIndex, position[1]);
  EXPECT_EQ(CountFrameValues(ctx), 2);
  // Without a stopped frame the walk ends at the base frame.
  FrameAt(ctx, position[1])->suspendSpace = 0;
  ASSERT_EQ(UnwindFrames(ctx, -1), kOk);
  EXPECT_EQ(ctx->frameIndex, 0);
}

// Unwinding to a noted length also drops values and frames pushed after it was noted.
TEST_F(NestedFrames, UnwindToANotedLengthTakesLaterValuesToo) {
  int32_t noted = 0;
  ASSERT_EQ(GetServiceTable(ctx)->GetDescriptorStackLength(ctx, &noted), kOk);
  EXPECT_EQ(noted, ctx->descLength);
  const int32_t dataBefore = ctx->dataTop;
  ASSERT_EQ(PushRealScalar(ctx, 7), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 8), kOk);
  ASSERT_EQ(Enter(Function({0, 1, {0}, 0}), 0, 1), kOk);
  ASSERT_EQ(UnwindFrames(ctx, noted), kOk);
  EXPECT_EQ(ctx->descLength, noted);
  EXPECT_EQ(ctx->dataTop, dataBefore);
  EXPECT_EQ(ctx->frameIndex, position[2]);
}

// The catch is set in the outermost nested frame, and catchKeep of 1 keeps one of its two values.
TEST_F(NestedFrames, CatchInAnOuterFrameKeepsItsValues) {
  CallFrame* outer = FrameAt(ctx, position[0]);
  outer->catchSpace = kCodeArea;
  outer->catchOffset = 0x66;
  outer->catchKeep = 1;
  const int64_t used = InUseCells();
  ProgramCounter pc{};
  const Snapshot before = Take();
  // With a null pc the call only answers whether a catch exists, changing nothing.
  EXPECT_TRUE(UnwindToCatch(ctx, false, nullptr));
  EXPECT_TRUE(Take() == before);  // only answered
  EXPECT_EQ(InUseCells(), used);

  ASSERT_TRUE(UnwindToCatch(ctx, false, &pc));
  EXPECT_EQ(pc.space, kCodeArea);
  EXPECT_EQ(pc.offset, 0x66);
  EXPECT_EQ(pc.safe, 0);
  EXPECT_EQ(ctx->frameIndex, position[0]);
  EXPECT_EQ(CountFrameValues(ctx), 1);
  // The frame's lower value, 10, is the one kept.
  EXPECT_EQ(ScalarAt(0), 10);
  EXPECT_EQ(ctx->dataTop, 2);  // the base frame's value and the kept one
  EXPECT_EQ(InUseCells(), 3);  // the outer frame's own variable
}

// A sandboxed frame catches ordinary errors but lets security errors through to the next try
// outward, if any.
TEST_F(NestedFrames, SandboxedFramesDoNotCatchSecurityErrors) {
  struct Case {
    bool security;
    bool sandboxed;
    bool baseTry;
    bool want;
    int32_t frame;  // where the catch lands
  };
  const Case kCases[] = {
      {false, true, false, true, 1},
      {true, false, false, true, 1},
      {true, true, false, false, -1},
      {true, true, true, true, 0},  // an unsandboxed try further out
  };
  for (const Case& c : kCases) {
    CallFrame* middle = FrameAt(ctx, position[1]);
    middle->catchSpace = kCodeArea;
    middle->sandboxed = c.sandboxed ? 1 : 0;
    // The base frame's try is switched on or off for each case.
    FrameAt(ctx, 0)->catchSpace = c.baseTry ? int32_t{kCodeArea} : 0;
    const bool secViolation = c.security;
    EXPECT_EQ(UnwindToCatch(ctx, secViolation, nullptr), c.want) << c.security << c.sandboxed << c.baseTry;
    if (c.want) {
      ProgramCounter pc{};
      ASSERT_TRUE(UnwindToCatch(ctx, secViolation, &pc));
      EXPECT_EQ(ctx->frameIndex, c.frame == 1 ? position[1] : 0);
      // A catch that lands changes the frames, so the nest is rebuilt before the next case.
      Build();
    }
  }
}

// Frame 1 is entered with no caller position; hostEntered must be set before NestedFrames builds.
class HostEnteredFrame : public NestedFrames {
 protected:
  void SetUp() override {
    hostEntered = 1;
    NestedFrames::SetUp();
  }
};

// A try in frame 0 lies beyond the host-entered frame 1, so no catch is found.
TEST_F(HostEnteredFrame, CatchNeverReachesPastIt) {
  FrameAt(ctx, position[0])->catchSpace = kCodeArea;
  const int32_t length = ctx->descLength;
  ProgramCounter pc{};
  EXPECT_FALSE(UnwindToCatch(ctx, false, &pc));
  // The frames stay for the trace; the innermost one lost its variables, the
  // frame entered from the host kept its own.
  EXPECT_EQ(ctx->descLength, length);
  EXPECT_EQ(ctx->frameIndex, position[2]);
  // The innermost frame's slot is reset to -1 when its variable is freed, so later unwinding
  // cannot free it twice.
  EXPECT_EQ(Slot(0), -1);
  EXPECT_GT(FrameSlots(FrameAt(ctx, position[1]))[0], 0);
  // A later unwind does not free the lost variables again.
  ASSERT_EQ(UnwindFrames(ctx, 0), kOk);
  // Unwinding everything afterwards frees the remaining variables and leaves the heap empty.
  EXPECT_EQ(InUseCells(), 0);

  // A try in the host-entered frame itself still counts.
  Build();
  FrameAt(ctx, position[1])->catchSpace = kCodeArea;
  // The host-entered frame's own try is within reach.
  EXPECT_TRUE(UnwindToCatch(ctx, false, &pc));
  EXPECT_EQ(ctx->frameIndex, position[1]);
}

// The ServiceTable entries are called through their pointers, as host code would.
TEST_F(FrameTest, QueriesThroughTheServiceTable) {
  const auto active = GetServiceTable(ctx)->IsAnyFunctionActive;
  const auto getPosition = GetServiceTable(ctx)->GetExecutionPosition;
  const auto setPosition = GetServiceTable(ctx)->SetExecutionPosition;
  const auto length = GetServiceTable(ctx)->GetDescriptorStackLength;

  EXPECT_FALSE(active(ctx));
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
  ASSERT_EQ(Enter(Function({0, 3, {0, 1}, 3}), 3, 2), kOk);
  EXPECT_TRUE(active(ctx));
  int32_t n = 0;
  ASSERT_EQ(length(ctx, &n), kOk);
  EXPECT_EQ(n, ctx->descLength);

  ctx->pc = {kCodeArea, 1, {}, 12};
  int32_t words[2] = {};
  // The two words are the pc's second field and its offset.
  ASSERT_EQ(getPosition(ctx, words), kOk);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 12);
  const int32_t next[2] = {3, 48};
  // A space word of 3 selects kDataStackCode; setting a position also resets safe to 0.
  ASSERT_EQ(setPosition(ctx, next), kOk);
  EXPECT_EQ(ctx->pc.space, kDataStackCode);
  EXPECT_EQ(ctx->pc.offset, 48);
  EXPECT_EQ(ctx->pc.safe, 0);

  // nargin and nargout of the running function; nothing negative.
  ASSERT_EQ(PushFrameArgCount(ctx, false), kOk);
  EXPECT_EQ(ScalarAt(0), 2);
  ASSERT_EQ(PushFrameArgCount(ctx, true), kOk);
  EXPECT_EQ(ScalarAt(0), 3);
  // A negative request (an optional output) is reported as 0.
  Frame()->requestedOutputs = -1;
  ASSERT_EQ(PushFrameArgCount(ctx, true), kOk);
  EXPECT_EQ(ScalarAt(0), 0);

  EXPECT_EQ(Frame()->sandboxed, 0);
  MarkFrameSandboxed(ctx);
  EXPECT_EQ(Frame()->sandboxed, 1);
  // A frame called from a sandboxed one is sandboxed too; one from the host is not.
  const ProgramCounter pc = At(0);
  // A frame entered with a caller position inherits sandboxing from the current frame; one entered
  // with none (from the host) starts unsandboxed.
  ASSERT_EQ(Enter(Function({0, 1, {}, 0}), 0, 0, &pc), kOk);
  EXPECT_EQ(Frame()->sandboxed, 1);
  ASSERT_EQ(Enter(Function({0, 1, {}, 0}), 0, 0, nullptr), kOk);
  EXPECT_EQ(Frame()->sandboxed, 0);
}

// The name string is replaced by the count, so the descriptor stack holds the base frame plus one
// value.
TEST_F(FrameTest, FunctionArgCountsOfAFunctionValue) {
  // nargin('atan2') and nargout('atan2'): the builtin takes 2 and gives 1.
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "atan2"), kOk);
  ASSERT_EQ(PushFunctionArgCounts(ctx, 0, false), kOk);
  EXPECT_EQ(ctx->descLength, kBaseFrameWords + 3) << "the name gives way to the count";
  double n = 0;
  ASSERT_EQ(PopRealScalar(ctx, &n), kOk);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "atan2"), kOk);
  ASSERT_EQ(PushFunctionArgCounts(ctx, 0, true), kOk);
  ASSERT_EQ(PopRealScalar(ctx, &n), kOk);
  EXPECT_EQ(n, 1);

  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  const Snapshot before = Take();
  // A non-string is refused, and the stacks must be left untouched.
  EXPECT_NE(PushFunctionArgCounts(ctx, 0, true), kOk) << "a number names no function";
  EXPECT_TRUE(Take() == before);
}

// ---------------------------------------------------------------------------
// Natives: re-entry after a requested call, and break hooks.

struct Calls {
  // Records each call made to the test natives, and the counts the re-entry call received.
  std::vector<std::string> log;
  int nargin = 0, nargout = 0;
};

// Stores the counts it was given and returns 77, so the tests can see that the return passes on
// the native's status.
[[nodiscard]] StatusCode Again(EngineContext*, int nargin, int nargout, void* userData) {
  auto* calls = static_cast<Calls*>(userData);
  calls->nargin = nargin;
  calls->nargout = nargout;
  calls->log.push_back("again");
  return 77;
}

void AbortFirst(EngineContext*, void* userData) { static_cast<Calls*>(userData)->log.push_back("first"); }
void AbortSecond(EngineContext*, void* userData) { static_cast<Calls*>(userData)->log.push_back("second"); }

Calls g_calls;
Calls g_defaultCalls;
// Only entries named exactly "+onabort" run as break hooks, in table order; the empty entry ends
// the table.
NativeFunctionRecord g_natives[] = {
    {Again, &g_calls, 0, "again", 0, kAnyCount, 0, kAnyCount},
    {AsNativeHandler(AbortFirst), &g_calls, 0, "+onabort", 0, 0, 0, 0},
    {Again, &g_calls, 0, "+onabor", 0, 0, 0, 0},  // a near miss
    {AsNativeHandler(AbortSecond), nullptr, 0, "+onabort", 0, 0, 0, 0},
    {},
};

bool g_breakAnswer = false;
// Answers a break poll with the bool that the user data points to.
bool Poll(void* answer) { return *static_cast<bool*>(answer); }

class NativeFrames : public FrameTest {
 protected:
  // The natives must be installed, and their default user data set, before the frame reset.
  void SetUp() override {
    StackFixture::SetUp();
    g_calls = {};
    g_defaultCalls = {};
    g_breakAnswer = false;
    ASSERT_EQ(InstallNativeLibrary(ctx, g_natives, false), kOk);
    SetNativeDefaultUserData(ctx, &g_defaultCalls);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  // The instruction {333 + 0; 5; 2} of the native "again" in the code area;
  // a requesting native's frame returns to the position after it.
  ProgramCounter AfterNativeCall() {
    // Writes a three-word native call instruction at the top of the code area, without a header.
    int16_t* at = ctx->codeBase + ctx->codeTop;
    at[0] = static_cast<int16_t>(Op::kFirstNativeOpcode);
    at[1] = 5;
    at[2] = 2;
    // The offset given is twice the index of the word after the instruction, the position the
    // requesting native's frame returns to.
    const ProgramCounter pc = At(2 * (ctx->codeTop + 3));
    // Advances by 4, keeping later functions on a 4-word boundary.
    ctx->codeTop += 4;
    return pc;
  }
};

TEST_F(NativeFrames, ReturnCallsTheRequestingNativeAgain) {
  const ProgramCounter caller = AfterNativeCall();
  // The last argument marks the frame as requested by the native, which the return calls again.
  ASSERT_EQ(EnterFunctionFrame(ctx, &caller, Function({0, 2, {}, 2}), 0, 0, 2, 0, false, false, true), kOk);
  SetVar(0, 1);
  SetVar(1, 2);
  EXPECT_EQ(ReturnFromFunction(ctx), 77);  // the native's status is the return's
  // Two outputs returned reach the native as nargin ~2 (-3); nargout stays the requested 2.
  EXPECT_EQ(g_calls.nargin, ~2);
  EXPECT_EQ(g_calls.nargout, 2);
  EXPECT_EQ(ScalarAt(0), 1);
  EXPECT_EQ(ScalarAt(1), 2);

  // Nothing returned: nargin -1, and no void value for the native.
  const int32_t length = ctx->descLength;
  ASSERT_EQ(EnterFunctionFrame(ctx, &caller, Function({0, 1, {}, 1}), 0, 0, -1, 0, false, false, true), kOk);
  EXPECT_EQ(ReturnFromFunction(ctx), 77);
  // With nothing returned the native gets -1, and no void value is pushed for it.
  EXPECT_EQ(g_calls.nargin, -1);
  EXPECT_EQ(ctx->descLength, length);

  // Evaluated code keeps its values and reports how many.
  ASSERT_EQ(EnterFunctionFrame(ctx, &caller, nullptr, 0, 0, 1, 0, false, false, true), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);
  EXPECT_EQ(ReturnFromFrameKeepingValues(ctx), 77);
  // The one kept value is reported as ~1.
  EXPECT_EQ(g_calls.nargin, ~1);
  EXPECT_EQ(ScalarAt(0), 5);
  EXPECT_EQ(g_calls.log.size(), 3u);

  // A frame entered from the host has no native to go back to.
  ASSERT_EQ(EnterFunctionFrame(ctx, nullptr, Function({0, 1, {}, 1}), 0, 0, -1, 0, false, false, true), kOk);
  // With no caller position there is no native to call: the return succeeds and pushes void for
  // the undefined optional output.
  EXPECT_EQ(ReturnFromFunction(ctx), kOk);
  EXPECT_EQ(Top().kind, kVoid);
  EXPECT_EQ(g_calls.log.size(), 3u);
}

TEST_F(NativeFrames, BreakRunsTheAbortHooksInOrder) {
  const auto poll = GetServiceTable(ctx)->PollBreak;
  // Without a callback a poll always answers no and runs no hooks.
  EXPECT_FALSE(poll(ctx));  // no callback
  SetBreakPollCallback(ctx, Poll, &g_breakAnswer);
  EXPECT_FALSE(poll(ctx));
  EXPECT_TRUE(g_calls.log.empty());

  g_breakAnswer = true;
  EXPECT_TRUE(poll(ctx));
  // The "+onabor" entry is not run, and each hook hears the break once, in table order.
  EXPECT_EQ(g_calls.log, std::vector<std::string>{"first"});
  // A hook without user data of its own gets the context's default.
  EXPECT_EQ(g_defaultCalls.log, std::vector<std::string>{"second"});
}

// With breakEntersDebugger set, a break answers true only on every second report.
TEST_F(NativeFrames, BreakEntersTheDebuggerOnEverySecondReport) {
  SetBreakPollCallback(ctx, Poll, &g_breakAnswer);
  g_breakAnswer = true;
  ctx->breakEntersDebugger = 1;
  std::vector<bool> answers;
  // Four polls in a row, each with the callback answering yes.
  for (int i = 0; i < 4; ++i) answers.push_back(PollBreak(ctx));
  EXPECT_EQ(answers, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(g_calls.log.size(), 4u);  // the hooks hear every report
}

// A pending break is cleared in every case; hooks run only when a break is actually reported.
TEST_F(NativeFrames, CheckBreakRequestBeforeSuspending) {
  struct Case {
    bool callback, answer, debugger;
    StatusCode want;
    int32_t state;
  };
  const Case kCases[] = {
      {false, true, false, kSuspended, 0},
      {true, false, true, kSuspended, 0},
      {true, true, false, kHalted, 0},
      {true, true, true, kDebugStop, 2},
  };
  for (const Case& c : kCases) {
    SetBreakPollCallback(ctx, c.callback ? Poll : nullptr, &g_breakAnswer);
    g_breakAnswer = c.answer;
    ctx->breakEntersDebugger = c.debugger;
    ctx->breakPending = 1;
    Frame()->debugState = 0;
    g_calls.log.clear();
    // No callback or a no answer gives kSuspended; a yes gives kHalted, or kDebugStop with debug
    // state 2 when the debugger flag is set.
    EXPECT_EQ(CheckBreakRequest(ctx), c.want);
    EXPECT_EQ(ctx->breakPending, 0);
    EXPECT_EQ(Frame()->debugState, c.state);
    EXPECT_EQ(g_calls.log.size(), c.want == kSuspended ? size_t{0} : size_t{1});
  }
}

}  // namespace
