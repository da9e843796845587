// The engine's face for natives and the libraries that define them:
// reading arguments and making results on the value stack, strings,
// composites, descriptors, native records and calls back into the machine,
// raising errors, option sets, and the natives the engine defines. What a
// host uses to create and run an engine is engine/hostface.h. Part of the
// engine's face for library authors and hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/enginebase.h"
#include "engine/extension_abi.h"

// ---------------------------------------------------------------------------
// The core library. The engine runs the builtins of the core library (and
// shows and joins values) through this table, which the library provides and
// the host installs once after InitEngineContext; until then those builtins
// answer kNotSupported. The table must outlive the context.

using BuiltinHandler = StatusCode (*)(EngineContext* ctx, const int16_t* ins);

struct CoreLibraryTable {
  const BuiltinHandler* builtins;  // indexed by opcode; null where the library has none
  int32_t builtinCount;            // the engine's opcode count
  // The automatic display of an unterminated statement: "name =" and the value.
  StatusCode (*displayStatementResult)(EngineContext* ctx, int32_t variable, bool allowObjects, bool drop);
  // Shows the value on top on the descriptor; with drop it is popped after.
  StatusCode (*displayTopValue)(EngineContext* ctx, int32_t descriptor, bool drop);
};

// ---------------------------------------------------------------------------
// Symbols.

SymbolId FindSymbol(const EngineContext* ctx, const char* name, int length);
[[nodiscard]] StatusCode InternSymbol(EngineContext* ctx, const char* name, int length, int maxLength, SymbolId* out);

// The text of an id: its length and a pointer to its first byte (no terminator).
int SymbolLength(const EngineContext* ctx, SymbolId id);
const char* SymbolText(const EngineContext* ctx, SymbolId id);
// Whether id is the start of an entry of the symbol area: what a reader of
// untrusted code words checks before it trusts a name.
bool IsSymbolEntry(const EngineContext* ctx, SymbolId id);

// ---------------------------------------------------------------------------
// The value stack. Positions count from the top: 0 is the last value pushed,
// so a native's first input is at position nargin - 1. A push that hands back
// data pointers leaves the data for the caller to fill before the next push;
// pointers into the stacks are good until the next push or rearrangement. A
// push or conversion that fails for lack of room changes nothing
// (kDescStackFull: the descriptor stack, kDataStackFull: the data stack), so
// the host can grow and repeat. Getters answer kWrongTypeInternal for a value
// of another kind and change nothing. Out
// pointers may be null unless noted.

// Construction.
[[nodiscard]] StatusCode PushEmptyMatrix(EngineContext* ctx);
[[nodiscard]] StatusCode PushVoidValue(EngineContext* ctx);
[[nodiscard]] StatusCode PushTaggedInteger(EngineContext* ctx, int32_t v);
bool GetTaggedInteger(EngineContext* ctx, int position, int32_t* v);
[[nodiscard]] StatusCode PushRealScalar(EngineContext* ctx, double x);
[[nodiscard]] StatusCode PushInf(EngineContext* ctx);
[[nodiscard]] StatusCode PushNaN(EngineContext* ctx);
[[nodiscard]] StatusCode PushLogicalScalar(EngineContext* ctx, uint8_t b);
[[nodiscard]] StatusCode PushComplexScalar(EngineContext* ctx, double re, double im);
[[nodiscard]] StatusCode PushZeroMatrix(EngineContext* ctx, int32_t m, int32_t n, bool complex);
// re is always written; im, when asked for, makes the matrix complex.
[[nodiscard]] StatusCode PushDoubleMatrix(EngineContext* ctx, int32_t m, int32_t n, double** re, double** im);
[[nodiscard]] StatusCode PushDoubleArray(EngineContext* ctx, int ndims, const int32_t* dims, double** re, double** im);
[[nodiscard]] StatusCode PushSingleArray(EngineContext* ctx, int ndims, const int32_t* dims, float** re, float** im);
[[nodiscard]] StatusCode PushIntegerArray(EngineContext* ctx, int ndims, const int32_t* dims, int elementBytes,
                                          bool isUnsigned, void** data);
[[nodiscard]] StatusCode PushCharArray(EngineContext* ctx, int ndims, const int32_t* dims, uint16_t** data);
[[nodiscard]] StatusCode PushCharRow(EngineContext* ctx, int32_t n, uint16_t** data);
[[nodiscard]] StatusCode PushLogicalArray(EngineContext* ctx, int ndims, const int32_t* dims, uint8_t** data);
[[nodiscard]] StatusCode PushBoxedValue(EngineContext* ctx, int32_t subtype, int64_t bytes, void** payload);
[[nodiscard]] StatusCode PushNativeObject(EngineContext* ctx, int64_t bytes, void** payload);

// Popping and reading. Pops remove the value only on success.
[[nodiscard]] StatusCode PopDoubleMatrix(EngineContext* ctx, int32_t* m, int32_t* n, double** re, double** im);
[[nodiscard]] StatusCode PopRealScalar(EngineContext* ctx, double* x);
[[nodiscard]] StatusCode PopComplexScalar(EngineContext* ctx, double* re, double* im);
[[nodiscard]] StatusCode GetRealScalarArg(EngineContext* ctx, int position, double* x);
[[nodiscard]] StatusCode GetIntegerScalarArg(EngineContext* ctx, int position, int32_t* i);
[[nodiscard]] StatusCode PopIntegerScalar(EngineContext* ctx, int32_t* i);
[[nodiscard]] StatusCode GetBooleanArg(EngineContext* ctx, int position, uint8_t* b);
[[nodiscard]] StatusCode PopBoolean(EngineContext* ctx, uint8_t* b);
[[nodiscard]] StatusCode TestArgAllNonzero(EngineContext* ctx, int position, uint8_t* b);
[[nodiscard]] StatusCode PopConditionValue(EngineContext* ctx, uint8_t* b);
[[nodiscard]] StatusCode GetDoubleMatrixArg(EngineContext* ctx, int position, int32_t* m, int32_t* n, double** re,
                                            double** im);
