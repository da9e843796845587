// Mouse dispatch: each of the view's mouse events finds the subplot under the
// pointer and, by the mouse mode and what lies there, calls the figure's
// mouse handlers or runs a built-in gesture (zoom, pan, camera, select).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/runtime.h"

namespace {

// Passed as the tolerance of every HitTestSubplot call in this file, so pressing, hovering,
// scrolling and cursor choice all use the same reach around an element.
constexpr double kHitTolerance = 20;  // pixels
// Scales the orbit gesture's pixel deltas before NormalizeToSubplotHalfSize turns them into the
// amounts handed to OrbitCamera.
constexpr double kHalfPi = 1.570796326794895;

// ---------------------------------------------------------------------------
// Small helpers.

// The first bound inclusive, the second exclusive, in whichever order they lie:
// a shared edge belongs to the rectangle that begins there.
bool Between(double first, double second, double p) {
  // Example: adjacent rectangles spanning 0 to 10 and 10 to 20 both claim neither or one point at
  // 10: Between(0, 10, 10) is false and Between(10, 20, 10) is true. With reversed bounds,
  // Between(20, 10, 20) is true and Between(20, 10, 10) false, so the first bound stays the
  // inclusive one.
  return first <= second ? p >= first && p < second : p <= first && p > second;
}

// Wraps the caller's status buffer in one of two conventions: with a length pointer the text is
// counted and written without a terminator; without one it is NUL-terminated within size.
struct StatusText {
  char* buffer;
  int32_t size;
  int32_t* length;

