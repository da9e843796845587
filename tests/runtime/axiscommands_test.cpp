// The axis commands and control-design grids through their natives: scale
// types and limits with the rules by which the user's own choices win, the
// data aspect, plot options, scale factors, axis names, titles, and the grid
// elements with their limits, grid level and style. The last tests run them
// in draw handlers of a headless host, against the user's commands and
// gestures.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/nativesinternal.h"
#include "tests/runtime/imagefixture.h"
#include "tests/runtime/mouseapp.h"
#include "tests/runtime/subplotfixture.h"

namespace {

// Fixture over the subplot natives. It adds a way to return the current subplot to its new state
// between cases, and a short read of its scale flag word.
class AxisTest : public SubplotNativesTest {
 public:
  // A subplot as new, its list empty.
  void Fresh() {
    // The display list is closed before the instance's block is freed. The subplot is then reset
    // and entered again, and the change mark is cleared last, so a case that checks Changed()
    // afterwards sees only what its own command did.
    CloseDisplayList(rt.block);
    FreeBlock(RuntimeBlockStore(rt.block), instance);
    ResetSubplotContents(Sp(), true);
    Enter();
    ClearChanged();
  }
  // The whole flag word, axis types and equal-scale bit together, so cases compare it to exact
  // values such as 0x03 or 0x43.
  int32_t Flags() { return Sp()->scaleFlags; }
};

// Compares with an absolute tolerance of 1e-4, close enough for expected values written to four
// decimals such as 10.2083. A size mismatch ends this helper only, and the calling test goes on.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << what << " at " << k;
}

// ---------------------------------------------------------------------------
// scale

TEST_F(AxisTest, TheFirstScaleTypeWinsLaterOnesKeepTheLogAxes) {
  // The keyword sets both log bits, 0x01 and 0x02, and marks the type as the user's explicit
  // choice.
  ASSERT_EQ(Run("scale('loglog')"), kOk);
  EXPECT_EQ(Flags(), 0x03);
  EXPECT_EQ(Sp()->scaleTypeExplicit, 1);
  EXPECT_TRUE(Changed());
  // The next recomputation's call keeps what the first one set.
  ASSERT_EQ(Run("scale('linlin')"), kOk);
  EXPECT_EQ(Flags() & kScaleAxisTypes, kScaleLogX | kScaleLogY);
  EXPECT_EQ(Sp()->secondaryScaleCode, 0);
}

TEST_F(AxisTest, ScaleKeywordsAndLegacyCodes) {
  // One command, the status it returns and, when it succeeds, the flag word and secondary code it
  // leaves on a fresh subplot.
  struct Case {
    const char* call;
    StatusCode status;
    int32_t flags, secondary;
  };
  // Keywords match exactly, case and trailing spaces included. Numeric codes are read bit by bit:
  // 4096 + 65.9 holds the bits 4096, 64 and 1, hence 0x40 | 0x02 | 0x01 = 0x43. A second argument
  // of 193 = 1 + 64 + 128 gives the secondary code 0x13, while 4096 there adds nothing to it.
  const Case kCases[] = {
      {"scale('equal')", kOk, 0x40, 0},
      {"scale('linlin')", kOk, 0, 0},
      {"scale('linlog')", kOk, 0x02, 0x02},
      {"scale('loglin')", kOk, 0x01, 0x01},
      {"scale('loglog')", kOk, 0x03, 0x03},
      {"scale('lindb')", kOk, 0x10, 0x12},
      {"scale('logdb')", kOk, 0x11, 0x13},
      // The part after "/" gives only the secondary code.
      {"scale('linlin/loglog')", kOk, 0, 0x03},
      {"scale('loglog/lindb')", kOk, 0x03, 0x12},
      {"scale('lin/loglog')", kUnknownOpt, 0, 0},
      {"scale('loglog/xlog')", kUnknownOpt, 0, 0},
      {"scale('loglog/equal')", kUnknownOpt, 0, 0},
      {"scale('LogLog')", kUnknownOpt, 0, 0},
      {"scale('loglog ')", kUnknownOpt, 0, 0},
      // The older numeric codes, bit by bit.
      {"scale(1)", kOk, 0x01, 0},
      {"scale(64)", kOk, 0x02, 0},
      {"scale(128)", kOk, 0x10, 0},
      {"scale(4096)", kOk, 0x40, 0},
      {"scale(4096 + 65.9)", kOk, 0x43, 0},
      {"scale(0, 1 + 64 + 128)", kOk, 0, 0x13},
      {"scale(0, 4096)", kOk, 0, 0},
  };
  for (const Case& c : kCases) {
    Fresh();
    // A marker no call writes, so a row that expects a secondary code of 0 proves the call itself
    // stored the 0.
    Sp()->secondaryScaleCode = -1;
    EXPECT_EQ(Run(c.call), c.status) << c.call;
    // A failed call must neither mark the subplot changed nor claim an explicit scale type.
    EXPECT_EQ(Changed(), c.status == kOk) << c.call;
    if (c.status != kOk) {
      EXPECT_EQ(Sp()->scaleTypeExplicit, 0) << c.call;
      continue;
    }
    EXPECT_EQ(Flags(), c.flags) << c.call;
    EXPECT_EQ(Sp()->secondaryScaleCode, c.secondary) << c.call;
  }
}

