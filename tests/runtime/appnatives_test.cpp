// The application library's natives as handlers call them: the instance's
// texts, idle flag and language, the layout natives, the instance natives
// with kvcall between two instances, and the input dialog the host shows.
#include <cstring>
#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "runtime/nativesinternal.h"
#include "runtime/runtime.h"
#include "tests/runtime/handlerapp.h"
#include "tools/appsource.h"

namespace {

// Variable ids of the instance; NativesApp names them a to d, and the handlers take them as inputs
// and outputs.
constexpr int32_t kA = 200, kB = 201, kC = 202, kD = 203;

struct Matrix {
  // Any failure below leaves -1 in both, which tells an undefined variable apart from an empty 0 x
  // 0 value.
  int32_t m = -1, n = -1;  // -1: undefined or no real matrix
  std::vector<double> v;   // row by row
  // Row-major: in a 2 x 5 matrix, at(1, 0) is v[5].
  double at(int32_t i, int32_t j) const { return v[static_cast<size_t>(i * n + j)]; }
};

// Pushes a copy of the stored value onto the engine's stack, reads it there as a double matrix and
// keeps only its real part.
Matrix VariableMatrix(RuntimeBlock* block, int32_t instance, int32_t id) {
  Matrix out;
  int32_t cells = 0;
  const double* data = nullptr;
  // An unreadable or empty variable returns the -1 dimensions.
  if (ReadVariable(RuntimeVariableStore(block), instance, 0, id, &cells, &data) != kOk || cells <= 0) return out;
  EngineContext* ctx = RuntimeEngine(block);
  if (PushCopiedValue(ctx, data) != kOk) return out;
  double* re = nullptr;
  double* im = nullptr;
  if (GetDoubleMatrixArg(ctx, 0, &out.m, &out.n, &re, &im) == kOk) {
    // The element count is formed in 64 bits so a large m times n does not overflow int32.
    out.v.assign(re, re + int64_t{out.m} * out.n);
  } else {
    // A value that is not a real double matrix, such as a text, also reports -1.
    out.m = out.n = -1;
  }
  (void)DropArgsUnderResults(ctx, 0, 1);
  return out;
}

// An instance whose menu-item handlers each call one function of the test's
// source, with the variables a to d.
struct NativesApp : HandlerApp {
  // Function ids are handed out from 300 upward; each Handler call and each LayoutApp takes the
  // next one.
  int32_t nextFunction = 300;
  NativesApp() {
    Variables({{kA, "a"}, {kB, "b"}, {kC, "c"}, {kD, "d"}});
    // Items added after the head belong to this instance, so the handlers below attach to it.
    code.Head(instance, 0, "natives");
  }
  // The function `name` compiled from source as a handler; answers its payload.
  int32_t Handler(const char* name, const std::string& source, std::vector<int32_t> inputs,
                  std::vector<int32_t> outputs) {
    // Compiles the source as a function with the new id, adds a menu-item handler with the given
    // variable ids, and returns the value Call needs as payload.
    const int32_t id = nextFunction++;
    Function(id, name, source);
    return code.FromHead(code.Handler(kItemMenuItem, {id, std::move(inputs), std::move(outputs)})) + 2;
  }
  StatusCode Call(int32_t payload) {
    // Runs the handler the way a menu-item event would reach it.
    return CallApplicationHandler(pp(), instance, {.payload = payload, .eventKind = kItemMenuItem});
  }
  Matrix Get(int32_t id) { return VariableMatrix(block(), instance, id); }
  // A real or logical scalar; NaN for anything else.
  double Scalar(int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    double v = NAN;
    if (ReadVariable(RuntimeVariableStore(block()), instance, 0, id, &cells, &data) != kOk || cells <= 0) return v;
    EngineContext* ctx = RuntimeEngine(block());
    if (PushCopiedValue(ctx, data) != kOk) return v;
    uint8_t b = 0;
    // A logical value comes back as 0 or 1; anything else keeps NaN, which no EXPECT_EQ matches.
    if (GetRealScalarArg(ctx, 0, &v) != kOk && GetBooleanArg(ctx, 0, &b) == kOk) v = b;
    (void)DropArgsUnderResults(ctx, 0, 1);
    return v;
  }
  // Tests check the low two bits, which the layout calls set when the list changed and a redraw is
  // asked for.
  int32_t Flags() { return block()->callContext.statusFlags; }
  // Moves the value on top of the engine's stack into the variable, where
  // the handlers read their inputs.
  StatusCode StoreTop(int32_t id) {
    EngineContext* ctx = RuntimeEngine(block());
    int64_t size = 0;
    (void)GetValueSize(ctx, 0, &size);
    double* data = nullptr;
    // The variable gets exactly as many cells as the value on top of the stack takes.
    const StatusCode st =
        WriteVariable(RuntimeVariableStore(block()), instance, -1, id, static_cast<int32_t>(size), &data);
    if (st == kOk) (void)CopyValueOut(ctx, 0, data);
    (void)DropArgsUnderResults(ctx, 0, 1);
    return st;
  }
};

// ---------------------------------------------------------------------------
// Texts, idle flag, language.

TEST(InstanceTextNatives, SetReadAndFallBackToTheItemsText) {
  NativesApp app;
  app.code.Text(kItemTitle, "From the item");
  // Each handler writes its result into its own variable so the checks below can read them one by
  // one.
  const int32_t set = app.Handler("settitle", "function t = settitle\nkvtitle('My app');\nt = kvtitle();\n", {}, {kA});
  const int32_t clear = app.Handler("cleartitle", "function t = cleartitle\nkvtitle([]);\nt = kvtitle;\n", {}, {kB});
  const int32_t help = app.Handler("sethelp", "function t = sethelp\nkvhelp('Some help');\nt = kvhelp();\n", {}, {kC});
  const int32_t version = app.Handler("version", "function t = version\nt = kvversion();\n", {}, {kD});
  const int32_t number = app.Handler("numbertitle", "function numbertitle\nkvtitle({1});\n", {}, {});
  app.Load();
  ASSERT_EQ(app.Call(set), kOk);
  EXPECT_EQ(app.Text(kA), "My app");
  ASSERT_EQ(app.Call(clear), kOk);
  // kvtitle([]) clears the instance's own title, and reading it again falls back to the title
  // item's text.
  EXPECT_EQ(app.Text(kB), "From the item") << "the empty value gives the item's title back";
  ASSERT_EQ(app.Call(help), kOk);
  EXPECT_EQ(app.Text(kC), "Some help");
  // The handler fails, so kD is never written and stays undefined.
  EXPECT_EQ(app.Call(version), kUndefElement) << "no version item, no version variable";
  EXPECT_EQ(app.Text(kD), "<undefined>");
  EXPECT_EQ(app.Call(number), kOk) << "a value with dimensions clears the text";
}

TEST(InstanceTextNatives, IdleStateAndTheCurrentLanguage) {
  NativesApp app;
  // The item's position is the value the record's language field holds to select it; its text
  // gives the name before ';' and the code after it.
  const int32_t marker = app.code.FromHead(app.code.Text(kItemLanguage, "Deutsch;de"));
  const int32_t idle =
      app.Handler("idle", "function [b, c] = idle\nb = idlestate(false);\nc = idlestate;\n", {}, {kA, kB});
  const int32_t one = app.Handler("lang1", "function n = lang1\nn = kvcurrentlanguage;\n", {}, {kC});
  const int32_t two = app.Handler("lang2", "function [n, c] = lang2\n[n, c] = kvcurrentlanguage;\n", {}, {kC, kD});
  app.Load();
  // Preset to 1 so the check below shows idlestate(false) clearing it; both outputs then read 0.
  app.record()->idleAllowed = 1;
  ASSERT_EQ(app.Call(idle), kOk);
  EXPECT_EQ(app.record()->idleAllowed, 0);
  EXPECT_EQ(app.Scalar(kA), 0);
  EXPECT_EQ(app.Scalar(kB), 0);

  // -2 selects no language, so kvcurrentlanguage has nothing to return.
  app.record()->language = -2;
  EXPECT_EQ(app.Call(one), kUndefElement) << "no current language";
  app.record()->language = marker;
  ASSERT_EQ(app.Call(one), kOk);
  EXPECT_EQ(app.Text(kC), "Deutsch");
  ASSERT_EQ(app.Call(two), kOk);
  EXPECT_EQ(app.Text(kC), "Deutsch");
  EXPECT_EQ(app.Text(kD), "de");
}

TEST(InstanceTextNatives, ClfAndRedrawBelongToPlainCode) {
  NativesApp app;
  const int32_t clf = app.Handler("doclf", "function doclf\nclf;\n", {}, {});
  const int32_t redraw = app.Handler("doredraw", "function doredraw\nredraw;\n", {}, {});
  app.Load();
  // Handlers may not call clf or redraw; the plain-code test below uses clf in a script.
  EXPECT_EQ(app.Call(clf), kBadContext);
  EXPECT_EQ(app.Call(redraw), kBadContext);
}

// ---------------------------------------------------------------------------
// Layout.

struct LayoutApp : NativesApp {
  // Item positions of the three figures titled a, b and c, which Layout uses to print a subplot's
  // figure by its title.
  int32_t figure[3] = {};
  // An init text comes before the figures, where the instance's items lie.
  explicit LayoutApp(const char* initText = nullptr) {
    // The init text has to come before the figures for the instance's items to follow it.
    if (initText != nullptr) code.Text(kItemInitText, initText);
    const int32_t draw = nextFunction++;
    Function(draw, "drawnothing", "function drawnothing\n");
    const char* titles[] = {"a", "b", "c"};
    for (int k = 0; k < 3; ++k) {
      figure[k] = code.FromHead(code.Text(kItemFigure, titles[k]));
      // Every figure gets a draw handler running the same empty function.
      code.Handler(kItemDraw, {draw, {}, {}});
    }
  }
  std::string Layout() {
    std::string text;
    const InstanceRecord* r = record();
    for (int32_t i = 0; i < r->rows; ++i) {
      if (i > 0) text += '\n';
      for (int32_t j = 0; j < r->columns; ++j) {
        if (j > 0) text += '\t';
        const int32_t f = GetSubplotFigure(block(), instance, i, j);
        text += f == kFigureMissing ? "???"
                : f == kFigureNone  ? "-"
                : f == figure[0]    ? "a"
                : f == figure[1]    ? "b"
                                    : "c";
      }
    }
    return text;
  }
  // Character cells of 8 x 16 pixels, y running down, for the layouts in cells.
  void UseCellsOf8By16() {
    // The block's device is copied into the member and the block pointed at the copy, so only this
    // app's drawing sees the new cell size, and only while the app lives.
    device = *block()->device;
    device.cellWidth = 8;
    device.cellHeight = 16;
    device.yUp = 0;
    block()->device = &device;
  }
  DrawingDevice device{};
};

TEST(LayoutNatives, SubplotsSetsTheGridFromTheTextAndReadsItBack) {
  LayoutApp app;
  const int32_t set = app.Handler("setlayout", "function t = setlayout(s)\nsubplots(s);\nt = subplots;\n", {kA}, {kB});
  app.Load();
  struct Case {
    const char* text;
    const char* layout;
    const char* readBack;
  };
  const Case kCases[] = {
      {"a\tb\nc", "a\tb\nc\t-", "a\tb\nc\t"},
      {"b\tzz", "b\t???", "b\t"},
      {"\tc\n\t", "-\tc\n-\t-", "\tc\n\t"},
      {"a\r\n", "a\n-\n-", "a\n\n"},
  };
  // Two rows of 13 are more than the 25 subplots there are: the grid keeps
  // 12 columns and the 13th name has no place.
  std::string wide = "a", wideLayout = "a", wideBack = "a";
  // The first row gets 13 names, a and then twelve b; the expected layout keeps only eleven b, 2
  // rows of 12 making 24 subplots.
  for (int k = 1; k < 13; ++k) wide += "\tb";
  for (int k = 1; k < 12; ++k) wideLayout += "\tb", wideBack += "\tb";
  wide += "\nc";
  wideLayout += "\nc";
  wideBack += "\nc";
  // The second row holds only c, so its other eleven cells are empty.
  for (int k = 1; k < 12; ++k) wideLayout += "\t-", wideBack += "\t";
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  // The wide strings outlive the loop, so their c_str pointers stay valid in `cases`.
  cases.push_back({wide.c_str(), wideLayout.c_str(), wideBack.c_str()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EngineContext* ctx = RuntimeEngine(app.block());
    ASSERT_EQ(PushStringFromBytes(ctx, -1, c.text), kOk);
    // The text goes into variable a, which the setlayout handler reads as s.
    ASSERT_EQ(app.StoreTop(kA), kOk);
    // Cleared first so the flag check sees only what this call set.
    app.block()->callContext.statusFlags = 0;
    ASSERT_EQ(app.Call(set), kOk);
    EXPECT_EQ(app.Flags() & 3, 3) << "the list changed and a redraw asked for";
    EXPECT_EQ(app.Layout(), c.layout);
    EXPECT_EQ(app.Text(kB), c.readBack);
    // Variable 100 is written by the call; its first two values are the grid's rows and columns.
    const Matrix pl = app.Get(100);
    ASSERT_GE(pl.n, 2) << "_pl written";
    EXPECT_EQ(pl.v[0], app.record()->rows);
    EXPECT_EQ(pl.v[1], app.record()->columns);
  }
}

TEST(LayoutNatives, SubplotsReadsFailWithDataOverflowWhenTheTextBufferIsFull) {
  LayoutApp app;
  app.Load();
  // A 1 x 2 grid with figure a in the first cell reads back as the text "a\t".
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  ASSERT_EQ(SetSubplotFigure(app.block(), app.instance, 0, 0, app.figure[0], false), kOk);
  EngineContext* ctx = RuntimeEngine(app.block());
  CallContextRecord* call = &app.block()->callContext;
  call->instance = app.instance;
  // Room for all but a few bytes of the text "a\t" and its margin.
  int64_t bytes = 0;
  Cell* free = nullptr;
  ASSERT_EQ(GetFreeDataSpace(ctx, &bytes, &free), kOk);
  double* filler = nullptr;
  // The first filler takes all but 16 cells of the free data space.
  ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(bytes / 8 - 16), &filler, nullptr), kOk);
  ASSERT_EQ(GetFreeDataSpace(ctx, &bytes, &free), kOk);
  double* pad = nullptr;
  // The pad then takes all but 48 bytes of what remains, when there is that much, leaving too
  // little room for the text the read returns.
  const int32_t keep = static_cast<int32_t>((bytes - 8 * 6) / 8);
  ASSERT_EQ(PushDoubleMatrix(ctx, 1, std::max(keep, 0), &pad, nullptr), kOk);
  // The read leaves nothing on the stack when it fails.
  EXPECT_EQ(SubplotsNative(ctx, 0, 1, call), kDataStackFull);
  (void)DropArgsUnderResults(ctx, 0, 2);
  ASSERT_EQ(SubplotsNative(ctx, 0, 1, call), kOk) << "with room it reads";
  uint8_t* text = nullptr;
  int64_t n = 0;
  ASSERT_EQ(EncodeCharArgInPlace(ctx, 0, false, &text, &n), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n)), "a\t");
  (void)DropArgsUnderResults(ctx, 0, 1);
}

