// The 3-D axis box through the recording device: which corner lies behind,
// what the option word shows, cameras inside the box, spans far from 0, and
// where the labels go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/graphics/render_fixture.h"
#include "tests/support/section_marker.h"

namespace {

// One option of every axis.
constexpr int32_t kAxisLines = kOptionAxisLineX | kOptionAxisLineY | kOptionAxisLineZ;
constexpr int32_t kTicks = kOptionTicksX | kOptionTicksY | kOptionTicksZ;
constexpr int32_t kGridLines = kOptionGridX | kOptionGridY | kOptionGridZ;
constexpr int32_t kTickLabels = kOptionTickLabelsX | kOptionTickLabelsY | kOptionTickLabelsZ;

SubplotRecord Box3D(double lo = 0, double hi = 10) {
  SubplotRecord r;
  std::memset(&r, 0, sizeof r);
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, 400, 0, 300);
  SetSubplot3D(&r, true);
  const double v[] = {lo, hi};
  ExtendAutoLimits(&r, v, v, v, 2);
  r.metricsStale = 0;
  return r;
}

// A perspective camera at target + offset (in scaled coordinates).
void PlaceCamera(SubplotRecord* r, double dx, double dy, double dz) {
  SetProjection(r, false);
  SetCameraPositionAuto(r, false);
  const double d[3] = {dx, dy, dz};
  for (int i = 0; i < 3; ++i) r->position[i] = r->target[i] + d[i];
  ComputeView3D(r);
}

const PlotStyle kFrame{0, 1, 0, 0, 0}, kGrid{0x100, 0, 1, 0, 0}, kFill{0x27, 0, 0, 1, 0};

std::vector<std::string> Draw(const SubplotRecord& r, bool labels) {
  Recording rec;
  const DrawingDevice device = RecordingDevice();
  if (labels) {
    DrawAxisLabels3D(&r, &kFrame, &kGrid, &device, &rec);
  } else {
    DrawAxisBox3D(&r, &kFrame, &kGrid, &kFill, &device, &rec);
  }
  return rec.calls;
}

int CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  int n = 0;
  for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(AxisBox3D, CornerFacesAwayFromTheCamera) {
  SubplotRecord r = Box3D();
  PlaceCamera(&r, 30, 20, 10);
  BoxGeometry3D g = ComputeAxisBox3D(&r);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.corner[i], g.lo[i]) << i;
  PlaceCamera(&r, -30, 20, 10);
  g = ComputeAxisBox3D(&r);
  EXPECT_EQ(g.corner[0], g.hi[0]);
  EXPECT_EQ(g.corner[1], g.lo[1]);
  EXPECT_EQ(g.opposite[0], g.lo[0]);
  // The outline closes on itself.
  EXPECT_EQ(g.outlineX[6], g.outlineX[0]);
  EXPECT_EQ(g.outlineY[6], g.outlineY[0]);
}

TEST(AxisBox3D, OptionWordChoosesTicksGridAndLabels) {
  SubplotRecord r = Box3D();
  ASSERT_EQ(r.plotOptions, kDefaultPlotOptions);
  std::vector<std::string> box = Draw(r, false);
  EXPECT_EQ(CountPrefix(box, "polyline style 39 (0,0,1)"), 1) << "the back faces";
  EXPECT_EQ(CountPrefix(box, "polyline style 256 (0,1,0)"), 3) << "the edges through the corner, no grid";
  EXPECT_GT(CountPrefix(box, "polyline style 0 (1,0,0)"), 12) << "tick marks on three axes";
  std::vector<std::string> labels = Draw(r, true);
  EXPECT_GE(CountPrefix(labels, "text "), 5);
  EXPECT_NE(std::find_if(
                labels.begin(), labels.end(),
                [](const std::string& c) { return c.rfind("text ", 0) == 0 && c.find("\"5\"") != std::string::npos; }),
            labels.end());

  SetPlotOptions(&r, kGridLines, kGridLines);
  box = Draw(r, false);
  EXPECT_GE(CountPrefix(box, "polyline style 256 (0,1,0)"), 3 + 2 * 3) << "grid lines on both back faces";
  SetPlotOptions(&r, 0, kAxisLines | kTicks | kGridLines | kTickLabels);
  EXPECT_EQ(CountPrefix(Draw(r, false), "polyline style 0 (1,0,0)"), 0);
  EXPECT_EQ(CountPrefix(Draw(r, true), "text "), 0);
}

