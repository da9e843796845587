// The subplot layout of an instance: the grid shape, the free layout with its
// springs, and the commands that add, remove and reorder the subplots of a
// free layout. Springs belong to subplot indices, so moving records leaves
// them where they are.
#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/runtime.h"

namespace {

// Treats a stored maximum below 1 or above kMaxSubplots as kMaxSubplots.
int32_t MaxSubplotsOf(const InstanceRecord* r) {
  return r->maxSubplots >= 1 && r->maxSubplots <= kMaxSubplots ? r->maxSubplots : kMaxSubplots;
}

void ClearSubplot(SubplotRecord* s) {
  InitSubplotRecord(s);
  s->figureShown = kFigureNone;
  std::fill(std::begin(s->handlerSlots), std::end(s->handlerSlots), kNoHandler);
}

// With a spring of 1 on the margin before and the size, and 0 on the margin after, SpringShares
// gives f0 = f1 = 0, so each axis keeps both edges.
constexpr double kFixedSprings[6] = {1.0, 1.0, 0.0, 1.0, 1.0, 0.0};

}  // namespace

StatusCode SetGridShape(RuntimeBlock* block, int32_t instance, int32_t rows, int32_t columns) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  // A shape of no subplots would leave nothing to draw into or select.
  rows = std::max(rows, 1);
  columns = std::max(columns, 1);
  // An unchanged grid that is not a free layout needs no work.
  if (r->freeLayout == 0 && r->rows == rows && r->columns == columns) return kOk;
  const int32_t max = MaxSubplotsOf(r);
  // The larger side shrinks first. For example, with a maximum of 6, a request of 4 by 3 becomes 3
  // by 3 and then 2 by 3.
  while (int64_t{rows} * columns > max) {
    if (rows >= columns)
      --rows;
    else
      --columns;
  }
  // Negative stored sizes count as 0, so no old position matches.
  const int32_t oldRows = std::max(r->rows, 0);
  const int32_t oldColumns = std::max(r->columns, 0);
  const int32_t oldCount = SubplotCount(r);
  const int32_t count = rows * columns;
  // Every record is taken from the old ones before any is written.
  std::array<SubplotRecord, kMaxSubplots> old;
  std::memcpy(old.data(), r->subplots, sizeof r->subplots);
  // Compacting happens for a free layout, or when some subplots are selected and the grid loses
  // rows or columns.
  const bool compact = r->freeLayout != 0 || (r->selection != 0 && (rows < oldRows || columns < oldColumns));
  if (compact) {
    // The chosen subplots move to the first positions, in index order.
    const uint32_t chosen = r->freeLayout != 0 && r->selection == 0 ? ~0u : r->selection;
    int32_t next = 0;
    // Chosen subplots beyond the new count are dropped.
    for (int32_t k = 0; k < oldCount && next < count; ++k)
      if ((chosen >> k & 1u) != 0) r->subplots[next++] = old[static_cast<size_t>(k)];
    for (int32_t k = next; k < count; ++k) ClearSubplot(&r->subplots[k]);
  } else {
    // Every subplot keeps its row and column.
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t j = 0; j < columns; ++j) {
        SubplotRecord* s = &r->subplots[i * columns + j];
        // Going from 2-by-2 to 2-by-3, old subplot 3 at row 1, column 1 becomes new subplot 4.
        if (i < oldRows && j < oldColumns && i * oldColumns + j < kMaxSubplots)
          *s = old[static_cast<size_t>(i * oldColumns + j)];
        else
          ClearSubplot(s);
      }
    }
  }
  // Records past the new count are cleared, so nothing stale is left behind.
  for (int32_t k = count; k < kMaxSubplots; ++k) ClearSubplot(&r->subplots[k]);
  r->rows = rows;
  r->columns = columns;
  r->freeLayout = 0;
  r->selection = 0;
  // Positions are recomputed from the box for the new grid.
  ApplyLayoutToSubplots(r);
  return kOk;
}

StatusCode SetSubplotGrid(RuntimeBlock** pp, int32_t instance, int32_t rows, int32_t columns) {
  if (FindInstanceRecord(*pp, instance) == nullptr) return kNonexistentInstance;
  // The variable state is opened before the shape changes, and recorded once the change is made.
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(*pp), instance); st != kOk) return st;
  if (StatusCode st = SetGridShape(*pp, instance, rows, columns); st != kOk) return st;
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  return UpdateInstanceDisplay(pp, instance);
}

