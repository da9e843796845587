// What the engine's two faces share: the status codes, interned names, the
// layout of values and the numbers of the standard descriptors. Hosts reach
// it through engine/hostface.h, natives through engine/nativeface.h. Part of
// the engine's face for library authors and hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/extension_abi.h"

// Interned names are negative offsets from the end of the symbol area; 0 is no name.
using SymbolId = int32_t;

// ---------------------------------------------------------------------------
// Status codes. Codes 1..1000 index the engine's message table; negative codes
// are user error identifiers (their SymbolId).

constexpr StatusCode kOk = 0;
// The failures for room in one of the engine's regions (engine/regionroom.h
// names the regions). Each stack has two: the second is raised for a named
// variable, whose message names it.
constexpr StatusCode kDescStackFull = 1;
constexpr StatusCode kDescStackFullToo = 2;
constexpr StatusCode kDataStackFull = 3;
constexpr StatusCode kDataStackFullToo = 4;
constexpr StatusCode kHeapFull = 5;
constexpr StatusCode kCodeOverflow = 6;

// The engine's four regions, in their order in the block, and the region a
// failure for room names (kNone for every other status).
enum class EngineRegion { kNone, kDataStack, kHeap, kDescStack, kCode };
constexpr EngineRegion RegionOfStatus(StatusCode st) {
  switch (st) {
    case kDescStackFull:
    case kDescStackFullToo:
      return EngineRegion::kDescStack;
    case kDataStackFull:
    case kDataStackFullToo:
      return EngineRegion::kDataStack;
    case kHeapFull:
      return EngineRegion::kHeap;
    case kCodeOverflow:
      return EngineRegion::kCode;
    default:
      return EngineRegion::kNone;
  }
}
// The status that names a region to a host's growth (the first of a pair).
constexpr StatusCode StatusOfRegion(EngineRegion region) {
  switch (region) {
    case EngineRegion::kDescStack:
      return kDescStackFull;
    case EngineRegion::kDataStack:
      return kDataStackFull;
    case EngineRegion::kHeap:
      return kHeapFull;
    case EngineRegion::kCode:
      return kCodeOverflow;
    default:
      return kOk;
  }
}
constexpr StatusCode kSymbTableTooLarge = 7;
constexpr StatusCode kOutOfMem = 8;
constexpr StatusCode kNoConvergence = 9;
constexpr StatusCode kUserError = 10;
constexpr StatusCode kUnknownError = 11;
constexpr StatusCode kIllegal = 12;
constexpr StatusCode kCallDepthExceeded = 13;  // identifier stackOverflow, like 1
constexpr StatusCode kIncompSize = 20;
constexpr StatusCode kBadSize = 21;
constexpr StatusCode kNonVector = 22;
constexpr StatusCode kNonColumnVector = 23;
constexpr StatusCode kNonRowVector = 24;
constexpr StatusCode kNonMatrix = 25;
constexpr StatusCode kNonSquareMatrix = 26;
constexpr StatusCode kBadIndexType = 27;
constexpr StatusCode kNonIntegerIndex = 28;
constexpr StatusCode kIndexOutOfRange = 29;
constexpr StatusCode kDelMultipleDim = 30;
constexpr StatusCode kBadListIndex = 31;
constexpr StatusCode kWrongNumInd = 32;
constexpr StatusCode kIncompSelectionSize = 33;  // identifier incompSize, like 20
constexpr StatusCode kBadDim = 34;
constexpr StatusCode kWrongVarType = 35;
constexpr StatusCode kVarargoutNotList = 36;
constexpr StatusCode kNonStructVar = 37;  // identifier wrongVarType, like 35
constexpr StatusCode kNonListVar = 38;    // identifier wrongVarType, like 35
constexpr StatusCode kUndefField = 39;
constexpr StatusCode kInvalidFieldAccess = 40;
constexpr StatusCode kIncompAsgnSize = 41;
constexpr StatusCode kWrongBoolType = 42;
constexpr StatusCode kWrongTypeInternal = 43;  // an accessor's answer; handlers report kWrongType
constexpr StatusCode kWrongType = 44;
constexpr StatusCode kInvalidID = 100;
constexpr StatusCode kSemAlrdyUnlocked = 101;
constexpr StatusCode kNonIntArg = 102;
constexpr StatusCode kOutOfRangeArg = 103;
constexpr StatusCode kNonScalarArg = 104;
constexpr StatusCode kNonObjectArg = 105;
constexpr StatusCode kNonPermutation = 106;
constexpr StatusCode kBadArg = 107;
constexpr StatusCode kUnknownOpt = 108;
constexpr StatusCode kObjTooLarge = 109;
constexpr StatusCode kUndefVar = 120;
constexpr StatusCode kUndefFun = 121;
constexpr StatusCode kUndefFunOrVar = 122;
constexpr StatusCode kUndefArgin = 123;
constexpr StatusCode kTooManyArgin = 124;
constexpr StatusCode kTooFewArgin = 125;
constexpr StatusCode kTooManyArgout = 126;
constexpr StatusCode kTooFewArgout = 127;
constexpr StatusCode kNotEnoughVarargoutEl = 128;
constexpr StatusCode kFreeListAssignment = 129;
constexpr StatusCode kSyntaxErr = 150;
constexpr StatusCode kMissingFunName = 151;
constexpr StatusCode kBadFunHeader = 152;
constexpr StatusCode kBadDefinition = 153;
constexpr StatusCode kMisplacedVarargin = 154;
constexpr StatusCode kMisplacedVarargout = 155;
constexpr StatusCode kUnexpectedPersistent = 156;
constexpr StatusCode kBadLibName = 157;
constexpr StatusCode kIncludeNotPermitted = 158;
constexpr StatusCode kMissingExpr = 159;
constexpr StatusCode kUnexpectedExpr = 160;
constexpr StatusCode kIncompleteExpr = 161;
constexpr StatusCode kBadForAssignment = 162;
constexpr StatusCode kBadVarName = 163;
constexpr StatusCode kUnterminatedString = 164;
constexpr StatusCode kUnknownEscape = 165;
constexpr StatusCode kUnexpectedComma = 166;
constexpr StatusCode kUnexpectedSemicolon = 167;
constexpr StatusCode kUnexpectedRightPar = 168;
constexpr StatusCode kUnexpectedRightBracket = 169;
constexpr StatusCode kUnexpectedRightBrace = 170;
constexpr StatusCode kUnexpectedColon = 171;
constexpr StatusCode kMisplacedListFlattening = 172;
constexpr StatusCode kUnsupportedIntSize = 173;
constexpr StatusCode kUnrecognizedToken = 174;
constexpr StatusCode kMisplacedEnd = 175;
constexpr StatusCode kMisplacedBeginning = 176;
constexpr StatusCode kMisplacedMatrixrow = 177;
constexpr StatusCode kMisplacedMatrixcol = 178;
constexpr StatusCode kWrongIndex = 179;
constexpr StatusCode kCompOutOfMemory = 180;
constexpr StatusCode kTooManyNestedSubexpr = 181;
constexpr StatusCode kVarTableOverflow = 182;
constexpr StatusCode kExprTooLarge = 183;
constexpr StatusCode kTooManyNestedPar = 184;
constexpr StatusCode kTooManyNestedBlocks = 185;
constexpr StatusCode kIncorrectNargin = 186;
constexpr StatusCode kIncorrectNargout = 187;
constexpr StatusCode kTooManyIndices = 188;
constexpr StatusCode kVarNotFound = 189;
constexpr StatusCode kUnboundedConstruct = 190;
constexpr StatusCode kUnexpectedEnd = 191;
constexpr StatusCode kUnexpectedElse = 192;
constexpr StatusCode kUnexpectedCase = 193;
constexpr StatusCode kUnexpectedCatch = 194;
constexpr StatusCode kUnexpectedBreak = 195;
constexpr StatusCode kUnexpectedUntil = 196;
constexpr StatusCode kReusedVarName = 197;
constexpr StatusCode kTooManyUserFun = 198;
constexpr StatusCode kFunAlreadyDefined = 199;
constexpr StatusCode kFunNotFound = 200;
constexpr StatusCode kUnknownFun = 201;
constexpr StatusCode kUnexpectedExprEnd = 202;
constexpr StatusCode kUnexpectedStatement = 203;
constexpr StatusCode kNullName = 204;
constexpr StatusCode kNameTooLong = 205;
constexpr StatusCode kBadFunRef = 206;
constexpr StatusCode kBadAnonFun = 207;
constexpr StatusCode kUnexpectedFunHeader = 208;
constexpr StatusCode kUnexpectedEndFunction = 209;
constexpr StatusCode kUnexpectedConstDef = 210;
constexpr StatusCode kExpectedFunHeader = 211;
constexpr StatusCode kBadAsgnVar = 212;
constexpr StatusCode kBadForVar = 213;
constexpr StatusCode kSrcNotFound = 214;
constexpr StatusCode kLibNotFound = 215;
constexpr StatusCode kIncludeSyntax = 216;
constexpr StatusCode kIncludeDepth = 217;
constexpr StatusCode kFileNotFound = 300;  // also a source or help hook's "not mine": try the next one
constexpr StatusCode kBadFileId = 301;     // stream hook: not my descriptor
constexpr StatusCode kIoErr = 302;
constexpr StatusCode kSeekErr = 303;
constexpr StatusCode kTooManyOpenFiles = 304;
constexpr StatusCode kEof = 305;
constexpr StatusCode kTimeout = 306;
constexpr StatusCode kUnknownCharset = 307;
constexpr StatusCode kOsError = 308;
constexpr StatusCode kBadContext = 400;
constexpr StatusCode kAssert = 401;
constexpr StatusCode kCancelled = 402;  // a handler cancelled itself: ended silently, shown by nobody
constexpr StatusCode kSecViolation = 403;
constexpr StatusCode kSecViolationGlobal = 404;
constexpr StatusCode kSuspended = 500;
constexpr StatusCode kHalted = 501;
constexpr StatusCode kWouldBlock = 502;
constexpr StatusCode kWaitingForInput = 503;
constexpr StatusCode kYield = 504;
constexpr StatusCode kDebugStop = 505;
constexpr StatusCode kInitError = 600;
constexpr StatusCode kNotSupported = 1000;
// Raised by the plot stores above the engine; the engine carries its message
// ahead of every library's table.
constexpr StatusCode kPlotOverflow = 10001;

