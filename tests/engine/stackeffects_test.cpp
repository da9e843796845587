// The opcode table's stack effects against the machine: every instruction
// whose row states its inputs and outputs runs once through the interpreter
// loop on values that suit it, and must leave the stated number of values
// where its inputs were, the value under them untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bytecode.h"
#include "engine/heap.h"
#include "engine/vm.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Opcodes and operands share 16-bit words. The negative markers below are swapped for real values
// only in Instruction, so a case cannot give one of those three numbers as a literal operand.
constexpr int16_t W(Op op) { return static_cast<int16_t>(op); }

// Operand words a case cannot know before the engine runs.
constexpr int16_t kSlotOfVar = -30001;      // the slot of the case's variable
constexpr int16_t kSymbolOfField = -30002;  // the symbol of the field name "a"
constexpr int16_t kEntryOfTwo = -30003;     // the store entry of two(v), which gives v and 2 * v

// One run of an instruction. Without operands, a kWords row gets 1 in each
// operand word (one input, one output) and any other row zeros (a literal 0,
// an empty text). Inputs are expressions pushed in order, or "&v" for a
// reference to the case's variable; setup is a command line run first.
struct Case {
  // An opcode may appear in several cases (CallFunction for two results and for one), and each
  // case is checked.
  Op op;
  // When this is empty, Instruction pads the opcode to its row's length.
  std::vector<int16_t> operands = {};
  std::vector<const char*> inputs = {};
  const char* setup = "";
  // The variable that kSlotOfVar and "&" inputs name. Other inputs and under go through
  // stackeffect_input.
  const char* var = "v";
  const char* under = "99";  // the value under the inputs, the target of the index keywords
};