// dims must have room for the value's dimensions (kMaxDims always suffices).
[[nodiscard]] StatusCode GetArgDims(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count);
[[nodiscard]] StatusCode GetDoubleArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count,
                                           double** re, double** im);
[[nodiscard]] StatusCode GetSingleArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count,
                                           float** re, float** im);
[[nodiscard]] StatusCode GetIntegerArrayArg(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count,
                                            int* elementBytes, bool* isUnsigned, void** data);
[[nodiscard]] StatusCode GetBoxedArg(EngineContext* ctx, int position, int32_t* subtype, int64_t* bytes,
                                     void** payload);
[[nodiscard]] StatusCode GetNativeObjectArg(EngineContext* ctx, int position, int64_t* bytes, void** payload);

bool IsCharArg(EngineContext* ctx, int position);
bool IsLogicalArg(EngineContext* ctx, int position);
bool IsListOrCellArg(EngineContext* ctx, int position);
bool IsStructArg(EngineContext* ctx, int position);
bool IsObjectArg(EngineContext* ctx, int position);

// Checks the top nargin arguments against a letter string (see valuestack.cpp);
// 0 or kWrongType.
[[nodiscard]] StatusCode CheckArgTypes(EngineContext* ctx, int nargin, const char* types);

// Numeric classes. Conversions that change a value's size rotate it to the
// top, convert it there and rotate it back, so other values keep their places.
[[nodiscard]] StatusCode UnifyNumericArgs(EngineContext* ctx, int n);
// How many of the top n values UnifyNumericArgs would reach: up to and
// including the deepest it changes, 0 when it would leave all as they are;
// kWrongTypeInternal when one is not numeric. It converts no value below.
[[nodiscard]] StatusCode NumericArgsToUnify(EngineContext* ctx, int n, int* reach);
// Where the elementwise check puts what it reads of each of its n arguments
// (position 0 the top): arrays of n entries, any of them null. An argument is
// read as doubles unless only ints is given, then as singles with sre, then as
// integers with ints.
struct ElementwiseArgData {
  double** re = nullptr;
  double** im = nullptr;
  float** sre = nullptr;
  float** sim = nullptr;
  void** ints = nullptr;
  int* elementBytes = nullptr;
  bool* isUnsigned = nullptr;
  uint8_t* isArray = nullptr;  // 1 for an argument of other than one element
};
// The shape the arrays among the arguments share; 1 x 1 when all are scalars.
struct ElementwiseShape {
  int ndims = 2;
  int32_t dims[kMaxDims] = {1, 1};
  int64_t count = 1;
};
// A reader's type failure, or kIncompSize when two arrays differ in shape;
// the shape (may be null) is set only on success.
[[nodiscard]] StatusCode CheckElementwiseArgs(EngineContext* ctx, int n, const ElementwiseArgData& data,
                                              ElementwiseShape* shape);
// The same check with the extension interface's positional outputs.
[[nodiscard]] StatusCode CheckElementwiseArgsPositional(EngineContext* ctx, int n, int* ndims, int32_t* dims,
                                                        int64_t* count, double** re, double** im, float** sre,
                                                        float** sim, void** ints, int* elementBytes, bool* isUnsigned,
                                                        uint8_t* isArray);
[[nodiscard]] StatusCode DropImaginaryPart(EngineContext* ctx);
[[nodiscard]] StatusCode MakeTopComplex(EngineContext* ctx, void** imag);
// position >= 0 converts that argument; -n converts the top n.
[[nodiscard]] StatusCode ConvertArgsToFloat(EngineContext* ctx, int position, bool toSingle, bool* converted);
[[nodiscard]] StatusCode ConvertArgToIntegerClass(EngineContext* ctx, int position, int elementBytes, bool isUnsigned,
                                                  bool check);
// A double truncated toward zero for a count, size or index: NaN, infinities
// and magnitudes from 2^63 on give -2^63. Whoever turns a double into an
// integer calls this or TruncateToLowBits, never a cast.
int64_t TruncateToInt64(double x);
// What a conversion to an integer class keeps of a float element: the low 64
// bits (two's complement) of the value truncated toward zero, exact at every
// magnitude, so uint64 holds any double below 2^64 exactly; NaN and
// infinities give 2^63. The narrower classes keep the low bytes of these.
uint64_t TruncateToLowBits(double x);
[[nodiscard]] StatusCode ConvertArgToLogical(EngineContext* ctx, int position);

// UTF-8 of 16-bit text, in which a character beyond U+FFFF is a surrogate
// pair: the one pair of converters of the engine, its hosts and the shell.
//
// Encodes the character at units[0] (count units available): a pair as one
// 4-byte sequence, any other unit as 1 to 3 bytes (a surrogate half alone as
// its own three, so that no unit of a name is lost). Writes only when all its
// bytes fit before size; returns the units taken (1 or 2), 0 when nothing was
// written.
int EncodeUtf8Units(const uint16_t* units, int64_t count, char* buffer, int* position, int size);
// The bytes EncodeUtf8Units writes for the character at units[0], and in
// *taken the units it takes.
int Utf8UnitsLength(const uint16_t* units, int64_t count, int* taken);

