// The application library's natives besides plots and layout: the instance's
// texts, idle processing, the current language, clf and redraw for plain
// code, the instances seen from a handler, and the host's input dialog.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "corelib/corelib.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtime.h"

namespace {

// The running handler's call context and instance; null when either is gone.
InstanceRecord* RunningInstance(void* userData, CallContextRecord** call) {
  auto* c = static_cast<CallContextRecord*>(userData);
  *call = c;
  if (c == nullptr || c->block == nullptr) return nullptr;
  return FindInstanceRecord(c->block, c->instance);
}

// kvtitle, kvversion and kvhelp: kind 't', 'v' or 'h'.
StatusCode InstanceTextBody(EngineContext* ctx, int nargin, int nargout, void* userData, char kind) {
  CallContextRecord* call = nullptr;
  if (RunningInstance(userData, &call) == nullptr) return kBadContext;
  if (nargin > 0) {
    int copies = 0;
    if (IsCharArg(ctx, 0)) {
      // The texts are stored as UTF-8, whatever the engine's charset. A copy
      // is encoded: the answer may run short of room after, and the repeat
      // reads the text again.
      if (StatusCode st = DuplicateValues(ctx, 0, 1); st != kOk) return st;
      copies = 1;
      uint8_t* bytes = nullptr;
      int64_t n = 0;
      StatusCode st = ReportedStatus(EncodeUtf8CharArgInPlace(ctx, 0, &bytes, &n));
      if (st == kOk && n > INT32_MAX) st = kBadSize;
      if (st == kOk)
        st = SetInstanceText(call->block, call->instance, kind, reinterpret_cast<const char*>(bytes),
                             static_cast<int32_t>(n));
      if (st != kOk) {
        (void)DropArgsUnderResults(ctx, 0, 1);
        return st;
      }
    } else {
      // Anything else with dimensions clears the text: kvtitle([]).
      int ndims = 0;
      int32_t dims[kMaxDims];
      int64_t count = 0;
      if (StatusCode st = GetArgDims(ctx, 0, &ndims, dims, &count); st != kOk) return ReportedStatus(st);
      if (StatusCode st = SetInstanceText(call->block, call->instance, kind, nullptr, 0); st != kOk) return st;
    }
    (void)DropArgsUnderResults(ctx, 0, 1 + copies);
  }
  if (nargout == 0) return kOk;
  if (nargout < 0 && nargin > 0) return PushVoidValue(ctx);
  return PushInstanceText(call->block, call->instance, kind, false);
}

// The instance's idle processing held off while the host's dialog is shown:
// idle state 2 (on) reads 0 until the dialog closes.
struct IdleSuspension {
  RuntimeBlock* block;
  int32_t instance;
  bool suspended = false;
  IdleSuspension(RuntimeBlock* b, int32_t id) : block(b), instance(id) {
    if (InstanceRecord* r = FindInstanceRecord(b, id); r != nullptr && r->idleState == 2) {
      r->idleState = 0;
      suspended = true;
    }
  }
  ~IdleSuspension() {
    InstanceRecord* r = FindInstanceRecord(block, instance);
    if (suspended && r != nullptr && r->idleState == 0) r->idleState = 2;
  }
  IdleSuspension(const IdleSuspension&) = delete;
  IdleSuspension& operator=(const IdleSuspension&) = delete;
};

const OptionDefaultRecord kDialogOptions[] = {
    {"NPrec", kOptionReal, 0, {{15}}},
    {"Prompt", kOptionEmptyString, 0, {}},
    {"Title", kOptionEmptyString, 0, {}},
    {"Format", kOptionEmptyString, 1, {}},
    {"", kOptionEnd, 0, {}},
};

// Where the block grows in place, a push after the user answered that runs
// short of room grows the block and pushes again: failing, the machine would
// run the native again and show the dialog a second time.
template <typename Push>
StatusCode PushGrowing(RuntimeBlock* b, Push push) {
  StatusCode st = push();
  while (IsGrowAndRetryStatus(st) && GrowInPlaceForRetry(b, st)) st = push();
  return st;
}

// The dialog's end without values: the arguments left go, and the outputs
// say so as far as the caller asked for them.
StatusCode DialogCancelled(EngineContext* ctx, RuntimeBlock* b, int left, int nargout, int k) {
  (void)DropArgsUnderResults(ctx, 0, left);
  if (nargout == 0) return kOk;
  if (nargout < 0) return PushVoidValue(ctx);
  if (nargout == k) return kCancelled;
  // k empty values and false under them: the flag is the last output.
  if (StatusCode st = PushGrowing(b, [&] { return PushLogicalScalar(ctx, 0); }); st != kOk) return st;
  for (int i = 0; i < k; ++i)
    if (StatusCode st = PushGrowing(b, [&] { return PushEmptyMatrix(ctx); }); st != kOk) return st;
  return kOk;
}

// The default values as one line of source text with `digits` significant
// digits, in the scratch memory's 16-bit area of m characters, then as 8-bit
// text at its start; every value is removed from the stack, v1 (on top) first.
StatusCode WriteDefaultText(EngineContext* ctx, int k, int digits, char* text8, uint16_t* text16, int64_t m,
                            int* length8) {
  int64_t used = 0;
  bool full = false;
  for (int i = 0; i < k; ++i) {
    if (full || m - used <= 50) {
      full = true;
      (void)DropArgsUnderResults(ctx, 0, 1);
      continue;
    }
    int64_t start = used;
    if (i > 0) {
      text16[used++] = ',';
      text16[used++] = ' ';
    }
    int64_t n = 0;
    const StatusCode st = WriteValueAsSource(ctx, text16 + used, m - used, &n, -1, nullptr, 0, digits);
    if (st == kDataStackFull) {
      // Too long for the room: it goes, and the text says something is missing.
      used = start;
      full = true;
      (void)DropArgsUnderResults(ctx, 0, 1);
      continue;
    }
    if (st != kOk) return st;
    used += n;
    if (m - used < 30) full = true;
  }
  if (full && used + 3 <= m)
    for (int i = 0; i < 3; ++i) text16[used++] = '.';
  int position = 0;
  const int size = static_cast<int>(3 * m);
  for (int64_t i = 0; i < used && position < size - 3;) {
    const int taken = EncodeCharWithCharset(ctx, text16 + i, used - i, text8, &position, size - 1);
    if (taken > 0) {
      i += taken;
    } else {
      text8[position++] = static_cast<char>(text16[i++] & 0xFF);
    }
  }
  text8[position] = 0;
  *length8 = position;
  return kOk;
}

// The edited text run as k data values in the caller's scope: 0 with the
// values on top, v1 first; otherwise the failure, with the stack as it was,
// when the text does not compile, gives another count, is more than data,
// fails to run or finds no room.
StatusCode ReadEditedValues(EngineContext* ctx, const char* text, int32_t length, int k) {
  int32_t level = 0;
  (void)GetDescriptorStackLength(ctx, &level);
  int32_t position[2] = {0, 0};
  (void)GetExecutionPosition(ctx, position);
  if (StatusCode st = PushStringFromCharsetText(ctx, length, text); st != kOk) return st;
  // str2obj's body: compiled over the caller's names, checked to be plain
  // data, run nested, the program counter put back.
  const StatusCode st = Str2objNative(ctx, 1, k, nullptr);
  if (st == kOk) return kOk;
  (void)ClearError(ctx);
  (void)SetExecutionPosition(ctx, position);
  DropValuesAbove(ctx, level);
  return st;
}

// Answers up to this long are kept aside while the block grows under their
// reading; the dialog's own buffer lies in room a growth moves.
constexpr int32_t kKeptAnswerBytes = 4096;

// kvcall's export in the target's code: H = {function; n inputs; m outputs;
// m output ids; n input ids}, found again by its offset from the head.
struct Export {
  const int32_t* h = nullptr;
  int32_t inputs = 0;
  int32_t outputs = 0;
  const int32_t* outputIds() const { return h + 3; }
  const int32_t* inputIds() const { return h + 3 + outputs; }
};

StatusCode ReadExport(RuntimeBlock* b, int32_t instance, int32_t offset, Export* e) {
  int32_t head = 0;
  if (FindInstanceCodeBlock(b, instance, &head) != kOk) return kNonexistentInstance;
  const int32_t at = head + offset;
  if (offset <= 0 || at + 3 > b->codeWordsUsed) return kIllegal;
  e->h = RuntimeCodeWords(b) + at;
  e->inputs = e->h[1];
  e->outputs = e->h[2];
  if (e->inputs < 0 || e->outputs < 0 || int64_t{at} + 3 + e->inputs + e->outputs > b->codeWordsUsed) return kIllegal;
  return kOk;
}

// The re-entry state, under the function reference: {target, nargin, H's offset}.
constexpr int64_t kKvcallStateCells = 3;

// The values kvcall keeps under the callee's results: its instance id and
// name arguments, the function reference and the state.
constexpr int kKvcallHeld = 4;

StatusCode StartKvcall(EngineContext* ctx, int nargin, int nargout, RuntimeBlock* b) {
  double id = 0;
  if (StatusCode st = GetRealScalarArg(ctx, nargin - 1, &id); st != kOk) return ReportedStatus(st);
  const int64_t wide = TruncateToInt64(id);
  if (wide < INT32_MIN || wide > INT32_MAX || FindInstanceRecord(b, static_cast<int32_t>(wide)) == nullptr)
    return kNonexistentInstance;
  const auto target = static_cast<int32_t>(wide);
  const char* name = nullptr;
  int64_t nameLength = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, nargin - 2, &name, &nameLength); st != kOk) return ReportedStatus(st);
  int32_t offset = 0;
  if (StatusCode st =
          FindNamedFunctionItem(b, target, name, static_cast<int32_t>(std::min<int64_t>(nameLength, 64)), &offset);
      st != kOk)
    return st;
  Export e;
  if (StatusCode st = ReadExport(b, target, offset, &e); st != kOk) return st;
  if (e.h[0] < 0) return kIllegal;
  const char* function = nullptr;
  int functionLength = 0;
  if (StatusCode st = GetNameById(RuntimeNameTable(b), e.h[0], &function, &functionLength); st != kOk) return st;

  const int further = nargin - 2;
  // The target's declared inputs, then the caller's arguments.
  for (int32_t i = 0; i < e.inputs; ++i) {
    if (StatusCode st = PushHandlerInput(b, target, false, e.inputIds()[i]); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, i);
      return st;
    }
  }
  (void)RotateValues(ctx, e.inputs + further, further);
  const int args = e.inputs + further;
  // The function and the state go under the arguments, where the re-entry
  // finds them under the results.
  double* state = nullptr;
  StatusCode st = PushFunctionReference(ctx, function, functionLength, GetInstanceLibraryId(b, target));
  if (st == kOk) {
    st = PushDoubleMatrix(ctx, 1, static_cast<int32_t>(kKvcallStateCells), &state, nullptr);
    if (st != kOk) (void)DropArgsUnderResults(ctx, 0, 1);
  }
  if (st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, e.inputs);
    return st;
  }
  state[0] = target;
  state[1] = nargin;
  state[2] = offset;
  (void)RotateValues(ctx, args + 2, args);
  return CallFunctionValue(ctx, args + 1, args, e.outputs + std::max(nargout, 0), true);
}

}  // namespace