TEST(LayoutNatives, SubplotpropsSetsAndReadsFlagsLimitsAndViews) {
  LayoutApp app;
  const int32_t set = app.Handler("setprops", "function setprops(p)\nsubplotprops(p);\n", {kA}, {});
  const int32_t set3 = app.Handler("setviews", "function setviews(p, v)\nsubplotprops(p, v);\n", {kA, kB}, {});
  const int32_t read = app.Handler("readprops", "function [p, v] = readprops\n[p, v] = subplotprops;\n", {}, {kC, kD});
  app.Load();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  // Values go in through the variables the handlers read.
  const auto put = [&](int32_t id, const char* text) {
    EngineContext* ctx = RuntimeEngine(app.block());
    ASSERT_EQ(PushStringFromBytes(ctx, -1, text), kOk);
    ASSERT_EQ(Str2objNative(ctx, 1, 1, nullptr), kOk) << text;
    ASSERT_EQ(app.StoreTop(id), kOk);
  };
  // Subplot 0: log x, y grid, full grid, no frame, legend in corner 1, fixed
  // limits, and the no-margin bit, which is not applied.
  const uint32_t flags0 =
      kStateLogX | kStateGridY | kStateGridFull | kStateNoFrame | kStateLegend | kStateLegendLeft | kStateNoMargin;
  // Row 0 is subplot 0: flags, then the x and y limits; row 1 sets subplot 1's flags to 8192,
  // which is 0x2000.
  put(kA, ("[" + std::to_string(flags0) + " 1 10 -2 2; 8192 0 0 0 0]").c_str());
  SubplotRecord* s = &app.record()->subplots[0];
  // With the scale type fixed, the log-x flag is applied through that fixed type, as the check
  // below expects.
  SetScaleTypeFixed(s, true);
  // Kept so the check below can show that kStateNoMargin left the margin option alone.
  const int32_t marginBefore = GetPlotOptions(s) & kOptionMargin;
  app.block()->callContext.statusFlags = 0;
  ASSERT_EQ(app.Call(set), kOk);
  EXPECT_EQ(app.Flags() & 3, 3);
  s = &app.record()->subplots[0];
  int32_t scale = 0;
  GetScaleFlags(s, &scale);
  EXPECT_EQ(scale & kScaleAxisTypes, kScaleLogX) << "set through the fixed scale type";
  EXPECT_EQ(s->scaleTypeExplicit != 0, true);
  EXPECT_EQ(GetPlotOptions(s) & kOptionMargin, marginBefore) << "kStateNoMargin leaves the margin";
  ASSERT_EQ(app.Call(read), kOk);
  Matrix p = app.Get(kC);
  // One row per subplot, five columns: flags followed by four limits.
  ASSERT_EQ(p.m, 2);
  ASSERT_EQ(p.n, 5);
  // All as set but the no-margin bit, which was not applied.
  EXPECT_EQ(static_cast<uint32_t>(p.at(0, 0)), flags0 & ~kStateNoMargin);
  // Read back through the logarithmic mapping.
  EXPECT_DOUBLE_EQ(p.at(0, 1), 1);
  EXPECT_DOUBLE_EQ(p.at(0, 2), 10);
  EXPECT_DOUBLE_EQ(p.at(0, 3), -2);
  EXPECT_DOUBLE_EQ(p.at(0, 4), 2);
  EXPECT_EQ(static_cast<uint32_t>(p.at(1, 0)) & 0x6000u, 0x2000u) << "reading back 0x2000 gives 0x2000";
  // Subplot 1 has no fixed limits, so its four limits read 0.
  for (int j = 1; j < 5; ++j) EXPECT_EQ(p.at(1, j), 0) << "limits of axes not fixed read 0";
  EXPECT_EQ(app.Get(kD).m, 0) << "no 3-D subplot";

  // Wrong shapes and a 3-D row naming no subplot.
  put(kA, "[1 0 1 0 1]");
  EXPECT_EQ(app.Call(set), kBadSize) << "one row for two subplots";
  // Five columns are needed; four fail.
  put(kA, "[1 0 1 0; 1 0 1 0]");
  EXPECT_EQ(app.Call(set), kBadSize) << "4 columns";
  // An empty p, so the calls below test only the view row in b.
  put(kA, "[]");
  put(kB, "zeros(1, 16)");
  EXPECT_EQ(app.Call(set3), kBadSize) << "16 columns";
  // The first column names the subplot, counting from 0; with two subplots, 2 names none.
  put(kB, "[2, zeros(1, 16)]");
  EXPECT_EQ(app.Call(set3), kIndexOutOfRange);

  // A 3-D subplot's view goes out and back in.
  s = &app.record()->subplots[1];
  SetSubplot3D(s, true);
  InitCamera(s);
  ASSERT_EQ(app.Call(read), kOk);
  Matrix v = app.Get(kD);
  ASSERT_EQ(v.m, 1);
  ASSERT_EQ(v.n, 17);
  // Column 0 names subplot 1, the only 3-D one.
  EXPECT_EQ(v.at(0, 0), 1);
  std::string row = "[1";
  // The row is fed back as read, except column 2 set to 1; std::to_string prints six decimals, so
  // those values go back rounded.
  for (int j = 1; j < 17; ++j) row += " " + std::to_string(j == 2 ? 1.0 : v.at(0, j));
  put(kB, (row + "]").c_str());
  ASSERT_EQ(app.Call(set3), kOk);
  EXPECT_EQ(app.record()->subplots[1].orthographic, 1) << "column 2 is the projection";
}