// Decodes the character at *position into out (room for two units) and
// returns the units it gives: 1, or 2 for a character beyond U+FFFF (four
// bytes, or a pair written as two 3-byte halves). Bytes that are no character
// give 0 and are passed over: a stray continuation byte, an overlong or
// truncated form one byte at a time, a surrogate half without its partner
// whole. At the end of the text the answer is 0 and the position stays. A
// null position means 0.
int DecodeUtf8Units(const char* text, int length, int* position, uint16_t* out);

// Strings: character arrays hold 16-bit codes; 8-bit text is widened byte by
// byte and narrowed to the low byte. A length of -1 means NUL-terminated.
[[nodiscard]] StatusCode PushStringFromBytes(EngineContext* ctx, int64_t length, const char* text);
[[nodiscard]] StatusCode PushStringFromWideText(EngineContext* ctx, int64_t length, const uint16_t* text);
[[nodiscard]] StatusCode PushStringFromUtf8(EngineContext* ctx, int64_t length, const char* text);
[[nodiscard]] StatusCode PushStringFromCharsetText(EngineContext* ctx, int64_t length, const char* text);
// Reserve a row to write into (-1: all free space, -2: half of it), then
// Finish with the number of units written.
[[nodiscard]] StatusCode ReserveStringBuffer(EngineContext* ctx, int64_t* length, char** buffer);
[[nodiscard]] StatusCode FinishStringBuffer(EngineContext* ctx, int64_t n);
[[nodiscard]] StatusCode ReserveWideStringBuffer(EngineContext* ctx, int64_t* length, uint16_t** buffer);
[[nodiscard]] StatusCode FinishWideStringBuffer(EngineContext* ctx, int64_t n);
[[nodiscard]] StatusCode ReserveEncodedTextBuffer(EngineContext* ctx, int64_t* length, char** buffer);
[[nodiscard]] StatusCode FinishUtf8TextBuffer(EngineContext* ctx, int64_t n);
[[nodiscard]] StatusCode FinishCharsetTextBuffer(EngineContext* ctx, int64_t n);
[[nodiscard]] StatusCode CopyStringArgToBuffer(EngineContext* ctx, int position, char* buffer, int64_t size,
                                               int64_t* length);
[[nodiscard]] StatusCode PopStringToBuffer(EngineContext* ctx, char* buffer, int64_t size, int64_t* length);
// The readers named InPlace rewrite their argument where it lies, which the
// machine cannot undo: a native calls them only after its last room check,
// or on a copy pushed above its inputs (DuplicateValues), so that a repeat
// after a shortage of room still finds the text it came with.
//
// Narrows the argument in place to the low bytes of its codes, a NUL after
// them, and hands out those bytes: the value is spent afterwards. Drop it, or
// write its codes back before anything reads it again.
[[nodiscard]] StatusCode NarrowStringArgInPlace(EngineContext* ctx, int position, const char** text, int64_t* length);
// Names (of fields, variables, functions, files) and option words read as
// 8-bit text: a code above 255, which narrowing would turn into another
// character (U+0161 into 'a'), or a NUL, which ends a name early, gives
// kBadArg and leaves the value as it was. Otherwise as the readers above.
[[nodiscard]] StatusCode CheckNameCodes(const uint16_t* codes, int64_t count);
[[nodiscard]] StatusCode CopyNameArgToBuffer(EngineContext* ctx, int position, char* buffer, int64_t size,
                                             int64_t* length);
[[nodiscard]] StatusCode NarrowNameArgInPlace(EngineContext* ctx, int position, const char** text, int64_t* length);
// Replaces the argument by a uint8 row of its text through the charset (a
// NUL added past the end with addNul, not counted in *length).
[[nodiscard]] StatusCode EncodeCharArgInPlace(EngineContext* ctx, int position, bool addNul, uint8_t** data,
                                              int64_t* length);
// The argument as UTF-8 bytes, NUL-terminated (not counted in *length), read
// from its 16-bit units with surrogate pairs joined, whatever the charset: the
// form host names (files, addresses) take. The value is replaced by the bytes.
[[nodiscard]] StatusCode EncodeUtf8CharArgInPlace(EngineContext* ctx, int position, uint8_t** data, int64_t* length);

// Composites.
[[nodiscard]] StatusCode GetListArg(EngineContext* ctx, int position, int32_t* count, CompositeElementHeader** first);
[[nodiscard]] StatusCode GetCompositeInfo(const ValueDescriptor* d, CompositeElementHeader* first, char selector,
                                          int* ndims, int32_t* dims, int64_t* count, int32_t* fieldCount,
                                          CompositeElementHeader** firstItem);
[[nodiscard]] StatusCode GetCompositeArgInfo(EngineContext* ctx, int position, char selector, int* ndims, int32_t* dims,
                                             int64_t* count, int32_t* fieldCount, CompositeElementHeader** firstItem);
[[nodiscard]] StatusCode GetCellArgInfo(EngineContext* ctx, int position, int* ndims, int32_t* dims, int64_t* count,
                                        int32_t* fieldCount, CompositeElementHeader** firstItem);
[[nodiscard]] StatusCode MakeListFromValues(EngineContext* ctx, int n, bool append, const char* name, int nameLength);
[[nodiscard]] StatusCode PushEmptyCellArray(EngineContext* ctx, int ndims, const int32_t* dims);
[[nodiscard]] StatusCode ReshapeTopValue(EngineContext* ctx, int ndims, const int32_t* dims);
[[nodiscard]] StatusCode ReshapeTopCellArray(EngineContext* ctx, int ndims, const int32_t* dims);
[[nodiscard]] StatusCode ConvertTopToStructArray(EngineContext* ctx);
[[nodiscard]] StatusCode PushListElement(EngineContext* ctx, int position, int32_t index);
[[nodiscard]] StatusCode PushStructField(EngineContext* ctx, int position, const char* name, int length);
[[nodiscard]] StatusCode ExplodeTopList(EngineContext* ctx, int32_t* count);
[[nodiscard]] StatusCode GetStructFieldName(EngineContext* ctx, int position, int32_t index, const char** name,
                                            int* length);

