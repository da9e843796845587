// The commands that set how a subplot is shown rather than what it shows:
// scale type and limits, data aspect, plot options, scale factors, axis
// names, title, and the control-design grids, which are elements of the list.
// They run in every recomputation of the display, so each keeps the rules by
// which a choice the user made in the shell outlives the application's call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/plotargs.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Where a grid's plane lies before anything else is drawn in the subplot.
void InitialGridLimits(ElementCode code, double x[2], double y[2]) {
  if (code == ElementCode::kSGrid) {
    x[0] = y[0] = -0.001;
    x[1] = y[1] = 0.001;
  } else if (code == ElementCode::kNicholsGrid) {
    x[0] = -kTwoPi;
    x[1] = 0;
    y[0] = 0.1;
    y[1] = 2;
  } else {  // z-plane and Hall chart: the unit circle and a little more
    x[0] = y[0] = -1.1;
    x[1] = y[1] = 1.1;
  }
}

// ---------------------------------------------------------------------------
// The scale command's words.

struct ScaleKeyword {
  const char* name;
  int32_t flags;
  int32_t secondary;
};
constexpr ScaleKeyword kScaleKeywords[] = {
    {"equal", kScaleEqual, 0},
    {"linlin", 0, 0},
    {"linlog", kScaleLogY, kScaleLogY},
    {"loglin", kScaleLogX, kScaleLogX},
    {"loglog", kScaleLogX | kScaleLogY, kScaleLogX | kScaleLogY},
    {"lindb", kScaleDecibelY, kScaleLogY | kScaleDecibelY},
    {"logdb", kScaleLogX | kScaleDecibelY, kScaleLogX | kScaleLogY | kScaleDecibelY},
};

const ScaleKeyword* FindScaleKeyword(const char* text, int64_t length) {
  for (const ScaleKeyword& k : kScaleKeywords)
    if (static_cast<int64_t>(std::strlen(k.name)) == length && std::memcmp(k.name, text, length) == 0) return &k;
  return nullptr;
}

struct ScaleRequest {
  bool lock = false;
  int32_t flags = 0;
  int32_t secondary = 0;
};

// A first argument that is text: "lock", a keyword, or "keyword/lkeyword".
[[nodiscard]] StatusCode ReadScaleWord(EngineContext* ctx, int position, ScaleRequest* r) {
  const char* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, position, &text, &length); st != kOk) return st;
  if (length == 4 && std::memcmp(text, "lock", 4) == 0) {
    r->lock = true;
    return kOk;
  }
  if (const ScaleKeyword* k = FindScaleKeyword(text, length)) {
    r->flags = k->flags;
    r->secondary = k->secondary;
    return kOk;
  }
  const auto* slash = static_cast<const char*>(std::memchr(text, '/', static_cast<size_t>(length)));
  if (slash == nullptr) return kUnknownOpt;
  const int64_t head = slash - text;
  const ScaleKeyword* first = FindScaleKeyword(text, head);
  const char* rest = slash + 1;
  const int64_t restLength = length - head - 1;
  const ScaleKeyword* second = restLength > 0 && rest[0] == 'l' ? FindScaleKeyword(rest, restLength) : nullptr;
  if (first == nullptr || second == nullptr) return kUnknownOpt;
  r->flags = first->flags;
  r->secondary = second->secondary;
  return kOk;
}

// The older numeric form of the scale type, bit by bit.
int32_t LegacyScaleFlags(int64_t c, bool secondary) {
  const int32_t f = ScaleFlagsFromForm(static_cast<uint32_t>(c));
  return secondary ? f & ~kScaleEqual : f;
}

// "lin", "log" or "db" for each axis, x first.
[[nodiscard]] StatusCode PushScaleName(EngineContext* ctx, int32_t flags) {
  const auto part = [](int32_t f, int32_t db, int32_t log) {
    return (f & db) != 0 ? "db" : (f & log) != 0 ? "log" : "lin";
  };
  char name[8] = {};
  std::strcat(name, part(flags, kScaleDecibelX, kScaleLogX));
  std::strcat(name, part(flags, kScaleDecibelY, kScaleLogY));
  return PushStringFromBytes(ctx, static_cast<int64_t>(std::strlen(name)), name);
}

