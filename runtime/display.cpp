// Display recomputation: the instance's display list is rebuilt as a whole by
// running every subplot's draw handler behind its section marker, or by
// running a plain-code application's whole code again.
#include <algorithm>

#include "graphics/depthsort.h"
#include "runtime/runtime.h"

namespace {


// The section marker of subplot i behind what the list holds; in a block
// that grows in place the block grows for it, so that the draw handlers run
// before it are not run again.
bool AppendMarkerGrowing(RuntimeBlock* b, int32_t i) {
  for (;;) {
    int32_t capacity = 0;
    double* list = CurrentListPayload(b, &capacity);
    if (AppendSectionMarker(list, capacity, &b->currentList.used, i)) return true;
    if (!GrowInPlaceForRetry(b, kPlotOverflow)) return false;
  }
}

// One pass over the subplots; kPlotOverflow when a section marker does not fit, so
// that the caller grows the block and starts again rather than leave the
// later subplots out of the list.
StatusCode DrawSections(RuntimeBlock** pp, int32_t instance, bool eventData) {
  OpenDisplayList(*pp, instance, true);
  StatusCode st = kOk;
  for (int32_t i = 0;; ++i) {
    RuntimeBlock* b = *pp;
    InstanceRecord* r = FindInstanceRecord(b, instance);
    if (r == nullptr) {
      st = kNonexistentInstance;
      break;
    }
    if (i >= SubplotCount(r)) break;
    SetCurrentSubplot(b, i);
    if (!AppendMarkerGrowing(b, i)) {
      st = kPlotOverflow;
      break;
    }
    r = FindInstanceRecord(b, instance);
    SubplotRecord* s = &r->subplots[i];
    ResetAutoLimits(s);
    const int32_t draw = s->handlerSlots[kSlotDraw];
    if (draw >= 0) {
      st = CallApplicationHandler(pp, instance,
                                  {.payload = draw, .eventKind = kItemDraw, .subplot = i, .eventData = eventData});
      if (st != kOk) break;
    }
  }
  CloseDisplayList(*pp);
  return st;
}

StatusCode RebuildSections(RuntimeBlock** pp, int32_t instance, bool eventData) {
  for (;;) {
    const StatusCode st = DrawSections(pp, instance, eventData);
    // A block that grows in place grew as the pass went, up to its limit.
    if (st != kPlotOverflow || (*pp)->growsInPlace != 0) return st;
    // The list of the failed pass goes, so the next pass has all the room.
    FreeInstanceDisplayList(*pp, instance);
    if (!ExpandRuntimeMemory(pp, kPlotOverflow)) return kPlotOverflow;
  }
}

bool IsAnyVariableDefined(RuntimeBlock* b, int32_t instance, const int32_t* ids, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (IsVariableDefined(RuntimeVariableStore(b), instance, 0, ids[k])) return true;
  return false;
}

}  // namespace

StatusCode RunAfterDisplayHandlers(RuntimeBlock** pp, int32_t instance) {
  int32_t head = 0;
  if (StatusCode st = FindInstanceCodeBlock(*pp, instance, &head); st != kOk) return st;
  int32_t p = -1;
  while (FindNextCodeItem(*pp, instance, &p, kItemAfterDisplay) == kOk) {
    const int32_t* w = RuntimeCodeWords(*pp);
    const int32_t length = w[p + 1];
    const int32_t n = length >= 3 ? w[p + 2] : -1;
    // {n; n ids; H}: a count that leaves no room for H is a damaged item.
    if (n < 0 || n > length - 3 - 3) continue;
    if (n > 0 && !IsAnyVariableDefined(*pp, instance, w + p + 3, n)) continue;
    const int32_t payload = p + 3 + n - head;
    if (StatusCode st = CallApplicationHandler(pp, instance, {.payload = payload, .eventKind = kItemAfterDisplay});
        st != kOk)
      return st;
  }
  return kOk;
}

