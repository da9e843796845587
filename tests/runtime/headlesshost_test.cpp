// The headless host restores the demonstration application from its image,
// starts it with the first update and draws it as a shell would, once as
// saved and once in a 2 x 2 grid, each compared with its reference image.
#include "tools/headlesshost.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/runtime/demoimage.h"
#include "tests/runtime/mouseapp.h"
#include "tests/support/golden.h"
#include "tools/codeitems.h"

namespace {

const std::string kFigures = std::string(RVO_RUNTIME_TEST_DIR) + "/figures";

TEST(HeadlessHost, TheDemonstrationImageStartsAndDraws) {
  DemoLayout demo;
  const std::vector<std::vector<uint8_t>> image = DemoImage(&demo);
  HeadlessHost host;
  ASSERT_EQ(host.status(), kOk);
  ASSERT_EQ(host.Restore(image), kOk);
  EXPECT_EQ(host.SetViewSize(0, 640, 480), kOk);
  ASSERT_EQ(host.Update(0), kOk);
  const InstanceRecord* r = FindInstanceRecord(host.block(), 0);
  EXPECT_EQ(r->started, 1) << "the first update ran the init handlers";
  EXPECT_EQ(r->subplots[0].figureShown, demo.figure);
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(host.block()), 0, &list, &length));
  EXPECT_GT(length, 2 * kSectionMarkerDoubles) << "the draw handler plotted";
  host.Draw(0);
  EXPECT_TRUE(MatchesGolden(host.surface(), kFigures, "demo"));

  // Every subplot of a 2 x 2 grid shows the figure.
  ASSERT_EQ(SetSubplotGrid(host.blockAddress(), 0, 2, 2), kOk);
  FindInstanceRecord(host.block(), 0)->selection = 0xF;
  ASSERT_EQ(SetSelectedSubplotFigure(host.blockAddress(), 0, demo.figure), kOk);
  r = FindInstanceRecord(host.block(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r->subplots[k].figureShown, demo.figure) << k;
  ASSERT_EQ(SetSelectionMask(host.block(), 0, 0, false), kOk) << "no marks in the picture";
  host.Draw(0);
  EXPECT_TRUE(MatchesGolden(host.surface(), kFigures, "demo2x2"));
}

// A press on the point's marker, a drag by 50 pixels in steps and the release,
// as the shell's view sends them: the point follows the pointer, and one undo
// step takes it back to where it was before the press.
TEST(HeadlessHost, TheDemonstrationPointFollowsADragAndUndoTakesItBack) {
  DemoLayout demo;
  HeadlessHost host;
  ASSERT_EQ(host.Restore(DemoImage(&demo)), kOk);
  EXPECT_EQ(host.SetViewSize(0, 640, 480), kOk);
  ASSERT_EQ(host.Update(0), kOk);
  host.Draw(0);
  const auto value = [&](int32_t id) {
    int32_t cells = 0;
    const double* data = nullptr;
    double v = -1;
    EngineContext* ctx = RuntimeEngine(host.block());
    if (ReadVariable(RuntimeVariableStore(host.block()), 0, 0, id, &cells, &data) == kOk && cells > 0 &&
        PushCopiedValue(ctx, data) == kOk) {
      EXPECT_EQ(PopRealScalar(ctx, &v), kOk);
    }
    return v;
  };
  constexpr int32_t kPx = 200, kPy = 201;
  ASSERT_EQ(value(kPx), 1);
  ASSERT_EQ(value(kPy), 2);
  const SubplotRecord* s = &FindInstanceRecord(host.block(), 0)->subplots[0];
  double x = 1, y = 2, X = 0, Y = 0;
  DataToPixel(s, &x, &y, nullptr, 1, &X, &Y, nullptr);
  // The image was saved in zoom-along-x mode.
  SetMouseMode(host.blockAddress(), kModeManipulate);

  EXPECT_EQ(host.MouseDown(0, X, Y), kRepaintNeeded) << "the drag handler ran at the press";
  EXPECT_DOUBLE_EQ(value(kPx), 1) << "from the state before the press, by no way yet";
  for (int step = 1; step <= 5; ++step) {
    ASSERT_EQ(host.MouseDrag(0, X + 10 * step, Y), kRepaintNeeded) << step;
    double wantX = 0, wantY = 0, pressX = 0, pressY = 0;
    s = &FindInstanceRecord(host.block(), 0)->subplots[0];
    PixelToData(s, X + 10 * step, Y, &wantX, &wantY);
    PixelToData(s, X, Y, &pressX, &pressY);
    EXPECT_NEAR(value(kPx), 1 + (wantX - pressX), 1e-9) << step;
    EXPECT_NEAR(value(kPy), 2, 1e-9) << step;
  }
  const double dragged = value(kPx);
  EXPECT_GT(dragged, 1.1);
  EXPECT_EQ(host.MouseUp(0), kRepaintNeeded);
  EXPECT_EQ(host.block()->manipulatedSubplot, -1);
  host.Draw(0);
  EXPECT_TRUE(MatchesGolden(host.surface(), kFigures, "demo-dragged"));

  EXPECT_EQ(UndoInstanceChange(host.blockAddress(), 0), kRepaintNeeded);
  EXPECT_EQ(value(kPx), 1);
  EXPECT_EQ(value(kPy), 2);
  EXPECT_EQ(RedoInstanceChange(host.blockAddress(), 0), kRepaintNeeded);
  EXPECT_EQ(value(kPx), dragged);
}

