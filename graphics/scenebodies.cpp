// The plot bodies of elements that are no curves: the legend box, the lights
// and the material of 3-D shading, and the invisible 3-D sensors that the
// user drags. Each checks its room before it writes or removes anything.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/values/room.h"
#include "graphics/plotargs.h"

namespace {

// The default given to PickPlotStyle for each legend line.
constexpr int32_t kLegendDefaultWord = 8;

// A unit direction then three colour components, so light j starts at d + 6 * j.
constexpr int32_t kDoublesPerLight = 6;
// The light and material elements ask for this much room beyond the used
// count, whatever their own size.
constexpr int64_t kSmallElementRoom = 18;

// Only the code and payload length vary; the other four header fields are -1, -1, 0 and 0.
ElementHeader Plain(ElementCode code, int32_t n) { return {code, -1, -1, 0, 0, n}; }

// Gives the count and real parts of the array at position; its dimensions are dropped.
[[nodiscard]] StatusCode ReadValues(EngineContext* ctx, int position, int64_t* count, const double** values) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  double* re = nullptr;
  if (StatusCode st = GetDoubleArrayArg(ctx, position, &ndims, dims, count, &re, nullptr); st != kOk) return st;
  *values = re;
  return kOk;
}

// One sensor's kind (its first character) and values, checked.
struct SensorArgs {
  char kind;
  int64_t count;
  const double* values;
};

[[nodiscard]] StatusCode ReadSensor(EngineContext* ctx, int kindPosition, SensorArgs* s) {
  // The values lie on top of their kind and are read first: narrowing the
  // kind in place moves nothing beneath it.
  if (StatusCode st = ReadValues(ctx, kindPosition - 1, &s->count, &s->values); st != kOk) return st;
  const char* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, kindPosition, &text, &length); st != kOk) return st;
  // Only the first character counts: an empty text, or one starting with neither p nor s, gives
  // kUnknownOpt.
  if (length < 1 || (text[0] != 'p' && text[0] != 's')) return kUnknownOpt;
  s->kind = text[0];
  // A p sensor takes exactly six values and an s sensor three, so an s kind with six values
  // returns kBadSize.
  if (s->count != (s->kind == 'p' ? 6 : 3)) return kBadSize;
  return kOk;
}

// The payload is the kind's character code, the role, then the values, 2 + count doubles in all;
// the id goes in the header.
void WriteSensor(DisplayListWriter* w, const SensorArgs& s, double id, int32_t role) {
  double* d = AppendElement(w, {ElementCode::kSensor3, id, 0, 0, 0, static_cast<int32_t>(2 + s.count)});
  d[0] = s.kind;
  d[1] = role;
  std::copy(s.values, s.values + s.count, d + 2);
}

}  // namespace

StatusCode AppendLegendElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                               int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  const int textPosition = nargin - 1;
  uint8_t* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = EncodeCharArgInPlace(ctx, textPosition, false, &text, &length); st != kOk) return st;
  PlotStyleText styles;
  if (nargin >= 2) {
    if (StatusCode st = ReadPlotStyle(ctx, 0, &styles); st != kOk) return st;
    // Narrowing the styles in place leaves the text beneath them where it was.
  }
  // k counts lines: the newlines plus one, less one for a trailing newline, so a, newline, b,
  // newline gives k = 2 and an empty text gives k = 1.
  int64_t k = 1 + std::count(text, text + length, uint8_t{'\n'});
  if (length > 0 && text[length - 1] == '\n') --k;
  // Checked before anything is written: used plus the pairs, the raw byte count and ten more
  // doubles.
  if (!HasStoreRoom(ctx, int64_t{*used} + 2 * k + length + 10, capacity)) return kPlotOverflow;

  // A zero, k and the byte count, then a pair per line, then the bytes packed eight to a double:
  // length 4 with k = 2 gives n = 3 + 4 + 1 = 8.
  const int64_t n = 3 + 2 * k + (length + 7) / 8;
  // This pass only checks that every line's style can be picked, so a bad style returns before the
  // list is touched.
  for (int64_t i = 0; i < k; ++i) {
    PlotStyle ps{};
    if (StatusCode st =
            PickPlotStyle(styles.text, styles.length, static_cast<int32_t>(i), kLegendDefaultWord, nullptr, &ps);
        st != kOk)
      return st;
  }
  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, kElementHeaderDoubles + n); st != kOk) return st;
  double* d = AppendElement(&w, Plain(ElementCode::kLegend, static_cast<int32_t>(n)));
  d[0] = 0;
  d[1] = static_cast<double>(k);
  d[2] = static_cast<double>(length);
  for (int64_t i = 0; i < k; ++i) {
    // These picks already succeeded in the first pass with the same inputs, so their status is
    // dropped.
    PlotStyle ps{};
    (void)PickPlotStyle(styles.text, styles.length, static_cast<int32_t>(i), kLegendDefaultWord, nullptr, &ps);
    d[3 + 2 * i] = ps.word;
    d[4 + 2 * i] = PlotStyleColour(ps);
  }
  // The bytes follow the pairs, the tail of the last double zero.
  double* bytes = d + 3 + 2 * k;
  std::fill(bytes, d + n, 0.0);
  if (length > 0) std::memcpy(bytes, text, static_cast<size_t>(length));
  *used = w.used;
  // Adds the legend bit; the other bits that GetApplicablePlotOptions returns are stored too, but
  // they are masked off when read back.
  SetContentPlotOptions(sp, GetApplicablePlotOptions(sp) | kOptionLegend);
  return DropArgsUnderResults(ctx, 0, nargin);
}

