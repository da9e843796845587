// The subplot layout: grid reshaping, free layouts and their springs, the
// figure choice that adds subplots to a free layout, removal and bringing
// to front, and the options that allow layout changes.
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/runtime/imagefixture.h"
#include "tests/runtime/runtimefixture.h"

namespace {

// Subplots are told apart by their titles, which no layout change rewrites.
void Name(InstanceRecord* r, int k) {
  // Titles "s0", "s1" and so on follow the record's position at naming time, so the order of the
  // titles after a change shows where each record went.
  const std::string t = "s" + std::to_string(k);
  SetSubplotTitle(&r->subplots[k], t.data(), static_cast<int32_t>(t.size()));
}
std::string Title(const InstanceRecord* r, int k) {
  // The title field need not end in a NUL, so strnlen stops at the field's size at most.
  const auto* t = reinterpret_cast<const char*>(r->subplots[k].title);
  return std::string(t, strnlen(t, sizeof r->subplots[k].title));
}
std::vector<std::string> Titles(const InstanceRecord* r) {
  std::vector<std::string> v;
  // Only the first rows x columns records count as the layout, and they are read in record order.
  for (int k = 0; k < r->rows * r->columns; ++k) v.push_back(Title(r, k));
  return v;
}

InstanceRecord* Layout(TestRuntime& rt, int rows, int columns, bool free, uint32_t selection) {
  // Layout commands open undo states.
  EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(rt.block), 0), kOk);
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  r->rows = rows;
  r->columns = columns;
  r->freeLayout = free ? 1 : 0;
  r->selection = selection;
  // The box runs x from, x to, y from, y to, here 0 to 600 across and 0 to 400 along y.
  const double box[4] = {0, 600, 0, 400};
  std::memcpy(r->box, box, sizeof box);
  ApplyLayoutToSubplots(r);
  for (int k = 0; k < rows * columns; ++k) Name(r, k);
  return r;
}

std::vector<double> Rect(const InstanceRecord* r, int k) {
  const double* s = r->subplots[k].subplotRect;
  return {s[0], s[1], s[2], s[3]};
}

TEST(Layout, GridShapeKeepsTheSubplotsThatMatter) {
  struct Case {
    const char* what;
    int rows, columns;
    bool free;
    uint32_t selection;
    int toRows, toColumns;
    int wantRows, wantColumns;
    std::vector<std::string> want;
  };
  // Shrinking traces: 4 x 8 is too many, and with 4 rows < 8 columns the columns drop to 7 and
  // then 6, so 28 is over the maximum and 24 is not. Without a selection, cells keep their row and
  // column, so 2 x 3 to 2 x 2 keeps s0 s1 / s3 s4. With a selection, the selected records fill the
  // new grid first. A row or column count below 1 becomes 1.
  const Case kCases[] = {
      {"too many: rows go while rows >= columns, then columns", 1, 1, false, 0, 4, 8, 4, 6, {"s0", "", "", "", "", "",
                                                                                             "",   "", "", "", "", "",
                                                                                             "",   "", "", "", "", "",
                                                                                             "",   "", "", "", "", ""}},
      {"a smaller grid takes the selected first", 3, 3, false, 1u << 4 | 1u << 8, 2, 2, 2, 2, {"s4", "s8", "", ""}},
      {"a wider grid keeps rows and columns", 2, 2, false, 0, 2, 3, 2, 3, {"s0", "s1", "", "s2", "s3", ""}},
      {"a selection does not matter when nothing shrinks",
       2,
       2,
       false,
       1u << 3,
       3,
       2,
       3,
       2,
       {"s0", "s1", "s2", "s3", "", ""}},
      {"a narrower grid without selection drops the right column",
       2,
       3,
       false,
       0,
       2,
       2,
       2,
       2,
       {"s0", "s1", "s3", "s4"}},
      {"a free layout fills the grid in order", 3, 1, true, 0, 2, 2, 2, 2, {"s0", "s1", "s2", ""}},
      {"a free layout with a selection takes only that", 3, 1, true, 1u << 2, 1, 2, 1, 2, {"s2", ""}},
      {"no rows count as one", 2, 2, false, 0, 0, 3, 1, 3, {"s0", "s1", ""}},
      {"no columns count as one", 1, 3, false, 0, 2, -4, 2, 1, {"s0", ""}},
  };
  for (const Case& c : kCases) {
    TestRuntime rt;
    InstanceRecord* r = Layout(rt, c.rows, c.columns, c.free, c.selection);
    // Every case ends as a grid with no selection, whether or not it started as a free layout.
    ASSERT_EQ(SetGridShape(rt.block, 0, c.toRows, c.toColumns), kOk) << c.what;
    EXPECT_EQ(r->rows, c.wantRows) << c.what;
    EXPECT_EQ(r->columns, c.wantColumns) << c.what;
    EXPECT_EQ(r->freeLayout, 0) << c.what;
    EXPECT_EQ(r->selection, 0u) << c.what;
    EXPECT_EQ(Titles(r), c.want) << c.what;
    for (int k = 0; k < kMaxSubplots; ++k) {
      const SubplotRecord& s = r->subplots[k];
      // Cells past the new grid and cells that were left without a record show no figure and have
      // no draw handler.
      if (k >= c.wantRows * c.wantColumns || Title(r, k).empty()) {
        EXPECT_EQ(s.figureShown, kFigureNone) << c.what << " subplot " << k;
        EXPECT_EQ(s.handlerSlots[kSlotDraw], kNoHandler) << c.what << " subplot " << k;
      }
    }
    // The grid's cells tile the box.
    const std::vector<double> last = Rect(r, c.wantRows * c.wantColumns - 1);
    // The last cell lies at the far end of both axes: in a 2 x 2 grid it is {300, 600, 200, 400}.
    const std::vector<double> want = {600 - 600.0 / c.wantColumns, 600, 400 - 400.0 / c.wantRows, 400};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(last[i], want[i], 1e-9) << c.what << " edge " << i;
  }
  // A fresh runtime has no instance 5.
  EXPECT_EQ(SetGridShape(TestRuntime().block, 5, 2, 2), kNonexistentInstance);
}