// An accessor's kWrongTypeInternal (a value of another kind) is reported to
// the user as kWrongType; every other status passes unchanged.
[[nodiscard]] constexpr StatusCode ReportedStatus(StatusCode st) { return st == kWrongTypeInternal ? kWrongType : st; }

// ---------------------------------------------------------------------------
// Values. A value is a ValueDescriptor (three 32-bit words on the descriptor
// stack) plus a run of 8-byte cells on the data stack. Composite values embed
// their elements, so a nested value is one contiguous run of cells.

union Cell {
  double f;
  int64_t i;
  uint64_t u;
  int32_t iw[2];
  uint32_t w[2];
  uint16_t h[4];
  uint8_t b[8];
};
static_assert(sizeof(Cell) == 8);

// Flags of descriptor word 0. No flag but kComplex: a plain 2-D double matrix.
enum ValueKind : uint32_t {
  kComplex = 0x01,    // only on plain double matrices
  kBoxed = 0x02,      // the cells hold a typed payload
  kComposite = 0x04,  // the cells hold a sequence of elements
  kLink = 0x08,       // global/persistent link in the heap; a reference on the stack
  kVoid = 0x10,       // no value; never displayed
  kTagged = 0x20,     // no cells, the integer in word 2
};

struct ValueDescriptor {
  uint32_t kind;
  int32_t cells;
  int32_t extra;  // columns of a plain matrix, subtype, or the tagged integer
};
static_assert(sizeof(ValueDescriptor) == 12);