StatusCode SetFreeLayout(RuntimeBlock* block, int32_t instance, bool fixedSize) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(block), instance); st != kOk) return st;
  // The record is looked up again after OpenVariableState, before its fields are saved.
  r = FindInstanceRecord(block, instance);
  const int32_t rows = r->rows, columns = r->columns;
  const uint8_t free = r->freeLayout;
  std::array<double, sizeof r->springs / sizeof(double)> springs;
  std::memcpy(springs.data(), r->springs, sizeof r->springs);
  // Every subplot keeps its rectangle; the grid becomes a single column with one row per subplot.
  r->rows = SubplotCount(r);
  r->columns = 1;
  r->freeLayout = 1;
  // All spring rows are set, including rows of unused subplots.
  for (auto& spring : r->springs) {
    for (int k = 0; k < 6; ++k) spring[k] = fixedSize ? kFixedSprings[k] : 0.5;
  }
  const StatusCode st = StoreSubplotStateVariables(block, instance);
  // Only a grow-and-retry status falls through to the restore below.
  if (st == kOk || !IsGrowAndRetryStatus(st)) return kOk;
  // Without the block's address the growth is the caller's: everything goes
  // back as it was, so that the command can run again in a larger block
  // rather than leave an undo state without its layout.
  r = FindInstanceRecord(block, instance);
  r->rows = rows;
  r->columns = columns;
  r->freeLayout = free;
  std::memcpy(r->springs, springs.data(), sizeof r->springs);
  (void)DropLastVariableState(RuntimeVariableStore(block), instance);
  return st;
}

// Returns false outside a free layout. With no subplots, both answers are true.
bool QueryFreeLayoutMode(RuntimeBlock* block, int32_t instance, bool* allFixed, bool* allRelative) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || r->freeLayout == 0) return false;
  bool fixed = true;
  bool relative = true;
  for (int32_t k = 0; k < SubplotCount(r); ++k) {
    const double* s = r->springs[k];
    // The margin after each size is left out: it never holds a fixed subplot.
    fixed = fixed && s[0] == 1.0 && s[1] == 1.0 && s[3] == 1.0 && s[4] == 1.0;
    relative = relative && std::all_of(s, s + 6, [](double v) { return v == 0.5; });
  }
  if (allFixed != nullptr) *allFixed = fixed;
  if (allRelative != nullptr) *allRelative = relative;
  return true;
}

// Kinds outside 1 to 9, or an unknown instance, count as disabled.
uint8_t IsUserInterfaceOptionEnabled(RuntimeBlock* block, int32_t instance, int32_t kind) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || kind < 1 || kind > 9) return 0;
  // The option word's bit that disables each kind.
  constexpr int kBit[10] = {0, 5, 5, 5, 1, 5, 5, 0, 4, 3};
  // The kind is enabled when its bit is clear. For example, optionBits 2 disables kind 4, which
  // reads bit 1.
  return (r->optionBits >> kBit[kind] & 1u) == 0 ? 1 : 0;
}

bool CanChangeLayout(RuntimeBlock* block, int32_t instance) {
  // A layout change needs kind 4 enabled and a figure item in the instance's code.
  if (IsUserInterfaceOptionEnabled(block, instance, 4) == 0) return false;
  int32_t p = -1;
  return FindNextCodeItem(block, instance, &p, kItemFigure) == kOk;
}

void GetSubplotGrid(RuntimeBlock* block, int32_t instance, int32_t* rows, int32_t* columns) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  // For an unknown instance the outputs are left unchanged.
  if (r == nullptr) return;
  if (rows != nullptr) *rows = r->rows;
  if (columns != nullptr) *columns = r->columns;
}

void GetLayoutBounds(RuntimeBlock* block, int32_t instance, double* x0, double* x1, double* y0, double* y1) {
  const InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  // At least one rectangle is read, so subplot 0 is used even when the count is 0.
  const int32_t n = std::max(SubplotCount(r), 1);
  double b[4];
  std::memcpy(b, r->subplots[0].subplotRect, sizeof b);
  // Each pair keeps the direction of the first rectangle, so a y axis that
  // grows upwards gives a union that grows upwards too.
  for (int axis = 0; axis < 2; ++axis) {
    // For example, y spans {100, 0} and {150, 50} fall, so the union is {150, 0}.
    const bool rising = b[2 * axis] <= b[2 * axis + 1];
    for (int32_t k = 1; k < n; ++k) {
      const double* s = r->subplots[k].subplotRect;
      const double lo = std::min(s[2 * axis], s[2 * axis + 1]);
      const double hi = std::max(s[2 * axis], s[2 * axis + 1]);
      double& first = b[2 * axis];
      double& second = b[2 * axis + 1];
      if (rising) {
        first = std::min(first, lo);
        second = std::max(second, hi);
      } else {
        first = std::max(first, hi);
        second = std::min(second, lo);
      }
    }
  }
  double* outs[4] = {x0, x1, y0, y1};
  for (int k = 0; k < 4; ++k)
    if (outs[k] != nullptr) *outs[k] = b[k];
}

