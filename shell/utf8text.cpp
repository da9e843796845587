// The shell's strings through the engine's UTF-8 converters, and the
// crossing into the engine through 16-bit character rows.
#include "shell/utf8text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Calls emit for the 16-bit units of every character of the bytes, by the
// engine's decoding rules.
template <typename Emit>
void ForEachCharacter(std::string_view s, Emit emit) {
  // Shell texts (titles, edits, file names) stay far below 2 GiB.
  const int length = static_cast<int>(std::min<size_t>(s.size(), INT32_MAX));
  uint16_t units[2];
  for (int p = 0; p < length;) {
    const int n = DecodeUtf8Units(s.data(), length, &p, units);
    if (n > 0) emit(units, n);
  }
}

void AppendUnits(std::string& out, const uint16_t* units, int64_t count) {
  for (int64_t k = 0; k < count;) {
    char bytes[4];
    int n = 0;
    k += EncodeUtf8Units(units + k, count - k, bytes, &n, sizeof bytes);
    out.append(bytes, static_cast<size_t>(n));
  }
}

}  // namespace

std::u16string ConvertUtf8ToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&](const uint16_t* units, int n) { out.append(units, units + n); });
  return out;
}

std::string ConvertWideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  static_assert(sizeof(char16_t) == sizeof(uint16_t));
  const auto* units = reinterpret_cast<const uint16_t*>(text.data());
  const auto count = static_cast<int64_t>(text.size());
  for (int64_t k = 0; k < count;) {
    const bool pair =
        k + 1 < count && units[k] < 0xDC00 && units[k] >= 0xD800 && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF;
    const int64_t n = pair ? 2 : 1;
    // A half without its partner is no character.
    if (pair || !IsSurrogate(text[k])) AppendUnits(out, units + k, n);
    k += n;
  }
  return out;
}

std::string NormaliseRuntimeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&](const uint16_t* units, int n) { AppendUnits(out, units, n); });
  return out;
}

StatusCode PushUtf8Text(EngineContext* ctx, std::string_view text) {
  return PushStringFromUtf8(ctx, static_cast<int64_t>(text.size()), text.data());
}

StatusCode GetUtf8TextArg(EngineContext* ctx, int position, std::string* text) {
  if (!IsCharArg(ctx, position)) return kWrongTypeInternal;
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (StatusCode st = GetIntegerArrayArg(ctx, position, &ndims, dims, &count, &bytes, &isUnsigned, &data); st != kOk)
    return st;
  if (bytes != 2) return kWrongTypeInternal;
  std::u16string codes(static_cast<size_t>(count), u'\0');
  if (count > 0) std::memcpy(codes.data(), data, static_cast<size_t>(count) * 2);
  *text = ConvertWideToUtf8(codes);
  return 0;
}
