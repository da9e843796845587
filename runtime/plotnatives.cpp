// The plot natives of the application library: adapters that hand the
// running handler's subplot and the display list being written to a plot
// body of the graphics engine, and the subplot native, which chooses the
// current subplot from a plain-code application's own code.
#include <algorithm>
#include <cmath>

#include "control/control.h"
#include "runtime/listgrowth.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtimenative.h"

namespace {

// When a native marks the display list changed, which tells the runtime
// that the instance must be drawn again. A call that only reads a setting,
// or asks for a response's values instead of its curve, changes nothing.
enum class Changed {
  kOnSuccess,       // the body returned 0
  kAlways,          // the body answers nothing; the native returns 0
  kWithArguments,   // the body returned 0 and set something
  kWithoutOutputs,  // the body returned 0 and drew
  kNever,
};

bool MarksChanged(Changed rule, StatusCode st, int nargin, int nargout) {
  switch (rule) {
    case Changed::kOnSuccess:
      return st == kOk;
    case Changed::kAlways:
      return true;
    case Changed::kWithArguments:
      return st == kOk && nargin > 0;
    case Changed::kWithoutOutputs:
      return st == kOk && nargout <= 0;
    case Changed::kNever:
      return false;
  }
  return false;
}

// An object among the inputs is refused before anything is popped: the
// overload step then finds the call's inputs as they were and hands them to
// the object's own method of the native's name.
// Only the first `checked` inputs are looked at.
[[nodiscard]] StatusCode RefuseObjects(EngineContext* ctx, int nargin, int checked = kAnyCount) {
  for (int p = nargin > checked ? nargin - checked : 0; p < nargin; ++p) {
    int32_t subtype = 0;
    if (IsObjectArg(ctx, p)) return kWrongTypeInternal;
    if (GetBoxedArg(ctx, p, &subtype, nullptr, nullptr) == kOk && subtype >= kFirstNativeClass)
      return kWrongTypeInternal;
  }
  return kOk;
}

struct PlotTarget {
  CallContextRecord* call;
  SubplotRecord* subplot;
  double* list;
  int32_t capacity;
  int32_t* used;
};

// rvo installs the same table with no runtime behind it: no call context,
// so every plot call there is out of context.
[[nodiscard]] StatusCode FindPlotTarget(EngineContext* ctx, int nargin, void* userData, PlotTarget* t,
                                        int checked = kAnyCount) {
  if (StatusCode st = RefuseObjects(ctx, nargin, checked); st != kOk) return st;
  auto* call = static_cast<CallContextRecord*>(userData);
  SubplotRecord* sp = CurrentHandlerSubplot(call);
  if (sp == nullptr) return kBadContext;
  t->call = call;
  t->subplot = sp;
  t->list = CurrentListPayload(call->block, &t->capacity);
  t->used = &call->block->currentList.used;
  return kOk;
}

// The text inputs of a repeatable body as they came. The body reads them
// with the narrowing readers, which spend a text; a body that ran short of
// room leaves every other input as it came, so writing the kept codes back
// leaves the call as it was before the body ran.
class KeptTexts {
 public:
  // False when the texts do not fit the keep.
  bool Keep(EngineContext* ctx, int nargin) {
    for (int p = 0; p < nargin; ++p) {
      if (!IsCharArg(ctx, p)) continue;
      uint16_t* codes = nullptr;
      int64_t n = 0;
      if (count_ == kMaxTexts || !Codes(ctx, p, &codes, &n) || n > kMaxCodes - used_) return false;
      texts_[count_++] = {p, used_, n};
      std::copy(codes, codes + n, codes_ + used_);
      used_ += static_cast<int32_t>(n);
    }
    return true;
  }
  void Restore(EngineContext* ctx) const {
    for (int i = 0; i < count_; ++i) {
      uint16_t* codes = nullptr;
      int64_t n = 0;
      if (Codes(ctx, texts_[i].position, &codes, &n) && n == texts_[i].n)
        std::copy(codes_ + texts_[i].first, codes_ + texts_[i].first + n, codes);
    }
  }