// Copies out of the stacks: three doubles holding the descriptor words, then the cells.
// Both always answer 0; the caller provides the room.
[[nodiscard]] StatusCode GetValueSize(EngineContext* ctx, int position, int64_t* size);
[[nodiscard]] StatusCode CopyValueOut(EngineContext* ctx, int position, double* copy);
[[nodiscard]] StatusCode PushCopiedValue(EngineContext* ctx, const double* copy);

// Stack operations. Dropping, rotating and reversing move values in place and
// always answer 0, as does GetFreeDataSpace.
[[nodiscard]] StatusCode GetScratchAtDataEnd(EngineContext* ctx, int64_t n, Cell** pointer);
[[nodiscard]] StatusCode GetFreeDataSpace(EngineContext* ctx, int64_t* bytes, Cell** pointer);
[[nodiscard]] StatusCode DropArgsUnderResults(EngineContext* ctx, int k, int n);
[[nodiscard]] StatusCode RotateValues(EngineContext* ctx, int n, int k);
[[nodiscard]] StatusCode ReverseValues(EngineContext* ctx, int n);
[[nodiscard]] StatusCode DuplicateValues(EngineContext* ctx, int d, int k);
[[nodiscard]] StatusCode TransposeTopMatrix(EngineContext* ctx);

// Ranges: a 1 x count row from start by repeated addition of step, single
// with the flag. The real count is colon's (kObjTooLarge beyond 2^31 - 1
// elements, a count not above 0 giving []); a complex range counts the points
// whose projection onto stop - start stays within it (kObjTooLarge beyond
// 2^30 - 1).
[[nodiscard]] StatusCode PushRange(EngineContext* ctx, double start, double stop, double step, bool single);
[[nodiscard]] StatusCode PushComplexRange(EngineContext* ctx, double startRe, double startIm, double stopRe,
                                          double stopIm, double stepRe, double stepIm, bool single);

// Descriptors (engine/enginebase.h): writing and reading through the hooks.

// Writing. A length of -1 means a NUL-terminated text. Descriptors 1 and 2
// follow their redirection; with no "+write" hook registered at all, writes
// to 1, 2 and 3 succeed without effect. kBadFileId when no hook claims the
// descriptor, kDataStackFull when the memory buffer of descriptor 5 is full.
[[nodiscard]] StatusCode WriteToDescriptor(EngineContext* ctx, int32_t descriptor, const char* bytes, int32_t length);
// The double in the 'g' form with the display's digit count.
[[nodiscard]] StatusCode WriteNumberToDescriptor(EngineContext* ctx, int32_t descriptor, double value);
// Each hook receives its own newline convention.
[[nodiscard]] StatusCode WriteNewlineToDescriptor(EngineContext* ctx, int32_t descriptor);
[[nodiscard]] StatusCode SetDescriptorBuffering(EngineContext* ctx, int32_t descriptor, int32_t on);

// Stores argument in a value word and asks the "+iocontrol" hooks (for
// kControlEof the engine gives the argument itself). The answer
// of kControlEof goes to *atEnd, that of kControlTell to *position (either may
// be null); both are written only when a hook answered.
[[nodiscard]] StatusCode ControlDescriptor(EngineContext* ctx, int32_t descriptor, int32_t code, int32_t argument,
                                           int32_t* position, bool* atEnd);

// Reads up to capacity bytes. In line mode the read ends after a line end,
// stored as one LF whether it was LF, CR or CR LF; without a byte available yet
// the answer is kWouldBlock and the caller calls again later for the rest of
// the line. *count receives the bytes stored on every answer (kWouldBlock and
// kEof included). kEof at end of input with nothing read; kBadFileId when no
// hook claims the descriptor (kEof for descriptor 0 when no "+read" hook
// answers).
[[nodiscard]] StatusCode ReadFromDescriptor(EngineContext* ctx, int32_t descriptor, char* buffer, int32_t capacity,
                                            bool lineMode, int32_t* count);

// Formatted output. The top n values are a format (the deepest, a char
// array: else kBadArg) and its values, whose numeric, char and logical elements
// the format takes, used again from its start while elements remain. Without
// an out text the result is a 1 x length char row pushed on top; with one it
// is encoded through the charset and left in the free data space (good until
// the next push), *length its bytes. An input that is no such array ends the
// text where it stands and answers kWrongType with the result made all the same; the
// other failures push nothing. translate turns line feeds into the line end
// of the first "+write" hook that answers for the descriptor written to: a
// file's hook keeps its bytes as the program wrote them, whatever the console's
// line end.
[[nodiscard]] StatusCode FormatPrintfArguments(EngineContext* ctx, int n, bool translate, const char** text,
                                               int64_t* length, int32_t descriptor = kStdoutDescriptor);
// That line end, NUL-terminated in three bytes: LF for style 1 and when no
// hook answers, CR LF for style 2, CR for any other style.
void GetHookLineEnd(EngineContext* ctx, int32_t descriptor, char* lineEnd);

// The first number of n fresh descriptors; numbers are never given back.
// -1 for a negative n or when the numbers would run past the 32-bit range.
int32_t AllocateDescriptorRange(EngineContext* ctx, int32_t n);

// -1 asks every hook to close all of its descriptors.
[[nodiscard]] StatusCode CloseDescriptor(EngineContext* ctx, int32_t descriptor);

