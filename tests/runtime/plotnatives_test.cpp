// The plot natives run for real through the runtime's engine: the adapters
// with and without a current subplot, what they append and when they mark the
// list changed, the subplot native's choices and errors, and a draw handler
// whose plot calls outgrow a tiny list.
#include <optional>
#include <string>
#include <vector>

#include "tests/runtime/imagefixture.h"

namespace {

struct Element {
  ElementCode code;
  int32_t n;
  bool operator==(const Element&) const = default;
};

constexpr Element kMarker0{ElementCode::kSectionMarker, 1};

// The open list's elements; a marker's n is its subplot + 1 here, so that
// markers of different subplots compare apart.
std::vector<Element> ListElements(RuntimeBlock* b) {
  std::vector<Element> out;
  const double* list = RuntimeBlockStore(b) + b->currentList.offset;
  for (int32_t p = 0; p + kElementHeaderDoubles <= b->currentList.used;) {
    const auto code = static_cast<ElementCode>(static_cast<int32_t>(list[p]));
    const auto n = static_cast<int32_t>(list[p + 5]);
    out.push_back({code, code == ElementCode::kSectionMarker ? static_cast<int32_t>(list[p + 6]) + 1 : n});
    p += kElementHeaderDoubles + n;
  }
  return out;
}

class PlotNativeTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  int32_t instance = 0;

  void SetUp() override { ASSERT_EQ(CreateInstance(rt.block, &instance), kOk); }

  // As while a handler of subplot `subplot` runs, or a plain-code
  // application's code with standardInput.
  void Enter(int32_t subplot, uint8_t standardInput = 0) {
    OpenDisplayList(rt.block, instance, true);
    SetCurrentSubplot(rt.block, subplot);
    InitCallContext(&rt.block->callContext, instance, rt.block, standardInput);
  }
  StatusCode Run(const std::string& text) { return RunCommand(rt.ctx(), text); }
  int32_t Used() const { return rt.block->currentList.used; }
  bool Changed() const { return (rt.block->callContext.statusFlags & kCallListChanged) != 0; }
  void ClearChanged() { rt.block->callContext.statusFlags = 0; }
  InstanceRecord* Record() { return FindInstanceRecord(rt.block, instance); }
  std::string ErrorText(StatusCode st) { return FormatRuntimeErrorText(rt.block, st); }

  std::vector<Element> Elements() { return ListElements(rt.block); }
};

// ---------------------------------------------------------------------------
// The standard adapter.

TEST_F(PlotNativeTest, WithoutACurrentSubplotNothingIsDrawn) {
  Enter(-1);
  const StatusCode st = Run("plot(1:3)");
  EXPECT_EQ(st, kBadContext);
  EXPECT_EQ(ErrorText(st).rfind("Bad context", 0), 0u) << ErrorText(st);
  EXPECT_EQ(Used(), 0);
  EXPECT_FALSE(Changed());
}