TEST(Layout, FreeLayoutsFollowTheirSpringsOnResize) {
  for (bool fixed : {true, false}) {
    TestRuntime rt;
    InstanceRecord* r = Layout(rt, 1, 2, false, 0);
    ASSERT_EQ(SetFreeLayout(rt.block, 0, fixed), kOk);
    r = InstanceRecordAt(rt.block, 0);
    // A free layout keeps its subplots as a list of rows in one column, so the 1 x 2 grid becomes
    // 2 x 1.
    EXPECT_EQ(r->rows, 2);
    EXPECT_EQ(r->columns, 1);
    bool allFixed = false;
    bool allRelative = false;
    ASSERT_TRUE(QueryFreeLayoutMode(rt.block, 0, &allFixed, &allRelative));
    EXPECT_EQ(allFixed, fixed);
    EXPECT_EQ(allRelative, !fixed);
    EXPECT_EQ(Rect(r, 0), (std::vector<double>{0, 300, 0, 400})) << "switching moves nothing";
    // The view grows from 600 x 400 to 1200 x 800: fixed springs keep the pixel rects, and
    // relative springs scale them by 2.
    ASSERT_EQ(SetInstanceViewArea(&rt.block, 0, 0, 1200, 0, 800), kOk);
    if (fixed) {
      EXPECT_EQ(Rect(r, 0), (std::vector<double>{0, 300, 0, 400}));
      EXPECT_EQ(Rect(r, 1), (std::vector<double>{300, 600, 0, 400}));
    } else {
      EXPECT_EQ(Rect(r, 0), (std::vector<double>{0, 600, 0, 800})) << "the left half stays the left half";
      EXPECT_EQ(Rect(r, 1), (std::vector<double>{600, 1200, 0, 800}));
    }
    // Asking for the same 1 x 2 shape still ends the free layout, and it keeps the rects that the
    // resize gave.
    ASSERT_EQ(SetGridShape(rt.block, 0, 1, 2), kOk);
    EXPECT_FALSE(QueryFreeLayoutMode(rt.block, 0, nullptr, nullptr)) << "a grid of the same shape ends the free layout";
    EXPECT_EQ(Rect(r, 1), (std::vector<double>{600, 1200, 0, 800}));
  }
}