StatusCode KvcallNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr) return kBadContext;
  RuntimeBlock* b = call->block;
  if (nargin >= 0) return StartKvcall(ctx, nargin, nargout, b);

  const int32_t results = ~nargin;
  double* state = nullptr;
  if (StatusCode st = FindReentryState(ctx, nargin, results, kKvcallStateCells, &state); st != kOk) return st;
  const auto target = static_cast<int32_t>(state[0]);
  const auto offset = static_cast<int32_t>(state[2]);
  Export e;
  if (StatusCode st = ReadExport(b, target, offset, &e); st != kOk) return st;
  if (results < e.outputs) return kTooFewArgout;
  // The first results, on top, are the target's declared outputs. The
  // callee ran: where the block grows in place a store short of room grows
  // it and stores again, reading the export anew from the moved code words.
  for (int32_t i = 0; i < e.outputs; ++i) {
    StatusCode st = StoreHandlerOutput(b, target, false, e.outputIds()[i]);
    while (IsGrowAndRetryStatus(st) && GrowInPlaceForRetry(b, st)) {
      if (st = ReadExport(b, target, offset, &e); st != kOk) return st;
      st = StoreHandlerOutput(b, target, false, e.outputIds()[i]);
    }
    if (st != kOk) return st;
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  if (e.outputs > 0) FindInstanceRecord(b, target)->needsRedraw = 1;
  const int rest = results - e.outputs;
  const int wanted = std::min(rest, std::max(nargout, 0));
  (void)DropArgsUnderResults(ctx, wanted, rest - wanted + kKvcallHeld);
  return wanted == 0 && nargout < 0 ? PushVoidValue(ctx) : kOk;
}