[[nodiscard]] StatusCode PushScaleLimits(EngineContext* ctx, const SubplotRecord* sp) {
  double v[6] = {};
  int32_t n = 0;
  if (sp->is3D != 0) {
    for (int a = 0; a < 3; ++a) {
      v[n++] = sp->minimum[a];
      v[n++] = sp->maximum[a];
    }
  } else {
    if (sp->mode[0] >= kAxisSet) {
      GetVisibleXRange(sp, &v[n], &v[n + 1]);
      n += 2;
    }
    if (sp->mode[1] >= kAxisSet) {
      GetVisibleYRange(sp, &v[n], &v[n + 1]);
      n += 2;
    }
  }
  double* re = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, n, &re, nullptr); st != kOk) return st;
  for (int32_t k = 0; k < n; ++k) re[k] = v[k];
  return kOk;
}

// The limits of a scale call; `count` is 2, 4 or 6.
void ApplyScaleLimits(SubplotRecord* sp, const ScaleRequest& r, const double* v, int64_t count) {
  const double y0 = count >= 4 ? v[2] : 0, y1 = count >= 4 ? v[3] : 0;
  if (r.lock) {
    const bool fixed = count == 2 ? sp->mode[0] == kAxisFixed : sp->mode[0] == kAxisFixed && sp->mode[1] == kAxisFixed;
    bool differs = false;
    for (int64_t k = 0; k < count; ++k)
      differs = differs || v[k] != (k % 2 == 0 ? sp->minimum[k / 2] : sp->maximum[k / 2]);
    // Limits the user chose by zooming or panning outlive the application's.
    if (fixed && differs) return;
    UnlockSubplotLimits(sp);
    if (count == 6) {
      SetSubplot3D(sp, true);
      SetFixedLimits3D(sp, v[0], v[1], v[2], v[3], v[4], v[5]);
    } else {
      SetFixedLimits(sp, v[0], v[1], y0, y1);
    }
    return;
  }
  if (count < 6 && sp->is3D != 0) {
    SetFixedLimits(sp, v[0], v[1], y0, y1);
    return;
  }
  SetScaleType(sp, r.secondary, r.flags);
  if (count == 6) {
    SetSubplot3D(sp, true);
    SetSubplotLimits(sp, v[0], v[1], v[2], v[3], v[4], v[5]);
  } else {
    SetSubplotLimits(sp, v[0], v[1], y0, y1, 0, 0);
  }
}

// A 1 x 3 row of the three values.
[[nodiscard]] StatusCode PushTriple(EngineContext* ctx, const double* v) {
  double* re = nullptr;
  if (StatusCode st = PushDoubleMatrix(ctx, 1, 3, &re, nullptr); st != kOk) return st;
  for (int k = 0; k < 3; ++k) re[k] = v[k];
  return kOk;
}

// The argument on top as real doubles. Anything but a double array is
// refused with the accessor's kWrongTypeInternal, which reads "Wrong type" as
// kWrongType does but
// keeps the engine from retrying the call with the value made double: a
// text's character codes are no aspect.
[[nodiscard]] StatusCode ReadDoubleValues(EngineContext* ctx, int64_t* count, const double** values) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  double* re = nullptr;
  if (IsCharArg(ctx, 0)) return kWrongTypeInternal;
  if (GetDoubleArrayArg(ctx, 0, &ndims, dims, count, &re, nullptr) != kOk) return kWrongTypeInternal;
  *values = re;
  return kOk;
}

// The reading form shared by daspect and scalefactor: an output asked for, or
// a statement without arguments, shows the setting; a setting statement
// leaves the void value.
[[nodiscard]] StatusCode PushSettingResult(EngineContext* ctx, int nargin, int nargout, const double* v) {
  if (nargout > 0 || (nargin == 0 && nargout < 0)) return PushTriple(ctx, v);
  if (nargin > 0 && nargout < 0) return PushVoidValue(ctx);
  return kOk;
}

