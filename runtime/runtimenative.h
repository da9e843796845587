// The runtime's face for natives: the call context's display list and
// subplot, growth from inside a native's step, the handler values, the
// embedded data files' hooks and the hooks that resolve names and library
// sources while an instance's code runs.
#pragma once

#include <cstdint>

#include "engine/nativeface.h"
#include "runtime/runtimebase.h"

// ---------------------------------------------------------------------------
// The runtime's read hook, and growth from inside a native's step.
// The "+read" hook of the static table (ReadHook); user data: the call context.
[[nodiscard]] StatusCode RuntimeReadHook(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity,
                                         int32_t* count, void* userData);

// Grows a block that grows in place for a step to run again; false, and
// nothing changed, for any other block or when the host refuses. Pointers
// into the regions are stale afterwards (the regions behind the one that
// grew move up); offsets and indices stay good.
bool GrowInPlaceForRetry(RuntimeBlock* block, StatusCode status, int64_t lacking = 0);
// After a native's body found the display list full (kPlotOverflow) having left its
// inputs as they came: in a block that grows in place the list is cut back
// to `used`, what it held before the body, and the block grows by at least
// `lacking` bytes; true when the body may run again.
bool GrowForFullList(RuntimeBlock* block, StatusCode status, int32_t used, int64_t lacking = 0);

// ---------------------------------------------------------------------------
// The display list being written: the instance's block of the store, open
// between OpenDisplayList and CloseDisplayList (no other store operation in
// between), described by the header's current list.

// fresh: the instance's block is freed and the largest free block becomes the
// list, empty; otherwise the existing block is opened for appending.
void OpenDisplayList(RuntimeBlock* block, int32_t instance, bool fresh);
void SetCurrentSubplot(RuntimeBlock* block, int32_t index);
void CloseDisplayList(RuntimeBlock* block);
// The list being written. Without one the offset and capacity are what a
// closed list left behind: the room is then none, so that nothing writes
// into blocks of the store that are not the list.
double* CurrentListPayload(RuntimeBlock* block, int32_t* capacity);
// The subplot the running handler's plot and control natives write into;
// null without a call context, a current subplot or the instance.
SubplotRecord* CurrentHandlerSubplot(const CallContextRecord* call);

// ---------------------------------------------------------------------------
// Handler values. A handler payload {function; n inputs; n outputs; output
// ids; input ids} is named by its word offset from the instance's head.
[[nodiscard]] StatusCode PushHandlerSpecialValue(RuntimeBlock* block, int32_t instance, int32_t id, bool back);
[[nodiscard]] StatusCode PushHandlerInput(RuntimeBlock* block, int32_t instance, bool back, int32_t id);
// The top value into the variable; the caller pops it.
[[nodiscard]] StatusCode StoreHandlerOutput(RuntimeBlock* block, int32_t instance, bool back, int32_t id);
[[nodiscard]] StatusCode PushXdataInput(RuntimeBlock* block, int32_t id, const char* text, int32_t length);
[[nodiscard]] StatusCode PushSubplotParameter(RuntimeBlock* block, int32_t instance, int32_t subplot, bool back);
// Element subplot + 1 of the _ppl list := the top value, which is popped on
// failure too.
[[nodiscard]] StatusCode StoreSubplotParameter(RuntimeBlock* block, int32_t instance, int32_t subplot);

// ---------------------------------------------------------------------------
// Embedded data files: efopen(name [, mode]) opens the running instance's
// data item of that name read-only, mode "text" (CR and CR LF read as LF) or
// "base64" (decoded as read), in one of 32 slots shared by the process. The
// hooks serve only the instance that opened a descriptor; writes answer kIoErr.

[[nodiscard]] StatusCode WriteEmbeddedData(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length,
                                           void* userData);
[[nodiscard]] StatusCode ReadEmbeddedData(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity,
                                          int32_t* count, void* userData);
// -1 closes every slot and answers 0: closing all is done.
[[nodiscard]] StatusCode CloseEmbeddedData(EngineContext* ctx, int32_t descriptor, void* userData);
[[nodiscard]] StatusCode ControlEmbeddedData(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t* value,
                                             void* userData);
// Closes every slot and forgets the descriptor range, which the next efopen
// reserves again from its own engine.
void ForgetEmbeddedDataFiles();

// ---------------------------------------------------------------------------
// The handler-context values, the instances' library sources and the names
// resolved at run time.

// The native of special value id (2 to 30 but 27), null for any other.
NativeHandler HandlerValueNative(int32_t id);
// "+readlib": the library "_KV_" + an instance's name (matched up to a
// ".") is the text of that instance's library source chunks in block order.
// Never a cut text: 3, with nothing copied, when it does not fit the buffer;
// kIllegal for a chunk whose offset and count leave its item.
[[nodiscard]] StatusCode RuntimeLibraryReader(EngineContext* ctx, const char* name, const char* suffix,
                                              const char* hint, char* buffer, int32_t size, int32_t* length,
                                              int32_t* firstLine, bool* untrusted, void* userData);
// "+genericFun": inside an instance's running code a name nothing else
// takes compiles to a call resolved when it runs; one still unknown then
// fails as not supported (flag 1). Outside, kBadContext leaves the name undefined.
[[nodiscard]] StatusCode GenericFunctionNameHook(EngineContext* ctx, const char* name, int length, int flag, int nargin,
                                                 int nargout, void* userData);
