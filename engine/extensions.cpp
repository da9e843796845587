// Extension libraries: loading shared objects of either interface, the
// wrapper records of older-interface functions, and the callbacks through
// which those functions read their inputs and build their outputs.
#include <algorithm>
#include <cstring>

#include "engine/context.h"
#include "engine/registry.h"
#include "engine/values/valuestack.h"

namespace {

constexpr int kMaxExtensionLibraries = 64;
constexpr int kWrapperRecords = 256;  // the last one is the end record
constexpr int kPathBytes = 512;
constexpr int kNameBytes = 251;  // a folder's file names, as the walk takes them
constexpr size_t kNameFieldBytes = sizeof NativeFunctionRecord::name;
static_assert(sizeof ExtensionFunctionDescriptor::name == kNameFieldBytes);

struct CurrentLibrary {
  const NativeFunctionRecord* records;
  ShutdownRVOExtensionsFn shutdown;
};
struct OlderLibrary {
  int header;  // position of its '@' record in the wrapper table
  ShutdownFnFn shutdown;
};

// The system never unloads extensions, so these live as long as the process.
CurrentLibrary gCurrent[kMaxExtensionLibraries];
// Counts the filled entries of gCurrent; only LoadCurrent raises it, and only after the library's
// records were installed.
int gCurrentCount = 0;
OlderLibrary gOlder[kMaxExtensionLibraries];
int gOlderCount = 0;
NativeFunctionRecord gWrappers[kWrapperRecords];
// Next free slot of gWrappers. InstallNativeLibrary is handed a pointer into this table, so
// records below this index are never moved or reused.
int gWrappersUsed = 0;

// ---------------------------------------------------------------------------
// Callback helpers

int Fail(ExtensionCallbackBlock* b, StatusCode st) {
  // Stores the code for CallExtensionFunction to report and answers 0, so every callback can fail
  // with a single return statement.
  b->error = st;
  return 0;
}

// The stack position of input i (1 = first), or -1 outside 1..nargin.
int InputPosition(const ExtensionCallbackBlock* b, int i) {
  if (i < 1 || i > b->nargin) return -1;
  // Inputs lie under the outputs pushed so far, input 1 deepest: with nargin 3 and no results,
  // input 1 is at position 2 and input 3 on top at 0; after one push input 1 is at position 3.
  return b->results + b->nargin - i;
}

// Byte address just past the top value of the data stack, where the next push lands.
uint8_t* DataEnd(EngineContext* ctx) { return reinterpret_cast<uint8_t*>(ctx->dataBase + ctx->dataTop); }

// After a push: an output reaching past the free part of the scratch area
// would overwrite what ExtAllocScratch handed out, so it is taken back (3);
// one reaching into the free part shrinks it to what stays free.
int Pushed(ExtensionCallbackBlock* b, StatusCode st) {
  if (st != kOk) return Fail(b, st);
  EngineContext* ctx = b->ctx;
  uint8_t* top = DataEnd(ctx);
  uint8_t* limit = b->scratch + b->scratchBytes;
  if (!HasRoomIn(ctx, top - b->scratch, limit - b->scratch)) {
    // The value just pushed is popped again and not counted in results, so the stack is as it was
    // before the callback.
    PopValue(ctx);
    return Fail(b, kDataStackFull);
  }
  // Example: scratch at byte 1000 with 500 bytes (limit 1500) and a push ending at 1200 leaves
  // scratch at 1200 with 300 bytes, so the next check starts from the new output.
  if (top > b->scratch) {
    b->scratchBytes = static_cast<int32_t>(limit - top);
    b->scratch = top;
  }
  // results counts this call's outputs; InputPosition and CallExtensionFunction both rely on it.
  ++b->results;
  return 1;
}

// Rearranging the top values may take a few more cells; they are checked
// against the scratch area the same way, but nothing can be taken back.
int Rearranged(ExtensionCallbackBlock* b, StatusCode st, int resultsDelta) {
  if (st != kOk) return Fail(b, st);
  // ExtAppendToList and ExtAddField pass -1 because two outputs merge into one; ExtSetFields
  // passes -n; ExtMakeStructArray passes 0.
  b->results += resultsDelta;
  uint8_t* top = DataEnd(b->ctx);
  uint8_t* limit = b->scratch + b->scratchBytes;
  // Unlike Pushed, the merged value already holds the parts it absorbed, so it stays on the stack
  // and only the error is stored.
  if (!HasRoomIn(b->ctx, top - b->scratch, limit - b->scratch)) return Fail(b, kDataStackFull);
  if (top > b->scratch) {
    b->scratchBytes = static_cast<int32_t>(limit - top);
    b->scratch = top;
  }
  return 1;
}

// While a string is open, every callback that pushes or rearranges outputs refuses with kIllegal
// until ExtEndString closes it.
bool StringOpen(const ExtensionCallbackBlock* b) { return b->stringLength >= 0; }

// Free bytes from the data top to the part ExtAllocScratch handed out.
int64_t FreeBytesBelowScratchEnd(const ExtensionCallbackBlock* b) {
  // ExtAllocScratch takes its blocks from the end of the area downward, so this is the room left
  // between the data top and the lowest block handed out.
  return b->scratch + b->scratchBytes - DataEnd(b->ctx);
}

// What kind of ref a value is; character and logical arrays count as other.
int32_t RefKind(const ValueDescriptor& d) {
  // A double matrix or a boxed numeric array is an array ref. Boxed character and logical arrays
  // fall to other, even though ArrayInfo can describe them.
  if (IsPlainMatrix(d) || (d.kind == kBoxed && d.extra == kNumericArray)) return kExtRefArray;
  if (d.kind != kComposite) return kExtRefOther;
  switch (d.extra) {
    case kList:
      return kExtRefList;
    case kStruct:
      return kExtRefStruct;
    case kStructArray:
      return kExtRefStructArray;
    default:
      return kExtRefOther;
  }
}

void MakeRef(void* descriptor, Cell* data, ExtensionValueRef* ref) {
  ref->kind = RefKind(*static_cast<ValueDescriptor*>(descriptor));
  ref->descriptor = descriptor;
  ref->data = data;
}

// Dimensions, element size, kind and data of a numeric, character or
// logical value (a ref's descriptor words and cells); false for any other.
bool ArrayInfo(const ValueDescriptor& d, Cell* data, int32_t* ndims, int32_t* dims, int32_t* elementSize, int32_t* kind,
               void** out) {
  if (IsPlainMatrix(d)) {
    const bool complex = (d.kind & kComplex) != 0;
    const int32_t n = d.extra;
    // d.extra holds the column count and cells the element count, doubled when complex. Example: a
    // complex 3×2 matrix has 12 cells, so m = 12 / (2·2) = 3. No columns gives 0×0.
    const int32_t m = n == 0 ? 0 : d.cells / (complex ? 2 * n : n);
    if (ndims) *ndims = 2;
    if (dims) dims[0] = m, dims[1] = n;
    if (elementSize) *elementSize = 8;
    if (kind) *kind = complex ? kExtComplex : kExtReal;
    if (out) *out = data;
    return true;
  }
  if (!IsBoxedArray(d)) return false;
  const ArrayView a = ReadArray(data);
  if (ndims) *ndims = a.ndims;
  if (dims)
    for (int k = 0; k < a.ndims; ++k) dims[k] = static_cast<int32_t>(a.dims[k]);
  // The element size comes from the class; for complex classes it is halved below, so it gives the
  // size of one part.
  int32_t size = ElementBytes(a.cls);
  int32_t k = kExtSigned;
  if (d.extra == kCharArray) {
    k = kExtChar;
  } else if (d.extra == kLogicalArray) {
    k = kExtLogical;
  } else if (a.cls == kDouble || a.cls == kSingle) {
    k = kExtReal;
  } else if (a.cls == kComplexDouble || a.cls == kComplexSingle) {
    k = kExtComplex;
    size /= 2;
  } else if ((a.cls & 0x80) != 0) {
    k = kExtUnsigned;
  }
  if (elementSize) *elementSize = size;
  if (kind) *kind = k;
  if (out) *out = a.data;
  return true;
}

// The composite behind a ref: its elements' count and the first item.
bool CompositeOf(const ExtensionValueRef* ref, int32_t want, int64_t* count, int32_t* fields,
                 CompositeElementHeader** first) {
  // A null ref or a ref of another kind fails, so a list callback handed a structure ref reports a
  // wrong type.
  if (ref == nullptr || ref->kind != want) return false;
  const auto* d = static_cast<const ValueDescriptor*>(ref->descriptor);
  auto* elements = static_cast<CompositeElementHeader*>(ref->data);
  return GetCompositeInfo(d, elements, 0, nullptr, nullptr, count, fields, first) == kOk;
}

CompositeElementHeader* NthElement(CompositeElementHeader* e, int64_t k) {
  // Elements differ in length, so the k-th is reached by stepping from the first one; the cost
  // grows with k.
  for (; k > 0; --k) e = NextElement(e);
  return e;
}

// The element named `name` among the n elements from e on.
CompositeElementHeader* NamedElement(EngineContext* ctx, CompositeElementHeader* e, int64_t n, const char* name) {
  const int length = static_cast<int>(std::strlen(name));
  for (int64_t k = 0; k < n; ++k, e = NextElement(e)) {
    // Unnamed elements are skipped. Lengths are compared before bytes, so a name that is only a
    // prefix of another never matches it.
    if (e->name == 0 || SymbolLength(ctx, e->name) != length) continue;
    if (std::memcmp(SymbolText(ctx, e->name), name, length) == 0) return e;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The callbacks, in slot order

int ExtGetMatrixArg(ExtensionCallbackBlock* b, int i, int32_t* m, int32_t* n, double** re, double** im) {
  const int p = InputPosition(b, i);
  // Any i outside 1..nargin, including 0, reports kTooFewArgin.
  if (p < 0) return Fail(b, kTooFewArgin);
  if (StatusCode st = GetDoubleMatrixArg(b->ctx, p, m, n, re, im); st != kOk) return Fail(b, st);
  return 1;
}

int ExtGetStringArg(ExtensionCallbackBlock* b, int i, char** text, int32_t* length) {
  const int p = InputPosition(b, i);
  if (p < 0) return Fail(b, kTooFewArgin);
  const char* t = nullptr;
  int64_t n = 0;
  if (StatusCode st = NarrowStringArgInPlace(b->ctx, p, &t, &n); st != kOk) return Fail(b, st);
  if (text) *text = const_cast<char*>(t);
  // The length is cut to 32 bits for the older interface's field.
  if (length) *length = static_cast<int32_t>(n);
  return 1;
}

int ExtPushMatrix(ExtensionCallbackBlock* b, int32_t m, int32_t n, double** re, double** im) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  return Pushed(b, PushDoubleMatrix(b->ctx, m, n, re, im));
}

int ExtBeginString(ExtensionCallbackBlock* b, int32_t* length, char** buffer) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // Any negative *length asks for all free space; zero or more asks for exactly that many
  // characters.
  int64_t n = *length < 0 ? -1 : *length;
  if (n < 0) {
    // All free space means all of it below what ExtAllocScratch handed out:
    // two bytes a character, less the row's header.
    const int64_t bytes = FreeBytesBelowScratchEnd(b) - 8 * ArrayDataCell(2) - 8;
    // Example: 1000 bytes below the scratch end, less the row header's cells and 8 more bytes, are
    // halved into characters; fewer than 2 bytes left gives an empty row.
    n = bytes < 2 ? 0 : bytes / 2;
  }
  char* text = nullptr;
  // Pushed counts the reserved row as an output and checks it against the scratch area. On failure
  // the row has already been popped, and *length and the open-string mark stay as they were.
  if (int ok = Pushed(b, ReserveStringBuffer(b->ctx, &n, &text)); ok == 0) return 0;
  *length = static_cast<int32_t>(n);
  if (buffer) *buffer = text;
  // ExtEndString, or CallExtensionFunction when the function returns with the string still open,
  // closes the row at this length.
  b->stringLength = *length;
  return 1;
}

int ExtEndString(ExtensionCallbackBlock* b) {
  if (!StringOpen(b)) return Fail(b, kIllegal);
  const int32_t n = b->stringLength;
  // The mark is cleared before finishing, so a failing finish does not leave the block believing a
  // string is still open.
  b->stringLength = -1;
  if (StatusCode st = FinishStringBuffer(b->ctx, n); st != kOk) return Fail(b, st);
  return 1;
}

void* ExtAllocScratch(ExtensionCallbackBlock* b, int32_t bytes) {
  // A negative request or one larger than the remaining area fails, and nothing is taken.
  if (bytes < 0 || !HasRoomIn(b->ctx, bytes, b->scratchBytes)) {
    Fail(b, kDataStackFull);
    return nullptr;
  }
  // Blocks come from the top of the area downward while outputs grow up from the data top. The
  // pointer returned is the lowest byte of the new block.
  b->scratchBytes -= bytes;
  return b->scratch + b->scratchBytes;
}

int ExtPrint(ExtensionCallbackBlock* b, const char* text) {
  // Writes the text to descriptor 1, then a newline. Either write failing stores its code.
  const auto n = static_cast<int32_t>(std::strlen(text));
  if (StatusCode st = WriteToDescriptor(b->ctx, 1, text, n); st != kOk) return Fail(b, st);
  if (StatusCode st = WriteNewlineToDescriptor(b->ctx, 1); st != kOk) return Fail(b, st);
  return 1;
}

int ExtGetArrayArg(ExtensionCallbackBlock* b, int i, int32_t* ndims, int32_t* dims, int32_t* elementSize, int32_t* kind,
                   void** data) {
  const int p = InputPosition(b, i);
  if (p < 0) return Fail(b, kTooFewArgin);
  // ArrayInfo describes the value in place; any input it cannot describe fails with
  // kWrongTypeInternal.
  if (!ArrayInfo(*DescriptorAt(b->ctx, p), DataAt(b->ctx, p), ndims, dims, elementSize, kind, data))
    return Fail(b, kWrongTypeInternal);
  return 1;
}

int ExtPushArray(ExtensionCallbackBlock* b, int32_t ndims, int32_t* dims, int32_t elementSize, int32_t kind,
                 void** data) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // ndims may be 0 up to kMaxDims. The dims array is written when a dimension is open, so it must
  // be writable.
  if (ndims < 0 || ndims > kMaxDims) return Fail(b, kBadSize);
  bool fits = false;
  // An unknown kind leaves fits false and is refused.
  switch (kind) {
    case kExtSigned:
    case kExtUnsigned:
      fits = elementSize == 1 || elementSize == 2 || elementSize == 4;
      break;
    case kExtReal:
    case kExtComplex:
      fits = elementSize == 8 || elementSize == 4;
      break;
    case kExtChar:
      fits = elementSize == 2;
      break;
    case kExtLogical:
      fits = elementSize == 1;
      break;
  }
  if (!fits) return Fail(b, kIllegal);
  int open = -1;
  int64_t others = 1;
  // Only one dimension may be -1. Other dimensions multiply into others, with zero or negative
  // sizes counted as 0.
  for (int k = 0; k < ndims; ++k) {
    if (dims[k] != -1) {
      others *= dims[k] > 0 ? dims[k] : 0;
      continue;
    }
    if (open >= 0) return Fail(b, kBadSize);
    open = k;
  }
  if (open >= 0) {
    // How many along the open dimension fit below the scratch area's end. A
    // plain matrix may take the last free cell; other arrays keep one free
    // and add their header.
    const bool plain = elementSize == 8 && (kind == kExtReal || kind == kExtComplex) && ndims <= 2;
    // Example: dims {3, -1} of 8-byte reals is a plain matrix. With 100 usable cells, unit = 3·8 =
    // 24 bytes and dims[1] = 800 / 24 = 33. Nothing is pushed and results is unchanged.
    int64_t cells = std::min(FreeDataCells(b->ctx) - (plain ? 0 : 1), FreeBytesBelowScratchEnd(b) / 8);
    if (!plain) cells -= ArrayDataCell(ndims);
    const int64_t unit = others * elementSize * (kind == kExtComplex ? 2 : 1);
    // A zero-sized other dimension gives unit 0 and an answer of 0, so there is no division by
    // zero. The answer is capped at INT32_MAX.
    dims[open] = unit <= 0 || cells <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(cells * 8 / unit, INT32_MAX));
    return 1;
  }
  EngineContext* ctx = b->ctx;
  StatusCode st = kOk;
  void* out = nullptr;
  // The default case can only be kExtLogical, because the kind was checked above.
  switch (kind) {
    case kExtSigned:
    case kExtUnsigned:
      st = PushIntegerArray(ctx, ndims, dims, elementSize, kind == kExtUnsigned, &out);
      break;
    case kExtReal:
    case kExtComplex: {
      const bool complex = kind == kExtComplex;
      if (elementSize == 8) {
        double* im = nullptr;
        st = PushDoubleArray(ctx, ndims, dims, reinterpret_cast<double**>(&out), complex ? &im : nullptr);
      } else {
        float* im = nullptr;
        st = PushSingleArray(ctx, ndims, dims, reinterpret_cast<float**>(&out), complex ? &im : nullptr);
      }
      break;
    }
    case kExtChar:
      st = PushCharArray(ctx, ndims, dims, reinterpret_cast<uint16_t**>(&out));
      break;
    default:
      st = PushLogicalArray(ctx, ndims, dims, reinterpret_cast<uint8_t**>(&out));
      break;
  }
  // On a failing push or scratch check, *data is left untouched.
  if (Pushed(b, st) == 0) return 0;
  if (data) *data = out;
  return 1;
}