 private:
  // Styles and option words: far below either limit.
  static constexpr int kMaxTexts = 8;
  static constexpr int32_t kMaxCodes = 1024;
  struct Text {
    int position;
    int32_t first;
    int64_t n;
  };

  static bool Codes(EngineContext* ctx, int position, uint16_t** codes, int64_t* n) {
    int ndims = 0;
    int32_t dims[kMaxDims] = {};
    int bytes = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    if (GetIntegerArrayArg(ctx, position, &ndims, dims, n, &bytes, &isUnsigned, &data) != kOk || bytes != 2)
      return false;
    *codes = static_cast<uint16_t*>(data);
    return true;
  }

  int count_ = 0;
  int32_t used_ = 0;
  // Filled as far as count_ and used_ say: nothing else is read.
  Text texts_[kMaxTexts];
  uint16_t codes_[kMaxCodes];
};

using StandardBody = StatusCode (*)(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity,
                                    int32_t* used);

// The body's status goes back unchanged, kPlotOverflow included: where the block
// does not grow in place the runtime grows it and runs the draw handlers
// again. What a failing body appended then stays, since the adapter keeps
// nothing to undo it with. A repeatable body checks its room before it takes
// or writes anything, so where the host grows the block in place it runs
// again on the larger list without copies of its inputs but for its texts,
// which it spends as it reads them; texts too many or too long to keep send
// it the way of the other bodies, onto copies of all its inputs.
template <StandardBody Body, Changed Rule = Changed::kOnSuccess, int Checked = kAnyCount, bool Repeatable = false>
[[nodiscard]] StatusCode StandardAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t, Checked); st != kOk) return st;
  StatusCode st = kOk;
  KeptTexts texts;
  if (Repeatable && texts.Keep(ctx, nargin)) {
    st = Body(ctx, nargin, t.subplot, t.list, t.capacity, t.used);
    while (st == kPlotOverflow) {
      texts.Restore(ctx);
      if (!GrowInPlaceForRetry(t.call->block, kPlotOverflow, ListRoomLacking(ctx, nargin, t.call->block))) break;
      if (st = FindPlotTarget(ctx, nargin, userData, &t, Checked); st != kOk) return st;
      st = Body(ctx, nargin, t.subplot, t.list, t.capacity, t.used);
    }
    // Short of room in the engine's stacks, the machine runs the call again
    // once the block grew: it must find the texts as they came.
    if (st >= kDescStackFull && st <= kCodeOverflow) texts.Restore(ctx);
  } else {
    st = RunOnCopies(ctx, nargin, t.call->block, [&]() {
      if (StatusCode found = FindPlotTarget(ctx, nargin, userData, &t, Checked); found != kOk) return found;
      return Body(ctx, nargin, t.subplot, t.list, t.capacity, t.used);
    });
  }
  if (MarksChanged(Rule, st, nargin, nargout)) t.call->statusFlags |= kCallListChanged;
  return st;
}
template <StandardBody Body>
[[nodiscard]] StatusCode RepeatableAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<Body, Changed::kOnSuccess, kAnyCount, true>(ctx, nargin, nargout, userData);
}

// The bodies that take a constant, with it in place.
template <bool ThreeD>
StatusCode Curves(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendCurveElements(ctx, nargin, sp, ThreeD, list, capacity, used);
}
template <bool ThreeD>
StatusCode Lines(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendLineElements(ctx, nargin, sp, ThreeD, list, capacity, used);
}
template <bool Horizontal>
StatusCode Bars(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendBarElements(ctx, nargin, sp, Horizontal, list, capacity, used);
}

template <bool Surface>
StatusCode Surfaces(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendSurfaceElement(ctx, nargin, sp, Surface, list, capacity, used);
}