// PushDouble's four words are 1.0 low word first, and PushString8 packs two bytes per word.
// Opcodes missing here get scalar inputs in the test body.
const Case kCases[] = {
    {Op::PushDouble, {0, 0, 0, 0x3FF0}},  // 1.0
    {Op::PushString8, {3, 'a' | 'b' << 8, 'c'}},
    {Op::PushString16, {2, 'a', 'b'}},
    {Op::PrintText8, {2, 'o' | 'k' << 8}},
    {Op::PrintText16, {2, 'o', 'k'}},
    {Op::PushSmallRange, {1, 5, 2}},
    {Op::Rotate, {3, 1}, {"1", "2", "3"}},
    {Op::Disp, {}, {"2"}},
    {Op::Format, {0}, {}},
    {Op::Sprintf, {2}, {"'%d'", "3"}},
    {Op::Fprintf, {2, 1}, {"1", "'text'"}},
    {Op::Sscanf, {1}, {"'3 4'", "'%d'"}},
    {Op::Fscanf, {2, 1}, {"5", "'%d'"}},
    {Op::Fgetl, {1}, {"5"}},
    {Op::Fgets, {1}, {"5"}},
    {Op::Fread, {1, 1}, {"5"}},
    {Op::Sread, {3, 1}, {"uint8([1 2])", "[1 2]", "'uint8'"}},
    {Op::Fwrite, {2}, {"1", "'text'"}},
    {Op::Swrite, {1}, {"[1 2]"}},
    {Op::Bwrite, {1}, {"[1 2]"}},
    {Op::Fclose, {}, {"5"}},
    {Op::Redirect, {2, 1}, {"1", "1"}},
    {Op::Fflush, {}, {"1"}},
    {Op::Fseek, {3, 1}, {"5", "0", "'bof'"}},
    {Op::Ftell, {}, {"5"}},
    {Op::Feof, {}, {"5"}},
    {Op::Clc, {0}, {}},
    {Op::AppendToList, {}, {"{1}", "2"}},
    {Op::JoinValuesToList, {2}, {"1", "{2}"}},
    {Op::Join, {2}, {"{1}", "{2}"}},
    {Op::Colon, {2}, {"1", "3"}},
    {Op::Size, {1, 2}, {"[1 2 3]"}},
    {Op::Reshape, {2}, {"[1 2 3 4]", "[2 2]"}},
    {Op::Permute, {}, {"[1 2]", "[2 1]"}},
    {Op::Ipermute, {}, {"[1 2]", "[2 1]"}},
    {Op::Sub2ind, {3}, {"[2 2]", "1", "2"}},
    {Op::Ind2sub, {2}, {"[2 2]", "3"}},
    {Op::DeclareGlobal, {kSlotOfVar, 0}, {}, "global g", "g"},
    {Op::Clear, {1}, {"'w'"}, "w = 1;"},
    {Op::LoadVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::Subsref, {}, {"struct('a', 1)", "struct('type', '.', 'subs', 'a')"}},
    {Op::StoreVar, {kSlotOfVar}, {"2"}, "v = 1;"},
    {Op::Subsasgn, {}, {"struct('a', 1)", "struct('type', '.', 'subs', 'a')", "5"}},
    {Op::DisplayStored, {kSlotOfVar}, {}, "v = 1;"},
    {Op::StoreAnsDisplay, {kSlotOfVar}, {"2"}, "ans = 1;", "ans"},
    {Op::DisplayVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::IncrementVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::DecrementVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::ClearVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::GetField, {kSymbolOfField}, {"struct('a', 1)"}},
    {Op::GetDynamicField, {}, {"struct('a', 1)", "'a'"}},
    {Op::IndexBeginning, {0, 1, 1}, {}, "", "v", "[1 2 3]"},
    {Op::IndexEnd, {0, 1, 1}, {}, "", "v", "[1 2 3]"},
    {Op::IndexMatrixRow, {0, 1, 2}, {}, "", "v", "[1 2 3]"},
    {Op::IndexMatrixCol, {0, 2, 2}, {}, "", "v", "[1 2 3]"},
    {Op::RefVar, {kSlotOfVar}, {}, "v = 1;"},
    {Op::RefVarForAssign, {kSlotOfVar}, {}, "v = 1;"},
    {Op::EndRef, {}, {"2"}},
    {Op::EndRefAssign, {}, {"2", "&v"}, "v = 1;"},
    {Op::Nargin, {1}, {"'sin'"}},
    {Op::Nargout, {1}, {"'sin'"}},
    {Op::Deal, {2, 2}, {"1", "2"}},
    {Op::Complex, {}, {"1", "2"}},
    {Op::Flipdim, {}, {"[1 2]", "2"}},
    {Op::Union, {1}, {"[1 2]", "[2 3]"}},
    {Op::Intersect, {1}, {"[1 2]", "[2 3]"}},
    {Op::Setdiff, {1}, {"[1 2]", "[2 3]"}},
    {Op::Setxor, {1}, {"[1 2]", "[2 3]"}},
    {Op::Ismember, {}, {"1", "[1 2]"}},
    {Op::Atan2, {}, {"1", "2"}},
    {Op::Kron, {}, {"1", "2"}},
    {Op::Cast, {}, {"1", "'int8'"}},
    {Op::Typecast, {}, {"uint8([1 2])", "'uint16'"}},
    {Op::Isletter, {}, {"'a2 '"}},
    {Op::Isdigit, {}, {"'a2 '"}},
    {Op::Isspace, {}, {"'a2 '"}},
    {Op::Upper, {}, {"'a2 '"}},
    {Op::Lower, {}, {"'a2 '"}},
    {Op::Strcmp, {2}, {"'a'", "'a'"}},
    {Op::Strcmpi, {2}, {"'a'", "'A'"}},
    {Op::Findstr, {}, {"'abc'", "'b'"}},
    {Op::Strmatch, {2}, {"'a'", "'abc'"}},
    {Op::Deblank, {}, {"'a2 '"}},
    {Op::Strtrim, {}, {"' a2 '"}},
    {Op::Strtok, {1, 2}, {"'a b'"}},
    {Op::Conv, {2}, {"[1 2]", "[1 1]"}},
    {Op::Conv2, {2}, {"[1 2]", "[1 1]"}},
    {Op::Deconv, {1}, {"[1 2 1]", "[1 1]"}},
    {Op::Filter, {3, 1}, {"1", "1", "[1 2]"}},
    {Op::Addpol, {}, {"[1 2]", "1"}},
    {Op::Cross, {2}, {"[1 0 0]", "[0 1 0]"}},
    {Op::Dot, {2}, {"[1 2]", "[3 4]"}},
    {Op::Exist, {1}, {"'sin'"}},
    {Op::List2num, {}, {"{1, 2}"}},
    {Op::Replist, {}, {"{1}", "2"}},
    {Op::Struct, {2}, {"'a'", "1"}},
    {Op::Structarray, {0}, {}},
    {Op::Struct2cell, {}, {"struct('a', 1)"}},
    {Op::Cell2struct, {2}, {"{1}", "{'a'}"}},
    {Op::Isfield, {}, {"struct('a', 1)", "'a'"}},
    {Op::Getfield, {}, {"struct('a', 1)", "'a'"}},
    {Op::Setfield, {}, {"struct('a', 1)", "'a'", "2"}},
    {Op::Rmfield, {}, {"struct('a', 1)", "'a'"}},
    {Op::Fieldnames, {}, {"struct('a', 1)"}},
    {Op::Orderfields, {1, 1}, {"struct('b', 1, 'a', 2)"}},
    {Op::Isa, {}, {"1", "'double'"}},
    {Op::Methods, {1}, {"'double'"}},
    {Op::Eval, {1}, {"'1 + 1'"}},
    {Op::Feval, {2, 1}, {"'sin'", "2"}},
    {Op::Builtin, {2, 1}, {"'sin'", "2"}},
    {Op::Inline, {2}, {"'v + 1'", "'v'"}},
    {Op::Str2fun, {}, {"'sin'"}},
    {Op::MakeFunctionRef, {0}, {"'sin'"}},
    {Op::Fun2str, {}, {"@sin"}},
    {Op::Jump, {0}},
    {Op::JumpIfTrue, {0}, {"1"}},
    {Op::JumpIfFalse, {0}, {"1"}},
    {Op::SkipOperand, {0}},
    {Op::CaseTest, {0}, {"1", "1"}},
    {Op::RangeIterator, {2}, {"1", "3"}},
    {Op::CallFunction, {kEntryOfTwo, 1, 2}, {"3"}},
    {Op::CallFunction, {kEntryOfTwo, 1, 1}, {"3"}},
    {Op::CallByValue, {2, 1}, {"2", "@sin"}},
    {Op::Error, {1}, {"''"}},
    {Op::Warning, {1}, {"''"}},
    {Op::Rethrow, {}, {"struct('message', '')"}},
    {Op::Lasterr, {2}},
    {Op::TryMark, {0, 0}},
    {Op::LineMarker, {-1, 1}},
    {Op::Assert, {2}, {"true", "'fails'"}},
};

