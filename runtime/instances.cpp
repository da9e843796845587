// Instance records: creation, reset of their state and deletion in the store region,
// the title, version and help texts, and the placing of subplots in the
// layout box, in a grid or by each subplot's springs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "markup/markup.h"
#include "runtime/runtime.h"

// Pairs each special variable id with its name. The last record, with id -1, ends the list, and
// the 46 records before it are held by the check below to distinct ids from kSpecialZ up and to
// names starting with an underscore.
constexpr SpecialVariableRecord kSpecialVariables[47] = {
    {kSpecialZ, "_z"},
    {kSpecialZ0, "_z0"},
    {kSpecialZ1, "_z1"},
    {kSpecialX, "_x"},
    {kSpecialX0, "_x0"},
    {kSpecialX1, "_x1"},
    {kSpecialY, "_y"},
    {kSpecialY0, "_y0"},
    {kSpecialY1, "_y1"},
    {kSpecialTheta, "_theta"},
    {kSpecialTheta0, "_theta0"},
    {kSpecialTheta1, "_theta1"},
    {kSpecialRho, "_rho"},
    {kSpecialRho0, "_rho0"},
    {kSpecialRho1, "_rho1"},
    {kSpecialP0, "_p0"},
    {kSpecialP1, "_p1"},
    {kSpecialKx, "_kx"},
    {kSpecialKy, "_ky"},
    {kSpecialKz, "_kz"},
    {kSpecialDx, "_dx"},
    {kSpecialDy, "_dy"},
    {kSpecialDz, "_dz"},
    {kSpecialQ, "_q"},
    {kSpecialId, "_id"},
    {kSpecialNb, "_nb"},
    {kSpecialIx, "_ix"},
    {kSpecialM, "_m"},
    {kSpecialAction, "_action"},
    {kSpecialParam, "_param"},
    {kSpecialKey, "_key"},
    {kSpecialFd, "_fd"},
    {kSpecialWidth, "_width"},
    {kSpecialHeight, "_height"},
    {kSpecialXdata, "_xdata"},
    {kSpecialXdatatype, "_xdatatype"},
    {kSpecialMsg, "_msg"},
    {kSpecialCursor, "_cursor"},
    {kSpecialIdleRate, "_idlerate"},
    {kSpecialIdleAmount, "_idleamount"},
    {kSpecialPl, "_pl"},
    {kSpecialPpl, "_ppl"},
    {kSpecial3d, "_3d"},
    {kSpecialTitle, "_title"},
    {kSpecialVersion, "_version"},
    {kSpecialHelp, "_help"},
    {-1, ""},
};

// Every id once, and the end record last: the name table is entered from
// this list and the handler values are looked up in it.
constexpr bool SpecialVariablesWellFormed() {
  constexpr int n = static_cast<int>(std::size(kSpecialVariables));
  // The end record must be the last entry, or the compile-time check fails.
  if (kSpecialVariables[n - 1].id != -1) return false;
  for (int i = 0; i < n - 1; ++i) {
    // Only the named records are checked here, so the end record's id of -1 is never compared
    // against kSpecialZ.
    if (kSpecialVariables[i].id < kSpecialZ || kSpecialVariables[i].name[0] != '_') return false;
    // The duplicate search is quadratic, which costs nothing at run time because it runs in a
    // constant expression.
    for (int j = 0; j < i; ++j)
      if (kSpecialVariables[i].id == kSpecialVariables[j].id) return false;
  }
  return true;
}
// Any edit to the table that breaks these rules stops the build rather than failing at run time.
static_assert(SpecialVariablesWellFormed());