template <bool ThreeD>
StatusCode Contours(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendContourElements(ctx, nargin, sp, ThreeD, list, capacity, used);
}

StatusCode TabStops(EngineContext* ctx, int, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendTabStopsElement(ctx, sp, list, capacity, used);
}
StatusCode VertControls(EngineContext* ctx, int, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendVertControlsElement(ctx, sp, list, capacity, used);
}

// ---------------------------------------------------------------------------
// The subplot native.

struct GridChoice {
  double rows, columns, n;
};

// subplot(n) as a number rcn or a text "rcn" of three digits 1 to 9.
[[nodiscard]] StatusCode PopCompactChoice(EngineContext* ctx, GridChoice* c) {
  const char* text = nullptr;
  int64_t length = 0;
  StatusCode st = NarrowNameArgInPlace(ctx, 0, &text, &length);
  if (st == kOk) {
    bool digits = length == 3;
    for (int64_t k = 0; digits && k < 3; ++k) digits = text[k] >= '1' && text[k] <= '9';
    if (digits) *c = GridChoice{double(text[0] - '0'), double(text[1] - '0'), double(text[2] - '0')};
    if (st = DropArgsUnderResults(ctx, 0, 1); st != kOk) return st;
    return digits ? kOk : kBadArg;
  }
  if (st != kWrongTypeInternal) return st;
  double v = 0;
  if (st = PopRealScalar(ctx, &v); st != kOk) return st;
  if (!(v >= 111 && v <= 999)) return kBadArg;
  const int k = static_cast<int>(v);
  *c = GridChoice{double(k / 100), double(k / 10 % 10), double(k % 10)};
  return kOk;
}

[[nodiscard]] StatusCode PopFullChoice(EngineContext* ctx, GridChoice* c) {
  double* fields[] = {&c->n, &c->columns, &c->rows};
  for (double* f : fields) {
    if (StatusCode st = PopRealScalar(ctx, f); st != kOk) return st;
    *f = std::trunc(*f);
  }
  return kOk;
}

}  // namespace

StatusCode PlotNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Curves<false>>(ctx, nargin, nargout, userData);
}
StatusCode Plot3Native(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Curves<true>>(ctx, nargin, nargout, userData);
}
StatusCode AreaNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendAreaElements>(ctx, nargin, nargout, userData);
}
StatusCode PolarNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendPolarElements>(ctx, nargin, nargout, userData);
}
// Called again with nargin = ~(number of results) after each function call
// it asks for; its inputs are its own state by then, never an object. The
// inputs after the function, range, style and id go to the function as they
// are, objects included.
// Where the block grows in place the first call first finds room for every
// sample it may take, growing the block before anything is read or the
// function called: a sampler that ran out of room halfway could only fail,
// since its function's calls cannot be made again.
StatusCode FplotNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t, 4); st != kOk) return st;
  RuntimeBlock* b = t.call->block;
  while (nargin >= 0 && b->growsInPlace != 0 && b->currentList.key >= 0 &&
         int64_t{*t.used} + kFunctionPlotMostDoubles > t.capacity &&
         GrowInPlaceForRetry(b, kPlotOverflow, 8 * (int64_t{*t.used} + kFunctionPlotMostDoubles - t.capacity))) {
    if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t, 4); st != kOk) return st;
  }
  // Not on copies of its inputs: its calls keep them as its state.
  const StatusCode st = AppendFunctionPlotElement(ctx, nargin, t.subplot, t.list, t.capacity, t.used);
  if (MarksChanged(Changed::kOnSuccess, st, nargin, nargout)) t.call->statusFlags |= kCallListChanged;
  return st;
}
StatusCode LineNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Lines<false>>(ctx, nargin, nargout, userData);
}
StatusCode Line3Native(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Lines<true>>(ctx, nargin, nargout, userData);
}
StatusCode CircleNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendCircleElements>(ctx, nargin, nargout, userData);
}
StatusCode ActiveRegionNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendActiveRegionElements>(ctx, nargin, nargout, userData);
}
StatusCode BarNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Bars<false>>(ctx, nargin, nargout, userData);
}
StatusCode BarhNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Bars<true>>(ctx, nargin, nargout, userData);
}

