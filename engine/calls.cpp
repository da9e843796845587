// Calls and returns without recursion of the interpreter: the host's call of
// a function by name, natives by opcode and by handler, calls of functions
// given as values (feval, builtin, call by value) and the return opcodes.
#include <cstring>

#include "engine/builtinsupport.h"
#include "engine/bytecode.h"
#include "engine/errors.h"
#include "engine/function.h"
#include "engine/heap.h"
#include "engine/programcounter.h"
#include "engine/registry.h"
#include "engine/resolution.h"
#include "engine/values/valuestack.h"
#include "engine/variableaccess.h"
#include "engine/vm.h"

namespace {

constexpr int kMaxNameLength = 32;

// Writes the error of a call the host asked for on descriptor 2, without
// making it the last error: the failing operation is the name.
void ReportHostCallFailure(EngineContext* ctx, StatusCode st, const char* name, int length) {
  if (ctx->currentErrorRecord > 0) FreeHeapBlock(ctx, ctx->currentErrorRecord);
  ctx->currentErrorRecord = -1;
  const int n = length < kMaxNameLength ? length : kMaxNameLength;
  std::memset(ctx->failingName, 0, sizeof ctx->failingName);
  std::memcpy(ctx->failingName, name, n);
  ctx->errorCode = st;
  ctx->errorFunction = -1;
  ctx->errorPosition = 0;
  char text[256];
  int64_t size = 0;
  GetLastErrorText(ctx, st, true, text, sizeof text, &size);
  if (size == 0) return;
  // The report is the last word on a failure: a write that fails has no one left to tell.
  (void)WriteToDescriptor(ctx, 2, text, static_cast<int32_t>(size));
  (void)WriteNewlineToDescriptor(ctx, 2);
}

// The library whose names the running code sees.
int32_t CallingLibrary(EngineContext* ctx) { return GetCurrentLibraryIndex(ctx); }

// Enters the inline function under the n - 1 arguments on top.
[[nodiscard]] StatusCode EnterInlineFunction(EngineContext* ctx, int32_t library, int n, int nargout) {
  if (StatusCode st = EnterFunctionFrame(ctx, &ctx->pc, nullptr, library, 0, nargout, n - 1, true, false, false);
      st != kOk)
    return st;
  // The function value is the one value the new frame keeps: on top.
  const int16_t* words = nullptr;
  if (StatusCode st = GetInlineFunctionParts(ctx, 0, &words, nullptr, nullptr, nullptr); st != kOk) return st;
  const auto* header = reinterpret_cast<const CompiledFunctionHeader*>(words);
  ctx->pc.space = kDataStackCode;
  ctx->pc.safe = 0;
  SetProgramCounter(ctx, FunctionCode(header));
  return kOk;
}

// The operands of a call by value, kept at the far end of the data stack and
// fenced off from the call's own pushes by a lower capacity while the call is
// set up. Spreading lists and dropping the callee cannot be undone in place,
// and a call that then fails for room must leave the stack as the
// instruction found it: the machine grows the block and runs it again.
class OperandCopy {
 public:
  [[nodiscard]] StatusCode Save(EngineContext* ctx, int n) {
    for (int p = 0; p < n; ++p) cells_ += DescriptorAt(ctx, p)->cells;
    words_ = 3 * n;
    size_ = cells_ + (int64_t{words_} * sizeof(int32_t) + sizeof(Cell) - 1) / sizeof(Cell);
    Cell* end = nullptr;
    if (StatusCode st = GetScratchAtDataEnd(ctx, size_, &end); st != kOk) return st;
    std::memcpy(end, ctx->dataBase + ctx->dataTop - cells_, cells_ * sizeof(Cell));
    std::memcpy(end + cells_, ctx->descBase + ctx->descLength - words_, words_ * sizeof(int32_t));
    dataTop_ = ctx->dataTop;
    descLength_ = ctx->descLength;
    ctx->dataCapacity -= static_cast<int32_t>(size_);
    return kOk;
  }

