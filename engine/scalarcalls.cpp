// Reading functions of scalars into steps on doubles, and running their calls.
#include "engine/scalarcalls.h"

#include <algorithm>

#include "engine/bytecode.h"
#include "engine/frames.h"
#include "engine/function.h"
#include "engine/functionstore.h"
#include "engine/heap.h"
#include "engine/resolution.h"
#include "engine/variableaccess.h"

constinit thread_local std::array<ScalarCallSite, 1 << kCallSitePlaceBits> scalarCallSites{};
constinit thread_local bool scalarCallsOff = false;

namespace {

constexpr int kMaxFunctions = 8;
constexpr int kMaxSteps = 384;
constexpr int kMaxConstants = 32;
constexpr int kMaxKeptWords = 768;      // the functions' headers and code, to check them against
constexpr int kMaxFunctionWords = 512;  // of one function's code
constexpr int kMaxVariables = 64;       // a bit each in an activation's mask
constexpr int kMaxInputs = 16;
constexpr int kMaxOperands = 32;
// The run's own stacks; a deeper recursion is left to the interpreter.
constexpr int kMaxActivations = 2048;
constexpr int kStackDoubles = 16384;

enum class StepOp : uint8_t {
  kConstant,  // push constants[arg]
  kLoad,      // push variable arg, which must be set
  kStore,     // pop into variable arg
  kPlus,      // to kLdivide: the five of ScalarOperation, in its order
  kMinus,
  kTimes,
  kRdivide,
  kLdivide,
  kNegate,
  kBranchIf,      // pop b, pop a; to step arg when a relation b holds
  kBranchUnless,  // the same when it does not
  kJump,          // to step arg
  kLoop,          // to step arg, backward: a pass
  kCall,          // of function arg with `inputs` arguments on top
  kReturn,        // output 0, which must be set
};

struct Step {
  StepOp op;
  uint8_t inputs;
  Op relation;
  int32_t arg;
};
static_assert(sizeof(Step) == 8);
static_assert(static_cast<int>(StepOp::kLdivide) - static_cast<int>(StepOp::kPlus) ==
              static_cast<int>(ScalarOperation::kLdivide));

struct Function {
  int32_t entry;     // in the function store
  int32_t position;  // of its header in the code area, when it was read
  int16_t keptAt;    // its header words, then its code words, in ScalarProgram::kept
  int16_t headerWords, codeWords;
  int16_t firstStep;
  uint8_t variables, inputs, operands;
  uint8_t inputSlots[kMaxInputs];
};

}  // namespace

// A function read with every function it calls (the first is the one called):
// valid while the store's generation and every function's words are the same.
// Zero-initialised: an entry of 0 is an empty place.
struct ScalarProgram {
  uint32_t generation;
  uint8_t ignorePrivate;
  bool readable;  // false: no program for this generation
  bool loops;
  uint8_t functionCount, constantCount;
  int16_t stepCount, keptCount;
  // What one activation at most would take in the interpreter.
  int32_t descPerLevel, dataPerLevel, heapPerLevel;
  Function functions[kMaxFunctions];
  double constants[kMaxConstants];
  Step steps[kMaxSteps];
  int16_t kept[kMaxKeptWords];
};

namespace {

constexpr int kProgramPlaceBits = 4;
constinit thread_local std::array<ScalarProgram, 1 << kProgramPlaceBits> programs{};

struct Activation {
  int32_t returnStep;
  int32_t base;  // of the caller's variables in values
  uint64_t assigned;
  uint8_t inputs;
};
constinit thread_local std::array<double, kStackDoubles> values{};
constinit thread_local std::array<Activation, kMaxActivations> activations{};

const CompiledFunctionHeader* HeaderAt(EngineContext* ctx, int32_t position) {
  return reinterpret_cast<const CompiledFunctionHeader*>(ctx->codeBase + position);
}

enum class ReadResult : uint8_t {
  kRead,
  kNever,   // not a function of scalars, as long as the store stays as it is
  kNotNow,  // a callee has no code yet: its first call compiles it
};

class Reader {
 public:
  Reader(EngineContext* ctx, ScalarProgram& p) : ctx_(ctx), p_(p) {}