TEST_F(PlotNativeTest, EachNativeReachesItsBodyAndMarksTheListChanged) {
  struct Case {
    const char* call;
    ElementCode code;  // of the element behind the marker: which body, 2-D or 3-D
    bool threeD;       // the element makes the current subplot three-dimensional
  };
  const Case kCases[] = {
      {"plot(1:3)", ElementCode::kCurve, false},
      {"plot3(1:3, 1:3, 1:3)", ElementCode::kCurve3, true},
      {"area(1:3)", ElementCode::kCurve, false},
      {"polar([0 1], [1 2])", ElementCode::kCurve, false},
      {"fplot(@(x) x .^ 2, [0 1])", ElementCode::kCurve, false},
      {"line([1 1], 2)", ElementCode::kLine, false},
      {"line3([1 0 0; 0 1 0], [1; 2])", ElementCode::kLine3, false},
      {"circle(0, 0, 1)", ElementCode::kCircles, false},
      {"activeregion(0, 1, 0, 1, 5)", ElementCode::kActiveRegion, false},
      {"bar([1 2 3])", ElementCode::kBars, false},
      {"barh([1 2 3])", ElementCode::kBars, false},
      {"plotpoly([0 1 0], [0 0 1], [0 0 0], 'fan')", ElementCode::kPolygonSet, true},
      {"mesh([1 2; 3 4])", ElementCode::kPolygonSet, true},
      {"surf(1:2, 1:3, ones(3, 2), 'b')", ElementCode::kPolygonSet, true},
  };
  std::vector<std::vector<double>> bars;
  for (const Case& c : kCases) {
    Enter(1);
    ClearChanged();
    ResetSubplotContents(&Record()->subplots[1], true);
    ASSERT_EQ(Run(c.call), kOk) << c.call;
    EXPECT_TRUE(Changed()) << c.call;
    const std::vector<Element> e = Elements();
    ASSERT_GE(e.size(), 2u) << c.call;
    // A body starting an empty list names subplot 0, whichever is current.
    EXPECT_EQ(e[0], kMarker0) << c.call;
    EXPECT_EQ(e[1].code, c.code) << c.call;
    // Only the 3-D curves and polygon sets make their subplot, the current
    // one, three-dimensional.
    EXPECT_EQ(Record()->subplots[1].is3D != 0, c.threeD) << c.call;
    EXPECT_EQ(Record()->subplots[0].is3D, 0) << c.call;
    if (c.code == ElementCode::kBars) {
      const double* data = RuntimeBlockStore(rt.block) + rt.block->currentList.offset + kSectionMarkerDoubles;
      bars.emplace_back(data, data + kElementHeaderDoubles + e[1].n);
    }
    CloseDisplayList(rt.block);
  }
  // barh lays the same bars on their side.
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_NE(bars[0], bars[1]);
}

// A row per rule as the natives that follow it are built.
TEST_F(PlotNativeTest, TheChangedFlagFollowsEachNativesRule) {
  struct Case {
    const char* call;
    int32_t subplot;
    StatusCode status;
    bool changed;
  };
  const Case kCases[] = {
      // Set when the body succeeds.
      {"plot(1:3)", 0, kOk, true},
      {"plot([])", 0, kOk, true},
      {"plot(1:3, [1 2])", 0, kIncompSize, false},
      {"bar([1 2], [1 2 3])", 0, kIncompSize, false},
      {"plot(1:3)", -1, kBadContext, false},
      {"plotpoly(1:3, 1:3, 1:3, [1 2 4])", 0, kIndexOutOfRange, false},
      {"surf(1:3)", 0, kOk, true},
      {"mesh(ones(2), 'q')", 0, kUnknownOpt, false},
  };
  for (const Case& c : kCases) {
    Enter(c.subplot);
    ClearChanged();
    EXPECT_EQ(Run(c.call), c.status) << c.call;
    EXPECT_EQ(Changed(), c.changed) << c.call;
    CloseDisplayList(rt.block);
  }
}

