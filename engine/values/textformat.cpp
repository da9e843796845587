// Number and text formatting: bounded appends, the floating-point, complex and
// integer formatters, the real-number parser and UTF-8 coding. Nothing here
// allocates or keeps state; every routine works in the caller's buffer.
#include "engine/values/textformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

int ResolveLength(const char* text, int length) { return length < 0 ? static_cast<int>(std::strlen(text)) : length; }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes one byte when the position + 1 is below the size, as the appends do.
void PutByte(char* buffer, int* position, char c, int size) {
  if (*position + 1 < size) buffer[(*position)++] = c;
}

// The most significant digits the exact expansion of a double can have
// (the largest subnormals): a conversion asking for this many never rounds.
constexpr int kExactDigits = 767;
// Places past every digit of any double: rounding there changes nothing.
constexpr int kPastEveryDigit = 1200;
// The digits of the largest double's whole part.
constexpr int kMaxWholeDigits = 309;
// Digits converted beyond the last one a layout looks at. The conversion
// rounds at its last digit, which can reach the digits looked at only
// through a run of this many nines or zeros.
constexpr int kGuardDigits = 30;

// A non-negative decimal: digits[0 .. count), digits[0] not '0' and worth
// 10^top, none after the last that is not '0'; count 0 is zero. Unless exact,
// the digits are the value's rounded at a place kGuardDigits below the last
// one looked at.
struct Decimal {
  char digits[kExactDigits + 1];
  int count;
  int top;
  bool exact;
};

void CopyDecimal(const Decimal& from, Decimal* to) {
  std::memcpy(to->digits, from.digits, from.count);
  to->count = from.count;
  to->top = from.top;
  to->exact = from.exact;
}

// The digits of a finite a >= 0 down to 10^lowest and kGuardDigits beyond;
// lowest below -kPastEveryDigit gives every digit, exactly.
void DecimalOf(double a, int64_t lowest, Decimal* d) {
  d->count = 0;
  d->top = 0;
  d->exact = true;
  if (a == 0) return;
  // floor(log10 a) is the first digit's place or one above it.
  const int64_t wanted = std::floor(std::log10(a)) - lowest + kGuardDigits;
  const int precision = static_cast<int>(std::clamp<int64_t>(wanted, 0, kExactDigits));
  char text[kExactDigits + 16];  // "d." and the digits, then "e-324"
  const auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision);
  const char* e = static_cast<const char*>(std::memchr(text, 'e', r.ptr - text));
  int n = 0;
  for (const char* q = text; q < e; ++q)
    if (*q != '.') d->digits[n++] = *q;
  while (n > 0 && d->digits[n - 1] == '0') --n;
  d->count = n;
  const char* x = e + 1;
  const bool negative = *x == '-';
  if (*x == '-' || *x == '+') ++x;
  int top = 0;
  std::from_chars(x, r.ptr, top);
  d->top = negative ? -top : top;
  d->exact = precision == kExactDigits;
  // A lone 1 may be nines carried into a new first digit, which moves the
  // first digit's place: only the exact digits tell.
  if (!d->exact && n == 1 && d->digits[0] == '1') DecimalOf(a, INT32_MIN, d);
}

int DigitAt(const Decimal& d, int64_t place) {
  const int64_t i = int64_t{d.top} - place;
  return i >= 0 && i < d.count ? d.digits[i] - '0' : 0;
}

// The place of the last digit that is not 0 (of a value that is not zero).
int LowestPlace(const Decimal& d) { return d.top - d.count + 1; }

// Rounds half up at 10^place: every digit below that place goes. False, with
// nothing changed, when rounded digits cannot tell: a last 5 that may be a
// 4 followed by nines.
bool RoundAt(Decimal* d, int64_t place) {
  const int64_t keep = int64_t{d->top} - place + 1;
  if (d->count == 0 || keep >= d->count) return true;
  if (keep < 0) {
    d->count = 0;
    return true;
  }
  int n = static_cast<int>(keep);
  if (!d->exact && n == d->count - 1 && d->digits[n] == '5') return false;
  if (d->digits[n] >= '5') {
    int i = n - 1;
    while (i >= 0 && d->digits[i] == '9') --i;
    if (i < 0) {
      // All nines, or nothing kept: the value becomes 10^(top + 1).
      d->digits[0] = '1';
      d->count = 1;
      ++d->top;
      return true;
    }
    ++d->digits[i];
    n = i + 1;
  }
  while (n > 0 && d->digits[n - 1] == '0') --n;
  d->count = n;
  return true;
}