namespace {


// Resets the record, then marks it as showing no figure and sets every one of its
// kHandlerSlotCount slots to kNoHandler.
void ClearSubplot(SubplotRecord* s) {
  InitSubplotRecord(s);
  s->figureShown = kFigureNone;
  std::fill(s->handlerSlots, s->handlerSlots + kHandlerSlotCount, kNoHandler);
}

// The values of a new record; the caller sets the id.
void FillNewRecord(const RuntimeBlock* b, InstanceRecord* r, uint8_t builtIn) {
  // The caller writes the id before calling this, so it is saved here and restored after the
  // memset wipes it.
  const int32_t id = r->id;
  // Every field not set below starts at zero, among them started, freeLayout, selection, firstRun
  // and optionBits.
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->id = id;
  r->builtIn = builtIn;
  r->sandbox = b->defaultSandbox;
  r->idleAllowed = 1;
  // Both idle times start at -1.0, the same value ResetInstance writes back when it restarts an
  // application.
  r->nextIdleTime = r->lastIdleTime = -1.0;
  r->frameStyles.figure = PlotStyle{0, 0, 0, 0, 0};
  r->frameStyles.fill = PlotStyle{39, 0, 0, 0, 0};
  // Both grid styles come from the block's defaults. InitDefaultInstance overrides them for
  // instance 0.
  r->frameStyles.diagramGrid = b->defaultStyles[0];
  r->frameStyles.grid = b->defaultStyles[1];
  r->frameStyles.frame = PlotStyle{0, 0, 0, 0, 0};
  r->frameStyles.highlightedFrame = PlotStyle{4, 0, 0, 0, 0};
  // MaxSubplotsOf also falls back to kMaxSubplots for any value outside 1 to kMaxSubplots.
  r->maxSubplots = kMaxSubplots;
  r->rows = r->columns = 1;
  // The box holds {x0, x1, y0, y1}, in the order SetInstanceViewArea writes it, so a new record
  // spans 0 to 1 on both axes.
  const double box[4] = {0, 1, 0, 1};
  std::memcpy(r->box, box, sizeof box);
  // -1 means no subplot. HandleKeyInput only routes keys to a text field when editSubplot is 0 or
  // more.
  r->pointerSubplot = -1;
  r->editSubplot = -1;
  for (SubplotRecord& s : r->subplots) ClearSubplot(&s);
  r->menuStale = 1;
  r->language = -2;
}

// Returns 0 for any letter other than t, v or h, and PushInstanceText and SetInstanceText turn
// that 0 into kIllegal.
int32_t TextVariable(char kind) {
  switch (kind) {
    case 't':
      return kSpecialTitle;
    case 'v':
      return kSpecialVersion;
    case 'h':
      return kSpecialHelp;
    default:
      return 0;
  }
}
// Any letter other than t or v gives the help item. This is reached only after TextVariable has
// rejected the other letters.
int32_t TextItemKind(char kind) { return kind == 't' ? kItemTitle : kind == 'v' ? kItemVersion : kItemHelp; }

// Pushes the instance's text and encodes it to bytes, leaving the bytes' value
// on the stack: kUndefElement for an empty text.
StatusCode PushTextBytes(RuntimeBlock* b, int32_t instance, char kind, const char** text, int32_t* length) {
  EngineContext* ctx = RuntimeEngine(b);
  // variableOnly is false, so an unset variable falls back to the text item in the instance's
  // code.
  if (StatusCode st = PushInstanceText(b, instance, kind, false); st != kOk) return st;
  uint8_t* bytes = nullptr;
  int64_t n = 0;
  // The value on top of the stack, argument 0, is encoded in place, so bytes points into that
  // pushed value.
  if (StatusCode st = EncodeCharArgInPlace(ctx, 0, false, &bytes, &n); st != kOk) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return ReportedStatus(st);
  }
  // An empty text is dropped at once, and text and length are left untouched.
  if (n <= 0) {
    (void)DropArgsUnderResults(ctx, 0, 1);
    return kUndefElement;
  }
  *text = reinterpret_cast<const char*>(bytes);
  *length = static_cast<int32_t>(n);
  // On success the value stays pushed; the caller must drop it, as ConvertedText does.
  return kOk;
}