StatusCode GenericFunctionNameHook(EngineContext*, const char*, int, int flag, int, int, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  // Only code an instance runs now: the console's names stay undefined.
  if (call == nullptr || call->block == nullptr || FindInstanceRecord(call->block, call->instance) == nullptr ||
      (call->block->busy == 0 && call->standardInput == 0))
    return kBadContext;
  // Taken while the code compiles, so that a function the application
  // defines later is found when the call runs; a name still defined by
  // nothing then is what rvo calls it.
  return flag != 0 ? kUndefFunOrVar : kOk;
}

StatusCode KvtitleNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return InstanceTextBody(ctx, nargin, nargout, userData, 't');
}

StatusCode KvversionNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return InstanceTextBody(ctx, nargin, nargout, userData, 'v');
}

StatusCode KvhelpNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return InstanceTextBody(ctx, nargin, nargout, userData, 'h');
}

StatusCode IdlestateNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  InstanceRecord* r = RunningInstance(userData, &call);
  if (r == nullptr) return kBadContext;
  if (nargin > 0) {
    uint8_t on = 0;
    if (StatusCode st = PopBoolean(ctx, &on); st != kOk) return ReportedStatus(st);
    r->idleAllowed = on != 0 ? 1 : 0;
    if (nargout < 0) return PushVoidValue(ctx);
  }
  if (nargout == 0) return kOk;
  return PushLogicalScalar(ctx, r->idleAllowed != 0 ? 1 : 0);
}