// The response natives: a call with outputs computes without drawing, so it
// needs no subplot (initial excepted) and changes nothing; a drawing call
// records its system ahead of its curves.
TEST_F(PlotNativeTest, ResponseNativesDrawOnlyWithoutOutputs) {
  struct Case {
    const char* call;
    int32_t subplot;
    StatusCode status;
    bool changed;
    std::optional<ElementCode> record;  // of the first element behind the marker; none when the curves come alone
  };
  const Case kCases[] = {
      {"bodemag(1, [1 1])", 0, kOk, true, ElementCode::kBodeMagTf},
      {"[m, w] = bodemag(1, [1 1]);", 0, kOk, false, std::nullopt},
      {"[m, w] = bodemag(1, [1 1]);", -1, kOk, false, std::nullopt},
      {"bodemag(1, [1 1])", -1, kBadContext, false, std::nullopt},
      {"bodemag([1; 1], [1 1; 1 2])", 0, kOk, true, ElementCode::kBodeMagTf},
      {"[m, w] = bodemag([1; 1], [1 1; 1 2]);", 0, kBadSize, false, std::nullopt},
      {"nyquist(1, [1 1])", 0, kOk, true, ElementCode::kNyquistTf},
      {"sigma(-1, 1, 1, 0)", 0, kOk, true, ElementCode::kSigmaSs},
      {"dstep(1, [1 -0.5], 0.1)", 0, kOk, true, ElementCode::kDStepTf},
      {"impulse([1 0], [1 1])", 0, kIncompSize, false, std::nullopt},
      {"lsim(1, [1 1], [1 1 1], [0 1 2])", 0, kOk, true, std::nullopt},
      {"[y, t] = dlsim(1, [1 -0.5], [1 1 1], 1);", -1, kOk, false, std::nullopt},
      {"initial(-1, 1, 1)", 0, kOk, true, ElementCode::kInitialSs},
      {"[y, t] = initial(-1, 1, 1);", 0, kOk, false, std::nullopt},
      {"[y, t] = initial(-1, 1, 1);", -1, kBadContext, false, std::nullopt},
      {"hstep(1, [1 -0.5], 0.1, 1, [1 1])", 0, kOk, true, std::nullopt},
      {"rlocus(1, [1 3 2 0])", 0, kOk, true, ElementCode::kRootLocusTf},
      {"rlocus(1, [1 1], responseset())", 0, kBadArg, false, std::nullopt},
      {"plotroots([1 0 -1])", 0, kOk, true, ElementCode::kRealRoots},
  };
  for (const Case& c : kCases) {
    Enter(c.subplot);
    ClearChanged();
    EXPECT_EQ(Run(c.call), c.status) << c.call;
    EXPECT_EQ(Changed(), c.changed) << c.call;
    const std::vector<Element> e = Elements();
    if (c.changed) {
      ASSERT_GE(e.size(), c.record ? 3u : 2u) << c.call;
      EXPECT_EQ(e[0], kMarker0) << c.call;
      if (c.record) {
        EXPECT_EQ(e[1].code, *c.record) << c.call;
      }
      const ElementCode last = e.back().code;
      EXPECT_TRUE(last == ElementCode::kCurve || last == ElementCode::kParamCurve || last == ElementCode::kPolylines)
          << c.call;
    } else if (c.status == kOk) {
      EXPECT_TRUE(e.empty()) << c.call;
    }
    CloseDisplayList(rt.block);
  }
}

// A sampling time that is not positive and finite, or a denominator of
// zeros only, is a bad argument found before anything is drawn: not even
// the section marker of the empty list.
TEST_F(PlotNativeTest, ResponsesRefuseBadPeriodsAndZeroDenominatorsBeforeDrawing) {
  const char* kCalls[] = {
      "dstep(1, [1 -0.5], 0)",
      "dbodemag(1, [1 -0.5], -1)",
      "dbodephase(1, [1 -0.5], NaN)",
      "dimpulse(1, [1 -0.5], Inf)",
      "dsigma(0.5, 1, 1, 0, 0)",
      "dlsim(1, [1 -0.5], [1 1 1], -0.1)",
      "dinitial(0.5, 1, 0, 1)",
      "hstep(1, [1 -0.5], 0, 1, [1 1])",
      "[m, w] = dbodemag(1, [1 -0.5], 0);",
      "step(1, [0 0])",
      "bodemag([1; 1], [1 1; 0 0])",
      "nyquist(1, 0)",
      "rlocus(1, [0 0 0])",
      "lsim(1, [0 0], [1 1 1], [0 1 2])",
      "hstep(1, [0 0], 0.5, 1, [1 1])",
      "hstep(1, [1 -0.5], 0.5, 1, [0 0])",
      "[y, t] = step(1, [0 0]);",
  };
  for (const char* call : kCalls) {
    Enter(0);
    ClearChanged();
    EXPECT_EQ(Run(call), kBadArg) << call;
    EXPECT_FALSE(Changed()) << call;
    EXPECT_EQ(Used(), 0) << call;
    CloseDisplayList(rt.block);
  }
}