// The menus a shell would build, and their commands run through the host:
// a copy goes to the host's clipboard and a paste reads it back.
TEST(HeadlessHost, MenuCommandsCopyAndPasteThroughTheHostsClipboard) {
  HeadlessHost host;
  ASSERT_EQ(host.status(), kOk);
  RuntimeBlock* b = host.block();
  EngineContext* ctx = RuntimeEngine(b);
  int32_t instance = 0;
  ASSERT_EQ(CreateInstance(b, &instance), kOk);
  constexpr int32_t kA = 200, kB = 201;
  for (int32_t id : {kA, kB}) ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(b), instance, id, 0), kOk);
  ASSERT_EQ(ResetVariableSetHistory(RuntimeVariableStore(b), instance), kOk);
  const std::pair<int32_t, std::string> kFunctions[] = {
      {300, "function a = start\na = 1;\n"},
      {301, "function y = bump(a)\ny = a + 1;\n"},
      {302, "function [x, t] = copyout(a)\nx = [a 10];\nt = 'pair';\n"},
      {303, "function b = pastein(x)\nb = x;\n"},
      {304, "function [m, p, c] = _menuFlags(a, b, t, prm)\nm = [a < 3, a == 2]; p = strcmp(t, 'pair'); c = 1;\n"},
  };
  const char* kNames[] = {"start", "bump", "copyout", "pastein", "_menuFlags"};
  for (int k = 0; k < 5; ++k) {
    const auto& [id, source] = kFunctions[k];
    ASSERT_EQ(AddName(RuntimeNameTable(b), id, kNames[k], 0), kOk);
    ASSERT_EQ(DeclareAndCompileFunction(ctx, kNames[k], nullptr, 0, source.data(), static_cast<int32_t>(source.size()),
                                        1, false),
              kOk)
        << kNames[k];
  }
  CodeItemBuilder code;
  code.Head(instance, 0, "menus");
  code.Handler(kItemInit, {300, {}, {kA}});
  code.Text(kItemFigure, "Curve");
  code.Handler(kItemDraw, {-1, {}, {}});
  code.Text(kItemMenuTitle, "Data");
  code.Named(kItemMenuItem, "Increment", {301, {kA}, {kA}});
  code.PasteAs("Values", {303, {kSpecialXdata}, {kB}});
  code.Named(kItemCopyAs, "Values", {302, {kA}, {kSpecialXdata, kSpecialXdatatype}});
  code.Item(kItemMenusEnd, {});
  code.Text(kItemLanguage, "English;en");
  code.Text(kItemLanguage, "Deutsch;de");
  const std::vector<int32_t>& w = code.Words();
  std::memcpy(RuntimeCodeWords(b), w.data(), w.size() * 4);
  b->codeWordsUsed = static_cast<int32_t>(w.size());
  EXPECT_EQ(host.SetViewSize(instance, 320, 240), kOk);
  ASSERT_EQ(host.Update(instance), kOk);

  using Entry = std::tuple<char, int32_t, std::string, uint8_t>;
  const auto menus = [&] {
    std::vector<Entry> v;
    for (const HeadlessHost::MenuEntry& e : host.BuildMenus(instance))
      v.emplace_back(e.menu, e.command, (e.title ? "T:" : "") + e.text, e.state);
    return v;
  };
  EXPECT_EQ(menus(), (std::vector<Entry>{{'m', 0, "T:Data", 0},
                                         {'m', 11200, "Increment", 1},
                                         {'i', 11201, "Values", 0},
                                         {'c', 11202, "Values", 1},
                                         {'l', 11203, "English", 1},
                                         {'l', 11204, "Deutsch", 1},
                                         {'f', 12000, "&Remove", 1},
                                         {'f', 12001, "Curve", 3}}));
  EXPECT_EQ(host.RunMenuCommand(instance, 11200), kRepaintNeeded);
  EXPECT_EQ(host.RunMenuCommand(instance, 11202), kOk);
  EXPECT_EQ(host.clipboard(), "%KV xdata \"pair\"\n[2,10]\n");
  EXPECT_EQ(std::get<3>(menus()[1]), 3) << "the variable write refreshed the states";
  EXPECT_EQ(std::get<3>(menus()[2]), 1) << "the new clipboard enables the paste";
  EXPECT_EQ(host.RunMenuCommand(instance, 11201), kRepaintNeeded);
  int32_t cells = 0;
  const double* data = nullptr;
  ASSERT_EQ(ReadVariable(RuntimeVariableStore(host.block()), instance, 0, kB, &cells, &data), kOk);
  ASSERT_GT(cells, 0);
  ASSERT_EQ(PushCopiedValue(RuntimeEngine(host.block()), data), kOk);
  int32_t m = 0, n = 0;
  double* re = nullptr;
  double* im = nullptr;
  ASSERT_EQ(GetDoubleMatrixArg(RuntimeEngine(host.block()), 0, &m, &n, &re, &im), kOk);
  EXPECT_EQ(std::vector<double>(re, re + int64_t{m} * n), (std::vector<double>{2, 10}));
  ASSERT_EQ(DropArgsUnderResults(RuntimeEngine(host.block()), 0, 1), kOk);

  EXPECT_EQ(host.RunMenuCommand(instance, 11204), kLanguageChanged);
  const std::vector<Entry> after = menus();
  EXPECT_EQ(std::get<3>(after[4]), 1);
  EXPECT_EQ(std::get<3>(after[5]), 3) << "the chosen language is checked";
  EXPECT_EQ(host.RunMenuCommand(instance, 11999), kUndefElement);

  const std::string kept = host.clipboard();
  const int32_t key = host.ClipboardKey();
  host.SetClipboard("");
  EXPECT_EQ(host.ClipboardKey(), 0);
  host.SetClipboard(kept + " ");
  EXPECT_NE(host.ClipboardKey(), key);
}