enum BoxedSubtype : int32_t {
  kInlineFunction = 1,
  kFunctionRef = 2,
  kNumericArray = 3,  // integer classes, single, double with more than 2 dims
  kCharArray = 4,
  kLogicalArray = 5,
  kFirstNativeClass = 6,  // objects of native libraries: the subtype is the class id
};

// Composite subtypes; a negative subtype is an object whose class is that SymbolId.
enum CompositeSubtype : int32_t {
  kList = 0,
  kStruct = 1,
  kCellArray = 2,
  kStructArray = 3,
  kFreeList = 4,
};

enum ElementClass : uint32_t {
  kInt8 = 1,
  kInt16 = 2,
  kInt32 = 4,
  kInt64 = 8,
  kUint8 = 129,   // also the class of logical arrays
  kUint16 = 130,  // also the class of character arrays
  kUint32 = 132,
  kUint64 = 136,
  kDouble = 64,
  kComplexDouble = 65,
  kSingle = 66,
  kComplexSingle = 67,
};

// Each element of a composite: the element's own descriptor plus its field name.
struct CompositeElementHeader {
  uint32_t kind;
  int32_t cells;
  int32_t extra;
  SymbolId name;  // 0 for unnamed elements
};
static_assert(sizeof(CompositeElementHeader) == 2 * sizeof(Cell));