  // In the counted form only the length is reset and the buffer is left as it is; in the
  // terminated form a NUL goes into the first byte. A null buffer or a size of zero or less is
  // left untouched.
  void Clear() const {
    if (length != nullptr)
      *length = 0;
    else if (buffer != nullptr && size > 0)
      buffer[0] = 0;
  }
  // Does nothing without a usable buffer, even when a length pointer is given, so the length then
  // keeps the value Clear gave it.
  void Set(const char* text) const {
    if (buffer == nullptr || size <= 0) return;
    auto n = static_cast<int32_t>(std::strlen(text));
    if (length != nullptr) {
      // Counted form: the text is cut to size bytes with no terminator. Example: size 4 and
      // "Resize" store "Resi" and a length of 4.
      n = std::min(n, size);
      std::memcpy(buffer, text, static_cast<size_t>(n));
      *length = n;
      return;
    }
    // Terminated form keeps one byte for the NUL. Example: size 8 and "Resize" (6 bytes) copy 6
    // bytes and write the NUL at index 6; size 4 copies "Res" and ends it at index 3.
    n = std::min(n, size - 1);
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
  }
  // Hands the same buffer, size and length pointer to a handler call, so a handler writes its
  // status message into the caller's buffer in the caller's convention.
  HandlerTexts Texts() const {
    HandlerTexts t;
    t.message = buffer;
    t.messageSize = size;
    t.messageLength = length;
    return t;
  }
};

// The rubber band is drawn straight onto the device only when it has a focus-rectangle routine;
// otherwise the zoom gestures answer kRepaintNeeded and the band is not drawn.
bool CanInvert(const RuntimeBlock* b) { return b->device != nullptr && b->device->focusRect != nullptr; }

// IsPlainCodeInstance takes its instance through a non-const pointer, so it gets a copy and the
// caller's instance stays as passed.
bool IsPlainCode(RuntimeBlock* b, int32_t instance) {
  int32_t head = instance;
  return IsPlainCodeInstance(b, &head);
}

// Null when the instance is unknown or k lies outside 0 to SubplotCount - 1, so callers can pass a
// stale manipulatedSubplot of -1.
SubplotRecord* Subplot(RuntimeBlock* b, int32_t instance, int32_t k) {
  InstanceRecord* r = FindInstanceRecord(b, instance);
  return r != nullptr && k >= 0 && k < SubplotCount(r) ? &r->subplots[k] : nullptr;
}

// The mouse slots lie in the order of their item kinds.
static_assert(kSlotDragOut - kSlotMouseDown == kItemDragOut - kItemMouseDown);
// These two asserts keep the arithmetic in CallSlot valid: a slot's offset from kSlotMouseDown is
// the same as its item kind's offset from kItemMouseDown.
static_assert(kSlotMouseOut - kSlotMouseDown == kItemMouseOut - kItemMouseDown);

// The handler of a mouse slot, as an event of the slot's item kind.
StatusCode CallSlot(RuntimeBlock** pp, int32_t instance, int32_t k, int slot, bool back, const StatusText* status) {
  // Fails with kNonexistentInstance when the subplot is gone. The payload is the slot's code
  // offset; the event kind is derived from the slot, e.g. kSlotDragOut gives kItemMouseDown +
  // (kSlotDragOut - kSlotMouseDown), which the asserts above make kItemDragOut. The local texts
  // outlive the call, so the pointer passed stays valid throughout.
  SubplotRecord* s = Subplot(*pp, instance, k);
  if (s == nullptr) return kNonexistentInstance;
  HandlerTexts texts;
  if (status != nullptr) texts = status->Texts();
  return CallApplicationHandler(pp, instance,
                                {.payload = s->handlerSlots[slot],
                                 .eventKind = kItemMouseDown + (slot - kSlotMouseDown),
                                 .subplot = k,
                                 .back = back,
                                 .eventData = true,
                                 .texts = status != nullptr ? &texts : nullptr});
}

// A negative slot value marks a slot without a handler; an unknown subplot counts as having none.
bool HasSlot(RuntimeBlock* b, int32_t instance, int32_t k, int slot) {
  const SubplotRecord* s = Subplot(b, instance, k);
  return s != nullptr && s->handlerSlots[slot] >= 0;
}

// Whether the handler's payload writes an application variable (an output
// other than the special outputs 36 to 42), so that the display must follow.
bool WritesVariables(RuntimeBlock* b, int32_t instance, int32_t payload) {
  // The payload is an offset from the instance's code block head; at that word, w[2] holds the
  // output count and the output ids follow from w[3]. Any read that would pass codeWordsUsed
  // answers false.
  int32_t head = 0;
  if (payload < 0 || FindInstanceCodeBlock(b, instance, &head) != kOk) return false;
  const int32_t at = head + payload;
  if (at + 3 > b->codeWordsUsed) return false;
  const int32_t* w = RuntimeCodeWords(b) + at;
  const int32_t outputs = w[2];
  if (outputs < 0 || at + 3 + outputs > b->codeWordsUsed) return false;
  for (int32_t k = 0; k < outputs; ++k)
    if (w[3 + k] < 36 || w[3 + k] > 42) return true;
  return false;
}

// The handlers of the subplot's figure for one element into its slots.
StatusCode ResolveForElement(RuntimeBlock* b, int32_t instance, int32_t k, int32_t element) {
  // Element -1 is passed when nothing was hit. All kHandlerSlotCount slots are overwritten, so
  // slots from an earlier element do not survive into the next call.
  SubplotRecord* s = Subplot(b, instance, k);
  if (s == nullptr) return kNonexistentInstance;
  FigureHandlers h;
  if (StatusCode st = ResolveFigureHandlers(b, instance, s->figureShown, element, &h); st != kOk) return st;
  std::copy(h.slot, h.slot + kHandlerSlotCount, s->handlerSlots);
  return kOk;
}

// The rebuild after a handler: during a drag the quick one, without the
// after-display handlers; a plain-code application runs its code again.
StatusCode Recompute(RuntimeBlock** pp, int32_t instance, bool duringDrag) {
  // Only a drag in a non-plain-code instance takes the fast redraw; a press, a release or any
  // plain-code instance goes through the full display update.
  if (duringDrag && !IsPlainCode(*pp, instance)) return RedrawSubplotsFast(pp, instance);
  return UpdateInstanceDisplay(pp, instance);
}

// Moves arriving sooner than the minimum interval after the last accepted one.
bool RateLimited(RuntimeBlock* b) {
  // Without a clock the limit is off. A move is accepted only once clock 2 reads at least the
  // current minimum; then the clock is read with its last argument set, and nextMoveInterval
  // becomes the minimum for the following move.
  if (b->clock == nullptr || b->clockStates == nullptr) return false;
  if (ReadRuntimeClock(b, 2, false) < b->minimumMoveInterval) return true;
  (void)ReadRuntimeClock(b, 2, true);
  b->minimumMoveInterval = b->nextMoveInterval;
  return false;
}

// Discards the variable state opened at the press so a failed or cancelled handler leaves no undo
// step; its status is ignored.
void DropUndoState(RuntimeBlock* b, int32_t instance) {
  (void)DropLastVariableState(RuntimeVariableStore(b), instance);
}

// The group of a press: the selected subplots sharing the pressed one's
// scale, when at least two do.
uint32_t GroupOf(const InstanceRecord* r, int32_t k, bool xOnly) {
  // Example: selection bits 1011 and pressed k = 0; subplot 3 shares k's scale and subplot 1 does
  // not, so the mask is 1001 with a count of 2 and is returned. A lone match gives 0, so a press
  // on a single subplot forms no group. The pressed subplot is in the mask only when it is itself
  // selected.
  uint32_t mask = 0;
  int count = 0;
  for (int32_t j = 0; j < SubplotCount(r); ++j) {
    if ((r->selection >> j & 1u) == 0 || !HaveSameScale(&r->subplots[k], &r->subplots[j], xOnly)) continue;
    mask |= 1u << j;
    ++count;
  }
  return count >= 2 ? mask : 0;
}

// The pressed subplot, then every other subplot of the group.
template <class F>
void ForGestureSubplots(RuntimeBlock* b, int32_t instance, F f) {
  // Does nothing when manipulatedSubplot is out of range. The pressed subplot is always visited
  // first, whether or not its bit is in groupMask, and is never visited twice.
  InstanceRecord* r = FindInstanceRecord(b, instance);
  const int32_t k = b->manipulatedSubplot;
  if (r == nullptr || k < 0 || k >= SubplotCount(r)) return;
  f(k);
  for (int32_t j = 0; j < SubplotCount(r); ++j)
    if (j != k && (b->groupMask >> j & 1u) != 0) f(j);
}

// Rectangles here are laid out as x0, x1, y0, y1; axis 0 is x and axis 1 is y.
double Centre(const double* rect, int axis) { return 0.5 * (rect[2 * axis] + rect[2 * axis + 1]); }

// ---------------------------------------------------------------------------
// The rubber band of the zoom gestures, in every subplot of the group.

// band: x0, x1, y0, y1 in the pressed subplot; along x only the full height.
void DrawBands(RuntimeBlock* b, int32_t instance, const double* anchor, const double* moving, bool xOnly) {
  // EraseBands removes the bands by drawing the same ones again, so each draw here must undo the
  // one before it; drawing happens only on devices that pass CanInvert.
  if (!CanInvert(b)) return;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  const SubplotRecord* pressed = &r->subplots[b->manipulatedSubplot];
  ForGestureSubplots(b, instance, [&](int32_t j) {
    const SubplotRecord* s = &r->subplots[j];
    double ax = anchor[0], ay = anchor[1], mx = moving[0], my = moving[1];
    // Both corners are given in the pressed subplot's coordinates and are mapped into subplot j's,
    // so each member of the group shows the same data span.
    TranslateBetweenSubplots(pressed, s, &ax, &ay);
    TranslateBetweenSubplots(pressed, s, &mx, &my);
    // Along x the band's y span is each subplot's own plot-rectangle y bounds, so the y values
    // passed in do not matter.
    if (xOnly) {
      ay = s->plotRect[2];
      my = s->plotRect[3];
    }
    DrawFocusFrame(ax, mx, ay, my, true, b->device, b->deviceContext);
  });
}

// Uses the stored anchor and moving point, so it must run before movingPoint is changed for the
// next band.
void EraseBands(RuntimeBlock* b, int32_t instance, bool xOnly) {
  if (!b->rubberBandShown) return;
  DrawBands(b, instance, b->anchor, b->movingPoint, xOnly);
  b->rubberBandShown = 0;
}

// Shift changes only the forward-dolly text; any other gesture, including kGestureManipulate, gets
// an empty hint.
const char* HintOf(int32_t gesture, uint8_t shift) {
  switch (gesture) {
    case kGestureZoom:
      return "Zoom (hold down the Shift key to zoom out)";
    case kGestureZoomX:
      return "Zoom along x axis (hold down the Shift key to zoom out)";
    case kGesturePan:
      return "Drag (hold down the Shift key to drag along x axis)";
    case kGestureSelect:
      return "Select (hold down the Shift key for multiple selection)";
    case kGestureOrbit:
      return "Orbit around target";
    case kGestureDollyLateral:
      return "Make camera dolly laterally";
    case kGestureDollyForward:
      return shift != 0 ? "Make camera dolly forward (fixed target)" : "Make camera dolly forward";
    default:
      return "";
  }
}

// Callers pass zoomIn as shift == 0, so Shift asks about zooming out. Zooming along x alone is
// refused in an equal-scale subplot.
bool ZoomAllowed(SubplotRecord* s, int32_t gesture, bool zoomIn) {
  if (gesture == kGestureZoomX) return (s->scaleFlags & kScaleEqual) == 0 && CanZoomXAxis(s, zoomIn);
  return CanZoomSubplot(s, zoomIn);
}

// ---------------------------------------------------------------------------
// Manipulate mode: the figure's handlers.

StatusCode PressManipulate(RuntimeBlock** pp, int32_t instance, int32_t k, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  SubplotRecord* s = Subplot(b, instance, k);
  EventRecord& ev = b->event;
  // The mode argument here is 1, while the hover, drag and scroll hit tests pass 0. The result
  // fills b->event, which the later drags and the release read: its legend, element and
  // control-moved flags and its dx, dy.
  const bool ok = HitTestSubplot(b, instance, k, s, x, y, kHitTolerance, shift, 1, &ev, b->device, b->deviceContext);
  const bool legend = ok && (ev.flags & kEventLegend) != 0;
  const bool hit = ok && (ev.flags & kEventElement) != 0;
  // Returning kOk with manipulatedSubplot -1 makes the following drag and release answer
  // kNotHandled.
  if (s->hasScale == 0 && !hit && !legend) {
    // Nothing to drag in a subplot without a scale; scrolling its text
    // needs scroll fields that subplots do not have.
    b->manipulatedSubplot = -1;
    return kOk;
  }
  if (legend) {
    // Calls that take pp can replace *pp, so b is reloaded after them here and throughout the
    // file. A legend drag records the subplot state and opens an undo state; DragLegend moves it
    // and HandleMouseUp records the result.
    if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
    b = *pp;
    if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
    b->outlinesShown = 0;
    return kOk;
  }
  if (StatusCode st = ResolveForElement(b, instance, k, hit ? ev.element : -1); st != kOk) return st;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  // An open text-field edit swallows the press: the drag and release handlers return early while
  // editSubplot is set.
  if (r->editSubplot >= 0) return kRepaintNeeded;
  // Auto-range stays suspended through the gesture; ReleaseManipulate lifts it, as does the
  // not-handled path at the end.
  SuspendAutoRange(s, true);

  // A mousedown handler runs before any dragging and is followed by a full display update, so the
  // drag below sees its changes.
  if (HasSlot(b, instance, k, kSlotMouseDown)) {
    if (StatusCode st = CallSlot(pp, instance, k, kSlotMouseDown, false, nullptr); st != kOk) return st;
    if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
    b = *pp;
  }
  const bool drag = HasSlot(b, instance, k, kSlotMouseDrag);
  const bool fallback = HasSlot(b, instance, k, kSlotFallbackDrag);
  if (drag || fallback) {
    if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
    // The press itself counts as the first drag step: the element is moved to the pointer and the
    // drag handler runs at once.
    DragElementToMouse(b, instance, k, Subplot(b, instance, k), x, y, shift, &b->event, nullptr, b->device,
                       b->deviceContext);
    // When a control moved, the handler is not called now; ReleaseManipulate calls the drag
    // handler once at release for such events.
    if ((b->event.flags & kEventControlMoved) != 0) return kRepaintNeeded;
    // A missing drag handler is treated like a cancelled one, so a fallback handler alone still
    // runs.
    StatusCode st = drag ? CallSlot(pp, instance, k, kSlotMouseDrag, true, nullptr) : kCancelled;
    bool fallbackRan = false;
    if (st == kCancelled && fallback) {
      st = CallSlot(pp, instance, k, kSlotFallbackDrag, true, nullptr);
      fallbackRan = true;
    }
    // The undo state is kept on success and when the fallback itself cancelled; otherwise it is
    // dropped. Example: a drag handler that cancels with no fallback drops it and returns
    // kCancelled.
    if (st != kOk && !(st == kCancelled && fallbackRan)) DropUndoState(*pp, instance);
    // The display is rebuilt even after a failure, and the handler's error takes precedence over
    // the display's.
    const StatusCode display = Recompute(pp, instance, true);
    if (st != kOk) return st;
    return display != kOk ? display : kRepaintNeeded;
  }
  // With only a mouseup handler the element is still positioned and an undo state opened; the
  // handler runs in ReleaseManipulate.
  if (HasSlot(b, instance, k, kSlotMouseUp)) {
    if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
    DragElementToMouse(b, instance, k, Subplot(b, instance, k), x, y, shift, &b->event, nullptr, b->device,
                       b->deviceContext);
    return kRepaintNeeded;
  }
  // Past this point no handler applies; plain-code instances still report a repaint, and the rest
  // undo the auto-range suspension and leave the press unhandled.
  if (IsPlainCode(b, instance)) return kRepaintNeeded;
  SuspendAutoRange(Subplot(b, instance, k), false);
  return kNotHandled;
}

// The legend follows the pointer into the quarter of the plot area it is in.
StatusCode DragLegend(RuntimeBlock* b, int32_t instance, int32_t k, double x, double y) {
  SubplotRecord* s = Subplot(b, instance, k);
  // The pointer is shifted by the event's dx, dy from the press hit test before being compared
  // with the plot centre.
  const double rx = x + b->event.dx, ry = y + b->event.dy;
  const double* p = s->plotRect;
  const bool left = rx < Centre(p, 0);
  // "Lower" in the subplot's own y direction: toward its bottom bound.
  const bool lower = p[3] >= p[2] ? ry > Centre(p, 1) : ry < Centre(p, 1);
  // Example: plot rectangle 0 to 200 by 0 to 100 (centre 100, 50) and a shifted pointer at 30, 80:
  // left and, since y1 >= y0, lower, so bits are left | lower. An unchanged corner returns kOk
  // with no repaint.
  const int32_t bits = (left ? kOptionLegendLeft : 0) | (lower ? kOptionLegendLower : 0);
  const int32_t options = GetPlotOptions(s);
  if ((options & kOptionLegendCorner) == bits) return kOk;
  SetPlotOptions(s, bits, kOptionLegendCorner);
  return kRepaintNeeded;
}

// An element dragged out of its subplot into another whose figure takes it.
void CrossIntoAnotherSubplot(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift, StatusCode* st) {
  RuntimeBlock* b = *pp;
  const int32_t k = b->manipulatedSubplot;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  // The target is found by plot rectangle, not outer rectangle. Dropping back onto the source
  // subplot, or onto none, changes nothing.
  const int32_t j = FindSubplotAt(r, x, y, false);
  if (j < 0 || j == k) return;
  FigureHandlers h;
  // The target's figure must have a dragin handler for the dragged element; otherwise the element
  // stays with its source and no handler runs.
  if (ResolveFigureHandlers(b, instance, r->subplots[j].figureShown, b->event.element, &h) != kOk ||
      h.slot[kSlotDragIn] < 0)
    return;
  // Kept so the event can be restored when the target's dragin fails.
  const EventRecord dragged = b->event;
  EventRecord hit{};
  if (!HitTestSubplot(b, instance, j, &r->subplots[j], x, y, kHitTolerance, shift, 0, &hit, b->device,
                      b->deviceContext))
    return;
  // With the drag's undo state dropped the values of now are the current
  // state's: the two handlers read them there, not in the state before.
  DropUndoState(b, instance);
  // The dragout handler runs on the source subplot with the current values.
  if (StatusCode out = CallSlot(pp, instance, k, kSlotDragOut, false, nullptr); out != kOk) {
    // The handler's error ends the gesture; the display shows its state.
    (void)Recompute(pp, instance, true);
    *st = out;
    return;
  }
  b = *pp;
  // A cancelled dragout skips the handover but still reopens the undo state below.
  if ((b->callContext.statusFlags & kCallCancelled) == 0) {
    // The target's own hit fills the event, but the dragged element's coordinates, press and drag
    // pixels and identity are carried over, so the dragin handler sees the element that arrived.
    hit.x = dragged.x;
    hit.y = dragged.y;
    hit.x1 = dragged.x1;
    hit.y1 = dragged.y1;
    hit.z1 = dragged.z1;
    hit.pressPixel[0] = dragged.pressPixel[0];
    hit.pressPixel[1] = dragged.pressPixel[1];
    hit.dragPixel[0] = dragged.dragPixel[0];
    hit.dragPixel[1] = dragged.dragPixel[1];
    hit.element = dragged.element;
    hit.item = dragged.item;
    hit.index = dragged.index;
    constexpr uint32_t kCarried =
        kEventX | kEventY | kEventX1 | kEventY1 | kEventZ1 | kEventElement | kEventItem | kEventIndex;
    // Only the carried flags come from the dragged event; every other flag stays as the target's
    // hit test set it.
    hit.flags = (hit.flags & ~kCarried) | (dragged.flags & kCarried);
    b->event = hit;
    SubplotRecord* target = Subplot(b, instance, j);
    // Installs the handlers resolved for the dragged element in the target before calling its
    // dragin.
    std::copy(h.slot, h.slot + kHandlerSlotCount, target->handlerSlots);
    const StatusCode in = CallSlot(pp, instance, j, kSlotDragIn, false, nullptr);
    b = *pp;
    if (in == kOk) {
      // From here on the gesture belongs to the target: later drags and the release use subplot j.
      b->manipulatedSubplot = j;
    } else {
      // A failing dragin keeps the source subplot and the dragged event; its status is not passed
      // back through st.
      b->event = dragged;
    }
  }
  (void)OpenVariableState(RuntimeVariableStore(b), instance);
}

StatusCode DragManipulate(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift,
                          const StatusText& status) {
  RuntimeBlock* b = *pp;
  const int32_t k = b->manipulatedSubplot;
  SubplotRecord* s = Subplot(b, instance, k);
  // The legend flag comes from the press hit test, so a legend drag stays a legend drag for the
  // whole gesture.
  if ((b->event.flags & kEventLegend) != 0) return DragLegend(b, instance, k, x, y);
  // Plain-code instances call no handlers: the element is moved, eventFlag marks the instance, and
  // its code runs again through the fast rebuild.
  if (IsPlainCode(b, instance)) {
    DragElementToMouse(b, instance, k, s, x, y, shift, &b->event, nullptr, b->device, b->deviceContext);
    FindInstanceRecord(b, instance)->eventFlag = 1;
    if (StatusCode st = Recompute(pp, instance, true); st != kOk) return st;
    b = *pp;
    EventRecord again{};
    (void)HitTestSubplot(b, instance, k, Subplot(b, instance, k), x, y, kHitTolerance, shift, 0, &again, b->device,
                         b->deviceContext);
    return kRepaintNeeded;
  }
  uint8_t crossed = 0;
  // crossed is set when the element leaves its subplot; the handover is tried only when the source
  // has a dragout handler.
  DragElementToMouse(b, instance, k, s, x, y, shift, &b->event, &crossed, b->device, b->deviceContext);
  StatusCode st = kOk;
  if (crossed != 0 && HasSlot(b, instance, k, kSlotDragOut)) {
    CrossIntoAnotherSubplot(pp, instance, x, y, shift, &st);
    if (st != kOk) return st;
    b = *pp;
  }
  if ((b->event.flags & kEventControlMoved) != 0) return kRepaintNeeded;
  // May differ from k after a handover, so the handlers below run in the target subplot.
  const int32_t now = b->manipulatedSubplot;
  const bool drag = HasSlot(b, instance, now, kSlotMouseDrag);
  // Example outcomes: a drag handler that cancels falls through to a fallback if one exists; with
  // neither handler st ends as kOk; a drag handler that cancels with no fallback leaves
  // kCancelled, which drops the undo state.
  st = drag ? CallSlot(pp, instance, now, kSlotMouseDrag, true, &status) : kCancelled;
  if (st == kCancelled && HasSlot(*pp, instance, now, kSlotFallbackDrag))
    st = CallSlot(pp, instance, now, kSlotFallbackDrag, true, &status);
  else if (!drag)
    st = kOk;
  if (st != kOk) DropUndoState(*pp, instance);
  const StatusCode display = Recompute(pp, instance, true);
  if (st != kOk) return st;
  return display != kOk ? display : kRepaintNeeded;
}

StatusCode ReleaseManipulate(RuntimeBlock** pp, int32_t instance, int32_t k) {
  RuntimeBlock* b = *pp;
  StatusCode last = kOk;
  // Control-moved drags skipped their handler, so it runs once here.
  if ((b->event.flags & kEventControlMoved) != 0 && HasSlot(b, instance, k, kSlotMouseDrag)) {
    last = CallSlot(pp, instance, k, kSlotMouseDrag, true, nullptr);
    // Each failing handler drops the undo state. Only the last handler's status is kept, and
    // kCancelled is not reported as an error.
    if (last != kOk) DropUndoState(*pp, instance);
  }
  if (HasSlot(*pp, instance, k, kSlotMouseUp)) {
    last = CallSlot(pp, instance, k, kSlotMouseUp, true, nullptr);
    if (last != kOk) DropUndoState(*pp, instance);
  }
  if (SubplotRecord* s = Subplot(*pp, instance, k); s != nullptr) SuspendAutoRange(s, false);
  // A full update, not the fast redraw, so after-display handlers run once the gesture ends.
  const StatusCode display = UpdateInstanceDisplay(pp, instance);
  if (last != kOk && last != kCancelled) return last;
  return display != kOk ? display : kRepaintNeeded;
}

// ---------------------------------------------------------------------------
// Built-in gestures.

StatusCode PressGesture(RuntimeBlock** pp, int32_t instance, int32_t k, int32_t gesture, double x, double y,
                        uint8_t shift) {
  // Refused before any state is recorded. Example: Shift held in zoom mode asks whether the
  // subplot can zoom out.
  if ((gesture == kGestureZoom || gesture == kGestureZoomX) &&
      !ZoomAllowed(Subplot(*pp, instance, k), gesture, shift == 0))
    return kNotHandled;
  // The state before the gesture describes the subplots as they are, so that
  // undo finds them there.
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  RuntimeBlock* b = *pp;
  SubplotRecord* s = Subplot(b, instance, k);
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
  // The anchor and moving point start at the press; for the zoom gestures the band is first drawn
  // on the first drag.
  b->anchor[0] = b->movingPoint[0] = x;
  b->anchor[1] = b->movingPoint[1] = y;
  b->rubberBandShown = 0;
  if (gesture == kGestureDollyForward) {
    // The forward dolly reuses the anchor: anchor[0] keeps the camera distance at the press and
    // anchor[1] the pointer's distance from the plot centre. Example: centre at 100, 50 and a
    // press at 130, 90 give anchor[1] = 50.
    b->anchor[0] = GetCameraDistance(s);
    b->anchor[1] = std::hypot(x - Centre(s->plotRect, 0), y - Centre(s->plotRect, 1));
  }
  return kOk;
}

StatusCode DragGesture(RuntimeBlock** pp, int32_t instance, int32_t gesture, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  const int32_t k = b->manipulatedSubplot;
  SubplotRecord* s = Subplot(b, instance, k);
  const double* p = s->plotRect;
  switch (gesture) {
    case kGestureZoom:
    case kGestureZoomX: {
      const bool xOnly = gesture == kGestureZoomX;
      if (xOnly && (s->scaleFlags & kScaleEqual) != 0) return kNotHandled;
      // A 3-D zoom, or any zoom with Shift, draws no band: the anchor just follows the pointer
      // (only x for the x zoom), and ReleaseGesture zooms out at it or zooms to the anchor and
      // moving point.
      if ((!xOnly && IsSubplot3D(s)) || shift != 0) {
        b->anchor[0] = x;
        if (!xOnly) b->anchor[1] = y;
        return kOk;
      }
      (void)ClampToSubplotRect(s, &x, &y);
      // Erased with the old moving point before the new one is stored.
      EraseBands(b, instance, xOnly);
      // Along x the y coordinates are set to 0, since DrawBands uses each subplot's full height
      // anyway.
      if (xOnly) b->anchor[1] = y = 0;
      b->movingPoint[0] = x;
      b->movingPoint[1] = y;
      DrawBands(b, instance, b->anchor, b->movingPoint, xOnly);
      b->rubberBandShown = 1;
      // Without device inversion no band is drawn, and the caller is asked to repaint.
      return CanInvert(b) ? kOk : kRepaintNeeded;
    }
    case kGesturePan: {
      (void)ClampToSubplotRect(s, &x, &y);
      // Deltas are measured from the last pointer position, since the anchor moves to the pointer
      // after the switch. Example: anchor 100, 50 and pointer 110, 45 pan by 10, -5 pixels.
      const double dx = x - b->anchor[0], dy = y - b->anchor[1];
      InstanceRecord* r = FindInstanceRecord(b, instance);
      ForGestureSubplots(b, instance, [&](int32_t j) {
        if (shift != 0)
          PanXAxisByPixels(&r->subplots[j], dx);
        else
          PanSubplotByPixels(&r->subplots[j], dx, dy);
      });
      break;
    }
    case kGestureOrbit: {
      double dx = (x - b->anchor[0]) * kHalfPi, dy = (y - b->anchor[1]) * kHalfPi;
      // When y0 <= y1 the vertical delta is negated before normalization.
      if (p[2] <= p[3]) dy = -dy;
      NormalizeToSubplotHalfSize(s, &dx, &dy);
      OrbitCamera(s, -dx, dy);
      break;
    }
    case kGestureDollyLateral: {
      double dy = y - b->anchor[1];
      // The lateral dolly takes x reversed (anchor minus pointer) and y negated when y0 > y1.
      if (p[2] > p[3]) dy = -dy;
      DollyCameraInView(s, b->anchor[0] - x, dy, 0, false);
      break;
    }
    case kGestureDollyForward: {
      const double r = std::hypot(x - Centre(p, 0), y - Centre(p, 1));
      const double diagonal = std::hypot(p[1] - p[0], p[3] - p[2]);
      const double d = GetCameraDistance(s);
      if (diagonal > 0 && d > 0) {
        // The step scales the change in radius by the press distance over the current one.
        // Example: press distance 10, zoom 1, current distance 10, radius grown by 20 and a
        // diagonal of 200 give 2 * 10 * 1 / 10 * 20 / 200 = 0.2. A zero diagonal or distance skips
        // the step.
        const double amount = 2 * b->anchor[0] * s->zoom / d * (r - b->anchor[1]) / diagonal;
        DollyCameraInView(s, 0, 0, amount, shift != 0);
      }
      // Only the radius moves on; anchor[0] must keep the press distance, so this case returns
      // before the anchor update below.
      b->anchor[1] = r;
      const StatusCode st = Recompute(pp, instance, true);
      return st != kOk ? st : kRepaintNeeded;
    }
    default:
      return kOk;
  }
  // The new anchor makes the next pan, orbit or lateral dolly step relative to this pointer
  // position.
  b->anchor[0] = x;
  b->anchor[1] = y;
  const StatusCode st = Recompute(pp, instance, true);
  return st != kOk ? st : kRepaintNeeded;
}

StatusCode ReleaseGesture(RuntimeBlock** pp, int32_t instance, int32_t k, int32_t gesture, uint8_t shift) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (gesture == kGestureZoom || gesture == kGestureZoomX) {
    const bool xOnly = gesture == kGestureZoomX;
    SubplotRecord* pressed = &r->subplots[k];
    if (xOnly && (pressed->scaleFlags & kScaleEqual) != 0) return kNotHandled;
    EraseBands(b, instance, xOnly);
    // Every subplot is translated with the mappings of the press.
    const SubplotRecord before = *pressed;
    ForGestureSubplots(b, instance, [&](int32_t j) {
      SubplotRecord* s = &r->subplots[j];
      double ax = b->anchor[0], ay = b->anchor[1], mx = b->movingPoint[0], my = b->movingPoint[1];
      TranslateBetweenSubplots(&before, s, &ax, &ay);
      TranslateBetweenSubplots(&before, s, &mx, &my);
      if (xOnly) {
        // Shift zooms out around the anchor; otherwise the band's span becomes the new range.
        if (shift != 0)
          ZoomOutXAxisAt(s, ax);
        else
          ZoomXAxisToRange(s, ax, mx);
      } else {
        if (shift != 0)
          ZoomOutSubplotAt(s, ax, ay);
        else
          ZoomSubplotToRect(s, ax, mx, ay, my);
      }
    });
    if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
    b = *pp;
    r = FindInstanceRecord(b, instance);
    // The selection that HandleMouseDown cleared comes back as the group, or is left empty when no
    // group formed.
    r->selection = b->groupMask;
    // The state is recorded after the zoom, matching the one PressGesture recorded before it, so
    // undo can step between the two.
    if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
    return kRepaintNeeded;
  }
  (void)SetSelectionMask(b, instance, b->groupMask, true);
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  return CanInvert(*pp) ? kOk : kRepaintNeeded;
}

