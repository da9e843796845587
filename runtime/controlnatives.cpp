// The control natives: slider, button, pushbutton, popupmenu and textfield
// write their elements straight into the display list of the running draw
// handler. Every argument is read where it lies and all are dropped at the
// end, so a failure leaves the inputs as they came.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/values/room.h"
#include "engine/values/textformat.h"
#include "graphics/plotargs.h"
#include "runtime/listgrowth.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtimenative.h"

namespace {

constexpr int32_t kDefaultWord = 8;

// The value a text field can be edited to: 15 characters and a NUL after the
// label's NUL, which the in-place editor relies on.
constexpr int32_t kFieldValueBytes = 16;
constexpr int32_t kFieldSpare = 17;

struct ControlTarget {
  CallContextRecord* call;
  DisplayListWriter w;
  int32_t* used;

  // Writes the element's header and counts it; null when it does not fit.
  double* Append(const ElementHeader& h) {
    double* d = AppendElement(&w, h);
    if (d == nullptr) return nullptr;
    *used = w.used;
    call->statusFlags |= kCallListChanged;
    return d;
  }
  // The room rules of the natives: kPlotOverflow when used + `doubles` reaches the capacity.
  bool Room(int64_t doubles) const { return HasStoreRoom(w.ctx, int64_t{w.used} + doubles + 1, w.capacity); }
};

// The running handler's list, with the marker of subplot 0 when it was empty.
[[nodiscard]] StatusCode OpenControlTarget(EngineContext* ctx, int nargin, void* userData, ControlTarget* t) {
  // An object among the inputs is refused before anything else, so that its
  // class's method of the same name can run.
  if (StatusCode st = CheckArgTypes(ctx, nargin, nullptr); st != kOk) return st;
  auto* call = static_cast<CallContextRecord*>(userData);
  SubplotRecord* sp = CurrentHandlerSubplot(call);
  if (sp == nullptr) return kBadContext;
  t->call = call;
  t->w.data = CurrentListPayload(call->block, &t->w.capacity);
  t->used = &call->block->currentList.used;
  t->w.used = *t->used;
  t->w.ctx = ctx;
  if (t->w.used == 0) {
    if (!HasStoreRoom(ctx, int64_t{t->w.used} + kSectionMarkerDoubles, t->w.capacity)) return kPlotOverflow;
    (void)AppendSectionMarker(t->w.data, t->w.capacity, &t->w.used, 0);
    *t->used = t->w.used;
    ResetAutoLimits(sp);
  }
  return kOk;
}

// A label split into fields; `tabs` makes a tab end a field as a line feed does.
struct LabelFields {
  const uint8_t* bytes;
  int64_t length;
  int64_t at = 0;
  uint8_t before = 0;  // the separator that ended the previous field

  bool Done() const { return at >= length; }
  // The next field, and the separator after it (0 at the end).
  void Next(bool tabs, const uint8_t** field, int64_t* n, uint8_t* after) {
    const int64_t start = std::min(at, length);
    int64_t end = start;
    while (end < length && bytes[end] != '\n' && !(tabs && bytes[end] == '\t')) ++end;
    *field = bytes + start;
    *n = end - start;
    *after = end < length ? bytes[end] : 0;
    at = end < length ? end + 1 : length;
  }
};

// Fields joined by tabs lie side by side in columns 0, 2, 4, ...; a field alone
// on its line takes `alone`.
int32_t NextColumn(int32_t previous, uint8_t before, uint8_t after, int32_t alone) {
  if (before == '\t') return std::max(previous, 0) + 2;
  return after == '\t' ? 0 : alone;
}

[[nodiscard]] StatusCode ReadStyleText(EngineContext* ctx, int position, PlotStyleText* style) {
  const char* text = nullptr;
  int64_t length = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, position, &text, &length); st != kOk) return st;
  if (length > INT32_MAX) return kUnknownOpt;
  *style = {text, static_cast<int32_t>(length)};
  return kOk;
}

[[nodiscard]] StatusCode Pick(const PlotStyleText& s, int64_t k, PlotStyle* out) {
  return PickPlotStyle(s.text, s.length, static_cast<int32_t>(std::min<int64_t>(k, INT32_MAX)), kDefaultWord, nullptr,
                       out);
}