StatusCode KvcurrentlanguageNative(EngineContext* ctx, int, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  if (RunningInstance(userData, &call) == nullptr) return kBadContext;
  if (nargout == 0) return kOk;
  int32_t marker = -2;
  const char* name = nullptr;
  const char* code = nullptr;
  int32_t nameLength = 0, codeLength = 0;
  if (StatusCode st = GetCurrentLanguage(call->block, call->instance, &marker, &name, &nameLength, &code, &codeLength);
      st != kOk)
    return st;
  if (marker < 0) return kUndefElement;
  // The first output is the top value: the code goes under the name.
  if (nargout >= 2) {
    if (StatusCode st = PushStringFromUtf8(ctx, codeLength, code); st != kOk) return st;
  }
  if (StatusCode st = PushStringFromUtf8(ctx, nameLength, name); st != kOk) {
    if (nargout >= 2) (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  return kOk;
}

StatusCode ClfNative(EngineContext* ctx, int, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  if (RunningInstance(userData, &call) == nullptr || call->standardInput == 0) return kBadContext;
  RuntimeBlock* b = call->block;
  if (StatusCode st = SetGridShape(b, call->instance, 1, 1); st != kOk) return st;
  if (StatusCode st = SetSubplotFigure(b, call->instance, 0, 0, kFigureNone, true); st != kOk) return st;
  b->currentList.used = 0;
  FreeBlock(RuntimeBlockStore(b), call->instance);
  b->layoutWord = 0;
  b->currentSubplot = 0;
  ResetSubplotContents(&FindInstanceRecord(b, call->instance)->subplots[0], true);
  call->statusFlags |= kCallListChanged;
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

StatusCode RedrawNative(EngineContext* ctx, int, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  if (RunningInstance(userData, &call) == nullptr || call->standardInput == 0) return kBadContext;
  call->statusFlags |= kCallRedrawRequested;
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

StatusCode KvcurrentinstanceNative(EngineContext* ctx, int, int, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr) return kBadContext;
  return PushRealScalar(ctx, call->instance);
}

StatusCode KvinstancesNative(EngineContext* ctx, int, int, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr) return kBadContext;
  RuntimeBlock* b = call->block;
  const int32_t n = std::max(b->instanceCount, 0);
  double* ids = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, n, &ids, nullptr); st != kOk) return st;
  for (int32_t i = 0; i < n; ++i) ids[i] = InstanceRecordAt(b, i)->id;
  return kOk;
}

