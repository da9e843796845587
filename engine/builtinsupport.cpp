// The entries of engine/builtinsupport.h that are not some other part's own:
// small views of the context's state and the few composite steps the library
// builtins take through the machine's internals.
#include "engine/builtinsupport.h"

#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/function.h"
#include "engine/functionstore.h"
#include "engine/registry.h"
#include "engine/resolution.h"
#include "engine/vm.h"

// The length comes from VariableNameLength rather than a scan for a terminator, because a name of
// the full 32 characters is stored without one.
int ScopeVariableName(EngineContext* ctx, int32_t i, const char** name) {
  *name = GetVariableName(ctx, i);
  return *name != nullptr ? VariableNameLength(*name) : 0;
}

bool HasUserFunction(EngineContext* ctx, const char* name, int length, int32_t library) {
  // No use list is passed, so only `library` itself is searched; any index of zero or more means a
  // match.
  return FindUserFunction(ctx, name, length, nullptr, 0, library, false, nullptr) >= 0;
}

int32_t FunctionEntriesInUse(const EngineContext* ctx) { return ctx->entriesInUse; }

StatusCode TrustUserFunction(EngineContext* ctx, const char* name, int length, int32_t library) {
  // A length of zero or less skips the search and raises kUndefFun at once.
  const int32_t entry = length > 0 ? FindUserFunctionByName(ctx, name, length, library) : -1;
  if (entry < 0) return RaiseError(ctx, kUndefFun, -1, 0, -1, name);
  // A position of zero or less means the entry has no code yet. It is compiled here so that a
  // header exists to mark.
  if (StoreEntry(ctx, entry)->position <= 0)
    if (StatusCode st = CompileStoredFunction(ctx, entry, nullptr, 0, false, 1); st != kOk) return st;
  // The entry is read again after compiling, so the header is found at the position the compile
  // gave it, counted from codeBase.
  auto* h = reinterpret_cast<CompiledFunctionHeader*>(ctx->codeBase + StoreEntry(ctx, entry)->position);
  h->flags = static_cast<int16_t>(h->flags | kHeaderTrusted);
  return kOk;
}

uint32_t NativeTablesDigest(const EngineContext* ctx) {
  // FNV-1a offset basis and prime, applied to whole 32-bit values for the counts and to single
  // bytes for the name characters.
  uint32_t digest = 2166136261u;
  auto mix = [&](uint32_t v) { digest = (digest ^ v) * 16777619u; };
  mix(static_cast<uint32_t>(ctx->libraryCount));
  for (int i = 0; i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    mix(static_cast<uint32_t>(e.count));
    // A library with no records adds only its count of 0. A name is read up to its NUL or to the
    // end of its fixed array, whichever comes first.
    if (e.count > 0)
      for (const char* c = e.first[0].name; *c != 0 && c < e.first[0].name + sizeof e.first[0].name; ++c)
        mix(static_cast<uint8_t>(*c));
  }
  return digest;
}

void EnterHookLibraryClass(EngineContext* ctx, const char* name, NativeHandler handler) {
  // A cursor of -1 starts the search at the first record. Each call advances the cursor and fills
  // ref with the holding library.
  int cursor = -1;
  NativeRef ref{};
  while (const NativeFunctionRecord* r = FindNextNamedRecord(ctx, name, &cursor, &ref)) {
    // Only the record whose handler matches sets the class. When none matches, runningNativeClass
    // keeps its value.
    if (r->handler == handler) {
      ctx->runningNativeClass = NativeClassIdOf(ref.library, r->kind);
      return;
    }
  }
}

int32_t RunningClassConstructor(EngineContext* ctx, const char* name) {
  int cursor = -1;
  NativeRef ref{};
  while (const NativeFunctionRecord* r = FindNextNamedRecord(ctx, name, &cursor, &ref))
    if (r->kind < 0 && NativeClassIdOf(ref.library, r->kind) == ctx->runningNativeClass) return cursor;
  return -1;
}

StatusCode CallNativeRecord(EngineContext* ctx, const NativeFunctionRecord* record, int nargin, int nargout) {
  // The record's own user data wins; the context's default is used only when the record's is null.
  return record->handler(ctx, nargin, nargout, record->userData != nullptr ? record->userData : ctx->nativeUserData);
}

StatusCode SubsrefValue(EngineContext* ctx) { return OpSubsref(ctx, nullptr); }

StatusCode EnterSandboxedText(EngineContext* ctx, const char* text, int32_t length, bool returnVariables,
                              bool structVariables) {
  const StatusCode st = CompileTextForEvaluation(ctx, text, length,
                                                 {.outputs = 0,
                                                  .library = GetCurrentLibraryIndex(ctx),
                                                  .newFrame = true,
                                                  .returnVariables = returnVariables,
                                                  .skipDefinitions = true,
                                                  .linkToCaller = true,
                                                  .structVariables = structVariables});
  if (st != kOk) return st;
  // The frame is marked sandboxed only after a successful compile. A failed compile returns
  // without marking anything.
  MarkFrameSandboxed(ctx);
  return kOk;
}

StatusCode EvaluateDataExpression(EngineContext* ctx, const char* text, int32_t length, int outputs) {
  const ProgramCounter caller = ctx->pc;
  // Frames above this descriptor mark belong to the fragment, so fail can unwind exactly those.
  const int32_t mark = ctx->descLength;
  // Every failure leaves no frame of the fragment and the program counter
  // where the instruction left it.
  auto fail = [&](StatusCode st) {
    if (ctx->descLength > mark) (void)UnwindFrames(ctx, mark);
    ctx->pc = caller;
    return st;
  };
  int32_t values = 0;
  if (StatusCode st = CompileTextInCallerScope(ctx, text, length, &values); st != kOk) return fail(st);
  // Example: a fragment giving 2 values where 1 is asked has outputs < values, so it fails with
  // kTooFewArgout.
  if (values != outputs) return fail(outputs < values ? kTooFewArgout : kTooManyArgout);
  // Safety is checked on the compiled fragment before it runs. An unsafe one is unwound unrun.
  if (!IsSafeDataExpression(ctx)) return fail(kBadArg);
  // The fragment's return ends the nested run rather than going on with the
  // caller's code; the run leaves the running flag as the caller needs it.
  CurrentFrame(ctx)->callerSpace = kNoCode;
  const uint8_t running = ctx->running;
  (void)ClearError(ctx);
  const StatusCode st = RunInterpreter(ctx, 0);
  ctx->running = running;
  if (st != kOk) return fail(st);
  ctx->pc = caller;
  return kOk;
}

RandomGeneratorState* RandomGenerator(EngineContext* ctx, char kind) {
  // Any kind other than 'n', not only 'u', gives the uniform generator.
  return kind == 'n' ? &ctx->normalRandom : &ctx->uniformRandom;
}

void GetStandardRedirection(const EngineContext* ctx, int32_t descriptor, int32_t* target, bool* copy) {
  *target = ctx->redirect[descriptor - 1];
  *copy = ctx->redirectCopy[descriptor - 1] != 0;
}

bool HasCharsetDecoder(const EngineContext* ctx) { return ctx->charsetDecode != nullptr; }

int DecodeCharsetCharacter(EngineContext* ctx, const char* text, uint16_t* out, int* position, int length) {
  // The decoder pointer is called directly; callers check HasCharsetDecoder first.
  return ctx->charsetDecode(text, out, position, length);
}