TEST_F(AxisTest, ScaleLimitsAndTheirReadingForm) {
  ASSERT_EQ(Run("plot(1:3)"), kOk);
  ClearChanged();
  // With both axes automatic, the reading form returns no limits at all.
  EXPECT_EQ(Read(&ScaleNative).size(), 0u) << "both axes automatic";
  EXPECT_FALSE(Changed()) << "a reading call changes nothing";

  ASSERT_EQ(Run("scale([0 10])"), kOk);
  EXPECT_TRUE(Changed());
  EXPECT_EQ(Sp()->mode[0], kAxisSet);
  EXPECT_EQ(Sp()->mode[1], kAxisAutomatic);
  // The read-back x limits are not the 0 and 10 given but widened by about 0.2083 at each end,
  // about 2.1 % of the span.
  ExpectNear(Read(&ScaleNative), {-0.2083, 10.2083}, "x padded");

  Fresh();
  ASSERT_EQ(Run("scale('loglog', [1 100 1 1000])"), kOk);
  EXPECT_EQ(Flags(), 0x03);
  // On log axes the padding still widens outward: the lower x limit falls below 1 and the upper
  // one above 100.
  const std::vector<double> four = Read(&ScaleNative, 2);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_LT(four[0], 1);
  EXPECT_GT(four[1], 100);
  EXPECT_EQ(PopText(), "loglog") << "the name lies under the limits";

  Fresh();
  // Six limits make the subplot 3-D, and the read returns them as stored, without padding.
  ASSERT_EQ(Run("scale([0 1 0 2 0 3])"), kOk);
  EXPECT_EQ(Sp()->is3D, 1);
  ExpectNear(Read(&ScaleNative), {0, 1, 0, 2, 0, 3}, "3-D stored limits");

  // Keyword names of each axis.
  const std::pair<int32_t, const char*> kNames[] = {{0, "linlin"}, {0x01, "loglin"}, {0x12, "lindb"}, {0x08, "dblin"}};
  for (const auto& [flags, name] : kNames) {
    Sp()->scaleFlags = flags;
    (void)Read(&ScaleNative, 2);
    EXPECT_EQ(PopText(), name);
  }
}

TEST_F(AxisTest, BadScaleArguments) {
  // Wrong counts or shapes of limits, a number before a keyword, and any use of the setting forms
  // with an output all fail before touching the subplot.
  const std::pair<const char*, StatusCode> kCases[] = {
      {"scale([1 2 3])", kBadArg},          {"scale(1, 2, 3)", kBadArg},
      {"scale([0 1], 2)", kBadArg},         {"scale([])", kBadArg},
      {"scale(1, 'loglog')", kBadArg},      {"v = scale('loglog');", kTooManyArgin},
      {"v = scale([0 1]);", kTooManyArgin},
  };
  for (const auto& [call, status] : kCases) {
    Fresh();
    EXPECT_EQ(Run(call), status) << call;
    EXPECT_FALSE(Changed()) << call;
    EXPECT_EQ(Sp()->scaleTypeExplicit, 0) << call;
    EXPECT_EQ(Sp()->mode[0], kAxisNone) << call;
  }
}

