// The printf engine behind sprintf, fprintf, error and warning: one format
// walked again and again over the elements of its inputs, the text built as
// 16-bit characters straight into a row reserved above the inputs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/registry.h"
#include "engine/values/textformat.h"
#include "engine/values/valuestack.h"

namespace {

constexpr int kDefaultPrecision = 4;
constexpr int kUnlimited = -1;
constexpr int kMaxFieldNumber = 1'000'000'000;  // widths and precisions saturate here
constexpr double kTwoTo64 = 18446744073709551616.0;

// Where the inputs are and how far the walk has taken their elements. With
// the buffer on top, input i (0 the format) is at position inputs - i.
struct PrintfCursor {
  int inputs = 0;
  int next = 1;  // the next input to load
  bool loaded = false;
  NumericView view{};
  int64_t index = 0;      // the next element of the loaded input
  bool consumed = false;  // this pass took a value
};

[[nodiscard]] StatusCode LoadPrintfArgument(EngineContext* ctx, PrintfCursor* c) {
  if (c->next >= c->inputs) return kIndexOutOfRange;
  if (!ReadNumeric(ctx, c->inputs - c->next, &c->view)) return kWrongTypeInternal;
  ++c->next;
  c->loaded = true;
  c->index = 0;
  return kOk;
}

bool Is64BitClass(uint32_t cls) { return cls == kInt64 || cls == kUint64; }

// Integer mode reads a 32-bit integer (floats truncated toward zero, wider
// integers by their low bits); otherwise a double, and the exact value of a
// 64-bit class in *exact with *has64 set.
[[nodiscard]] StatusCode FetchPrintfElement(EngineContext* ctx, bool integerMode, PrintfCursor* c, double* out,
                                            int64_t* exact = nullptr, bool* has64 = nullptr) {
  while (!c->loaded || c->index >= c->view.count)
    if (StatusCode st = LoadPrintfArgument(ctx, c); st != kOk) return st;
  const NumericView& v = c->view;
  const int64_t k = c->index++;
  c->consumed = true;
  if (has64 != nullptr) *has64 = false;
  if (integerMode) {
    const uint64_t bits =
        IsIntegerClass(v.cls) ? static_cast<uint64_t>(IntegerElement(v, k)) : TruncateToLowBits(RealElement(v, k));
    *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return kOk;
  }
  *out = RealElement(v, k);
  if (Is64BitClass(v.cls) && exact != nullptr && has64 != nullptr) {
    *exact = static_cast<int64_t>(IntegerElement(v, k));
    *has64 = true;
  }
  return kOk;
}

// The elements left in the current input, the next one loaded first (once)
// when the current one is used up.
[[nodiscard]] StatusCode CountPrintfElementsLeft(EngineContext* ctx, PrintfCursor* c, int64_t* count) {
  if (!c->loaded || c->index >= c->view.count)
    if (StatusCode st = LoadPrintfArgument(ctx, c); st != kOk) return st;
  *count = c->view.count - c->index;
  return kOk;
}

// Whether another pass has a value to take. An input that is no array counts
// as having one, so that the pass meets it and reports it.
bool ElementsRemain(EngineContext* ctx, const PrintfCursor& c) {
  if (c.loaded && c.index < c.view.count) return true;
  for (int i = c.next; i < c.inputs; ++i) {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    if (GetArgDims(ctx, c.inputs - i, &ndims, dims, &count) != kOk || count > 0) return true;
  }
  return false;
}

// The output row: codes[0 .. length) written, capacity characters reserved.
struct PrintfOutput {
  uint16_t* codes;
  int64_t length;
  int64_t capacity;
  char lineEnd[3];
  bool translate;
};

// A full row: a larger block gives a longer one, up to the longest there is.
StatusCode FullRow(const PrintfOutput* o) { return o->capacity >= kMaxIntegerElements ? kObjTooLarge : kDataStackFull; }

// Room for n more characters, known before any is written: an output that
// can never be a row fails at once, and one the free space cannot hold asks
// for all the room it needs, rather than the block growing step by step
// with the output written again at each.
[[nodiscard]] StatusCode NeedRoom(EngineContext* ctx, const PrintfOutput* o, int64_t n) {
  const int64_t total = o->length + n;
  if (total > kMaxIntegerElements) return kObjTooLarge;
  if (HasRoomIn(ctx, total, o->capacity)) return kOk;
  // The row takes half the free space, two bytes a character.
  ctx->roomAsked = 4 * total + 64;
  return kDataStackFull;
}

[[nodiscard]] StatusCode PutChar(PrintfOutput* o, uint16_t ch) {
  if (o->length >= o->capacity) return FullRow(o);
  o->codes[o->length++] = ch;
  return kOk;
}

// A character of the text, a line feed becoming the line end when translating.
[[nodiscard]] StatusCode PutTextChar(PrintfOutput* o, uint16_t ch) {
  if (ch != '\n' || !o->translate) return PutChar(o, ch);
  for (const char* p = o->lineEnd; *p != 0; ++p)
    if (StatusCode st = PutChar(o, static_cast<uint8_t>(*p)); st != kOk) return st;
  return kOk;
}

[[nodiscard]] StatusCode PutBlanks(PrintfOutput* o, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (StatusCode st = PutChar(o, ' '); st != kOk) return st;
  return kOk;
}

// Runs an 8-bit formatter into the free part of the row, as bytes from the
// next character on, and widens what it wrote in place: byte k moves to
// character k, read from the last so that nothing is overwritten unread. A
// text that reaches the end of the bytes may have been cut: 3.
template <class Formatter>
[[nodiscard]] StatusCode PutFormatted(PrintfOutput* o, Formatter format) {
  const int64_t room = o->capacity - o->length;
  if (room < 1) return FullRow(o);
  const int size = static_cast<int>(std::min<int64_t>(2 * room, INT32_MAX));
  auto* bytes = reinterpret_cast<char*>(o->codes + o->length);
  int written = 0;
  format(bytes, &written, size);
  if (written > room || written >= size - 1) return FullRow(o);
  for (int k = written - 1; k >= 0; --k) o->codes[o->length + k] = static_cast<uint8_t>(bytes[k]);
  o->length += written;
  return kOk;
}

// floor(x + 0.5) of a finite double, exactly: the fraction x - floor(x) is
// exact, and a double with a fraction is far below 2^53, where adding 1 is.
double RoundedWhole(double x) {
  const double whole = std::floor(x);
  return x - whole >= 0.5 ? whole + 1 : whole;
}

struct ConversionSpec {
  NumberFormat format;
  int precision = kDefaultPrecision;
  bool hasPrecision = false;
};

bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }
// What may stand between a '%' and its letter: flags, width and precision.
bool IsSpecCharacter(uint16_t c) {
  return IsDigit(c) || c == '-' || c == '+' || c == '#' || c == ' ' || c == '.' || c == '*';
}