// The text at a position as bytes of the system's encoding, cut at `size`
// (no more than a title's).
constexpr int32_t kMostTextBytes = 64;
[[nodiscard]] StatusCode ReadTextArg(EngineContext* ctx, int position, char* out, int32_t size, int32_t* length) {
  // Read from the argument's codes, which stay as they came: a later text
  // that runs short of room leaves the call's inputs for its repeat.
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t n = 0;
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (!IsCharArg(ctx, position) ||
      GetIntegerArrayArg(ctx, position, &ndims, dims, &n, &bytes, &isUnsigned, &data) != kOk || bytes != 2)
    return kWrongTypeInternal;
  const auto* codes = static_cast<const uint16_t*>(data);
  // A character takes a few bytes at most: encoded a little beyond size, the
  // text is cut where the encoding of all of it would be.
  char encoded[kMostTextBytes + 8];
  size = std::min(size, kMostTextBytes);
  int pos = 0;
  for (int64_t k = 0; k < n && pos < size;) {
    int taken = EncodeCharWithCharset(ctx, codes + k, n - k, encoded, &pos, static_cast<int>(sizeof encoded));
    if (taken == 0) {
      encoded[pos++] = static_cast<char>(codes[k] & 0xFF);
      taken = 1;
    }
    k += taken;
  }
  *length = std::min(pos, size);
  if (*length > 0) std::memcpy(out, encoded, static_cast<size_t>(*length));
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Grids.

StatusCode AppendGridElement(EngineContext* ctx, ElementCode wholeCode, ElementCode firstCode, ElementCode secondCode,
                             int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used,
                             const PlotStyle* defaultStyle) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const PlotStyle fallback{256, 204, 204, 204, 0};
  const PlotStyle& base = defaultStyle != nullptr ? *defaultStyle : fallback;
  const uint8_t colour[3] = {base.red, base.green, base.blue};
  PlotStyle ps = base;
  const bool styled = nargin == 1 || nargin == 3;
  if (styled) {
    PlotStyleText style;
    if (StatusCode st = ReadPlotStyle(ctx, 0, &style); st != kOk) return st;
    if (StatusCode st = PickPlotStyle(style.text, style.length, 0, base.word, colour, &ps); st != kOk) return st;
  }
  const int top = styled ? 1 : 0;
  PlotMatrix values[2];  // the second value argument, then the first
  const bool valued = nargin >= 2;
  int64_t doubles = kElementHeaderDoubles;
  if (valued) {
    for (int i = 0; i < 2; ++i)
      if (StatusCode st = ReadPlotMatrix(ctx, top + i, &values[i]); st != kOk) return st;
    doubles = (kElementHeaderDoubles + 1) * (values[0].Count() + values[1].Count());
  }

  DisplayListWriter w{list, capacity, *used, ctx};
  bool started = false;
  if (doubles > capacity) return kPlotOverflow;
  if (StatusCode st = BeginListAppend(&w, static_cast<int32_t>(doubles), &started); st != kOk) return st;
  if (started) {
    ResetAutoLimits(sp);
    double x[2], y[2];
    InitialGridLimits(wholeCode, x, y);
    ExtendAutoLimits(sp, x, y, nullptr, 2);
  }
  if (valued) {
    const ElementCode codes[2] = {secondCode, firstCode};
    for (int i = 0; i < 2; ++i) {
      for (int64_t k = 0; k < values[i].Count(); ++k) {
        double* d = AppendElement(&w, {codes[i], -1, -1, ps.word, PlotStyleColour(ps), 1});
        d[0] = values[i].re[k];
      }
    }
  } else {
    (void)AppendElement(&w, {wholeCode, -1, -1, ps.word, PlotStyleColour(ps), 0});
  }
  *used = w.used;
  SetContentGridOptions(sp, kOptionGridLevels, kOptionGridBasic);
  return DropArgsUnderResults(ctx, 0, nargin);
}