// Locking fixes both axes to the given limits. A second identical call finds them already fixed
// and keeps them.
TEST_F(AxisTest, ALockedScaleStaysUntilTheUserMovesIt) {
  ASSERT_EQ(Run("plot(1:3)"), kOk);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(Run("scale('lock', [0 10 0 5])"), kOk);
    EXPECT_EQ(Sp()->mode[0], kAxisFixed) << pass;
    EXPECT_EQ(Sp()->mode[1], kAxisFixed) << pass;
    EXPECT_EQ(Sp()->minimum[0], 0);
    EXPECT_EQ(Sp()->maximum[0], 10);
    EXPECT_EQ(Sp()->maximum[1], 5);
  }
  // What a zoom leaves: other fixed limits, which the call no longer moves.
  SetFixedLimits(Sp(), 2, 4, 1, 2);
  // Once the limits differ from the call's, the lock call leaves them alone, so a draw handler
  // that repeats it cannot undo a zoom.
  ASSERT_EQ(Run("scale('lock', [0 10 0 5])"), kOk);
  EXPECT_EQ(Sp()->minimum[0], 2);
  EXPECT_EQ(Sp()->maximum[1], 2);
}

TEST_F(AxisTest, LockAloneSetsTheLinearTypeAndClearsPolarsEqualScale) {
  // A polar plot sets the equal-scale bit; the lock without limits still sets the linear types and
  // clears that bit.
  ASSERT_EQ(Run("polar([0 1], [1 2])"), kOk);
  ASSERT_NE(Flags() & kScaleEqual, 0);
  ASSERT_EQ(Run("scale('lock')"), kOk);
  EXPECT_EQ(Flags() & kScaleEqual, 0);
  EXPECT_TRUE(IsSubplotLocked(Sp()));
}

TEST_F(AxisTest, FrozenOptionsIgnorePlotoptionAndTheLock) {
  ASSERT_EQ(Run("plot(1:3)"), kOk);
  // With options frozen, each plotoption call returns success, even for an unknown keyword, but
  // writes nothing. The lock is dropped as well, and optionsExplicit stays 0.
  Sp()->optionsFrozen = 1;
  const int32_t options = Sp()->plotOptions;
  ASSERT_EQ(Run("plotoption('noframe'); plotoption('fullgrid'); plotoption('bogus'); scale('lock')"), kOk);
  EXPECT_EQ(Sp()->plotOptions, options);
  EXPECT_EQ(Sp()->optionsExplicit, 0);
  EXPECT_FALSE(IsSubplotLocked(Sp()));
}

// ---------------------------------------------------------------------------
// daspect and scalefactor

TEST_F(AxisTest, DataAspectOfA3DSubplot) {
  ASSERT_EQ(Run("plot3(1:3, 1:3, 1:3)"), kOk);
  ClearChanged();
  (void)Read(&DaspectNative);
  EXPECT_FALSE(Changed());
  ASSERT_EQ(Run("daspect([1 2 4])"), kOk);
  EXPECT_TRUE(Changed());
  // GetDataAspect reports whether a user aspect is set and fills the three values when one is.
  double aspect[3];
  EXPECT_TRUE(GetDataAspect(Sp(), aspect));
  ExpectNear(Read(&DaspectNative), {1, 2, 4}, "set aspect");
  // An empty matrix returns the aspect to automatic.
  ASSERT_EQ(Run("daspect([])"), kOk);
  EXPECT_FALSE(GetDataAspect(Sp(), aspect)) << "automatic again";
  for (const auto& [call, status] :
       {std::pair{"daspect([1 2])", kBadSize}, std::pair{"daspect('abc')", kWrongTypeInternal}}) {
    ClearChanged();
    EXPECT_EQ(Run(call), status) << call;
    EXPECT_FALSE(Changed()) << call;
  }
}