int ReadFieldNumber(const uint16_t* fmt, int64_t length, int64_t* q) {
  int64_t n = 0;
  for (; *q < length && IsDigit(fmt[*q]); ++*q) n = std::min<int64_t>(n * 10 + (fmt[*q] - '0'), kMaxFieldNumber);
  return static_cast<int>(n);
}

// A '*' field: the next element in integer mode.
[[nodiscard]] StatusCode FetchStarField(EngineContext* ctx, PrintfCursor* c, int* value) {
  double x = 0;
  if (StatusCode st = FetchPrintfElement(ctx, true, c, &x); st != kOk) return st;
  *value = static_cast<int>(x);
  return kOk;
}

[[nodiscard]] StatusCode PutAsG(PrintfOutput* o, double x, const ConversionSpec& s, bool upper) {
  NumberFormat f = s.format;
  f.uppercase = upper;
  f.zeroPad = false;
  f.minDigits = 1;
  f.fullPrecision = true;
  return PutFormatted(o, [&](char* b, int* p, int size) { FormatDouble(b, p, x, s.precision, 'g', size, f); });
}

// One numeric conversion of the next element.
[[nodiscard]] StatusCode PutNumber(EngineContext* ctx, PrintfCursor* c, PrintfOutput* o, uint16_t letter,
                                   ConversionSpec s) {
  double x = 0;
  int64_t exact = 0;
  bool has64 = false;
  if (StatusCode st = FetchPrintfElement(ctx, false, c, &x, &exact, &has64); st != kOk) return st;
  NumberFormat& f = s.format;
  switch (letter) {
    case 'd':
    case 'i':
      if (!std::isfinite(x)) return PutAsG(o, x, s, false);
      f.zeroPad = false;
      if (has64) {
        f.isUnsigned = c->view.cls == kUint64;
        return PutFormatted(o, [&](char* b, int* p, int size) { FormatDecimal64(b, p, exact, size, f); });
      }
      // Every other class's values are whole numbers already, exactly held.
      x = RoundedWhole(x);
      return PutFormatted(o, [&](char* b, int* p, int size) { FormatWholeDouble(b, p, x, size, f); });
    case 'x':
    case 'X':
    case 'o': {
      const bool negative = has64 ? (c->view.cls == kInt64 && exact < 0) : !(x >= 0);
      // No 64-bit pattern holds a double from 2^64 on.
      if (negative || (!has64 && !(x < kTwoTo64))) return PutAsG(o, x, s, letter == 'X');
      f.zeroPad = false;
      f.uppercase = letter == 'X';
      const auto u = has64 ? static_cast<uint64_t>(exact) : static_cast<uint64_t>(std::floor(x));
      return PutFormatted(o, [&](char* b, int* p, int size) {
        letter != 'o' ? FormatHex64(b, p, u, size, f) : FormatOctal64(b, p, u, size, f);
      });
    }
    default: {
      // e E f F g G k K n N
      const bool upper = letter >= 'A' && letter <= 'Z';
      const char lower = static_cast<char>(upper ? letter - 'A' + 'a' : letter);
      f.uppercase = upper;
      f.fullPrecision = true;
      return PutFormatted(o, [&](char* b, int* p, int size) { FormatDouble(b, p, x, s.precision, lower, size, f); });
    }
  }
}

