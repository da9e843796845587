// The bodies of text, fontset, settabs and vertcontrols: texts at a point or
// in the control column, the font structure that may come with them, and the
// two elements that change how the following controls are laid out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/values/room.h"
#include "graphics/plotargs.h"

namespace {

// Font flags as the element stores them.
constexpr double kFlagBold = 1;
constexpr double kFlagItalic = 2;
constexpr double kFlagUnderline = 4;
constexpr double kFlagOutline = 128;

// The text needs this many bytes spare beyond its data: room for the element
// that restores the default font after it.
constexpr int64_t kTextSpareBytes = 80;

ElementHeader Plain(ElementCode code, int32_t colour, int32_t n) { return {code, -1, -1, 0, colour, n}; }

uint8_t ColourByte(double v) {
  // NaN fails the test and gives 0, like everything below 0.
  const double c = v > 0 ? std::min(v, 1.0) : 0.0;
  return static_cast<uint8_t>(std::trunc(c * 255.9));
}

// The alignment bits of a string of at most two letters.
[[nodiscard]] StatusCode ReadAlignment(EngineContext* ctx, int position, double* align) {
  const char* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, position, &text, &length); st != kOk) return st;
  if (length > 2) return kWrongTypeInternal;
  int32_t bits = 0;
  for (int64_t k = 0; k < length; ++k) {
    switch (text[k]) {
      case 'l':
      case 'L':
        bits |= 1;
        break;
      case 'r':
      case 'R':
        bits |= 2;
        break;
      case 't':
      case 'T':
        bits |= 4;
        break;
      case 'b':
      case 'B':
        bits |= 8;
        break;
      case 'c':
      case 'C':
        break;
      default:
        return kWrongTypeInternal;
    }
  }
  *align = bits;
  return kOk;
}

// What a font structure asks for; the name stays on the stack as a uint8 row
// (with its NUL) until the elements are written.
struct FontChoice {
  double size = 10;
  double flags = 0;
  int32_t colour = 0;
  int64_t nameLength = 0;  // without the NUL
};

// Reads the structure on top; leaves the encoded name pushed above it.
[[nodiscard]] StatusCode ReadFontStructure(EngineContext* ctx, FontChoice* f) {
  const OptionDefaultRecord* table = kFontOptions;
  if (StatusCode st = GetRealOption(ctx, 0, "Size", table, 10, &f->size); st != kOk) return st;
  struct Flag {
    const char* name;
    double bit;
  };
  const Flag kFlags[] = {
      {"Bold", kFlagBold}, {"Italic", kFlagItalic}, {"Underline", kFlagUnderline}, {"Outline", kFlagOutline}};
  for (const Flag& g : kFlags) {
    bool on = false;
    if (StatusCode st = GetBooleanOption(ctx, 0, g.name, table, false, &on); st != kOk) return st;
    if (on) f->flags += g.bit;
  }
  if (StatusCode st = PushOptionValue(ctx, 0, "Color", table); st != kOk) return st;
  uint8_t rgb[3] = {0, 0, 0};
  if (StatusCode st = ReadColourArg(ctx, rgb); st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  f->colour = rgb[0] * 65536 + rgb[1] * 256 + rgb[2];
  if (StatusCode st = PushOptionValue(ctx, 0, "Font", table); st != kOk) return st;
  if (!IsCharArg(ctx, 0)) {
    // [] and other empty values mean no name.
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    const StatusCode st = GetArgDims(ctx, 0, &ndims, dims, &count);
    (void)DropArgsUnderResults(ctx, 0, 1);
    if (st != kOk || count != 0) return kWrongTypeInternal;
    return PushStringFromBytes(ctx, 0, "");
  }
  uint8_t* bytes = nullptr;
  if (StatusCode st = EncodeCharArgInPlace(ctx, 0, true, &bytes, &f->nameLength); st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  return kOk;
}

// The NUL-terminated name bytes pushed by ReadFontStructure.
const uint8_t* FontName(EngineContext* ctx) {
  if (IsCharArg(ctx, 0)) return reinterpret_cast<const uint8_t*>("");
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (GetIntegerArrayArg(ctx, 0, &ndims, dims, &count, &bytes, &isUnsigned, &data) != kOk || count == 0)
    return reinterpret_cast<const uint8_t*>("");
  return static_cast<const uint8_t*>(data);
}

// Counts the fields of a tab-separated text: one per tab, plus one for a
// last field that does not end with a tab.
int32_t CountTabFields(const uint8_t* text, int64_t length) {
  int64_t f = 0;
  for (int64_t k = 0; k < length; ++k) f += text[k] == '\t' ? 1 : 0;
  if (length > 0 && text[length - 1] != '\t') ++f;
  return static_cast<int32_t>(std::min<int64_t>(f, INT32_MAX));
}

}  // namespace

const OptionDefaultRecord kFontOptions[] = {
    {"Font", kOptionEmptyString, 0, {}},  {"Size", kOptionReal, 0, {{10, 0, 0, 0}}},
    {"Bold", kOptionLogical, 0, {}},      {"Italic", kOptionLogical, 0, {}},
    {"Underline", kOptionLogical, 0, {}}, {"Outline", kOptionLogical, 1, {}},
    {"Color", kOptionRow3, 0, {}},        {"", kOptionEnd, 0, {}},
};

StatusCode FontsetBody(EngineContext* ctx, int nargin) { return ApplyOptionSet(ctx, nargin, kFontOptions); }

StatusCode ReadColourArg(EngineContext* ctx, uint8_t* rgb) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double* re = nullptr;
  float* sre = nullptr;
  void* ints = nullptr;
  int bytes = 0;
  bool isUnsigned = false;
  uint8_t out[3] = {0, 0, 0};
  if (GetDoubleArrayArg(ctx, 0, &ndims, dims, &count, &re, nullptr) == kOk ||
      GetSingleArrayArg(ctx, 0, &ndims, dims, &count, &sre, nullptr) == kOk) {
    if (count != 0 && count != 1 && count != 3) return kBadSize;
    for (int64_t k = 0; k < count; ++k) out[k] = ColourByte(re != nullptr ? re[k] : double(sre[k]));
  } else if (GetIntegerArrayArg(ctx, 0, &ndims, dims, &count, &bytes, &isUnsigned, &ints) == kOk) {
    if (bytes != 1 || !isUnsigned || IsLogicalArg(ctx, 0) || IsCharArg(ctx, 0)) return kWrongTypeInternal;
    if (count != 0 && count != 1 && count != 3) return kBadSize;
    for (int64_t k = 0; k < count; ++k) out[k] = static_cast<const uint8_t*>(ints)[k];
  } else {
    return kWrongTypeInternal;
  }
  if (count == 1) out[1] = out[2] = out[0];
  std::memcpy(rgb, out, 3);
  return DropArgsUnderResults(ctx, 0, 1);
}