// What subplotprops reads it takes back unchanged, also from subplots
// that have no scale or title yet, whose frame and label do not show yet.
TEST(LayoutNatives, SubplotpropsTakesBackWhatItReads) {
  LayoutApp app;
  const int32_t again = app.Handler("again", "function again\nsubplotprops(subplotprops);\n", {}, {});
  app.Load();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  SubplotRecord* s = &app.record()->subplots[1];
  // Subplot 1 gets grid options and a title, while subplot 0 keeps its defaults, so both kinds are
  // tried.
  SetPlotOptions(s, kOptionGridFull | kOptionGridY, kOptionGridLevels | kOptionGridY);
  SetSubplotTitle(s, "t", 1);
  // What the renderer reads of the options: frame, label, margin, legend
  // and its corner, the axis grids and the grid level (none either way).
  const auto shown = [&](int k) {
    // Masks out the grid-none bit, which counts as no grid either way.
    return app.record()->subplots[k].plotOptions & (kStatePlotOptions & ~kOptionGridNone);
  };
  int32_t before[2] = {};
  for (int k = 0; k < 2; ++k) before[k] = shown(k);
  ASSERT_EQ(app.Call(again), kOk);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(shown(k), before[k]) << k;
  EXPECT_NE(shown(0) & kOptionFrame, 0) << "the frame stays for the first plot";
}

