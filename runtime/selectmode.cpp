// Select mode: clicks select subplots, a drag moves or copies the selected
// subplots of a grid to other cells (rebuilt each time from the arrangement
// saved at the press), and in a free layout moves them or resizes one from a
// corner handle, every moved edge on the device's character grid.
#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/runtime.h"

namespace {

// Variable ids and sizes of the values read and written here. A layout value holds rows, columns,
// then kGridValues entries per subplot, the second of which is a state word. Each camera row holds
// kCameraColumns cells, the first naming its subplot.
constexpr int32_t kVarLayout = 100;
constexpr int32_t kVarCameras = 102;
constexpr int32_t kGridValues = 6;
constexpr int32_t kCameraColumns = 17;
constexpr uint32_t kNoMovingOption = 0x4;  // user-interface option bit 2
constexpr double kHandleReach = 3;         // pixels from a corner, both ways

// With an inverting focus rectangle a frame drawn twice vanishes, so outlines and marks need no
// repaint. Callers answer kOk then and kRepaintNeeded otherwise.
bool CanInvert(const RuntimeBlock* b) { return b->device != nullptr && b->device->focusRect != nullptr; }

// The callee takes the head by pointer, so a copy is passed and the instance given stays as it
// was.
bool IsPlainCode(RuntimeBlock* b, int32_t instance) {
  int32_t head = instance;
  return IsPlainCodeInstance(b, &head);
}

// The nearest multiple of the cell, a half rounding up.
double Snap(double v, double cell) { return cell > 0 ? std::floor(v / cell + 0.5) * cell : v; }

// Drawing the outlines again at the offset they were shown with erases them. The drag sets the
// flag only on inverting devices, so elsewhere this returns at once.
void HideOutlines(RuntimeBlock* b, int32_t instance) {
  if (b->outlinesShown == 0) return;
  DrawMovingSubplotOutlines(b, instance, b->outlineOffset[0], b->outlineOffset[1], false);
  b->outlinesShown = 0;
}

// A variable of the state `back` states before the current one, pushed as a
// real matrix; false (nothing pushed) when it is missing or no real matrix.
bool PushRealMatrix(RuntimeBlock* b, int32_t instance, int32_t back, int32_t id, int32_t* m, int32_t* n) {
  // On true, one value is left on top of the engine's stack and the caller must drop it; m and n
  // receive its size. A pushed value that is not a real double matrix is dropped again here.
  int32_t cells = 0;
  const double* data = nullptr;
  if (ReadVariable(RuntimeVariableStore(b), instance, back, id, &cells, &data) != kOk || cells <= 0) return false;
  EngineContext* ctx = RuntimeEngine(b);
  if (PushCopiedValue(ctx, data) != kOk) return false;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleMatrixArg(ctx, 0, m, n, &re, &im) == kOk && im == nullptr) return true;
  (void)DropArgsUnderResults(ctx, 0, 1);
  return false;
}

// The top value's real cells are fetched anew on every use because a later push can move them;
// null when the top is not a double matrix.
const double* TopCells(RuntimeBlock* b) {
  int32_t m = 0, n = 0;
  double* re = nullptr;
  double* im = nullptr;
  return GetDoubleMatrixArg(RuntimeEngine(b), 0, &m, &n, &re, &im) == kOk ? re : nullptr;
}

