// Value display: disp, the "name =" display of unterminated statements, the
// row printers of each class, the summaries of arrays and composites, and the
// format builtin that sets how numbers are shown.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corelib/corelib.h"
#include "engine/builtinsupport.h"
#include "engine/engine.h"
#include "engine/values/textformat.h"
#include "engine/values/valuestack.h"

namespace {

// A line under construction in the scratch space. Writing it out and ending a
// row both poll for a break, so a huge value can be interrupted mid-display.
struct Line {
  // The engine context and the descriptor every write of this line goes to.
  EngineContext* ctx;
  int32_t fd;
  // The buffer comes from TakeScratch and is at most 1 MiB. Appends go through helpers that take
  // size as the limit, and pos is the next byte to fill.
  char* buf;
  int size;
  int pos = 0;

  // When the write fails, pos is left as it was and the failure is returned. Otherwise the break
  // poll runs on every call, even when nothing was pending, so EndRow on an empty line still
  // checks for an interrupt.
  [[nodiscard]] StatusCode Flush() {
    if (pos > 0)
      if (StatusCode st = WriteToDescriptor(ctx, fd, buf, pos); st != kOk) return st;
    pos = 0;
    return PollBreak(ctx) ? kHalted : kOk;
  }
  // Writes out once the line is within 30 bytes of the end.
  [[nodiscard]] StatusCode Spill() { return pos >= size - 30 ? Flush() : kOk; }
  // The pending text is written before the newline, so the row's characters come out ahead of its
  // line end.
  [[nodiscard]] StatusCode EndRow() {
    if (StatusCode st = Flush(); st != kOk) return st;
    if (StatusCode st = WriteNewlineToDescriptor(ctx, fd); st != kOk) return st;
    return kOk;
  }
  // Appends a C string through the bounded append helper, limited by size.
  void Text(const char* t) { AppendText(buf, &pos, t, size); }
};

// The numbers shown for one array: its parts and how each element is read.
struct Numbers {
  // Exactly one precision is in use. A non-null re selects the double view; otherwise sre and sim
  // are read and widened to double.
  const double* re = nullptr;
  const double* im = nullptr;
  const float* sre = nullptr;
  const float* sim = nullptr;
  double Re(int64_t k) const { return re ? re[k] : static_cast<double>(sre[k]); }
  // A real array answers 0 for every imaginary part, so printers can treat real and complex data
  // alike.
  double Im(int64_t k) const { return re ? (im ? im[k] : 0.0) : (sim ? static_cast<double>(sim[k]) : 0.0); }
  // Complexity follows the imaginary pointer of whichever precision is in use.
  bool Complex() const { return re ? im != nullptr : sim != nullptr; }
};

// Holds the engine's display fields. Settings reads them all and StoreSettings writes them all
// back, so hostWord and hostFlag pass through unchanged. format holds the letters that
// FormatBuiltin stores ('f', 'e', 'g', 'n', 'F', '+' or one of d u o x b), and imagUnit is 'i' or
// 'j'.
struct DisplaySettings {
  char format;
  int32_t digits;
  char imagUnit;
  bool loose;
  int32_t hostWord;
  bool hostFlag;
};

// More digits than a double carries, yet a field width from it cannot
// overflow: the host passes on whatever count its settings file holds.
constexpr int32_t kMaxDisplayDigits = 99;

// Reads the settings afresh on each call. The clamp turns a negative digit count into 0 and
// anything above 99 into 99.
DisplaySettings Settings(EngineContext* ctx) {
  DisplaySettings s{};
  GetEngineDisplayFormat(ctx, &s.format, &s.digits, &s.imagUnit, &s.loose, &s.hostWord, &s.hostFlag);
  s.digits = std::clamp(s.digits, 0, kMaxDisplayDigits);
  return s;
}

// Writes every field back, including those FormatBuiltin never changes.
void StoreSettings(EngineContext* ctx, const DisplaySettings& s) {
  SetEngineDisplayFormat(ctx, s.format, s.digits, s.imagUnit, s.loose, s.hostWord, s.hostFlag);
}

// True when every part is integer-valued (NaN counts) and below the bound.
bool AllSmallIntegers(const Numbers& n, int64_t count, double bound) {
  // One pass over the real parts, and a second over the imaginary parts only when the data is
  // complex.
  for (int pass = 0; pass < (n.Complex() ? 2 : 1); ++pass)
    for (int64_t k = 0; k < count; ++k) {
      const double x = pass == 0 ? n.Re(k) : n.Im(k);
      if (std::isnan(x)) continue;
      // floor(x + 0.5) equals x only for whole numbers. For 2.5 it gives 3, so 2.5 fails. Infinity
      // passes the first test but fails the bound, which is strict: with bound 1e5, 99999 passes
      // and 100000 fails.
      if (std::floor(x + 0.5) != x || std::fabs(x) >= bound) return false;
    }
  return true;
}

// A double to a 64-bit integer by truncation, saturating so that NaN and
// values out of range never reach an undefined conversion.
int64_t SaturateToInt64(double x) {
  if (std::isnan(x)) return 0;
  // The literal rounds to 2^63 as a double, so every value from 2^63 up saturates. Anything
  // smaller converts with a defined result.
  if (x >= 9223372036854775807.0) return INT64_MAX;
  // -2^63 is exact in a double. At or below it the result is INT64_MIN.
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The sign shown for one element in '+' mode. A positive real part gives '+', a negative or NaN
// real part gives '-', a zero real part with a nonzero imaginary part gives 'I', and all-zero
// gives a blank. For example, 0+3i shows 'I', and -0.0 with a zero imaginary part shows a blank.
void AppendPlusSign(Line& l, double re, double im) {
  char c = ' ';
  if (re > 0)
    c = '+';
  else if (re < 0 || std::isnan(re))
    c = '-';
  else if (im != 0)
    c = 'I';
  AppendChars(l.buf, &l.pos, &c, 1, l.size);
}

// One element of a double or single page: a blank, then the field.
void AppendElement(Line& l, const Numbers& n, int64_t k, int precision, char letter, bool integerLetters) {
  // The settings are read here only for the imaginary-unit letter of complex fields.
  const DisplaySettings s = Settings(l.ctx);
  // The field is five wider than the precision: precision 4 gives width 9.
  const int width = precision + 5;
  AppendChars(l.buf, &l.pos, " ", 1, l.size);
  if (integerLetters) {
    // The value is truncated and saturated to 64 bits. A negative value cast to unsigned appears
    // in two's complement under x, o and b.
    const int64_t v = SaturateToInt64(n.Re(k));
    switch (letter) {
      case 'd':
      case 'u':
        FormatDecimal64(l.buf, &l.pos, v, l.size, {.width = width, .blank = true, .isUnsigned = letter == 'u'});
        return;
      case 'x':
        FormatHex64(l.buf, &l.pos, static_cast<uint64_t>(v), l.size, {.width = width, .alternate = true});
        return;
      case 'o':
        FormatOctal64(l.buf, &l.pos, static_cast<uint64_t>(v), l.size, {.width = width, .alternate = true});
        return;
      // Every letter other than d, u, x and o lands here, which in practice is 'b'.
      default:
        FormatBinary64(l.buf, &l.pos, static_cast<uint64_t>(v), l.size, {.width = width, .alternate = true});
        return;
    }
  }
  // A complex field is 2 * precision + 8 wide, so 16 at precision 4.
  if (n.Complex())
    FormatComplex(l.buf, &l.pos, n.Re(k), n.Im(k), precision, letter, l.size,
                  {.width = 2 * precision + 8, .unitLetter = static_cast<char>(s.imagUnit)});
  else
    FormatDouble(l.buf, &l.pos, n.Re(k), precision, letter, l.size, {.width = width});
}

// These are the five letters that 'format int' accepts as its second word.
bool IsIntegerLetter(char c) { return c == 'd' || c == 'u' || c == 'o' || c == 'x' || c == 'b'; }

// The precision and letter of a double (or single) page.
void ChoosePrecision(EngineContext* ctx, const Numbers& n, int64_t count, bool single, int* precision, char* letter) {
  // The letter and digit count start from the stored settings.
  const DisplaySettings s = Settings(ctx);
  *letter = static_cast<char>(s.format);
  *precision = s.digits;
  // Bank format 'F' becomes 'f' and keeps its digits (2), skipping the whole-number reduction
  // below.
  if (*letter == 'F') {
    *letter = 'f';
  } else if (single) {
    // Single pages drop to precision 0 when every part is a whole number below 1e5, whatever the
    // letter.
    if (AllSmallIntegers(n, count, 1e5)) *precision = 0;
  } else if (*letter == 'f') {
    // Double pages do this only under 'f', with bound 1e7. Under format short, [1 2 3] shows with
    // precision 0, while [1 2.5] keeps 4.
    if (AllSmallIntegers(n, count, 1e7)) *precision = 0;
  }
  // Singles are capped at 7 digits.
  if (single) *precision = std::min(*precision, 7);
  *precision = std::max(*precision, 0);
}

// Rows of a double or single page, stored row after row.
[[nodiscard]] StatusCode DisplayFloatRows(Line& l, int32_t rows, int32_t cols, const Numbers& n, bool single,
                                          bool suffix, bool rowMode) {
  // An empty array prints " []" and ends the row in row mode. In short form it prints "[]" and
  // leaves the row open for the caller.
  if (rows == 0 || cols == 0) {
    l.Text(rowMode ? " []" : "[]");
    return rowMode ? l.EndRow() : kOk;
  }
  // The count is computed in 64 bits, so rows * cols cannot overflow int32.
  const int64_t count = int64_t{rows} * cols;
  const char format = static_cast<char>(Settings(l.ctx).format);
  // In '+' mode each element is a single sign character with no separator, one row per output
  // line.
  if (format == '+') {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        const int64_t k = int64_t{r} * cols + c;
        AppendPlusSign(l, n.Re(k), n.Im(k));
        if (StatusCode st = l.Spill(); st != kOk) return st;
      }
      if (StatusCode st = rowMode ? l.EndRow() : kOk; st != kOk) return st;
    }
    return kOk;
  }
  int precision = 0;
  char letter = 'g';
  ChoosePrecision(l.ctx, n, count, single, &precision, &letter);
  // Only double pages take the integer-letter path; single pages always go through the float
  // formatters.
  const bool integerLetters = !single && IsIntegerLetter(letter);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t k = int64_t{r} * cols + c;
      // Row mode pads each element to a fixed field. The short form of a composite element writes
      // it unpadded.
      if (rowMode) {
        AppendElement(l, n, k, precision, letter, integerLetters);
      } else if (n.Complex()) {
        FormatComplex(l.buf, &l.pos, n.Re(k), n.Im(k), precision, letter, l.size,
                      {.unitLetter = static_cast<char>(Settings(l.ctx).imagUnit)});
      } else {
        FormatDouble(l.buf, &l.pos, n.Re(k), precision, letter, l.size);
      }
      // The suffix names the class right after the value ("single"), or after a blank and in
      // parentheses for a complex value. It is asked for only for a 1x1 single.
      if (suffix) l.Text(n.Complex() ? " (single)" : "single");
      // Checked after every element, so a long row is written out in pieces before the buffer
      // fills.
      if (StatusCode st = l.Spill(); st != kOk) return st;
    }
    if (rowMode)
      if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  return kOk;
}