TEST(LayoutNatives, PositionsSizesAndSpringsInCharacterCells) {
  for (const bool yUp : {false, true}) {
    SCOPED_TRACE(yUp ? "y up" : "y down");
    LayoutApp app;
    const int32_t setpos =
        app.Handler("setpos", "function p = setpos(q)\nsubplotpos(q);\np = subplotpos;\n", {kA}, {kB});
    const int32_t readpos = app.Handler("readpos", "function p = readpos\np = subplotpos;\n", {}, {kB});
    app.Load();
    DrawingDevice device = *app.block()->device;
    device.cellWidth = 10;
    device.cellHeight = 20;
    device.yUp = yUp ? 1 : 0;
    app.block()->device = &device;
    InstanceRecord* r = app.record();
    // The box's left and right are 5 and 405; its top is 0 with y running down and 300 with y up,
    // and its bottom the other way round.
    r->box[0] = 5;
    r->box[1] = 405;
    r->box[2] = yUp ? 300 : 0;
    r->box[3] = yUp ? 0 : 300;
    ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
    ASSERT_EQ(app.Call(readpos), kOk);
    // A plain grid has no stored positions, so the read returns an empty matrix.
    EXPECT_EQ(app.Get(kB).m, 0) << "a grid has no positions";

    EngineContext* ctx = RuntimeEngine(app.block());
    double* q = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 2, 4, &q, nullptr), kOk);
    // Row by row, each subplot's left, right, top and bottom in cells, measured from the box's
    // left and top.
    const double kRects[8] = {0, 20, 0, 5, 20, 40, 5, 10};
    std::copy(kRects, kRects + 8, q);
    ASSERT_EQ(app.StoreTop(kA), kOk);
    ASSERT_EQ(app.Call(setpos), kOk);
    r = app.record();
    EXPECT_EQ(r->freeLayout, 1);
    EXPECT_EQ(r->rows, 2);
    EXPECT_EQ(r->columns, 1);
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(std::vector<double>(r->springs[k], r->springs[k] + 6), (std::vector<double>{1, 1, 0, 1, 1, 0})) << k;
    double left = 0, right = 0, top = 0, bottom = 0;
    GetSubplotPixelRect(&r->subplots[1], &left, &right, &top, &bottom);
    // Subplot 1: left 5 + 20 * 10 = 205 and right 5 + 40 * 10 = 405 pixels; its top is 100 pixels
    // from the top, i.e. 300 - 100 = 200 with y up.
    EXPECT_EQ(left, 5 + 20 * 10);
    EXPECT_EQ(right, 5 + 40 * 10);
    EXPECT_EQ(top, yUp ? 300 - 5 * 20 : 5 * 20);
    EXPECT_EQ(bottom, yUp ? 300 - 10 * 20 : 10 * 20);
    const Matrix back = app.Get(kB);
    ASSERT_EQ(back.m, 2);
    // The positions read back in cells exactly as they were set.
    EXPECT_EQ(back.v, std::vector<double>(kRects, kRects + 8));
  }
}

TEST(LayoutNatives, SubplotsizeInCellsAndPixels) {
  LayoutApp app;
  const int32_t cells = app.Handler("cells", "function v = cells(w)\nsubplotsize(w);\nv = subplotsize;\n", {kA}, {kB});
  const int32_t pixels = app.Handler(
      "pixels", "function [w, h] = pixels(a, b)\nsubplotsize(a, b);\n[w, h] = subplotsize;\n", {kA, kB}, {kC, kD});
  app.Load();
  app.UseCellsOf8By16();
  const auto put = [&](int32_t id, std::vector<double> v) {
    EngineContext* ctx = RuntimeEngine(app.block());
    double* q = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, 1, static_cast<int32_t>(v.size()), &q, nullptr), kOk);
    std::copy(v.begin(), v.end(), q);
    ASSERT_EQ(app.StoreTop(id), kOk);
  };
  put(kA, {10, 5});
  ASSERT_EQ(app.Call(cells), kOk);
  // Ten cells of 8 pixels and five cells of 16 pixels both give 80 pixels.
  EXPECT_EQ(app.record()->box[1] - app.record()->box[0], 80);
  EXPECT_EQ(app.record()->box[3] - app.record()->box[2], 80);
  EXPECT_EQ(app.Get(kB).v, (std::vector<double>{10, 5})) << "what was set";
  put(kA, {10.5, 5});
  ASSERT_EQ(app.Call(cells), kOk);
  // 10.5 cells are 84 pixels, and they read back as 10.5, so a size can be set from what was read.
  EXPECT_EQ(app.Get(kB).v, (std::vector<double>{10.5, 5})) << "setting what was read changes nothing";
  put(kA, {81});
  put(kB, {30});
  // The two-argument form gives pixels and reads back in pixels: 81 and 30.
  ASSERT_EQ(app.Call(pixels), kOk);
  EXPECT_EQ(app.Scalar(kC), 81);
  EXPECT_EQ(app.Scalar(kD), 30);
  put(kA, {0});
  // A zero width is refused as a bad argument, a three-element vector as a bad size.
  EXPECT_EQ(app.Call(pixels), kBadArg);
  put(kA, {1, 2, 3});
  EXPECT_EQ(app.Call(cells), kBadSize);
}

// A setting call with an output returns the layout it made, as a reading
// call would; a handler that makes them three times in a row finds them so
// each time.
TEST(LayoutNatives, SettingFormsReturnTheNewLayout) {
  LayoutApp app;
  const int32_t set = app.Handler("setall",
                                  "function [a, b, c, d] = setall\n"
                                  "a = subplotpos([0 20 0 5; 20 40 5 10]);\n"
                                  "b = subplotsize([50 12]);\n"
                                  "c = subplotspring([0 0 0 0 0 0; 1 1 1 1 1 1]);\n"
                                  "[w, h] = subplotsize(200, 96);\n"
                                  "d = [w h subplotsize];\n",
                                  {}, {kA, kB, kC, kD});
  app.Load();
  app.UseCellsOf8By16();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  // Each round starts from the layout the previous one left, yet gets the same results.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(app.Call(set), kOk);
    EXPECT_EQ(app.Get(kA).v, (std::vector<double>{0, 20, 0, 5, 20, 40, 5, 10}));
    EXPECT_EQ(app.Get(kB).v, (std::vector<double>{50, 12}));
    // An all-zero group of three reads back as 0.5 0.5 1, and an all-one group as 1 1 0.
    EXPECT_EQ(app.Get(kC).v, (std::vector<double>{0.5, 0.5, 1, 0.5, 0.5, 1, 1, 1, 0, 1, 1, 0}));
    // 200 x 96 pixels are 25 x 6 cells of 8 x 16.
    EXPECT_EQ(app.Get(kD).v, (std::vector<double>{200, 96, 25, 6}));
  }
}

// Sizes and positions that are not finite, or lie past any window, fail
// with "Bad argument" before anything changes.
TEST(LayoutNatives, LayoutsNoWindowCanShowAreRefusedAndChangeNothing) {
  LayoutApp app;
  const char* kCalls[] = {
      "subplotsize(Inf, 5)",
      "subplotsize(1e300, 1e300)",
      "subplotsize(NaN, 5)",
      "subplotsize(5, -Inf)",
      "subplotsize([1e9 2])",
      "subplotsize([NaN 2])",
      "subplotpos([NaN NaN NaN NaN; 0 1 0 1])",
      "subplotpos([0 1 0 1; 0 1e9 0 1])",
      "subplotpos([0 1 0 1; 0 1 -Inf 1])",
  };
  std::vector<int32_t> handlers;
  for (const char* call : kCalls) {
    const std::string name = "f" + std::to_string(handlers.size());
    // Handlers are named f0, f1, ... so each call compiles into its own function.
    handlers.push_back(app.Handler(name.c_str(), "function " + name + "\n" + call + ";\n", {}, {}));
  }
  const int32_t start = app.Handler("start", "function start\nsubplotpos([0 20 0 5; 20 40 5 10]);\n", {}, {});
  app.Load();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  ASSERT_EQ(app.Call(start), kOk);
  const auto layout = [&] {
    const InstanceRecord* r = app.record();
    std::vector<double> v(r->box, r->box + 4);
    // The box and both subplots' rectangles, compared after every refused call.
    for (int k = 0; k < 2; ++k) v.insert(v.end(), r->subplots[k].subplotRect, r->subplots[k].subplotRect + 4);
    return v;
  };
  const std::vector<double> before = layout();
  for (size_t k = 0; k < handlers.size(); ++k) {
    EXPECT_EQ(app.Call(handlers[k]), kBadArg) << kCalls[k];
    // Nothing may have changed, not even in part.
    EXPECT_EQ(layout(), before) << kCalls[k];
  }
}