// Sends descriptor 1 or 2 to target instead (copy clear) or as well (copy
// set); a target equal to the descriptor undoes it. kBadFileId for other
// descriptors.
[[nodiscard]] StatusCode SetStandardRedirection(EngineContext* ctx, int32_t descriptor, int32_t target, bool copy);

// Frames and breaks, as natives see them.

bool IsAnyFunctionActive(EngineContext* ctx);
[[nodiscard]] StatusCode GetDescriptorStackLength(EngineContext* ctx, int32_t* length);
// Words of one value's descriptor: a descriptor-stack length counts them.
constexpr int32_t kDescriptorWords = 3;
static_assert(sizeof(ValueDescriptor) == kDescriptorWords * sizeof(int32_t));
// Drops every value pushed above mark, a descriptor-stack length read before
// a step: what the step left when it failed.
inline void DropValuesAbove(EngineContext* ctx, int32_t mark) {
  int32_t now = 0;
  (void)GetDescriptorStackLength(ctx, &now);
  if (now > mark) (void)DropArgsUnderResults(ctx, 0, (now - mark) / kDescriptorWords);
}
// Two words: the code space and the byte offset.
[[nodiscard]] StatusCode GetExecutionPosition(EngineContext* ctx, int32_t* position);
[[nodiscard]] StatusCode SetExecutionPosition(EngineContext* ctx, const int32_t* position);

bool PollBreak(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Native libraries. A library is a static run of records ended by one with an
// empty name; the engine records runs in a list, in registration order (the
// host installs them: engine/hostface.h), and numbers their records across
// the list (native g runs under opcode 333 + g). Names beginning with "@" or
// "!" are library headers ("!": the natives after it may run in sandboxed
// frames); names beginning with "+" are hooks (their types: engine/hostface.h).

// NativeHandler and NativeFunctionRecord: engine/extension_abi.h.

// Hooks keep handlers of their own signatures in the record's handler field;
// converting through void (*)() is the one cast between function types meant.
template <class F>
NativeHandler AsNativeHandler(F* fn) {
  return reinterpret_cast<NativeHandler>(reinterpret_cast<void (*)()>(fn));
}
template <class F>
F HandlerAs(NativeHandler handler) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(handler));
}

void SetNativeUserDataByHandler(NativeFunctionRecord* records, NativeHandler handler, void* userData);
const NativeFunctionRecord* GetNativeRecordByIndex(EngineContext* ctx, int g);
const char* GetNativeClassName(EngineContext* ctx, int32_t classId);

// The extension interface (its side: engine/extension_abi.h).
void FillExtensionCallbackBlock(EngineContext* ctx, ExtensionCallbackBlock* block);
// Calls an older-interface function on the top nargin values and leaves its
// first nargout results in their place, the first on top.
[[nodiscard]] StatusCode CallExtensionFunction(EngineContext* ctx, ExtensionFunction fn, int nargin, int nargout);
// The handler of their wrapper records; the user data is the function.
[[nodiscard]] StatusCode CallOlderExtensionFunction(EngineContext* ctx, int nargin, int nargout, void* userData);

// A native cannot be repeated by the machine once it has changed its values
// or when it was entered again at a return: a step of it that failed for
// room and left everything as it was asks for the growth itself. kOk when
// the block grew and the step may run again; otherwise what to report
// (kOutOfMem naming the size, or st as it came).
[[nodiscard]] StatusCode GrowBlockForNative(EngineContext* ctx, StatusCode st);
// Before a native runs the machine keeps the stacks' heights and its inputs'
// descriptors, and short of room it puts them back before the repeat. A
// native that leaves values on purpose for its repeat to take up (a read kept
// under a tag) says so first: the machine then leaves the stacks as they are.
void ForgetKeptStacks(EngineContext* ctx);
// Under the growth check (SetGrowthCheck in engine/hostface.h) a place that
// may grow the block grows it: every time with "every", else when a seeded
// random test chooses it. GrowForGrowthCheck grows the engine's block that
// way; ChooseGrowthCheckGrowth only chooses, for a host's own regions.
void GrowForGrowthCheck(EngineContext* ctx);
bool ChooseGrowthCheckGrowth(EngineContext* ctx);
// Runs step() again in a grown block until it does not fail for room. Under
// the growth check the block grows before the first step too: a place taken
// before the call is stale after it.
template <class Step>
[[nodiscard]] StatusCode RunGrowingBlock(EngineContext* ctx, Step step) {
  GrowForGrowthCheck(ctx);
  for (;;) {
    const StatusCode st = step();
    if (st == kOk) return kOk;
    if (const StatusCode grown = GrowBlockForNative(ctx, st); grown != kOk) return grown;
  }
}
// Runs step() on copies of the top nargin values, which it consumes into
// `outputs` results. The inputs themselves stay untouched: whatever a step
// that fails (for room or otherwise) pushed, dropped, reshaped or relabelled,
// the inputs are left as they came with nothing above them, so that the
// machine may repeat the whole call in a grown block. Meant for operations
// composed of steps that each take their own room.
template <class Step>
[[nodiscard]] StatusCode RunOnCopiedArgs(EngineContext* ctx, int nargin, int outputs, Step step) {
  int32_t mark = 0;
  (void)GetDescriptorStackLength(ctx, &mark);
  if (StatusCode st = DuplicateValues(ctx, 0, nargin); st != kOk) return st;
  if (StatusCode st = step(); st != kOk) {
    DropValuesAbove(ctx, mark);
    return st;
  }
  return DropArgsUnderResults(ctx, outputs, nargin);
}
// What a conversion in place keeps of its operands (KeepArgsAtDataEnd).
struct KeptArgs {
  int32_t descLength = 0;
  int32_t dataTop = 0;
  int32_t count = 0;  // descriptors kept
  int32_t fence = 0;  // cells kept at the data end, fenced off from pushes
};
// Keeps the descriptors of the top n values and the cells of the top `reach`
// of them at the far end of the free data space, fenced off from pushes, so
// that those may be converted in place. kDataStackFull (nothing kept) when
// they do not fit.
[[nodiscard]] StatusCode KeepArgsAtDataEnd(EngineContext* ctx, int n, int reach, KeptArgs* kept);
// Lifts the fence. After a failure (st not kOk) the n values come back as
// they were kept, with nothing above them, and a shortage of data room asks
// for the kept cells too. Answers st.
[[nodiscard]] StatusCode PutKeptArgsBack(EngineContext* ctx, const KeptArgs& kept, StatusCode st);
// Runs convert() and then step() on the top nargin values, which step
// consumes into its results. A conversion rewrites values in place, which a
// repeat could not undo, so the top `reach` values (those from the deepest
// that convert changes up; 0: it changes nothing) are kept aside while both
// run and put back when either fails: the inputs stay as they came whichever
// step runs short of room. The values below them, and all of them when reach
// is 0, are used where they lie, uncopied: step treats them as a native
// treats its inputs, writing into none before it can no longer run short.
template <class Convert, class Step>
[[nodiscard]] StatusCode RunOnConvertedArgs(EngineContext* ctx, int nargin, int reach, Convert convert, Step step) {
  if (reach <= 0) return step();
  KeptArgs kept;
  if (StatusCode st = KeepArgsAtDataEnd(ctx, nargin, reach, &kept); st != kOk) return st;
  StatusCode st = convert();
  if (st == kOk) st = step();
  return PutKeptArgsBack(ctx, kept, st);
}
// The deepest of the top n positions for which changes(position) holds, plus
// one; 0 when it holds for none: the reach of a conversion of those values.
template <class Changes>
int ConversionReach(int n, Changes changes) {
  for (int p = n - 1; p >= 0; --p)
    if (changes(p)) return p + 1;
  return 0;
}
// step() on the top n values unified to one numeric class (UnifyNumericArgs);
// a value that is not numeric is refused with kWrongType.
template <class Step>
[[nodiscard]] StatusCode RunOnUnifiedArgs(EngineContext* ctx, int n, Step step) {
  int reach = 0;
  if (StatusCode st = NumericArgsToUnify(ctx, n, &reach); st != kOk) return ReportedStatus(st);
  return RunOnConvertedArgs(
      ctx, n, reach, [&] { return UnifyNumericArgs(ctx, n); }, step);
}