[[nodiscard]] StatusCode ReadLabel(EngineContext* ctx, int position, LabelFields* label) {
  uint8_t* bytes = nullptr;
  int64_t length = 0;
  if (StatusCode st = EncodeCharArgInPlace(ctx, position, false, &bytes, &length); st != kOk) return st;
  label->bytes = bytes;
  label->length = length;
  return kOk;
}

// The label bytes may move with every push; read them again after one.
[[nodiscard]] StatusCode RereadLabel(EngineContext* ctx, int position, LabelFields* label) {
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  int bytes = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (StatusCode st = GetIntegerArrayArg(ctx, position, &ndims, dims, &count, &bytes, &isUnsigned, &data); st != kOk)
    return st;
  label->bytes = static_cast<const uint8_t*>(data);
  return kOk;
}

int32_t TextSize(int64_t bytes) { return static_cast<int32_t>((bytes + 7) / 8); }

// A text-field conversion: letter, precision and case.
struct Conversion {
  char letter = 'g';
  int precision = 4;
  bool upper = false;
};

// Reads one conversion from the format at *at, restarting at its beginning
// when it is used up; kUnknownOpt for anything that is no conversion.
[[nodiscard]] StatusCode NextConversion(const char* format, int64_t length, int64_t* at, Conversion* c) {
  if (length == 0) {
    *c = Conversion{};
    return kOk;
  }
  if (*at >= length) *at = 0;
  int64_t k = *at;
  if (format[k] != '%') return kUnknownOpt;
  ++k;
  while (k < length && format[k] >= '0' && format[k] <= '9') ++k;
  c->precision = 0;
  if (k < length && format[k] == '.') {
    ++k;
    while (k < length && format[k] >= '0' && format[k] <= '9') {
      c->precision = std::min(c->precision * 10 + (format[k] - '0'), 99);
      ++k;
    }
  } else {
    c->precision = 6;
  }
  if (k >= length) return kUnknownOpt;
  const char letter = format[k];
  switch (letter) {
    case 'e':
    case 'f':
    case 'g':
    case 'k':
      c->letter = letter;
      c->upper = false;
      break;
    case 'E':
    case 'F':
    case 'G':
    case 'K':
      c->letter = static_cast<char>(letter - 'A' + 'a');
      c->upper = true;
      break;
    default:
      return kUnknownOpt;
  }
  *at = k + 1;
  return kOk;
}

// A control's optional last inputs, read after its label (encoding the label
// moves the texts above it): the style at input k (counted from 1) and the id
// after it.
[[nodiscard]] StatusCode ReadStyleAndId(EngineContext* ctx, int nargin, int k, PlotStyleText* style, double* id) {
  *id = -1;
  if (nargin > k)
    if (StatusCode st = GetRealScalarArg(ctx, nargin - k - 1, id); st != kOk) return st;
  if (nargin >= k)
    if (StatusCode st = ReadStyleText(ctx, nargin - k, style); st != kOk) return st;
  return kOk;
}

}  // namespace