TEST(LayoutNatives, SubplotspringClampsAndNormalisesEachGroup) {
  LayoutApp app;
  const int32_t set =
      app.Handler("springs", "function s = springs(t)\nsubplotspring(t);\ns = subplotspring;\n", {kA}, {kB});
  app.Load();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 3), kOk);
  EngineContext* ctx = RuntimeEngine(app.block());
  // Three subplots, six values each; a group of three 0 reads 0.5 0.5 1, 2 0 0 reads 1 0.5 0.5, 0
  // 0.3 -1 reads 0.5 1 0.5, and 0.2 NaN 0.7 reads 0.2 0 0.7, while in-range values stay as they
  // are.
  const double kIn[18] = {0, 0, 0, 1, 1, 1, 2, 0, 0, 0, 0.3, -1, 0.2, NAN, 0.7, 0.25, 0.5, 0.75};
  const double kWant[18] = {0.5, 0.5, 1, 1, 1, 0, 1, 0.5, 0.5, 0.5, 1, 0.5, 0.2, 0, 0.7, 0.25, 0.5, 0.75};
  double* q = nullptr;
  ASSERT_EQ(PushDoubleMatrix(ctx, 3, 6, &q, nullptr), kOk);
  std::copy(kIn, kIn + 18, q);
  ASSERT_EQ(app.StoreTop(kA), kOk);
  ASSERT_EQ(app.Call(set), kOk);
  // Setting springs also makes the layout free.
  EXPECT_EQ(app.record()->freeLayout, 1);
  EXPECT_EQ(app.Get(kB).v, std::vector<double>(kWant, kWant + 18));
}

TEST(LayoutNatives, SubplotparamStoresAndReadsEverySubplotsParameter) {
  LayoutApp app;
  const int32_t set =
      app.Handler("params", "function p = params\np = subplotparam({1, 'two'});\nq = subplotparam;\n", {}, {kA});
  const int32_t read = app.Handler(
      "readparams", "function [x, y] = readparams\nq = subplotparam;\nx = q{1};\ny = q{2};\n", {}, {kB, kC});
  app.Load();
  ASSERT_EQ(SetGridShape(app.block(), app.instance, 1, 2), kOk);
  ASSERT_EQ(app.Call(set), kOk);
  // q{1} and q{2} are the parameters of the first and second subplot.
  ASSERT_EQ(app.Call(read), kOk);
  EXPECT_EQ(app.Scalar(kB), 1);
  EXPECT_EQ(app.Text(kC), "two");
}

// ---------------------------------------------------------------------------
// Instances.

TEST(InstanceNatives, KvcallFeedsTheTargetsVariablesAndWritesItsOutputBack) {
  NativesApp app;
  // The caller's handlers, in the first instance.
  const int32_t call =
      app.Handler("callother", "function r = callother(id)\nr = kvcall(id, 'scale', 10);\n", {kA}, {kB});
  const int32_t self =
      app.Handler("whoami", "function [i, all] = whoami\ni = kvcurrentinstance;\nall = kvinstances;\n", {}, {kC, kD});
  const int32_t title =
      app.Handler("othertitle", "function t = othertitle(id)\nt = kvinstancetitle(id);\n", {kA}, {kC});
  const int32_t missing = app.Handler("missing", "function r = missing(id)\nr = kvcall(id, 'nothere');\n", {kA}, {kB});
  const int32_t few = app.Handler("few", "function r = few(id)\nr = kvcall(id, 'few');\n", {kA}, {kB});
  const int32_t nofn = app.Handler("nofn", "function r = nofn(id)\nr = kvcall(id, 'nofunction');\n", {kA}, {kB});
  const int32_t callSelf =
      app.Handler("callself", "function r = callself\nr = kvcall(kvcurrentinstance, 'selfscale', 5);\n", {}, {kB});
  // The caller exports too: kvcall on itself works as on any other instance.
  app.code.Named(kItemNamedFunction, "selfscale", {400, {kC, kD}, {kC}});
  // The target: variables x and y, an export "scale" of [x, r] = f(x, y, k).
  int32_t target = 0;
  // A second instance whose variables x and y exist only in its own set.
  ASSERT_EQ(CreateInstance(app.block(), &target), kOk);
  constexpr int32_t kX = 210, kY = 211;
  for (const auto& [id, name] : {std::pair{kX, "x"}, std::pair{kY, "y"}}) {
    ASSERT_EQ(AddName(RuntimeNameTable(app.block()), id, name, 0), kOk);
    ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(app.block()), target, id, 0), kOk);
  }
  // The set's history is reset after adding its variables.
  ASSERT_EQ(ResetVariableSetHistory(RuntimeVariableStore(app.block()), target), kOk);
  app.Function(400, "scaleit", "function [z, r] = scaleit(x, y, k)\nz = x * k + y; r = nargin;\n");
  app.Function(401, "fewer", "function [z, r] = fewer(x, y)\nz = 1; r = 2;\n");
  app.code.Head(target, 0, "target");
  app.code.Text(kItemTitle, "Target app");
  // The export runs scaleit with x and y first and the call's 10 as k, and writes its first result
  // to x.
  app.code.Named(kItemNamedFunction, "scale", {400, {kX, kY}, {kX}});
  // Three outputs are declared, but fewer has only two.
  app.code.Named(kItemNamedFunction, "few", {401, {kX, kY}, {kX, kY, kA}});
  // An export without a function (-1).
  app.code.Named(kItemNamedFunction, "nofunction", {-1, {}, {}});
  app.Load();
  const auto setScalar = [&](int32_t instance, int32_t id, double v) {
    EngineContext* ctx = RuntimeEngine(app.block());
    ASSERT_EQ(PushRealScalar(ctx, v), kOk);
    // Stores the pushed scalar into the given instance's variable the way a handler output would
    // be stored.
    ASSERT_EQ(StoreHandlerOutput(app.block(), instance, false, id), kOk);
    (void)DropArgsUnderResults(ctx, 0, 1);
  };
  setScalar(target, kX, 2);
  setScalar(target, kY, 3);
  setScalar(app.instance, kA, target);
  setScalar(app.instance, kC, 1);
  setScalar(app.instance, kD, 1);

  ASSERT_EQ(app.Call(call), kOk);
  // x = 2 * 10 + 3 = 23, and nargin is 3, which comes back as r into b.
  EXPECT_EQ(VariableScalar(app.block(), target, kX), 2 * 10 + 3) << "the first result went into the target";
  EXPECT_EQ(app.Scalar(kB), 3) << "the second came back: three inputs, the variables first";
  // Only the instance whose variables changed is marked for a redraw.
  EXPECT_EQ(FindInstanceRecord(app.block(), target)->needsRedraw, 1);
  EXPECT_EQ(FindInstanceRecord(app.block(), app.instance)->needsRedraw, 0);
  ASSERT_EQ(app.Call(callSelf), kOk);
  // c = 1 * 5 + 1 = 6; this time the caller's own variables changed, so it needs a redraw too.
  EXPECT_EQ(app.Scalar(kC), 1 * 5 + 1);
  EXPECT_EQ(app.Scalar(kB), 3);
  EXPECT_EQ(FindInstanceRecord(app.block(), app.instance)->needsRedraw, 1);

  ASSERT_EQ(app.Call(self), kOk);
  EXPECT_EQ(app.Scalar(kC), app.instance);
  const Matrix all = app.Get(kD);
  ASSERT_EQ(all.m, 1);
  // The list holds 0, the caller and the target, in that order.
  EXPECT_EQ(all.v, (std::vector<double>{0, static_cast<double>(app.instance), static_cast<double>(target)}));

  ASSERT_EQ(app.Call(title), kOk);
  EXPECT_EQ(app.Text(kC), "Target app");

  EXPECT_EQ(app.Call(missing), kUndefElement);
  EXPECT_EQ(app.Call(nofn), kIllegal);
  EXPECT_NE(app.Call(few), kOk) << "two results where three are declared";
  // 999 is no instance.
  setScalar(app.instance, kA, 999);
  EXPECT_EQ(app.Call(call), kNonexistentInstance);
  EXPECT_NE(app.Call(title), kOk);
}