StatusCode ImageNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendImageElement>(ctx, nargin, nargout, userData);
}
StatusCode PcolorNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendPcolorElement>(ctx, nargin, nargout, userData);
}
StatusCode QuiverNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendQuiverElements>(ctx, nargin, nargout, userData);
}
StatusCode ContourNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Contours<false>>(ctx, nargin, nargout, userData);
}
StatusCode Contour3Native(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Contours<true>>(ctx, nargin, nargout, userData);
}
StatusCode PlotpolyNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendPolygonMeshElement>(ctx, nargin, nargout, userData);
}
StatusCode MeshNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Surfaces<false>>(ctx, nargin, nargout, userData);
}
StatusCode SurfNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Surfaces<true>>(ctx, nargin, nargout, userData);
}
// Passes nargout on: colormap(map) with an output leaves the map as its result.
StatusCode ColormapNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  StatusCode st = AppendColormapElement(ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used);
  while (st == kPlotOverflow && GrowInPlaceForRetry(t.call->block, kPlotOverflow)) {
    if (st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
    st = AppendColormapElement(ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used);
  }
  if (MarksChanged(Changed::kOnSuccess, st, nargin, nargout)) t.call->statusFlags |= kCallListChanged;
  return st;
}

StatusCode TextNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&AppendTextElement>(ctx, nargin, nargout, userData);
}
// A layout change redraws the section even when the call failed halfway.
StatusCode SettabsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&TabStops, Changed::kAlways>(ctx, nargin, nargout, userData);
}
StatusCode VertcontrolsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&VertControls, Changed::kAlways>(ctx, nargin, nargout, userData);
}
// Needs no subplot: it only builds a structure.
StatusCode FontsetNative(EngineContext* ctx, int nargin, int, void*) { return FontsetBody(ctx, nargin); }

StatusCode SubplotNative(EngineContext* ctx, int nargin, int, void* userData) {
  if (StatusCode st = RefuseObjects(ctx, nargin); st != kOk) return st;
  auto* call = static_cast<CallContextRecord*>(userData);
  if (call == nullptr || call->block == nullptr || call->standardInput == 0) return kBadContext;
  RuntimeBlock* b = call->block;
  if (b->currentSubplot < 0) return kBadContext;
  const int32_t instance = call->instance;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kBadContext;

  GridChoice c{};
  if (nargin == 2) return kTooManyArgin;
  if (StatusCode st = nargin == 1 ? PopCompactChoice(ctx, &c) : PopFullChoice(ctx, &c); st != kOk) return st;
  if (!(c.rows >= 1 && c.rows <= 4 && c.columns >= 1 && c.columns <= 4 && c.n >= 1 && c.n <= c.rows * c.columns))
    return kBadArg;
  const auto rows = static_cast<int32_t>(c.rows);
  const auto columns = static_cast<int32_t>(c.columns);
  const int32_t k = static_cast<int32_t>(c.n) - 1;

  double* store = RuntimeBlockStore(b);
  if (r->rows != rows || r->columns != columns || r->freeLayout != 0) {
    // What was drawn belongs to the old grid's subplots.
    if (StatusCode st = SetGridShape(b, instance, rows, columns); st != kOk) return st;
    for (int32_t i = 0; i < rows * columns; ++i) ResetSubplotContents(&r->subplots[i], true);
    b->currentList.used = 0;
    FreeBlock(store, instance);
    call->statusFlags |= kCallListChanged;
  }
  if (StatusCode st = SetSubplotFigure(b, instance, k / columns, k % columns, kFigureNone, false); st != kOk) return st;
  b->currentSubplot = k;
  b->layoutWord = k;
  // The grid is set: only the marker waits for room. A subplot drawn in
  // before gets its own section back instead, since only one section per
  // subplot is painted and what was drawn there stays.
  for (;;) {
    int32_t capacity = 0;
    double* list = CurrentListPayload(b, &capacity);
    if (capacity > 0 && MoveSectionToEnd(list, b->currentList.used, k)) return kOk;
    if (AppendSectionMarker(list, capacity, &b->currentList.used, k)) return kOk;
    if (!GrowInPlaceForRetry(b, kPlotOverflow)) return kPlotOverflow;
  }
}

