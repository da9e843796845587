// A host whose block grows where it lies, from a small first block: a handler
// that runs short of room grows the block and goes on, so it runs once per
// event. What the user answered is not asked again, nothing is printed
// twice, and a try never sees a failure that the growth cures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/runtime/handlerapp.h"
#include "tools/appsource.h"
#include "tools/headlesshost.h"

namespace {

constexpr int64_t kSmallBlock = int64_t{64} << 10;

// The application, restored into a host whose block starts small and grows
// in place, shown once; its menu items by label.
class GrowingApp {
 public:
  explicit GrowingApp(const std::string& text, int64_t first = kSmallBlock, int64_t maximum = int64_t{256} << 20)
      : host(first, maximum, true) {
    AppSource app;
    std::string error;
    EXPECT_TRUE(ParseAppSource(text, "growing", &app, &error)) << error;
    std::vector<std::vector<uint8_t>> chunks;
    EXPECT_TRUE(BuildAppImage(app, &chunks, &error)) << error;
    EXPECT_EQ(host.Restore(chunks), kOk);
    EXPECT_EQ(host.SetViewSize(0, 320, 240), kOk);
    EXPECT_EQ(host.Update(0), kOk);
    host.Draw(0);
  }
  StatusCode Choose(const std::string& label) {
    for (const HeadlessHost::MenuEntry& e : host.BuildMenus(0))
      if (e.menu == 'm' && e.text == label) return host.RunMenuCommand(0, e.command);
    ADD_FAILURE() << "no menu item " << label;
    return kUndefElement;
  }
  // Chooses the item; what its handler printed on standard output.
  StatusCode ChoosePrinting(const std::string& label, std::string* printed) {
    testing::internal::CaptureStdout();
    const StatusCode st = Choose(label);
    std::fflush(stdout);
    *printed = testing::internal::GetCapturedStdout();
    return st;
  }
  HeadlessHost host;
};

constexpr const char* kApplication = R"(%! init [k, n, e, v] = start
%! figure Labels
%!   draw labels(k)
%! menu Work
%!   item "Ask" [k, n] = ask
%!   item "Print" n = shout
%!   item "Try" [n, e] = trying
%!   item "Keep" [k, v] = keep
%!   item "Label" k = many
%!   item "Sample" k = sample
function [k, n, e, v] = start
k = 0;
n = 0;
e = '';
v = [];
function [k, n] = ask
[k, ok] = dialog('Exponent?', 2);
v = ones(10^k, 1);
n = numel(v);
function n = shout
disp('before');
v = ones(1e6, 1);
disp('after');
n = numel(v);
function [n, e] = trying
e = 'none';
try
  v = ones(1e6, 1);
  n = numel(v);
catch
  e = lasterr;
end
function [k, v] = keep
[k, ok] = dialog('Exponent?', 2);
v = (1:10^k)';
function k = many
k = 3000;
function k = sample
k = -1;
function labels(k)
if k > 0
  disp('drawing');
end
if k < 0
  disp('sampling');
  plot(1:1500, 1:1500);
  fplot(@(x) 1000 * sin(30 * x), [0 10]);
end
for i = 1:k
  text(i, i, sprintf('label %d', i));
end
)";
constexpr int32_t kK = 200, kN = 201, kE = 202, kV = 203;

// The elements of the instance's display list with the code.
int CountElements(HeadlessHost* host, ElementCode code) {
  double* list = nullptr;
  int32_t length = 0;
  if (!FindBlock(RuntimeBlockStore(host->block()), 0, &list, &length)) return -1;
  int n = 0;
  ElementCursor cursor{list, length, 0};
  for (ListElement e; NextElement(&cursor, &e);) n += e.code == code;
  return n;
}

TEST(GrowthInPlace, AHandlerThatAsksAndThenGrowsAsksOnce) {
  GrowingApp app(kApplication);
  app.host.QueueDialogAnswer({true, "6"});
  const int grows = app.host.grows();
  EXPECT_EQ(app.Choose("Ask"), kRepaintNeeded);
  EXPECT_EQ(app.host.dialogsShown().size(), 1u);
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kK), 6);
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kN), 1e6);
  EXPECT_GT(app.host.grows(), grows) << "the handler needed the growth";
}

// The variables' own region grows for an output, after the handler ran.
TEST(GrowthInPlace, AnOutputTooLargeForTheVariablesIsStoredWithoutAskingAgain) {
  GrowingApp app(kApplication);
  app.host.QueueDialogAnswer({true, "6"});
  const int32_t before = app.host.block()->regionSize[kVariableStoreRegion];
  EXPECT_EQ(app.Choose("Keep"), kRepaintNeeded);
  EXPECT_EQ(app.host.dialogsShown().size(), 1u);
  EXPECT_GT(app.host.block()->regionSize[kVariableStoreRegion], before);
  int32_t cells = 0;
  const double* data = nullptr;
  ASSERT_EQ(ReadVariable(RuntimeVariableStore(app.host.block()), 0, 0, kV, &cells, &data), kOk);
  EXPECT_GT(cells, 1000000) << "the million values are kept";
}