// Fraction digits a trimming conversion takes after the mantissa's units at
// 10^e when it hides noise: one more while the rest of the fraction lies
// strictly between 1e-6 and 0.999999, at most p.
int TakenDigits(const Decimal& x, int e, int p) {
  int nd = 0;
  while (nd < p) {
    const int first = e - nd - 1;  // the place of the rest's first digit
    int six = 0;
    for (int k = 0; k < 6; ++k) six = six * 10 + DigitAt(x, first - k);
    const bool more = x.count > 0 && LowestPlace(x) < first - 5;
    if (!(six > 1 || (six == 1 && more)) || six >= 999999) break;
    ++nd;
  }
  return nd;
}

int ExponentDigits(int e) { return (e <= -10 || e >= 10) ? 2 : 1; }

int FloorToMultipleOf3(int e) { return e >= 0 ? e / 3 * 3 : -((-e + 2) / 3 * 3); }

// What a value looks like after the form, digit count and rounding are chosen.
struct DoubleLayout {
  Decimal v;  // the value, rounded to what is written
  int nd;     // fraction digits; <= 0 means no fraction
  int exponent;
  bool exponentForm;
};

// a rounded to nd fraction digits of the mantissa at 10^e, from its digits
// in x, which become exact when they cannot tell.
void RoundMantissa(double a, Decimal* x, int e, int nd, Decimal* v) {
  const int64_t place = int64_t{e} - std::min(std::max(nd, 0), kPastEveryDigit);
  CopyDecimal(*x, v);
  if (RoundAt(v, place)) return;
  DecimalOf(a, INT32_MIN, x);
  CopyDecimal(*x, v);
  (void)RoundAt(v, place);
}

void LayOutDouble(double a, int precision, char conversion, bool fullPrecision, DoubleLayout* out) {
  const bool keepsTakingDigits = conversion == 'f' || conversion == 'e' || conversion == 'n';
  const bool trimsDigits = conversion == 'g' || conversion == 'k' || conversion == 'K';
  const bool compact = conversion == 'k' || conversion == 'K';

  if (conversion == 'e' || conversion == 'n' || compact) {
    out->exponentForm = true;
  } else if (conversion == 'f') {
    out->exponentForm = a > 1e18;
  } else {
    out->exponentForm = a >= 2e9 || (a > 0 && a < 0.1);
  }

  // Every place a layout rounds at or looks at lies at most 3 below the first
  // digit's (the engineering exponent) and the precision and 7 more below
  // that (the noise test's six digits and the one after).
  const int64_t first = out->exponentForm && a > 0 ? static_cast<int64_t>(std::floor(std::log10(a))) - 3 : 0;
  Decimal exact;
  DecimalOf(a, a == 0 ? 0 : first - std::min(std::max(precision, 0), kPastEveryDigit) - 8, &exact);
  auto digitsFor = [&](int e) {
    if (precision <= 0) return 0;
    if (keepsTakingDigits || (trimsDigits && fullPrecision)) return precision;
    return trimsDigits ? TakenDigits(exact, e, precision) : 0;
  };

  int e = 0;
  if (out->exponentForm && a != 0) {
    // floor(log10 a) is the exponent of a's first digit, or one above it for
    // an a just below a power of ten that log10 rounds up (1e23). That
    // exponent stays when the rounding carries to the power (1.0e23); it
    // would leave a 0 before the point otherwise, so the exact one is taken.
    const int guess = static_cast<int>(std::floor(std::log10(a)));
    for (int base : {guess, exact.top}) {
      if (base != exact.top && base != exact.top + 1) continue;
      e = conversion == 'n' ? FloorToMultipleOf3(base) : base;
      out->nd = digitsFor(e);
      RoundMantissa(a, &exact, e, out->nd, &out->v);
      if (out->v.top >= e) break;
    }
  } else {
    out->nd = digitsFor(0);
    RoundMantissa(a, &exact, 0, out->nd, &out->v);
  }
  out->exponent = e;

  if (trimsDigits) {
    // No trailing zeros; -1 marks units that end in 0 as well.
    const Decimal& v = out->v;
    if (out->nd > 0) out->nd = v.count == 0 ? 0 : std::min(out->nd, std::max(0, e - LowestPlace(v)));
    if (out->nd == 0 && DigitAt(v, e) == 0) out->nd = -1;
  }

  if (compact) {
    const int nd = out->nd;
    const int w = e >= nd ? e : (e >= 0 ? nd + 1 : nd - e + 1);
    const int l1 = nd + 2 + ExponentDigits(e) + (e < 0 ? 1 : 0);
    const int e2 = e - nd;
    const int l2 = nd + 1 + ExponentDigits(e2) + (e2 < 0 ? 1 : 0);
    const int slack = conversion == 'K' ? 1 : 0;
    if (w - slack <= l1 && w - slack <= l2) {
      const int fd = nd >= e ? nd - e : 0;
      RoundMantissa(a, &exact, 0, fd, &out->v);
      out->nd = fd;
      out->exponent = 0;
      out->exponentForm = false;
    } else if (l2 < l1) {
      out->exponent = e2;
      out->nd = 0;
    }
  }
}

