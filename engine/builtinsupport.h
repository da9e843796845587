// Part of the engine's face for library authors and hosts: what the builtins
// of the libraries above the engine need of a running engine beyond engine.h,
// each as a call, so that no library reads the context's fields or the
// machine's internal headers.
#pragma once

#include <cstdint>

#include "engine/engine.h"

struct RandomGeneratorState;

// Names of functions are at most this long; a longer one names nothing.
constexpr int kMaxFunctionName = 32;

// ---------------------------------------------------------------------------
// Names.

// The name of variable i of the frame in scope and its length (at most 32,
// the name not terminated when that long); 0 with a null name when there is none.
int ScopeVariableName(EngineContext* ctx, int32_t i, const char** name);

// Function references: a boxed value of subtype 2 holding {i16 length; i16
// library; name; NUL}; the name resolves as seen from that library.
// PushFunctionReference is declared in engine/nativeface.h.
void GetFunctionReferenceName(EngineContext* ctx, const void* payload, const char** name, int* length);

// Input and output counts of the function named or held by the value at
// `position` (qualifier: a class SymbolId or 0).
[[nodiscard]] StatusCode ResolveFunctionArgument(EngineContext* ctx, int position, SymbolId qualifier, int32_t library,
                                                 int32_t* inputs, int32_t* outputs);

// Whether `library` (without its use list) has a user function of that name.
bool HasUserFunction(EngineContext* ctx, const char* name, int length, int32_t library);

// Function-store entries in use: a declaration that failed half way has made
// one more, which DropLastFunction takes back.
int32_t FunctionEntriesInUse(const EngineContext* ctx);

// Marks the user function `name` seen from `library` to run unsandboxed,
// compiling it first when it has no code; kUndefFun raised when there is none.
[[nodiscard]] StatusCode TrustUserFunction(EngineContext* ctx, const char* name, int length, int32_t library);

// ---------------------------------------------------------------------------
// Native tables.

// A digest of the native tables in force, from each library's size and its
// first record's name, which stay the same from one run of a host to the next.
uint32_t NativeTablesDigest(const EngineContext* ctx);

// A hook runs outside any native call: the class it works in becomes that of
// the library holding the record `name` whose handler is `handler`.
void EnterHookLibraryClass(EngineContext* ctx, const char* name, NativeHandler handler);

// The number (from the first native opcode) of the class constructor `name`
// of the running native class; -1 when there is none.
int32_t RunningClassConstructor(EngineContext* ctx, const char* name);

// Calls the record's handler with its own user data, or the context's
// default when it has none; the running native class is left as it is.
[[nodiscard]] StatusCode CallNativeRecord(EngineContext* ctx, const NativeFunctionRecord* record, int nargin,
                                          int nargout);

// ---------------------------------------------------------------------------
// Running code.

// Free lists among the top n values are spread in place into their elements;
// *count receives the number of values they then make. Short of descriptor
// room it answers 1 and changes nothing.
[[nodiscard]] StatusCode SpreadFreeLists(EngineContext* ctx, int n, int* count);

// The value under the top indexed by the subscript structure on top, both
// replaced by the result; a failure leaves them as they were.
[[nodiscard]] StatusCode SubsrefValue(EngineContext* ctx);

// Runs count code words in a new frame over the top `inputs` values: outputs
// (negative: 1) values are kept, `extra` undefined variables are added.
// The room EnterCodeFragment takes for count code words and `extra`
// variables, checked alone: an instruction that drops operands of its own
// before it enters a fragment asks first, so that a shortage leaves them.
[[nodiscard]] StatusCode CheckCodeFragmentRoom(EngineContext* ctx, int32_t count, int32_t extra);
[[nodiscard]] StatusCode EnterCodeFragment(EngineContext* ctx, const int16_t* words, int32_t count, int32_t inputs,
                                           int32_t outputs, int32_t extra, int32_t library, bool linkToCaller);

// Compiles text into a new frame, sandboxed and linked to the caller, that
// skips definitions; with returnVariables it leaves its variables as a
// structure, with structVariables the structure on top gives it its first ones.
[[nodiscard]] StatusCode EnterSandboxedText(EngineContext* ctx, const char* text, int32_t length, bool returnVariables,
                                            bool structVariables);

// Runs a safe data expression nested in the running instruction: on success
// its `outputs` values are on top, the last on top; on failure no frame of it
// is left (kTooFewArgout, kTooManyArgout, kBadArg for an unsafe one). The
// program counter and the running flag come back as they were either way.
[[nodiscard]] StatusCode EvaluateDataExpression(EngineContext* ctx, const char* text, int32_t length, int outputs);

// ---------------------------------------------------------------------------
// Growth of the block under a running command (the host's side is
// SetBlockGrowthCallback in engine/hostface.h).

// The failures a larger block can mend: the regions, the compiler's room and
// the function table.
bool IsGrowableRoomCode(StatusCode st);

// Offers a failure for room to the host. kGrown only when the regions did
// grow: the caller then repeats the operation from where it began.
BlockGrowth OfferBlockGrowth(EngineContext* ctx, StatusCode st);

// After kOutOfMemory: status 8 raised with the bytes asked for; st itself
// when the size is not known (a stack too deep tells more as it is).
[[nodiscard]] StatusCode RaiseOutOfMemory(EngineContext* ctx, StatusCode st);

// ---------------------------------------------------------------------------
// Engine state the builtins read or change.

// The generator behind rand ('u') or randn ('n').
RandomGeneratorState* RandomGenerator(EngineContext* ctx, char kind);

// Where descriptor 1 or 2 goes, and whether the original still gets a copy.
void GetStandardRedirection(const EngineContext* ctx, int32_t descriptor, int32_t* target, bool* copy);

// Whether the host set a charset decoder; without one text is plain 8-bit.
bool HasCharsetDecoder(const EngineContext* ctx);
// Decodes one character at *position with the host's decoder (always
// consuming a byte) into out; the answer is its 16-bit units (0 to 2).
int DecodeCharsetCharacter(EngineContext* ctx, const char* text, uint16_t* out, int* position, int length);