// The text converted from markup into the free data space above the pushed
// bytes; the raw bytes when the conversion fails. Either way the value is
// dropped, so the result lies in free data space.
StatusCode ConvertedText(RuntimeBlock* b, int32_t instance, char kind, char format, int fontSize, const char** text,
                         int32_t* length) {
  EngineContext* ctx = RuntimeEngine(b);
  // A failure here, kUndefElement for an empty text included, returns before anything else is
  // pushed.
  if (StatusCode st = PushTextBytes(b, instance, kind, text, length); st != kOk) return st;
  if (format != 'n') {
    // r picks RTF and h picks HTML. Any other letter gives plain text for help and compact text
    // for title and version; for example, version with x is compact.
    const MarkupFormat* f = format == 'r'   ? &kMarkupFormats[kRtfFormat]
                            : format == 'h' ? &kMarkupFormats[kHtmlFormat]
                            : kind == 'h'   ? &kMarkupFormats[kPlainTextFormat]
                                            : &kMarkupFormats[kCompactTextFormat];
    // lineEndStyle 0 gives a carriage return, 1 a line feed, and any other value both.
    const char* eol = b->lineEndStyle == 0 ? "\r" : b->lineEndStyle == 1 ? "\n" : "\r\n";
    int64_t room = 0;
    Cell* space = nullptr;
    (void)GetFreeDataSpace(ctx, &room, &space);
    // ConvertMarkup takes an int size, so the free space is capped at INT32_MAX.
    room = std::min<int64_t>(room, INT32_MAX);
    const char* out = nullptr;
    int outLength = 0;
    // When there is no room or the conversion fails, text and length still point at the raw
    // encoded bytes.
    if (room > 0 && ConvertMarkup(*text, *length, reinterpret_cast<char*>(space), static_cast<int>(room), 0, eol, f,
                                  fontSize, &out, &outLength, nullptr) == kMarkupOk) {
      *text = out;
      *length = outLength;
    }
  }
  (void)DropArgsUnderResults(ctx, 0, 1);
  // Returns kOk even when the conversion failed, because the raw bytes are then the result.
  return kOk;
}

// Spring shares of a change shared among the segments before a subplot, the
// subplot and after it: f0 moves the near edge, f1 the far edge.
void SpringShares(const double length[3], const double spring[3], double* f0, double* f1) {
  double k[3];
  // Clamps each spring to 0 to 1. NaN fails both comparisons, which is why it ends up as 0.
  for (int i = 0; i < 3; ++i) k[i] = spring[i] > 1 ? 1 : spring[i] > 0 ? spring[i] : 0;  // NaN: 0
  // A spring of 0 has infinite compliance: the infinite segments share the change.
  const int zeros = (k[0] == 0) + (k[1] == 0) + (k[2] == 0);
  // Each zero-spring segment takes 1/zeros of the change. For example, springs {0, 1, 0} give f0 =
  // 0.5 and f1 = 0.5, so the subplot moves by half the change and keeps its size.
  if (zeros > 0) {
    *f0 = k[0] == 0 ? 1.0 / zeros : 0.0;
    *f1 = *f0 + (k[1] == 0 ? 1.0 / zeros : 0.0);
    return;
  }
  double c[3];
  // Compliance grows as the spring falls: a spring of 1 gives 0, so that segment keeps its length.
  for (int i = 0; i < 3; ++i) c[i] = length[i] * (1 - k[i]) / k[i];
  const double sum = c[0] + c[1] + c[2];
  // Reached when every spring is 1, or when the segments with springs below 1 have zero length.
  if (sum == 0) {
    // Nothing yields: the near edge stays and the far edge takes the change.
    *f0 = 0;
    *f1 = 1;
    return;
  }
  *f0 = c[0] / sum;
  *f1 = (c[0] + c[1]) / sum;
}

// One axis: lo and hi are the subplot's near and far edges as seen from the
// origin; springs in the same order (before, size, after).
void SpringAxis(double oldOrigin, double oldExtent, double newOrigin, double newExtent, const double spring[3],
                double* lo, double* hi) {
  // The three lengths are the margin before, the size and the margin after; together they always
  // sum to oldExtent.
  const double length[3] = {*lo - oldOrigin, *hi - *lo, oldOrigin + oldExtent - *hi};
  double f0 = 0;
  double f1 = 1;
  SpringShares(length, spring, &f0, &f1);
  // Worked example: origin 0, extent 100 growing to 200, lo 10, hi 30, springs {1, 1, 0}. Then f0
  // = f1 = 0, lo stays 10 and hi stays 30.
  const double change = newExtent - oldExtent;
  *lo = newOrigin + length[0] + f0 * change;
  *hi = newOrigin + length[0] + length[1] + f1 * change;
}

}  // namespace