int ExtGetArgRef(ExtensionCallbackBlock* b, int i, ExtensionValueRef* ref) {
  const int p = InputPosition(b, i);
  if (p < 0) return Fail(b, kTooFewArgin);
  // The ref holds pointers to the input's descriptor and data on the stacks; MakeRef copies
  // neither.
  MakeRef(DescriptorAt(b->ctx, p), DataAt(b->ctx, p), ref);
  return 1;
}

int ExtGetArrayRefInfo(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, int32_t* ndims, int32_t* dims,
                       int32_t* elementSize, int32_t* kind, void** data) {
  if (ref == nullptr || ref->kind != kExtRefArray) return Fail(b, kWrongTypeInternal);
  const auto* d = static_cast<const ValueDescriptor*>(ref->descriptor);
  if (!ArrayInfo(*d, static_cast<Cell*>(ref->data), ndims, dims, elementSize, kind, data))
    return Fail(b, kWrongTypeInternal);
  return 1;
}

int ExtGetRefCount(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, int32_t* count) {
  int64_t n = 0;
  int32_t fields = 0;
  // CompositeOf is checked against the ref's own kind. For a structure the count is its fields;
  // for a list or structure array it is its elements.
  if (ref == nullptr || !CompositeOf(ref, ref->kind, &n, &fields, nullptr)) return Fail(b, kWrongTypeInternal);
  *count = static_cast<int32_t>(ref->kind == kExtRefStruct ? fields : n);
  return 1;
}