TEST_F(AxisTest, ScaleFactors) {
  struct Case {
    const char* call;
    StatusCode status;
    std::vector<double> want;
  };
  // A scalar fills all three factors, two values leave the third at 1, and a column reads like a
  // row. A failed call keeps the preset 5, 6, 7.
  const Case kCases[] = {
      {"scalefactor(2)", kOk, {2, 2, 2}},
      {"scalefactor([2 3])", kOk, {2, 3, 1}},
      {"scalefactor([2 3 4])", kOk, {2, 3, 4}},
      {"scalefactor([2; 3; 4])", kOk, {2, 3, 4}},
      {"scalefactor([1 2 3 4])", kBadSize, {5, 6, 7}},
      {"scalefactor([])", kBadSize, {5, 6, 7}},
      {"scalefactor('ab')", kWrongTypeInternal, {5, 6, 7}},
  };
  for (const Case& c : kCases) {
    // The preset is set before each case, so a failing row can show the factors untouched.
    SetScaleFactors(Sp(), 5, 6, 7);
    EXPECT_EQ(Run(c.call), c.status) << c.call;
    ExpectNear(Read(&ScalefactorNative), c.want, c.call);
  }
}

// ---------------------------------------------------------------------------
// plotoption

TEST_F(AxisTest, PlotOptionKeywordsSetAndClearTheirBits) {
  struct Case {
    const char* option;
    int32_t bits;
  };
  const Case kCases[] = {{"frame", kOptionFrame}, {"label", kOptionLabel}, {"legend", kOptionLegend},
                         {"xgrid", kOptionGridX}, {"ygrid", kOptionGridY}, {"xygrid", kOptionGridXY}};
  for (const Case& c : kCases) {
    // Each keyword runs once from no bits, expecting exactly its bits set, and once with "no"
    // prepended from all bits, expecting exactly its bits cleared.
    for (const int32_t start : {0, ~0}) {
      Sp()->plotOptions = start;
      const std::string name = (start == 0 ? "" : "no") + std::string(c.option);
      ASSERT_EQ(Run("plotoption('" + name + "')"), kOk) << name;
      EXPECT_EQ(Sp()->plotOptions, start == 0 ? c.bits : ~c.bits) << name;
      EXPECT_EQ(Sp()->optionsExplicit, 0) << name << " is no grid level";
    }
  }
  // fill3d acts on the camera flags, not on plotOptions.
  Sp()->cameraFlags = 0;
  ASSERT_EQ(Run("plotoption('fill3d')"), kOk);
  EXPECT_EQ(Sp()->cameraFlags, kCameraFill);
  ASSERT_EQ(Run("plotoption('nofill3d')"), kOk);
  EXPECT_EQ(Sp()->cameraFlags, 0u);
}

TEST_F(AxisTest, GridLevelsMarkTheOptionsExplicit) {
  // Each level replaces the whole grid-level field: from all level bits plus the frame, only the
  // chosen level and the frame remain. The options also become explicit, which later grid commands
  // respect.
  const std::pair<const char*, int32_t> kCases[] = {
      {"grid", kOptionGridBasic}, {"nogrid", kOptionGridNone}, {"fullgrid", kOptionGridFull}};
  for (const auto& [option, level] : kCases) {
    Sp()->plotOptions = kOptionGridLevels | kOptionFrame;
    Sp()->optionsExplicit = 0;
    ASSERT_EQ(Run(std::string("plotoption('") + option + "')"), kOk) << option;
    EXPECT_EQ(Sp()->plotOptions, level | kOptionFrame) << option;
    EXPECT_EQ(Sp()->optionsExplicit, 1) << option;
  }
}

TEST_F(AxisTest, LegendCornersAndUnknownOptions) {
  // Corner keywords replace the corner bits rather than adding to them, so trlegend from a left
  // corner leaves no corner bit.
  const std::pair<const char*, int32_t> kCorners[] = {{"trlegend", 0},
                                                      {"tllegend", kOptionLegendLeft},
                                                      {"brlegend", kOptionLegendLower},
                                                      {"bllegend", kOptionLegendCorner}};
  for (const auto& [option, bits] : kCorners) {
    Sp()->plotOptions = kOptionLegendLeft | kOptionFrame;
    ASSERT_EQ(Run(std::string("plotoption('") + option + "')"), kOk) << option;
    EXPECT_EQ(Sp()->plotOptions, bits | kOptionFrame) << option;
  }
  // Negated grid levels or corners, unknown or partial keywords, wrong case and trailing spaces
  // all fail, leaving the options and the change mark as they were.
  for (const char* option :
       {"nofullgrid", "notrlegend", "xxlegend", "tr", "no", "n", "Frame", "frame ", "averyveryverylongoption"}) {
    Sp()->plotOptions = kOptionFrame;
    ClearChanged();
    EXPECT_EQ(Run(std::string("plotoption('") + option + "')"), kUnknownOpt) << option;
    EXPECT_EQ(Sp()->plotOptions, kOptionFrame) << option;
    EXPECT_FALSE(Changed()) << option;
  }
  // A number where a keyword is expected is a type error, not an unknown option.
  EXPECT_EQ(Run("plotoption(3)"), kWrongType);
}