InstanceRecord* InstanceRecordAt(RuntimeBlock* block, int32_t index) {
  // Records stack downward from the end of the store region: index 0 occupies the last
  // kInstanceRecordBytes, and index i ends i records before the end. The product is widened to 64
  // bits.
  return reinterpret_cast<InstanceRecord*>(RuntimeRegion(block, kStoreRegion) + block->regionSize[kStoreRegion] -
                                           int64_t{kInstanceRecordBytes} * (index + 1));
}

InstanceRecord* FindInstanceRecord(RuntimeBlock* block, int32_t instance) {
  // A linear search over the first instanceCount records; nullptr when no record has the id.
  for (int32_t i = 0; i < block->instanceCount; ++i)
    if (InstanceRecord* r = InstanceRecordAt(block, i); r->id == instance) return r;
  return nullptr;
}

StatusCode AddInstanceVariableSet(RuntimeBlock* block, int32_t instance) {
  VariableStore* store = RuntimeVariableStore(block);
  if (StatusCode st = AddVariableSet(store, instance); st != kOk) return st;
  // Each saved-state variable starts with 0 cells. If any addition fails, the whole set is deleted
  // so that no partial set remains.
  for (int32_t id = kSavedStateFirst; id <= kSavedStateLast; ++id) {
    if (StatusCode st = AddVariableToSet(store, instance, id, 0); st != kOk) {
      (void)DeleteVariableSet(store, instance);
      return st;
    }
  }
  return kOk;
}

StatusCode CreateInstance(RuntimeBlock* block, int32_t* out) {
  // A null out rebuilds the default instance 0 in place, so its display list and variable set are
  // dropped first.
  if (out == nullptr) {
    FreeInstanceDisplayList(block, 0);
    (void)DeleteVariableSet(RuntimeVariableStore(block), 0);
  }
  // The store is resized for instanceCount + 1 records before any record or id changes.
  if (StatusCode st = ResizeBlockStore(RuntimeBlockStore(block), BlockStoreDoubles(block, block->instanceCount + 1));
      st != kOk)
    return st;
  const int32_t id = out != nullptr ? block->nextInstanceId : 0;
  // If the variable set fails, neither nextInstanceId nor instanceCount has moved yet.
  if (StatusCode st = AddInstanceVariableSet(block, id); st != kOk) return st;
  InstanceRecord* r = nullptr;
  // A new instance takes the next index after the current records; the default instance reuses
  // index 0.
  if (out != nullptr) {
    *out = id;
    ++block->nextInstanceId;
    ++block->instanceCount;
    r = InstanceRecordAt(block, block->instanceCount - 1);
  } else {
    r = InstanceRecordAt(block, 0);
  }
  // FillNewRecord keeps this id across its memset.
  r->id = id;
  FillNewRecord(block, r, 0);
  // resetBox is true, so a new instance's view box is set to the unit square again.
  InitInstanceState(block, id, true);
  return kOk;
}

void InitDefaultInstance(RuntimeBlock* block) {
  InstanceRecord* r = InstanceRecordAt(block, 0);
  r->id = 0;
  // builtIn is 1 only for this record; CreateInstance passes 0.
  FillNewRecord(block, r, 1);
  r->frameStyles.diagramGrid = r->frameStyles.grid = PlotStyle{256, 0xCC, 0xCC, 0xCC, 0};
  // Setting the count to 1 leaves record 0 as the only record searched afterwards.
  block->instanceCount = 1;
}