TEST(GrowthInPlace, WhatAHandlerPrintsBeforeItGrowsIsPrintedOnce) {
  GrowingApp app(kApplication);
  std::string printed;
  const StatusCode st = app.ChoosePrinting("Print", &printed);
  EXPECT_EQ(st, kRepaintNeeded);
  EXPECT_EQ(printed, "before\nafter\n");
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kN), 1e6);
}

// A plot native that spends its inputs before it finds the list full: the
// draw handler goes on after the growth and prints once.
TEST(GrowthInPlace, ADrawHandlerThatFillsTheListRunsOnce) {
  GrowingApp app(kApplication);
  const int32_t before = app.host.block()->regionSize[kStoreRegion];
  std::string printed;
  const StatusCode st = app.ChoosePrinting("Label", &printed);
  EXPECT_EQ(st, kRepaintNeeded);
  EXPECT_EQ(printed, "drawing\n");
  EXPECT_EQ(CountElements(&app.host, ElementCode::kPointText) + CountElements(&app.host, ElementCode::kPointText3),
            3000);
  EXPECT_GT(app.host.block()->regionSize[kStoreRegion], before) << "the list needed the growth";
}

// fplot's function runs once a sample: the list grows for all of them
// before the first call.
TEST(GrowthInPlace, AFunctionPlotWithoutRoomForItsSamplesRunsOnce) {
  GrowingApp app(kApplication);
  const int32_t before = app.host.block()->regionSize[kStoreRegion];
  std::string printed;
  const StatusCode st = app.ChoosePrinting("Sample", &printed);
  EXPECT_EQ(st, kRepaintNeeded);
  EXPECT_EQ(printed, "sampling\n");
  EXPECT_EQ(CountElements(&app.host, ElementCode::kCurve), 2) << "the line and the sampled curve";
  EXPECT_GT(app.host.block()->regionSize[kStoreRegion], before) << "the list needed the growth";
}

TEST(GrowthInPlace, ATrySeesNoFailureThatTheGrowthCures) {
  GrowingApp app(kApplication);
  EXPECT_EQ(app.Choose("Try"), kRepaintNeeded);
  EXPECT_EQ(VariableText(app.host.block(), 0, kE), "none");
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kN), 1e6);
}

// At the host's maximum the handler fails once, out of memory, and the
// application goes on answering.
TEST(GrowthInPlace, AtTheLimitAHandlerFailsOnceOutOfMemory) {
  GrowingApp app(kApplication, int64_t{1} << 20, int64_t{4} << 20);
  app.host.QueueDialogAnswer({true, "7"});
  const StatusCode st = app.Choose("Ask");
  EXPECT_EQ(st, kOutOfMem);
  const std::string text = FormatRuntimeErrorText(app.host.block(), st);
  EXPECT_EQ(text.rfind("Out of memory (8000", 0), 0u) << text;
  EXPECT_EQ(app.host.dialogsShown().size(), 1u);
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kK), 0) << "nothing stored";

  app.host.QueueDialogAnswer({true, "3"});
  EXPECT_EQ(app.Choose("Ask"), kRepaintNeeded);
  EXPECT_EQ(app.host.dialogsShown().size(), 2u);
  EXPECT_EQ(VariableScalar(app.host.block(), 0, kN), 1000);
}

// Plot natives that read their style texts before they find the list full:
// after the growth they run again on the texts as they came, and the list
// holds what a block with room from the start holds.
TEST(GrowthInPlace, APlotRunAgainAfterAGrowthReadsItsTextsAsTheyCame) {
  constexpr const char* kStyled = R"(%! figure Styled
%!   draw styled
function styled
x = (1:3000) / 3000;
plot(x, x .^ 2, 'g--');
polar(x, x, 'c-.');
area(x, x / 2, 'r:');
)";
  const auto list = [](HeadlessHost* host) {
    double* start = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(FindBlock(RuntimeBlockStore(host->block()), 0, &start, &length));
    return std::vector<double>(start, start + length);
  };
  GrowingApp small(kStyled);
  GrowingApp roomy(kStyled, int64_t{64} << 20);
  EXPECT_GT(small.host.grows(), 0) << "the plots needed the growth";
  EXPECT_EQ(roomy.host.grows(), 0);
  EXPECT_EQ(list(&small.host), list(&roomy.host));
}

}  // namespace