// A long painting asks the break test as a long handler does: a break answered
// at the second question ends it at once with 500, the curves drawn by then
// on the surface and the later ones not; the next painting is whole again.
TEST(HeadlessHost, TheBreakTestStopsALongPainting) {
  MouseApp app(
      "function draw(px, py)\n"
      "x = (0:29999) / 29999;\n"
      "for k = 0:11\n"
      "  plot(x, k + 0.6 * abs(sin(7 * k + 4000 * x)));\n"
      "end\n");
  app.Start();
  // Pixels off the background in the band of curve k, between its limits k and k + 0.6.
  const auto inkOfCurve = [&](int k) {
    const auto [left, top] = app.Pixel(0, 0.05, k + 0.55);
    const auto [right, bottom] = app.Pixel(0, 0.95, k + 0.05);
    cairo_surface_t* surface = app.host.surface();
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int n = 0;
    for (int y = int(top); y <= int(bottom); ++y) {
      for (int x = int(left); x <= int(right); ++x) n += data[y * stride + 4 * x] < 128;
    }
    return n;
  };
  ASSERT_EQ(app.host.Draw(app.instance), kOk);
  const int first = inkOfCurve(0), last = inkOfCurve(11);
  ASSERT_GT(first, 1000);
  ASSERT_GT(last, 1000);

  const int asked = app.host.breakTests();
  app.host.BreakAfter(asked + 2);
  EXPECT_EQ(app.host.Draw(app.instance), kSuspended);
  EXPECT_EQ(app.host.breakTests(), asked + 2) << "the painting went on asking after the break";
  EXPECT_EQ(inkOfCurve(0), first);
  EXPECT_EQ(inkOfCurve(11), 0) << "the last curve was drawn after the break";

  app.host.BreakAfter(-1);
  EXPECT_EQ(app.host.Draw(app.instance), kOk);
  EXPECT_EQ(inkOfCurve(11), last);
}

}  // namespace