TEST_F(PlotNativeTest, AClosedListTakesNothingEvenWithASubplotCurrent) {
  Enter(0);
  ASSERT_EQ(Run("plot(1:3)"), kOk);
  CloseDisplayList(rt.block);
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length));
  const std::vector<double> kept(list, list + length);
  // The closed list's offset still names the committed block.
  SetCurrentSubplot(rt.block, 0);
  EXPECT_EQ(Run("plot(4:6)"), kPlotOverflow);
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length));
  EXPECT_EQ(std::vector<double>(list, list + length), kept);
  EXPECT_EQ(Used(), 0);
}

TEST_F(PlotNativeTest, ABodysErrorComesBackAndWhatWasDrawnStays) {
  Enter(0);
  ASSERT_EQ(Run("plot(1:3)"), kOk);
  const std::vector<Element> drawn = Elements();
  ClearChanged();
  EXPECT_EQ(Run("plot(1:3, [1 2])"), kIncompSize);
  EXPECT_FALSE(Changed());
  EXPECT_EQ(Elements(), drawn);
}

TEST_F(PlotNativeTest, IntegerInputsAreRefusedNotRetriedAsDouble) {
  for (const char* call : {"plot(int8([1 2 3]))", "plot(int8(1:3), 'r')"}) {
    Enter(0);
    ClearChanged();
    const StatusCode st = Run(call);
    EXPECT_EQ(st, kWrongTypeInternal) << call;
    EXPECT_EQ(ErrorText(st).rfind("Wrong type", 0), 0u) << call << ": " << ErrorText(st);
    EXPECT_EQ(Used(), 0) << call;
    EXPECT_FALSE(Changed()) << call;
  }
}

TEST_F(PlotNativeTest, AnObjectIsDrawnByItsClasssPlotMethod) {
  ASSERT_EQ(Run("function o = dot(x)\ns.x = x;\no = class(s, 'dot');\n"
                "function dot::plot(o)\nplot(o.x, 'r');\n"),
            kOk);
  Enter(0);
  ASSERT_EQ(Run("plot(dot([4 5 6]))"), kOk);
  const std::vector<Element> want = {kMarker0, {ElementCode::kCurve, 7}};
  EXPECT_EQ(Elements(), want);
  EXPECT_TRUE(Changed());
}

TEST_F(PlotNativeTest, AnObjectPassedThroughFplotReachesTheFunction) {
  ASSERT_EQ(Run("function o = dot(x)\ns.x = x;\no = class(s, 'dot');\n"
                "function r = dot::value(o)\nr = o.x;\n"),
            kOk);
  Enter(0);
  ASSERT_EQ(Run("fplot(@(x, d) x + value(d), [0 1], '', -1, dot(2))"), kOk);
  const std::vector<Element> e = Elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].code, ElementCode::kCurve);
  // The curve's y values start at the object's 2.
  const double* data = RuntimeBlockStore(rt.block) + rt.block->currentList.offset + kSectionMarkerDoubles;
  const auto points = static_cast<int32_t>(data[kElementHeaderDoubles]);
  ASSERT_GT(points, 1);
  EXPECT_EQ(data[kElementHeaderDoubles + 1 + points], 2.0);
}

// ---------------------------------------------------------------------------
// The subplot native, as a plain-code application's code calls it.