// The free layout's step: every group subplot's moving edges follow the
// pointer onto the character grid, a resized one never below its margins.
StatusCode DragFreeLayout(RuntimeBlock** pp, int32_t instance, double x, double y) {
  // resizeCorner 0 moves the whole subplot. 1 to 4 are the corners FindResizeHandle reports, each
  // moving one x edge and one y edge.
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  const int32_t corner = b->resizeCorner;
  const double cellX = b->device != nullptr ? b->device->cellWidth : 0;
  const double cellY = b->device != nullptr ? b->device->cellHeight : 0;
  // Which edges move: x0 or x1 across, y0 or y1 down (corner 0 moves all).
  const bool moveX0 = corner == 0 || corner == 1 || corner == 3;
  const bool moveX1 = corner == 0 || corner == 2 || corner == 4;
  const bool moveY0 = corner == 0 || corner == 1 || corner == 2;
  const bool moveY1 = corner == 0 || corner == 3 || corner == 4;
  // dx and dy are measured from movingPoint, which follows the pressed subplot's snapped position
  // rather than the pointer, so motion the grid swallowed carries into the next step. With cells 8
  // wide, an edge at 16 and dx 5 snaps to 24 and movingPoint advances 8; a pointer 1 further then
  // gives dx -2, and 22 snaps back to 24.
  const double dx = x - b->movingPoint[0], dy = y - b->movingPoint[1];
  // When the pressed subplot is not in the group, the unsnapped pointer motion is used.
  double shownX = dx, shownY = dy;  // the pressed subplot's displacement after snapping
  for (int32_t j = 0; j < SubplotCount(r); ++j) {
    if ((b->groupMask >> j & 1u) == 0) continue;
    SubplotRecord* s = &r->subplots[j];
    double q[4] = {s->subplotRect[0], s->subplotRect[1], s->subplotRect[2], s->subplotRect[3]};
    double marginW = 0, marginH = 0;
    GetMarginSize(s, &marginW, &marginH);
    const double old[4] = {q[0], q[1], q[2], q[3]};
    if (moveX0) q[0] = Snap(q[0] + dx, cellX);
    if (moveX1) q[1] = Snap(q[1] + dx, cellX);
    if (moveY0) q[2] = Snap(q[2] + dy, cellY);
    if (moveY1) q[3] = Snap(q[3] + dy, cellY);
    if (corner != 0) {
      // The moving edge stops where the subplot would become smaller than its
      // margins, on the first grid line beyond that size.
      const auto keep = [](double fixed, double* moving, double size, double cell, bool increasing) {
        // Example: fixed edge 10, margin width 30, cell 8, growing rightwards. The limit is 40, so
        // a moving edge at 32 becomes ceil(40/8)*8 = 40, and one at 48 stays.
        const double limit = increasing ? fixed + size : fixed - size;
        if (increasing ? *moving >= limit : *moving <= limit) return;
        *moving = cell > 0 ? (increasing ? std::ceil(limit / cell) : std::floor(limit / cell)) * cell : limit;
      };
      // The rectangle's orientation before the step decides which way is growth. A corner moves
      // one x edge and one y edge, so only one call of each pair acts.
      const bool right = old[1] >= old[0], down = old[3] >= old[2];
      if (moveX1) keep(q[0], &q[1], marginW, cellX, right);
      if (moveX0) keep(q[1], &q[0], marginW, cellX, !right);
      if (moveY1) keep(q[2], &q[3], marginH, cellY, down);
      if (moveY0) keep(q[3], &q[2], marginH, cellY, !down);
    }
    if (j == b->manipulatedSubplot) {
      shownX = moveX0 ? q[0] - old[0] : q[1] - old[1];
      shownY = moveY0 ? q[2] - old[2] : q[3] - old[3];
    }
    SetSubplotPixelRect(s, q[0], q[1], q[2], q[3]);
  }
  b->movingPoint[0] += shownX;
  b->movingPoint[1] += shownY;
  // A resize is redrawn at once; a whole move is left to the repaint. The redraw may replace the
  // block, which is why it takes pp.
  if (corner != 0) {
    if (StatusCode st = RedrawSubplotsFast(pp, instance); st != kOk) return st;
  }
  return kRepaintNeeded;
}