// Builds names such as "int16" or "uint8" from the element size in bytes times 8.
void AppendIntegerClassName(Line& l, int bytes, bool isUnsigned) {
  l.Text(isUnsigned ? "uint" : "int");
  FormatDecimal32(l.buf, &l.pos, bytes * 8, l.size);
}

// Widens one element to int64. A uint64 is read bit for bit, so values above INT64_MAX come out
// negative; callers pass isUnsigned on so the formatter and the sign test read them correctly.
int64_t IntegerElement(const void* data, int bytes, bool isUnsigned, int64_t k) {
  switch (bytes) {
    case 1:
      return isUnsigned ? int64_t{static_cast<const uint8_t*>(data)[k]} : static_cast<const int8_t*>(data)[k];
    case 2:
      return isUnsigned ? int64_t{static_cast<const uint16_t*>(data)[k]} : static_cast<const int16_t*>(data)[k];
    case 4:
      return isUnsigned ? int64_t{static_cast<const uint32_t*>(data)[k]} : static_cast<const int32_t*>(data)[k];
    default:
      return static_cast<const int64_t*>(data)[k];
  }
}

[[nodiscard]] StatusCode DisplayIntegerRows(Line& l, int bytes, bool isUnsigned, int32_t rows, int32_t cols,
                                            const void* data, bool suffix, bool rowMode, bool plusMode) {
  if (rows == 0 || cols == 0) {
    l.Text(rowMode ? " []" : "[]");
    return rowMode ? l.EndRow() : kOk;
  }
  int width = 0;
  // The width is the digits of the widest value plus one separating blank, plus one for a minus
  // sign when signed. uint8 gives 3 + 1 = 4 and int8 gives 5; uint16, uint32 and uint64 give 6, 11
  // and 21. The short form pads nothing.
  if (rowMode) width = (bytes == 1 ? 4 : bytes == 2 ? 6 : bytes == 4 ? 11 : 21) + (isUnsigned ? 0 : 1);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t v = IntegerElement(data, bytes, isUnsigned, int64_t{r} * cols + c);
      // DisplayPage turns plus mode on only for two or more elements, so an integer scalar still
      // shows its number.
      if (plusMode) {
        // Unsigned 64-bit values above the signed range are positive too.
        const char sign = v == 0 ? ' ' : (!isUnsigned && v < 0) ? '-' : '+';
        AppendChars(l.buf, &l.pos, &sign, 1, l.size);
      } else {
        FormatDecimal64(l.buf, &l.pos, v, l.size, {.width = width, .isUnsigned = isUnsigned});
        // The class name follows the number directly, as in "5int8".
        if (suffix) AppendIntegerClassName(l, bytes, isUnsigned);
      }
      if (StatusCode st = l.Spill(); st != kOk) return st;
    }
    if (rowMode)
      if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  return kOk;
}