TEST(Layout, RemovingAndBringingToFrontReorderRecordsNotSprings) {
  TestRuntime rt;
  InstanceRecord* r = Layout(rt, 4, 1, true, 1u << 0 | 1u << 2);
  // Each spring row is marked with its own index, so that a reorder which moved the springs would
  // show.
  for (int k = 0; k < 4; ++k) r->springs[k][0] = k;
  int32_t tracked = 0;
  BringSelectedSubplotsToFront(rt.block, 0, &tracked);
  // The selected s0 and s2 move to the end in their order, and the selection bits follow them to 2
  // and 3.
  EXPECT_EQ(Titles(r), (std::vector<std::string>{"s1", "s3", "s0", "s2"}));
  EXPECT_EQ(r->selection, 1u << 2 | 1u << 3);
  // The tracked index 0 pointed at s0, which now sits at 2.
  EXPECT_EQ(tracked, 2) << "the tracked index follows its record";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r->springs[k][0], k);

  // Removing the selected last two records leaves s1 and s3, with no selection.
  RemoveSelectedSubplots(rt.block, 0);
  EXPECT_EQ(Titles(r), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(r->selection, 0u);

  // Removing all leaves one empty subplot where the last one was.
  const std::vector<double> last = Rect(r, 1);
  r->selection = 3;
  // A figure is set here to check that the empty subplot left behind does not keep it.
  r->subplots[1].figureShown = 40;
  RemoveSelectedSubplots(rt.block, 0);
  EXPECT_EQ(r->rows, 1);
  EXPECT_EQ(Titles(r), std::vector<std::string>{""});
  EXPECT_EQ(r->subplots[0].figureShown, kFigureNone);
  EXPECT_EQ(Rect(r, 0), last);

  // Both are commands of free layouts only.
  InstanceRecord* grid = Layout(rt, 1, 3, false, 1);
  BringSelectedSubplotsToFront(rt.block, 0, nullptr);
  RemoveSelectedSubplots(rt.block, 0);
  EXPECT_EQ(Titles(grid), (std::vector<std::string>{"s0", "s1", "s2"}));
}

// An application with one figure that has no handlers.
struct FigureApp {
  GrowingRuntime rt{int64_t{1} << 20};
  CodeItemBuilder code;
  int32_t figure = 0;
  DrawingDevice device{};
  FigureApp() {
    EXPECT_EQ(ResetVariableSetHistory(RuntimeVariableStore(rt.block), 0), kOk);
    code.Head(0, 0, "app");
    // The application has one figure item, and its id is what SetSelectedSubplotFigure is given.
    figure = code.FromHead(code.Text(kItemFigure, "Curve"));
    const std::vector<int32_t>& w = code.Words();
    // Code words are 4 bytes each, and codeWordsUsed tells the runtime how many of them are valid.
    std::memcpy(RuntimeCodeWords(rt.block), w.data(), w.size() * 4);
    rt.block->codeWordsUsed = static_cast<int32_t>(w.size());
    // A cell of 7 by 9 pixels sets the offset of subplots that a figure choice adds.
    device.cellWidth = 7;
    device.cellHeight = 9;
    SetDrawingDevice(rt.block, &device);
    // A start lays the instance out anew: the tests' layouts come after it.
    EXPECT_EQ(ResetInstance(&rt.block, 0), kOk);
  }
};

TEST(Layout, AFigureChoiceInAFreeLayoutAddsSubplotsUpToTheMaximum) {
  FigureApp app;
  InstanceRecord* r = InstanceRecordAt(app.rt.block, 0);
  // Subplot 0 is given the pixel rect 10 to 110 in x and 20 to 120 in y, from which every added
  // subplot is placed.
  r->freeLayout = 1;
  SetSubplotPixelRect(&r->subplots[0], 10, 110, 20, 120);
  for (int k = 1; k <= kMaxSubplots; ++k) {
    r->selection = 0;
    // With no selection, each choice adds one subplot showing the figure and selects only it.
    ASSERT_EQ(SetSelectedSubplotFigure(&app.rt.block, 0, app.figure), kOk) << k;
    // The call takes the block by address, so the record is looked up again rather than kept.
    r = InstanceRecordAt(app.rt.block, 0);
    if (k == kMaxSubplots) {
      EXPECT_EQ(r->rows, kMaxSubplots) << "no subplot beyond the maximum";
      EXPECT_EQ(r->selection, 0u);
      break;
    }
    EXPECT_EQ(r->rows, k + 1);
    EXPECT_EQ(r->columns, 1);
    EXPECT_EQ(r->selection, 1u << k);
    EXPECT_EQ(r->subplots[k].figureShown, app.figure);
    // Each added subplot gets the same rect, subplot 0's moved by one cell: 10 + 7 = 17, 110 + 7 =
    // 117, 20 + 9 = 29, 120 + 9 = 129.
    EXPECT_EQ(Rect(r, k), (std::vector<double>{17, 117, 29, 129})) << k;
  }
}