TEST_F(AxisTest, MarginRecomputesThePlotRectangle) {
  SubplotRecord* sp = Sp();
  SetCharacterSize(sp, 8, 12);
  SetSubplotMargins(sp, 3, 1, 2, 2);
  // Without a margin the plot rectangle spans the full width, from 0 to 400.
  ASSERT_EQ(Run("plotoption('nomargin')"), kOk);
  EXPECT_EQ(sp->plotRect[0], 0);
  EXPECT_EQ(sp->plotRect[1], 400);
  // The numbers fit margins counted in characters 8 wide: 3 × 8 = 24 and 400 − 1 × 8 = 392.
  ASSERT_EQ(Run("plotoption('margin')"), kOk);
  EXPECT_EQ(sp->plotRect[0], 24);
  EXPECT_EQ(sp->plotRect[1], 392);
}

// ---------------------------------------------------------------------------
// label and title

TEST_F(AxisTest, AxisNamesAndTitleAreCutAtTheirFields) {
  // Names beyond the given ones stay as they were. Text longer than a field is cut to its width,
  // 16 bytes for an axis name and 64 for the title, and only those bytes are compared.
  ASSERT_EQ(Run("label('time', 'speed', 'height')"), kOk);
  EXPECT_TRUE(Changed());
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[0]), "time");
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[2]), "height");
  ASSERT_EQ(Run("label('t')"), kOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[0]), "t");
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[1]), "speed") << "a name not given stays";
  ASSERT_EQ(Run("label('x', 'abcdefghijklmnopqrstuvwxyz')"), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sp()->axisName[1]), 16), "abcdefghijklmnop");
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[2]), "height");

  ASSERT_EQ(Run("title('Response')"), kOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->title), "Response");
  ASSERT_EQ(Run("title(repmat('0123456789', 1, 7))"), kOk);
  std::string want;
  for (int k = 0; k < 7; ++k) want += "0123456789";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Sp()->title), 64), want.substr(0, 64));
  // An empty title clears the field.
  ASSERT_EQ(Run("title('')"), kOk);
  EXPECT_EQ(Sp()->title[0], 0);

  ClearChanged();
  // On a type error the names stay as the last good call left them.
  EXPECT_EQ(Run("label('x', 3)"), kWrongType);
  EXPECT_EQ(Run("title(3)"), kWrongType);
  EXPECT_FALSE(Changed());
  EXPECT_STREQ(reinterpret_cast<const char*>(Sp()->axisName[0]), "x");
}

// ---------------------------------------------------------------------------
// Grids