constexpr int64_t kMaxIntegerElements = 100'000'000;       // integer, char, logical; kObjTooLarge beyond
constexpr int64_t kMaxFloatArrayElements = 1'073'741'823;  // boxed double/single; kObjTooLarge beyond
constexpr int64_t kMaxPlainCells = 2'147'483'647;          // plain double matrix; kObjTooLarge beyond
constexpr int kMaxDims = 32;

// Bytes one element of a class takes (real and imaginary part together).
constexpr int ElementBytes(uint32_t cls) {
  switch (cls) {
    case kDouble:
      return 8;
    case kComplexDouble:
      return 16;
    case kSingle:
      return 4;
    case kComplexSingle:
      return 8;
    default:
      return static_cast<int>(cls & 0x7F);
  }
}

constexpr bool IsKnownElementClass(uint32_t cls) {
  switch (cls) {
    case kInt8:
    case kInt16:
    case kInt32:
    case kInt64:
    case kUint8:
    case kUint16:
    case kUint32:
    case kUint64:
    case kDouble:
    case kComplexDouble:
    case kSingle:
    case kComplexSingle:
      return true;
    default:
      return false;
  }
}

constexpr bool IsComplexClass(uint32_t cls) { return cls == kComplexDouble || cls == kComplexSingle; }

constexpr bool IsFloatClass(uint32_t cls) {
  return cls == kDouble || cls == kComplexDouble || cls == kSingle || cls == kComplexSingle;
}

constexpr bool IsIntegerClass(uint32_t cls) { return IsKnownElementClass(cls) && !IsFloatClass(cls); }

// The ArrayHeader is {class, ndims, dims...} padded to whole cells; the
// elements start at this payload cell.
constexpr int ArrayDataCell(int ndims) { return (ndims + 3) / 2; }

// Payload cells of a boxed array: header cells plus the element bytes rounded up.
constexpr int64_t ArrayPayloadCells(uint32_t cls, int ndims, int64_t count) {
  return ArrayDataCell(ndims) + (count * ElementBytes(cls) + 7) / 8;
}

// Rows of a plain double matrix: cells / columns, halved when complex.
inline int32_t PlainRows(const ValueDescriptor& d) {
  if (d.extra == 0) return 0;
  return d.cells / d.extra / ((d.kind & kComplex) ? 2 : 1);
}

// Writes {class, ndims, dims..., pad} at the start of a boxed array's payload
// and returns the cell at which the elements start.
Cell* WriteArrayHeader(Cell* payload, uint32_t cls, const uint32_t* dims, int ndims);

// Brings a dimension list to the constructors' canonical form: at least two
// dimensions, trailing ones beyond the second dropped, any zero making 0 x 0.
// Returns the new number of dimensions.
int NormalizeDimensions(uint32_t* dims, int ndims);

// Storage index of 0-based subscripts: pages of rows x columns, each row by
// row, the third dimension varying fastest among the pages.
int64_t ArrayElementIndex(const uint32_t* dims, int ndims, const uint32_t* subs);

// ---------------------------------------------------------------------------
// The standard descriptors, which "+write" and "+read" hooks serve and
// natives write to and read from.

constexpr int32_t kStdinDescriptor = 0;
constexpr int32_t kStdoutDescriptor = 1;
constexpr int32_t kStderrDescriptor = 2;
constexpr int32_t kQuietDescriptor = 3;  // dropped silently when no writer is registered
constexpr int32_t kHelpDescriptor = 4;
constexpr int32_t kMemoryDescriptor = 5;  // never reaches the hooks
constexpr int32_t kAllDescriptors = -1;   // "+fclose": close every descriptor of the hook
constexpr int32_t kFirstRangeDescriptor = 1024;

// Codes of ControlDescriptor; other codes reach the hooks unchanged.
enum DescriptorControl : int32_t {
  // argument: 1 when the last line read ended on a CR, so that an LF next
  // ends that line and is no more input; answer: non-zero at end of file
  kControlEof = 0,
  kControlSeekStart = 1,  // argument: offset
  kControlSeekCurrent = 2,
  kControlSeekEnd = 3,
  kControlTell = 4,  // answer: the position
  kControlFlush = 5,
  kControlClear = 6,
  kControlBeforeRead = 7,  // sent before a raw read; the answer is ignored
};