bool IsNumericLetter(uint16_t c) { return c < 128 && std::strchr("dioxXeEfFgGkKnN", static_cast<char>(c)) != nullptr; }
bool TakesZeroFill(uint16_t c) {
  return c < 128 && c != 0 && std::strchr("eEfFgGkKnN", static_cast<char>(c)) != nullptr;
}

// What a conversion left the walk with.
enum class Step { kGoOn, kComplete };

// One conversion at fmt[*p] == '%' with at least one character after it.
// *p ends after what the conversion used; a fetch that finds no input left
// completes the output, one that meets an input of another kind answers kWrongTypeInternal.
[[nodiscard]] StatusCode RunConversion(EngineContext* ctx, const uint16_t* fmt, int64_t length, int64_t* p,
                                       PrintfCursor* c, PrintfOutput* o, Step* step) {
  *step = Step::kGoOn;
  int64_t q = *p + 1;
  // The letter ahead, past the flags, width and precision: a conversion has
  // no other characters before its letter, and a look past them would read
  // the rest of a format such as '%%%%...' once per '%'.
  int64_t k = q;
  while (k < length && IsSpecCharacter(fmt[k])) ++k;
  const uint16_t found = k < length ? fmt[k] : 0;
  ConversionSpec s;
  s.precision = found == 's' ? kUnlimited : kDefaultPrecision;

  for (; q < length; ++q) {
    const uint16_t ch = fmt[q];
    if (ch == '-')
      s.format.leftJustify = true;
    else if (ch == '+')
      s.format.plus = true;
    else if (ch == '#')
      s.format.alternate = true;
    else if (ch == ' ')
      s.format.blank = true;
    else
      break;
  }
  // A missing element for '*' completes the output like a missing value.
  auto fetchFailed = [&](StatusCode st) {
    if (st == kIndexOutOfRange) {
      *step = Step::kComplete;
      return kOk;
    }
    return st;
  };
  if (q < length && fmt[q] == '*') {
    int w = 0;
    if (StatusCode st = FetchStarField(ctx, c, &w); st != kOk) return fetchFailed(st);
    if (w < 0) {
      s.format.leftJustify = true;
      w = w == INT32_MIN ? INT32_MAX : -w;
    }
    s.format.width = std::min(w, kMaxFieldNumber);
    ++q;
  } else if (q < length && IsDigit(fmt[q])) {
    if (fmt[q] == '0' && TakesZeroFill(found)) s.format.zeroPad = true;
    s.format.width = ReadFieldNumber(fmt, length, &q);
  }
  if (q < length && fmt[q] == '.') {
    ++q;
    s.hasPrecision = true;
    if (q < length && fmt[q] == '*') {
      int prec = 0;
      if (StatusCode st = FetchStarField(ctx, c, &prec); st != kOk) return fetchFailed(st);
      // A negative precision is taken as none.
      if (prec < 0) s.hasPrecision = false;
      s.precision = prec < 0 ? s.precision : std::min(prec, kMaxFieldNumber);
      ++q;
    } else {
      s.precision = ReadFieldNumber(fmt, length, &q);
    }
  }
  if (q >= length) {
    // The conversion ran to the end of the format: its last character alone.
    *p = length;
    return PutTextChar(o, fmt[length - 1]);
  }
  const uint16_t letter = fmt[q];
  s.format.minDigits = s.hasPrecision ? s.precision : 1;
  // The width, and the digits a precision asks for, are known before the
  // conversion runs (when a value is left for it).
  if (letter != '%' && ElementsRemain(ctx, *c)) {
    int64_t least = s.format.width;
    if (s.hasPrecision && letter < 128 && std::strchr("dioxXeEfF", static_cast<char>(letter)) != nullptr)
      least = std::max<int64_t>(least, s.precision);
    if (StatusCode st = NeedRoom(ctx, o, least); st != kOk) return st;
  }
  *p = q + 1;

  if (letter == '%') return PutChar(o, '%');
  if (IsNumericLetter(letter)) {
    if (StatusCode st = PutNumber(ctx, c, o, letter, s); st != kOk) return fetchFailed(st);
    return kOk;
  }
  if (letter == 'c') {
    double x = 0;
    if (StatusCode st = FetchPrintfElement(ctx, true, c, &x); st != kOk) return fetchFailed(st);
    const int64_t pad = s.format.width - 1;
    if (!s.format.leftJustify)
      if (StatusCode st = PutBlanks(o, pad); st != kOk) return st;
    if (StatusCode st = PutTextChar(o, static_cast<uint16_t>(static_cast<int32_t>(x))); st != kOk) return st;
    return s.format.leftJustify ? PutBlanks(o, pad) : kOk;
  }
  if (letter == 's') {
    int64_t count = 0;
    if (StatusCode st = CountPrintfElementsLeft(ctx, c, &count); st != kOk) return fetchFailed(st);
    c->consumed = true;
    const int64_t n = s.precision >= 0 ? std::min<int64_t>(count, s.precision) : count;
    const int64_t pad = s.format.width - n;
    if (!s.format.leftJustify)
      if (StatusCode st = PutBlanks(o, pad); st != kOk) return st;
    for (int64_t e = 0; e < n; ++e) {
      double x = 0;
      if (StatusCode st = FetchPrintfElement(ctx, true, c, &x); st != kOk) return st;
      if (StatusCode st = PutTextChar(o, static_cast<uint16_t>(static_cast<int32_t>(x))); st != kOk) return st;
    }
    c->index = c->view.count;
    return s.format.leftJustify ? PutBlanks(o, pad) : kOk;
  }
  // Unknown: a '%', then the walk goes on at the letter, as text.
  *p = q;
  return PutChar(o, '%');
}