TEST(AxisBox3D, LabelsAlignWithTheirEdge) {
  // The default view: x and y run across the screen, z straight up.
  SubplotRecord r = Box3D();
  SetPlotOptions(&r, kOptionTickLabelsZ, kTickLabels);
  SetAxisLabels(&r, nullptr, 0, nullptr, 0, "height", 6);
  int sideways = 0;
  for (const std::string& c : Draw(r, true)) {
    if (c.rfind("text ", 0) != 0) continue;
    const std::string tail = c.substr(c.rfind('"') + 2);
    const int align = std::atoi(tail.c_str());
    EXPECT_TRUE(align == 1 || align == 2) << c;
    sideways += 1;
  }
  EXPECT_GT(sideways, 2);
  EXPECT_EQ(CountPrefix(Draw(r, true), "text "), sideways);
  bool named = false;
  for (const std::string& c : Draw(r, true)) named = named || c.find("\"height\"") != std::string::npos;
  EXPECT_TRUE(named);

  SetPlotOptions(&r, kOptionTickLabelsX, kTickLabels);
  for (const std::string& c : Draw(r, true)) {
    if (c.rfind("text ", 0) != 0) continue;
    const int align = std::atoi(c.substr(c.rfind('"') + 2).c_str());
    EXPECT_TRUE(align == 4 || align == 8) << c;
  }
}

// The names stand beside the middle of their edges, past the labels: the
// labels run to the end of each axis (10, a tenth of a step from it), and no
// name covers one (the recording device measures every text 10 x 16).
TEST(AxisBox3D, NamesTakeNoLabelsPlace) {
  struct Text {
    double x, y;
    std::string text;
    int align;
    bool Overlaps(const Text& o) const {
      auto box = [](const Text& t, double* l, double* top) {
        *l = t.align == 1 ? t.x : t.align == 2 ? t.x - 10 : t.x - 5;
        *top = t.align == 4 ? t.y : t.align == 8 ? t.y - 16 : t.y - 8;
      };
      double l0, t0, l1, t1;
      box(*this, &l0, &t0);
      box(o, &l1, &t1);
      return l0 < l1 + 10 && l1 < l0 + 10 && t0 < t1 + 16 && t1 < t0 + 16;
    }
  };
  for (double dx : {30.0, -30.0}) {
    SubplotRecord r = Box3D(0, 10.1);
    SetSubplotPixelRect(&r, 0, 1600, 0, 1200);
    r.metricsStale = 0;
    PlaceCamera(&r, dx, 20, 10);
    SetAxisLabels(&r, "east", 4, "north", 5, "height", 6);
    std::vector<Text> labels, names;
    for (const std::string& c : Draw(r, true)) {
      Text t{};
      char quoted[64] = {};
      if (std::sscanf(c.c_str(), "text %lf %lf \"%63[^\"]\" %d", &t.x, &t.y, quoted, &t.align) != 4) continue;
      t.text = quoted;
      (t.text == "east" || t.text == "north" || t.text == "height" ? names : labels).push_back(t);
    }
    EXPECT_EQ(names.size(), 3u) << dx;
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](const Text& t) { return t.text == "10"; }), 3) << dx;
    for (const Text& n : names) {
      for (const Text& l : labels) EXPECT_FALSE(n.Overlaps(l)) << dx << ": " << n.text << " over " << l.text;
    }
  }
}

// The box's labels take the digits their step needs, as the 2-D frame's do,
// and keep the least (4 significant) where those tell them apart.
TEST(AxisBox3D, LabelsTakeTheDigitsTheirStepNeeds) {
  struct Case {
    double lo, hi;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {5.0001, 5.0004, {"5.0001", "5.0002", "5.0003"}},
      {1013.2, 1013.9, {"1013.2", "1013.4", "1013.6", "1013.8"}},
      {0.45, 0.73, {"0.45", "0.5", "0.55", "0.6", "0.65", "0.7"}},
  };
  for (const Case& c : kCases) {
    SubplotRecord r = Box3D(c.lo, c.hi);
    SetSubplotPixelRect(&r, 0, 1600, 0, 1200);
    r.metricsStale = 0;
    SetPlotOptions(&r, kOptionTickLabelsX, kTickLabels);
    std::vector<std::string> texts;
    for (const std::string& call : Draw(r, true)) {
      if (call.rfind("text ", 0) != 0) continue;
      const size_t open = call.find('"');
      texts.push_back(call.substr(open + 1, call.rfind('"') - open - 1));
    }
    EXPECT_EQ(texts, c.want) << c.lo << " to " << c.hi;
  }
}

TEST(AxisBox3D, CameraInsideTheBoxGivesNoNaN) {
  SubplotRecord r = Box3D();
  SetPlotOptions(&r, kTicks | kGridLines | kTickLabels, kTicks | kGridLines | kTickLabels);
  PlaceCamera(&r, 0.5, 0.3, 0.2);
  const BoxGeometry3D g = ComputeAxisBox3D(&r);
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(std::isfinite(g.outlineX[k]) && std::isfinite(g.outlineY[k])) << k;
  for (bool labels : {false, true}) {
    for (const std::string& c : Draw(r, labels)) EXPECT_EQ(c.find("nan"), std::string::npos) << c;
  }
}