int ExtGetListElement(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, int32_t index,
                      ExtensionValueRef* element) {
  int64_t n = 0;
  CompositeElementHeader* first = nullptr;
  if (!CompositeOf(ref, kExtRefList, &n, nullptr, &first)) return Fail(b, kWrongTypeInternal);
  // Indexes count from 1, like inputs.
  if (index < 1 || index > n) return Fail(b, kIndexOutOfRange);
  CompositeElementHeader* e = NthElement(first, index - 1);
  MakeRef(e, ElementData(e), element);
  return 1;
}

int ExtGetFieldName(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, int32_t index, char* name) {
  int64_t n = 0;
  int32_t fields = 0;
  CompositeElementHeader* first = nullptr;
  if (!CompositeOf(ref, kExtRefStruct, &n, &fields, &first)) return Fail(b, kWrongTypeInternal);
  if (index < 1 || index > fields) return Fail(b, kIndexOutOfRange);
  const CompositeElementHeader* e = NthElement(first, index - 1);
  // Names are cut to 31 bytes, so with the NUL they fit a 32-byte buffer. An unnamed element gives
  // an empty name.
  const int length = e->name != 0 ? std::min(SymbolLength(b->ctx, e->name), 31) : 0;
  if (length > 0) std::memcpy(name, SymbolText(b->ctx, e->name), length);
  name[length] = 0;
  return 1;
}