// ---------------------------------------------------------------------------
// Scale.

StatusCode ApplyScaleCommand(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp, double* list,
                             int32_t capacity, int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  if (nargin == 0) {
    if (nargout == 0) return kOk;
    if (nargout >= 2) {
      if (StatusCode st = PushScaleName(ctx, sp->scaleFlags); st != kOk) return st;
    }
    return PushScaleLimits(ctx, sp);
  }
  if (nargout > 0) return kTooManyArgin;

  // Everything is read before the subplot changes, so a bad argument leaves it as it was.
  ScaleRequest r;
  const double* limits = nullptr;
  int64_t limitCount = 0;
  for (int i = 0; i < nargin; ++i) {
    const int position = nargin - 1 - i;
    if (IsCharArg(ctx, position)) {
      if (i != 0) return kBadArg;
      if (StatusCode st = ReadScaleWord(ctx, position, &r); st != kOk) return st;
      continue;
    }
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    double* re = nullptr;
    if (StatusCode st = GetDoubleArrayArg(ctx, position, &ndims, dims, &count, &re, nullptr); st != kOk) return st;
    if (count == 1) {
      if (i > 1) return kBadArg;
      const int64_t c = TruncateToInt64(re[0]);
      if (i == 0)
        r.flags = LegacyScaleFlags(c, false);
      else
        r.secondary = LegacyScaleFlags(c, true);
      continue;
    }
    if ((count != 2 && count != 4 && count != 6) || position != 0) return kBadArg;
    limits = re;
    limitCount = count;
  }

  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, 0); st != kOk) return st;
  *used = w.used;
  if (limits != nullptr) {
    double v[6];
    std::memcpy(v, limits, static_cast<size_t>(limitCount) * sizeof(double));
    ApplyScaleLimits(sp, r, v, limitCount);
  } else {
    SetScaleType(sp, r.secondary, r.flags);
    if (r.lock && nargin == 1 && sp->optionsFrozen == 0) LockSubplotLimits(sp);
  }
  if (StatusCode st = DropArgsUnderResults(ctx, 0, nargin); st != kOk) return st;
  return nargout < 0 ? PushVoidValue(ctx) : kOk;
}

// ---------------------------------------------------------------------------
// Data aspect and scale factors.

StatusCode ApplyDataAspect(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp) {
  if (nargin > 0) {
    int64_t count = 0;
    const double* v = nullptr;
    if (StatusCode st = ReadDoubleValues(ctx, &count, &v); st != kOk) return st;
    if (count != 0 && count != 3) return kBadSize;
    double aspect[3] = {};
    if (count == 3) std::memcpy(aspect, v, sizeof aspect);
    SetDataAspect(sp, count == 3 ? aspect : nullptr);
    if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  }
  double aspect[3];
  (void)GetDataAspect(sp, aspect);
  return PushSettingResult(ctx, nargin, nargout, aspect);
}

StatusCode ApplyScaleFactor(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp) {
  if (nargin > 0) {
    int64_t count = 0;
    const double* v = nullptr;
    if (StatusCode st = ReadDoubleValues(ctx, &count, &v); st != kOk) return st;
    double f[3];
    switch (count) {
      case 1:
        f[0] = f[1] = f[2] = v[0];
        break;
      case 2:
        f[0] = v[0];
        f[1] = v[1];
        f[2] = 1;
        break;
      case 3:
        std::memcpy(f, v, sizeof f);
        break;
      default:
        return kBadSize;
    }
    if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
    SetScaleFactors(sp, f[0], f[1], f[2]);
  }
  double f[3];
  GetScaleFactors(sp, &f[0], &f[1], &f[2]);
  return PushSettingResult(ctx, nargin, nargout, f);
}

// ---------------------------------------------------------------------------
// Plot options.