class StackEffectTest : public StackFixture {
 protected:
  // The larger block and the message tables leave room for cases such as Eval and Error.
  StackEffectTest() : StackFixture({.blockCells = 256 * 1024, .messages = true}) {}

  // Entries 1 to 4 of hook are filled by index, so reordering hook's rows means changing these
  // indices. Afterwards the function two is compiled, giving twoEntry for CallFunction, and "a" is
  // interned for GetField.
  void SetUp() override {
    StackFixture::SetUp();
    hook[1].handler = AsNativeHandler(Written);
    hook[1].userData = &written;
    hook[2].handler = AsNativeHandler(Read);
    hook[2].userData = &readAt;
    hook[3].handler = AsNativeHandler(Control);
    hook[3].userData = &readAt;
    hook[4].handler = AsNativeHandler(Close);
    ASSERT_EQ(InstallNativeLibrary(ctx, hook, false), kOk);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    const char* two = "function [a, b] = two(v)\na = v;\nb = 2 * v;";
    // DeclareFunction gives the store entry, and CompileStoredFunction compiles two's text into
    // it.
    ASSERT_EQ(DeclareFunction(ctx, "two", 3, nullptr, 0, 0, false, false, 0, &twoEntry), kOk);
    ASSERT_EQ(CompileStoredFunction(ctx, twoEntry, two, static_cast<int32_t>(std::strlen(two)), false, 1), kOk);
    ASSERT_EQ(InternSymbol(ctx, "a", 1, kVariableNameBytes, &fieldA), kOk);
  }

