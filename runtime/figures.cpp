// Which figure each subplot shows and the handler items that the figure's
// items give it: a figure item is followed by its handler items up to the
// next figure item or the end of the instance's block.
#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace {

// The title SetSubplotFigure gives a subplot asked to show kFigureMissing; its length, 3, is
// written out where it is used, so the two must change together.
constexpr char kMissingFigureTitle[] = "???";

// An item is a kind word, then its length in words counting both. It fits when both words lie
// below used and its length, at least 2, ends within used. Example: used 10, p 7 fits with length
// 3 but not with length 4.
bool ItemFits(const int32_t* w, int32_t used, int32_t p) {
  if (p < 0 || p + 2 > used) return false;
  const int32_t length = w[p + 1];
  return length >= 2 && length <= used - p;
}

// The figure item at head + figure, or -1 when none lies there.
int32_t FigureItem(RuntimeBlock* b, int32_t head, int32_t figure) {
  const int32_t* w = RuntimeCodeWords(b);
  const int32_t p = head + figure;
  // A figure id is the figure item's word offset from the head. Ids of 0 or below are refused, so
  // the head item itself is never taken as a figure.
  if (figure <= 0 || !ItemFits(w, b->codeWordsUsed, p) || w[p] != kItemFigure) return -1;
  return p;
}

// Calls f(item position) for every item behind the figure item, up to the
// next figure or head.
template <class F>
void ForFigureItems(RuntimeBlock* b, int32_t figureItem, F f) {
  const int32_t* w = RuntimeCodeWords(b);
  const int32_t used = b->codeWordsUsed;
  // The walk starts after the figure item and steps by each item's length. An item that does not
  // fit ends it as a boundary would, and f returning false stops it early.
  for (int32_t p = figureItem + w[figureItem + 1]; ItemFits(w, used, p); p += w[p + 1]) {
    if (w[p] == kItemFigure || w[p] == kItemHead) return;
    if (!f(p)) return;
  }
}

// The handler payload's function is named in the instance's library.
StatusCode CheckHandlerFunction(RuntimeBlock* b, int32_t library, int32_t function) {
  if (function < 0) return kOk;  // no call
  const char* name = nullptr;
  int length = 0;
  if (StatusCode st = GetNameById(RuntimeNameTable(b), function, &name, &length); st != kOk) return st;
  char text[kNameBytes + 1];
  std::memcpy(text, name, static_cast<size_t>(length));
  text[length] = 0;
  int32_t inputs = 0;
  int32_t outputs = 0;
  bool varargin = false;
  bool varargout = false;
  // Only the status is used; the counts and vararg flags are filled and dropped. A handler whose
  // function the library cannot resolve therefore makes ResolveFigureHandlers fail.
  return ResolveFunctionName(RuntimeEngine(b), text, nullptr, library, true, &inputs, &outputs, &varargin, &varargout);
}

SubplotRecord* TargetSubplot(InstanceRecord* r, int32_t row, int32_t column) {
  // With both row and column non-negative, the index is row * columns + column, e.g. 2 columns,
  // row 1, column 1 gives index 3. It is null outside the grid or past kMaxSubplots.
  if (row >= 0 && column >= 0) {
    if (row >= r->rows || column >= r->columns) return nullptr;
    const int32_t k = row * r->columns + column;
    return k < kMaxSubplots ? &r->subplots[k] : nullptr;
  }
  if (r->rows == 1 && r->columns == 1) return &r->subplots[0];
  // The single selected subplot; none when several are.
  const uint32_t s = r->selection;
  // s & (s - 1) clears the lowest set bit, so it is zero only when exactly one bit is set. The
  // loop then finds that bit, e.g. 0b100 gives k = 2.
  if (s == 0 || (s & (s - 1)) != 0) return nullptr;
  int k = 0;
  while ((s >> k) != 1) ++k;
  return k < kMaxSubplots ? &r->subplots[k] : nullptr;
}

// The figure item's title (its T payload), within the item.
bool FigureTitle(RuntimeBlock* b, int32_t head, int32_t figure, const char** text, int32_t* length) {
  const int32_t p = FigureItem(b, head, figure);
  if (p < 0) return false;
  const int32_t* w = RuntimeCodeWords(b);
  const int32_t words = w[p + 1];
  const int32_t n = words >= 3 ? w[p + 2] : 0;
  // The item's third word is the title's byte count, and its bytes start at the fourth word. The
  // count must fit in the words left, (words - 3) * 4, computed in 64 bits; a 5-word item allows
  // at most 8 bytes.
  if (n < 0 || n > (words - 3) * int64_t{4}) return false;
  *text = reinterpret_cast<const char*>(w + p + 3);
  *length = n;
  return true;
}

}  // namespace