void InitInstanceState(RuntimeBlock* block, int32_t instance, bool resetBox) {
  InstanceRecord* r = FindInstanceRecord(block, instance);
  // An unknown instance is ignored without an error.
  if (r == nullptr) return;
  r->rows = r->columns = 1;
  r->freeLayout = 0;
  // ResetInstance passes false, so an application restart keeps the view area last set.
  if (resetBox) {
    const double box[4] = {0, 1, 0, 1};
    std::memcpy(r->box, box, sizeof box);
  }
  r->pointerSubplot = -1;
  r->editSubplot = -1;
  SubplotRecord& s = r->subplots[0];
  s.figureShown = -1;
  std::fill(s.handlerSlots, s.handlerSlots + kHandlerSlotCount, -1);
  // layoutWord belongs to the block, so resetting any instance clears it for all of them.
  block->layoutWord = 0;
  InitSubplotRecord(&s);
  // No figure resolves no function, so this cannot fail.
  (void)SetSubplotFigure(block, instance, 0, 0, kFigureNone, true);
}

void DeleteInstanceRecord(RuntimeBlock* block, int32_t instance) {
  (void)DeleteVariableSet(RuntimeVariableStore(block), instance);
  FreeInstanceDisplayList(block, instance);
  if (instance == 0) return;
  int32_t i = 0;
  while (i < block->instanceCount && InstanceRecordAt(block, i)->id != instance) ++i;
  // An id with no record returns after freeing, and the count is unchanged.
  if (i == block->instanceCount) return;
  // Each later record moves one index down, which is toward the end of the region, closing the gap
  // while keeping the order.
  for (int32_t j = i + 1; j < block->instanceCount; ++j)
    std::memmove(static_cast<void*>(InstanceRecordAt(block, j - 1)), InstanceRecordAt(block, j), kInstanceRecordBytes);
  --block->instanceCount;
  // Growing into the freed record cannot fail.
  (void)ResizeBlockStore(RuntimeBlockStore(block), BlockStoreDoubles(block, block->instanceCount));
}

void MoveInstanceRecords(uint8_t* newEnd, uint8_t* oldEnd, int32_t count) {
  // Keeps every record's index, because indices count back from the region's end. A count of 0 or
  // less, or an unmoved end, does nothing.
  if (count <= 0 || newEnd == oldEnd) return;
  const int64_t bytes = int64_t{kInstanceRecordBytes} * count;
  // The two runs overlap whenever the end moves by less than their length.
  std::memmove(newEnd - bytes, oldEnd - bytes, static_cast<size_t>(bytes));
}

// ---------------------------------------------------------------------------
// Texts.

StatusCode PushInstanceText(RuntimeBlock* block, int32_t instance, char kind, bool variableOnly) {
  const int32_t var = TextVariable(kind);
  if (var == 0) return kIllegal;
  if (FindInstanceRecord(block, instance) == nullptr) return kNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(block);
  int32_t cells = 0;
  const double* data = nullptr;
  // Uses the variable only if it holds cells. The copy is pushed so the text can be checked as a
  // value.
  if (ReadVariable(RuntimeVariableStore(block), instance, 0, var, &cells, &data) == kOk && cells > 0 &&
      data != nullptr) {
    if (StatusCode st = PushCopiedValue(ctx, data); st != kOk) return st;
    int ndims = 0;
    int32_t dims[kMaxDims];
    int64_t count = 0;
    // Only a non-empty char value counts as text. Numbers or empty values are dropped and treated
    // as unset.
    if (IsCharArg(ctx, 0) && GetArgDims(ctx, 0, &ndims, dims, &count) == kOk && count > 0) return kOk;
    (void)DropArgsUnderResults(ctx, 0, 1);
  }
  // With variableOnly set, an unset variable gives kUndefElement and the code item is not
  // consulted.
  if (variableOnly) return kUndefElement;
  const int32_t* payload = nullptr;
  int32_t bytes = 0;
  // If the instance's code has no such item, its status is returned and nothing is pushed.
  if (StatusCode st = FindInstanceItem(block, instance, TextItemKind(kind), &payload, &bytes); st != kOk) return st;
  return PushStringFromUtf8(ctx, bytes, reinterpret_cast<const char*>(payload));
}