  // Descriptor 5 reads "7 8\n" once; it and descriptor 1 take every control
  // request, and 5 closes.
  [[nodiscard]] static StatusCode Read(EngineContext*, int32_t descriptor, char* buffer, int32_t capacity,
                                       int32_t* count, void* data) {
    // Reads continue from *at (readAt). With a capacity of 2, the first call gives "7 " and leaves
    // readAt at 2. Once all 4 bytes are read, kEof is returned.
    if (descriptor != 5) return kBadFileId;
    auto* at = static_cast<size_t*>(data);
    const std::string bytes = "7 8\n";
    if (*at >= bytes.size()) return kEof;
    *count = static_cast<int32_t>(std::min<size_t>(capacity, bytes.size() - *at));
    std::memcpy(buffer, bytes.data() + *at, *count);
    *at += *count;
    return kOk;
  }
  [[nodiscard]] static StatusCode Control(EngineContext*, int32_t descriptor, int32_t code, int32_t* value,
                                          void* data) {
    if (descriptor != 1 && descriptor != 5) return kBadFileId;
    // End of file is reported after the 4 bytes of "7 8\n", and tell reports readAt. Other codes
    // succeed without touching *value.
    if (code == kControlEof) *value = *static_cast<size_t*>(data) >= 4;
    if (code == kControlTell) *value = static_cast<int32_t>(*static_cast<size_t*>(data));
    return kOk;
  }
  [[nodiscard]] static StatusCode Close(EngineContext*, int32_t descriptor, void*) {
    // Only descriptor 5 closes, which is the descriptor the Fclose case passes.
    return descriptor == 5 ? kOk : kBadFileId;
  }

  // Whatever reaches any descriptor: display, printing, warnings.
  [[nodiscard]] static StatusCode Written(EngineContext*, int32_t, const char* bytes, int32_t length, void* data) {
    // Everything written is kept in written and shown in failure messages.
    static_cast<std::string*>(data)->append(bytes, length);
    return kOk;
  }

  // Names follow the frame's nameCapacity slots, each kVariableNameBytes wide and compared at that
  // width. A missing name records a failure and gives slot 0.
  int32_t Slot(const char* name) {
    CallFrame* f = FrameAt(ctx, 0);
    const auto* names = reinterpret_cast<const char*>(FrameSlots(f) + f->nameCapacity);
    for (int32_t v = 0; v < f->variableCount; ++v)
      if (std::strncmp(names + kVariableNameBytes * v, name, kVariableNameBytes) == 0) return v;
    ADD_FAILURE() << "no variable " << name;
    return 0;
  }

  int ValuesAboveFrame() {
    CallFrame* f = CurrentFrame(ctx);
    // Each value takes 3 descriptor words, so words beyond the frame's index and extent, divided
    // by 3, count its values: 9 words give 3.
    return (ctx->descLength - ctx->frameIndex - FrameExtent(f)) / 3;
  }

  // Pushes the value of an expression through a variable of the base frame.
  void Push(const std::string& expression, const char* var) {
    // "&v" pushes a reference by running RefVarForAssign alone, not a command line.
    if (expression[0] == '&') {
      const int16_t ref[] = {W(Op::RefVarForAssign), static_cast<int16_t>(Slot(var))};
      ASSERT_EQ(RunOpcodeHandler(ctx, ref), kOk);
      return;
    }
    // Other inputs are assigned at the base frame by a command line, then pushed by one LoadVar of
    // that variable.
    ASSERT_EQ(Command("stackeffect_input = " + expression + ";"), kOk) << expression << "\n" << written;
    const int16_t load[] = {W(Op::LoadVar), static_cast<int16_t>(Slot("stackeffect_input"))};
    ASSERT_EQ(RunOpcodeHandler(ctx, load), kOk);
  }

  // The value at a depth, as its copy out of the stack holds it.
  std::vector<double> ValueAt(int position) {
    // Copying the whole value out as doubles lets under be compared before and after the run.
    int64_t size = 0;
    EXPECT_EQ(GetValueSize(ctx, position, &size), kOk);
    std::vector<double> copy(size);
    EXPECT_EQ(CopyValueOut(ctx, position, copy.data()), kOk);
    return copy;
  }

  // The instruction of a case, with its operands filled in.
  std::vector<int16_t> Instruction(const Case& c) {
    std::vector<int16_t> ins{W(c.op)};
    // A probe with only the opcode gives the row's length. kWords rows get 1 in each operand word
    // and the others get 0.
    if (c.operands.empty()) {
      const OpcodeRecord& r = kOpcodeTable[static_cast<int>(c.op)];
      int16_t probe[8] = {W(c.op)};
      ins.resize(GetInstructionLength(probe), static_cast<int16_t>(r.kind == kWords ? 1 : 0));
      return ins;
    }
    for (int16_t w : c.operands)
      ins.push_back(w == kSlotOfVar       ? static_cast<int16_t>(Slot(c.var))
                    : w == kSymbolOfField ? static_cast<int16_t>(fieldA)
                    : w == kEntryOfTwo    ? static_cast<int16_t>(twoEntry)
                                          : w);
    return ins;
  }