TEST_F(AxisTest, AWholeGridOnAnEmptyList) {
  ASSERT_EQ(Run("sgrid()"), kOk);
  EXPECT_TRUE(Changed());
  // The whole-grid element holds its code, two -1 entries, the style field 256, and the grey
  // packed as red × 65536 + green × 256 + blue. A value count of 0 ends it.
  const std::vector<double> want = {CodeDouble(ElementCode::kSGrid), -1, -1, 256, 204 * 65536 + 204 * 256 + 204, 0};
  EXPECT_EQ(Drawn(), want);
  // On an empty list the s-plane grid sets its own small limits: x from −0.001 and y up to 0.001.
  EXPECT_EQ(Sp()->minimum[0], -0.001);
  EXPECT_EQ(Sp()->maximum[1], 0.001);

  struct Case {
    const char* call;
    double x0, x1, y0, y1;
  };
  const Case kCases[] = {
      {"zgrid", -1.1, 1.1, -1.1, 1.1}, {"hgrid", -1.1, 1.1, -1.1, 1.1}, {"ngrid", -6.283185307179586, 0, 0.1, 2}};
  for (const Case& c : kCases) {
    Fresh();
    ASSERT_EQ(Run(c.call), kOk) << c.call;
    EXPECT_EQ(Sp()->minimum[0], c.x0) << c.call;
    EXPECT_EQ(Sp()->maximum[0], c.x1) << c.call;
    EXPECT_EQ(Sp()->minimum[1], c.y0) << c.call;
    EXPECT_EQ(Sp()->maximum[1], c.y1) << c.call;
  }
  // Behind other elements the grid leaves the limits to them.
  Fresh();
  // With a plot already drawn, the grid leaves the plot's limits in place.
  ASSERT_EQ(Run("plot([5 6], [5 6]); zgrid"), kOk);
  EXPECT_EQ(Sp()->minimum[0], 5);
}

TEST_F(AxisTest, GridValuesTheSecondArgumentFirst) {
  // The second argument's values come first, one element each with a count of 1 and its value. The
  // first argument's value follows under another code.
  ASSERT_EQ(Run("zgrid([0.5], [1 2])"), kOk);
  const double grey = 204 * 65536 + 204 * 256 + 204;
  const std::vector<double> want = {51,   -1, -1, 256, grey, 1,  1,   51,   -1, -1, 256,
                                    grey, 1,  2,  52,  -1,   -1, 256, grey, 1,  0.5};
  EXPECT_EQ(Drawn(), want);

  Fresh();
  // An empty second argument adds nothing, so a single 7-double element holds the damping 0.7,
  // drawn in the style's red, 255 in the top colour byte.
  ASSERT_EQ(Run("sgrid(0.7, [], 'r')"), kOk);
  const std::vector<double> d = Drawn();
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0], CodeDouble(ElementCode::kSGridDamping));
  EXPECT_EQ(d[4], 255 * 65536) << "the style's colour";
  EXPECT_EQ(d[6], 0.7);

  // An unknown style, a number alone, and a number after a style each fail with nothing appended
  // and no change.
  for (const auto& [call, status] : {std::pair{"zgrid('q')", kUnknownOpt}, std::pair{"zgrid(1)", kWrongTypeInternal},
                                     std::pair{"sgrid('r', 1)", kWrongTypeInternal}}) {
    Fresh();
    EXPECT_EQ(Run(call), status) << call;
    EXPECT_TRUE(Drawn().empty()) << call;
    EXPECT_FALSE(Changed()) << call;
  }
}

TEST_F(AxisTest, TheGridLevelOnlyWhileTheOptionsAreNotExplicit) {
  // While the options are not yet explicit, ngrid adds the basic level, records the level field in
  // contentOptions and marks the options explicit.
  Sp()->plotOptions = kOptionFrame;
  ASSERT_EQ(Run("ngrid"), kOk);
  EXPECT_EQ(Sp()->plotOptions, kOptionFrame | kOptionGridBasic);
  EXPECT_EQ(Sp()->contentOptions, kOptionGridLevels);
  EXPECT_EQ(Sp()->optionsExplicit, 1);

  Fresh();
  // After the user's explicit fullgrid, hgrid keeps the full level but still records the level
  // field in contentOptions.
  ASSERT_EQ(Run("plotoption('fullgrid'); hgrid"), kOk);
  EXPECT_EQ(Sp()->plotOptions & kOptionGridLevels, kOptionGridFull);
  EXPECT_EQ(Sp()->contentOptions, kOptionGridLevels);
}

TEST_F(AxisTest, GridsTakeTheInstancesGridStyle) {
  // The instance's diagram grid style supplies the element's style field and colour: 0x10
  // directly, and 1, 2, 3 packed into 66051.
  FindInstanceRecord(rt.block, instance)->frameStyles.diagramGrid = PlotStyle{0x10, 1, 2, 3, 0};
  ASSERT_EQ(Run("hgrid"), kOk);
  const std::vector<double> want = {CodeDouble(ElementCode::kHallGrid), -1, -1, 0x10, 1 * 65536 + 2 * 256 + 3, 0};
  EXPECT_EQ(Drawn(), want);
}