void* UserDataOf(const EngineContext* ctx, const NativeFunctionRecord* r) {
  return r->userData != nullptr ? r->userData : ctx->nativeUserData;
}

}  // namespace

void GetHookLineEnd(EngineContext* ctx, int32_t descriptor, char* lineEnd) {
  uint8_t style = 1;
  int cursor = -1;
  while (const NativeFunctionRecord* r = FindNextNamedRecord(ctx, "+write", &cursor, nullptr)) {
    const StatusCode st = HandlerAs<WriteHook>(r->handler)(ctx, descriptor, "", 0, UserDataOf(ctx, r));
    if (st == kBadFileId) continue;
    if (st == kOk) style = r->minInputs;
    break;
  }
  const char* end = style == 1 ? "\n" : style == 2 ? "\r\n" : "\r";
  std::strcpy(lineEnd, end);
}

StatusCode FormatPrintfArguments(EngineContext* ctx, int n, bool translate, const char** text, int64_t* length,
                                 int32_t descriptor) {
  if (n < 1) return kTooFewArgin;
  if (!IsCharArg(ctx, n - 1)) return kBadArg;
  PrintfOutput o{};
  o.translate = translate;
  std::strcpy(o.lineEnd, "\n");
  if (translate) GetHookLineEnd(ctx, descriptor, o.lineEnd);
  // Half the free data space, within what a row may hold.
  o.capacity = std::min<int64_t>(2 * FreeDataCells(ctx), kMaxIntegerElements);
  if (StatusCode st = ReserveWideStringBuffer(ctx, &o.capacity, &o.codes); st != kOk) return st;
  if (!HasRoomIn(ctx, 1, o.capacity)) {
    PopValue(ctx);
    return kDataStackFull;
  }

  const ArrayView format = ReadArray(DataAt(ctx, n));
  const auto* fmt = reinterpret_cast<const uint16_t*>(format.data);
  const int64_t flen = format.count;
  PrintfCursor c;
  c.inputs = n;
  StatusCode result = kOk;
  bool complete = false;
  while (!complete && result == kOk) {
    c.consumed = false;
    for (int64_t p = 0; p < flen && !complete && result == kOk;) {
      const uint16_t ch = fmt[p];
      if (ch != '%' || p + 1 >= flen) {
        result = PutTextChar(&o, ch);
        ++p;
        continue;
      }
      Step step = Step::kGoOn;
      result = RunConversion(ctx, fmt, flen, &p, &c, &o, &step);
      complete = step == Step::kComplete;
    }
    if (!c.consumed || !ElementsRemain(ctx, c)) complete = true;
  }
  // An input of another kind ends the output where it stands, with the text
  // so far, and the caller learns of it: error and warning still use the text.
  if (result == kWrongTypeInternal) result = kWrongType;
  if (result != kOk && result != kWrongType) {
    PopValue(ctx);
    return result;
  }
  if (StatusCode st = FinishWideStringBuffer(ctx, o.length); st != kOk) {
    PopValue(ctx);
    return st;
  }
  if (text == nullptr) {
    if (length != nullptr) *length = o.length;
    return result;
  }
  uint8_t* bytes = nullptr;
  int64_t count = 0;
  if (StatusCode st = EncodeCharArgInPlace(ctx, 0, false, &bytes, &count); st != kOk) {
    PopValue(ctx);
    return st;
  }
  PopValue(ctx);
  *text = reinterpret_cast<const char*>(bytes);
  if (length != nullptr) *length = count;
  return result;
}
