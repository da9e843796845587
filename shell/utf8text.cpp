// UTF-8 decoding and encoding with surrogate pairs, and the crossing into
// the engine through 16-bit character rows.
#include "shell/utf8text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kNone = 0xFFFFFFFF;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One well-formed sequence at p, surrogate halves included; kNone when the
// byte at p starts none (the caller then drops that one byte).
char32_t DecodeSequence(std::string_view s, size_t p, size_t* used) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  const unsigned lead = at(p);
  if (lead < 0x80) {
    *used = 1;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF && cont(p + 1)) {
    *used = 2;
    return (char32_t{lead & 0x1F} << 6) | (at(p + 1) & 0x3F);
  }
  if ((lead & 0xF0) == 0xE0 && cont(p + 1) && cont(p + 2)) {
    const char32_t c = (char32_t{lead & 0x0F} << 12) | (char32_t{at(p + 1) & 0x3Fu} << 6) | (at(p + 2) & 0x3F);
    if (c < 0x800) return kNone;  // overlong
    *used = 3;
    return c;
  }
  if (lead >= 0xF0 && lead <= 0xF4 && cont(p + 1) && cont(p + 2) && cont(p + 3)) {
    const char32_t c = (char32_t{lead & 0x07} << 18) | (char32_t{at(p + 1) & 0x3Fu} << 12) |
                       (char32_t{at(p + 2) & 0x3Fu} << 6) | (at(p + 3) & 0x3F);
    if (c < 0x10000 || c > 0x10FFFF) return kNone;  // overlong or beyond Unicode
    *used = 4;
    return c;
  }
  return kNone;
}

// Calls emit(c) for every character of the bytes, a pair of 3-byte halves
// joined into one character beyond U+FFFF.
template <typename Emit>
void ForEachCharacter(std::string_view s, Emit emit) {
  size_t p = 0;
  while (p < s.size()) {
    size_t used = 0;
    const char32_t c = DecodeSequence(s, p, &used);
    if (c == kNone) {
      ++p;
      continue;
    }
    if (IsLowSurrogate(c)) {
      // An unpaired low half: its three bytes are no character.
      p += used;
      continue;
    }
    if (IsHighSurrogate(c)) {
      size_t next = 0;
      const char32_t low = p + used < s.size() ? DecodeSequence(s, p + used, &next) : kNone;
      if (low != kNone && IsLowSurrogate(low)) {
        emit(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        p += used + next;
      } else {
        p += used;
      }
      continue;
    }
    emit(c);
    p += used;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u16string ConvertUtf8ToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  });
  return out;
}

std::string ConvertWideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t k = 0; k < text.size(); ++k) {
    const char32_t c = text[k];
    if (IsHighSurrogate(c) && k + 1 < text.size() && IsLowSurrogate(text[k + 1])) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00));
      ++k;
    } else if (!IsHighSurrogate(c) && !IsLowSurrogate(c)) {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string NormaliseRuntimeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

StatusCode PushUtf8Text(EngineContext* ctx, std::string_view text) {
  const std::u16string wide = ConvertUtf8ToWide(text);
  static_assert(sizeof(char16_t) == sizeof(uint16_t));
  return PushStringFromWideText(ctx, static_cast<int64_t>(wide.size()), reinterpret_cast<const uint16_t*>(wide.data()));
}

StatusCode GetUtf8TextArg(EngineContext* ctx, int position, std::string* text) {
  if (!IsCharArg(ctx, position)) return kWrongTypeInternal;
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (StatusCode st = GetIntegerArrayArg(ctx, position, &ndims, dims, &count, &bytes, &isUnsigned, &data); st != 0)
    return st;
  if (bytes != 2) return kWrongTypeInternal;
  std::u16string codes(static_cast<size_t>(count), u'\0');
  if (count > 0) std::memcpy(codes.data(), data, static_cast<size_t>(count) * 2);
  *text = ConvertWideToUtf8(codes);
  return 0;
}
