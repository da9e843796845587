// The native registry: installing libraries at the bottom of the data-stack
// region, numbering their records across the list, the sandbox rule, hooks in
// registration order, and the host's setters.
#include "engine/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/frames.h"
#include "engine/resolution.h"
#include "engine/values/room.h"

namespace {

constexpr int kMaxKind = 127;

// Every library list the process makes gets a generation of its own, so that
// what was learnt of one list is never taken for another's, whichever
// context or block holds it.
uint64_t NextRegistryGeneration() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

bool NameIs(const NativeFunctionRecord& r, const char* name) { return std::strncmp(r.name, name, sizeof r.name) == 0; }

bool IsHeader(const NativeFunctionRecord& r) { return r.name[0] == '@' || r.name[0] == '!'; }

// A call the compiler made for a "+genericFun" hook, the called name as its
// first input. The name is resolved now, so that a function defined after the
// call was compiled is found; otherwise the hook is asked again with its flag
// set, and its failure is reported as the called function's, not the hook's.
StatusCode InvokeGenericCall(EngineContext* ctx, const NativeRef& n, int nargin, int nargout, void* userData) {
  if (nargin < 1) return kIncorrectNargin;
  char name[kMaxFunctionName + 1] = {};
  int64_t length = 0;
  if (StatusCode st = CopyStringArgToBuffer(ctx, nargin - 1, name, sizeof name, &length); st != kOk) return st;
  const int32_t library = GetCurrentLibraryIndex(ctx);
  if (FindUserFunction(ctx, name, static_cast<int>(length), nullptr, 0, library, true, nullptr) >= 0) {
    (void)DropArgsUnderResults(ctx, nargin - 1, 1);
    return CallFunctionByName(ctx, name, static_cast<int32_t>(length), library, nargin - 1, nargout, false, false,
                              true);
  }
  auto hook = HandlerAs<GenericFunctionHook>(n.record->handler);
  const StatusCode st = hook(ctx, name, static_cast<int>(length), 1, nargin, nargout, userData);
  if (st != kOk) {
    const size_t bytes = std::min<size_t>(static_cast<size_t>(length), sizeof ctx->failingName - 1);
    std::memcpy(ctx->failingName, name, bytes);
    ctx->failingName[bytes] = 0;
  }
  return st;
}

}  // namespace

int64_t NamedItemsOffset(int libraries) { return 8 * (kRegistryEntryBytes * libraries / 8 + 1); }

int64_t DataStackOffset(int libraries, int namedItems) {
  if (libraries == 0 && namedItems == 0) return 0;
  return NamedItemsOffset(libraries) + kRegistryEntryBytes * namedItems + 8;
}

// Code compiled or running under the old numbers would call the wrong natives.
bool CanInstallLibraries(const EngineContext* ctx) { return ctx->entriesInUse <= 1 && ctx->pc.space == kNoCode; }

StatusCode InstallNativeLibrary(EngineContext* ctx, const NativeFunctionRecord* records, bool prepend) {
  if (records == nullptr || records[0].name[0] == 0) return kOk;
  if (!CanInstallLibraries(ctx)) return kInitError;
  for (int i = 0; i < ctx->libraryCount; ++i)
    if (ctx->libraries[i].first == records) return kInitError;
  int32_t count = 0;
  for (; records[count].name[0] != 0; ++count)
    if (records[count].kind > kMaxKind || records[count].kind < -kMaxKind) return kInitError;

  const int libs = ctx->libraryCount, items = ctx->namedItemCount;
  // The data stack may lie above its lists (the growth check's reserve),
  // which closes here.
  uint8_t* region = RegionStart(ctx);
  const int64_t oldData = reinterpret_cast<uint8_t*>(ctx->dataBase) - region;
  const int64_t newData = DataStackOffset(libs + 1, items);
  const int32_t lost = static_cast<int32_t>((newData - oldData) / 8);
  if (!HasDataRoom(ctx, int64_t{lost} + 1)) return kDataStackFull;

  // Data first, then the named items, each copied from its highest cell down.
  std::memmove(region + newData, region + oldData, int64_t{ctx->dataTop} * sizeof(Cell));
  if (items > 0)
    std::memmove(region + NamedItemsOffset(libs + 1), region + NamedItemsOffset(libs), items * kRegistryEntryBytes);
  auto* list = reinterpret_cast<LibraryListEntry*>(region);
  LibraryListEntry entry{records, count, 0, {}};
  if (prepend) {
    std::memmove(list + 1, list, libs * sizeof(LibraryListEntry));
    list[0] = entry;
  } else {
    list[libs] = entry;
  }
  ctx->libraries = list;
  ctx->libraryCount = libs + 1;
  ctx->registryGeneration = NextRegistryGeneration();
  if (items > 0) ctx->namedItems = reinterpret_cast<NamedItem*>(region + NamedItemsOffset(libs + 1));
  ctx->dataBase = reinterpret_cast<Cell*>(region + newData);
  ctx->dataCapacity -= lost;
  FoldGrowthCheckReserve(ctx);
  return kOk;
}