// Mode 1 over subplot k: the mouseout of the subplot left, then the figure's
// mouseover handler for the element under the pointer.
StatusCode HoverManipulate(RuntimeBlock** pp, int32_t instance, int32_t k, double x, double y, uint8_t shift,
                           const StatusText& text) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  bool due = false;
  // Leaving another subplot sends its mouseout without a redraw; due remembers that a handler ran
  // and the display still needs an update.
  if (r->pointerSubplot >= 0 && r->pointerSubplot != k) {
    if (StatusCode st = SendMouseOut(pp, instance, false, &due); st != kOk) return st;
    b = *pp;
    r = FindInstanceRecord(b, instance);
  }
  StatusCode result = kOk;
  EventRecord& ev = b->event;
  // Fills b->event, so a mouseover handler reads the hovered element there.
  const bool ok =
      HitTestSubplot(b, instance, k, &r->subplots[k], x, y, kHitTolerance, shift, 0, &ev, b->device, b->deviceContext);
  const bool legend = ok && (ev.flags & kEventLegend) != 0;
  if (StatusCode st = ResolveForElement(b, instance, k, ok && (ev.flags & kEventElement) != 0 ? ev.element : -1);
      st != kOk)
    return st;
  if (legend) {
    // elementCursor is read by GetCursorKindAt: the legend, or any element with a mouseover
    // handler, shows the element cursor.
    b->elementCursor = 1;
  } else if (!HasSlot(b, instance, k, kSlotMouseOver)) {
    b->elementCursor = 0;
  } else {
    b->elementCursor = 1;
    // Read before the call, so WritesVariables checks the handler that just ran.
    const int32_t payload = Subplot(b, instance, k)->handlerSlots[kSlotMouseOver];
    if (StatusCode st = CallSlot(pp, instance, k, kSlotMouseOver, false, &text); st != kOk) return st;
    b = *pp;
    FindInstanceRecord(b, instance)->pointerSubplot = k;
    // A mouseover that writes only special outputs, or is cancelled, causes no display update; one
    // that writes variables updates once, which also covers a pending mouseout.
    if ((b->callContext.statusFlags & kCallCancelled) == 0 && WritesVariables(b, instance, payload)) {
      if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
      result = kRepaintNeeded;
      due = false;
    }
  }
  // A mouseout whose update was not covered above is shown now.
  if (due) {
    if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
    FindInstanceRecord(*pp, instance)->pointerSubplot = k;
    result = kRepaintNeeded;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t GetMouseMode(const RuntimeBlock* block) { return block->mouseMode; }

void SetInteractiveHighlight(RuntimeBlock* block, uint8_t on) { block->highlight = on; }

// Existence means a code block for the instance can be found.
bool InstanceExists(RuntimeBlock* block, int32_t instance) {
  int32_t head = 0;
  return FindInstanceCodeBlock(block, instance, &head) == kOk;
}

// Searching from -1 finds the first figure item; plain-code instances count even without one.
bool InstanceHasFigures(RuntimeBlock* block, int32_t instance) {
  int32_t p = -1;
  return FindNextCodeItem(block, instance, &p, kItemFigure) == kOk || IsPlainCode(block, instance);
}

void SetMouseMode(RuntimeBlock** pp, int32_t mode) {
  // Modes 6 and 7 fold into kModeZoom and 8 to 12 into kModePan; anything left outside the
  // kModeManipulate to kModeSelect range is ignored and the mode stays.
  if (mode == 6 || mode == 7) mode = kModeZoom;
  if (mode >= 8 && mode <= 12) mode = kModePan;
  if (mode < kModeManipulate || mode > kModeSelect) return;
  // Leaving manipulate mode sends each instance its mouseout with a redraw, since no further hover
  // will end it; the statuses are ignored.
  if ((*pp)->mouseMode == kModeManipulate && mode != kModeManipulate) {
    for (int32_t i = 0; i < (*pp)->instanceCount; ++i) {
      const InstanceRecord* r = InstanceRecordAt(*pp, i);
      if (r != nullptr) (void)SendMouseOut(pp, r->id, true, nullptr);
    }
  }
  (*pp)->mouseMode = mode;
}

int32_t GetGestureKind(const RuntimeBlock* block, const SubplotRecord* sp, uint8_t shift) {
  const int32_t mode = block->mouseMode;
  // Without a scale only manipulation and selection exist, so zoom and pan modes manipulate such
  // subplots.
  if (sp->hasScale == 0) return mode == kModeSelect ? kGestureSelect : kGestureManipulate;
  // 3-D subplots map the zoom-x mode to a forward dolly under perspective, and the pan mode to an
  // orbit, or a lateral dolly with Shift.
  if (IsSubplot3D(sp)) {
    switch (mode) {
      case kModeZoom:
        return kGestureZoom;
      case kModeZoomX:
        return IsPerspective(sp) ? kGestureDollyForward : kGestureZoom;
      case kModePan:
        return shift != 0 ? kGestureDollyLateral : kGestureOrbit;
      default:
        return mode;
    }
  }
  // Other combinations return the mode itself, which the callers compare with the gesture
  // constants.
  return mode;
}

int32_t FindSubplotAt(const InstanceRecord* r, double x, double y, bool outer) {
  // Searched from last to first, so where subplots overlap the later one takes the pointer. outer
  // tests the whole subplot rectangle, otherwise only the plot rectangle.
  for (int32_t k = SubplotCount(r) - 1; k >= 0; --k) {
    const double* q = outer ? r->subplots[k].subplotRect : r->subplots[k].plotRect;
    if (Between(q[0], q[1], x) && Between(q[2], q[3], y)) return k;
  }
  return -1;
}

StatusCode SendMouseOut(RuntimeBlock** pp, int32_t instance, bool redraw, bool* changed) {
  if (changed != nullptr) *changed = false;
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  const int32_t k = r->pointerSubplot;
  // Cleared before the handler runs, so a failing handler is not called again for the same exit.
  r->pointerSubplot = -1;
  if (k < 0 || !HasSlot(*pp, instance, k, kSlotMouseOut)) return kOk;
  // The mouseout handler sees an empty event rather than the last hit.
  ClearEventRecord(&(*pp)->event);
  if (StatusCode st = CallSlot(pp, instance, k, kSlotMouseOut, false, nullptr); st != kOk) return st;
  // Without a redraw the caller is told through changed that a handler ran and must update the
  // display itself.
  if (!redraw) {
    if (changed != nullptr) *changed = true;
    return kOk;
  }
  const StatusCode st = UpdateInstanceDisplay(pp, instance);
  return st != kOk ? st : kRepaintNeeded;
}

StatusCode HandleMouseDown(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (!InstanceHasFigures(*pp, instance)) return kNotHandled;
  r->idleResume = 0;
  // The edit indices are reset whatever the finishing step returned; only its errors other than
  // kRepaintNeeded stop the press.
  if (r->editSubplot >= 0) {
    // A press elsewhere ends the edit as Enter does.
    const StatusCode st = FinishTextFieldEdit(pp, instance);
    r = FindInstanceRecord(*pp, instance);
    r->editSubplot = r->editElement = r->editSelectionStart = r->editSelectionEnd = -1;
    if (st == kRepaintNeeded) {
      if (StatusCode display = UpdateInstanceDisplay(pp, instance); display != kOk) return display;
    } else if (st != kOk) {
      return st;
    }
  }
  RuntimeBlock* b = *pp;
  r = FindInstanceRecord(b, instance);
  // Any gesture left from before is discarded; the press starts a new one or none.
  b->manipulatedSubplot = -1;
  b->resizeCorner = 0;
  b->groupMask = 0;
  const bool select = b->mouseMode == kModeSelect;
  int32_t k = -1;
  int32_t corner = 0;
  // In select mode with a free layout a resize handle takes precedence over the subplot under it
  // and sets k and the corner.
  if (select && r->freeLayout != 0 && FindResizeHandle(r, x, y, &k, &corner)) b->resizeCorner = corner;
  if (k < 0) k = FindSubplotAt(r, x, y, select);
  if (k < 0) {
    // A select-mode press on empty space passes -1, so the click acts on no subplot.
    if (select) SelectSubplotByClick(b, instance, -1, shift);
    return kNotHandled;
  }
  SubplotRecord* s = &r->subplots[k];
  // Outside select mode a subplot without a draw handler takes no press unless the instance is
  // plain code.
  if (s->handlerSlots[kSlotDraw] < 0 && !select && !IsPlainCode(b, instance)) return kNotHandled;
  b->manipulatedSubplot = k;
  const int32_t gesture = GetGestureKind(b, s, shift);
  // Any gesture other than selection clears the selection. Zoom, pan and camera gestures first
  // keep the selected subplots sharing the pressed one's scale (x alone for the x zoom or a Shift
  // pan) in groupMask, which ReleaseGesture restores.
  if (r->selection != 0 && gesture != kGestureSelect) {
    if (gesture != kGestureManipulate)
      b->groupMask = GroupOf(r, k, gesture == kGestureZoomX || (gesture == kGesturePan && shift != 0));
    (void)SetSelectionMask(b, instance, 0, true);
  }
  StatusCode st = kOk;
  switch (gesture) {
    case kGestureManipulate:
      st = PressManipulate(pp, instance, k, x, y, shift);
      break;
    case kGestureSelect:
      st = PressInSelectMode(pp, instance, k, x, y, shift);
      break;
    default:
      st = PressGesture(pp, instance, k, gesture, x, y, shift);
      break;
  }
  // Only kOk and kRepaintNeeded keep the gesture; any other status makes the following drag and
  // release answer kNotHandled.
  if (st != kOk && st != kRepaintNeeded) (*pp)->manipulatedSubplot = -1;
  return st;
}

StatusCode HandleMouseDrag(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift, char* status,
                           int32_t size, int32_t* length) {
  if (FindInstanceRecord(*pp, instance) == nullptr) return kNonexistentInstance;
  const StatusText text{status, size, length};
  // A due idle handler runs first; its failure ends the gesture.
  if (StatusCode st = RunIdleHandlerIfDue(pp, instance, false); st != kOk && st != kRepaintNeeded) {
    (*pp)->manipulatedSubplot = -1;
    return st;
  }
  text.Clear();
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  const int32_t k = b->manipulatedSubplot;
  if (k < 0 || k >= SubplotCount(r)) return kNotHandled;
  // A skipped move keeps the gesture alive.
  if (RateLimited(b)) return kMoveSkipped;
  if (r->editSubplot >= 0) return kOk;
  // The gesture is derived again on each move from the current Shift state, so Shift can switch a
  // 3-D pan between orbit and lateral dolly mid-drag.
  const int32_t gesture = GetGestureKind(b, &r->subplots[k], shift);
  StatusCode st = kOk;
  if (gesture == kGestureManipulate)
    st = DragManipulate(pp, instance, x, y, shift, text);
  else if (gesture == kGestureSelect)
    st = DragInSelectMode(pp, instance, x, y, shift);
  else
    st = DragGesture(pp, instance, gesture, x, y, shift);
  // kMoveSkipped is kept alongside kOk and kRepaintNeeded; any other status ends the gesture.
  if (st != kOk && st != kRepaintNeeded && st != kMoveSkipped) (*pp)->manipulatedSubplot = -1;
  return st;
}

StatusCode HandleMouseUp(RuntimeBlock** pp, int32_t instance, uint8_t shift) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  const int32_t k = b->manipulatedSubplot;
  if (k < 0 || k >= SubplotCount(r)) return kNotHandled;
  // A release moves an idle state of 1 on to 2.
  if (r->idleResume != 0) {
    r->idleResume = 0;
    if (r->idleState == 1) r->idleState = 2;
  }
  // With an edit open the release changes nothing and the gesture's subplot stays set.
  if (r->editSubplot >= 0) return kOk;
  // Cleared before the handlers so no failure leaves a gesture behind; the select and built-in
  // releases set it back for the call since they read it.
  b->manipulatedSubplot = -1;
  SubplotRecord* s = &r->subplots[k];
  const int32_t gesture = GetGestureKind(b, s, shift);
  const bool gestureMode = b->mouseMode >= kModeZoom && b->mouseMode <= kModePan;
  // In zoom and pan modes a scaleless subplot is manipulated only when the press hit an element.
  if (gestureMode && s->hasScale == 0 && (b->event.flags & kEventElement) == 0) return kOk;
  switch (gesture) {
    case kGestureManipulate:
      if ((b->event.flags & kEventLegend) != 0) {
        // Records the legend's new corner as a state of its own.
        if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
        const StatusCode st = UpdateInstanceDisplay(pp, instance);
        return st != kOk ? st : kRepaintNeeded;
      }
      return ReleaseManipulate(pp, instance, k);
    case kGestureSelect:
      b->manipulatedSubplot = k;
      {
        const StatusCode st = ReleaseInSelectMode(pp, instance);
        (*pp)->manipulatedSubplot = -1;
        return st;
      }
    default: {
      // The group's bands are erased by the pressed subplot's mapping.
      b->manipulatedSubplot = k;
      const StatusCode st = ReleaseGesture(pp, instance, k, gesture, shift);
      (*pp)->manipulatedSubplot = -1;
      return st;
    }
  }
}