StatusCode SetInstanceText(RuntimeBlock* block, int32_t instance, char kind, const char* text, int32_t length) {
  const int32_t var = TextVariable(kind);
  if (var == 0) return kIllegal;
  if (FindInstanceRecord(block, instance) == nullptr) return kNonexistentInstance;
  EngineContext* ctx = RuntimeEngine(block);
  // A null text stores an empty matrix, which PushInstanceText treats as unset, so the code item's
  // text shows again.
  StatusCode st = text != nullptr ? PushStringFromUtf8(ctx, length, text) : PushEmptyMatrix(ctx);
  if (st != kOk) return st;
  int64_t size = 0;
  (void)GetValueSize(ctx, 0, &size);
  double* data = nullptr;
  st = WriteVariable(RuntimeVariableStore(block), instance, -1, var, static_cast<int32_t>(size), &data);
  // The value is copied only on a successful write. It is dropped either way, and the write status
  // is returned.
  if (st == kOk && data != nullptr) (void)CopyValueOut(ctx, 0, data);
  (void)DropArgsUnderResults(ctx, 0, 1);
  return st;
}

StatusCode GetInstanceTitle(RuntimeBlock* block, int32_t instance, const char** text, int32_t* length) {
  // The title is always returned raw: format n skips markup conversion.
  return ConvertedText(block, instance, 't', 'n', 0, text, length);
}
StatusCode GetInstanceVersionText(RuntimeBlock* block, int32_t instance, char format, int fontSize, const char** text,
                                  int32_t* length) {
  return ConvertedText(block, instance, 'v', format, fontSize, text, length);
}
StatusCode GetInstanceHelpText(RuntimeBlock* block, int32_t instance, char format, int fontSize, const char** text,
                               int32_t* length) {
  return ConvertedText(block, instance, 'h', format, fontSize, text, length);
}

// ---------------------------------------------------------------------------
// Layout.

void ApplyLayoutToSubplots(InstanceRecord* r) {
  // Walks the subplot records in order, the same way in both layout modes.
  const int32_t n = SubplotCount(r);
  // In a free layout each subplot's stored rectangle is applied again unchanged.
  if (r->freeLayout != 0) {
    for (int32_t k = 0; k < n; ++k) {
      SubplotRecord* s = &r->subplots[k];
      SetSubplotPixelRect(s, s->subplotRect[0], s->subplotRect[1], s->subplotRect[2], s->subplotRect[3]);
    }
    return;
  }
  // A grid with no rows or columns leaves every subplot where it is.
  if (r->columns <= 0 || r->rows <= 0) return;
  const double x0 = r->box[0], x1 = r->box[1], y0 = r->box[2], y1 = r->box[3];
  const double w = (x1 - x0) / r->columns;
  // fabs lets the box's y run either upward or downward.
  const double h = std::fabs(y0 - y1) / r->rows;
  for (int32_t k = 0; k < n; ++k) {
    // Subplots fill the grid row by row: in a 2-by-3 grid, subplot 4 sits in row 1, column 1.
    const int32_t i = k / r->columns;
    const int32_t j = k % r->columns;
    const double left = x0 + j * w;
    // When y0 > y1, rows count down from y0. For example, box {0, 300, 200, 0} with 2 rows gives
    // row 1 the span 100 down to 0.
    if (y0 > y1)
      SetSubplotPixelRect(&r->subplots[k], left, left + w, y0 - i * h, y0 - i * h - h);
    else
      SetSubplotPixelRect(&r->subplots[k], left, left + w, y0 + i * h, y0 + i * h + h);
  }
}