TEST(Layout, RemovingAFigure) {
  {
    // In a 1 x 1 layout the subplot is emptied and the list released.
    FigureApp app;
    InstanceRecord* r = InstanceRecordAt(app.rt.block, 0);
    r->subplots[0].figureShown = app.figure;
    double* store = RuntimeBlockStore(app.rt.block);
    double* payload = nullptr;
    int32_t capacity = 0;
    FindLargestFreeBlock(store, &payload, &capacity, true, nullptr);
    // A 10-double block is committed under id 0, so that the removal can be seen to release it.
    ASSERT_TRUE(CommitBlockAt(store, 0, payload, 10));
    // Figure -1 removes the figure, and the subplot is left at kFigureNoFigure, not kFigureNone.
    ASSERT_EQ(SetSelectedSubplotFigure(&app.rt.block, 0, -1), kOk);
    r = InstanceRecordAt(app.rt.block, 0);
    EXPECT_EQ(r->subplots[0].figureShown, kFigureNoFigure);
    int32_t length = 0;
    EXPECT_FALSE(FindBlock(RuntimeBlockStore(app.rt.block), 0, &payload, &length));
  }
  {
    // In a grid only the selected subplots lose their figure.
    FigureApp app;
    InstanceRecord* r = InstanceRecordAt(app.rt.block, 0);
    r->rows = 2;
    r->columns = 2;
    // Every subplot of the 2 x 2 grid shows the figure, and only subplot 1 is selected.
    for (SubplotRecord& s : r->subplots) s.figureShown = app.figure;
    r->selection = 1u << 1;
    ASSERT_EQ(SetSelectedSubplotFigure(&app.rt.block, 0, -1), kOk);
    r = InstanceRecordAt(app.rt.block, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r->subplots[k].figureShown, k == 1 ? kFigureNoFigure : app.figure) << k;
  }
  {
    // In a free layout the selected subplots go.
    FigureApp app;
    InstanceRecord* r = InstanceRecordAt(app.rt.block, 0);
    r->rows = 3;
    r->freeLayout = 1;
    for (int k = 0; k < 3; ++k) Name(r, k);
    r->selection = 1u << 0;
    ASSERT_EQ(SetSelectedSubplotFigure(&app.rt.block, 0, -1), kOk);
    r = InstanceRecordAt(app.rt.block, 0);
    EXPECT_EQ(Titles(r), (std::vector<std::string>{"s1", "s2"}));
  }
}

TEST(Layout, OptionBitsAllowOrForbidLayoutChanges) {
  struct Case {
    uint32_t bits;
    int32_t kind;
    uint8_t want;
  };
  // Traced cases: bit 2 turns off kind 4, and bit 32 turns off kinds 1 and 6 but not kind 4. Kinds
  // 0 and 10 are off even with no bits, and 0xFFDF, which has every low bit but 32, still allows
  // kind 3.
  const Case kCases[] = {{0, 4, 1},  {2, 4, 0},  {1, 7, 0},   {8, 9, 0}, {16, 8, 0}, {32, 1, 0},
                         {32, 6, 0}, {32, 4, 1}, {~0u, 0, 0}, {0, 0, 0}, {0, 10, 0}, {0xFFDFu, 3, 1}};
  TestRuntime rt;
  InstanceRecord* r = InstanceRecordAt(rt.block, 0);
  for (const Case& c : kCases) {
    r->optionBits = c.bits;
    EXPECT_EQ(IsUserInterfaceOptionEnabled(rt.block, 0, c.kind), c.want) << c.bits << " kind " << c.kind;
  }
  EXPECT_EQ(IsUserInterfaceOptionEnabled(rt.block, 3, 4), 0) << "no instance";

  FigureApp app;
  // The one-figure app may change its layout until bit 2 is set, while a runtime with no figure
  // never may.
  EXPECT_TRUE(CanChangeLayout(app.rt.block, 0));
  InstanceRecordAt(app.rt.block, 0)->optionBits = 2;
  EXPECT_FALSE(CanChangeLayout(app.rt.block, 0));
  EXPECT_FALSE(CanChangeLayout(rt.block, 0)) << "no figure to lay out";
}

TEST(Layout, BoundsKeepTheDirectionOfTheFirstRectangle) {
  TestRuntime rt;
  InstanceRecord* r = Layout(rt, 2, 1, true, 0);
  // Both edge pairs of rect 0 run from high to low, 50 to 10 and 300 to 200. Rect 1 runs from low
  // to high.
  SetSubplotPixelRect(&r->subplots[0], 50, 10, 300, 200);
  SetSubplotPixelRect(&r->subplots[1], 40, 90, 100, 150);
  double b[4] = {-1, -1, -1, -1};
  GetLayoutBounds(rt.block, 0, &b[0], &b[1], &b[2], &b[3]);
  // The union spans 10 to 90 in x and 100 to 300 in y, and it is reported in rect 0's direction as
  // {90, 10, 300, 100}.
  EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{90, 10, 300, 100}));
  // The call is made again with three of the outputs null.
  GetLayoutBounds(rt.block, 0, nullptr, &b[1], nullptr, nullptr);
}

}  // namespace