StatusCode HandleMouseOver(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift, char* status,
                           int32_t size, int32_t* length) {
  const StatusText text{status, size, length};
  text.Clear();
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (RateLimited(b)) return kMoveSkipped;
  if (r->editSubplot >= 0) return kOk;
  // Hovering means no button is down, so no gesture survives it.
  b->manipulatedSubplot = -1;
  const int32_t k = FindSubplotAt(r, x, y, false);
  const bool plain = IsPlainCode(b, instance);
  const bool shows = k >= 0 && (r->subplots[k].handlerSlots[kSlotDraw] >= 0 || plain);
  if (b->mouseMode != kModeManipulate) {
    int32_t handle = -1, corner = 0;
    // Outside manipulate mode the hover only writes a hint: "Resize" over a resize handle,
    // otherwise the gesture's hint, withheld for a zoom the subplot cannot do.
    if (b->mouseMode == kModeSelect && r->freeLayout != 0 && FindResizeHandle(r, x, y, &handle, &corner)) {
      text.Set("Resize");
    } else if (shows) {
      SubplotRecord* s = &r->subplots[k];
      const int32_t gesture = GetGestureKind(b, s, shift);
      const bool zoom = gesture == kGestureZoom || gesture == kGestureZoomX;
      if (!zoom || ZoomAllowed(s, gesture, shift == 0)) text.Set(HintOf(gesture, shift));
    }
    return kOk;
  }
  // Leaving every shown subplot ends the hover with a mouseout and a redraw.
  if (!shows) return SendMouseOut(pp, instance, true, nullptr);

  // The hover's handler calls belong to the subplot; no gesture outlives them.
  (*pp)->manipulatedSubplot = k;
  const StatusCode st = HoverManipulate(pp, instance, k, x, y, shift, text);
  (*pp)->manipulatedSubplot = -1;
  return st;
}