// One character of the count units at chars (two for a surrogate pair):
// through the charset encoder from 128 up when there is one, else its low
// byte. Answers the units taken.
int AppendCharacter(Line& l, const uint16_t* chars, int64_t count) {
  // Codes from 128 up are offered to the charset encoder first. Only when it takes no units does
  // the low byte go out, so 0x263A without an encoder writes 0x3A.
  if (chars[0] >= 128)
    if (const int taken = EncodeCharWithCharset(l.ctx, chars, count, l.buf, &l.pos, l.size); taken > 0) return taken;
  const char b = static_cast<char>(chars[0] & 0xFF);
  AppendChars(l.buf, &l.pos, &b, 1, l.size);
  return 1;
}

// An empty char array shows as " ''" on its own line.
[[nodiscard]] StatusCode DisplayCharRows(Line& l, int32_t rows, int32_t cols, const uint16_t* data) {
  if (rows == 0 || cols == 0) {
    l.Text(" ''");
    return l.EndRow();
  }
  for (int32_t r = 0; r < rows; ++r) {
    const uint16_t* row = data + int64_t{r} * cols;
    for (int32_t c = 0; c < cols;) {
      // A line feed code (10) is not written. It ends the output line, so one char row can print
      // as several lines.
      if (row[c] == 10) {
        if (StatusCode st = l.EndRow(); st != kOk) return st;
        ++c;
        continue;
      }
      // Advances by the units consumed, two for a surrogate pair. The remaining count stops a pair
      // from reaching into the next row.
      c += AppendCharacter(l, row + c, cols - c);
      if (StatusCode st = l.Spill(); st != kOk) return st;
    }
    if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  return kOk;
}

// An empty logical array shows " []", and a 1x1 shows "true" or "false" even in plus mode. Other
// sizes use " T"/" F", or "+"/blank in plus mode.
[[nodiscard]] StatusCode DisplayLogicalRows(Line& l, bool plusMode, int32_t rows, int32_t cols, const uint8_t* data) {
  if (rows == 0 || cols == 0) {
    l.Text(" []");
    return l.EndRow();
  }
  if (rows == 1 && cols == 1) {
    l.Text(data[0] ? "true" : "false");
    return l.EndRow();
  }
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const bool b = data[int64_t{r} * cols + c] != 0;
      l.Text(plusMode ? (b ? "+" : " ") : (b ? " T" : " F"));
      if (StatusCode st = l.Spill(); st != kOk) return st;
    }
    if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Boxed and plain arrays.

enum class ArrayClass { kDouble, kSingle, kInteger, kChar, kLogical };

// Filled by FetchArray. numbers serves double and single data; ints, bytes and isUnsigned serve
// integer, char and logical data.
struct ArrayView {
  ArrayClass cls = ArrayClass::kDouble;
  int ndims = 0;
  int32_t dims[kMaxDims] = {};
  int64_t count = 0;
  Numbers numbers;
  const void* ints = nullptr;
  int bytes = 0;
  bool isUnsigned = false;
};

// Fetches the top value's data by the accessors, in the order double,
// integer (char and logical too), single; false when none applies.
bool FetchArray(EngineContext* ctx, ArrayView* a) {
  double* re = nullptr;
  double* im = nullptr;
  // Double is tried first.
  if (GetDoubleArrayArg(ctx, 0, &a->ndims, a->dims, &a->count, &re, &im) == kOk) {
    a->cls = ArrayClass::kDouble;
    a->numbers.re = re;
    a->numbers.im = im;
    return true;
  }
  void* ints = nullptr;
  // The integer accessor also accepts char and logical data. Those are then told apart by their
  // own tests, char before logical.
  if (GetIntegerArrayArg(ctx, 0, &a->ndims, a->dims, &a->count, &a->bytes, &a->isUnsigned, &ints) == kOk) {
    a->ints = ints;
    a->cls = IsCharArg(ctx, 0) ? ArrayClass::kChar : IsLogicalArg(ctx, 0) ? ArrayClass::kLogical : ArrayClass::kInteger;
    return true;
  }
  float* sre = nullptr;
  float* sim = nullptr;
  // Single is tried last.
  if (GetSingleArrayArg(ctx, 0, &a->ndims, a->dims, &a->count, &sre, &sim) == kOk) {
    a->cls = ArrayClass::kSingle;
    a->numbers.sre = sre;
    a->numbers.sim = sim;
    return true;
  }
  return false;
}

// Gives 0 for double, -1 for single, and the element size otherwise. For char and logical this
// size is ignored, because AppendArraySummary checks isChar and isLogical first; -2 and -3 stand
// for cell and struct there.
int ClassCode(const ArrayView& a) {
  switch (a.cls) {
    case ArrayClass::kDouble:
      return 0;
    case ArrayClass::kSingle:
      return -1;
    default:
      return a.bytes;
  }
}

// One page of rows x columns starting at element offset.
[[nodiscard]] StatusCode DisplayPage(Line& l, const ArrayView& a, int64_t offset, bool scalar2d) {
  // A 1-D array shows as a single column.
  const int32_t rows = a.dims[0];
  const int32_t cols = a.ndims > 1 ? a.dims[1] : 1;
  const bool plus = Settings(l.ctx).format == '+';
  switch (a.cls) {
    case ArrayClass::kDouble:
    case ArrayClass::kSingle: {
      Numbers n = a.numbers;
      // Only pointers that are set are moved to the page, so null parts stay null and Complex()
      // still answers correctly.
      if (n.re) n.re += offset;
      if (n.im) n.im += offset;
      if (n.sre) n.sre += offset;
      if (n.sim) n.sim += offset;
      const bool single = a.cls == ArrayClass::kSingle;
      return DisplayFloatRows(l, rows, cols, n, single, single && scalar2d, true);
    }
    case ArrayClass::kChar:
      return DisplayCharRows(l, rows, cols, static_cast<const uint16_t*>(a.ints) + offset);
    case ArrayClass::kLogical:
      return DisplayLogicalRows(l, plus, rows, cols, static_cast<const uint8_t*>(a.ints) + offset);
    case ArrayClass::kInteger:
      // Integer data is reached through a byte offset, offset * bytes. For example, page 2 of a
      // 3x4 int16 array starts at element 12, which is byte 24.
      return DisplayIntegerRows(l, a.bytes, a.isUnsigned, rows, cols,
                                static_cast<const char*>(a.ints) + offset * a.bytes, scalar2d, true,
                                plus && int64_t{rows} * cols >= 2);
  }
  return kOk;
}

[[nodiscard]] StatusCode DisplayArray(Line& l, const ArrayView& a) {
  // twoD is true for any array with at most two dimensions.
  const bool twoD = a.ndims <= 2;
  // A scalar is 1x1 and at most 2-D.
  const bool scalar2d = twoD && a.count == 1 && a.dims[0] == 1;
  const bool numeric = a.cls == ArrayClass::kDouble || a.cls == ArrayClass::kSingle || a.cls == ArrayClass::kInteger;
  // A summary line such as "3x4 array" comes first for arrays above 2-D, numeric non-scalars and
  // empty logicals. Chars and non-empty logicals show without one.
  if (!twoD || (numeric && !scalar2d) || (a.cls == ArrayClass::kLogical && a.count == 0)) {
    AppendArraySummary(l.buf, l.size, &l.pos, ClassCode(a), a.isUnsigned, a.cls == ArrayClass::kLogical,
                       a.cls == ArrayClass::kChar, a.ndims, a.dims, -1);
    if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  // Arrays above three dimensions get the summary alone.
  if (a.ndims > 3) return kOk;
  if (twoD) return DisplayPage(l, a, 0, scalar2d);
  const bool loose = Settings(l.ctx).loose != 0;
  // One page is rows * cols elements. k * page is computed in 64 bits, so later pages cannot
  // overflow.
  const int64_t page = int64_t{a.dims[0]} * a.dims[1];
  for (int32_t k = 0; k < a.dims[2]; ++k) {
    // In loose mode a blank line separates pages, but none comes before the first.
    if (k > 0 && loose)
      if (StatusCode st = WriteNewlineToDescriptor(l.ctx, l.fd); st != kOk) return st;
    // Each page is headed "(:,:,k) =", with k counted from 1.
    if (StatusCode st = WriteToDescriptor(l.ctx, l.fd, "(:,:,", -1); st != kOk) return st;
    if (StatusCode st = WriteNumberToDescriptor(l.ctx, l.fd, k + 1); st != kOk) return st;
    if (StatusCode st = WriteToDescriptor(l.ctx, l.fd, ") =", -1); st != kOk) return st;
    if (StatusCode st = WriteNewlineToDescriptor(l.ctx, l.fd); st != kOk) return st;
    if (StatusCode st = DisplayPage(l, a, k * page, false); st != kOk) return st;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Composites: lists, structures, cells, structure arrays, free lists, objects.

bool IsObjectSubtype(int32_t subtype) { return subtype < 0 || subtype > kFreeList; }

void AppendSymbol(Line& l, SymbolId id) {
  AppendChars(l.buf, &l.pos, SymbolText(l.ctx, id), SymbolLength(l.ctx, id), l.size);
}

// The subtype value is used directly as the symbol id.
SymbolId ClassSymbol(int32_t subtype) { return subtype; }

// The short form of one element of a composite (kept on one line).
[[nodiscard]] StatusCode AppendShortForm(Line& l, CompositeElementHeader* e) {
  // Rebuilds a value descriptor from the element header, so plain, boxed and composite elements
  // are sorted by the same tests ShowTop uses.
  const ValueDescriptor d{e->kind, e->cells, e->extra};
  Cell* data = ElementData(e);
  const DisplaySettings s = Settings(l.ctx);
  // Nested composites are never expanded. An object shows its class name, and other composites
  // show one word; a list without cells shows "{}".
  if (d.kind & kComposite) {
    if (IsObjectSubtype(d.extra)) {
      AppendSymbol(l, ClassSymbol(d.extra));
      l.Text(" object");
      return kOk;
    }
    switch (d.extra) {
      case kList:
        l.Text(d.cells == 0 ? "{}" : "list");
        return kOk;
      case kStruct:
        l.Text("struct");
        return kOk;
      case kCellArray:
        l.Text("cell");
        return kOk;
      case kStructArray:
        l.Text("struct array");
        return kOk;
      // Reached for kFreeList and any other non-object subtype not named above.
      default:
        l.Text("free list");
        return kOk;
    }
  }
  // Plain values are real or complex matrices. The column count is kept in extra and the row count
  // comes from PlainRows.
  if (!(d.kind & kBoxed)) {
    const int32_t cols = d.extra;
    const int32_t rows = PlainRows(d);
    const bool complex = (d.kind & kComplex) != 0;
    const int64_t count = int64_t{rows} * cols;
    // An empty matrix shows "[]" and several elements show, for example, "real 3x4". A single
    // value is formatted with the stored digits and letter, without the whole-number reduction of
    // ChoosePrecision.
    if (count == 0) {
      l.Text("[]");
    } else if (count > 1) {
      l.Text(complex ? "complex " : "real ");
      FormatDecimal32(l.buf, &l.pos, rows, l.size);
      l.Text("x");
      FormatDecimal32(l.buf, &l.pos, cols, l.size);
    } else {
      const double re = data[0].f;
      // A complex scalar keeps its real part in cell 0 and its imaginary part in cell 1.
      const double im = complex ? data[1].f : 0;
      // In '+' mode this shows "+" when either part is nonzero, and a blank otherwise.
      if (s.format == '+')
        l.Text(re != 0 || im != 0 ? "+" : " ");
      else if (complex)
        FormatComplex(l.buf, &l.pos, re, im, s.digits, static_cast<char>(s.format), l.size,
                      {.unitLetter = static_cast<char>(s.imagUnit)});
      else
        FormatDouble(l.buf, &l.pos, re, s.digits, static_cast<char>(s.format), l.size);
    }
    return kOk;
  }
  // Boxed values other than arrays show a name. A function reference shows as "@name", and a
  // native class without a name shows "bin".
  switch (d.extra) {
    case kInlineFunction:
      l.Text("inline");
      return kOk;
    case kFunctionRef: {
      const char* name = nullptr;
      int length = 0;
      GetFunctionReferenceName(l.ctx, data, &name, &length);
      l.Text("@");
      AppendChars(l.buf, &l.pos, name, length, l.size);
      return kOk;
    }
    case kNumericArray:
    case kCharArray:
    case kLogicalArray:
      break;
    default: {
      const char* name = GetNativeClassName(l.ctx, d.extra);
      l.Text(name ? name : "bin");
      return kOk;
    }
  }
  // A boxed array: {class, ndims, dims...} then the elements.
  const auto* words = reinterpret_cast<const uint32_t*>(data);
  // Header words: the class, then ndims, then one word per dimension.
  const uint32_t cls = words[0];
  // ndims is capped at kMaxDims, so the dims loop and array below stay in bounds.
  const int ndims = static_cast<int>(std::min<uint32_t>(words[1], kMaxDims));
  int32_t dims[kMaxDims] = {};
  int64_t count = 1;
  for (int k = 0; k < ndims; ++k) count *= dims[k] = static_cast<int32_t>(words[2 + k]);
  const void* elements = data + ArrayDataCell(ndims);
  const bool scalar2d = ndims <= 2 && count == 1;
  // Char rows of at most 20 columns (1-D, 0xN or 1xN) are shown quoted. Longer or taller text gets
  // a summary instead.
  if (d.extra == kCharArray && ndims <= 2 && dims[0] <= 1 && (ndims < 2 || dims[1] <= 20)) {
    l.Text("'");
    const auto* chars = static_cast<const uint16_t*>(elements);
    // Stops within 10 bytes of the buffer end so the closing quote still fits. Codes 0 to 31 show
    // as '?'.
    for (int64_t k = 0; k < count && l.pos < l.size - 10;) {
      if (chars[k] <= 31) {
        l.Text("?");
        ++k;
      } else {
        k += AppendCharacter(l, chars + k, count - k);
      }
    }
    l.Text("'");
    return kOk;
  }
  if (d.extra == kLogicalArray && scalar2d) {
    l.Text(*static_cast<const uint8_t*>(elements) ? "true" : "false");
    return kOk;
  }
  // Integer scalars show with their class suffix, as in "5int8", where bit 0x80 of the class marks
  // unsigned; single scalars show with their suffix too. Double scalars show only the words
  // "scalar number".
  if (d.extra == kNumericArray && scalar2d) {
    if (IsIntegerClass(cls))
      return DisplayIntegerRows(l, ElementBytes(cls), (cls & 0x80) != 0, 1, 1, elements, true, false, false);
    if (cls == kSingle || cls == kComplexSingle) {
      Numbers n;
      n.sre = static_cast<const float*>(elements);
      if (cls == kComplexSingle) n.sim = n.sre + 1;
      return DisplayFloatRows(l, 1, 1, n, true, true, false);
    }
    l.Text("scalar number");
    return kOk;
  }
  // Integer class names appear only for numeric arrays. Every other class summarizes with code 0
  // plus its char or logical flag.
  const bool isInteger = IsIntegerClass(cls) && d.extra == kNumericArray;
  AppendArraySummary(l.buf, l.size, &l.pos, isInteger ? ElementBytes(cls) : 0, isInteger && (cls & 0x80) != 0,
                     d.extra == kLogicalArray, d.extra == kCharArray, ndims, dims, -1);
  return kOk;
}

[[nodiscard]] StatusCode DisplayComposite(Line& l, const ValueDescriptor& d, CompositeElementHeader* first) {
  const int32_t subtype = d.extra;
  // An object gets a header line with its class name, then its elements are shown below it.
  if (IsObjectSubtype(subtype)) {
    l.Text(" ");
    AppendSymbol(l, ClassSymbol(subtype));
    l.Text(" object");
    if (StatusCode st = l.EndRow(); st != kOk) return st;
  }
  // An empty free list prints nothing. An empty struct prints " (empty struct)" and any other
  // empty composite " {}".
  if (d.cells == 0) {
    if (subtype == kFreeList) return kOk;
    l.Text(subtype == kStruct ? " (empty struct)" : " {}");
    return l.EndRow();
  }
  // With under 100 bytes of buffer only the kind word is written, indexed by subtype in the order
  // list, struct, cell, struct array, free list. An object writes just an empty row.
  if (l.size < 100) {
    static constexpr const char* kWords[] = {" list", " struct", " cell", " struct array", " free list"};
    if (!IsObjectSubtype(subtype)) l.Text(kWords[subtype]);
    return l.EndRow();
  }
  // Cell and struct arrays show a size summary, such as "2x3 struct array (4 fields)", never their
  // contents.
  if (subtype == kCellArray || subtype == kStructArray) {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int32_t fields = -1;
    // A failure to read the composite's layout is reported as kWrongType.
    if (StatusCode st = GetCompositeInfo(&d, first, 0, &ndims, dims, nullptr, &fields, nullptr); st != kOk)
      return kWrongType;
    // A cell array without elements carries only its hidden size element, so it shows as the empty list does.
    if (subtype == kCellArray && std::any_of(dims, dims + ndims, [](int32_t n) { return n == 0; })) {
      l.Text(" {}");
      return l.EndRow();
    }
    AppendArraySummary(l.buf, l.size, &l.pos, subtype == kCellArray ? -2 : -3, false, false, false, ndims, dims,
                       subtype == kStructArray ? fields : -1);
    return l.EndRow();
  }
  // Lists and free lists go on one line, separated by commas. Structs and objects put one element
  // on each row.
  const bool listLike = subtype == kList || subtype == kFreeList;
  if (subtype == kList) l.Text(" {");
  int64_t used = 0;
  // The walk counts cells: each element adds its header cells plus its own cells, and stops once
  // the total reaches d.cells.
  for (CompositeElementHeader* e = first; used < d.cells; e = NextElement(e)) {
    used += kElementHeaderCells + e->cells;
    // A named element shows as "name: value".
    if (e->name != 0) {
      AppendSymbol(l, e->name);
      l.Text(": ");
    }
    if (StatusCode st = AppendShortForm(l, e); st != kOk) return st;
    if (listLike) {
      // The comma goes only between elements, never after the last. The line is written out within
      // 30 bytes of its end.
      if (used < d.cells) l.Text(",");
      if (l.pos >= l.size - 30)
        if (StatusCode st = l.Flush(); st != kOk) return st;
    } else if (StatusCode st = l.EndRow(); st != kOk) {
      return st;
    }
  }
  // Braces surround kList only; a free list shows bare.
  if (subtype == kList) l.Text("}");
  return listLike ? l.EndRow() : kOk;
}

// Shows the top value by its kind; the caller owns buffering and popping.
[[nodiscard]] StatusCode ShowTop(Line& l) {
  EngineContext* ctx = l.ctx;
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  // Composites are passed the top value's data as their first element header.
  if (d.kind & kComposite) return DisplayComposite(l, d, reinterpret_cast<CompositeElementHeader*>(TopData(ctx)));
  if (d.kind & kBoxed) {
    if (d.extra == kInlineFunction) {
      l.Text("<inline function>");
      return l.EndRow();
    }
    if (d.extra == kFunctionRef) {
      const char* name = nullptr;
      int length = 0;
      GetFunctionReferenceName(ctx, TopData(ctx), &name, &length);
      l.Text("@");
      AppendChars(l.buf, &l.pos, name, length, l.size);
      return l.EndRow();
    }
    // Native classes, links and tagged values cannot be displayed and are refused as kWrongType.
    if (d.extra >= kFirstNativeClass) return kWrongType;
  } else if (d.kind & (kLink | kTagged)) {
    return kWrongType;
  }
  // Plain matrices print their rows under the current format, never a summary.
  if (!(d.kind & kBoxed)) {
    // A plain matrix: its rows alone, never a summary.
    Numbers n;
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (GetDoubleMatrixArg(ctx, 0, &rows, &cols, &re, &im) != kOk) return kWrongType;
    n.re = re;
    n.im = im;
    return DisplayFloatRows(l, rows, cols, n, false, false, true);
  }
  // Boxed arrays go through FetchArray and DisplayArray, which add summaries and pages.
  ArrayView a;
  if (!FetchArray(ctx, &a)) return kWrongType;
  return DisplayArray(l, a);
}

// Takes the free data space as the line buffer.
[[nodiscard]] StatusCode TakeScratch(EngineContext* ctx, int32_t fd, Line* l) {
  // The size handed to Line is capped at 1 << 20, so it fits the int size field.
  int64_t bytes = 0;
  Cell* space = nullptr;
  if (StatusCode st = GetFreeDataSpace(ctx, &bytes, &space); st != kOk) return st;
  // Room for the widest field (a 64-bit integer or a complex number) and the
  // 30-byte margin at which the line is written out.
  if (!HasRoomIn(ctx, 80, bytes)) return kDataStackFull;
  *l = Line{ctx, fd, reinterpret_cast<char*>(space), static_cast<int>(std::min<int64_t>(bytes, 1 << 20))};
  return kOk;
}

}  // namespace

void AppendArraySummary(char* buffer, int size, int* position, int classCode, bool isUnsigned, bool isLogical,
                        bool isChar, int ndims, const int32_t* dims, int32_t fieldCount) {
  // With under 20 bytes free nothing is written.
  if (size - *position < 20) return;
  // Only a 2-D 1x1 that is not a cell or struct counts as a scalar. Everything else lists its
  // dimensions first, as in "2x3x4 array".
  const bool array = classCode == -2 || classCode == -3 || ndims > 2 || ndims < 2 || dims[0] != 1 || dims[1] != 1;
  if (array) {
    for (int k = 0; k < ndims; ++k) {
      // When room runs short the dimensions end with "x..." instead of the remaining sizes.
      if (size - *position < 10) {
        AppendText(buffer, position, "x...", size);
        break;
      }
      if (k > 0) AppendText(buffer, position, "x", size);
      FormatDecimal32(buffer, position, dims[k], size);
    }
    AppendText(buffer, position, " ", size);
  }
  // Char and logical are checked before the class code; double (code 0) adds no class word.
  if (isChar) {
    AppendText(buffer, position, "char ", size);
  } else if (isLogical) {
    AppendText(buffer, position, "logical ", size);
  } else {
    switch (classCode) {
      case 0:
        break;
      case -1:
        AppendText(buffer, position, "single ", size);
        break;
      case -2:
        AppendText(buffer, position, "cell ", size);
        break;
      case -3:
        AppendText(buffer, position, "struct ", size);
        break;
      default:
        if (isUnsigned) AppendText(buffer, position, "u", size);
        AppendText(buffer, position,
                   classCode == 1   ? "int8 "
                   : classCode == 2 ? "int16 "
                   : classCode == 4 ? "int32 "
                   : classCode == 8 ? "int64 "
                                    : "??? ",
                   size);
        break;
    }
  }
  // The noun is "array" for arrays, "value" for a logical scalar, and "number" for other scalars.
  AppendText(buffer, position, array ? "array" : isLogical ? "value" : "number", size);
  if (fieldCount >= 0) {
    AppendText(buffer, position, " (", size);
    FormatDecimal32(buffer, position, fieldCount, size);
    // "fields" is plural only when the count is above 1.
    AppendText(buffer, position, fieldCount > 1 ? " fields)" : " field)", size);
  }
}

StatusCode DisplayTopValue(EngineContext* ctx, int32_t descriptor, bool drop) {
  // A void value shows nothing; it is still popped when drop asks for it.
  if (DescriptorAt(ctx, 0)->kind == kVoid) {
    if (drop) PopValue(ctx);
    return kOk;
  }
  // Loose mode puts a blank line before and after the value.
  const bool loose = Settings(ctx).loose != 0;
  // Buffering is a hint to the writer; the writes report their own failures.
  (void)SetDescriptorBuffering(ctx, descriptor, 1);
  StatusCode st = loose ? WriteNewlineToDescriptor(ctx, descriptor) : kOk;
  // The line starts empty, so nothing uses a buffer before TakeScratch succeeds.
  Line l{ctx, descriptor, nullptr, 0};
  if (st == kOk) st = TakeScratch(ctx, descriptor, &l);
  if (st == kOk) st = ShowTop(l);
  // The value is popped only after it was shown in full. On kHalted, a full data stack or a write
  // failure it stays on the stack.
  if (st == kOk && drop) PopValue(ctx);
  if (st == kOk && loose) st = WriteNewlineToDescriptor(ctx, descriptor);
  (void)SetDescriptorBuffering(ctx, descriptor, 0);
  return st;
}

StatusCode DisplayStatementResult(EngineContext* ctx, int32_t variable, bool allowObjects, bool drop) {
  // Without room for the value's lines nothing is written, not even the name,
  // so the caller can grow the block and repeat the display.
  Line probe{ctx, kStdoutDescriptor, nullptr, 0};
  if (StatusCode st = TakeScratch(ctx, kStdoutDescriptor, &probe); st != kOk) return st;
  // Buffering is a hint to the writer; the writes report their own failures.
  (void)SetDescriptorBuffering(ctx, kStdoutDescriptor, 1);
  // The name line is limited to 36 bytes; a longer name is cut short by the bounded append.
  char line[36];
  int pos = 0;
  const char* name = nullptr;
  const int length = variable >= 0 ? ScopeVariableName(ctx, variable, &name) : 0;
  if (length > 0) {
    AppendChars(line, &pos, name, length, sizeof line);
    AppendText(line, &pos, " =", sizeof line);
  } else {
    AppendText(line, &pos, "??? =", sizeof line);
  }
  StatusCode st = Settings(ctx).loose ? WriteNewlineToDescriptor(ctx, kStdoutDescriptor) : kOk;
  if (st == kOk) st = WriteToDescriptor(ctx, kStdoutDescriptor, line, pos);
  if (st == kOk) st = WriteNewlineToDescriptor(ctx, kStdoutDescriptor);
  // Objects are refused only after the name line has been written, so that line is already out
  // when kWrongType returns.
  if (st == kOk && !allowObjects) {
    const ValueDescriptor& d = *DescriptorAt(ctx, 0);
    if ((d.kind & kComposite) && IsObjectSubtype(d.extra)) st = kWrongType;
  }
  // DisplayTopValue takes the scratch space again; the probe above only made sure it was there
  // before anything was written.
  if (st == kOk) st = DisplayTopValue(ctx, kStdoutDescriptor, drop);
  (void)SetDescriptorBuffering(ctx, kStdoutDescriptor, 0);
  return st;
}

// Shows the top value on standard output and pops it.
StatusCode DispBuiltin(EngineContext* ctx, const int16_t*) { return DisplayTopValue(ctx, kStdoutDescriptor, true); }

StatusCode FormatBuiltin(EngineContext* ctx, const int16_t* ins) {
  // ins[1] holds the argument count.
  const int nargin = ins[1];
  if (nargin < 0 || nargin > 2) return kUnknownOpt;
  DisplaySettings s = Settings(ctx);
  // With no arguments the format goes back to short ('f', 4 digits); the loose and imaginary-unit
  // settings stay.
  if (nargin == 0) {
    s.format = 'f';
    s.digits = 4;
    StoreSettings(ctx, s);
    return kOk;
  }
  // Both texts are copied out first: reading one narrows it in place.
  char words[2][16] = {};
  int lengths[2] = {0, 0};
  // Argument k is read at stack depth nargin - 1 - k, so words[0] holds the first argument.
  for (int k = 0; k < nargin; ++k) {
    const char* text = nullptr;
    int64_t length = 0;
    if (StatusCode st = NarrowNameArgInPlace(ctx, nargin - 1 - k, &text, &length); st != kOk) return ReportedStatus(st);
    // Words of 16 characters or more are refused, which keeps every copy inside its 16-byte slot.
    if (length >= static_cast<int64_t>(sizeof words[k])) return kUnknownOpt;
    std::memcpy(words[k], text, static_cast<size_t>(length));
    lengths[k] = static_cast<int>(length);
  }
  auto is = [&](int k, const char* w) { return TextEquals(words[k], lengths[k], w, -1, false); };
  const bool second = nargin == 2;
  // The style word of short, long and bank: "e", "g" or "eng".
  const bool style = second && (is(1, "e") || is(1, "g") || is(1, "eng"));
  if (is(0, "compact") || is(0, "loose")) {
    if (second) return kUnknownOpt;
    s.loose = is(0, "loose");
  } else if (is(0, "i") || is(0, "j")) {
    if (second) return kUnknownOpt;
    s.imagUnit = static_cast<char>(words[0][0]);
  } else if (is(0, "short") || is(0, "long")) {
    if (second && !style) return kUnknownOpt;
    s.digits = is(0, "short") ? 4 : 15;
    s.format = !second ? 'f' : is(1, "eng") ? 'n' : static_cast<char>(words[1][0]);
  } else if (is(0, "bank")) {
    if (second && !style) return kUnknownOpt;
    s.digits = 2;
    s.format = second ? static_cast<char>(words[1][0]) : 'F';
  } else if (is(0, "int")) {
    // The second word must be one of the single letters d, u, o, x or b.
    if (second && !(lengths[1] == 1 && std::strchr("duoxb", words[1][0]) != nullptr)) return kUnknownOpt;
    s.digits = 0;
    s.format = second ? static_cast<char>(words[1][0]) : 'd';
  } else if (is(0, "+")) {
    if (second) return kUnknownOpt;
    s.format = '+';
    s.digits = 4;
  } else {
    return kUnknownOpt;
  }
  StoreSettings(ctx, s);
  // The arguments are dropped and nothing is pushed.
  return DropArgsUnderResults(ctx, 0, nargin);
}