int ExtGetField(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, const char* name, ExtensionValueRef* field) {
  int64_t n = 0;
  int32_t fields = 0;
  CompositeElementHeader* first = nullptr;
  if (!CompositeOf(ref, kExtRefStruct, &n, &fields, &first)) return Fail(b, kWrongTypeInternal);
  // Only the first `fields` elements are searched. A missing name fails with kUndefField, and
  // *field is left untouched.
  CompositeElementHeader* e = NamedElement(b->ctx, first, fields, name);
  if (e == nullptr) return Fail(b, kUndefField);
  MakeRef(e, ElementData(e), field);
  return 1;
}

int ExtGetStructArrayField(ExtensionCallbackBlock* b, const ExtensionValueRef* ref, int32_t element, const char* name,
                           ExtensionValueRef* field) {
  int64_t n = 0;
  int32_t fields = 0;
  CompositeElementHeader* first = nullptr;
  if (!CompositeOf(ref, kExtRefStructArray, &n, &fields, &first)) return Fail(b, kWrongTypeInternal);
  if (element < 1 || element > n) return Fail(b, kIndexOutOfRange);
  // The elements' fields lie one structure after the other.
  CompositeElementHeader* own = NthElement(first, int64_t{element - 1} * fields);
  CompositeElementHeader* e = NamedElement(b->ctx, own, fields, name);
  if (e == nullptr) return Fail(b, kUndefField);
  MakeRef(e, ElementData(e), field);
  return 1;
}

int ExtNewList(ExtensionCallbackBlock* b) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // The new empty list is an output of its own; ExtAppendToList then moves values into it.
  return Pushed(b, MakeListFromValues(b->ctx, 0, false, nullptr, 0));
}

int ExtAppendToList(ExtensionCallbackBlock* b) {
  // The list must lie directly under the value to append. results ≥ 2 makes sure both are this
  // call's outputs, not its inputs.
  if (StringOpen(b) || b->results < 2 || !IsListOrCellArg(b->ctx, 1)) return Fail(b, kIllegal);
  return Rearranged(b, MakeListFromValues(b->ctx, 1, true, nullptr, 0), -1);
}

int ExtNewStruct(ExtensionCallbackBlock* b) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // Built by the same call as an empty list, with only the name argument changed. ExtAddField
  // later insists that IsStructArg holds for it.
  return Pushed(b, MakeListFromValues(b->ctx, 0, false, "", 0));
}

int ExtAddField(ExtensionCallbackBlock* b, const char* name) {
  // The new field's value is on top with the structure under it; a null or empty name is refused.
  if (StringOpen(b) || b->results < 2 || !IsStructArg(b->ctx, 1) || name == nullptr || name[0] == 0)
    return Fail(b, kIllegal);
  const int length = static_cast<int>(std::strlen(name));
  return Rearranged(b, MakeListFromValues(b->ctx, 1, true, name, length), -1);
}

int ExtMakeStructArray(ExtensionCallbackBlock* b, int32_t ndims, const int32_t* dims) {
  if (StringOpen(b) || b->results < 1) return Fail(b, kIllegal);
  // Converting keeps the count of outputs, so the delta is 0.
  if (int ok = Rearranged(b, ConvertTopToStructArray(b->ctx), 0); ok == 0) return 0;
  // Without dims the converted value keeps the shape the conversion gave it.
  if (dims == nullptr) return 1;
  return Rearranged(b, ReshapeTopValue(b->ctx, ndims, dims), 0);
}

int ExtWrite(ExtensionCallbackBlock* b, int32_t descriptor, const char* text, int32_t length, int32_t lineFlag) {
  // A negative length means the text ends at its NUL.
  const int32_t n = length < 0 ? static_cast<int32_t>(std::strlen(text)) : length;
  if (lineFlag == 0) {
    if (StatusCode st = WriteToDescriptor(b->ctx, descriptor, text, n); st != kOk) return Fail(b, st);
    return 1;
  }
  // In line mode the text is split at each '\n'. Example: "a\nb" writes "a", a newline, then "b"
  // with no newline after it; the pass at k == n writes the last part.
  int32_t from = 0;
  for (int32_t k = 0; k <= n; ++k) {
    if (k < n && text[k] != '\n') continue;
    if (StatusCode st = WriteToDescriptor(b->ctx, descriptor, text + from, k - from); st != kOk) return Fail(b, st);
    if (k < n)
      if (StatusCode st = WriteNewlineToDescriptor(b->ctx, descriptor); st != kOk) return Fail(b, st);
    from = k + 1;
  }
  return 1;
}