StatusCode KvinstancetitleNative(EngineContext* ctx, int, int, void* userData) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr) return kBadContext;
  int32_t m = 0, n = 0;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleMatrixArg(ctx, 0, &m, &n, &re, &im) == kOk && im != nullptr) return kWrongType;
  double x = 0;
  if (StatusCode st = GetRealScalarArg(ctx, 0, &x); st != kOk) return ReportedStatus(st);
  const int64_t id = TruncateToInt64(x);
  RuntimeBlock* b = call->block;
  const bool exists = id >= INT32_MIN && id <= INT32_MAX && FindInstanceRecord(b, static_cast<int32_t>(id)) != nullptr;
  const StatusCode st = exists ? PushInstanceText(b, static_cast<int32_t>(id), 't', false) : kNonexistentInstance;
  if (st == kNonexistentInstance) {
    static constexpr char kMessage[] = "Bad KV instance ID";
    return RaiseErrorWithIdentifier(ctx, "kv:badInstanceId", 16, kMessage, sizeof kMessage - 1);
  }
  if (st != kOk) {
    static constexpr char kMessage[] = "Cannot get title of KV instance";
    return RaiseErrorWithIdentifier(ctx, "kv:title", 8, kMessage, sizeof kMessage - 1);
  }
  return DropArgsUnderResults(ctx, 1, 1);
}

StatusCode DialogsetNative(EngineContext* ctx, int nargin, int, void*) {
  return ApplyOptionSet(ctx, nargin, kDialogOptions);
}