StatusCode AppendLightAngleElement(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                   int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, nargin, "[RRR"); st != kOk) return st;
  int32_t rows = 0, cols = 0;
  double* colours = nullptr;
  if (nargin >= 3) {
    if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &rows, &cols, &colours, nullptr); st != kOk) return st;
    // An empty colour matrix means white: rows = 0 gives every component 1.0.
    if (rows == 0 || cols == 0) {
      rows = 0;  // white
    } else {
      if (cols != 3) return kBadSize;
      // The negated test also rejects NaN, since any comparison with NaN is false.
      for (int64_t i = 0; i < int64_t{rows} * cols; ++i)
        if (!(colours[i] >= 0 && colours[i] <= 1)) return kOutOfRangeArg;
    }
  }
  int64_t e = 0;
  const double* elevations = nullptr;
  if (nargin >= 2) {
    if (StatusCode st = ReadValues(ctx, nargin - 2, &e, &elevations); st != kOk) return st;
    // One row colours every light; more rows must match the elevations one to one.
    if (rows > 1 && rows != e) return kIncompSize;
  }
  const double* azimuths = nullptr;
  if (nargin >= 1) {
    int64_t a = 0;
    if (StatusCode st = ReadValues(ctx, nargin - 1, &a, &azimuths); st != kOk) return st;
    // With azimuths alone, e stays 0, so they must be empty.
    if (a != e) return kIncompSize;
  }

  // No angles give one light, at azimuth 4 and elevation 1.
  const int64_t lights = e > 0 ? e : 1;
  const int64_t n = kDoublesPerLight * lights;
  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, std::max(kSmallElementRoom, kElementHeaderDoubles + n)); st != kOk)
    return st;
  double* d = AppendElement(&w, Plain(ElementCode::kLights, static_cast<int32_t>(n)));
  for (int64_t j = 0; j < lights; ++j) {
    const double az = e > 0 ? azimuths[j] : 4, el = e > 0 ? elevations[j] : 1;
    double* light = d + kDoublesPerLight * j;
    // Azimuth 0 and elevation 0 give (1, 0, 0); elevation pi/2 gives (0, 0, 1) for any azimuth.
    light[0] = std::cos(el) * std::cos(az);
    light[1] = std::cos(el) * std::sin(az);
    light[2] = std::sin(el);
    const int64_t row = rows > 1 ? j : 0;
    // Colours are read column by column: with two rows, light 1's second component is colours[1 +
    // 2 * 1] = colours[3].
    for (int c = 0; c < 3; ++c) light[3 + c] = rows > 0 ? colours[row + int64_t{rows} * c] : 1.0;
  }
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, nargin);
}

StatusCode AppendMaterialElement(EngineContext* ctx, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  if (StatusCode st = CheckArgTypes(ctx, 1, "R"); st != kOk) return st;
  int64_t count = 0;
  const double* v = nullptr;
  if (StatusCode st = ReadValues(ctx, 0, &count, &v); st != kOk) return st;
  if (count < 1 || count > 5) return kBadSize;
  // Given values overwrite the front, so two values v0, v1 give {v0, v1, 1.0, 3.0, 1.0}.
  double values[5] = {0, 0.8, 1.0, 3.0, 1.0};
  std::copy(v, v + count, values);
  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, kSmallElementRoom); st != kOk) return st;
  double* d = AppendElement(&w, Plain(ElementCode::kMaterial, 5));
  std::copy(values, values + 5, d);
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, 1);
}

StatusCode AppendSensor3Element(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                int32_t* used) {
  // Four arguments write one sensor: the third, a string, is checked and
  // otherwise ignored.
  const char* types = nargin == 3 ? "Sai" : nargin == 4 ? "SaSi" : "SaSai";
  if (StatusCode st = CheckArgTypes(ctx, nargin, types); st != kOk) return st;
  double id = 0;
  // The first sensor is read from the top, its kind at nargin - 1 and its values beneath; a pair's
  // second sensor has its kind at 2 and its values at 1.
  if (StatusCode st = GetRealScalarArg(ctx, 0, &id); st != kOk) return st;
  SensorArgs first{}, second{};
  if (StatusCode st = ReadSensor(ctx, nargin - 1, &first); st != kOk) return st;
  const bool pair = nargin >= 5;
  if (pair) {
    if (StatusCode st = ReadSensor(ctx, nargin - 3, &second); st != kOk) return st;
  }
  // Both sensors of a pair fit, or neither is written.
  int64_t room = 2 + first.count + 1;
  if (pair) room += kElementHeaderDoubles + 2 + second.count;
  DisplayListWriter w{list, capacity, *used, ctx};
  if (StatusCode st = BeginPlotAppend(sp, &w, kElementHeaderDoubles + room); st != kOk) return st;
  // A pair is written with roles 1 then 2 and a lone sensor with role 3; every sensor shares the
  // one id.
  WriteSensor(&w, first, id, pair ? 1 : 3);
  if (pair) WriteSensor(&w, second, id, 2);
  *used = w.used;
  return DropArgsUnderResults(ctx, 0, nargin);
}