TEST(InstanceNatives, ABadInstanceIdRaisesItsIdentifier) {
  NativesApp app;
  const int32_t probe = app.Handler(
      "probe", "function r = probe\ntry\nkvinstancetitle(12345);\nr = 'none';\ncatch\n[m, r] = lasterr;\nend\n", {},
      {kA});
  const int32_t only = app.Handler("only", "function v = only\nv = kvinstances;\n", {}, {kB});
  app.Load();
  ASSERT_EQ(app.Call(probe), kOk);
  EXPECT_EQ(app.Text(kA), "kv:badInstanceId");
  ASSERT_EQ(app.Call(only), kOk);
  EXPECT_EQ(app.Get(kB).m, 1);
}

// ---------------------------------------------------------------------------
// The input dialog.

struct DialogApp : NativesApp {
  // The host records the idle state while the dialog is shown; Answer queues an accepted text,
  // Cancel a cancellation.
  DialogApp() { host.WatchIdleOf(instance); }
  void Answer(const char* text) { host.QueueDialogAnswer({true, text}); }
  void Cancel() { host.QueueDialogAnswer({false, ""}); }
};

TEST(DialogNative, EditedTextsAreReadAsDataUntilOneFits) {
  DialogApp app;
  const int32_t ask = app.Handler("ask", "function [x, ok] = ask\n[x, ok] = dialog('x?', 1);\n", {}, {kA, kB});
  const int32_t askOne = app.Handler("askone", "function x = askone\nx = dialog('x?', 1);\n", {}, {kA});
  const int32_t two =
      app.Handler("two", "function [u, v] = two\n[u, v] = dialog('u, v?', 'text', [1 2]);\n", {}, {kC, kD});
  app.Load();
  // Set to 2 so the checks show the dialog holding it at 0 while shown and giving it back
  // afterwards.
  app.record()->idleState = 2;
  app.Answer("2");
  ASSERT_EQ(app.Call(ask), kOk);
  EXPECT_EQ(app.Scalar(kA), 2);
  EXPECT_EQ(app.Scalar(kB), 1);
  ASSERT_EQ(app.host.dialogsShown().size(), 1u);
  EXPECT_EQ(app.host.dialogsShown()[0].prompt, "x?");
  // The dialog opens with the default value shown as text.
  EXPECT_EQ(app.host.dialogsShown()[0].text, "1");
  EXPECT_EQ(app.host.dialogsShown()[0].idleState, 0) << "idle processing held off while shown";
  EXPECT_EQ(app.record()->idleState, 2) << "and given back";

  // Two values for one, a function call and a text that does not compile
  // each show the dialog again with what was typed.
  app.Answer("2, 3");
  app.Answer("sin(1)");
  app.Answer("(");
  app.Answer("[4 5]");
  ASSERT_EQ(app.Call(ask), kOk);
  EXPECT_EQ(app.Get(kA).v, (std::vector<double>{4, 5}));
  ASSERT_EQ(app.host.dialogsShown().size(), 5u);
  // Dialog 1 showed "1"; after "2, 3" is refused, dialog 2 shows it again; then "sin(1)" and "(",
  // until "[4 5]" is accepted as the fifth.
  EXPECT_EQ(app.host.dialogsShown()[2].text, "2, 3");

  app.Cancel();
  ASSERT_EQ(app.Call(ask), kOk);
  EXPECT_EQ(app.Get(kA).m, 0) << "[] when cancelled";
  EXPECT_EQ(app.Scalar(kB), 0);
  app.Cancel();
  // With no output for the flag, a cancel stops the handler.
  EXPECT_EQ(app.Call(askOne), kCancelled) << "cancelled without its flag: the handler stops as cancelled";

  app.Answer("'new', [3 4]");
  ASSERT_EQ(app.Call(two), kOk);
  EXPECT_EQ(app.Text(kC), "new");
  EXPECT_EQ(app.Get(kD).v, (std::vector<double>{3, 4}));
  // The defaults are shown as one comma-separated text, with the matrix written as [1,2].
  EXPECT_EQ(app.host.dialogsShown().back().text, "'text', [1,2]");
}

// The values are shown with "NPrec" significant digits, 15 without options;
// at 17 or more every value shows the digits that read back the same.
TEST(DialogNative, TheValuesShowWithTheOptionsPrecision) {
  struct Case {
    const char* call;
    const char* text;
  };
  // The rows show NPrec 3.9 acting like 3, 0 giving one digit, and type suffixes such as "single",
  // "int8" and "j" for the imaginary part.
  const Case kCases[] = {
      {"dialog('x?', 0.1 + 0.2)", "0.3"},
      {"dialog(dialogset('NPrec', 4), pi)", "3.142"},
      {"dialog(dialogset('NPrec', 3.9), [pi -1e20])", "[3.14,-1e+20]"},
      {"dialog(dialogset('NPrec', 2), single(2/3))", "0.67single"},
      {"dialog(dialogset('NPrec', 2), 123456)", "1.2e+05"},
      {"dialog(dialogset('NPrec', 0), 0.25)", "0.2"},
      {"dialog(dialogset('NPrec', 20), 0.1 + 0.2)", "0.30000000000000004"},
      {"dialog(dialogset('NPrec', 3), int8(100))", "100int8"},
      {"dialog(dialogset('NPrec', 3), 1/3 + 2i/3)", "0.333+0.667j"},
  };
  for (const Case& c : kCases) {
    DialogApp app;
    const int32_t h = app.Handler("ask", std::string("function x = ask\nx = ") + c.call + ";\n", {}, {kA});
    app.Load();
    app.Answer("1");
    ASSERT_EQ(app.Call(h), kOk) << c.call;
    ASSERT_FALSE(app.host.dialogsShown().empty()) << c.call;
    EXPECT_EQ(app.host.dialogsShown().back().text, c.text) << c.call;
  }
}

TEST(DialogNative, MessagesOptionsAndOutputCounts) {
  DialogApp app;
  const int32_t message = app.Handler("message", "function b = message\nb = dialog('Go on?');\n", {}, {kA});
  const int32_t options = app.Handler(
      "options", "function x = options\nx = dialog(dialogset('Title', 'T', 'Prompt', 'P'), 5);\n", {}, {kA});
  const int32_t hidden = app.Handler(
      "hidden", "function [s, d] = hidden\ns = dialogset('Format', 'x');\nd = isfield(dialogset, 'Format');\n", {},
      {kB, kC});
  const int32_t tooMany =
      app.Handler("toomany", "function [a, b, c] = toomany\n[a, b, c] = dialog('x', 1);\n", {}, {kA, kB, kC});
  const int32_t tooFew = app.Handler("toofew", "function a = toofew\na = dialog('x', 1, 2);\n", {}, {kA});
  app.Load();
  // A message dialog takes no text; accepting it gives 1.
  app.Answer("");
  ASSERT_EQ(app.Call(message), kOk);
  EXPECT_EQ(app.Scalar(kA), 1);
  EXPECT_FALSE(app.host.dialogsShown().back().edit);
  EXPECT_EQ(app.host.dialogsShown().back().flag, 1);

  app.Answer("6");
  ASSERT_EQ(app.Call(options), kOk);
  EXPECT_EQ(app.Scalar(kA), 6);
  EXPECT_EQ(app.host.dialogsShown().back().title, "T");
  EXPECT_EQ(app.host.dialogsShown().back().prompt, "P");
  EXPECT_EQ(app.host.dialogsShown().back().text, "5");
  ASSERT_EQ(app.Call(hidden), kOk) << "the hidden option is settable";
  EXPECT_EQ(app.Scalar(kC), 0) << "and left out of the defaults";

  // Three outputs are more than dialog gives, and two values for one output are too few.
  EXPECT_EQ(app.Call(tooMany), kTooManyArgout);
  EXPECT_EQ(app.Call(tooFew), kTooFewArgout);
}