StatusCode DialogNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  CallContextRecord* call = nullptr;
  if (RunningInstance(userData, &call) == nullptr) return kBadContext;
  RuntimeBlock* b = call->block;
  const int32_t instance = call->instance;
  if (nargout < 0 && nargin == 2) nargout = 1;
  const int k = nargin - 1;
  if (k >= 1 && nargout < k) return kTooFewArgout;
  if (nargout > nargin) return kTooManyArgout;
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  if (b->inputDialog == nullptr) return DialogCancelled(ctx, b, nargin, nargout, k);
  // The edit field's room, found before anything is read: a block that
  // grows in place grows for it, and the texts read below stay where they are.
  void* scratch = nullptr;
  int64_t bytes = 0;
  if (k > 0) {
    GetRuntimeScratchMemory(b, &scratch, &bytes);
    while (bytes < 100 && GrowInPlaceForRetry(b, kPlotOverflow)) GetRuntimeScratchMemory(b, &scratch, &bytes);
    if (bytes < 100) return kPlotOverflow;
  }

  // The prompt, or an option structure giving the precision, title and prompt.
  int left = nargin;
  uint8_t* title = nullptr;
  int64_t titleLength = 0;
  uint8_t* prompt = nullptr;
  int64_t promptLength = 0;
  double precision = 15;
  if (!IsCharArg(ctx, k)) {
    if (StatusCode st = GetRealOption(ctx, k, "NPrec", kDialogOptions, 15, &precision); st != kOk)
      return ReportedStatus(st);
    if (StatusCode st = PushOptionValue(ctx, k, "Title", kDialogOptions); st != kOk) return ReportedStatus(st);
    if (StatusCode st = PushOptionValue(ctx, k + 1, "Prompt", kDialogOptions); st != kOk) {
      (void)DropArgsUnderResults(ctx, 0, 1);
      return ReportedStatus(st);
    }
    // Under the default values, which stay on top.
    (void)RotateValues(ctx, k + 2, k);
    left += 2;
    if (StatusCode st = EncodeCharArgInPlace(ctx, k + 1, true, &title, &titleLength); st != kOk) return ReportedStatus(st);
  }
  if (StatusCode st = EncodeCharArgInPlace(ctx, k, true, &prompt, &promptLength); st != kOk) return ReportedStatus(st);
  const auto* titleText = reinterpret_cast<const char*>(title);
  const auto* promptText = reinterpret_cast<const char*>(prompt);
  const auto titleSize = static_cast<int32_t>(std::min<int64_t>(titleLength, INT32_MAX));
  const auto promptSize = static_cast<int32_t>(std::min<int64_t>(promptLength, INT32_MAX));

  if (k == 0) {
    int answer = 0;
    {
      IdleSuspension idle(b, instance);
      int32_t none = 0;
      answer = b->inputDialog(titleText, titleSize, promptText, promptSize, nullptr, 0, &none, nargout == 1 ? 1 : 0,
                              b->inputDialogData);
    }
    // A message nobody could see, or a question nobody could answer: as cancelled.
    if (answer == kNoDialogShown) answer = 0;
    (void)DropArgsUnderResults(ctx, 0, left);
    if (nargout == 1) return PushGrowing(b, [&] { return PushLogicalScalar(ctx, answer != 0 ? 1 : 0); });
    return nargout < 0 ? PushVoidValue(ctx) : kOk;
  }

  (void)ReverseValues(ctx, k);
  // 3 m bytes of 8-bit text, then m 16-bit characters; m even keeps them aligned.
  const int64_t m = std::min<int64_t>(bytes / 5 - 1, INT32_MAX / 3) & ~int64_t{1};
  char* text8 = static_cast<char*>(scratch);
  auto* text16 = reinterpret_cast<uint16_t*>(text8 + 3 * m);
  int length8 = 0;
  // Significant digits of the values shown: at least one; NaN and 17 or more
  // show every digit that reads back.
  const int digits = std::isnan(precision) || precision >= 17 ? 17 : precision < 1 ? 1 : static_cast<int>(precision);
  if (StatusCode st = WriteDefaultText(ctx, k, digits, text8, text16, m, &length8); st != kOk) return st;
  left -= k;

  for (;;) {
    int32_t edited = length8;
    int confirmed = 0;
    {
      IdleSuspension idle(b, instance);
      confirmed = b->inputDialog(titleText, titleSize, promptText, promptSize, text8, static_cast<int32_t>(3 * m - 1),
                                 &edited, 1, b->inputDialogData);
    }
    // Without the flag output a cancel would stop the code without a word:
    // a dialog the host cannot show fails, saying so.
    if (confirmed == kNoDialogShown && nargout != k + 1) return kNotSupported;
    if (confirmed == 0 || confirmed == kNoDialogShown) return DialogCancelled(ctx, b, left, nargout, k);
    edited = std::clamp<int32_t>(edited, 0, static_cast<int32_t>(3 * m - 1));
    text8[edited] = 0;
    length8 = edited;
    StatusCode read = ReadEditedValues(ctx, text8, edited, k);
    if (IsGrowAndRetryStatus(read)) {
      // No fault of the answer, which is never asked for again: where the
      // block grows in place it is read again in a grown block, and a block
      // that cannot grow ends the call.
      if (b->growsInPlace == 0 || edited > kKeptAnswerBytes) return read;
      char kept[kKeptAnswerBytes];
      std::memcpy(kept, text8, static_cast<size_t>(edited));
      while (IsGrowAndRetryStatus(read) && GrowInPlaceForRetry(b, read)) read = ReadEditedValues(ctx, kept, edited, k);
      if (read != kOk) return read;
    }
    if (read != kOk) continue;
    if (nargout == k + 1) {
      // true under the values: the flag is the last output.
      if (StatusCode st = PushGrowing(b, [&] { return PushLogicalScalar(ctx, 1); }); st != kOk) return st;
      (void)RotateValues(ctx, k + 1, k);
      return DropArgsUnderResults(ctx, k + 1, left);
    }
    return DropArgsUnderResults(ctx, k, left);
  }
}