// ---------------------------------------------------------------------------
// Axis commands and control-design grids.

namespace {

// The changed flag after a body that only needed the target.
StatusCode Marked(const PlotTarget& t, Changed rule, StatusCode st, int nargin, int nargout) {
  if (MarksChanged(rule, st, nargin, nargout)) t.call->statusFlags |= kCallListChanged;
  return st;
}

// The grids take the instance's grid style as their default.
// hgrid and ngrid take no value arguments, so their value codes are never written.
template <ElementCode Whole, ElementCode First = Whole, ElementCode Second = Whole>
[[nodiscard]] StatusCode GridAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  if (FindInstanceRecord(t.call->block, t.call->instance) == nullptr) return kBadContext;
  const StatusCode st = RunOnCopies(ctx, nargin, t.call->block, [&]() {
    if (StatusCode found = FindPlotTarget(ctx, nargin, userData, &t); found != kOk) return found;
    InstanceRecord* r = FindInstanceRecord(t.call->block, t.call->instance);
    return AppendGridElement(ctx, Whole, First, Second, nargin, t.subplot, t.list, t.capacity, t.used,
                             &r->frameStyles.diagramGrid);
  });
  return Marked(t, Changed::kOnSuccess, st, nargin, nargout);
}

}  // namespace

StatusCode ZgridNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return GridAdapter<ElementCode::kZGrid, ElementCode::kZGridDamping, ElementCode::kZGridFrequency>(ctx, nargin,
                                                                                                    nargout, userData);
}
StatusCode SgridNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return GridAdapter<ElementCode::kSGrid, ElementCode::kSGridDamping, ElementCode::kSGridFrequency>(ctx, nargin,
                                                                                                    nargout, userData);
}
StatusCode HgridNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return GridAdapter<ElementCode::kHallGrid>(ctx, nargin, nargout, userData);
}
StatusCode NgridNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return GridAdapter<ElementCode::kNicholsGrid>(ctx, nargin, nargout, userData);
}
StatusCode ErlocusNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&AppendRootLocusElement>(ctx, nargin, nargout, userData);
}

// A call without arguments only reads the setting.
StatusCode ScaleNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  const StatusCode st = RunOnCopies(ctx, nargin, t.call->block, [&]() {
    if (StatusCode found = FindPlotTarget(ctx, nargin, userData, &t); found != kOk) return found;
    return ApplyScaleCommand(ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used);
  });
  return Marked(t, Changed::kWithArguments, st, nargin, nargout);
}
StatusCode DaspectNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kWithArguments, ApplyDataAspect(ctx, nargin, nargout, t.subplot), nargin, nargout);
}
StatusCode ScalefactorNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kOnSuccess, ApplyScaleFactor(ctx, nargin, nargout, t.subplot), nargin, nargout);
}
StatusCode PlotoptionNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kOnSuccess, ApplyPlotOption(ctx, t.subplot), nargin, nargout);
}
StatusCode LabelNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kOnSuccess, ApplyAxisLabels(ctx, nargin, t.subplot), nargin, nargout);
}
StatusCode TitleNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kOnSuccess, ApplyTitle(ctx, t.subplot), nargin, nargout);
}

// ---------------------------------------------------------------------------
// Scene elements and the camera commands.