// slider (label, values, range [, kind [, style [, id]]])
static StatusCode Slider(EngineContext* ctx, int nargin, int, void* userData) {
  ControlTarget t{};
  if (StatusCode st = OpenControlTarget(ctx, nargin, userData, &t); st != kOk) return st;
  const int labelAt = nargin - 1, valuesAt = nargin - 2, rangeAt = nargin - 3;
  LabelFields label{};
  if (StatusCode st = ReadLabel(ctx, labelAt, &label); st != kOk) return st;
  double id = -1;
  PlotStyleText style, kind;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 5, &style, &id); st != kOk) return st;
  if (nargin >= 4) {
    if (StatusCode st = ReadStyleText(ctx, nargin - 4, &kind); st != kOk) return st;
  }
  int32_t rangeRows = 0, rangeCols = 0, m = 0, k = 0;
  double *range = nullptr, *values = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, rangeAt, &rangeRows, &rangeCols, &range, nullptr); st != kOk) return st;
  if (rangeRows == 0 || rangeCols == 0) return DropArgsUnderResults(ctx, 0, nargin);
  if (rangeCols != 2) return kBadSize;
  if (StatusCode st = GetDoubleMatrixArg(ctx, valuesAt, &m, &k, &values, nullptr); st != kOk) return st;
  if (rangeRows != m && rangeRows != 1) return kIncompSize;
  for (int32_t j = 0; j < k; ++j) {
    PlotStyle ps{};
    if (StatusCode st = Pick(style, j, &ps); st != kOk) return st;
  }
  if (!t.Room(int64_t{m} * (k + 17) + label.length / 8)) return kPlotOverflow;

  int32_t column = -1;
  for (int32_t r = 0; r < m; ++r) {
    const uint8_t* field = nullptr;
    int64_t n = 0;
    uint8_t after = 0;
    const uint8_t before = label.Done() ? 0 : label.before;
    label.Next(true, &field, &n, &after);
    label.before = after;
    column = NextColumn(column, before, after, -1);
    const char letter = kind.length > 0 ? kind.text[r % kind.length] : 0;
    const ElementCode code = letter == 'l' || letter == 'L' ? ElementCode::kLogSlider : ElementCode::kSlider;
    double* d = t.Append({code, id, r + 1, 0, 0, 9 + 2 * k + TextSize(n)});
    if (d == nullptr) return kPlotOverflow;
    const int32_t rr = rangeRows == 1 ? 0 : r;
    d[0] = range[2 * rr];
    d[1] = range[2 * rr + 1];
    d[2] = column;
    std::fill(d + 3, d + 7, 0.0);
    d[7] = k;
    for (int32_t j = 0; j < k; ++j) {
      PlotStyle ps{};
      (void)Pick(style, j, &ps);  // checked above
      d[8 + j] = values[int64_t{r} * k + j];
      d[8 + k + j] = PlotStyleColour(ps);
    }
    PackText(d + 8 + 2 * k, field, static_cast<int32_t>(n));
  }
  return DropArgsUnderResults(ctx, 0, nargin);
}

namespace {

// The elements of button and pushbutton: one per label line, `count` at least.
[[nodiscard]] StatusCode WriteButtons(ControlTarget* t, LabelFields* label, ElementCode code, const double* values,
                                      int64_t count, double id, const PlotStyleText& style, bool roomEach) {
  for (int64_t i = 0; i < count || (code == ElementCode::kPushButton && !label->Done()); ++i) {
    if (roomEach && !t->Room((label->length - label->at) / 8 + 17)) return kPlotOverflow;
    const uint8_t* field = nullptr;
    int64_t n = 0;
    uint8_t after = 0;
    label->Next(false, &field, &n, &after);
    PlotStyle ps{};
    if (StatusCode st = Pick(style, i, &ps); st != kOk) return st;
    double* d = t->Append({code, id, static_cast<int32_t>(i + 1), ps.word, PlotStyleColour(ps), 5 + TextSize(n)});
    if (d == nullptr) return kPlotOverflow;
    d[0] = code == ElementCode::kPushButton || i >= count ? 0 : values[i];
    std::fill(d + 1, d + 4, 0.0);
    PackText(d + 4, field, static_cast<int32_t>(n));
  }
  return kOk;
}

}  // namespace

// button (label, values [, kind [, style [, id]]])
static StatusCode Button(EngineContext* ctx, int nargin, int, void* userData) {
  ControlTarget t{};
  if (StatusCode st = OpenControlTarget(ctx, nargin, userData, &t); st != kOk) return st;
  if (StatusCode st = ConvertArgsToFloat(ctx, nargin - 2, false, nullptr); st != kOk) return st;
  LabelFields label{};
  if (StatusCode st = ReadLabel(ctx, nargin - 1, &label); st != kOk) return st;
  double id = -1;
  PlotStyleText style, kind;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 4, &style, &id); st != kOk) return st;
  ElementCode code = ElementCode::kPushButton;
  if (nargin >= 3) {
    if (StatusCode st = ReadStyleText(ctx, nargin - 3, &kind); st != kOk) return st;
    if (kind.length > 0) {
      switch (kind.text[0]) {
        case 'b':
        case 'B':
          break;
        case 'c':
        case 'C':
          code = ElementCode::kCheckBox;
          break;
        case 'r':
        case 'R':
          code = ElementCode::kRadioButton;
          break;
        default:
          return kUnknownOpt;
      }
    }
  }
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double* values = nullptr;
  if (StatusCode st = GetDoubleArrayArg(ctx, nargin - 2, &ndims, dims, &count, &values, nullptr); st != kOk) return st;
  if (count > 0 && count != dims[0]) return kBadSize;
  if (StatusCode st = RereadLabel(ctx, nargin - 1, &label); st != kOk) return st;
  if (!t.Room(count * 17 + label.length / 8)) return kPlotOverflow;
  if (StatusCode st = WriteButtons(&t, &label, code, values, count, id, style, false); st != kOk) return st;
  return DropArgsUnderResults(ctx, 0, nargin);
}