StatusCode RunPlainCode(RuntimeBlock** pp, int32_t instance) {
  const int32_t listStart = (*pp)->currentList.used;
  StatusCode st = kOk;
  for (;;) {
    RuntimeBlock* b = *pp;
    int32_t head = 0;
    int32_t p = -1;
    InstanceRecord* r = FindInstanceRecord(b, instance);
    if (r == nullptr || FindInstanceCodeBlock(b, instance, &head) != kOk ||
        FindNextCodeItem(b, instance, &p, kItemPlainCode) != kOk)
      return kUndefElement;
    const int32_t* w = RuntimeCodeWords(b);
    const int32_t length = w[p + 2];
    if (length < 0 || length > (w[p + 1] - 3) * int64_t{4}) return kUndefElement;
    EngineContext* ctx = RuntimeEngine(b);
    (void)UnwindFrames(ctx, 0);
    InitCallContext(&b->callContext, instance, b, 1);
    b->currentSubplot = SubplotCount(r) - 1;
    // A run again after a growth starts from the list as it was.
    b->currentList.used = listStart;
    // The code lies in the block's code region, which a growth during the
    // compilation moves.
    struct Source {
      RuntimeBlock** pp;
      int32_t item;
    } source{pp, p};
    st = EvaluateCommandLine(
        ctx,
        [](void* data) {
          const auto* s = static_cast<const Source*>(data);
          return reinterpret_cast<const char*>(RuntimeCodeWords(*s->pp) + s->item + 3);
        },
        &source, length, true);
    if (st == kSuspended) {
      b = *pp;
      ctx = RuntimeEngine(b);
      b->callContext.statusFlags = 0;
      if (b->breakTest != nullptr) {
        do st = RunInterpreter(ctx, 1);
        while (st == kSuspended && !(*pp)->breakTest((*pp)->breakTestData));
      } else {
        st = RunInterpreter(ctx, 0);
      }
    }
    // Where the block grows in place the code grew it as it ran: a failure
    // now is final, and running the code again would do its work twice.
    if ((*pp)->growsInPlace != 0 || !IsGrowAndRetryStatus(st) || !GrowForRetry(pp, st)) break;
  }
  RuntimeBlock* b = *pp;
  InitCallContext(&b->callContext, instance, b, 0);
  b->currentSubplot = -1;
  if (st != kOk && st != kDebugStop) (void)UnwindFrames(RuntimeEngine(b), 0);
  return st;
}

StatusCode UpdateInstanceDisplay(RuntimeBlock** pp, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  r->editSubplot = -1;
  int32_t plain = instance;
  const bool plainCode = IsPlainCodeInstance(*pp, &plain);
  int32_t p = -1;
  if (!plainCode && FindNextCodeItem(*pp, instance, &p, kItemFigure) != kOk)
    return r->started ? kOk : ResetInstance(pp, instance);
  FreeInstanceDisplayList(*pp, instance);
  if (plainCode) {
    for (SubplotRecord& s : r->subplots) ResetAutoLimits(&s);
    OpenDisplayList(*pp, instance, true);
    const StatusCode st = RunPlainCode(pp, instance);
    CloseDisplayList(*pp);
    if (InstanceRecord* now = FindInstanceRecord(*pp, instance); now != nullptr) {
      now->firstRun = 0;
      now->eventFlag = 0;
    }
    return st;
  }
  if (!r->started) {
    if (StatusCode st = ResetInstance(pp, instance); st != kOk) return st;
  }
  StatusCode st = RebuildSections(pp, instance, true);
  if (st == kOk) st = RunAfterDisplayHandlers(pp, instance);
  if (InstanceRecord* now = FindInstanceRecord(*pp, instance); now != nullptr) now->firstRun = 0;
  return st;
}

StatusCode RedrawSubplotsFast(RuntimeBlock** pp, int32_t instance) {
  FreeInstanceDisplayList(*pp, instance);
  if (FindInstanceRecord(*pp, instance) == nullptr) return kNonexistentInstance;
  return RebuildSections(pp, instance, false);
}

bool InstanceNeedsRedraw(RuntimeBlock* block, int32_t instance) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  return r != nullptr && r->needsRedraw != 0;
}

int32_t GetSingleSelectedSubplot(RuntimeBlock* block, int32_t instance) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return -1;
  if (r->rows == 1 && r->columns == 1) return 0;
  const int32_t n = SubplotCount(r);
  const uint32_t s = r->selection & (n >= 32 ? ~0u : (1u << n) - 1u);
  if (s == 0 || (s & (s - 1u)) != 0) return -1;
  int32_t k = 0;
  while ((s >> k) != 1u) ++k;
  return k;
}

namespace {

// One painting of the instance; *leftOut: the most primitives a 3-D
// section's depth list had no room for. False when the break test stopped it.
// deferShort: such a section is left unsorted and undrawn, to be painted
// once in the grown room.
bool PaintInstance(RuntimeBlock* block, int32_t instance, int64_t* leftOut, bool deferShort) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return true;
  const DrawingDevice* device = block->device;
  void* context = block->deviceContext;
  // The background reaches from the window's edge over every subplot, so
  // that a free layout's gaps and a smaller grid leave nothing of an old paint.
  double b[4] = {0, 0, 0, 0};
  GetLayoutBounds(block, instance, &b[0], &b[1], &b[2], &b[3]);
  for (int axis = 0; axis < 2; ++axis) {
    double& lo = b[2 * axis];
    double& hi = b[2 * axis + 1];
    const double boxLo = r->box[2 * axis];
    const double boxHi = r->box[2 * axis + 1];
    if (hi > lo) {
      if (lo > 0) lo = 0;
      hi += boxHi - boxLo;
    } else {
      if (hi > 0) hi = 0;
      lo += boxLo - boxHi;
    }
  }
  ClearDeviceRect(b[0], b[1], b[2], b[3], device, context);
  int32_t position = 0;
  bool stopped = false;
  for (int32_t k = 0; k < SubplotCount(r) && !stopped; ++k) {
    int64_t left = 0;
    if (!DrawSubplotSection(block, instance, &position, false, device, context, &left, &stopped, deferShort)) break;
    *leftOut = std::max(*leftOut, left);
    r = FindInstanceRecord(block, instance);
  }
  for (int32_t k = 0; k < SubplotCount(r); ++k)
    if ((r->selection >> k & 1u) != 0) DrawSubplotSelectionMark(block, instance, k, true);
  block->outlinesShown = 0;
  r->needsRedraw = 0;
  return !stopped;
}