StatusCode ApplyPlotOption(EngineContext* ctx, SubplotRecord* sp) {
  if (StatusCode st = CheckArgTypes(ctx, 1, "S"); st != kOk) return st;
  if (sp->optionsFrozen != 0) return DropArgsUnderResults(ctx, 0, 1);
  char word[16] = {};
  int64_t length = 0;
  const char* text = nullptr;
  if (StatusCode st = NarrowNameArgInPlace(ctx, 0, &text, &length); st != kOk) return st;
  // No keyword is longer than "noxygrid"; a longer text matches none.
  const int64_t kept = length < int64_t{sizeof word} - 1 ? length : int64_t{sizeof word} - 1;
  std::memcpy(word, text, static_cast<size_t>(kept));
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  if (length > kept) return kUnknownOpt;

  const bool no = length > 1 && word[0] == 'n' && word[1] == 'o';
  const char* w = no ? word + 2 : word;
  const auto is = [w](const char* k) { return std::strcmp(w, k) == 0; };
  const auto bit = [sp, no](int32_t b) { sp->plotOptions = no ? sp->plotOptions & ~b : sp->plotOptions | b; };

  if (is("frame")) {
    bit(kOptionFrame);
  } else if (is("margin")) {
    bit(kOptionMargin);
    SetSubplotPixelRect(sp, sp->subplotRect[0], sp->subplotRect[1], sp->subplotRect[2], sp->subplotRect[3]);
  } else if (is("label")) {
    bit(kOptionLabel);
  } else if (is("legend")) {
    bit(kOptionLegend);
  } else if (is("fill3d")) {
    sp->cameraFlags = no ? sp->cameraFlags & ~kCameraFill : sp->cameraFlags | kCameraFill;
  } else if (is("xgrid")) {
    bit(kOptionGridX);
  } else if (is("ygrid")) {
    bit(kOptionGridY);
  } else if (is("xygrid")) {
    bit(kOptionGridXY);
  } else if (is("grid")) {
    sp->plotOptions = (sp->plotOptions & ~kOptionGridLevels) | (no ? kOptionGridNone : kOptionGridBasic);
    MarkPlotOptionsSet(sp);
  } else if (!no && is("fullgrid")) {
    sp->plotOptions = (sp->plotOptions & ~kOptionGridLevels) | kOptionGridFull;
    MarkPlotOptionsSet(sp);
  } else if (!no && std::strlen(w) == 8 && std::strcmp(w + 2, "legend") == 0) {
    static constexpr struct {
      char corner[3];
      int32_t bits;
    } kCorners[] = {{"tr", 0},
                    {"tl", kOptionLegendLeft},
                    {"br", kOptionLegendLower},
                    {"bl", kOptionLegendLeft | kOptionLegendLower}};
    for (const auto& c : kCorners) {
      if (std::memcmp(w, c.corner, 2) != 0) continue;
      sp->plotOptions = (sp->plotOptions & ~kOptionLegendCorner) | c.bits;
      return kOk;
    }
    return kUnknownOpt;
  } else {
    return kUnknownOpt;
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Axis names and title.

StatusCode ApplyAxisLabels(EngineContext* ctx, int nargin, SubplotRecord* sp) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "S[SS"); st != kOk) return st;
  char names[3][sizeof sp->axisName[0]];
  int32_t lengths[3] = {};
  for (int i = 0; i < nargin && i < 3; ++i)
    if (StatusCode st = ReadTextArg(ctx, nargin - 1 - i, names[i], sizeof names[i], &lengths[i]); st != kOk) return st;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, nargin); st != kOk) return st;
  SetAxisLabels(sp, names[0], lengths[0], nargin > 1 ? names[1] : nullptr, lengths[1], nargin > 2 ? names[2] : nullptr,
                lengths[2]);
  return kOk;
}

StatusCode ApplyTitle(EngineContext* ctx, SubplotRecord* sp) {
  if (StatusCode st = CheckArgTypes(ctx, 1, "S"); st != kOk) return st;
  char title[sizeof sp->title];
  int32_t length = 0;
  if (StatusCode st = ReadTextArg(ctx, 0, title, sizeof title, &length); st != kOk) return st;
  if (StatusCode st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
  SetSubplotTitle(sp, title, length);
  return kOk;
}