// ---------------------------------------------------------------------------
// Errors. A message table is an array of records ended by one with a null
// message, registered as a native record named "+errmsgtable" whose handler
// field holds the table's address. The first record of a code holds its plain
// message; a later record of the same code its detailed template.

struct ErrorRecord {
  int32_t code;
  const char* identifier;
  const char* message;
};

// The engine's own tables as a run of "+errmsgtable" records, for the host's
// static native table.
extern const NativeFunctionRecord kEngineMessageTables[];

// Always answers 0.
[[nodiscard]] StatusCode ClearError(EngineContext* ctx);
[[nodiscard]] StatusCode FindErrorCodeByIdentifier(EngineContext* ctx, const char* text, int length);
// v: a variable of the current function or -1; s: a symbol or 0; k: an integer
// or -1; t: a text or null. Answers the code raised.
[[nodiscard]] StatusCode RaiseError(EngineContext* ctx, StatusCode code, int v, SymbolId s, int64_t k, const char* t);
[[nodiscard]] StatusCode RaiseErrorWithIdentifier(EngineContext* ctx, const char* identifier, int identifierLength,
                                                  const char* message, int64_t messageLength);

// ---------------------------------------------------------------------------
// Services for natives: text in the charset, qualified names of function-store
// entries, pending calls, copies of argument values for a later call, calls of
// natives by name and kind, and named items.

// Encodes the character at units[0] (count units available; a surrogate pair
// is one character) with the selected charset at *position (nothing when it
// does not fit) and answers the units it takes; 0 when plain 8-bit text is
// selected, so the caller writes the low byte of units[0] itself.
int EncodeCharWithCharset(EngineContext* ctx, const uint16_t* units, int64_t count, char* buffer, int* position,
                          int size);

// "lib/" ("lib/." when private), then "qualifier::", then the name, always
// NUL-terminated inside size; *length gets the bytes before the NUL. 100 bytes
// hold any three names with their separators.
void FormatQualifiedFunctionName(EngineContext* ctx, int32_t entry, char* buffer, int size, int* length);

// The access through which code outside the engine posts pending calls
// (PostPendingCall, engine/hostface.h) to this context.
void GetPendingCallAccess(EngineContext* ctx, PendingCallAccess* access);

// Bytes to give CopyArgumentValuesOut for the function value at position and
// the top n values (generously: 32 bytes per cell of their copies). kBadArg
// for positions past the values on the stack.
[[nodiscard]] StatusCode SumArgumentValueSizes(EngineContext* ctx, int position, int n, int64_t* size);
// Fills the access block and writes the call block for the function value at
// position and the arguments at positions n - 1 down to 0.
[[nodiscard]] StatusCode CopyArgumentValuesOut(EngineContext* ctx, int position, int n, PendingCallAccess* access,
                                               double* block);

// Handlers of natives called by name and class word have this signature.
using KindedNativeHandler = StatusCode (*)(EngineContext* ctx, void* argument, void* userData);
// Calls the first native of that name and kind that has a handler, in
// registration order, and answers its status; kUnknownFun when there is none.
[[nodiscard]] StatusCode CallNativeByNameAndKind(EngineContext* ctx, const char* name, int32_t kind, void* argument);