int ExtError(ExtensionCallbackBlock* b, const char* identifier, const char* message) {
  const int idLength = identifier ? static_cast<int>(std::strlen(identifier)) : 0;
  const int64_t length = message ? static_cast<int64_t>(std::strlen(message)) : 0;
  // The callback answers 0 every time. It stores whatever code raising the error returned; if that
  // is 0, CallExtensionFunction reports kUnknownError instead.
  return Fail(b, RaiseErrorWithIdentifier(b->ctx, identifier, idLength, message, length));
}

int ExtGetScalarArg(ExtensionCallbackBlock* b, int i, double* re, double* im) {
  const int p = InputPosition(b, i);
  if (p < 0) return Fail(b, kTooFewArgin);
  NumericView v;
  if (!ReadNumeric(b->ctx, p, &v)) return Fail(b, kWrongType);
  // Arrays with any count other than one, empty ones included, are refused.
  if (v.count != 1) return Fail(b, kNonScalarArg);
  // RealElement goes through the integer exactly, then rounds once.
  if (re) *re = RealElement(v, 0);
  if (im) *im = ImagElement(v, 0);
  return 1;
}

int ExtNewObject(ExtensionCallbackBlock* b, int32_t bytes, void** payload) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // A negative size is refused before anything is pushed.
  if (bytes < 0) return Fail(b, kBadArg);
  return Pushed(b, PushNativeObject(b->ctx, bytes, payload));
}

int ExtGetObjectArg(ExtensionCallbackBlock* b, int i, int32_t* bytes, void** payload) {
  const int p = InputPosition(b, i);
  if (p < 0) return Fail(b, kTooFewArgin);
  int64_t n = 0;
  if (StatusCode st = GetNativeObjectArg(b->ctx, p, &n, payload); st != kOk) return Fail(b, st);
  // The size is cut to 32 bits.
  if (bytes) *bytes = static_cast<int32_t>(n);
  return 1;
}

// Offset in cells, from the start of the top structure's data, of its
// element named `name`; -1 when there is none.
int64_t FieldOffset(EngineContext* ctx, const char* name) {
  // Position 0 is the top value. Its descriptor is read before the walk.
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  auto* first = reinterpret_cast<CompositeElementHeader*>(TopData(ctx));
  int64_t count = 0;
  int32_t fields = 0;
  if (GetCompositeInfo(&d, first, 's', nullptr, nullptr, &count, &fields, nullptr) != kOk) return -1;
  const CompositeElementHeader* e = NamedElement(ctx, first, fields, name);
  // The result is a distance in cells from the first element, for SetTopField to cut and rotate
  // at.
  return e == nullptr ? -1 : reinterpret_cast<const Cell*>(e) - reinterpret_cast<const Cell*>(first);
}

// Sets field `name` of the top structure to the value at position p: in
// its place when it has that field, else as a new last field.
StatusCode SetTopField(EngineContext* ctx, const char* name, int p) {
  // FieldOffset always looks at the top value, so the caller must have put the structure being
  // updated there.
  const int64_t at = FieldOffset(ctx, name);
  if (at >= 0) {
    // The old element goes; the new one, appended, is rotated into its place.
    Cell* data = TopData(ctx);
    auto* old = reinterpret_cast<CompositeElementHeader*>(data + at);
    const int64_t span = ElementSpan(old);
    const int64_t after = DescriptorAt(ctx, 0)->cells - at - span;
    // The cells after the old element move down over it. The descriptor's cell count and the data
    // top shrink by its span, so the structure keeps the name once.
    std::memmove(data + at, data + at + span, after * sizeof(Cell));
    DescriptorAt(ctx, 0)->cells -= static_cast<int32_t>(span);
    ctx->dataTop -= static_cast<int32_t>(span);
  }
  // The value at p is copied to the top and appended to the structure under it as a new last field
  // named `name`.
  if (StatusCode st = DuplicateValues(ctx, p, 1); st != kOk) return st;
  if (StatusCode st = MakeListFromValues(ctx, 1, true, name, static_cast<int>(std::strlen(name))); st != kOk) {
    PopValue(ctx);
    return st;
  }
  if (at >= 0) {
    Cell* data = TopData(ctx);
    const int64_t cells = DescriptorAt(ctx, 0)->cells;
    int64_t last = 0;
    // The last element is the one whose span reaches the structure's cell count.
    for (auto* e = reinterpret_cast<CompositeElementHeader*>(data);; e = NextElement(e)) {
      const int64_t offset = reinterpret_cast<Cell*>(e) - data;
      if (offset + ElementSpan(e) >= cells) {
        last = offset;
        break;
      }
    }
    // Example: at 4, last 10, cells 13: the new element's 3 cells move to 4..6 and the elements
    // that followed the old one move up by 3, so the field keeps its place in the order.
    std::rotate(data + at, data + last, data + cells);
  }
  return kOk;
}

// Option-style update. From the deepest: with odd n the structure R to
// update, then name/value pairs, then on top the structure S of defaults,
// all pushed by the function. R (or a copy of S) updated by the pairs takes
// the place of them all. Names are checked against S before anything moves.
int ExtSetFields(ExtensionCallbackBlock* b, int32_t n) {
  EngineContext* ctx = b->ctx;
  // All n values and S must be this call's outputs; with odd n, R must be one too.
  if (StringOpen(b) || n < 0 || b->results < n + 1) return Fail(b, kIllegal);
  // S must be a single structure, not a structure array.
  if (!IsStructArg(ctx, 0) || DescriptorAt(ctx, 0)->extra != kStruct) return Fail(b, kWrongTypeInternal);
  const int pairs = n / 2;
  // At most kMaxDims pairs. Each name is kept to 32 characters plus its NUL.
  char names[kMaxDims][33];
  if (pairs > kMaxDims) return Fail(b, kTooManyArgin);
  for (int k = 0; k < pairs; ++k) {
    // Example with n 4: S is at 0, value 2 at 1, name 2 at 2, value 1 at 3, name 1 at 4; k 0 reads
    // position 4 and k 1 reads position 2.
    const int namePos = 2 * (pairs - k);
    int64_t length = 0;
    if (StatusCode st = CopyNameArgToBuffer(ctx, namePos, names[k], sizeof names[k], &length); st != kOk)
      return Fail(b, st);
    names[k][std::min<int64_t>(length, 32)] = 0;
    // Every name is checked against S on top before anything moves, so an unknown option fails
    // with the stack untouched.
    if (FieldOffset(ctx, names[k]) < 0) return Fail(b, kUnknownOpt);
  }
  if (n % 2 == 1 && (!IsStructArg(ctx, n) || DescriptorAt(ctx, n)->extra != kStruct))
    return Fail(b, kWrongTypeInternal);
  // With odd n, the copy on top is of R at position n; otherwise it is of S. Only this copy is
  // updated.
  if (StatusCode st = DuplicateValues(ctx, n % 2 == 1 ? n : 0, 1); st != kOk) return Fail(b, st);
  for (int k = 0; k < pairs; ++k) {
    // The copy on top shifts every position by one.
    if (StatusCode st = SetTopField(ctx, names[k], 2 * (pairs - k)); st != kOk) {
      PopValue(ctx);
      return Fail(b, st);
    }
  }
  (void)DropArgsUnderResults(ctx, 1, n + 1);
  return Rearranged(b, kOk, -n);
}