TEST_F(AxisTest, EveryCommandNeedsACurrentSubplotAndItsInstance) {
  // Each command is tried first with no current subplot, then with a call context naming another
  // instance number. The context is restored each round, so the next command's first try fails
  // only for want of a subplot.
  for (const char* call : {"zgrid", "sgrid", "hgrid", "ngrid", "scale('loglog')", "scale()", "daspect([1 1 1])",
                           "scalefactor(2)", "plotoption('frame')", "label('x')", "title('t')"}) {
    SetCurrentSubplot(rt.block, -1);
    EXPECT_EQ(Run(call), kBadContext) << call;
    SetCurrentSubplot(rt.block, 0);
    InitCallContext(&rt.block->callContext, instance + 7, rt.block, 0);
    EXPECT_EQ(Run(call), kBadContext) << call << " without its instance";
    InitCallContext(&rt.block->callContext, instance, rt.block, 0);
  }
}

// ---------------------------------------------------------------------------
// In draw handlers, against the user's commands and gestures.

TEST(AxisCommandsInAnApplication, TheUsersLinearScalesOutliveTheHandlersLogScale) {
  // The handler asks for log axes on each draw.
  MouseApp app("function draw(px, py)\nscale('loglog');\nplot([1 10 100], [1 10 100]);\n");
  app.Start();
  EXPECT_EQ(app.subplot(0)->scaleFlags & kScaleAxisTypes, kScaleLogX | kScaleLogY);
  // The shell's Log X and Log Y commands toggle what the subplot shows.
  ASSERT_EQ(app.host.RunFigureCommand(app.instance, 10031), kOk);
  ASSERT_EQ(app.host.RunFigureCommand(app.instance, 10032), kOk);
  ASSERT_EQ(app.subplot(0)->scaleFlags & kScaleAxisTypes, 0);
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  EXPECT_EQ(app.subplot(0)->scaleFlags & kScaleAxisTypes, 0) << "scale('loglog') keeps the user's linear axes";
}

TEST(AxisCommandsInAnApplication, AZoomOutlivesTheHandlersLock) {
  // The handler locks the axes to 0–4 on each draw.
  MouseApp app("function draw(px, py)\nscale('lock', [0 4 0 4]);\nplot(0:4, 0:4);\n");
  app.Start();
  ASSERT_TRUE(IsSubplotLocked(app.subplot(0)));
  EXPECT_EQ(app.subplot(0)->maximum[0], 4);
  SetMouseMode(app.pp(), kModeZoom);
  // The pixels of the data points (1, 1) and (2, 2) in subplot 0 bound the zoom drag.
  const auto [x0, y0] = app.Pixel(0, 1, 1);
  const auto [x1, y1] = app.Pixel(0, 2, 2);
  ASSERT_EQ(HandleMouseDown(app.pp(), app.instance, x0, y0, 0), kOk);
  (void)HandleMouseDrag(app.pp(), app.instance, x1, y1, 0, nullptr, 0, nullptr);
  (void)HandleMouseUp(app.pp(), app.instance, 0);
  const double zoomed = app.subplot(0)->maximum[0];
  // The zoom must have moved the x maximum well below the locked 4.
  ASSERT_LT(zoomed, 3);
  // Redrawing reruns the lock with its first limits, yet the zoomed limits stay and the subplot
  // remains locked.
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  EXPECT_EQ(app.subplot(0)->maximum[0], zoomed);
  EXPECT_TRUE(IsSubplotLocked(app.subplot(0)));
}