// The value of the first item of that name (case-sensitive), or 0.
int32_t FindNamedItem(EngineContext* ctx, const char* name);

// The library of the innermost call frame, 0 without one.
int32_t GetCurrentLibraryIndex(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Values as source text that recreates them.

// Writes the top value, which it consumes, as source text; with a name as
// "name = text;" and a line break. With descriptor -1 the text stays in the
// buffer (size in 16-bit characters, at least 50; kDataStackFull when it does
// not fit) and *length gets its characters; with a descriptor of 0 or more
// the buffer (null: half the free data space) is flushed through the charset
// encoder whenever it is full. kObjTooLarge for composites nested deeper than
// 30 levels, kWrongType for a native object whose class has no "+wdump" or
// "+dump" hook, kHalted for a break asked for at a line break; the value then
// stays. Double and single
// elements get `digits` significant digits (1 to 16); 0 or 17 and more give
// each the fewest digits that read back the same.
[[nodiscard]] StatusCode WriteValueAsSource(EngineContext* ctx, uint16_t* buffer, int64_t size, int64_t* length,
                                            int32_t descriptor, const char* name, int nameLength, int digits = 0);
// Every variable of the scope as assignments, in slot order; with the flag a
// linked variable is first declared by "global " or "persistent " and its name.
[[nodiscard]] StatusCode ListVariables(EngineContext* ctx, int32_t descriptor, bool declarations);
// The native dumpvar (1-3 inputs, 0-1 outputs): dumpvar(value),
// dumpvar(name, value), dumpvar(descriptor, name, value); with an output the
// text is returned as a char row.
[[nodiscard]] StatusCode DumpvarNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// ---------------------------------------------------------------------------
// Source scanning.

// The native iskeyword (0-1 inputs, 1 output): without input the list of the
// language's keywords as char rows, with a char row a logical scalar telling
// whether it is one (case-sensitive).
[[nodiscard]] StatusCode IsKeywordNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// ---------------------------------------------------------------------------
// Name resolution and calls by name. A call is only set up: the callee's
// frame is pushed and the program counter moved to its code (or to a short
// trampoline on the data stack that runs a native or builtin); the running
// interpreter continues there. Names are at most 32 characters; a longer one
// names nothing.

// The next record named `name` (NUL-terminated) after `after` (null: from
// the first); with a class key only records whose NativeClassId is |key|.
// *global (may be null) gets its native number. Null when there is none.
const NativeFunctionRecord* FindNativeFunction(EngineContext* ctx, const char* name, const NativeFunctionRecord* after,
                                               int32_t classKey, int32_t* global);
// The counts of the function a name means from the library (qualifier may
// be null; without one the name may read "class::name"): a user function's
// header, else the first native's maximum counts (flags: their any bit),
// else the builtin's. kUndefFunOrVar raised when nothing has that name.
[[nodiscard]] StatusCode ResolveFunctionName(EngineContext* ctx, const char* name, const char* qualifier,
                                             int32_t library, bool useList, int32_t* inputs, int32_t* outputs,
                                             bool* varargin, bool* varargout);
// Resolves the name (length bytes) from the library with the top nargin
// values as arguments and sets up the call. userOnly: only user functions
// and methods (kUndefFunOrVar otherwise); skipUser: only natives and builtins;
// linkToCaller: returning resumes at the program counter as it stands,
// otherwise the return ends the run. A negative nargout: a statement call.
[[nodiscard]] StatusCode CallFunctionByName(EngineContext* ctx, const char* name, int32_t length, int32_t library,
                                            int32_t nargin, int32_t nargout, bool userOnly, bool skipUser,
                                            bool linkToCaller);
// A native calls the function value at `position` (a name, an inline
// function or a function reference) with the top nargin values. With
// reentry the native is called again when the callee returns, with nargin =
// ~(number of results), and a call short of room is set up again in a grown
// block. kHalted when a break is pending; kFunNotFound for a name over 32
// characters, kNullName for an empty one; kWrongTypeInternal for a value that
// names nothing.
[[nodiscard]] StatusCode CallFunctionValue(EngineContext* ctx, int position, int32_t nargin, int32_t nargout,
                                           bool reentry);
// A reference to the function `name` (length -1: NUL-terminated) as seen from
// `library`, for CallFunctionValue.
[[nodiscard]] StatusCode PushFunctionReference(EngineContext* ctx, const char* name, int length, int32_t library);
// A re-entrant native keeps its state as a real double matrix of `cells`
// elements on the value stack, right under the callee's results. Called
// again with nargin < 0, it finds the state here: kIncorrectNargout unless the
// callee left exactly `results` values, kWrongTypeInternal when the value
// under them is not such a state.
// *state points at the state's elements until the next push.
[[nodiscard]] StatusCode FindReentryState(EngineContext* ctx, int32_t nargin, int32_t results, int64_t cells,
                                          double** state);

// Calls a native's handler as the machine does: with the top nargin values
// as its inputs, their results left in their place.
[[nodiscard]] StatusCode CallNativeFunction(EngineContext* ctx, NativeHandler handler, int nargin, int nargout);

// Sandboxed code reaches descriptors 1 and 2 alone: the host's open files and
// its redirections are out of its reach, and nothing it does to a descriptor
// outlives it. kSecViolation in a sandboxed frame for any other descriptor
// (kAllDescriptors for what touches them all: closing, redirecting), else 0.
[[nodiscard]] StatusCode CheckDescriptorInSandbox(EngineContext* ctx, int32_t descriptor);

// Text a native compiles over the names of the frame in scope.

// The innermost frame keeps no results and returns keeping its values.
[[nodiscard]] StatusCode DiscardEvalFrame(EngineContext* ctx);
// Compiles a comma list of expressions, one value each, over the names of the
// frame in scope (no new variables) into a new code frame that returns to the
// program counter as it stands; *results receives the values it leaves.
[[nodiscard]] StatusCode CompileTextInCallerScope(EngineContext* ctx, const char* text, int32_t length,
                                                  int32_t* results);
// Whether the code at the program counter, up to its end, only builds data
// (constants, literals, concatenation, a few constructors); a safe position
// is marked so, and may run in a nested RunInterpreter.
bool IsSafeDataExpression(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Option sets: option tables, the body of option-set natives and the readers.

enum OptionType : uint32_t {
  kOptionReal = 0,         // the first value
  kOptionRow2 = 1,         // 1x2 row of the first two values
  kOptionRow3 = 2,         // 1x3 row
  kOptionRow4 = 3,         // 1x4 row
  kOptionLogical = 4,      // true when the first value's integer part is not 0
  kOptionEmpty = 5,        // []
  kOptionEmptyList = 6,    // an empty list
  kOptionEmptyString = 7,  // ''
  kOptionChars1 = 8,       // 8..11: 1..4 characters whose codes are the first values
  kOptionChars4 = 11,
  kOptionText = 12,  // the NUL-terminated text `text` names; null: ''
  kOptionEnd = 13,   // ends a table (with an empty name)
};

// One option of a table. Extensions build these tables, so the layout is
// fixed: a name of up to 16 bytes (NUL-padded, compared case-sensitively),
// two words, then 32 bytes of default.
struct OptionDefaultRecord {
  char name[16];
  uint32_t type;
  uint32_t hidden;  // 1: left out of the default structure, still settable and readable
  union {
    double values[4];
    const char* text;  // type 12 only
  };
};
static_assert(sizeof(OptionDefaultRecord) == 56);
static_assert(offsetof(OptionDefaultRecord, type) == 16);
static_assert(offsetof(OptionDefaultRecord, hidden) == 20);
static_assert(offsetof(OptionDefaultRecord, values) == 24);
static_assert(offsetof(OptionDefaultRecord, text) == 24);

// The body of an option-set native: consumes the nargin arguments ([structure,]
// name, value, ...) and leaves the option structure. With an even nargin the
// structure starts as the table's visible defaults. On any failure the
// arguments stay as they were (kDataStackFull: the data stack is full;
// kWrongTypeInternal: the first of an odd number of arguments, or a name, is
// of another kind; kUnknownOpt: a name the table lacks).
[[nodiscard]] StatusCode ApplyOptionSet(EngineContext* ctx, int nargin, const OptionDefaultRecord* table);

// Index of the record with exactly that name (length -1: NUL-terminated),
// -1 when there is none.
int FindOptionRecord(const OptionDefaultRecord* table, const char* name, int length);

// Pushes the option's value from the option argument at `position` (0: top)
// when that is a structure whose field of the name holds something other than
// [], else the table's default. kWrongTypeInternal when the argument is
// neither [] nor a structure, kUndefField when the table lacks the name.
[[nodiscard]] StatusCode PushOptionValue(EngineContext* ctx, int position, const char* name,
                                         const OptionDefaultRecord* table);

// Pops the top value as a real scalar (converting other numeric classes to
// double first); an empty value gives the default, another size kBadSize, a
// text kWrongTypeInternal. The value stays on the stack when it fails.
[[nodiscard]] StatusCode PopRealScalarOrDefault(EngineContext* ctx, double defaultValue, double* value);

// PushOptionValue then PopRealScalarOrDefault; a real or logical option's own
// default replaces the caller's. Leaves the stack unchanged.
[[nodiscard]] StatusCode GetRealOption(EngineContext* ctx, int position, const char* name,
                                       const OptionDefaultRecord* table, double defaultValue, double* value);

// GetRealOption with the flag as the default; true when the value is
// nonzero and not NaN.
[[nodiscard]] StatusCode GetBooleanOption(EngineContext* ctx, int position, const char* name,
                                          const OptionDefaultRecord* table, bool defaultFlag, bool* flag);

// ---------------------------------------------------------------------------
// The natives the engine defines, for the native tables that list them.

// The natives of "@thread" (refused in sandboxed code), and tic and toc.
[[nodiscard]] StatusCode ThreadNewNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ThreadKillNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ThreadSleepNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode ThreadSetNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SemaphoreNewNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SemaphoreDeleteNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SemaphoreLockNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode SemaphoreUnlockNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode TicNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode TocNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// Introspection. The feature test's user data is its list of feature names,
// one a line.
[[nodiscard]] StatusCode HasFeatureNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// Where a name comes from: "(var)/x", a qualified function name, "(native)/f" or "".
[[nodiscard]] StatusCode WhichNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// info and inmem, told apart by the selector 'i' or 'm' in the user data.
[[nodiscard]] StatusCode InfoNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode IsGlobalNative(EngineContext* ctx, int nargin, int nargout, void* userData);
// help(name): the comment after a user function's header, else its entry in
// a help file; plain text to descriptor 1, markup to 4. With an output only
// whether there is help. lookfor(text): links to the help of every function
// and help-file entry whose name begins with the text or whose first help
// line contains it (letters compared without case), to descriptor 4.
[[nodiscard]] StatusCode HelpNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode LookforNative(EngineContext* ctx, int nargin, int nargout, void* userData);

// The natives of "@debug".
[[nodiscard]] StatusCode DbStackNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbHaltNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbStopNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbClearNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbStatusNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbContNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbStepNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbQuitNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode DbTypeNative(EngineContext* ctx, int nargin, int nargout, void* userData);
[[nodiscard]] StatusCode EchoNative(EngineContext* ctx, int nargin, int nargout, void* userData);