  ReadResult Read(int32_t entry) {
    int32_t index = 0;
    if (ReadResult r = Add(entry, &index); r != ReadResult::kRead) return r;
    for (int i = 0; i < p_.functionCount; ++i)
      if (ReadResult r = ReadCode(p_.functions[i]); r != ReadResult::kRead) return r;
    return ReadResult::kRead;
  }

 private:
  // The function's place in the program, added (its code read later) when new.
  ReadResult Add(int32_t entry, int32_t* index) {
    for (int i = 0; i < p_.functionCount; ++i)
      if (p_.functions[i].entry == entry) {
        *index = i;
        return ReadResult::kRead;
      }
    const FunctionStoreEntry* e = StoreEntry(ctx_, entry);
    if (e->position <= 0) return ReadResult::kNotNow;
    const CompiledFunctionHeader* h = HeaderAt(ctx_, e->position);
    constexpr int16_t kHarmless = kHeaderNamesStripped | kHeaderTrusted | kHeaderSandboxed;
    if (p_.functionCount == kMaxFunctions || e->qualifier != 0 || (h->flags & ~kHarmless) != 0 || h->outputs != 1 ||
        h->inputs > kMaxInputs || h->variables < 1 || h->variables > kMaxVariables)
      return ReadResult::kNever;
    Function& f = p_.functions[p_.functionCount];
    f = {};
    f.entry = entry;
    f.position = e->position;
    f.variables = static_cast<uint8_t>(h->variables);
    f.inputs = static_cast<uint8_t>(h->inputs);
    for (int i = 0; i < h->inputs; ++i) {
      const int16_t v = InputVariables(h)[i];
      if (v < 0 || v >= h->variables) return ReadResult::kNever;
      f.inputSlots[i] = static_cast<uint8_t>(v);
    }
    *index = p_.functionCount++;
    return ReadResult::kRead;
  }

  bool AddStep(Step s) {
    if (p_.stepCount == kMaxSteps) return false;
    p_.steps[p_.stepCount++] = s;
    return true;
  }

  bool Constant(double x) {
    if (p_.constantCount == kMaxConstants) return false;
    p_.constants[p_.constantCount] = x;
    return AddStep({StepOp::kConstant, 0, Op::Nop, p_.constantCount++});
  }

  bool Keep(const int16_t* words, int count) {
    if (p_.keptCount + count > kMaxKeptWords) return false;
    std::memcpy(p_.kept + p_.keptCount, words, sizeof(int16_t) * count);
    p_.keptCount = static_cast<int16_t>(p_.keptCount + count);
    return true;
  }