bool FindNative(EngineContext* ctx, int g, NativeRef* out) {
  if (g < 0) return false;
  for (int i = 0; i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    if (g < e.count) {
      *out = {e.first + g, i, g};
      return true;
    }
    g -= e.count;
  }
  return false;
}

bool IsAllowedInSandbox(const NativeRef& n) {
  const NativeFunctionRecord* run = n.record - n.index;
  for (int k = n.index - 1; k >= 0; --k)
    if (IsHeader(run[k])) return run[k].name[0] == '!';
  return false;
}

namespace {

// The records of one hook name, found by one walk of the list: stream hooks are
// looked up on every line read and every feof, and a walk of every record of
// every library for each would cost more than the read. An index belongs to
// one library list, named by its generation.
struct HookIndex {
  uint64_t generation = 0;  // 0: none
  char name[sizeof NativeFunctionRecord::name] = {};
  int count = 0;  // -1: more than fit, walk instead
  int global[8] = {};
  int library[8] = {};
  int index[8] = {};
};

thread_local HookIndex gHookIndex[8];
thread_local int gHookNext = 0;

HookIndex& IndexOf(EngineContext* ctx, const char* name) {
  const uint64_t generation = ctx->registryGeneration;
  for (HookIndex& x : gHookIndex)
    if (x.generation == generation && std::strncmp(x.name, name, sizeof x.name) == 0) return x;
  HookIndex& x = gHookIndex[gHookNext];
  gHookNext = (gHookNext + 1) % 8;
  x = HookIndex{generation, {}, 0, {}, {}, {}};
  std::strncpy(x.name, name, sizeof x.name - 1);
  int g = 0;
  for (int i = 0; i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    for (int k = 0; k < e.count; ++k, ++g) {
      if (e.first[k].name[0] != name[0] || !NameIs(e.first[k], name)) continue;
      if (x.count == 8) {
        x.count = -1;
        return x;
      }
      x.global[x.count] = g, x.library[x.count] = i, x.index[x.count] = k;
      ++x.count;
    }
  }
  return x;
}

}  // namespace

const NativeFunctionRecord* FindNextNamedRecord(EngineContext* ctx, const char* name, int* cursor, NativeRef* out) {
  if (name[0] == '+' && ctx->registryGeneration != 0 && std::strlen(name) < sizeof NativeFunctionRecord::name) {
    HookIndex& x = IndexOf(ctx, name);
    bool stale = false;
    for (int j = 0; j < x.count && !stale; ++j) {
      if (x.global[j] <= *cursor) continue;
      const NativeFunctionRecord* r = ctx->libraries[x.library[j]].first + x.index[j];
      // A run changed in place under the same address and size is walked instead, and indexed anew.
      stale = !NameIs(*r, name);
      if (stale) break;
      *cursor = x.global[j];
      if (out) *out = {r, x.library[j], x.index[j]};
      return r;
    }
    if (stale) x.generation = 0;
    if (x.count >= 0 && !stale) return nullptr;
  }
  int g = 0;
  for (int i = 0; i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    for (int k = 0; k < e.count; ++k, ++g) {
      if (g <= *cursor || !NameIs(e.first[k], name)) continue;
      *cursor = g;
      if (out) *out = {e.first + k, i, k};
      return e.first + k;
    }
  }
  return nullptr;
}