void ResizeFreeLayout(InstanceRecord* r, const double oldBox[4], bool yUp) {
  if (r->freeLayout == 0) return;
  const double oldWidth = oldBox[1] - oldBox[0];
  const double oldHeight = std::fabs(oldBox[2] - oldBox[3]);
  const double newWidth = r->box[1] - r->box[0];
  const double newHeight = std::fabs(r->box[2] - r->box[3]);
  // A size that is unchanged leaves every rectangle as it is.
  if (newWidth == oldWidth && newHeight == oldHeight) return;
  const int32_t n = SubplotCount(r);
  for (int32_t k = 0; k < n; ++k) {
    // The rectangle is {x near, x far, y0, y1}, and the subplot's six springs are x before, width,
    // x after, y before, height, y after.
    double* rect = r->subplots[k].subplotRect;
    const double* spring = r->springs[k];
    SpringAxis(oldBox[0], oldWidth, r->box[0], newWidth, spring, &rect[0], &rect[1]);
    if (yUp) {
      // Measured from the bottom edge: the margin after comes first.
      const double reversed[3] = {spring[5], spring[4], spring[3]};
      SpringAxis(oldBox[3], oldHeight, r->box[3], newHeight, reversed, &rect[3], &rect[2]);
    } else {
      // With y growing downward, the near edge is rect[2], measured from box[2].
      SpringAxis(oldBox[2], oldHeight, r->box[2], newHeight, spring + 3, &rect[2], &rect[3]);
    }
  }
}

namespace {
// Declared here so that SetInstanceViewArea can run resize handlers defined below.
StatusCode RunHandlersOfKind(RuntimeBlock** pp, int32_t instance, int32_t kind);
StatusCode RunResizeHandlers(RuntimeBlock** pp, int32_t instance) {
  return RunHandlersOfKind(pp, instance, kItemResize);
}
}  // namespace

StatusCode SetInstanceViewArea(RuntimeBlock** block, int32_t instance, double x0, double x1, double y0, double y1) {
  // The block is passed by address because handlers can move it; b is read before any handler
  // runs.
  RuntimeBlock* b = *block;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  double old[4];
  // The old box is kept because the springs measure the change against it.
  std::memcpy(old, r->box, sizeof old);
  r->box[0] = x0;
  r->box[1] = x1;
  r->box[2] = y0;
  r->box[3] = y1;
  // yUp comes from the device. Without a device, y is taken to grow downward.
  ResizeFreeLayout(r, old, b->device != nullptr && b->device->yUp != 0);
  // Runs after the springs, so a free layout applies the rectangles just adjusted.
  ApplyLayoutToSubplots(r);
  // Resize handlers answer to the application's own sizes, which exist only
  // once its init handlers have run. The area is set whatever they answer:
  // their failure is the caller's to show, with the handler's line.
  if (!r->started) return kOk;
  return RunResizeHandlers(block, instance);
}

// ---------------------------------------------------------------------------
// Display lists.

bool FindSectionMarker(RuntimeBlock* block, int32_t instance, int32_t n, int32_t* position) {
  double* list = nullptr;
  int32_t length = 0;
  // Returns false when the instance has no display-list block.
  if (!FindBlock(RuntimeBlockStore(block), instance, &list, &length)) return false;
  return FindSectionInList(list, length, n, position);
}

void FreeInstanceDisplayList(RuntimeBlock* block, int32_t instance) { FreeBlock(RuntimeBlockStore(block), instance); }

// ---------------------------------------------------------------------------
// Reset and deletion: the init handlers start an application, the terminate
// handlers end it.

namespace {

// Runs every handler of the kind in block order as its event; the end of the
// items is success.
StatusCode RunHandlersOfKind(RuntimeBlock** pp, int32_t instance, int32_t kind) {
  int32_t head = 0;
  // head is the start of the instance's code block. Payloads go to handlers as offsets from it.
  if (StatusCode st = FindInstanceCodeBlock(*pp, instance, &head); st != kOk) return st;
  int32_t p = -1;
  // Starts from p = -1 and stops at the end of the items or at the first handler that fails,
  // skipping the handlers left.
  while (FindNextCodeItem(*pp, instance, &p, kind) == kOk) {
    // Positions stay valid across a growth: the code-words region keeps its words in place.
    if (StatusCode st = CallApplicationHandler(pp, instance, {.payload = p + 2 - head, .eventKind = kind}); st != kOk)
      return st;
  }
  return kOk;
}

bool HasItem(RuntimeBlock* block, int32_t instance, int32_t kind) {
  int32_t p = -1;
  return FindNextCodeItem(block, instance, &p, kind) == kOk;
}

}  // namespace