// pushbutton (label [, style [, id]])
static StatusCode Pushbutton(EngineContext* ctx, int nargin, int, void* userData) {
  ControlTarget t{};
  if (StatusCode st = OpenControlTarget(ctx, nargin, userData, &t); st != kOk) return st;
  LabelFields label{};
  if (StatusCode st = ReadLabel(ctx, nargin - 1, &label); st != kOk) return st;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 2, &style, &id); st != kOk) return st;
  if (StatusCode st = WriteButtons(&t, &label, ElementCode::kPushButton, nullptr, 0, id, style, true); st != kOk)
    return st;
  return DropArgsUnderResults(ctx, 0, nargin);
}

// popupmenu (label, items, selected [, style [, id]])
static StatusCode Popupmenu(EngineContext* ctx, int nargin, int, void* userData) {
  ControlTarget t{};
  if (StatusCode st = OpenControlTarget(ctx, nargin, userData, &t); st != kOk) return st;
  if (StatusCode st = CheckArgTypes(ctx, nargin, "Sli[Si"); st != kOk) return st;
  double selected = 0;
  if (StatusCode st = GetRealScalarArg(ctx, nargin - 3, &selected); st != kOk) return st;
  LabelFields label{};
  if (StatusCode st = ReadLabel(ctx, nargin - 1, &label); st != kOk) return st;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 4, &style, &id); st != kOk) return st;
  int32_t m = 0;
  CompositeElementHeader* first = nullptr;
  if (StatusCode st = GetListArg(ctx, nargin - 2, &m, &first); st != kOk) return st;
  if (!(std::trunc(selected) >= 1 && std::trunc(selected) <= m)) return kIndexOutOfRange;
  PlotStyle ps{};
  if (StatusCode st = Pick(style, m, &ps); st != kOk) return st;

  // The items are copied above the arguments and encoded there; the copies
  // go with the arguments at the end.
  int64_t itemBytes = 0;
  StatusCode st = kOk;
  int32_t pushed = 0;
  for (int32_t i = 0; st == kOk && i < m; ++i) {
    st = PushListElement(ctx, nargin - 2 + pushed, i + 1);
    if (st != kOk) break;
    ++pushed;
    int64_t n = 0;
    st = EncodeCharArgInPlace(ctx, 0, false, nullptr, &n);
    itemBytes += n + 1;
  }
  if (st == kOk && !t.Room(label.length / 8 + 17)) st = kPlotOverflow;
  if (st == kOk && !t.Room((label.length + itemBytes) / 8 + 20)) st = kPlotOverflow;
  if (st == kOk) st = RereadLabel(ctx, nargin - 1 + pushed, &label);
  double* d = nullptr;
  if (st == kOk) {
    d = t.Append(
        {ElementCode::kPopupMenu, id, 0, ps.word, PlotStyleColour(ps), 9 + TextSize(label.length + itemBytes)});
    if (d == nullptr) st = kPlotOverflow;
  }
  if (st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, pushed);
    return st;
  }
  d[0] = selected;
  d[1] = -1;
  d[2] = m;
  d[3] = static_cast<double>(label.length);
  d[4] = static_cast<double>(itemBytes);
  std::fill(d + 5, d + 9 + TextSize(label.length + itemBytes), 0.0);
  auto* text = reinterpret_cast<uint8_t*>(d + 9);
  if (label.length > 0) std::memcpy(text, label.bytes, size_t(label.length));
  int64_t at = label.length;
  for (int32_t i = 0; i < m; ++i) {
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    int bytes = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    (void)GetIntegerArrayArg(ctx, m - 1 - i, &ndims, dims, &count, &bytes, &isUnsigned, &data);  // encoded above
    if (count > 0) std::memcpy(text + at, data, size_t(count));
    at += count;
    text[at++] = 0;
  }
  return DropArgsUnderResults(ctx, 0, nargin + pushed);
}

