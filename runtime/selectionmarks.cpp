// Selection marks: a frame around each selected subplot, drawn with the
// device's inverting focus rectangle where it has one (so that drawing it
// again erases it), else as a plain frame that only a repaint removes.
#include "runtime/runtime.h"

namespace {

constexpr double kHandleHalf = 3;  // the resize handles of a free layout are 6 x 6 pixels

bool CanInvert(const RuntimeBlock* b) { return b->device != nullptr && b->device->focusRect != nullptr; }

}  // namespace

void DrawFocusFrame(double x0, double x1, double y0, double y1, bool on, const DrawingDevice* device, void* context) {
  if (device == nullptr) return;
  if (device->focusRect != nullptr) {
    device->focusRect(x0, y0, x1, y1, on ? 1 : 0, context);
  } else if (device->frameRect != nullptr) {
    device->frameRect(x0, y0, x1, y1, context);
  } else if (device->polyline != nullptr) {
    const double x[5] = {x0, x1, x1, x0, x0};
    const double y[5] = {y0, y0, y1, y1, y0};
    const PlotStyle style{64, 0, 0, 0, 0};
    device->polyline(x, y, 5, &style, context);
  }
}

void DrawSubplotSelectionMark(RuntimeBlock* block, int32_t instance, int32_t index, bool on) {
  DrawSubplotSelectionMarkOn(block, instance, index, on, block->device, block->deviceContext);
}

void DrawSubplotSelectionMarkOn(RuntimeBlock* block, int32_t instance, int32_t index, bool on,
                                const DrawingDevice* device, void* context) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || index < 0 || index >= kMaxSubplots) return;
  const double* s = r->subplots[index].subplotRect;
  // While a move shows its outlines the marks travel with them.
  const double dx = block->outlinesShown != 0 ? block->outlineOffset[0] : 0;
  const double dy = block->outlinesShown != 0 ? block->outlineOffset[1] : 0;
  const double x0 = s[0] + dx, x1 = s[1] + dx, y0 = s[2] + dy, y1 = s[3] + dy;
  DrawFocusFrame(x0, x1, y0, y1, on, device, context);
  if (r->freeLayout == 0) return;
  for (double x : {x0, x1}) {
    for (double y : {y0, y1})
      DrawFocusFrame(x - kHandleHalf, x + kHandleHalf, y - kHandleHalf, y + kHandleHalf, on, device, context);
  }
}

StatusCode SetSelectionMask(RuntimeBlock* block, int32_t instance, uint32_t mask, bool draw) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (draw) {
    for (int32_t k = 0; k < SubplotCount(r); ++k)
      if (((r->selection ^ mask) >> k & 1u) != 0) DrawSubplotSelectionMark(block, instance, k, (mask >> k & 1u) != 0);
  }
  r->selection = mask;
  return CanInvert(block) ? kOk : kRepaintNeeded;
}

StatusCode SelectAllSubplots(RuntimeBlock* block, int32_t instance, bool select) {
  if (IsUserInterfaceOptionEnabled(block, instance, 9) == 0)
    return FindInstanceRecord(block, instance) == nullptr ? kNonexistentInstance : kOk;
  InstanceRecord* r = FindInstanceRecord(block, instance);
  for (int32_t k = 0; k < SubplotCount(r); ++k) {
    if (((r->selection >> k & 1u) != 0) == select) continue;
    DrawSubplotSelectionMark(block, instance, k, select);
    r->selection ^= 1u << k;
  }
  return CanInvert(block) ? kOk : kRepaintNeeded;
}