TEST(DialogNative, WithoutACallbackTheDialogCountsAsCancelled) {
  NativesApp app;
  const int32_t ask = app.Handler("ask", "function [x, ok] = ask\n[x, ok] = dialog('x?', 1);\n", {}, {kA, kB});
  const int32_t message = app.Handler("message", "function b = message\nb = dialog('Go on?');\n", {}, {kC});
  app.Load();
  // A NativesApp queues no answers, so the dialog counts as cancelled: x is [] and ok is 0.
  ASSERT_EQ(app.Call(ask), kOk);
  EXPECT_EQ(app.Get(kA).m, 0);
  EXPECT_EQ(app.Scalar(kB), 0);
  ASSERT_EQ(app.Call(message), kOk);
  EXPECT_EQ(app.Scalar(kC), 0);
}

TEST(DialogNative, ScratchMemoryUnder100BytesFails) {
  DialogApp app;
  app.Load();
  app.Answer("2");
  // A draw handler's dialog has only the room behind the open list: 80 bytes here.
  app.block()->currentList = {.key = app.instance, .offset = 0, .capacity = 10, .used = 0};
  void* scratch = nullptr;
  int64_t bytes = 0;
  GetRuntimeScratchMemory(app.block(), &scratch, &bytes);
  ASSERT_EQ(bytes, 80);
  EngineContext* ctx = RuntimeEngine(app.block());
  CallContextRecord* call = &app.block()->callContext;
  call->instance = app.instance;
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "x?"), kOk);
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  // Fails before the host shows anything, as the empty list of shown dialogs confirms.
  EXPECT_EQ(DialogNative(ctx, 2, 1, call), kPlotOverflow);
  // Closes the list again so it does not stay open for the rest of the app's life.
  app.block()->currentList.key = -1;
  EXPECT_TRUE(app.host.dialogsShown().empty());
}

}  // namespace

namespace {

// A plain-code script that changes the grid, clears it and then fills the
// list past the block's size: the run again in the grown block starts from
// the grid the first run left and must still draw the new grid alone.
TEST(PlainCodeNatives, ClfThenGrowthDrawsOnlyTheNewGridsSections) {
  const std::string script =
      "subplot(2, 2, 1); plot(1:3, [1 2 3]); subplot(2, 2, 4); plot(1:3, [3 2 1]);\n"
      "clf;\n"
      "subplot(1, 2, 1); plot(1:3, [1 1 1]); subplot(1, 2, 2); x = 1:20000; plot(x, sin(x));\n";
  AppSource app;
  std::string error;
  ASSERT_TRUE(ParseAppSource(script, "grow", &app, &error)) << error;
  std::vector<std::vector<uint8_t>> chunks;
  ASSERT_TRUE(BuildAppImage(app, &chunks, &error)) << error;
  // A block of 2^18 bytes, too small for the 20000-point curve, so the run must grow it.
  HeadlessHost host(int64_t{1} << 18);
  ASSERT_EQ(host.Restore(chunks), kOk);
  EXPECT_EQ(host.SetViewSize(0, 640, 480), kOk);
  ASSERT_EQ(host.Update(0), kOk);
  EXPECT_GT(host.grows(), 0) << "the curve did not fit the first block";
  const InstanceRecord* r = FindInstanceRecord(host.block(), 0);
  EXPECT_EQ(r->rows, 1);
  EXPECT_EQ(r->columns, 2);
  int32_t position = 0;
  EXPECT_TRUE(FindSectionMarker(host.block(), 0, 0, &position));
  EXPECT_TRUE(FindSectionMarker(host.block(), 0, 1, &position));
  // Sections 2 and 3 of the cleared 2 x 2 grid must not be drawn after the grow.
  for (int32_t n = 2; n < 4; ++n) EXPECT_FALSE(FindSectionMarker(host.block(), 0, n, &position)) << n;
  // The curve lies in the second subplot: its limits reach x = 20000.
  EXPECT_GE(r->subplots[1].maximum[0], 20000);
  // Subplot 0 keeps only its own three points.
  EXPECT_LE(r->subplots[0].maximum[0], 3);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Init texts.

TEST(InitText, GivesTheVariablesTheirValuesAndAppliesTheLayout) {
  // Plain names set variables, while _title, _plots and _plotparam set the title, the layout and
  // the subplot parameters; b is never assigned.
  LayoutApp app("a = 5; c = 'x'; _title = 'T'; _plots = sprintf('b\\tc'); _plotparam = {7, 8};");
  app.Load();
  ASSERT_EQ(ResetInstance(app.pp(), app.instance), kOk);
  EXPECT_EQ(app.record()->started, 1);
  EXPECT_EQ(app.Scalar(kA), 5);
  EXPECT_EQ(app.Text(kC), "x");
  EXPECT_EQ(app.Text(kB), "<undefined>") << "'_undef' is never stored";
  EXPECT_EQ(app.Layout(), "b\tc");
  EngineContext* ctx = RuntimeEngine(app.block());
  // 't' asks for the title text.
  ASSERT_EQ(PushInstanceText(app.block(), app.instance, 't', false), kOk);
  uint8_t* bytes = nullptr;
  int64_t n = 0;
  ASSERT_EQ(EncodeCharArgInPlace(ctx, 0, false, &bytes, &n), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(n)), "T");
  (void)DropArgsUnderResults(ctx, 0, 1);
  // Index 1 is the second parameter, 8.
  ASSERT_EQ(PushSubplotParameter(app.block(), app.instance, 1, false), kOk);
  double v = 0;
  ASSERT_EQ(PopRealScalar(ctx, &v), kOk);
  EXPECT_EQ(v, 8);
  // The function is gone: a second reset compiles it again.
  int32_t inputs = 0, outputs = 0;
  bool varargin = false, varargout = false;
  // The generated _d_ is removed after the reset, so it no longer resolves.
  EXPECT_NE(ResolveFunctionName(ctx, "_d_", nullptr, 0, false, &inputs, &outputs, &varargin, &varargout), kOk);
  (void)ClearError(ctx);
  ASSERT_EQ(ResetInstance(app.pp(), app.instance), kOk);
  EXPECT_EQ(app.Scalar(kA), 5);
}

TEST(InitText, AnInitTextHandlerTakesTheValuesAsItsInputs) {
  NativesApp app;
  const int32_t combine = app.nextFunction++;
  app.Function(combine, "combine", "function [c, d] = combine(a, b)\nc = a + 1; d = b;\n");
  app.code.Handler(kItemInitTextHandler, {combine, {kA, kB}, {kC, kD}});
  app.code.Text(kItemInitText, "a = 2;");
  app.Load();
  ASSERT_EQ(ResetInstance(app.pp(), app.instance), kOk);
  // a = 2 from the text goes in as the input a, so c = 2 + 1 = 3.
  EXPECT_EQ(app.Scalar(kC), 3);
  const Matrix d = app.Get(kD);
  EXPECT_EQ(d.m * d.n, 0) << "what the text left alone becomes empty";
  EXPECT_NE(d.m, -1) << "and is defined";
  EXPECT_EQ(app.Text(kA), "<undefined>") << "inputs of the handler are not stored";
}

TEST(InitText, FailuresOfTheGeneratedFunction) {
  NativesApp app;
  app.Load();
  EngineContext* ctx = RuntimeEngine(app.block());
  int32_t before = 0, after = 0;
  (void)GetDescriptorStackLength(ctx, &before);
  EXPECT_EQ(RunInitFunction(app.pp(), app.instance, "_none_", true), kOk) << "no init function";
  (void)GetDescriptorStackLength(ctx, &after);
  // Nothing is left on the descriptor stack when there is no init function.
  EXPECT_EQ(after, before);

  // 64 MiB of spaces is more than the compiler can take.
  const std::string huge(int64_t{64} << 20, ' ');
  EXPECT_EQ(CompileInitFunction(app.block(), app.instance, 0, "_d_", huge.data(), static_cast<int32_t>(huge.size())),
            kExhaustedRsrc);

  // A variable of the set without a name in the name table.
  HandlerApp unnamed;
  ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(unnamed.block()), unnamed.instance, 250, 0), kOk);
  ASSERT_EQ(ResetVariableSetHistory(RuntimeVariableStore(unnamed.block()), unnamed.instance), kOk);
  unnamed.code.Head(unnamed.instance, 0, "unnamed");
  unnamed.code.Text(kItemInitText, "x = 1;");
  unnamed.Load();
  // Variable 250 is in the set but has no name, so the start fails and started stays 0.
  EXPECT_EQ(ResetInstance(unnamed.pp(), unnamed.instance), kVarNotInSet);
  EXPECT_EQ(FindInstanceRecord(unnamed.block(), unnamed.instance)->started, 0);
}