// The depth lists live in the scratch, the store's free room, which a
// growth for the display lists enlarges. The scratch a section short of
// `leftOut` primitives wants: half of it is the depth list, kDepthItemBytes an item,
// with a quarter more for the pieces the sort cuts; the block grows until
// the scratch is that large or the host refuses. False when it did not grow.
bool GrowScratchFor(RuntimeBlock* block, int64_t leftOut) {
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetRuntimeScratchMemory(block, &scratch, &bytes);
  const int64_t wanted = bytes + 2 * kDepthItemBytes * leftOut;
  const int64_t target = wanted + wanted / 4;
  bool grew = false;
  while (bytes < target && GrowInPlaceForRetry(block, kPlotOverflow, target - bytes)) {
    grew = true;
    GetRuntimeScratchMemory(block, &scratch, &bytes);
  }
  return grew;
}

}  // namespace

StatusCode DrawInstance(RuntimeBlock* block, int32_t instance) {
  // Where the block grows in place, a section whose depth list finds no room
  // is neither sorted nor drawn until the block has grown for it: the sort
  // is the paint's largest cost, and a part of it would be thrown away.
  bool defer = block->growsInPlace != 0;
  for (;;) {
    int64_t leftOut = 0;
    if (!PaintInstance(block, instance, &leftOut, defer)) return kSuspended;
    if (leftOut == 0) return kOk;
    // Painted again over itself, in the grown room.
    if (GrowScratchFor(block, leftOut)) continue;
    if (!defer) return kPlotOverflow;
    // At the limit: what fits is drawn, and the caller hears why the rest is not.
    defer = false;
  }
}

void GetSelectionBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0, double* y1) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  const int32_t k = GetSingleSelectedSubplot(block, instance);
  double b[4];
  if (k >= 0) {
    for (int i = 0; i < 4; ++i) b[i] = r->subplots[k].subplotRect[i];
  } else if (r->freeLayout != 0) {
    GetLayoutBounds(block, instance, &b[0], &b[1], &b[2], &b[3]);
  } else {
    for (int i = 0; i < 4; ++i) b[i] = r->box[i];
  }
  double* outs[4] = {x0, x1, y0, y1};
  for (int i = 0; i < 4; ++i)
    if (outs[i] != nullptr) *outs[i] = b[i];
}

StatusCode DrawSelectedSubplot(RuntimeBlock** pp, int32_t instance, double x0, double x1, double y0, double y1) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  const int32_t k = GetSingleSelectedSubplot(*pp, instance);
  if (k < 0 || r->subplots[k].handlerSlots[kSlotDraw] < 0) {
    (void)DrawInstance(*pp, instance);
    return kOk;
  }
  SetSubplotPixelRect(&r->subplots[k], x0, x1, y0, y1);
  FreeInstanceDisplayList(*pp, instance);
  OpenDisplayList(*pp, instance, true);
  SetCurrentSubplot(*pp, k);
  StatusCode st = kOk;
  if (AppendMarkerGrowing(*pp, k)) {
    r = FindInstanceRecord(*pp, instance);
    ResetAutoLimits(&r->subplots[k]);
    st = CallApplicationHandler(
        pp, instance,
        {.payload = r->subplots[k].handlerSlots[kSlotDraw], .eventKind = kItemDraw, .subplot = k, .eventData = true});
  } else {
    st = kExhaustedRsrc;
  }
  CloseDisplayList(*pp);
  // The copy's section is drawn again, over itself, while its depth list
  // is short of room and the block grows in place.
  for (int64_t leftOut = st == kOk ? 1 : 0; leftOut > 0;) {
    int32_t position = 0;
    leftOut = 0;
    (void)DrawSubplotSection(*pp, instance, &position, false, (*pp)->device, (*pp)->deviceContext, &leftOut);
    if (leftOut > 0 && !GrowScratchFor(*pp, leftOut)) break;
  }
  // The copy's rectangle was the subplot's only for the copy.
  r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return st != kOk ? st : kNonexistentInstance;
  ApplyLayoutToSubplots(r);
  // The rebuild's own failure belongs to the next paint; a copy that was not
  // drawn is what the caller must hear of.
  (void)UpdateInstanceDisplay(pp, instance);
  return st;
}