void InvalidateSubplotScales(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  // Every record is marked stale, not just the counted ones.
  for (SubplotRecord& s : r->subplots) MarkSubplotScaleStale(&s);
}

void RemoveSelectedSubplots(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || r->freeLayout == 0) return;
  const int32_t n = SubplotCount(r);
  int32_t kept = 0;
  for (int32_t k = 0; k < n; ++k) {
    // Unselected subplots move down in order, over the removed ones.
    if ((r->selection >> k & 1u) != 0) continue;
    if (kept != k) r->subplots[kept] = r->subplots[k];
    ++kept;
  }
  // When every subplot was selected, one empty subplot stays, placed at the last one's rectangle.
  if (kept == 0 && n > 0) {
    // An instance always shows one subplot: the last stays where it was, empty.
    double rect[4];
    std::memcpy(rect, r->subplots[n - 1].subplotRect, sizeof rect);
    ClearSubplot(&r->subplots[0]);
    SetSubplotPixelRect(&r->subplots[0], rect[0], rect[1], rect[2], rect[3]);
    kept = 1;
  }
  for (int32_t k = std::max(kept, 1); k < kMaxSubplots; ++k) ClearSubplot(&r->subplots[k]);
  r->rows = std::max(kept, 1);
  r->columns = 1;
  r->selection = 0;
  ApplyLayoutToSubplots(r);
}

void BringSelectedSubplotsToFront(RuntimeBlock* block, int32_t instance, int32_t* tracked) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr || r->freeLayout == 0) return;
  const int32_t n = SubplotCount(r);
  for (;;) {
    int32_t i = 0;
    while (i + 1 < n && !((r->selection >> i & 1u) != 0 && (r->selection >> (i + 1) & 1u) == 0)) ++i;
    if (i + 1 >= n) return;
    std::swap(r->subplots[i], r->subplots[i + 1]);
    r->selection ^= (1u << i) | (1u << (i + 1));
    // A tracked index follows its subplot through each swap.
    if (tracked != nullptr && *tracked == i)
      *tracked = i + 1;
    else if (tracked != nullptr && *tracked == i + 1)
      *tracked = i;
  }
}

StatusCode SetSelectedSubplotFigure(RuntimeBlock** pp, int32_t instance, int32_t figure) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  (void)ClearError(RuntimeEngine(b));
  // A negative figure in a free layout removes the selected subplots instead of clearing their
  // figure.
  if (figure < 0 && r->freeLayout != 0) {
    if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
    RemoveSelectedSubplots(b, instance);
    if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
    return UpdateInstanceDisplay(pp, instance);
  }
  // With nothing selected and room left, a new subplot is added and selected, so the figure goes
  // to it.
  if (figure >= 0 && r->freeLayout != 0 && r->selection == 0 && SubplotCount(r) < MaxSubplotsOf(r)) {
    const int32_t k = SubplotCount(r);
    SubplotRecord* s = &r->subplots[k];
    ClearSubplot(s);
    // One character cell below and right of the first, so that both show.
    const double dx = b->device != nullptr ? b->device->cellWidth : 8.0;
    const double dy = b->device != nullptr ? b->device->cellHeight : 8.0;
    const double* first = r->subplots[0].subplotRect;
    SetSubplotPixelRect(s, first[0] + dx, first[1] + dx, first[2] + dy, first[3] + dy);
    r->rows = k + 1;
    r->columns = 1;
    r->selection = 1u << k;
  }
  if (StatusCode st = SetSubplotFigure(b, instance, -1, -1, figure, true); st != kOk) return st;
  if (StatusCode st = OpenVariableState(RuntimeVariableStore(b), instance); st != kOk) return st;
  if (StatusCode st = RecordSubplotState(pp, instance); st != kOk) return st;
  // Recording can move the block, so the block and the record are looked up again.
  b = *pp;
  r = FindInstanceRecord(b, instance);
  // A single grid subplot with no draw handler needs no display list, so the list is freed and
  // nothing is rebuilt.
  if (r->rows == 1 && r->columns == 1 && r->subplots[0].handlerSlots[kSlotDraw] == kNoHandler) {
    FreeInstanceDisplayList(b, instance);
    return kOk;
  }
  return UpdateInstanceDisplay(pp, instance);
}