StatusCode HandleMouseScroll(RuntimeBlock** pp, int32_t instance, double x, double y, double dx, double dy,
                             uint8_t shift, char* status, int32_t size, int32_t* length) {
  if (FindInstanceRecord(*pp, instance) == nullptr) return kNonexistentInstance;
  // A failing idle handler stops the scroll before anything else.
  if (StatusCode st = RunIdleHandlerIfDue(pp, instance, false); st != kOk && st != kRepaintNeeded) return st;
  const StatusText text{status, size, length};
  text.Clear();
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  const int32_t k = FindSubplotAt(r, x, y, false);
  if (k < 0) return kOk;
  SubplotRecord* s = &r->subplots[k];
  const int32_t gesture = GetGestureKind(b, s, shift);
  if (gesture == kGestureManipulate) {
    // A scaleless subplot without a draw handler takes no scroll.
    if (s->hasScale == 0 && s->handlerSlots[kSlotDraw] < 0) return kOk;
    // The handlers are resolved for the element of the event record as it stands, and the scroll
    // is dropped without a mousescroll handler.
    if (ResolveForElement(b, instance, k, b->event.element) != kOk || !HasSlot(b, instance, k, kSlotMouseScroll))
      return kOk;
    (void)HitTestSubplot(b, instance, k, Subplot(b, instance, k), x, y, kHitTolerance, shift, 0, &b->event, b->device,
                         b->deviceContext);
    // The new hit and the scroll delta are both in the event record the handler reads.
    SetEventScrollDelta(dx, dy, &b->event);
    const int32_t payload = Subplot(b, instance, k)->handlerSlots[kSlotMouseScroll];
    // The wheel goes on whatever the handler did: its failure was reported
    // where it was raised, and the view repaints.
    if (CallSlot(pp, instance, k, kSlotMouseScroll, false, &text) != kOk) return kRepaintNeeded;
    b = *pp;
    FindInstanceRecord(b, instance)->pointerSubplot = k;
    // As on hover, only a handler writing application variables needs a display update.
    if (WritesVariables(b, instance, payload))
      if (StatusCode st = UpdateInstanceDisplay(pp, instance); st != kOk) return st;
    return kRepaintNeeded;
  }
  if (gesture == kGesturePan && !IsSubplot3D(s)) {
    // The wheel pans a 2-D subplot by character cells. Example: dy = 3 and a character height of
    // 12 pan by 0, -36 pixels, whatever the sign of the stored size.
    PanSubplotByPixels(s, -std::fabs(s->characterWidth) * dx, -std::fabs(s->characterHeight) * dy);
    const StatusCode st = UpdateInstanceDisplay(pp, instance);
    return st != kOk ? st : kRepaintNeeded;
  }
  // Other gestures, including 3-D pan, ignore the wheel.
  return kOk;
}