// The image's names are written into the generated source: one that is no
// identifier would smuggle code into it, so the start fails before anything
// is compiled.
TEST(InitText, ANameThatIsNoIdentifierFailsAndCompilesNothing) {
  // Each is no identifier: a leading digit, a space, embedded code, a minus, a newline and two
  // bytes outside ASCII.
  const char* kBadNames[] = {"2x", "a b", "y=1;x", "a-b", "x\n", "\xc3\xa9"};
  for (const bool handler : {false, true}) {
    for (const char* bad : kBadNames) {
      SCOPED_TRACE(std::string(bad) + (handler ? " as a handler's input" : " as a variable"));
      HandlerApp app;
      app.Variables({{kA, "a"}, {kC, "c"}, {250, bad}});
      app.code.Head(app.instance, 0, "bad");
      if (handler) {
        app.Function(300, "takeit", "function c = takeit(v)\nc = 1;\n");
        app.code.Handler(kItemInitTextHandler, {300, {250}, {kC}});
      }
      app.code.Text(kItemInitText, "a = 1;");
      app.Load();
      EXPECT_EQ(ResetInstance(app.pp(), app.instance), kBadVarName);
      EXPECT_EQ(app.record()->started, 0);
      EXPECT_EQ(app.Text(kA), "<undefined>");
      EngineContext* ctx = RuntimeEngine(app.block());
      char message[128] = {};
      int64_t length = 0;
      // The error text must name the cause even though nothing was compiled.
      GetLastErrorText(ctx, kBadVarName, false, message, sizeof message, &length);
      EXPECT_NE(std::string(message).find("Bad variable name"), std::string::npos) << message;
      int32_t inputs = 0, outputs = 0;
      bool varargin = false, varargout = false;
      EXPECT_NE(ResolveFunctionName(ctx, "_d_", nullptr, 0, false, &inputs, &outputs, &varargin, &varargout), kOk)
          << "no init function was compiled";
      (void)ClearError(ctx);
    }
  }
  HandlerApp app;
  app.code.Head(app.instance, 0, "app");
  app.Load();
  // A space in the function's own name is refused too; 6 is the length of "a = 1;".
  EXPECT_EQ(CompileInitFunction(app.block(), app.instance, 0, "_d_ x", "a = 1;", 6), kBadVarName)
      << "the function's own name too";
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The library reader.

// A library source chunk: {offset; count; reported word; reserved; bytes}.
std::vector<int32_t> Chunk(int32_t offset, int32_t count, int32_t word, const std::string& bytes) {
  std::vector<int32_t> payload = {offset, count, word, 0};
  // The bytes are packed into 32-bit words, zero-padded: 10 bytes take three words, the last two
  // bytes being 0.
  std::vector<int32_t> packed((bytes.size() + 3) / 4, 0);
  std::memcpy(packed.data(), bytes.data(), bytes.size());
  payload.insert(payload.end(), packed.begin(), packed.end());
  return payload;
}

TEST(LibraryReader, ServesTheInstancesChunksInBlockOrderAndNeverACutText) {
  HandlerApp app;
  app.code.Head(app.instance, 0, "app.kv");
  // Offset 2 and count 8 take "function" from "..function".
  app.code.Item(kItemLibrarySource, Chunk(2, 8, 12, "..function"));
  // A chunk with count -1 is skipped.
  app.code.Item(kItemLibrarySource, Chunk(0, -1, 99, "ignored"));
  // The chunks follow in block order: "function" then " f\nx=1", 8 + 6 = 14 bytes.
  app.code.Item(kItemLibrarySource, Chunk(0, 6, 40, " f\nx=1"));
  app.Load();
  // The sandbox flag is what the reader reports as untrusted.
  app.record()->sandbox = 1;
  EngineContext* ctx = RuntimeEngine(app.block());
  void* call = &app.block()->callContext;
  int32_t length = -1, word = -1;
  bool untrusted = false;
  // A null buffer of size 0 only asks whether the library exists, and gives its length and word.
  ASSERT_EQ(RuntimeLibraryReader(ctx, "_KV_app", nullptr, nullptr, nullptr, 0, &length, &word, &untrusted, call), kOk)
      << "the existence call";
  EXPECT_EQ(length, 14);
  EXPECT_EQ(word, 12) << "the first chunk's word";
  EXPECT_TRUE(untrusted) << "the instance's sandbox flag";

  char buffer[32] = {};
  ASSERT_EQ(
      RuntimeLibraryReader(ctx, "_KV_app", nullptr, nullptr, buffer, sizeof buffer, &length, &word, &untrusted, call),
      kOk);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "function f\nx=1");

  // Eight bytes are fewer than the 14 needed.
  char small[8] = {};
  EXPECT_EQ(
      RuntimeLibraryReader(ctx, "_KV_app", nullptr, nullptr, small, sizeof small, &length, &word, &untrusted, call),
      kDataStackFull);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '\0')) << "nothing copied";
  // "_KV_app" matches the head "app.kv"; a shorter name, another name or one without the prefix is
  // not found.
  for (const char* other : {"_KV_ap", "_KV_other", "app", "KV_app"})
    EXPECT_EQ(RuntimeLibraryReader(ctx, other, nullptr, nullptr, nullptr, 0, &length, &word, &untrusted, call),
              kFileNotFound)
        << other;
}

TEST(LibraryReader, AChunkReachingPastItsItemIsRefused) {
  HandlerApp app;
  app.code.Head(app.instance, 0, "app");
  // Offset 3 with count 6 needs bytes 3 to 8, but the item holds 8 bytes, so 3 + 6 = 9 reaches
  // past its end.
  app.code.Item(kItemLibrarySource, Chunk(3, 6, 0, "12345678"));
  app.Load();
  int32_t length = 0, word = 0;
  bool untrusted = false;
  EXPECT_EQ(RuntimeLibraryReader(RuntimeEngine(app.block()), "_KV_app", nullptr, nullptr, nullptr, 0, &length, &word,
                                 &untrusted, &app.block()->callContext),
            kIllegal);
}

}  // namespace