namespace {

StatusCode Material(EngineContext* ctx, int, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendMaterialElement(ctx, sp, list, capacity, used);
}

// The camera commands that take what they need from the context and nargin.
using CameraBody = StatusCode (*)(EngineContext* ctx, int nargin, SubplotRecord* sp);
template <CameraBody Body>
[[nodiscard]] StatusCode CameraAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kOnSuccess, Body(ctx, nargin, t.subplot), nargin, nargout);
}
StatusCode Dolly(EngineContext* ctx, int, SubplotRecord* sp) { return ApplyCamDolly(ctx, sp); }
StatusCode Pan(EngineContext* ctx, int, SubplotRecord* sp) { return ApplyCamPan(ctx, sp); }
StatusCode Roll(EngineContext* ctx, int, SubplotRecord* sp) { return ApplyCamRoll(ctx, sp); }
StatusCode Zoom(EngineContext* ctx, int, SubplotRecord* sp) { return ApplyCamZoom(ctx, sp); }

// The commands that also read their setting: a call without arguments only
// reads, and leaves the list as it was.
using SettingBody = StatusCode (*)(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp);
template <SettingBody Body>
[[nodiscard]] StatusCode SettingAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  PlotTarget t{};
  if (StatusCode st = FindPlotTarget(ctx, nargin, userData, &t); st != kOk) return st;
  return Marked(t, Changed::kWithArguments, Body(ctx, nargin, nargout, t.subplot), nargin, nargout);
}
template <char Which>
StatusCode CameraVector(EngineContext* ctx, int nargin, int nargout, SubplotRecord* sp) {
  return ApplyCameraVector(ctx, Which, nargin, nargout, sp);
}

}  // namespace

StatusCode LegendNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&AppendLegendElement>(ctx, nargin, nargout, userData);
}
StatusCode LightangleNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&AppendLightAngleElement>(ctx, nargin, nargout, userData);
}
StatusCode MaterialNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RepeatableAdapter<&Material>(ctx, nargin, nargout, userData);
}
// A sensor is never drawn: adding one needs no new picture.
StatusCode Sensor3Native(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&AppendSensor3Element, Changed::kNever>(ctx, nargin, nargout, userData);
}

StatusCode CamdollyNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return CameraAdapter<&Dolly>(ctx, nargin, nargout, userData);
}
StatusCode CamorbitNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return CameraAdapter<&ApplyCamOrbit>(ctx, nargin, nargout, userData);
}
StatusCode CampanNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return CameraAdapter<&Pan>(ctx, nargin, nargout, userData);
}
StatusCode CamrollNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return CameraAdapter<&Roll>(ctx, nargin, nargout, userData);
}
StatusCode CamzoomNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return CameraAdapter<&Zoom>(ctx, nargin, nargout, userData);
}
StatusCode CamposNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return SettingAdapter<&CameraVector<'p'>>(ctx, nargin, nargout, userData);
}
StatusCode CamtargetNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return SettingAdapter<&CameraVector<'t'>>(ctx, nargin, nargout, userData);
}
StatusCode CamupNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return SettingAdapter<&CameraVector<'u'>>(ctx, nargin, nargout, userData);
}
StatusCode CamprojNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return SettingAdapter<&ApplyCamProjection>(ctx, nargin, nargout, userData);
}
StatusCode CamvaNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return SettingAdapter<&ApplyCamViewAngle>(ctx, nargin, nargout, userData);
}

// ---------------------------------------------------------------------------
// Response plots of the control-design natives.