  // The function's code up to the Return that no jump goes beyond. Every
  // statement starts and ends with nothing on the stack: a jump leaves
  // none and lands where none is.
  ReadResult ReadCode(Function& f) {
    const CompiledFunctionHeader* h = HeaderAt(ctx_, f.position);
    const int16_t* code = FunctionCode(h);
    const int32_t library = EntryLibrary(StoreEntry(ctx_, f.entry));
    f.firstStep = p_.stepCount;
    std::fill(std::begin(stepAt_), std::end(stepAt_), -1);
    jumpCount_ = 0;
    int depth = 0, maxDepth = 0, offset = 0;
    reach_ = 0;
    for (;;) {
      if (offset + 8 > kMaxFunctionWords) return ReadResult::kNever;
      const int16_t* w = code + offset;
      if (depth == 0) stepAt_[offset] = p_.stepCount;
      const Op op = static_cast<Op>(static_cast<uint16_t>(w[0]));
      ScalarOperation arithmetic{};
      bool fits = true;
      int length = 1;
      switch (op) {
        case Op::Nop:
        case Op::Uplus:
          break;
        case Op::LineMarker:
          length = 3;
          break;
        case Op::PushZero:
        case Op::PushOne:
          fits = Constant(op == Op::PushOne ? 1 : 0);
          ++depth;
          break;
        case Op::PushSmallInt:
          fits = Constant(w[1]);
          ++depth;
          length = 2;
          break;
        case Op::PushDouble: {
          double x = 0;
          std::memcpy(&x, w + 1, sizeof x);
          fits = Constant(x);
          ++depth;
          length = 5;
          break;
        }
        case Op::LoadVar:
        case Op::StoreVar:
          if (w[1] < 0 || w[1] >= f.variables || (op == Op::StoreVar && depth < 1)) return ReadResult::kNever;
          fits = AddStep({op == Op::LoadVar ? StepOp::kLoad : StepOp::kStore, 0, Op::Nop, w[1]});
          depth += op == Op::LoadVar ? 1 : -1;
          length = 2;
          break;
        case Op::Uminus:
          if (depth < 1) return ReadResult::kNever;
          fits = AddStep({StepOp::kNegate, 0, Op::Nop, 0});
          break;
        case Op::Jump:
          if (depth != 0) return ReadResult::kNever;
          fits = Jump(w[1] < 0 ? StepOp::kLoop : StepOp::kJump, Op::Nop, offset + 2 + w[1]);
          p_.loops = p_.loops || w[1] < 0;
          length = 2;
          break;
        case Op::CallFunction: {
          const int nargin = w[2];
          if (w[3] != 1 || nargin < 0 || nargin > depth) return ReadResult::kNever;
          const SymbolId name = CalledFunctionName(ctx_, w);
          const int32_t callee = name == 0 ? -1 : CalledUserFunction(ctx_, name, library);
          int32_t index = 0;
          if (callee < 0) return ReadResult::kNever;
          if (ReadResult r = Add(callee, &index); r != ReadResult::kRead) return r;
          // More arguments than inputs fail the call.
          if (nargin > p_.functions[index].inputs) return ReadResult::kNever;
          fits = AddStep({StepOp::kCall, static_cast<uint8_t>(nargin), Op::Nop, index});
          depth += 1 - nargin;
          length = 4;
          break;
        }
        case Op::Return:
          if (depth != 0) return ReadResult::kNever;
          fits = AddStep({StepOp::kReturn, 0, Op::Nop, 0});
          break;
        default:
          if (ScalarOperationOf(op, &arithmetic)) {
            if (depth < 2) return ReadResult::kNever;
            const auto step = static_cast<StepOp>(static_cast<int>(StepOp::kPlus) + static_cast<int>(arithmetic));
            fits = AddStep({step, 0, Op::Nop, 0});
            --depth;
          } else if (IsRelationOp(op) && depth == 2 &&
                     (w[1] == static_cast<int16_t>(Op::JumpIfTrue) || w[1] == static_cast<int16_t>(Op::JumpIfFalse))) {
            // A relation is only ever a jump's condition: no logical value
            // is made.
            const bool ifHolds = w[1] == static_cast<int16_t>(Op::JumpIfTrue);
            depth = 0;
            if (w[2] < 0) return ReadResult::kNever;
            fits = Jump(ifHolds ? StepOp::kBranchIf : StepOp::kBranchUnless, op, offset + 3 + w[2]);
            length = 3;
          } else {
            return ReadResult::kNever;
          }
      }
      if (!fits || depth > kMaxOperands) return ReadResult::kNever;
      maxDepth = std::max(maxDepth, depth);
      offset += length;
      if (op == Op::Return && offset > reach_) break;
    }
    // Each jump lands where a statement starts.
    for (int i = 0; i < jumpCount_; ++i) {
      const int target = jumps_[i].target;
      if (target < 0 || target >= offset || stepAt_[target] < 0) return ReadResult::kNever;
      p_.steps[jumps_[i].step].arg = stepAt_[target];
    }
    f.operands = static_cast<uint8_t>(maxDepth);
    f.headerWords = static_cast<int16_t>(4 + h->inputs);
    f.codeWords = static_cast<int16_t>(offset);
    f.keptAt = p_.keptCount;
    if (!Keep(reinterpret_cast<const int16_t*>(h), f.headerWords) || !Keep(code, offset)) return ReadResult::kNever;
    p_.descPerLevel = std::max(p_.descPerLevel, kFrameHeaderWords + f.variables + 3 * (maxDepth + 1));
    p_.dataPerLevel = std::max(p_.dataPerLevel, maxDepth + 1);
    p_.heapPerLevel = std::max(p_.heapPerLevel, f.variables * (1 + kVariableHeaderCells + 1));
    return ReadResult::kRead;
  }