// textfield (label, format, values [, style [, id]])
static StatusCode Textfield(EngineContext* ctx, int nargin, int, void* userData) {
  ControlTarget t{};
  if (StatusCode st = OpenControlTarget(ctx, nargin, userData, &t); st != kOk) return st;
  if (StatusCode st = CheckArgTypes(ctx, nargin, "SSR[Si"); st != kOk) return st;
  LabelFields label{};
  if (StatusCode st = ReadLabel(ctx, nargin - 1, &label); st != kOk) return st;
  double id = -1;
  PlotStyleText style;
  if (StatusCode st = ReadStyleAndId(ctx, nargin, 4, &style, &id); st != kOk) return st;
  const char* format = nullptr;
  int64_t formatLength = 0;
  if (StatusCode st = NarrowNameArgInPlace(ctx, nargin - 2, &format, &formatLength); st != kOk) return st;
  if (formatLength > 0 && format[0] != '%') return kUnknownOpt;
  int ndims = 0;
  int32_t dims[kMaxDims];
  int64_t count = 0;
  double* values = nullptr;
  if (StatusCode st = GetDoubleArrayArg(ctx, nargin - 3, &ndims, dims, &count, &values, nullptr); st != kOk) return st;
  // Every conversion and style is checked before the first element.
  int64_t at = 0;
  for (int64_t k = 0; k < count; ++k) {
    Conversion c;
    if (StatusCode st = NextConversion(format, formatLength, &at, &c); st != kOk) return st;
    PlotStyle ps{};
    if (StatusCode st = Pick(style, k, &ps); st != kOk) return st;
  }
  if (!t.Room(label.length / 8 + 17)) return kPlotOverflow;

  at = 0;
  int32_t column = 0;
  for (int64_t k = 0; k < count; ++k) {
    Conversion c;
    (void)NextConversion(format, formatLength, &at, &c);  // checked above
    PlotStyle ps{};
    (void)Pick(style, k, &ps);
    const int64_t rest = label.length - std::min(label.at, label.length);
    const uint8_t* field = nullptr;
    int64_t n = 0;
    uint8_t after = 0;
    const uint8_t before = label.Done() ? 0 : label.before;
    label.Next(true, &field, &n, &after);
    label.before = after;
    column = NextColumn(column, before, after, 0);
    char value[kFieldValueBytes] = {};
    int length = 0;
    NumberFormat nf;
    nf.uppercase = c.upper;
    FormatDouble(value, &length, values[k], c.precision, c.letter, kFieldValueBytes, nf);
    // Padded to the rest of the label and 17 bytes; never less than the
    // label field, its NUL and the editor's 16 bytes.
    const int64_t bytes = std::max(rest, n) + kFieldSpare;
    double* d = t.Append(
        {ElementCode::kTextField, id, static_cast<int32_t>(k + 1), ps.word, PlotStyleColour(ps), 7 + TextSize(bytes)});
    if (d == nullptr) return kPlotOverflow;
    std::fill(d, d + 7 + TextSize(bytes), 0.0);
    d[4] = column;
    d[5] = values[k];
    d[6] = static_cast<double>(bytes);
    auto* text = reinterpret_cast<uint8_t*>(d + 7);
    if (n > 0) std::memcpy(text, field, size_t(n));
    if (length > 0) std::memcpy(text + n + 1, value, size_t(length));
  }
  return DropArgsUnderResults(ctx, 0, nargin);
}

namespace {

// A body leaves its inputs as they came when the list is full, so running
// it on copies costs a copy of the arguments and nothing else.
template <StatusCode (*Body)(EngineContext*, int, int, void*)>
[[nodiscard]] StatusCode Growing(EngineContext* ctx, int nargin, int nargout, void* userData) {
  auto* call = static_cast<CallContextRecord*>(userData);
  return RunOnCopies(ctx, nargin, call != nullptr ? call->block : nullptr,
                     [&]() { return Body(ctx, nargin, nargout, userData); });
}

}  // namespace

StatusCode SliderNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return Growing<&Slider>(ctx, nargin, nargout, userData);
}
StatusCode ButtonNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return Growing<&Button>(ctx, nargin, nargout, userData);
}
StatusCode PushbuttonNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return Growing<&Pushbutton>(ctx, nargin, nargout, userData);
}
StatusCode PopupmenuNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return Growing<&Popupmenu>(ctx, nargin, nargout, userData);
}
StatusCode TextfieldNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return Growing<&Textfield>(ctx, nargin, nargout, userData);
}