// Presses on a log-log subplot: the elements' points are mapped through the
// logarithms, and what the press reports comes back as data.
TEST(AxisCommandsInAnApplication, PressesOnLogAxesFindBarsAndCircles) {
  struct Case {
    const char* what;
    double x, y;  // data point pressed
    int32_t id, index;
    double x0, y0;
  };
  // Bars drawn with id 3 report indices 1 and 2. The circle of radius 10 around (10, 10), drawn
  // with id 4, is found at (20, 10) and (10, 20).
  const Case kBars[] = {{"the first bar's value end", 10, 100, 3, 1, 10, 100},
                        {"the second bar's value end", 100, 1000, 3, 2, 100, 1000}};
  const Case kCircles[] = {{"the circle's right edge", 20, 10, 4, 1, 20, 10}, {"its top edge", 10, 20, 4, 1, 10, 20}};
  const std::pair<const char*, std::vector<Case>> kApps[] = {
      {"function draw(px, py)\nscale('loglog');\nbar([10 100], [100 1000], 'g', 'b', 3);\n",
       {std::begin(kBars), std::end(kBars)}},
      {"function draw(px, py)\nscale('loglog');\nplot([1 100], [1 100]);\ncircle(10, 10, 10, 'r', 4);\n",
       {std::begin(kCircles), std::end(kCircles)}},
  };
  for (const auto& [draw, cases] : kApps) {
    MouseApp app(draw);
    app.Start();
    ASSERT_EQ(app.subplot(0)->scaleFlags & kScaleAxisTypes, kScaleLogX | kScaleLogY);
    for (const Case& c : cases) {
      // The data point is mapped to pixels through the log axes, and the hit test's event carries
      // the element, its index and the point back as data.
      const auto [X, Y] = app.Pixel(0, c.x, c.y);
      EventRecord ev{};
      ASSERT_TRUE(HitTestSubplot(app.block(), app.instance, 0, app.subplot(0), X, Y, 20, 0, 1, &ev, app.block()->device,
                                 app.block()->deviceContext))
          << c.what;
      EXPECT_EQ(ev.element, c.id) << c.what;
      EXPECT_EQ(ev.index, c.index) << c.what;
      // The tolerance is relative because the values span 10 to 1000.
      EXPECT_NEAR(ev.x0, c.x0, 1e-6 * c.x0) << c.what;
      EXPECT_NEAR(ev.y0, c.y0, 1e-6 * c.y0) << c.what;
    }
  }
}

TEST(AxisCommandsInAnApplication, TheUsersGridLevelOutlivesTheHandlersGrid) {
  MouseApp app("function draw(px, py)\nngrid;\n");
  app.Start();
  ASSERT_EQ(app.subplot(0)->plotOptions & kOptionGridLevels, kOptionGridBasic);
  // The shell's full-grid command, as the user picks it.
  ASSERT_EQ(app.host.RunFigureCommand(app.instance, 10062), kOk);
  // Whatever level the command picked, the redraw's ngrid must not bring back the basic one.
  const int32_t chosen = app.subplot(0)->plotOptions & kOptionGridLevels;
  ASSERT_NE(chosen, kOptionGridBasic);
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  EXPECT_EQ(app.subplot(0)->plotOptions & kOptionGridLevels, chosen);
}

TEST_F(AxisTest, AGridThatDoesNotFitWritesNothing) {
  // Room for the marker and one value element, not for the two asked.
  double list[kSectionMarkerDoubles + kElementHeaderDoubles + 1 + 3] = {};
  int32_t used = 0;
  EngineContext* ctx = rt.ctx();
  double* re = nullptr;
  // Two arguments are pushed: a 1-by-1 matrix holding 1, then the scalar 2 on top.
  ASSERT_EQ(PushDoubleMatrix(ctx, 1, 1, &re, nullptr), kOk);
  re[0] = 1;
  ASSERT_EQ(PushRealScalar(ctx, 2), kOk);
  // The capacity passed is three doubles short of the array: marker, header and one value.
  EXPECT_EQ(AppendGridElement(ctx, ElementCode::kZGrid, ElementCode::kZGridDamping, ElementCode::kZGridFrequency, 2,
                              Sp(), list, int32_t(std::size(list)) - 3, &used, nullptr),
            kPlotOverflow);
  // Nothing is counted as used and the options are not marked explicit, so an overflowing call
  // leaves the list and the subplot as they were.
  EXPECT_EQ(used, 0);
  EXPECT_EQ(Sp()->optionsExplicit, 0);
  // The arguments wait for the call's repetition.
  double top = 0;
  // The scalar is still on top after the failed call.
  EXPECT_EQ(PopRealScalar(ctx, &top), kOk);
  EXPECT_EQ(top, 2);
  ASSERT_EQ(DropArgsUnderResults(ctx, 0, 1), kOk);
}

}  // namespace