int ExtPushComplex(ExtensionCallbackBlock* b, double re, double im) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // A zero imaginary part pushes a real scalar.
  return Pushed(b, im == 0 ? PushRealScalar(b->ctx, re) : PushComplexScalar(b->ctx, re, im));
}

int ExtPushBool(ExtensionCallbackBlock* b, int32_t value) {
  if (StringOpen(b)) return Fail(b, kIllegal);
  // Any nonzero value is pushed as true.
  return Pushed(b, PushLogicalScalar(b->ctx, value != 0));
}

// A pending break makes the callback fail with kHalted.
int ExtPollBreak(ExtensionCallbackBlock* b) { return PollBreak(b->ctx) ? Fail(b, kHalted) : 1; }

// Input i, then inputs after+1 to nargin; their positions in copying order.
int CopiedPositions(const ExtensionCallbackBlock* b, int i, int after, int* positions) {
  int n = 0;
  // Example: i 1, after 2, nargin 4 gives the positions of inputs 1, 3 and 4, in that order.
  positions[n++] = InputPosition(b, i);
  for (int k = after + 1; k <= b->nargin; ++k) positions[n++] = InputPosition(b, k);
  return n;
}

int ExtSizeOfArgs(ExtensionCallbackBlock* b, int i, int after, int32_t* bytes) {
  // after must be at least 1. Inputs past nargin simply add nothing.
  if (InputPosition(b, i) < 0 || after < 1) return Fail(b, kTooFewArgin);
  int positions[kMaxDims * 8];
  // The number copied is 1 + (nargin - after), and it must fit the positions array.
  if (b->nargin - after + 1 > static_cast<int>(sizeof positions / sizeof *positions)) return Fail(b, kTooManyArgin);
  const int n = CopiedPositions(b, i, after, positions);
  int64_t cells = 1;  // the count before the copies
  for (int k = 0; k < n; ++k) {
    int64_t size = 0;
    (void)GetValueSize(b->ctx, positions[k], &size);
    cells += size;
  }
  *bytes = static_cast<int32_t>(sizeof(PendingCallAccess) + cells * 8);
  return 1;
}

int ExtCopyArgsOut(ExtensionCallbackBlock* b, int i, int after, void* buffer) {
  if (InputPosition(b, i) < 0 || after < 1) return Fail(b, kTooFewArgin);
  int positions[kMaxDims * 8];
  if (b->nargin - after + 1 > static_cast<int>(sizeof positions / sizeof *positions)) return Fail(b, kTooManyArgin);
  const int n = CopiedPositions(b, i, after, positions);
  auto* access = static_cast<PendingCallAccess*>(buffer);
  // The header is what a poster outside the engine needs to hand the block back later.
  GetPendingCallAccess(b->ctx, access);
  auto* block = reinterpret_cast<double*>(access + 1);
  // The first double is one less than the number of values copied; with inputs 1, 3 and 4 copied
  // it is 2.
  block[0] = n - 1;
  double* out = block + 1;
  for (int k = 0; k < n; ++k) {
    int64_t size = 0;
    (void)CopyValueOut(b->ctx, positions[k], out);
    (void)GetValueSize(b->ctx, positions[k], &size);
    out += size;
  }
  return 1;
}

// The order must match the slots of ExtensionCallbacks, whose size the header fixes at 32
// pointers.
constexpr ExtensionCallbacks kCallbacks = {
    ExtGetMatrixArg,        ExtGetStringArg, ExtPushMatrix,     ExtBeginString,  ExtEndString,
    ExtAllocScratch,        ExtPrint,        ExtGetArrayArg,    ExtPushArray,    ExtGetArgRef,
    ExtGetArrayRefInfo,     ExtGetRefCount,  ExtGetListElement, ExtGetFieldName, ExtGetField,
    ExtGetStructArrayField, ExtNewList,      ExtAppendToList,   ExtNewStruct,    ExtAddField,
    ExtMakeStructArray,     ExtWrite,        ExtError,          ExtGetScalarArg, ExtNewObject,
    ExtGetObjectArg,        ExtSetFields,    ExtPushComplex,    ExtPushBool,     ExtPollBreak,
    ExtSizeOfArgs,          ExtCopyArgsOut,
};

// ---------------------------------------------------------------------------
// Loading

void CopyName(char* to, const char* from, int max) {
  int k = 0;
  // At most max characters are copied, and the NUL may land at to[max], so `to` needs max+1 bytes.
  for (; k < max && from[k] != 0; ++k) to[k] = from[k];
  to[k] = 0;
}