void HandleContextClick(RuntimeBlock** pp, int32_t instance, double x, double y) {
  // The press runs in select mode so the clicked subplot becomes selected; the mode is restored
  // afterwards.
  const int32_t mode = (*pp)->mouseMode;
  (*pp)->mouseMode = kModeSelect;
  (void)HandleMouseDown(pp, instance, x, y, 0);
  // A press that started a gesture is ended here: the menu takes the release.
  if ((*pp)->manipulatedSubplot >= 0) (void)HandleMouseUp(pp, instance, 0);
  (*pp)->mouseMode = mode;
}

int32_t GetCursorKindAt(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  // The status is returned as the cursor value when the instance is unknown.
  if (r == nullptr) return kNonexistentInstance;
  const bool select = b->mouseMode == kModeSelect;
  // Uses the same rectangle as HandleMouseDown, the outer one in select mode.
  const int32_t k = FindSubplotAt(r, x, y, select);
  const bool plain = IsPlainCode(b, instance);
  if (k < 0 || (r->subplots[k].handlerSlots[kSlotDraw] < 0 && !select && !plain)) return kCursorArrow;
  SubplotRecord* s = &r->subplots[k];
  switch (GetGestureKind(b, s, shift)) {
    case kGestureManipulate: {
      EventRecord ev{};
      if (plain) {
        // A failing hit test asks to keep the current cursor.
        if (!HitTestSubplot(b, instance, k, s, x, y, kHitTolerance, shift, 0, &ev, b->device, b->deviceContext))
          return kCursorKeep;
        return (ev.flags & (kEventElement | kEventLegend)) != 0 ? kCursorElement : kCursorArrow;
      }
      const int32_t* h = s->handlerSlots;
      // With no press, drag or release handler nothing can be dragged, so the arrow shows.
      if (h[kSlotMouseDown] < 0 && h[kSlotMouseDrag] < 0 && h[kSlotFallbackDrag] < 0 && h[kSlotMouseUp] < 0)
        return kCursorArrow;
      if (s->hasScale == 0) {
        if (!HitTestSubplot(b, instance, k, s, x, y, kHitTolerance, shift, 0, &ev, b->device, b->deviceContext))
          return kCursorKeep;
        if ((ev.flags & kEventElement) == 0) return kCursorArrow;
        // A hit in a scaleless subplot sets elementCursor, which stays set for later queries until
        // a hover resets it.
        b->elementCursor = 1;
      }
      // Otherwise the cursor follows elementCursor as the last hover left it, or a last handler
      // subplot other than this one.
      return b->elementCursor != 0 || (b->lastHandlerSubplot >= 0 && b->lastHandlerSubplot != k) ? kCursorElement
                                                                                                 : kCursorArrow;
    }
    case kGestureZoom:
      // The zoom-out cursor is numbered right after the zoom-in one, so Shift adds 1; the same
      // holds for the x zoom and pan cursors.
      return CanZoomSubplot(s, shift == 0) ? kCursorZoomIn + (shift != 0) : kCursorArrow;
    case kGestureZoomX:
      return ZoomAllowed(s, kGestureZoomX, shift == 0) ? kCursorZoomXIn + (shift != 0) : kCursorArrow;
    case kGesturePan:
      return s->hasScale != 0 ? kCursorPan + (shift != 0) : kCursorArrow;
    case kGestureSelect:
      return kCursorSelect;
    case kGestureOrbit:
      return kCursorOrbit;
    case kGestureDollyLateral:
      return kCursorDollyLateral;
    case kGestureDollyForward:
      return kCursorDollyForward;
    default:
      return kCursorArrow;
  }
}