  bool Jump(StepOp op, Op relation, int target) {
    if (jumpCount_ == kMaxJumps) return false;
    reach_ = std::max(reach_, target);
    jumps_[jumpCount_++] = {p_.stepCount, target};
    return AddStep({op, 0, relation, 0});
  }

  static constexpr int kMaxJumps = 64;
  struct PendingJump {
    int16_t step;
    int32_t target;
  };
  EngineContext* ctx_;
  ScalarProgram& p_;
  int16_t stepAt_[kMaxFunctionWords];
  PendingJump jumps_[kMaxJumps];
  int jumpCount_ = 0;
  int reach_ = 0;  // the furthest offset a jump goes to
};

// Whether n words at a and b are the same; the lists are short, a call of
// memcmp costs more than the compare.
inline bool SameWords(const int16_t* a, const int16_t* b, int n) {
  auto same4 = [&](int i) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    return x == y;
  };
  if (n < 4) {
    for (int i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Four words at a time, the last four read where they end.
  for (int i = 0; i + 4 < n; i += 4)
    if (!same4(i)) return false;
  return same4(n - 4);
}

// Whether the program read for `entry` still describes the code: the store
// unchanged and every function's words where they were.
inline bool StillValid(EngineContext* ctx, const ScalarProgram& p, int32_t entry) {
  if (p.functionCount == 0 || p.functions[0].entry != entry || p.generation != ctx->storeGeneration ||
      p.ignorePrivate != ctx->ignorePrivate)
    return false;
  if (!p.readable) {
    // Unreadable: known by its place and first words.
    const int32_t position = StoreEntry(ctx, entry)->position;
    return position == p.functions[0].position && position > 0 &&
           SameWords(FunctionCode(HeaderAt(ctx, position)), p.kept, 4);
  }
  for (int i = 0; i < p.functionCount; ++i) {
    const Function& f = p.functions[i];
    if (StoreEntry(ctx, f.entry)->position != f.position) return false;
    const int16_t* header = ctx->codeBase + f.position;
    const int16_t* code = FunctionCode(reinterpret_cast<const CompiledFunctionHeader*>(header));
    if (!SameWords(header, p.kept + f.keptAt, f.headerWords) ||
        !SameWords(code, p.kept + f.keptAt + f.headerWords, f.codeWords))
      return false;
  }
  return true;
}

// The program for a call of `entry`, read when its place holds another or an
// outdated one; null when the function is no function of scalars.
ScalarProgram& ProgramPlace(int32_t entry) {
  return programs[(static_cast<uint32_t>(entry) * 2654435761u) >> (32 - kProgramPlaceBits)];
}

const ScalarProgram* ReadProgram(EngineContext* ctx, int32_t entry) {
  ScalarProgram& p = ProgramPlace(entry);
  p = {};
  const ReadResult r = Reader(ctx, p).Read(entry);
  if (r == ReadResult::kNotNow) {
    p.functionCount = 0;
    return nullptr;
  }
  p.generation = ctx->storeGeneration;
  p.ignorePrivate = ctx->ignorePrivate;
  p.readable = r == ReadResult::kRead;
  if (!p.readable) {
    // Only the entry, its place and first words are kept, to know the
    // program is not to be read again.
    const int32_t position = StoreEntry(ctx, entry)->position;
    p.functionCount = 1;
    p.functions[0].entry = entry;
    p.functions[0].position = position;
    std::memcpy(p.kept, FunctionCode(HeaderAt(ctx, position)), 4 * sizeof(int16_t));
  }
  return p.readable ? &p : nullptr;
}

// How many activations the interpreter could hold without growing its
// block: its stacks' room now, and the free heap blocks after the first-free
// bound that a variable's scalar block fits in, counted as the walk goes.
class ActivationRoom {
 public:
  // With the interpreter's stacks at descLength and dataTop.
  ActivationRoom(EngineContext* ctx, const ScalarProgram& p, int32_t descLength, int32_t dataTop)
      : ctx_(ctx), p_(p), descLength_(descLength), dataTop_(dataTop), at_(ctx->heapFirstFree) {}

  // Whether an activation at depth `level` (0 the first) fits.
  [[gnu::always_inline]] bool Fits(int64_t level) {
    constexpr int64_t kSpare = 64;
    const int64_t levels = level + 1;
    if (!StacksFit(ctx_, descLength_ + levels * p_.descPerLevel + kSpare, dataTop_ + levels * p_.dataPerLevel + kSpare))
      return false;
    return HeapFits(levels * p_.heapPerLevel);
  }

 private:
  bool HeapFits(int64_t cells) {
    constexpr int kBlock = 1 + kVariableHeaderCells + 1;
    if (freeCells_ >= cells) return true;
    while (freeCells_ < cells) {
      if (at_ < 0 || at_ >= ctx_->heapSize || ++walked_ > kMaxWalk) return false;
      const uint32_t header = ctx_->heapBase[at_].w[0];
      const int64_t n = header & kHeapCountMask;
      if ((header & kHeapInUse) == 0) freeCells_ += (1 + n) / kBlock * kBlock;
      at_ += static_cast<int32_t>(1 + n);
    }
    return true;
  }

  static constexpr int kMaxWalk = 256;
  EngineContext* ctx_;
  const ScalarProgram& p_;
  int64_t descLength_, dataTop_;
  int32_t at_;
  int64_t freeCells_ = 0;
  int walked_ = 0;
};

// The site of the call at `at`, made afresh when its place held another.
ScalarCallSite& CallSite(const int16_t* at) {
  ScalarCallSite& s = scalarCallSites[CodePlace(at, kCallSitePlaceBits)];
  if (const uint64_t words = FirstFourWords(at); s.at != at || s.words != words) s = {at, words, 0, 0, -1, 0, 0};
  return s;
}

// The program that the call at `ins`, of one output and nargin arguments,
// runs from the running frame, as its site remembers the function; null when
// the function is no function of scalars. *entry: the function.
const ScalarProgram* SiteProgram(EngineContext* ctx, ScalarCallSite& site, const int16_t* ins, int32_t* entry) {
  const int32_t library = LibraryOfFrame(CurrentFrame(ctx));
  if (site.entry < 0 || site.generation != ctx->storeGeneration || site.library != library ||
      site.ignorePrivate != ctx->ignorePrivate) {
    const SymbolId name = CalledFunctionName(ctx, ins);
    site.entry = name == 0 ? -1 : CalledUserFunction(ctx, name, library);
    site.generation = ctx->storeGeneration;
    site.library = library;
    site.ignorePrivate = ctx->ignorePrivate;
  }
  *entry = site.entry;
  if (site.entry < 0) return nullptr;
  const ScalarProgram& place = ProgramPlace(site.entry);
  const ScalarProgram* p =
      StillValid(ctx, place, site.entry) ? (place.readable ? &place : nullptr) : ReadProgram(ctx, site.entry);
  return p != nullptr && ins[2] <= p->functions[0].inputs ? p : nullptr;
}

// Calls, returns and backward jumps: passes, as the interpreter counts them.
// True when the run is to stop, with how in *stop: at a break, or not taken
// when what the poll let the host do wants the interpreter's outer pass.
inline bool PassStops(EngineContext* ctx, int32_t* passes, int32_t passesPerPoll, int count, ScalarCallOutcome* stop) {
  if ((*passes += count) < passesPerPoll) return false;
  *passes = 0;
  if (PollBreak(ctx)) {
    *stop = ScalarCallOutcome::kBreak;
    return true;
  }
  *stop = ScalarCallOutcome::kNotTaken;
  return ctx->pendingCount > 0 || ctx->threadListHead != 0;
}

}  // namespace

// The program's first function on the arguments.
ScalarCallOutcome RunScalarProgram(EngineContext* ctx, const ScalarProgram& p, const double* args, int nargin,
                                   double* result, int32_t descLength, int32_t dataTop, int32_t* passes,
                                   int32_t passesPerPoll) {
  ActivationRoom room(ctx, p, descLength, dataTop);
  if (!room.Fits(0)) return ScalarCallOutcome::kNotTaken;
  double* const stack = values.data();
  double* const stackEnd = stack + kStackDoubles;
  const Step* const steps = p.steps;
  const double* const constants = p.constants;
  const Function& called = p.functions[0];
  double* base = stack;
  uint64_t assigned = 0;
  for (int i = 0; i < nargin; ++i) {
    base[called.inputSlots[i]] = args[i];
    assigned |= uint64_t{1} << called.inputSlots[i];
  }
  double* sp = base + called.variables;
  int32_t pc = called.firstStep;
  int32_t depth = 0;
  ScalarCallOutcome stop{};
  for (;;) {
    const Step s = steps[pc++];
    switch (s.op) {
      case StepOp::kConstant:
        *sp++ = constants[s.arg];
        break;
      case StepOp::kLoad:
        if (((assigned >> s.arg) & 1) == 0) return ScalarCallOutcome::kNotTaken;
        *sp++ = base[s.arg];
        break;
      case StepOp::kStore:
        base[s.arg] = *--sp;
        assigned |= uint64_t{1} << s.arg;
        break;
      case StepOp::kPlus:
        --sp;
        sp[-1] = sp[-1] + sp[0];
        break;
      case StepOp::kMinus:
        --sp;
        sp[-1] = sp[-1] - sp[0];
        break;
      case StepOp::kTimes:
        --sp;
        sp[-1] = sp[-1] * sp[0];
        break;
      case StepOp::kRdivide:
        --sp;
        sp[-1] = sp[-1] / sp[0];
        break;
      case StepOp::kLdivide:
        --sp;
        sp[-1] = sp[0] / sp[-1];
        break;
      case StepOp::kNegate:
        sp[-1] = -sp[-1];
        break;
      case StepOp::kBranchIf:
        sp -= 2;
        if (RelationHolds(s.relation, sp[0], sp[1])) pc = s.arg;
        break;
      case StepOp::kBranchUnless:
        sp -= 2;
        if (!RelationHolds(s.relation, sp[0], sp[1])) pc = s.arg;
        break;
      case StepOp::kJump:
        pc = s.arg;
        break;
      case StepOp::kLoop:
        pc = s.arg;
        if (PassStops(ctx, passes, passesPerPoll, 1, &stop)) return stop;
        break;
      case StepOp::kCall: {
        const Function* callee = &p.functions[s.arg];
        double* calleeBase = sp;
        if (depth + 1 == kMaxActivations || !room.Fits(depth + 1) ||
            calleeBase + callee->variables + callee->operands >= stackEnd)
          return ScalarCallOutcome::kNotTaken;
        if (PassStops(ctx, passes, passesPerPoll, 1, &stop)) return stop;
        activations[depth++] = {pc, static_cast<int32_t>(base - stack), assigned, s.inputs};
        const double* in = sp - s.inputs;
        assigned = 0;
        for (int i = 0; i < s.inputs; ++i) {
          calleeBase[callee->inputSlots[i]] = in[i];
          assigned |= uint64_t{1} << callee->inputSlots[i];
        }
        base = calleeBase;
        sp = base + callee->variables;
        pc = callee->firstStep;
        break;
      }
      case StepOp::kReturn: {
        if ((assigned & 1) == 0) return ScalarCallOutcome::kNotTaken;
        const double r = base[0];
        if (depth == 0) {
          *result = r;
          // The call and its return, two passes; the value is known, only a
          // break stops it.
          const bool stops = PassStops(ctx, passes, passesPerPoll, 2, &stop);
          return stops && stop == ScalarCallOutcome::kBreak ? stop : ScalarCallOutcome::kReturned;
        }
        if (PassStops(ctx, passes, passesPerPoll, 1, &stop)) return stop;
        const Activation& a = activations[--depth];
        sp = base - a.inputs;
        *sp++ = r;
        base = stack + a.base;
        assigned = a.assigned;
        pc = a.returnStep;
        break;
      }
    }
  }
}

ScalarCallOutcome RunScalarCall(EngineContext* ctx, const int16_t* ins, int32_t* passes, int32_t passesPerPoll,
                                bool noBackwardJumps) {
  const int nargin = ins[2];
  ScalarCallSite& site = CallSite(ins);
  if (site.misses >= 2 || scalarCallsOff || ins[3] != 1 || nargin < 0 || nargin > kMaxInputs ||
      ctx->hollowArgument.block > 0)
    return ScalarCallOutcome::kNotTaken;
  auto notTaken = [&] {
    if (site.misses < 2) ++site.misses;
    return ScalarCallOutcome::kNotTaken;
  };
  // The arguments: real double scalars of the running frame's values, with
  // room for the result where they were.
  const CallFrame* frame = CurrentFrame(ctx);
  const int32_t valuesStart = frame == nullptr ? 0 : ctx->frameIndex + FrameExtent(frame);
  const int32_t first = ctx->descLength - 3 * nargin;
  // The value takes the arguments' place: a call without any needs room.
  if (first < valuesStart || (nargin == 0 && CheckRoom(ctx, 1, Room::kAll) != kOk)) return notTaken();
  double args[kMaxInputs];
  for (int i = 0; i < nargin; ++i) {
    if (!IsRealScalar(*reinterpret_cast<const ValueDescriptor*>(ctx->descBase + first + 3 * i))) return notTaken();
    args[i] = ctx->dataBase[ctx->dataTop - nargin + i].f;
  }
  int32_t entry = -1;
  const ScalarProgram* p = SiteProgram(ctx, site, ins, &entry);
  if (p == nullptr || (noBackwardJumps && p->loops)) return notTaken();
  double result = 0;
  const ScalarCallOutcome outcome =
      RunScalarProgram(ctx, *p, args, nargin, &result, ctx->descLength, ctx->dataTop, passes, passesPerPoll);
  if (outcome == ScalarCallOutcome::kNotTaken) return notTaken();
  site.misses = 0;
  if (outcome == ScalarCallOutcome::kReturned) {
    ctx->descLength = first;
    ctx->dataTop -= nargin;
    (void)InCheckedRoom(ctx, [&] { return PushRealScalar(ctx, result); });
  }
  return outcome;
}

const ScalarProgram* ScalarCallProgram(EngineContext* ctx, const int16_t* ins, int32_t* entry) {
  if (scalarCallsOff || ins[3] != 1 || ins[2] < 0 || ins[2] > kMaxInputs) return nullptr;
  return SiteProgram(ctx, CallSite(ins), ins, entry);
}