StatusCode AppendTextElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                             int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  // Where the string is, counted from the first argument.
  int s = 0;
  bool threeD = false;
  if (nargin >= 3) {
    s = 2;
    if (!IsCharArg(ctx, nargin - 3)) {
      if (nargin == 3) return kWrongTypeInternal;
      s = 3;
      threeD = true;
    }
  }
  if (!IsCharArg(ctx, nargin - 1 - s)) return kWrongTypeInternal;

  bool font = false;
  if (nargin > s + 1 && IsStructArg(ctx, 0)) {
    // A structure with a field Font is the font; short of room for the
    // field's copy, the call is to run again once the block grew, not to
    // read the structure as some other argument.
    const StatusCode st = PushStructField(ctx, 0, "Font", 4);
    if (RegionOfStatus(st) != EngineRegion::kNone) return st;
    if (st == kOk) {
      (void)DropArgsUnderResults(ctx, 0, 1);
      font = true;
    }
  }
  const int args = nargin - (font ? 1 : 0);  // the font structure counts as none
  const int after = args - s - 1;
  if (s == 0 ? after > 0 : after > 1) return kTooManyArgin;
  double align = 0;
  if (after == 1) {
    if (!IsCharArg(ctx, font ? 1 : 0)) return kWrongTypeInternal;
    if (StatusCode st = ReadAlignment(ctx, font ? 1 : 0, &align); st != kOk) return st;
  }

  FontChoice f;
  if (font) {
    if (StatusCode st = ReadFontStructure(ctx, &f); st != kOk) return st;
  }
  const int textAt = nargin - 1 - s + (font ? 1 : 0);
  uint8_t* text = nullptr;
  int64_t length = 0;
  StatusCode st = EncodeCharArgInPlace(ctx, textAt, false, &text, &length);
  double point[3] = {0, 0, 0};
  for (int k = 0; st == kOk && k < s; ++k) st = GetRealScalarArg(ctx, textAt + s - k, &point[k]);

  const int32_t nameDoubles = font ? static_cast<int32_t>(2 + (f.nameLength + 1 + 7) / 8) : 0;
  const int64_t fontDoubles = font ? 2 * kElementHeaderDoubles + nameDoubles : 0;
  const int32_t textData = (s == 0 ? 0 : 4) + TextDoubles(static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)));
  if (st == kOk) {
    const int64_t dataStart = int64_t{*used} + (*used == 0 ? kSectionMarkerDoubles : 0) +
                              (font ? kElementHeaderDoubles + nameDoubles : 0) + kElementHeaderDoubles +
                              (s == 0 ? 0 : 4);
    if (!HasStoreRoom(ctx, length + kTextSpareBytes + 1, 8 * (int64_t{capacity} - dataStart))) st = kPlotOverflow;
  }
  DisplayListWriter w{list, capacity, *used, ctx};
  if (st == kOk) st = BeginPlotAppend(sp, &w, fontDoubles + kElementHeaderDoubles + textData);
  if (st != kOk) {
    if (font) (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  if (font) {
    // Pointers into the stack are good here: nothing was pushed since the name.
    const uint8_t* name = FontName(ctx);
    double* d = AppendElement(&w, Plain(ElementCode::kFont, f.colour, nameDoubles));
    d[0] = f.size;
    d[1] = f.flags;
    const int64_t nameBytes = f.nameLength + 1;
    std::memset(d + 2, 0, 8 * size_t(nameDoubles - 2));
    std::memcpy(d + 2, name, size_t(nameBytes));
  }
  if (s == 0) {
    double* d = AppendElement(&w, Plain(ElementCode::kColumnText, 0, textData));
    PackText(d, text, static_cast<int32_t>(length));
  } else {
    double* d = AppendElement(&w, Plain(threeD ? ElementCode::kPointText3 : ElementCode::kPointText, 0, textData));
    d[0] = point[0];
    d[1] = point[1];
    d[2] = threeD ? point[2] : 0;
    d[3] = align;
    PackText(d + 4, text, static_cast<int32_t>(length));
    ExtendAutoLimits(sp, &d[0], &d[1], threeD ? &d[2] : nullptr, 1);
    if (threeD) SetSubplot3D(sp, true);
  }
  if (font) (void)AppendElement(&w, Plain(ElementCode::kDefaultFont, 0, 0));
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, nargin + (font ? 1 : 0));  // the name as well
}