StatusCode InvokeNative(EngineContext* ctx, const NativeRef& n, int nargin, int nargout) {
  ctx->runningNativeClass = NativeClassIdOf(n.library, n.record->kind);
  void* userData = n.record->userData != nullptr ? n.record->userData : ctx->nativeUserData;
  // Hooks are called through types of their own; the only one code calls is this.
  if (n.record->name[0] == '+' && NameIs(*n.record, "+genericFun"))
    return InvokeGenericCall(ctx, n, nargin, nargout, userData);
  const int32_t* stack = ctx->descBase;
  const int32_t length = ctx->descLength, frame = ctx->frameIndex;
  // A native resumed after it would block finds the state it kept above its
  // inputs, a tagged value on top, and takes that too.
  const bool resumed = CountFrameValues(ctx) > 0 && GetTaggedInteger(ctx, 0, nullptr);
  const StatusCode st = n.record->handler(ctx, nargin, nargout, userData);
  // A native that succeeds has put its results in place of its inputs:
  // nargout of them, one for a statement (a value or the void value). The
  // machine takes the top values as the results, so a native that leaves
  // fewer would hand out its own inputs, or its caller's values, as its
  // results; that fails here instead. A re-entry (nargin < 0), a call that
  // left a callee's frame to run and a thread switch keep their own count.
  if (st != kOk || nargin < 0 || resumed || ctx->frameIndex != frame || ctx->descBase != stack) return st;
  const int32_t results = nargout < 0 ? 1 : nargout;
  return ctx->descLength >= length + 3 * (results - nargin) ? kOk : kIllegal;
}

StatusCode CallNativeByNumber(EngineContext* ctx, int g, int nargin, int nargout, bool sandboxed) {
  NativeRef n;
  if (!FindNative(ctx, g, &n)) return kUndefFun;
  if (sandboxed && !IsAllowedInSandbox(n)) return kSecViolation;
  if (n.record->kind > 0) return kWrongType;  // methods are reached only through overloading
  return InvokeNative(ctx, n, nargin, nargout);
}

const NativeFunctionRecord* GetNativeRecordByIndex(EngineContext* ctx, int g) {
  NativeRef n;
  return FindNative(ctx, g, &n) ? n.record : nullptr;
}

const char* GetNativeClassName(EngineContext* ctx, int32_t classId) {
  if (classId <= 0) return nullptr;
  for (int i = 0; i < ctx->libraryCount; ++i) {
    const LibraryListEntry& e = ctx->libraries[i];
    for (int k = 0; k < e.count; ++k)
      if (NativeClassIdOf(i, e.first[k].kind) == classId) return e.first[k].name;
  }
  return nullptr;
}

StatusCode SetLibraryFlagByName(EngineContext* ctx, const char* name, uint8_t flag) {
  bool matched = false;
  for (int i = 0; i < ctx->libraryCount; ++i) {
    LibraryListEntry& e = ctx->libraries[i];
    for (int k = 0; k < e.count; ++k) {
      const NativeFunctionRecord& r = e.first[k];
      if (!IsHeader(r) || std::strncmp(r.name + 1, name, sizeof r.name - 1) != 0) continue;
      if (r.name[0] == '@') return kSecViolation;
      e.flag = flag;
      matched = true;
    }
  }
  return matched ? kOk : kSrcNotFound;
}

void SetNativeDefaultUserData(EngineContext* ctx, void* userData) { ctx->nativeUserData = userData; }

void SetNativeUserDataByHandler(NativeFunctionRecord* records, NativeHandler handler, void* userData) {
  for (NativeFunctionRecord* r = records; r->name[0] != 0; ++r)
    if (r->handler == handler) r->userData = userData;
}

void SetBreakPollCallback(EngineContext* ctx, bool (*callback)(void* userData), void* userData) {
  ctx->breakPoll = callback;
  ctx->breakPollData = userData;
}

void SetLineInfoFlag(EngineContext* ctx, uint8_t flag) { ctx->lineInfo = flag; }

void SetCallDepthLimit(EngineContext* ctx, int32_t frames) { ctx->callDepthLimit = frames > 0 ? frames : 1; }

void SetCodeOptions(EngineContext* ctx, int32_t optimisationLevel, uint8_t discardAssert) {
  ctx->optimisationLevel = optimisationLevel;
  ctx->discardAssert = discardAssert;
}