  // Runs the instruction alone through the interpreter loop, its operands
  // 8-byte aligned for the literals that hold a double.
  [[nodiscard]] StatusCode RunAlone(const std::vector<int16_t>& ins) {
    // The word after the opcode is moved to an 8-byte boundary so a double literal's operands are
    // aligned. The EndOfThreadCode after the instruction stops the loop after one step. pc counts
    // bytes, two per word, hence at * 2.
    int32_t at = ctx->codeTop;
    while (reinterpret_cast<uintptr_t>(ctx->codeBase + at + 1) % 8 != 0) ++at;
    std::memcpy(ctx->codeBase + at, ins.data(), ins.size() * sizeof(int16_t));
    ctx->codeBase[at + ins.size()] = W(Op::EndOfThreadCode);
    ctx->pc = {kCodeArea, 0, {}, at * 2};
    return RunInterpreter(ctx, 0);
  }

  // Order matters: reset, clear output, rewind descriptor 5 and run setup. Then push under and
  // note its value and the count of values above the frame before the inputs go on.
  void Check(const Case& c) {
    SCOPED_TRACE(OpcodeMnemonic(static_cast<int>(c.op)));
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    written.clear();
    readAt = 0;
    if (c.setup[0] != 0) {
      ASSERT_EQ(Command(c.setup), kOk) << c.setup << "\n" << written;
    }
    ASSERT_NO_FATAL_FAILURE(Push(c.under, c.var));
    const std::vector<double> under = ValueAt(0);
    const int base = ValuesAboveFrame();
    for (const char* input : c.inputs) ASSERT_NO_FATAL_FAILURE(Push(input, c.var));
    const std::vector<int16_t> ins = Instruction(c);
    int in = 0, out = 0;
    ASSERT_EQ(GetInstructionStackEffect(ins.data(), &in, &out), kOk) << "the row states no effect";
    // If the row's input count differs from the case's inputs, the value compared as under would
    // be wrong, so the case stops here.
    ASSERT_EQ(in, static_cast<int>(c.inputs.size())) << "the case pushes other inputs than the row states";
    ASSERT_EQ(RunAlone(ins), kOk) << written;
    EXPECT_EQ(ValuesAboveFrame(), base + out) << written;
    // Only with the right count does depth out reach under. If the instruction consumed more
    // values than stated, under no longer matches.
    if (ValuesAboveFrame() == base + out) {
      EXPECT_EQ(ValueAt(out), under) << "the instruction took other inputs";
    }
  }

  // twoEntry and fieldA are set in SetUp. written and readAt are reset by Check for each case.
  int32_t twoEntry = 0;
  SymbolId fieldA = 0;
  std::string written;
  size_t readAt = 0;  // of descriptor 5
  NativeFunctionRecord hook[6] = {
      {nullptr, nullptr, 0, "@stackeffects", 0, 0, 0, 0}, {nullptr, nullptr, 0, "+write", 1, 0, 0, 0},
      {nullptr, nullptr, 0, "+read", 0, 0, 0, 0},         {nullptr, nullptr, 0, "+iocontrol", 0, 0, 0, 0},
      {nullptr, nullptr, 0, "+fclose", 0, 0, 0, 0},       {}};
};

// Rows marked kIrregular are skipped. Listed opcodes run each of their cases, and any other opcode
// runs once with as many "2" inputs as its row states: a row with two inputs gets {"2", "2"}.
TEST_F(StackEffectTest, EveryStatedEffectIsWhatTheMachineDoes) {
  for (int op = 0; op < kOpcodeCount; ++op) {
    if (kOpcodeTable[op].effect == kIrregular) continue;
    bool listed = false;
    for (const Case& c : kCases) {
      if (static_cast<int>(c.op) != op) continue;
      listed = true;
      Check(c);
    }
    if (listed) continue;
    // Any other row takes scalars: as many 2s as it states.
    Case c{static_cast<Op>(op)};
    const std::vector<int16_t> ins = Instruction(c);
    int in = 0, out = 0;
    ASSERT_EQ(GetInstructionStackEffect(ins.data(), &in, &out), kOk) << OpcodeMnemonic(op);
    c.inputs.assign(in, "2");
    Check(c);
  }
}

}  // namespace
