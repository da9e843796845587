// The handler-context natives: the current event's values (_x, _id, ...),
// the event's name (_action) and firstrun, for any function a handler or a
// plain-code application runs, without declaring them as inputs.
#include <array>
#include <iterator>
#include <utility>

#include "runtime/nativesinternal.h"
#include "runtime/runtimenative.h"

namespace {

// The block and instance of the handler running now; false outside every
// handler and plain-code run, where the event record belongs to no one.
bool RunningHandler(void* userData, RuntimeBlock** block, int32_t* instance) {
  const auto* call = static_cast<const CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr) return false;
  RuntimeBlock* b = call->block;
  if (b->busy == 0 && call->standardInput == 0) return false;
  if (FindInstanceRecord(b, call->instance) == nullptr) return false;
  *block = b;
  *instance = call->instance;
  return true;
}

template <int32_t Id>
StatusCode ValueNative(EngineContext* ctx, int, int, void* userData) {
  RuntimeBlock* b = nullptr;
  int32_t instance = 0;
  if (!RunningHandler(userData, &b, &instance)) return PushEmptyMatrix(ctx);
  return PushHandlerSpecialValue(b, instance, Id, false);
}

struct ValueNativeRow {
  int32_t id;
  NativeHandler handler;
};
template <int32_t... Ids>
constexpr auto MakeValueNatives(std::integer_sequence<int32_t, Ids...>) {
  return std::array<ValueNativeRow, sizeof...(Ids)>{ValueNativeRow{Ids, &ValueNative<Ids>}...};
}
// Ids 2 to 30 but 27 (_action, a native of its own).
constexpr auto kValueNatives =
    MakeValueNatives(std::integer_sequence<int32_t, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 28, 29, 30>{});

constexpr const char* kActionNames[] = {"mousedown",        "mousedrag", nullptr,    "mouseup",
                                        "mousedoubleclick", "mouseover", "mouseout", "mousescroll",
                                        "dragin",           "dragout",   "draw"};

}  // namespace

NativeHandler HandlerValueNative(int32_t id) {
  for (const ValueNativeRow& row : kValueNatives)
    if (row.id == id) return row.handler;
  return nullptr;
}

StatusCode ActionNative(EngineContext* ctx, int, int, void* userData) {
  RuntimeBlock* b = nullptr;
  int32_t instance = 0;
  const char* name = nullptr;
  if (RunningHandler(userData, &b, &instance) && FindInstanceRecord(b, instance)->eventFlag == 0) {
    const int32_t k = b->event.kind - kItemMouseDown;
    if (k >= 0 && k < static_cast<int32_t>(std::size(kActionNames))) name = kActionNames[k];
  }
  return PushStringFromBytes(ctx, -1, name != nullptr ? name : "");
}

StatusCode FirstrunNative(EngineContext* ctx, int, int, void* userData) {
  RuntimeBlock* b = nullptr;
  int32_t instance = 0;
  const bool first = RunningHandler(userData, &b, &instance) && FindInstanceRecord(b, instance)->firstRun != 0;
  return PushLogicalScalar(ctx, first ? 1 : 0);
}