StatusCode AppendTabStopsElement(EngineContext* ctx, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, 1, nullptr); st != kOk) return st;
  if (!IsCharArg(ctx, 0)) {
    // Widths: each becomes that many letters "x" and a tab.
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleArrayArg(ctx, 0, &ndims, dims, &count, &re, nullptr); st != kOk) return st;
    int64_t total = 0;
    for (int64_t k = 0; k < count; ++k) {
      const double v = re[k];
      total += 1 + (v >= 1 ? static_cast<int64_t>(std::min(v, 1e9)) : 0);
      if (total > int64_t{capacity} * 8) return kPlotOverflow;
    }
    uint16_t* out = nullptr;
    if (StatusCode st = PushCharRow(ctx, static_cast<int32_t>(total), &out); st != kOk) return st;
    // The push may have moved nothing below, but read the widths again all the same.
    if (StatusCode st = GetDoubleArrayArg(ctx, 1, &ndims, dims, &count, &re, nullptr); st != kOk) return st;
    int64_t at = 0;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t n = re[k] >= 1 ? static_cast<int64_t>(std::min(re[k], 1e9)) : 0;
      for (int64_t j = 0; j < n; ++j) out[at++] = 'x';
      out[at++] = '\t';
    }
    (void)DropArgsUnderResults(ctx, 1, 1);
  }
  uint8_t* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = EncodeCharArgInPlace(ctx, 0, false, &text, &length); st != kOk) return st;
  if (length > int64_t{capacity} * 8) return kPlotOverflow;
  const int32_t f = CountTabFields(text, length);
  DisplayListWriter w{list, capacity, *used, ctx};
  const int64_t n = int64_t{f} + TextDoubles(static_cast<int32_t>(length)) + 1;
  if (StatusCode st = BeginPlotAppend(sp, &w, kElementHeaderDoubles + n); st != kOk) return st;
  double* d = AppendElement(&w, Plain(ElementCode::kTabStops, 0, static_cast<int32_t>(n)));
  d[0] = f;
  std::fill(d + 1, d + 1 + f, 0.0);
  PackText(d + 1 + f, text, static_cast<int32_t>(length));
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, 1);
}

StatusCode AppendVertControlsElement(EngineContext* ctx, SubplotRecord* sp, double* list, int32_t capacity,
                                     int32_t* used) {
  uint8_t flag = 0;
  if (GetBooleanArg(ctx, 0, &flag) != kOk) return kWrongType;
  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, kElementHeaderDoubles + 1); st != kOk) return st;
  double* d = AppendElement(&w, Plain(ElementCode::kVertControls, 0, 1));
  d[0] = flag != 0 ? 1 : 0;
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, 1);
}