  // The capacity comes back; after a failure for room the operands too.
  [[nodiscard]] StatusCode Finish(EngineContext* ctx, StatusCode st) {
    ctx->dataCapacity += static_cast<int32_t>(size_);
    if (!IsGrowableRoomCode(st)) return st;
    const Cell* end = ctx->dataBase + ctx->dataCapacity - size_;
    ctx->dataTop = dataTop_;
    ctx->descLength = descLength_;
    std::memmove(ctx->dataBase + dataTop_ - cells_, end, cells_ * sizeof(Cell));
    std::memcpy(ctx->descBase + descLength_ - words_, end + cells_, words_ * sizeof(int32_t));
    return st;
  }

 private:
  int64_t cells_ = 0, size_ = 0;
  int32_t words_ = 0, dataTop_ = 0, descLength_ = 0;
};

// f(x) with f on top of its n operands: the copy is needed only when a
// failure for room could leave the operands changed: a free list spread, or
// a callee other than an inline function, which is dropped before its call
// is set up. An inline function is entered with its operands in place.
bool NeedsOperandCopy(EngineContext* ctx, int n) {
  const ValueDescriptor& f = *DescriptorAt(ctx, 0);
  if (f.kind != kBoxed || f.extra != kInlineFunction) return true;
  for (int p = 0; p < n; ++p) {
    const ValueDescriptor& d = *DescriptorAt(ctx, p);
    if (d.kind == kComposite && d.extra == kFreeList) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calls from the host and from natives.

StatusCode RunFunctionByName(EngineContext* ctx, const char* name, const char* qualifier, int nargin, int nargout,
                             bool sandboxed, uint8_t pollAtBackwardJumps, int32_t library) {
  const int length = static_cast<int>(strnlen(name, kMaxNameLength + 1));
  const int qualifierLength = qualifier != nullptr ? static_cast<int>(strnlen(qualifier, kMaxNameLength + 1)) : 0;
  StatusCode st = length > kMaxNameLength || qualifierLength > kMaxNameLength ? kUndefFun : kOk;
  if (st == kOk) {
    ctx->pc.space = kNoCode;
    ctx->pc.offset = 0;
    if (qualifierLength > 0) {
      // A class's function: found with its qualifier, entered directly.
      const int32_t entry = FindUserFunction(ctx, name, length, qualifier, qualifierLength, library, true, nullptr);
      st = entry < 0 ? kUndefFun : EnterUserFunction(ctx, entry, 0, nargin, nargout, false, false);
    } else {
      st = CallFunctionByName(ctx, name, length, library, nargin, nargout, true, false, false);
    }
  }
  // Only a user function with code runs here.
  if (st == kOk && ctx->pc.space != kCodeArea) {
    (void)UnwindFrames(ctx, ctx->frameIndex);
    st = kUndefFun;
  }
  if (st != kOk) {
    if (st == kUndefFunOrVar) st = kUndefFun;
    ctx->pc.space = kNoCode;
    ReportHostCallFailure(ctx, st, name, length);
    return st;
  }
  if (sandboxed) MarkFrameSandboxed(ctx);
  ctx->pc.safe = 0;
  return RunInterpreter(ctx, pollAtBackwardJumps);
}

StatusCode CallNativeByOpcode(EngineContext* ctx, int opcode, int nargin, int nargout) {
  const int g = static_cast<uint16_t>(opcode - static_cast<int>(Op::kFirstNativeOpcode));
  NativeRef n;
  if (!FindNative(ctx, g, &n)) return kIllegal;
  return InvokeNative(ctx, n, nargin, nargout);
}

StatusCode CallNativeFunction(EngineContext* ctx, NativeHandler handler, int nargin, int nargout) {
  for (int lib = 0; lib < ctx->libraryCount; ++lib) {
    const LibraryListEntry& e = ctx->libraries[lib];
    for (int i = 0; i < e.count; ++i) {
      if (e.first[i].handler != handler) continue;
      return InvokeNative(ctx, NativeRef{e.first + i, lib, i}, nargin, nargout);
    }
  }
  return handler(ctx, nargin, nargout, ctx->nativeUserData);
}

StatusCode CallFunctionFromArgument(EngineContext* ctx, bool builtin, int32_t library, int n, int nargout) {
  if (n < 1) return kTooFewArgin;
  const int position = n - 1;
  const ValueDescriptor d = *DescriptorAt(ctx, position);
  char name[kMaxNameLength + 1];
  int64_t length = 0;
  if (!builtin && d.kind == kBoxed && d.extra == kInlineFunction) return EnterInlineFunction(ctx, library, n, nargout);
  if (!builtin && d.kind == kBoxed && d.extra == kFunctionRef) {
    const auto* payload = reinterpret_cast<const int16_t*>(DataAt(ctx, position));
    length = payload[0];
    const int32_t own = payload[1];
    // A longer name is not found rather than cut to another function's.
    if (length < 1 || length > kMaxNameLength) return RaiseError(ctx, kUndefFun, -1, 0, -1, nullptr);
    std::memcpy(name, payload + 2, length);
    name[length] = 0;
    (void)DropArgsUnderResults(ctx, n - 1, 1);
    return CallFunctionByName(ctx, name, static_cast<int32_t>(length), own, n - 1, nargout, false, false, true);
  }
  StatusCode st = CopyNameArgToBuffer(ctx, position, name, kMaxNameLength, &length);
  if (st == kObjTooLarge) return RaiseError(ctx, kUndefFun, -1, 0, -1, nullptr);
  if (st != kOk) return ReportedStatus(st);
  if (length == 0) return kNullName;
  name[length] = 0;
  (void)DropArgsUnderResults(ctx, n - 1, 1);
  return CallFunctionByName(ctx, name, static_cast<int32_t>(length), library, n - 1, nargout, false, builtin, true);
}

// ---------------------------------------------------------------------------
// Call and return opcodes.

StatusCode OpCallFunction(EngineContext* ctx, const int16_t* ins) {
  // The entry's name is already interned: no text lookup on this hot path.
  const SymbolId name = CalledFunctionName(ctx, ins);
  if (name == 0) return kIllegal;
  return CallFunctionBySymbol(ctx, name, CallingLibrary(ctx), ins[2], ins[3], true, false, true);
}

bool CallWithVariableArgument(EngineContext* ctx, ScopeSlots scope, const int16_t* ins, StatusCode* st) {
  // Only where the saved copy is worth the checks.
  constexpr int32_t kMinCells = 256;
  const int16_t* call = ins + 2;
  if (call[0] != static_cast<int16_t>(Op::CallFunction) || call[2] != 1) return false;
  const SymbolId name = CalledFunctionName(ctx, call);
  const int32_t* slot = scope.At(ins[1]);
  if (name == 0 || slot == nullptr || !HoldsOwnValue(ctx, *slot)) return false;
  const int32_t block = *slot;
  const Cell* b = ctx->heapBase + block;
  const ValueDescriptor d{b[0].w[0], b[0].iw[1], b[1].iw[0]};
  // Arrays, cell and structure arrays, lists and structures: an object
  // argument would choose a method instead.
  const bool container = d.kind == kComposite && d.extra >= kList && d.extra <= kStructArray;
  if (!(IsPlainMatrix(d) || IsBoxedArray(d) || container) || d.cells < kMinCells) return false;
  // The push LoadVar makes must have had room, or it would have failed first.
  if (CheckRoom(ctx, d.cells, IsPlainMatrix(d) ? Room::kAll : Room::kStrict) != kOk) return false;
  const int32_t f = FindUserFunctionBySymbol(ctx, name, 0, false, CallingLibrary(ctx), true, nullptr);
  if (f < 0 || StoreEntry(ctx, f)->position <= 0) return false;

  const int32_t data = ctx->dataTop;
  (void)InCheckedRoom(ctx, [&] { return PushValue(ctx, d.kind, d.cells, d.extra, Room::kAll, nullptr); });
  ctx->hollowArgument = {block, data};
  SetProgramCounter(ctx, call + 4);
  *st = EnterUserFunction(ctx, f, StoreEntry(ctx, f)->qualifier, 1, call[3], true, false);
  // The plain entry lent the block to the callee; any other way the stack
  // must hold the cells.
  MaterializeHollowArgument(ctx);
  return true;
}

StatusCode OpCallByValue(EngineContext* ctx, const int16_t* ins) {
  const int n = ins[1];
  if (n < 1) return kTooFewArgin;
  const ValueDescriptor& top = *DescriptorAt(ctx, 0);
  const bool fevalForm = top.kind == 0 && top.cells == 0;
  if (fevalForm && n < 2) return kTooFewArgin;
  if (!fevalForm && !NeedsOperandCopy(ctx, n)) {
    // f(x) of an inline function: the one change to undo is the callee's
    // move under its arguments.
    (void)RotateValues(ctx, n, n - 1);
    const StatusCode st = CallFunctionFromArgument(ctx, false, CallingLibrary(ctx), n, ins[2]);
    if (IsGrowableRoomCode(st)) (void)RotateValues(ctx, n, 1);
    return st;
  }
  OperandCopy copy;
  if (StatusCode st = copy.Save(ctx, n); st != kOk) return st;
  int count = 0;
  StatusCode st = kOk;
  if (fevalForm) {
    // The feval form: [] on top, the callee deepest.
    PopValue(ctx);
    st = SpreadFreeLists(ctx, n - 2, &count);
  } else {
    (void)RotateValues(ctx, n, n - 1);
    st = SpreadFreeLists(ctx, n - 1, &count);
  }
  if (st != kOk) return copy.Finish(ctx, st);
  return copy.Finish(ctx, CallFunctionFromArgument(ctx, false, CallingLibrary(ctx), count + 1, ins[2]));
}

StatusCode CallIndexedFunctionValue(EngineContext* ctx, int k, int nargout) {
  // The reference goes and the lists spread before the frame is entered,
  // which may run short: see OperandCopy.
  OperandCopy copy;
  if (StatusCode st = copy.Save(ctx, k + 1); st != kOk) return st;
  StatusCode st = IsReference(*DescriptorAt(ctx, k)) ? DereferenceAt(ctx, k) : kOk;
  int args = 0;
  if (st == kOk) st = SpreadFreeLists(ctx, k, &args);
  if (st == kOk) st = CallFunctionFromArgument(ctx, false, CallingLibrary(ctx), args + 1, nargout);
  return copy.Finish(ctx, st);
}

StatusCode OpFevalOrBuiltin(EngineContext* ctx, const int16_t* ins) {
  const bool builtin = ins[0] == static_cast<int16_t>(Op::Builtin);
  // The callee goes before the call is set up: see OperandCopy.
  OperandCopy copy;
  if (ins[1] >= 1)
    if (StatusCode st = copy.Save(ctx, ins[1]); st != kOk) return st;
  return copy.Finish(ctx, CallFunctionFromArgument(ctx, builtin, CallingLibrary(ctx), ins[1], ins[2]));
}

StatusCode OpReturn(EngineContext* ctx, const int16_t*) { return ReturnFromFunction(ctx); }

StatusCode OpEndOfCode(EngineContext* ctx, const int16_t*) { return ReturnFromFrameKeepingValues(ctx); }

StatusCode OpEndOfThreadCode(EngineContext* ctx, const int16_t*) {
  // Only the main thread exists: its code ends here.
  ctx->pc.space = kNoCode;
  return kOk;
}