StatusCode RunTerminateHandlers(RuntimeBlock** pp, int32_t instance, InstanceRecord* record) {
  // Only a started record runs its terminate handlers. started is cleared first, so a second call
  // does nothing.
  if (record == nullptr || !record->started) return kOk;
  record->started = 0;
  record->idleState = 0;
  return RunHandlersOfKind(pp, instance, kItemTerminate);
}

StatusCode ResetInstance(RuntimeBlock** pp, int32_t instance) {
  RuntimeBlock* b = *pp;
  InstanceRecord* r = FindInstanceRecord(b, instance);
  if (r == nullptr) return kNonexistentInstance;
  int32_t plain = instance;
  // A plain code instance runs no handlers: it only gets firstRun set and its state reset, keeping
  // its box.
  if (IsPlainCodeInstance(b, &plain)) {
    r->firstRun = 1;
    InitInstanceState(b, instance, false);
    return kOk;
  }
  int32_t head = 0;
  // Without a code block, the status is returned before any state changes.
  if (StatusCode st = FindInstanceCodeBlock(b, instance, &head); st != kOk) return st;
  r->nextIdleTime = r->lastIdleTime = -1.0;
  // idleState stays 1 while the reset runs. It ends as 0 on failure, and as 2 or 0 on success.
  r->idleState = 1;
  (void)RunTerminateHandlers(pp, instance, r);
  // Handlers can move the block, so the block and the record are looked up again after each run.
  b = *pp;
  r = FindInstanceRecord(b, instance);
  r->selection = 0;
  // The history status is held, but the state below is reset even if it failed.
  StatusCode st = ResetVariableSetHistory(RuntimeVariableStore(b), instance);
  InitInstanceState(b, instance, false);
  if (st == kOk) {
    int32_t p = -1;
    // The first figure item, as an offset from head, becomes subplot 0's figure.
    if (FindNextCodeItem(b, instance, &p, kItemFigure) == kOk) st = SetSubplotFigure(b, instance, 0, 0, p - head, true);
    p = -1;
    // The options word sits at p + 2 of the options item.
    if (st == kOk && FindNextCodeItem(b, instance, &p, kItemOptions) == kOk)
      r->optionBits = static_cast<uint32_t>(RuntimeCodeWords(b)[p + 2]);
  }
  // The init handlers run only if every step above succeeded.
  if (st == kOk) st = RunHandlersOfKind(pp, instance, kItemInit);
  b = *pp;
  r = FindInstanceRecord(b, instance);
  // The display list is freed whether or not the init handlers succeeded.
  FreeInstanceDisplayList(b, instance);
  const int32_t* initText = nullptr;
  int32_t initBytes = 0;
  // Init text runs after the init handlers, and only when they succeeded.
  if (st == kOk && FindInstanceItem(b, instance, kItemInitText, &initText, &initBytes) == kOk) {
    st = RunInitText(pp, instance, reinterpret_cast<const char*>(initText), initBytes);
    b = *pp;
    r = FindInstanceRecord(b, instance);
  }
  r->idleMode = 0;
  // On failure started stays 0, so terminate handlers will not run for this attempt.
  if (st != kOk) {
    r->idleState = 0;
    return st;
  }
  r->started = 1;
  // Idle runs are armed (state 2) only when the code has an idle item.
  r->idleState = HasItem(b, instance, kItemIdle) ? 2 : 0;
  // The draw handlers of the next recomputation see firstrun true.
  r->firstRun = 1;
  return kOk;
}

StatusCode DeleteInstance(RuntimeBlock** pp, int32_t instance) {
  InstanceRecord* r = FindInstanceRecord(*pp, instance);
  if (r == nullptr) return kNonexistentInstance;
  // Terminate handlers run while the code block still exists. Their status is returned, but the
  // code block and record are removed either way.
  const StatusCode st = RunTerminateHandlers(pp, instance, r);
  (void)RemoveInstanceCodeBlock(*pp, instance);
  DeleteInstanceRecord(*pp, instance);
  return st;
}