StatusCode DragGridLayout(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  const int32_t pressed = b->manipulatedSubplot;
  // The cell under the pointer is used, else the pressed one. The target is the cell the group was
  // last moved to during this drag, -1 until the first move.
  int32_t cell = FindSubplotAt(r, x, y, true);
  if (cell < 0) cell = pressed;
  const int32_t target = b->targetCell >= 0 ? b->targetCell : pressed;
  // While the pointer stays in that cell only the outlines follow it, offset from the press point.
  if (cell == target) {
    b->movingPoint[0] = x;
    b->movingPoint[1] = y;
    if (x != b->anchor[0] || y != b->anchor[1]) {
      DrawMovingSubplotOutlines(b, instance, x - b->anchor[0], y - b->anchor[1], true);
      b->outlinesShown = CanInvert(b) ? 1 : 0;
      b->outlineOffset[0] = x - b->anchor[0];
      b->outlineOffset[1] = y - b->anchor[1];
    }
    return CanInvert(b) ? kOk : kRepaintNeeded;
  }
  // Shifts are measured from the pressed cell, not from the last target, because the grid move
  // rebuilds from the arrangement saved at the press. Example: with 3 columns, pressed cell 1 and
  // the pointer in cell 5, cs = 1 and rs = 1; a group in columns 1 and 2 clamps cs to 0.
  const int32_t columns = r->columns, rows = r->rows;
  int32_t cs = cell % columns - pressed % columns;
  int32_t rs = cell / columns - pressed / columns;
  // The moved block stays inside the grid.
  int32_t minC = columns, maxC = -1, minR = rows, maxR = -1;
  for (int32_t j = 0; j < SubplotCount(r); ++j) {
    if ((b->groupMask >> j & 1u) == 0) continue;
    minC = std::min(minC, j % columns);
    maxC = std::max(maxC, j % columns);
    minR = std::min(minR, j / columns);
    maxR = std::max(maxR, j / columns);
  }
  // An empty group has nothing to move.
  if (maxC < 0) return kOk;
  cs = std::clamp(cs, -minC, columns - 1 - maxC);
  rs = std::clamp(rs, -minR, rows - 1 - maxR);
  // The block is read again after each call that may replace it.
  if (StatusCode st = MoveSelectedSubplotsInGrid(b, instance, b->groupMask, cs, rs, shift); st != kOk) return st;
  b = *pp;
  ApplyLayoutToSubplots(FindInstanceRecord(b, instance));
  if (StatusCode st = RedrawSubplotsFast(pp, instance); st != kOk) return st;
  b = *pp;
  // The redraw shows the moved group in place, so the outlines start over from the press point
  // with none shown.
  b->targetCell = cell;
  b->movingPoint[0] = b->anchor[0];
  b->movingPoint[1] = b->anchor[1];
  b->outlinesShown = 0;
  return kRepaintNeeded;
}

}  // namespace

// With shift the clicked subplot toggles. Without shift, clicking a selected subplot keeps the
// whole selection so a drag moves all of it, and clicking another selects only that one. An index
// out of range clears the selection.
void SelectSubplotByClick(RuntimeBlock* block, int32_t instance, int32_t index, uint8_t shift) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  uint32_t mask = 0;
  if (index >= 0 && index < SubplotCount(r)) {
    const uint32_t bit = 1u << index;
    if (shift != 0)
      mask = r->selection ^ bit;
    else
      mask = (r->selection & bit) != 0 ? r->selection : bit;
  }
  (void)SetSelectionMask(block, instance, mask, true);
}

// Only selected subplots of a free layout have handles, and later indices are tried first. A
// corner matches within kHandleReach pixels on both axes and reports 1 to 4 for (x0,y0), (x1,y0),
// (x0,y1) and (x1,y1).
bool FindResizeHandle(const InstanceRecord* r, double x, double y, int32_t* index, int32_t* corner) {
  if (r->freeLayout == 0) return false;
  for (int32_t k = SubplotCount(r) - 1; k >= 0; --k) {
    if ((r->selection >> k & 1u) == 0) continue;
    const double* q = r->subplots[k].subplotRect;
    const double cx[4] = {q[0], q[1], q[0], q[1]}, cy[4] = {q[2], q[2], q[3], q[3]};
    for (int c = 0; c < 4; ++c) {
      if (std::fabs(x - cx[c]) <= kHandleReach && std::fabs(y - cy[c]) <= kHandleReach) {
        *index = k;
        *corner = c + 1;
        return true;
      }
    }
  }
  return false;
}

// Nothing is drawn without an inverting focus rectangle, since the outlines could not be erased
// there.
void DrawMovingSubplotOutlines(RuntimeBlock* block, int32_t instance, double dx, double dy, bool on) {
  if (!CanInvert(block)) return;
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  for (int32_t j = 0; j < SubplotCount(r); ++j) {
    if ((block->groupMask >> j & 1u) == 0) continue;
    const double* q = r->subplots[j].subplotRect;
    DrawFocusFrame(q[0] + dx, q[1] + dx, q[2] + dy, q[3] + dy, on, block->device, block->deviceContext);
  }
}