void FillWidth(char* buffer, int* position, int start, int width, bool leftJustify, bool zeroPad, int size) {
  const int written = *position - start;
  if (width <= written) return;
  const int missing = width - written;
  if (leftJustify) {
    AppendRepeatedChar(buffer, position, ' ', missing, size);
    return;
  }
  // No room for the whole fill: none at all. 64-bit, as the width is the caller's.
  if (int64_t{*position} + missing + 2 >= size) return;
  int from = start;
  if (zeroPad && written > 0 && (buffer[start] == '+' || buffer[start] == '-' || buffer[start] == ' ')) ++from;
  std::memmove(buffer + from + missing, buffer + from, *position - from);
  std::memset(buffer + from, zeroPad ? '0' : ' ', missing);
  *position += missing;
}

// Sign, prefix, leading zeros and digits of an integer, padded to the width.
// Each byte goes through PutByte, so a short buffer gets a prefix of the text.
struct IntegerText {
  const char* sign;  // "", "-", "+" or " "
  const char* prefix;
  int zeros;
  const char* digits;
  int digitCount;
};

void WriteIntegerText(char* buffer, int* position, const IntegerText& t, int width, bool leftJustify, int size) {
  const int64_t length = int64_t{TextLength(t.sign)} + TextLength(t.prefix) + t.zeros + t.digitCount;
  const int fill = width > length ? static_cast<int>(width - length) : 0;
  if (!leftJustify) AppendRepeatedChar(buffer, position, ' ', fill, size);
  AppendText(buffer, position, t.sign, size);
  AppendText(buffer, position, t.prefix, size);
  AppendRepeatedChar(buffer, position, '0', t.zeros, size);
  AppendChars(buffer, position, t.digits, t.digitCount, size);
  if (leftJustify) AppendRepeatedChar(buffer, position, ' ', fill, size);
}