TEST_F(PlotNativeTest, TheThreeFormsChooseTheFirstOfFour) {
  for (const char* call : {"subplot(221)", "subplot('221')", "subplot(2, 2, 1)"}) {
    Enter(0, 1);
    Record()->rows = Record()->columns = 1;
    ClearChanged();
    ASSERT_EQ(Run(call), kOk) << call;
    EXPECT_EQ(Record()->rows, 2) << call;
    EXPECT_EQ(Record()->columns, 2) << call;
    EXPECT_EQ(rt.block->currentSubplot, 0) << call;
    EXPECT_EQ(rt.block->layoutWord, 0) << call;
    EXPECT_EQ(Elements(), std::vector<Element>{kMarker0}) << call;
    EXPECT_TRUE(Changed()) << call;
  }
}

TEST_F(PlotNativeTest, BadChoicesAreRefusedAndTheGridStays) {
  struct Case {
    const char* call;
    StatusCode want;
  };
  const Case kCases[] = {
      {"subplot(501)", kBadArg},       {"subplot(110)", kBadArg},        {"subplot('2a1')", kBadArg},
      {"subplot('2211')", kBadArg},    {"subplot(2, 2)", kTooManyArgin}, {"subplot(2, 2, 5)", kBadArg},
      {"subplot(0.5, 2, 1)", kBadArg}, {"subplot(NaN)", kBadArg},
  };
  for (const Case& c : kCases) {
    Enter(0, 1);
    EXPECT_EQ(Run(c.call), c.want) << c.call;
    EXPECT_EQ(Record()->rows, 1) << c.call;
    EXPECT_EQ(Record()->columns, 1) << c.call;
    EXPECT_EQ(Used(), 0) << c.call;
  }
}

TEST_F(PlotNativeTest, SubplotOutsideAPlainCodeApplicationIsOutOfContext) {
  Enter(0, 0);
  EXPECT_EQ(Run("subplot(221)"), kBadContext);
  Enter(-1, 1);
  EXPECT_EQ(Run("subplot(221)"), kBadContext);
  EXPECT_EQ(Record()->rows, 1);
}

TEST_F(PlotNativeTest, ANewGridEmptiesTheListAndTheSameGridKeepsIt) {
  Enter(0, 1);
  ASSERT_EQ(Run("subplot(221); plot(1:3)"), kOk);
  ASSERT_EQ(Run("subplot(222); plot(1:4)"), kOk);
  const std::vector<Element> twoByTwo = {
      kMarker0, {ElementCode::kCurve, 7}, {ElementCode::kSectionMarker, 2}, {ElementCode::kCurve, 9}};
  EXPECT_EQ(Elements(), twoByTwo);
  // Another subplot of the same grid: what is drawn stays, its marker follows.
  ClearChanged();
  ASSERT_EQ(Run("subplot(2, 2, 4)"), kOk);
  std::vector<Element> want = twoByTwo;
  want.push_back({ElementCode::kSectionMarker, 4});
  EXPECT_EQ(Elements(), want);
  EXPECT_FALSE(Changed());
  EXPECT_EQ(rt.block->currentSubplot, 3);
  // A new grid: the old grid's elements go and every subplot starts anew.
  Record()->subplots[0].is3D = 1;
  ASSERT_EQ(Run("subplot(312)"), kOk);
  EXPECT_EQ(Elements(), (std::vector<Element>{{ElementCode::kSectionMarker, 2}}));
  EXPECT_TRUE(Changed());
  EXPECT_EQ(Record()->rows, 3);
  EXPECT_EQ(Record()->columns, 1);
  EXPECT_EQ(Record()->subplots[0].is3D, 0);
}

TEST_F(PlotNativeTest, AMarkerThatDoesNotFitAsksForRoom) {
  Enter(0, 1);
  rt.block->currentList.capacity = kSectionMarkerDoubles - 1;
  EXPECT_EQ(Run("subplot(221)"), kPlotOverflow);
  EXPECT_EQ(Used(), 0);
}

// ---------------------------------------------------------------------------
// A draw handler's plot calls outgrow a tiny list: the block grows, the
// handler runs again from where its list began, and nothing is there twice.

