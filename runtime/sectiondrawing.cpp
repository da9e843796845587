// Drawing an instance's display list one section (one subplot) at a time
// through the renderer, and the scratch memory the renderer borrows from the
// display-list store.
#include <algorithm>

#include "graphics/depthsort.h"
#include "graphics/renderer.h"
#include "runtime/runtime.h"

namespace {

// The zoom rubber band in subplot `to`, carried over from the subplot that
// owns the gesture; a band along x (both points at y = 0) spans the height.
void DrawRubberBand(const RuntimeBlock* b, const SubplotRecord* from, const SubplotRecord* to,
                    const DrawingDevice* device, void* context) {
  double x0 = b->anchor[0], y0 = b->anchor[1];
  double x1 = b->movingPoint[0], y1 = b->movingPoint[1];
  const bool alongX = y0 == 0 && y1 == 0;
  TranslateBetweenSubplots(from, to, &x0, &y0);
  TranslateBetweenSubplots(from, to, &x1, &y1);
  if (alongX) {
    y0 = to->plotRect[2];
    y1 = to->plotRect[3];
  }
  DrawFocusFrame(std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1), true, device, context);
}

// What a device with an inverting focus rectangle keeps on the screen by
// itself has to be drawn again over every repaint on the others.
void DrawOverlays(RuntimeBlock* b, int32_t instance, const DrawingDevice* device, void* context) {
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  const int32_t n = SubplotCount(r);
  if (r->selection != 0) {
    const uint32_t mask = b->outlinesShown != 0 ? b->groupMask : r->selection;
    for (int32_t i = 0; i < n; ++i)
      if ((mask >> i & 1u) != 0) DrawSubplotSelectionMarkOn(b, instance, i, true, device, context);
  }
  const int32_t m = b->manipulatedSubplot;
  if (b->rubberBandShown == 0 || m < 0 || m >= n) return;
  const SubplotRecord* from = &r->subplots[m];
  DrawRubberBand(b, from, from, device, context);
  for (int32_t i = 0; i < n; ++i)
    if (i != m && (b->groupMask >> i & 1u) != 0) DrawRubberBand(b, from, &r->subplots[i], device, context);
}

}  // namespace

void GetRuntimeScratchMemory(RuntimeBlock* block, void** pointer, int64_t* bytes) {
  if (block->currentList.key >= 0) {
    // The open list is not a block of the store yet: a compaction would move
    // the blocks over it, and its own written part must stay as it is.
    const int32_t rest = block->currentList.capacity - block->currentList.used;
    *pointer = RuntimeBlockStore(block) + block->currentList.offset + block->currentList.used;
    *bytes = rest > 0 ? int64_t{rest} * 8 : 0;
    if (rest <= 0) *pointer = nullptr;
    return;
  }
  GetLargestFreeSpace(RuntimeBlockStore(block), pointer, bytes);
}

void ClearDeviceRect(double x0, double x1, double y0, double y1, const DrawingDevice* device, void* context) {
  if (device == nullptr || device->fillRect == nullptr) return;
  if (device->beginClip != nullptr) device->beginClip(x0, x1, y0, y1, context);
  device->fillRect(x0, y0, x1, y1, 0, context);
  if (device->endClip != nullptr) device->endClip(context);
}

bool DrawSubplotSection(RuntimeBlock* block, int32_t instance, int32_t* position, bool layoutOnly,
                        const DrawingDevice* device, void* context, int64_t* leftOut, bool* stopped,
                        bool deferShort) {
  if (device == nullptr) return false;
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return false;
  // Scratch first: taking it may compact the store and move the list.
  void* scratch = nullptr;
  int64_t scratchBytes = 0;
  GetRuntimeScratchMemory(block, &scratch, &scratchBytes);
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(block), instance, &list, &length)) {
    if (block->currentList.key != instance || block->currentSubplot < 0) return false;
    list = RuntimeBlockStore(block) + block->currentList.offset;
    length = block->currentList.used;
  }
  const int32_t p = *position;
  if (p < 0 || p + kSectionMarkerDoubles > length || list[p] != CodeDouble(ElementCode::kSectionMarker)) return false;
  const double k = list[p + kSectionMarkerDoubles - 1];
  if (!(k >= 0 && k < kMaxSubplots)) return false;
  SubplotRecord* s = &r->subplots[static_cast<int32_t>(k)];
  const bool highlighted = block->highlight != 0 && FigureHasMouseHandlers(block, instance, s->figureShown);
  const InstanceFrameStyles& st = r->frameStyles;
  const EditState edit{r->editSubplot == static_cast<int32_t>(k) ? r->editSubplot : -1, r->editElement,
                       r->editSelectionEnd, r->editSelectionStart};
  // A long drawing asks the handlers' break test, so the break key stops it as it stops a handler.
  BreakPoll poll(block->breakTest, block->breakTestData, kRenderPollWork);
  int64_t wanted = 0;
  (void)RenderDisplayList({.list = list,
                           .length = length,
                           .scratch = static_cast<double*>(scratch),
                           .scratchLength = scratchBytes / 8,
                           .subplot = s,
                           .position = position,
                           .styles = {.figure = &st.figure,
                                      .fill = &st.fill,
                                      .grid = &st.grid,
                                      .diagramGrid = &st.diagramGrid,
                                      .frame = highlighted ? &st.highlightedFrame : &st.frame},
                           .edit = edit,
                           .layoutOnly = layoutOnly,
                           .device = device,
                           .context = context,
                           .leftOut = leftOut,
                           .scratchWanted = &wanted,
                           .breakPoll = &poll,
                           .deferShortDepthList = deferShort});
  if (stopped != nullptr) *stopped = poll.stopped();
  // A 2-D element that found too little scratch asks for it as the depth
  // items whose room would hold what it lacked: the block grows for them.
  constexpr int64_t kItemRoom = 2 * kDepthItemBytes;
  if (leftOut != nullptr && wanted * 8 > scratchBytes)
    *leftOut = std::max(*leftOut, (wanted * 8 - scratchBytes + kItemRoom - 1) / kItemRoom);
  // The renderer leaves the position at the next marker or the end; a walk
  // that did not move found nothing it could draw.
  if (*position <= p) return false;
  if (!layoutOnly && device->focusRect == nullptr) DrawOverlays(block, instance, device, context);
  return true;
}