namespace {

// An image naming an extension: its code was compiled in a block that loaded
// the extension first, so the natives' numbers agree only when the restoring
// host loads it too.
std::vector<std::vector<uint8_t>> ExtensionImage(const std::string& names) {
  HeadlessHost source;
  EXPECT_EQ(source.status(), kOk);
  EngineContext* ctx = RuntimeEngine(source.block());
  int loaded = 0;
  EXPECT_EQ(LoadExtensionLibraries(
                ctx, nullptr, RVO_TEST_EXTENSION_DIR, false, "kvtestext", 9,
                [](const char*, void* count) { ++*static_cast<int*>(count); }, &loaded),
            kOk);
  EXPECT_EQ(loaded, 1);
  const char* kFunctions[] = {"function y = dbl(x)\ny = twice(x);\n", "function a = arg\na = installarg;\n"};
  for (const char* text : kFunctions) {
    const std::string name = std::string(text).substr(13, 3);
    EXPECT_EQ(DeclareAndCompileFunction(ctx, name.c_str(), nullptr, 0, text, static_cast<int32_t>(std::strlen(text)), 1,
                                        false),
              kOk)
        << name;
  }
  return WriteApplicationImageChunks(source.block(), names);
}

double CallScalar(HeadlessHost& host, const char* name, int inputs, double x) {
  EngineContext* ctx = RuntimeEngine(host.block());
  if (inputs > 0) {
    EXPECT_EQ(PushRealScalar(ctx, x), kOk);
  }
  EXPECT_EQ(RunFunctionByName(ctx, name, nullptr, inputs, 1, false, 0, 0), kOk) << name;
  double v = NAN;
  EXPECT_EQ(PopRealScalar(ctx, &v), kOk);
  return v;
}

TEST(HeadlessHost, LoadsTheExtensionsAnImageNamesFromItsFolder) {
  const std::vector<std::vector<uint8_t>> image = ExtensionImage("kvtestext");
  HeadlessHost host;
  host.SetExtensionFolder(RVO_TEST_EXTENSION_DIR);
  ASSERT_EQ(host.Restore(image), kOk);
  EXPECT_EQ(CallScalar(host, "dbl", 1, 4), 8) << "the image's code calls the extension's native";
  EXPECT_EQ(CallScalar(host, "arg", 0, 0), 97) << "the shell's install argument";

  HeadlessHost without;
  EXPECT_EQ(without.Restore(image), kIllegal) << "no folder, nothing to load names with";

  HeadlessHost missing;
  missing.SetExtensionFolder(RVO_TEST_EXTENSION_DIR);
  EXPECT_EQ(missing.Restore(ExtensionImage("kvtestext;kvabsent")), kInitError);
  char message[256] = {};
  int64_t length = 0;
  GetLastErrorText(RuntimeEngine(missing.block()), kInitError, true, message, sizeof message, &length);
  EXPECT_NE(std::string(message).find("kvabsent"), std::string::npos) << message;
}

}  // namespace

namespace {

// Runs the engine's code, the main thread's and then its interpreter
// threads', for a few slices as the shell's timer does; what it printed.
std::string RunSlices(EngineContext* ctx, const std::string& text = "") {
  testing::internal::CaptureStdout();
  StatusCode st = kOk;
  if (!text.empty()) st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
  for (int k = 0; k < 8 && (st == kOk || st == kSuspended) && (HasCodeToRun(ctx) || HasInterpreterThreads(ctx)); ++k)
    st = RunInterpreter(ctx, 0);
  std::fflush(stdout);
  EXPECT_TRUE(st == kOk || st == kSuspended) << st;
  return testing::internal::GetCapturedStdout();
}

// An interpreter thread's clock state lies in the block, where the engine
// made it: the host's fake clock answers for it as for its own states, and a
// sleeping thread wakes once its host's clock has moved on by the sleep,
// whatever another host's clock does.
TEST(HeadlessHost, AThreadSleepsOnItsHostsClock) {
  HeadlessHost other;
  HeadlessHost host;
  EXPECT_EQ(other.SetViewSize(0, 64, 48), kOk);
  EXPECT_EQ(host.SetViewSize(0, 64, 48), kOk);
  EngineContext* ctx = RuntimeEngine(host.block());
  EXPECT_EQ(RunSlices(ctx, "threadnew(@sleeper);\nfunction sleeper()\ndisp('awake')\nthreadsleep(1);\ndisp('slept')\n"),
            "awake\n");
  other.Advance(5);
  EXPECT_EQ(RunSlices(ctx), "") << "another host's clock moved";
  host.Advance(0.5);
  EXPECT_EQ(RunSlices(ctx), "");
  host.Advance(0.5);
  EXPECT_EQ(RunSlices(ctx), "slept\n");
  EXPECT_FALSE(HasInterpreterThreads(ctx));
}

// The figure scripts of the host's services (tests/figures/app, run through
// rvo-figure) call every native of the host's run; the LAPACK-backed ones
// stand in for numeric natives of the same names and have tests of their own.
TEST(HeadlessHost, TheServiceScriptsCallEveryNativeOfTheHostsRun) {
  std::string scripts;
  for (const char* name : {"services.rvl", "debugger.rvl"}) {
    std::ifstream file(std::string(RVO_SOURCE_DIR) + "/tests/figures/app/" + name);
    ASSERT_TRUE(file) << name;
    scripts += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ConsoleHost console;
  HostNativeRun run{};
  BuildHostNativeTable(ConsoleNativeSetup(&console, false), &run);
  int natives = 0;
  for (const NativeFunctionRecord& r : run) {
    const std::string name = r.name;
    if (name.empty() || name[0] == '+' || name[0] == '@' || name[0] == '!') continue;
    ++natives;
    EXPECT_TRUE(std::regex_search(scripts, std::regex("\\b" + name + "\\b"))) << name << " is called by no script";
  }
  EXPECT_GT(natives, 30);
}

}  // namespace