StatusCode ResolveFigureHandlers(RuntimeBlock* block, int32_t instance, int32_t figure, int32_t element,
                                 FigureHandlers* h) {
  // Every slot starts without a handler, so a negative figure id gives an all-empty set with kOk.
  std::fill(h->slot, h->slot + kHandlerSlotCount, kNoHandler);
  h->mouseOverForElement = false;
  if (figure < 0) return kOk;
  int32_t head = 0;
  if (StatusCode st = FindInstanceCodeBlock(block, instance, &head); st != kOk) return st;
  const int32_t item = FigureItem(block, head, figure);
  if (item < 0) return kInvalidFigureId;
  const int32_t library = GetInstanceLibraryId(block, instance);
  const int32_t* w = RuntimeCodeWords(block);
  StatusCode st = kOk;
  ForFigureItems(block, item, [&](int32_t p) {
    const int32_t k = w[p];
    const int32_t length = w[p + 1];
    int32_t handler = -1;  // position of the handler payload
    int first = 0;
    int last = -1;
    if (IsMouseItem(k)) {
      // {element id; H}: taken for every element or for the one asked about.
      if (length < 6 || (w[p + 2] != -1 && w[p + 2] != element)) return true;
      handler = p + 3;
      // A mouse item's slot is found by offset: kItemMouseDown + n fills kSlotMouseDown + n, so
      // the two sequences must keep the same order.
      first = last = k - kItemMouseDown + kSlotMouseDown;
      if (k == kItemMouseOver && w[p + 2] != -1) h->mouseOverForElement = true;
    } else if (k == kItemMouseOut || k == kItemDraw || k == kItemFigureHandler) {
      if (length < 5) return true;
      handler = p + 2;
      first = k == kItemMouseOut ? kSlotMouseOut : kSlotDraw;
      // A figure handler item fills every slot from kSlotDraw through kSlotMouseOut; a mouse-out
      // or draw item fills only its own.
      last = k == kItemFigureHandler ? kSlotMouseOut : first;
    } else {
      return true;
    }
    // Slots hold the payload's word offset from the head, not its position. A later item for the
    // same slot overwrites an earlier one.
    for (int s = first; s <= last; ++s) h->slot[s] = handler - head;
    st = CheckHandlerFunction(block, library, w[handler]);
    // The first function that fails to resolve stops the walk. Its status is returned, and the
    // slots filled up to and including that item are kept.
    return st == kOk;
  });
  return st;
}

bool FigureHasMouseHandlers(RuntimeBlock* block, int32_t instance, int32_t figure) {
  int32_t head = 0;
  if (figure < 0 || FindInstanceCodeBlock(block, instance, &head) != kOk) return false;
  const int32_t item = FigureItem(block, head, figure);
  if (item < 0) return false;
  const int32_t* w = RuntimeCodeWords(block);
  bool found = false;
  ForFigureItems(block, item, [&](int32_t p) {
    const int32_t k = w[p];
    // Only kinds kItemMouseDown through kItemDoubleClick, and kItemMouseScroll, count. The walk
    // stops at the first one, without checking its length or element.
    found = (k >= kItemMouseDown && k <= kItemDoubleClick) || k == kItemMouseScroll;
    return !found;
  });
  return found;
}

StatusCode SetSubplotFigure(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column, int32_t figure,
                            bool force) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return kNonexistentInstance;
  int32_t head = -1;
  (void)FindInstanceCodeBlock(block, instance, &head);
  for (int32_t k = 0; k < kMaxSubplots; ++k) {
    const bool target = row >= 0 && column >= 0           ? k == row * r->columns + column
                        : r->rows == 1 && r->columns == 1 ? k == 0
                                                          : (r->selection >> k & 1u) != 0;
    SubplotRecord* s = &r->subplots[k];
    // A subplot already showing the figure is skipped unless force is set, which redoes its reset,
    // handlers and title.
    if (!target || (s->figureShown == figure && !force)) continue;
    ResetSubplotContents(s, true);
    s->figureShown = figure;
    FigureHandlers h;
    // With element -1, a mouse item is taken only when its element word is -1 (for every element);
    // items for one given element are left out.
    if (StatusCode st = ResolveFigureHandlers(block, instance, figure, -1, &h); st != kOk) return st;
    std::copy(h.slot, h.slot + kHandlerSlotCount, s->handlerSlots);
    const char* title = "";
    int32_t length = 0;
    // Besides the missing figure, only a figure with a draw handler gets a title; if the title
    // lookup fails, the empty one stays.
    if (figure == kFigureMissing) {
      title = kMissingFigureTitle;
      length = 3;
    } else if (figure >= 0 && h.slot[kSlotDraw] != kNoHandler) {
      (void)FigureTitle(block, head, figure, &title, &length);
    }
    SetSubplotTitle(s, title, length);
    ApplyLayoutToSubplots(r);
    // A parameter belongs to the figure it was made for; a started instance's
    // handlers would otherwise read the old figure's parameter.
    if (r->started) {
      if (StatusCode st = PushEmptyMatrix(RuntimeEngine(block)); st != kOk) return st;
      if (StatusCode st = StoreSubplotParameter(block, instance, k); st != kOk) return st;
      // The record is looked up again after the store rather than kept across it.
      r = FindInstanceRecord(block, instance);
    }
  }
  return kOk;
}

void ClearAllSubplotFigures(RuntimeBlock* block, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return;
  // Only the draw slot is cleared here; the other handler slots keep their offsets, but
  // GetSubplotFigureTitle then reports no title.
  for (SubplotRecord& s : r->subplots) {
    s.figureShown = kFigureNone;
    s.handlerSlots[kSlotDraw] = kNoHandler;
    ResetSubplotContents(&s, true);
  }
}

int32_t GetSubplotFigure(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  // An unknown instance gives kFigureMissing. No single target subplot, e.g. several selected,
  // gives kFigureNoFigure.
  if (r == nullptr) return kFigureMissing;
  const SubplotRecord* s = TargetSubplot(r, row, column);
  return s != nullptr ? s->figureShown : kFigureNoFigure;
}

bool GetSubplotFigureTitle(RuntimeBlock* block, int32_t instance, int32_t row, int32_t column, const char** text,
                           int32_t* length) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  if (r == nullptr) return false;
  const SubplotRecord* s = TargetSubplot(r, row, column);
  // A subplot whose figure has no draw handler reports no title, even when SetSubplotFigure gave
  // it the missing-figure one.
  if (s == nullptr || s->handlerSlots[kSlotDraw] == kNoHandler) return false;
  int32_t head = 0;
  if (FindInstanceCodeBlock(block, instance, &head) != kOk) return false;
  return FigureTitle(block, head, s->figureShown, text, length);
}