TEST(AxisBox3D, TinySpanFarFromZeroEnds) {
  // Far from 0 a millionth of the span no longer moves the value: the box's
  // scale probe steps further, and an axis eight steps of the double long
  // (1e-3 at 1e12) or one (0.125 at 1e15) has its marks, one per pixel at
  // most. The limits are set, as a user would set them.
  struct Case {
    double lo, span;
    bool marks;
  };
  for (const Case& c : {Case{1e12, 1e-3, true}, Case{1e15, 0.125, true}, Case{1e5, 1e-3, true}}) {
    SubplotRecord r = Box3D(c.lo, c.lo + c.span);
    for (int32_t& mode : r.mode) mode = kAxisSet;
    ComputePixelMapping(&r, true, 0.04);
    SetPlotOptions(&r, kTicks | kGridLines | kTickLabels, kTicks | kGridLines | kTickLabels);
    for (bool labels : {false, true}) {
      const std::vector<std::string> calls = Draw(r, labels);
      EXPECT_GT(calls.size(), 0u);
      // The label pass draws the outline and, where the axis has marks, labels.
      EXPECT_EQ(labels ? CountPrefix(calls, "text ") > 0 : calls.size() > 8, c.marks) << c.lo << " " << calls.size();
      EXPECT_LT(calls.size(), 20000u);
      for (const std::string& call : calls) EXPECT_EQ(call.find("nan"), std::string::npos) << call;
    }
  }
}

// A flat plot in 3-D lies at one z: its automatic z axis opens around that
// value instead of collapsing the box into a plate.
TEST(AxisBox3D, AFlatAutomaticAxisOpensAroundItsValue) {
  SubplotRecord r = Box3D();
  const double x[] = {0, 10}, y[] = {0, 10}, z[] = {2, 2};
  ResetAutoLimits(&r);
  ExtendAutoLimits(&r, x, y, z, 2);
  EXPECT_EQ(r.minimum[2], 2);
  EXPECT_EQ(r.maximum[2], 2);
  const BoxGeometry3D g = ComputeAxisBox3D(&r);
  EXPECT_EQ(g.lo[2], 0);
  EXPECT_EQ(g.hi[2], 4);
  // The opened span 4 against 10 along x and y shapes the box.
  EXPECT_DOUBLE_EQ(r.aspect[0], 2.5);
  EXPECT_DOUBLE_EQ(r.aspect[2], 1);
}

// Heights that are all NaN or infinite give the z axis no limits: it lies
// flat at 0 and opens to -1..1, a box like any other, where it collapsed to a
// vertical line of -1e30 to 1e30 reversed.
TEST(AxisBox3D, AnAxisWithoutFiniteDataLiesFlatAtZero) {
  for (double bad : {NAN, INFINITY}) {
    SubplotRecord r = Box3D();
    const double x[] = {0, 10}, y[] = {0, 10}, z[] = {bad, bad};
    ResetAutoLimits(&r);
    ExtendAutoLimits(&r, x, y, z, 2);
    const BoxGeometry3D g = ComputeAxisBox3D(&r);
    EXPECT_EQ(g.lo[2], -1) << bad;
    EXPECT_EQ(g.hi[2], 1) << bad;
    const double width = *std::max_element(g.outlineX, g.outlineX + 7) - *std::min_element(g.outlineX, g.outlineX + 7);
    const double height = *std::max_element(g.outlineY, g.outlineY + 7) - *std::min_element(g.outlineY, g.outlineY + 7);
    EXPECT_GT(width, 100) << bad;
    EXPECT_GT(height, 100) << bad;
  }
}

TEST(AxisBox3D, LabelsBehindTheDataInPerspectiveInFrontOtherwise) {
  for (bool perspective : {true, false}) {
    SubplotRecord r = Box3D();
    if (perspective) SetProjection(&r, false);
    std::vector<double> list = SectionMarkerThen(0, {13, -1, 1, 0, 0x123456, 7, 2, 1, 9, 1, 9, 5, 5});
    Recording rec;
    const DrawingDevice device = RecordingDevice();
    RenderSection(list, &r, &device, &rec, 1 << 14);
    size_t curve = rec.calls.size(), lastText = 0, firstText = rec.calls.size();
    for (size_t i = 0; i < rec.calls.size(); ++i) {
      if (rec.calls[i].find("(18,52,86)") != std::string::npos) curve = std::min(curve, i);
      if (rec.calls[i].rfind("text ", 0) == 0) lastText = i, firstText = std::min(firstText, i);
    }
    ASSERT_LT(curve, rec.calls.size());
    ASSERT_LT(firstText, rec.calls.size());
    if (perspective) {
      EXPECT_LT(lastText, curve);
    } else {
      EXPECT_GT(firstText, curve);
    }
  }
}

}  // namespace