// The layout is rebuilt from the state one back, the arrangement recorded at the press, so
// repeated calls during one drag never pile up moves.
StatusCode MoveSelectedSubplotsInGrid(RuntimeBlock* block, int32_t instance, uint32_t group, int32_t columnShift,
                                      int32_t rowShift, uint8_t shift) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  const int32_t rows = r->rows, columns = r->columns, n = SubplotCount(r);
  EngineContext* ctx = RuntimeEngine(block);
  // The arrangement of the press: a layout value of this very grid, else
  // nothing is moved (a store that failed for room leaves it short).
  int32_t m = 0, width = 0;
  if (!PushRealMatrix(block, instance, 1, kVarLayout, &m, &width)) return kOk;
  const double* saved = TopCells(block);
  // The saved value must hold exactly 2 + kGridValues * n cells for this grid's rows and columns.
  // Otherwise it is dropped and nothing moves.
  if (int64_t{m} * width != 2 + int64_t{kGridValues} * n || saved[0] != rows || saved[1] != columns) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return kOk;
  }
  const auto inGrid = [&](int32_t row, int32_t column) {
    return row >= 0 && row < rows && column >= 0 && column < columns;
  };
  const auto inGroup = [&](int32_t k) { return k >= 0 && k < 32 && (group >> k & 1u) != 0; };
  std::vector<int32_t> source(static_cast<size_t>(n));
  std::vector<bool> covered(static_cast<size_t>(n), false);
  // source[t] is the cell whose saved entry cell t takes: the cell lying rowShift rows and
  // columnShift columns back, when that cell is in the grid and the group. The covered cells form
  // the new selection.
  for (int32_t t = 0; t < n; ++t) {
    const int32_t row = t / columns - rowShift, column = t % columns - columnShift;
    covered[t] = inGrid(row, column) && inGroup(row * columns + column);
    source[t] = covered[t] ? row * columns + column : t;
  }
  uint32_t selection = 0;
  for (int32_t t = 0; t < n; ++t) selection |= covered[t] ? 1u << t : 0u;
  if (shift == 0) {
    // The cells the block left take, in order, the subplots it now covers.
    int32_t next = 0;
    // Example: a 1 x 3 grid, group {0}, columnShift 2. Cell 2 takes 0; without shift cell 0 takes
    // the displaced 2, giving 2, 1, 0. With shift (a copy) cell 0 keeps its own entry, giving 0,
    // 1, 0.
    for (int32_t t = 0; t < n; ++t) {
      if (covered[t] || !inGroup(t)) continue;
      while (next < n && !(covered[next] && !inGroup(next))) ++next;
      if (next < n) source[t] = next++;
    }
  }
  // The new layout value: each cell's saved entry from its source.
  double* out = nullptr;
  // The new value goes on top of the saved one, so index 1 is the saved value and index 0 the new
  // one.
  if (StatusCode st = PushDoubleMatrix(ctx, 1, 2 + kGridValues * n, &out, nullptr); st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
  saved = nullptr;
  {
    // The push may have moved the saved value's cells: read both again.
    int32_t mm = 0, nn = 0;
    double* re = nullptr;
    double* im = nullptr;
    (void)GetDoubleMatrixArg(ctx, 1, &mm, &nn, &re, &im);
    saved = re;
    (void)GetDoubleMatrixArg(ctx, 0, &mm, &nn, &out, &im);
  }
  out[0] = rows;
  out[1] = columns;
  for (int32_t t = 0; t < n; ++t) {
    const double* from = saved + 2 + int64_t{source[t]} * kGridValues;
    double* to = out + 2 + int64_t{t} * kGridValues;
    std::copy(from, from + kGridValues, to);
    // The state word's selected bit is set from the new selection and cleared in every other cell.
    auto word = static_cast<uint32_t>(static_cast<int64_t>(to[1]));
    word = (selection >> t & 1u) != 0 ? word | kStateSelected : word & ~kStateSelected;
    to[1] = word;
  }
  // The value is stored into the current state, and both pushed values are dropped whether or not
  // the store worked.
  StatusCode st = StoreHandlerOutput(block, instance, false, kVarLayout);
  (void)DropArgsUnderResults(ctx, 0, 2);
  if (st != kOk) return st;

  // The cameras of 3-D subplots follow their subplots.
  if (PushRealMatrix(block, instance, 1, kVarCameras, &m, &width)) {
    if (width == kCameraColumns) {
      int32_t count = 0;
      for (int32_t t = 0; t < n; ++t)
        for (int32_t i = 0; i < m; ++i)
          if (TopCells(block)[int64_t{i} * width] == source[t]) ++count;
      double* cams = nullptr;
      if (PushDoubleMatrix(ctx, count, kCameraColumns, &cams, nullptr) == kOk) {
        int32_t mm = 0, nn = 0;
        double* from = nullptr;
        double* im = nullptr;
        (void)GetDoubleMatrixArg(ctx, 1, &mm, &nn, &from, &im);
        (void)GetDoubleMatrixArg(ctx, 0, &mm, &nn, &cams, &im);
        int32_t at = 0;
        for (int32_t t = 0; t < n; ++t) {
          for (int32_t i = 0; i < m; ++i) {
            const double* row = from + int64_t{i} * kCameraColumns;
            if (row[0] != source[t]) continue;
            double* dst = cams + int64_t{at++} * kCameraColumns;
            std::copy(row, row + kCameraColumns, dst);
            // The copy names its new cell.
            dst[0] = t;
          }
        }
        (void)StoreHandlerOutput(block, instance, false, kVarCameras);
        (void)DropArgsUnderResults(ctx, 0, 1);
      }
    }
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  // Each cell's parameter from its source in the saved state.
  for (int32_t t = 0; t < n; ++t) {
    // Parameters are read from the press state into the current one; a cell whose push fails keeps
    // its own.
    if (source[t] == t) continue;
    if (PushSubplotParameter(block, instance, source[t], true) != kOk) continue;
    (void)StoreSubplotParameter(block, instance, t);
  }
  return RestoreSubplotStateFromVariables(block, instance);
}

StatusCode PressInSelectMode(RuntimeBlock** pp, int32_t instance, int32_t index, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  // The selection is updated first, because the group, target and both points are then set from
  // it.
  SelectSubplotByClick(b, instance, index, shift);
  InstanceRecord* r = FindInstanceRecord(b, instance);
  HideOutlines(b, instance);
  b->groupMask = r->selection;
  b->targetCell = -1;
  b->anchor[0] = b->movingPoint[0] = x;
  b->anchor[1] = b->movingPoint[1] = y;
  // The arrangement is recorded and a new state opened, so the recorded one is the state one back
  // that grid moves rebuild from. Recording can replace the block, hence the reread.
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  b = *pp;
  r = FindInstanceRecord(b, instance);
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
  StatusCode st = kOk;
  // Shift-clicks and plain-code instances start no move.
  const bool moves = shift == 0 && !IsPlainCode(b, instance);
  if (r->freeLayout != 0) {
    int32_t tracked = index;
    // Bringing the selection to front can renumber subplots. tracked follows the pressed one, and
    // the group is read again from the selection.
    BringSelectedSubplotsToFront(b, instance, &tracked);
    b->manipulatedSubplot = tracked;
    b->groupMask = FindInstanceRecord(b, instance)->selection;
    st = RecordSubplotState(pp, instance);
    if (st == kOk) st = UpdateInstanceDisplay(pp, instance);
    if (st == kOk) st = kRepaintNeeded;
  } else if (!moves) {
    // A grid press that starts no move changed nothing worth an undo step.
    (void)DropLastVariableState(RuntimeVariableStore(b), instance);
  }
  // Without a move the press is left to the caller as not handled, with no subplot manipulated.
  if (!moves) {
    (*pp)->manipulatedSubplot = -1;
    return kNotHandled;
  }
  return st;
}

StatusCode DragInSelectMode(RuntimeBlock** pp, int32_t instance, double x, double y, uint8_t shift) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  // With the no-moving option a drag does nothing.
  if ((r->optionBits & kNoMovingOption) != 0) return kOk;
  // Outlines from the last step are erased before this step draws them at the new place.
  if (x != b->movingPoint[0] || y != b->movingPoint[1]) HideOutlines(b, instance);
  return r->freeLayout != 0 ? DragFreeLayout(pp, instance, x, y) : DragGridLayout(pp, instance, x, y, shift);
}

StatusCode ReleaseInSelectMode(RuntimeBlock** pp, int32_t instance) {
  RuntimeBlock* b = *pp;
  HideOutlines(b, instance);
  const InstanceRecord* r = FindInstanceRecord(b, instance);
  // A grid drag that reached no other cell changed nothing, so the state opened at the press is
  // dropped. Otherwise the final arrangement is recorded.
  const bool unchanged = r->freeLayout == 0 && b->targetCell < 0;
  b->targetCell = -1;
  if (unchanged) {
    (void)DropLastVariableState(RuntimeVariableStore(b), instance);
  } else if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) {
    return st;
  }
  return CanInvert(*pp) ? kOk : kRepaintNeeded;
}