namespace {

using enum Properness;

// The configurations of the natives that share AppendResponsePlot, in the
// fields' order: codes, generator, properness, single input, discrete,
// sampling time, frequencies, options.
constexpr ResponsePlotConfig kBodemag{
    ElementCode::kBodeMagTf, ElementCode::kBodeMagSs, &GenerateBodeMagnitude, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kBodephase{
    ElementCode::kBodePhaseTf, ElementCode::kBodePhaseSs, &GenerateBodePhase, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kNyquist{
    ElementCode::kNyquistTf, std::nullopt, &GenerateNyquistDiagram, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kNichols{
    ElementCode::kNicholsTf, std::nullopt, &GenerateNicholsDiagram, kAny, true, false, false, true, true};
constexpr ResponsePlotConfig kSigma{
    std::nullopt, ElementCode::kSigmaSs, &GenerateSingularValueResponse, kAny, false, false, false, true, true};
constexpr ResponsePlotConfig kDbodemag{
    ElementCode::kDBodeMagTf, ElementCode::kDBodeMagSs, &GenerateBodeMagnitude, kAny, true, true, true, true, true};
constexpr ResponsePlotConfig kDbodephase{
    ElementCode::kDBodePhaseTf, ElementCode::kDBodePhaseSs, &GenerateBodePhase, kAny, true, true, true, true, true};
constexpr ResponsePlotConfig kDnyquist{
    ElementCode::kDNyquistTf, std::nullopt, &GenerateNyquistDiagram, kAny, true, true, false, true, true};
constexpr ResponsePlotConfig kDnichols{
    ElementCode::kDNicholsTf, std::nullopt, &GenerateNicholsDiagram, kAny, true, true, false, true, true};
constexpr ResponsePlotConfig kDsigma{
    std::nullopt, ElementCode::kDSigmaSs, &GenerateSingularValueResponse, kAny, false, true, true, true, true};
constexpr ResponsePlotConfig kStep{
    ElementCode::kStepTf, ElementCode::kStepSs, &GenerateStepResponse, kProper, true, false, false, false, true};
constexpr ResponsePlotConfig kDstep{
    ElementCode::kDStepTf, ElementCode::kDStepSs, &GenerateStepResponse, kProper, true, true, true, false, true};
constexpr ResponsePlotConfig kImpulse{ElementCode::kImpulseTf,
                                      ElementCode::kImpulseSs,
                                      &GenerateImpulseResponse,
                                      kStrictlyProper,
                                      true,
                                      false,
                                      false,
                                      false,
                                      true};
constexpr ResponsePlotConfig kDimpulse{ElementCode::kDImpulseTf,
                                       ElementCode::kDImpulseSs,
                                       &GenerateImpulseResponse,
                                       kProper,
                                       true,
                                       true,
                                       true,
                                       false,
                                       true};
constexpr ResponsePlotConfig kRlocus{
    ElementCode::kRootLocusTf, std::nullopt, &GenerateRootLocus, kAny, true, false, false, false, false};

// The subplot and list of a response native. A call with outputs computes
// its response without drawing, so it also runs where no subplot is
// current (rvo among them) and the body then works on a scratch list.
[[nodiscard]] StatusCode FindResponseTarget(EngineContext* ctx, int nargin, int nargout, void* userData,
                                            bool needSubplot, PlotTarget* t) {
  if (StatusCode st = RefuseObjects(ctx, nargin); st != kOk) return st;
  *t = PlotTarget{static_cast<CallContextRecord*>(userData), nullptr, nullptr, 0, nullptr};
  t->subplot = CurrentHandlerSubplot(t->call);
  if (t->subplot == nullptr) return needSubplot || nargout <= 0 ? kBadContext : kOk;
  t->list = CurrentListPayload(t->call->block, &t->capacity);
  t->used = &t->call->block->currentList.used;
  return kOk;
}

StatusCode MarkedResponse(const PlotTarget& t, StatusCode st, int nargout) {
  if (t.subplot != nullptr && MarksChanged(Changed::kWithoutOutputs, st, 0, nargout))
    t.call->statusFlags |= kCallListChanged;
  return st;
}

// A response drawn into the list runs on copies of its inputs where the
// block grows in place (RunOnCopies); one computed for its outputs draws
// nothing and runs once.
template <typename Body>
[[nodiscard]] StatusCode RunResponse(EngineContext* ctx, int nargin, int nargout, void* userData, bool needSubplot,
                                     Body body) {
  PlotTarget t{};
  if (StatusCode st = FindResponseTarget(ctx, nargin, nargout, userData, needSubplot, &t); st != kOk) return st;
  RuntimeBlock* b = t.subplot != nullptr ? t.call->block : nullptr;
  const StatusCode st = RunOnCopies(ctx, nargin, b, [&]() {
    if (StatusCode found = FindResponseTarget(ctx, nargin, nargout, userData, needSubplot, &t); found != kOk)
      return found;
    return body(t);
  });
  return MarkedResponse(t, st, nargout);
}

template <const ResponsePlotConfig& Config>
[[nodiscard]] StatusCode ResponseAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RunResponse(ctx, nargin, nargout, userData, false, [&](const PlotTarget& t) {
    return AppendResponsePlot(ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used, Config);
  });
}

template <bool Discrete>
[[nodiscard]] StatusCode LsimAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RunResponse(ctx, nargin, nargout, userData, false, [&](const PlotTarget& t) {
    return AppendLsimPlot(Discrete, ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used, &GenerateLsimResponse);
  });
}

// The initial responses always need a subplot, outputs or not.
template <bool Discrete>
[[nodiscard]] StatusCode InitialAdapter(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return RunResponse(ctx, nargin, nargout, userData, true, [&](const PlotTarget& t) {
    return AppendInitialResponsePlot(Discrete, ctx, nargin, nargout, t.subplot, t.list, t.capacity, t.used,
                                     &GenerateImpulseResponse);
  });
}

StatusCode Hstep(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendHstepPlot(ctx, nargin, sp, list, capacity, used, &GenerateHybridStepResponse);
}
StatusCode Roots(EngineContext* ctx, int nargin, SubplotRecord* sp, double* list, int32_t capacity, int32_t* used) {
  return AppendRootsPlot(ctx, nargin, sp, list, capacity, used, &GenerateRootsPlot);
}

}  // namespace

StatusCode BodemagNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kBodemag>(ctx, nargin, nargout, userData);
}
StatusCode BodephaseNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kBodephase>(ctx, nargin, nargout, userData);
}
StatusCode NyquistNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kNyquist>(ctx, nargin, nargout, userData);
}
StatusCode NicholsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kNichols>(ctx, nargin, nargout, userData);
}
StatusCode SigmaNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kSigma>(ctx, nargin, nargout, userData);
}
StatusCode DbodemagNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDbodemag>(ctx, nargin, nargout, userData);
}
StatusCode DbodephaseNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDbodephase>(ctx, nargin, nargout, userData);
}
StatusCode DnyquistNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDnyquist>(ctx, nargin, nargout, userData);
}
StatusCode DnicholsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDnichols>(ctx, nargin, nargout, userData);
}
StatusCode DsigmaNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDsigma>(ctx, nargin, nargout, userData);
}
StatusCode StepNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kStep>(ctx, nargin, nargout, userData);
}
StatusCode DstepNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDstep>(ctx, nargin, nargout, userData);
}
StatusCode ImpulseNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kImpulse>(ctx, nargin, nargout, userData);
}
StatusCode DimpulseNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kDimpulse>(ctx, nargin, nargout, userData);
}
StatusCode LsimNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return LsimAdapter<false>(ctx, nargin, nargout, userData);
}
StatusCode DlsimNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return LsimAdapter<true>(ctx, nargin, nargout, userData);
}
StatusCode InitialNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return InitialAdapter<false>(ctx, nargin, nargout, userData);
}
StatusCode DinitialNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return InitialAdapter<true>(ctx, nargin, nargout, userData);
}
StatusCode HstepNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&Hstep>(ctx, nargin, nargout, userData);
}
StatusCode RlocusNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return ResponseAdapter<kRlocus>(ctx, nargin, nargout, userData);
}
StatusCode PlotrootsNative(EngineContext* ctx, int nargin, int nargout, void* userData) {
  return StandardAdapter<&Roots>(ctx, nargin, nargout, userData);
}