// Digits of value in the base into out (most significant first); none for 0.
// 64 bytes hold the longest case, 64 binary digits.
int UnsignedDigits(uint64_t value, unsigned base, bool uppercase, char (&out)[64]) {
  const char* alphabet = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[64];
  int n = 0;
  while (value != 0) {
    reversed[n++] = alphabet[value % base];
    value /= base;
  }
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

int ZerosBefore(int digitCount, const NumberFormat& f) {
  return f.minDigits > digitCount ? f.minDigits - digitCount : 0;
}

void FormatDecimal(char* buffer, int* position, uint64_t magnitude, bool negative, int size, const NumberFormat& f) {
  char digits[64];
  const int n = UnsignedDigits(magnitude, 10, false, digits);
  const char* sign = negative ? "-" : f.plus ? "+" : f.blank ? " " : "";
  const IntegerText t{sign, "", ZerosBefore(n, f), digits, n};
  WriteIntegerText(buffer, position, t, f.width, f.leftJustify, size);
}

void FormatHex(char* buffer, int* position, uint64_t value, int size, const NumberFormat& f) {
  char digits[64];
  const int n = UnsignedDigits(value, 16, f.uppercase, digits);
  const IntegerText t{"", f.alternate && value != 0 ? "0x" : "", ZerosBefore(n, f), digits, n};
  WriteIntegerText(buffer, position, t, f.width, f.leftJustify, size);
}

void FormatOctal(char* buffer, int* position, uint64_t value, int size, const NumberFormat& f) {
  char digits[64];
  const int n = UnsignedDigits(value, 8, false, digits);
  int zeros = ZerosBefore(n, f);
  // The digits of a nonzero value never start with 0, so only padding can supply it.
  if (f.alternate && value != 0 && zeros == 0) zeros = 1;
  const IntegerText t{"", "", zeros, digits, n};
  WriteIntegerText(buffer, position, t, f.width, f.leftJustify, size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text helpers

void CopyTextBounded(char* buffer, int size, const char* text, int length) {
  if (size <= 0) return;
  const int n = ResolveLength(text, length);
  const int count = n < size ? n : size;
  std::memmove(buffer, text, count);
  if (count < size) buffer[count] = '\0';
}

bool TextEquals(const char* a, int lengthA, const char* b, int lengthB, bool ignoreCase) {
  if (lengthA >= 0 && lengthB >= 0 && lengthA != lengthB) return false;
  for (int i = 0;; ++i) {
    // Checked before reading, so a counted text is never read past its length.
    const bool endA = lengthA >= 0 ? i == lengthA : a[i] == '\0';
    const bool endB = lengthB >= 0 ? i == lengthB : b[i] == '\0';
    if (endA || endB) return endA && endB;
    const char ca = ignoreCase ? FoldAscii(a[i]) : a[i];
    const char cb = ignoreCase ? FoldAscii(b[i]) : b[i];
    if (ca != cb) return false;
  }
}

int TextLength(const char* text) { return static_cast<int>(std::strlen(text)); }

int FindSubstring(const char* text, int length, const char* pattern, int patternLength) {
  const int n = ResolveLength(text, length);
  const int m = ResolveLength(pattern, patternLength);
  for (int i = 0; i + m <= n; ++i) {
    if (std::memcmp(text + i, pattern, m) == 0) return i;
  }
  return -1;
}

int AppendText(char* buffer, int* position, const char* text, int size) {
  while (*text != '\0' && *position + 1 < size) buffer[(*position)++] = *text++;
  return static_cast<unsigned char>(*text);
}

int AppendChars(char* buffer, int* position, const char* bytes, int count, int size) {
  int copied = 0;
  while (copied < count && *position + 1 < size) buffer[(*position)++] = bytes[copied++];
  return copied;
}

int AppendRepeatedChar(char* buffer, int* position, char byte, int count, int size) {
  int written = 0;
  while (written < count && *position + 1 < size) {
    buffer[(*position)++] = byte;
    ++written;
  }
  return written;
}

int AppendRepeatedWideChar(uint16_t* buffer, int* position, uint16_t ch, int count, int size) {
  int written = 0;
  while (written < count && *position + 1 < size) {
    buffer[(*position)++] = ch;
    ++written;
  }
  return written;
}

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point of the well-formed sequence at p, surrogate halves included;
// kNoCharacter when the byte at p starts none.
uint32_t DecodeSequence(const unsigned char* s, int n, int p, int* used) {
  const auto cont = [&](int i) { return i < n && (s[i] & 0xC0) == 0x80; };
  const unsigned lead = s[p];
  if (lead < 0x80) {
    *used = 1;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF && cont(p + 1)) {
    *used = 2;
    return (uint32_t{lead & 0x1F} << 6) | (s[p + 1] & 0x3F);
  }
  if ((lead & 0xF0) == 0xE0 && cont(p + 1) && cont(p + 2)) {
    const uint32_t c = (uint32_t{lead & 0x0F} << 12) | (uint32_t{s[p + 1] & 0x3Fu} << 6) | (s[p + 2] & 0x3F);
    if (c < 0x800) return kNoCharacter;  // overlong
    *used = 3;
    return c;
  }
  if (lead >= 0xF0 && lead <= 0xF4 && cont(p + 1) && cont(p + 2) && cont(p + 3)) {
    const uint32_t c = (uint32_t{lead & 0x07} << 18) | (uint32_t{s[p + 1] & 0x3Fu} << 12) |
                       (uint32_t{s[p + 2] & 0x3Fu} << 6) | (s[p + 3] & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return kNoCharacter;  // overlong or beyond Unicode
    *used = 4;
    return c;
  }
  return kNoCharacter;
}

}  // namespace

int EncodeUtf8Units(const uint16_t* units, int64_t count, char* buffer, int* position, int size) {
  if (count < 1) return 0;
  uint32_t c = units[0];
  int taken = 1;
  if (IsHighSurrogate(c) && count > 1 && IsLowSurrogate(units[1])) {
    c = 0x10000 + ((c - 0xD800) << 10) + (units[1] - 0xDC00);
    taken = 2;
  }
  const int need = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (*position + need > size) return 0;
  char* p = buffer + *position;
  if (need == 1) {
    p[0] = static_cast<char>(c);
  } else if (need == 2) {
    p[0] = static_cast<char>(0xC0 | (c >> 6));
    p[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (need == 3) {
    p[0] = static_cast<char>(0xE0 | (c >> 12));
    p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    p[0] = static_cast<char>(0xF0 | (c >> 18));
    p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[3] = static_cast<char>(0x80 | (c & 0x3F));
  }
  *position += need;
  return taken;
}

int Utf8UnitsLength(const uint16_t* units, int64_t count, int* taken) {
  char scratch[4];
  int n = 0;
  *taken = EncodeUtf8Units(units, count, scratch, &n, sizeof scratch);
  return n;
}

int DecodeUtf8Units(const char* text, int length, int* position, uint16_t* out) {
  const int n = ResolveLength(text, length);
  int p = position ? *position : 0;
  if (p < 0 || p >= n) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int used = 0;
  uint32_t c = DecodeSequence(s, n, p, &used);
  int units = 0;
  if (c == kNoCharacter) {
    used = 1;
  } else if (IsHighSurrogate(c)) {
    // A pair written as two 3-byte halves is one character; a half alone is none.
    int next = 0;
    const uint32_t low = p + used < n ? DecodeSequence(s, n, p + used, &next) : kNoCharacter;
    if (low != kNoCharacter && IsLowSurrogate(low)) {
      out[0] = static_cast<uint16_t>(c);
      out[1] = static_cast<uint16_t>(low);
      used += next;
      units = 2;
    }
  } else if (c >= 0x10000) {
    out[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    units = 2;
  } else if (!IsLowSurrogate(c)) {
    out[0] = static_cast<uint16_t>(c);
    units = 1;
  }
  if (position) *position = p + used;
  return units;
}

bool ParseRealNumber(const char* text, int length, int* position, double* out) {
  const int n = ResolveLength(text, length);
  int p = position ? *position : 0;
  if (p < 0 || p > n) return false;
  while (p < n && (text[p] == ' ' || text[p] == '\t')) ++p;
  bool negative = false;
  if (p < n && (text[p] == '-' || text[p] == '+')) negative = text[p++] == '-';
  if (!(p < n && (IsDigit(text[p]) || text[p] == '.'))) {
    if (position) *position = p;
    return false;
  }

  // Lexing fixes the end position; the digits are then converted in one step
  // so that the result is the double nearest to the decimal text.
  const int start = p;
  int firstNonzero = -1;  // in the run of mantissa digits
  int integerDigits = 0;
  int mantissaDigits = 0;
  for (; p < n && IsDigit(text[p]); ++p, ++integerDigits, ++mantissaDigits) {
    if (firstNonzero < 0 && text[p] != '0') firstNonzero = mantissaDigits;
  }
  if (p < n && text[p] == '.') {
    ++p;
    for (; p < n && IsDigit(text[p]); ++p, ++mantissaDigits) {
      if (firstNonzero < 0 && text[p] != '0') firstNonzero = mantissaDigits;
    }
  }
  int numberEnd = p;
  int64_t exponent = 0;
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool expNegative = false;
    if (p < n && (text[p] == '-' || text[p] == '+')) expNegative = text[p++] == '-';
    const int expStart = p;
    for (; p < n && IsDigit(text[p]); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[p] - '0');
    }
    if (expNegative) exponent = -exponent;
    if (p > expStart) numberEnd = p;  // "e" without digits means e0: left out of the conversion
  }

  double value = 0;
  if (mantissaDigits > 0) {
    const auto r = std::from_chars(text + start, text + numberEnd, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
      // Only far-out exponents get here, so the leading digit's decade decides.
      const int64_t decade = integerDigits - 1 - firstNonzero + exponent;
      value = decade >= 0 ? HUGE_VAL : 0.0;
    }
  }
  *out = negative ? -value : value;
  if (position) *position = p;
  return true;
}

// ---------------------------------------------------------------------------
// Floating-point and complex formatters

void FormatDouble(char* buffer, int* position, double value, int precision, char conversion, int size,
                  const NumberFormat& format) {
  const int start = *position;
  if (!std::isfinite(value)) {
    const char* word;
    if (std::isnan(value)) {
      word = format.uppercase ? "NaN" : "nan";
    } else if (value < 0) {
      word = format.uppercase ? "-Inf" : "-inf";
    } else if (format.plus) {
      word = format.uppercase ? "+Inf" : "+inf";
    } else if (format.blank) {
      word = format.uppercase ? " Inf" : " inf";
    } else {
      word = format.uppercase ? "Inf" : "inf";
    }
    const int length = TextLength(word);
    const int missing = format.width > length ? format.width - length : 0;
    if (!format.leftJustify && missing > 0) AppendRepeatedChar(buffer, position, ' ', missing, size);
    AppendText(buffer, position, word, size);
    if (format.leftJustify && missing > 0) AppendRepeatedChar(buffer, position, ' ', missing, size);
    return;
  }

  if (value < 0) {
    PutByte(buffer, position, '-', size);
  } else if (format.plus) {
    PutByte(buffer, position, '+', size);
  } else if (format.blank) {
    PutByte(buffer, position, ' ', size);
  }

  DoubleLayout lay;
  LayOutDouble(std::fabs(value), precision, conversion, format.fullPrecision, &lay);

  // The mantissa's digits from its first (or a 0) down to its units; a
  // mantissa that rounding carried to 10 keeps two.
  const Decimal& v = lay.v;
  const int e = lay.exponent;
  if ((v.count == 0 || v.top < e) && *position + 2 < size) buffer[(*position)++] = '0';
  for (int place = v.top; v.count > 0 && place >= e && *position + 2 < size; --place)
    buffer[(*position)++] = static_cast<char>('0' + DigitAt(v, place));
  if ((lay.nd > 0 || format.alternate) && *position + 2 < size) {
    buffer[(*position)++] = '.';
    for (int i = 1; i <= lay.nd && *position + 2 < size; ++i)
      buffer[(*position)++] = static_cast<char>('0' + DigitAt(v, e - i));
  }

  if (lay.exponentForm && *position + 5 < size) {
    buffer[(*position)++] = format.uppercase ? 'E' : 'e';
    if (e < 0) buffer[(*position)++] = '-';
    char digits[64];
    const int n = UnsignedDigits(static_cast<uint64_t>(e < 0 ? -e : e), 10, false, digits);
    if (n == 0) {
      buffer[(*position)++] = '0';
    } else {
      // |E| stays below 1000, so the five-byte test above covers these.
      AppendChars(buffer, position, digits, n, size);
    }
  }

  FillWidth(buffer, position, start, format.width, format.leftJustify, format.zeroPad, size);
}

void FormatComplex(char* buffer, int* position, double re, double im, int precision, char conversion, int size,
                   const NumberFormat& format) {
  const int start = *position;
  const int width = format.width;
  const bool leftJustify = format.leftJustify;
  NumberFormat part = format;
  part.width = leftJustify || width <= 2 ? 0 : (width - 2) / 2;
  part.zeroPad = false;
  FormatDouble(buffer, position, re, precision, conversion, size, part);

  // NaN and infinite real parts absorb any finite imaginary part: both
  // comparisons are false for them, as they are for a negligible one.
  const double sum = re + im;
  const bool showImaginary = std::isnan(im) || sum < re || sum > re;
  if (showImaginary && *position < size - 3) {
    if (!leftJustify) PutByte(buffer, position, ' ', size);
    PutByte(buffer, position, im < 0 ? '-' : '+', size);
    if (!leftJustify && width % 2 != 0) PutByte(buffer, position, ' ', size);
    // The sign is already written; size - 1 keeps room for the unit letter.
    part.plus = false;
    part.blank = false;
    FormatDouble(buffer, position, std::fabs(im), precision, conversion, size - 1, part);
    const char unit = format.unitLetter == 'j' ? 'j' : 'i';
    PutByte(buffer, position, format.uppercase ? static_cast<char>(unit - 'a' + 'A') : unit, size);
    return;
  }
  const int written = *position - start;
  if (width > written) AppendRepeatedChar(buffer, position, ' ', width - written, size);
}

// ---------------------------------------------------------------------------
// Integer formatters

void FormatDecimal32(char* buffer, int* position, int32_t value, int size, const NumberFormat& format) {
  if (format.isUnsigned) {
    FormatDecimal(buffer, position, static_cast<uint32_t>(value), false, size, format);
    return;
  }
  // Negated in 64 bits so that INT32_MIN has a magnitude.
  const int64_t v = value;
  FormatDecimal(buffer, position, static_cast<uint64_t>(v < 0 ? -v : v), v < 0, size, format);
}

void FormatDecimal64(char* buffer, int* position, int64_t value, int size, const NumberFormat& format) {
  const uint64_t u = static_cast<uint64_t>(value);
  if (format.isUnsigned || value >= 0) {
    FormatDecimal(buffer, position, u, false, size, format);
    return;
  }
  // Unsigned negation: INT64_MIN has no signed magnitude.
  FormatDecimal(buffer, position, 0 - u, true, size, format);
}

void FormatWholeDouble(char* buffer, int* position, double value, int size, const NumberFormat& format) {
  const double a = std::fabs(value);
  const bool negative = value < 0;
  if (a < 18446744073709551616.0) {
    FormatDecimal(buffer, position, static_cast<uint64_t>(a), negative, size, format);
    return;
  }
  Decimal d;
  DecimalOf(a, 0, &d);
  // A whole number's digits run down to its units: the zeros after the last
  // significant one are written out.
  char digits[kMaxWholeDigits];
  const int n = d.top + 1;
  for (int place = d.top; place >= 0; --place) digits[d.top - place] = static_cast<char>('0' + DigitAt(d, place));
  const char* sign = negative ? "-" : format.plus ? "+" : format.blank ? " " : "";
  const IntegerText t{sign, "", ZerosBefore(n, format), digits, n};
  WriteIntegerText(buffer, position, t, format.width, format.leftJustify, size);
}

void FormatHex32(char* buffer, int* position, uint32_t value, int size, const NumberFormat& format) {
  FormatHex(buffer, position, value, size, format);
}

void FormatHex64(char* buffer, int* position, uint64_t value, int size, const NumberFormat& format) {
  FormatHex(buffer, position, value, size, format);
}

void FormatOctal32(char* buffer, int* position, uint32_t value, int size, const NumberFormat& format) {
  FormatOctal(buffer, position, value, size, format);
}

void FormatOctal64(char* buffer, int* position, uint64_t value, int size, const NumberFormat& format) {
  FormatOctal(buffer, position, value, size, format);
}

void FormatBinary64(char* buffer, int* position, uint64_t value, int size, const NumberFormat& format) {
  char digits[64];
  const int n = UnsignedDigits(value, 2, false, digits);
  const IntegerText t{"", format.alternate && value != 0 ? "0b" : "", ZerosBefore(n, format), digits, n};
  WriteIntegerText(buffer, position, t, format.width, format.leftJustify, size);
}