TEST_F(PlotNativeTest, ADrawHandlerOutgrowingItsListRunsAgainWithoutDuplicates) {
  constexpr int32_t kDraw = 300;
  const char kSource[] = "function draw\nplot(1:3);\nplot(1:400);\n";
  ASSERT_EQ(DeclareAndCompileFunction(rt.ctx(), "draw", nullptr, 0, kSource, sizeof kSource - 1, 1, false), kOk);
  ASSERT_EQ(AddName(RuntimeNameTable(rt.block), kDraw, "draw", 0), kOk);
  CodeItemBuilder code;
  code.Head(instance, 0, "app");
  const int32_t payload = code.FromHead(code.Handler(kItemDraw, {kDraw, {}, {}})) + 2;
  const std::vector<int32_t>& w = code.Words();
  std::memcpy(RuntimeCodeWords(rt.block), w.data(), w.size() * 4);
  rt.block->codeWordsUsed = static_cast<int32_t>(w.size());

  // Another instance's list leaves room for the first curve only.
  double* store = RuntimeBlockStore(rt.block);
  double* free = nullptr;
  int32_t capacity = 0;
  FindLargestFreeBlock(store, &free, &capacity, true, nullptr);
  ASSERT_GT(capacity, 100);
  ASSERT_TRUE(CommitBlockAt(store, 77, free, capacity - 40));
  OpenDisplayList(rt.block, instance, true);
  ASSERT_LT(rt.block->currentList.capacity, 100);

  ASSERT_EQ(CallApplicationHandler(&rt.block, instance, {.payload = payload, .eventKind = kItemDraw, .subplot = 0}),
            kOk);
  EXPECT_GT(rt.grows, 0);
  EXPECT_EQ(Elements(), (std::vector<Element>{kMarker0, {ElementCode::kCurve, 7}, {ElementCode::kCurve, 801}}));
  EXPECT_TRUE(Changed());
  CloseDisplayList(rt.block);
}

// ---------------------------------------------------------------------------
// Compiled code calls natives by their number in the static table: a draw
// handler saved in an application image and restored reaches plot.

TEST(PlotNativesOfAnImage, ARestoredDrawHandlerPlotsThroughTheTable) {
  GrowingRuntime source{int64_t{1} << 20};
  const std::pair<const char*, const char*> kFunctions[] = {
      {"init", "function [px, py] = init\npx = 1;\npy = 2;\n"},
      {"draw", "function draw(px, py)\nplot(px, py, 'r');\n"},
      {"mousedrag", "function [px, py] = mousedrag(z, x, y)\npx = x;\npy = y;\n"},
  };
  for (const auto& [name, text] : kFunctions) {
    ASSERT_EQ(DeclareAndCompileFunction(source.ctx(), name, nullptr, 0, text, static_cast<int32_t>(std::strlen(text)),
                                        1, false),
              kOk)
        << name;
  }
  for (int32_t id : {200, 201}) ASSERT_EQ(AddVariableToSet(RuntimeVariableStore(source.block), 0, id, 0), kOk);
  const DemoLayout demo = BuildDemoApplication(source.block);

  GrowingRuntime target{int64_t{1} << 20};
  ASSERT_EQ(Restore(&target.block, WriteApplicationImageChunks(source.block)), kOk);
  ASSERT_EQ(ResetInstance(&target.block, 0), kOk);
  OpenDisplayList(target.block, 0, true);
  ASSERT_EQ(CallApplicationHandler(&target.block, 0, {.payload = demo.draw, .eventKind = kItemDraw, .subplot = 0}),
            kOk);
  EXPECT_EQ(ListElements(target.block), (std::vector<Element>{kMarker0, {ElementCode::kCurve, 3}}));
  EXPECT_NE(target.block->callContext.statusFlags & kCallListChanged, 0);
  CloseDisplayList(target.block);
}

}  // namespace