const char* FileNameOf(const char* path) {
  // Only '/' separates folders here; a name with no '/' is taken whole.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The file name begins with the filter (ASCII case ignored) and continues
// with '.' or ends.
bool MatchesFilter(const char* name, const char* filter, int length) {
  // Example: filter "math" matches "Math.so" and "math", but not "mathx.so". A name shorter than
  // the filter stops at its NUL.
  for (int k = 0; k < length; ++k) {
    char a = name[k], c = filter[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (a == 0 || a != c) return false;
  }
  return name[length] == 0 || name[length] == '.';
}

template <class F>
F Symbol(EngineContext* ctx, void* library, const char* name) {
  // The symbol is cast to the entry point's type; callers check for null where it matters.
  return reinterpret_cast<F>(ctx->sharedLibraries->findSymbol(library, name));
}

// A name fills at most its field, NUL included.
bool NameFits(const char* name) { return std::memchr(name, 0, kNameFieldBytes) != nullptr; }

// The engine reads records in place: each name must end within its field,
// and every record but a library's header is called (a message table is read)
// through its handler, which must be there.
bool SoundRecords(const NativeFunctionRecord* records) {
  // A library handing back no records passes and is installed as it is.
  if (records == nullptr) return true;
  for (const NativeFunctionRecord* r = records;; ++r) {
    if (!NameFits(r->name)) return false;
    // The end record's empty name stops the walk; its handler is not checked.
    if (r->name[0] == 0) return true;
    // Records whose name starts with '@' or '!' head a library and need no handler; every other
    // record does.
    const bool header = r->name[0] == '@' || r->name[0] == '!';
    if (!header && r->handler == nullptr) return false;
  }
}

StatusCode LoadCurrent(EngineContext* ctx, void* library, void* installArgument) {
  if (gCurrentCount == kMaxExtensionLibraries) return kInitError;
  const NativeFunctionRecord* records = nullptr;
  // Called unchecked: LoadExtensionLibrary takes this path only after finding
  // InstallRVOExtensions.
  Symbol<InstallRVOExtensionsFn>(ctx, library, "InstallRVOExtensions")(ctx, installArgument, &records);
  if (!SoundRecords(records)) return kInitError;
  if (StatusCode st = InstallNativeLibrary(ctx, records, true); st != kOk) return kInitError;
  // The shutdown entry is stored even when the library exports none, in which case it is null.
  gCurrent[gCurrentCount++] = {records, Symbol<ShutdownRVOExtensionsFn>(ctx, library, "ShutdownRVOExtensions")};
  return kOk;
}

StatusCode LoadOlder(EngineContext* ctx, void* library, const char* path) {
  auto install = Symbol<InstallFnFn>(ctx, library, "InstallFn");
  if (install == nullptr || gOlderCount == kMaxExtensionLibraries) return kInitError;
  ExtensionCallbackBlock block;
  FillExtensionCallbackBlock(ctx, &block);
  const ExtensionFunctionDescriptor* descriptors = nullptr;
  // n is the number of descriptors the library described. Zero or less adds no wrapper records,
  // though the library is still recorded below.
  const int n = install(&block, &descriptors);
  // The header, the records and an end record after them must all fit.
  if (n > 0 && (descriptors == nullptr || gWrappersUsed + 1 + n + 1 > kWrapperRecords)) return kInitError;
  // Every function is called through its pointer and named by its field; an
  // empty name would end the run of records early.
  for (int d = 0; d < n; ++d) {
    const ExtensionFunctionDescriptor& e = descriptors[d];
    // Method names skip their leading '<', and what follows must not be empty.
    if (e.fn == nullptr || !NameFits(e.name) || e.name[e.name[0] == '<' ? 1 : 0] == 0) return kInitError;
  }
  const int header = gWrappersUsed;
  if (n > 0) {
    NativeFunctionRecord& h = gWrappers[gWrappersUsed++];
    h = {};
    // The header name is '@' and then the file name up to its first '.', at most 30 characters; h
    // = {} leaves the rest zero. Example: ".../libmath.so" gives "@libmath".
    h.name[0] = '@';
    const char* name = FileNameOf(path);
    int k = 0;
    for (; k < 30 && name[k] != 0 && name[k] != '.'; ++k) h.name[k + 1] = name[k];
    for (int d = 0; d < n; ++d) {
      const ExtensionFunctionDescriptor& e = descriptors[d];
      NativeFunctionRecord& r = gWrappers[gWrappersUsed++];
      r = {};
      // Every wrapper shares the same handler; the function pointer itself rides in userData.
      r.handler = CallOlderExtensionFunction;
      r.userData = reinterpret_cast<void*>(e.fn);
      const bool method = e.name[0] == '<';
      // Functions marked '<' get kind 1 and all others kind -1.
      r.kind = method ? 1 : -1;
      // 31 characters plus the NUL fill the 32-byte field.
      CopyName(r.name, e.name + (method ? 1 : 0), 31);
      // The counts are cut to a byte each; kAnyCount, 0x40, passes unchanged.
      r.minInputs = static_cast<uint8_t>(e.minInputs);
      r.maxInputs = static_cast<uint8_t>(e.maxInputs);
      r.minOutputs = static_cast<uint8_t>(e.minOutputs);
      r.maxOutputs = static_cast<uint8_t>(e.maxOutputs);
    }
  }
  // The header position is kept even when n is 0, in which case it is where the next library's
  // records start.
  gOlder[gOlderCount++] = {header, Symbol<ShutdownFnFn>(ctx, library, "ShutdownFn")};
  return kOk;
}

struct FolderWalk {
  EngineContext* ctx;
  void* installArgument;
  const char* folder;
  const char* filter;
  int filterLength;
  ExtensionReportFn report;
  void* reportData;
};

bool VisitExtension(const char* name, void* data) {
  auto* w = static_cast<FolderWalk*>(data);
  // A name too long for the buffer is skipped, never cut to another file's.
  char path[kPathBytes];
  const size_t folderLength = std::strlen(w->folder), nameLength = std::strlen(name);
  // The name must also be shorter than kNameBytes.
  if (nameLength < kNameBytes && folderLength + 1 + nameLength < sizeof path) {
    std::memcpy(path, w->folder, folderLength);
    path[folderLength] = '/';
    std::memcpy(path + folderLength + 1, name, nameLength + 1);
    (void)LoadExtensionLibrary(w->ctx, w->installArgument, path, w->filter, w->filterLength, w->report, w->reportData);
  }
  // Asks the walk to go on only while the current-interface table still has room.
  return gCurrentCount < kMaxExtensionLibraries;
}

// A relative path is taken from the executable's folder.
bool ResolvePath(const SharedLibraryService* service, const char* path, char* out, int size) {
  // An absolute path is used as it is if it fits; otherwise false.
  if (path[0] == '/') {
    if (std::strlen(path) >= static_cast<size_t>(size)) return false;
    std::strcpy(out, path);
    return true;
  }
  if (!service->executableFolder(out, size)) return false;
  const size_t used = std::strlen(out), length = std::strlen(path);
  if (used + 1 + length >= static_cast<size_t>(size)) return false;
  out[used] = '/';
  // Example: executable folder "/x/bin" with "RVOExt" gives "/x/bin/RVOExt"; a result that would
  // not fit with its NUL gives false.
  std::memcpy(out + used + 1, path, length + 1);
  return true;
}

}  // namespace

void FillExtensionCallbackBlock(EngineContext* ctx, ExtensionCallbackBlock* block) {
  *block = {};
  block->version = kCallbackBlockVersion;
  block->version2 = kCallbackBlockVersion;
  block->callbacks = kCallbacks;
  block->ctx = ctx;
  // No string is open at the start.
  block->stringLength = -1;
  int64_t bytes = 0;
  Cell* free = nullptr;
  (void)GetFreeDataSpace(ctx, &bytes, &free);
  // The scratch area is the whole free data space at the moment of filling, capped at INT32_MAX
  // bytes.
  block->scratch = reinterpret_cast<uint8_t*>(free);
  block->scratchBytes = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

StatusCode CallExtensionFunction(EngineContext* ctx, ExtensionFunction fn, int nargin, int nargout) {
  ExtensionCallbackBlock block;
  FillExtensionCallbackBlock(ctx, &block);
  block.nargin = nargin;
  block.nargout = nargout;
  // The inputs are already on the stack; the function pushes its outputs above them through the
  // block's callbacks.
  const int ok = fn(&block, nargin, nargout);
  // A string left open is closed at its reserved length, so no value holds raw bytes.
  if (block.stringLength >= 0) (void)FinishStringBuffer(ctx, block.stringLength);
  const int results = block.results;
  StatusCode st = kOk;
  if (ok == 0) {
    // A failure with no stored code is reported as kUnknownError.
    st = block.error != 0 ? block.error : kUnknownError;
  } else if (results < nargout) {
    // Fewer outputs than requested counts as failure even when the function answered success.
    st = kTooManyArgout;
  }
  if (st != kOk) {
    // The inputs stay as they came, so an overload or a retry as double may follow.
    for (int k = 0; k < results; ++k) PopValue(ctx);
    return ReportedStatus(st);
  }
  // The function pushed its outputs first to last; the first ends on top.
  const int keep = std::min(results, std::max(nargout, 1));
  for (int k = keep; k < results; ++k) PopValue(ctx);
  (void)ReverseValues(ctx, keep);
  // The nargin inputs under the kept outputs are removed.
  return DropArgsUnderResults(ctx, keep, nargin);
}

StatusCode CallOlderExtensionFunction(EngineContext* ctx, int nargin, int nargout, void* userData) {
  // userData holds the ExtensionFunction that LoadOlder stored in the wrapper record.
  return CallExtensionFunction(ctx, reinterpret_cast<ExtensionFunction>(userData), nargin, nargout);
}

void SetSharedLibraryService(EngineContext* ctx, const SharedLibraryService* service) {
  // Loading needs this service; without it LoadExtensionLibrary fails and folder loading does
  // nothing.
  ctx->sharedLibraries = service;
}

StatusCode LoadExtensionLibrary(EngineContext* ctx, void* installArgument, const char* path, const char* filter,
                                int filterLength, ExtensionReportFn report, void* reportData) {
  // A file not matching the filter is skipped with kOk, so a folder walk passes over it quietly.
  if (filter != nullptr && filterLength > 0 && !MatchesFilter(FileNameOf(path), filter, filterLength)) return kOk;
  const SharedLibraryService* service = ctx->sharedLibraries;
  if (path[0] == 0 || service == nullptr) return kInitError;
  void* library = service->open(path);
  if (library == nullptr) return kInitError;
  auto version = Symbol<GetRVOExtensionsVersionFn>(ctx, library, "GetRVOExtensionsVersion");
  // A library is taken as current only when its version answer matches and InstallRVOExtensions is
  // exported; anything else goes to the older path, which needs InstallFn.
  const bool current = version != nullptr && version() == kExtensionInterfaceVersion &&
                       service->findSymbol(library, "InstallRVOExtensions") != nullptr;
  const StatusCode st = current ? LoadCurrent(ctx, library, installArgument) : LoadOlder(ctx, library, path);
  if (st != kOk) {
    // A library that fails to load is closed again; a loaded one stays open for the life of the
    // process.
    service->close(library);
    return st;
  }
  // The report callback is told only about libraries that loaded.
  if (report != nullptr) report(path, reportData);
  return kOk;
}

StatusCode LoadExtensionLibraries(EngineContext* ctx, void* installArgument, const char* path, bool singleFile,
                                  const char* filter, int filterLength, ExtensionReportFn report, void* reportData) {
  // Natives are numbered by registration; code compiled before would call the wrong ones.
  if (!CanInstallLibraries(ctx)) return kInitError;
  const SharedLibraryService* service = ctx->sharedLibraries;
  // Without a service a single file is an error, while a folder simply has nothing to load.
  if (service == nullptr) return singleFile ? kInitError : kOk;
  // This marks where the wrappers of this call's older-interface libraries begin.
  const int start = gWrappersUsed;
  char resolved[kPathBytes];
  StatusCode result = kOk;
  if (singleFile) {
    result = path != nullptr && ResolvePath(service, path, resolved, sizeof resolved)
                 ? LoadExtensionLibrary(ctx, installArgument, resolved, filter, filterLength, report, reportData)
                 : kInitError;
  } else if (ResolvePath(service, path != nullptr ? path : "RVOExt", resolved, sizeof resolved)) {
    FolderWalk walk{ctx, installArgument, resolved, filter, filterLength, report, reportData};
    (void)service->visitFolderFiles(resolved, ".so", VisitExtension, &walk);
  }
  if (gWrappersUsed > start) {
    // All older-interface libraries loaded by this call become one run of records, ended here and
    // installed together; current-interface libraries were installed one by one in LoadCurrent.
    gWrappers[gWrappersUsed++] = {};  // the run's end record
    if (StatusCode st = InstallNativeLibrary(ctx, gWrappers + start, true); st != kOk) return st;
  }
  return result;
}
