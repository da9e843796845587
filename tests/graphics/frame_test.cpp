#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "tests/graphics/render_fixture.h"

namespace {

const PlotStyle kBlack = {0, 0, 0, 0, 0};

std::vector<Call> Frame(SubplotRecord& r, int32_t options, Recording* rec) {
  r.plotOptions = options;
  DrawingDevice d = RecordingDevice();
  DrawSubplotFrame(&r, &kBlack, &d, rec);
  return Calls(*rec);
}

// The data x of every x tick mark of the given length on the bottom edge.
std::set<double> XMarks(const SubplotRecord& r, const std::vector<Call>& calls, double length, bool logarithmic) {
  std::set<double> out;
  const double bottom = r.plotRect[3];
  for (const Call& c : Only(calls, "polyline")) {
    if (c.points.size() != 2 || c.points[0].y != bottom || c.points[0].x != c.points[1].x) continue;
    if (std::fabs(c.points[0].y - c.points[1].y) != length) continue;
    double v = (c.points[0].x - r.xOffset) / r.xScale;
    if (logarithmic) v = std::exp(v);
    // The recording keeps six digits: round to four.
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 3);
    out.insert(std::round(v / unit) * unit);
  }
  return out;
}

std::vector<std::string> Texts(const std::vector<Call>& calls) {
  std::vector<std::string> out;
  for (const Call& c : Only(calls, "text")) out.push_back(c.text);
  return out;
}

TEST(DrawSubplotFrame, EdgesAloneDrawABareRectangle) {
  SubplotRecord r = MakeSubplot(0, 1, 0, 1);
  Recording rec;
  auto calls = Frame(r, kOptionAxisLineX | kOptionAxisLineY | kOptionMargin, &rec);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(rec.calls[0], "polyline style 0 (0,0,0) 0,300 400,300");
  EXPECT_EQ(rec.calls[1], "polyline style 0 (0,0,0) 0,0 400,0");
  EXPECT_EQ(rec.calls[2], "polyline style 0 (0,0,0) 0,0 0,300");
  EXPECT_EQ(rec.calls[3], "polyline style 0 (0,0,0) 400,0 400,300");
}

TEST(DrawSubplotFrame, LinearLabelsSnapAnAccumulatedZeroAndStopBeforeTheAxisName) {
  // 2000 pixels wide: labels every 0.1 from -1, summed step by step.
  SubplotRecord r = MakeSubplot(-1, 1, -1, 1, 2000);
  SetAxisLabels(&r, "0123456789abcdef", 16, nullptr, 0, nullptr, 0);
  Recording rec;
  auto calls = Frame(r, kOptionTicksX | kOptionTickLabelsX | kOptionTicksY | kOptionTickLabelsY | kOptionMargin, &rec);
  auto texts = Texts(calls);
  int zeros = 0;
  for (const std::string& t : texts) {
    if (t == "0123456789abcdef") continue;
    EXPECT_EQ(t.find('e'), std::string::npos) << t;  // no 1e-17 and the like
    zeros += t == "0" ? 1 : 0;
  }
  EXPECT_EQ(zeros, 2);  // one on each axis
  // The name is drawn whole at the right end, and no label lies under it.
  bool named = false;
  for (const std::string& line : rec.calls) {
    named = named || (line.rfind("text 2000 ", 0) == 0 && line.find("\"0123456789abcdef\" 6") != std::string::npos);
  }
  EXPECT_TRUE(named);
  for (const std::string& line : rec.calls) {
    if (line.rfind("text", 0) != 0 || line.find("\" 4 ") == std::string::npos) continue;
    double x = std::strtod(line.c_str() + 5, nullptr);
    EXPECT_LT(x, 2000 - 10) << line;  // the recording device measures every text 10 wide
  }
}

// The labels of one axis and where they stand: alignment 4 (hanging below
// the frame) on x, 2 (ending at the frame's left) on y, axis names left out.
struct Label {
  double pixel;
  std::string text;
};
std::vector<Label> AxisLabels(const Recording& rec, bool y) {
  std::vector<Label> out;
  for (const std::string& line : rec.calls) {
    double x = 0, py = 0;
    char quoted[64] = {};
    int align = 0;
    if (std::sscanf(line.c_str(), "text %lf %lf \"%63[^\"]\" %d", &x, &py, quoted, &align) != 4) continue;
    if (align == (y ? 2 : 4)) out.push_back({y ? py : x, quoted});
  }
  return out;
}

// Labels one step apart never read alike, and each reads within half a step
// of its tick: an axis takes the digits its step needs. Where the least
// digits (4 significant on x, 2 on y) already tell the labels apart, the
// texts are those of the least digits alone.
TEST(DrawSubplotFrame, LabelsTakeTheDigitsTheirStepNeeds) {
  struct Case {
    const char* what;
    SubplotRecord r;
    bool y;
    std::vector<std::string> want;
  };
  SubplotRecord decibel = MakeSubplot(0, 1, 100, 100.5, 400, 300, kScaleDecibelY);
  // 2000 pixels to the unit: radius labels every 0.02.
  SubplotRecord polar = MakeSubplot(-0.3, 0.3, -1.2, 1.2, 400, 4800);
  polar.polar = 1;
  const Case kCases[] = {
      {"y 36.45 to 36.73", MakeSubplot(0, 1, 36.45, 36.73), true, {"36.45", "36.5", "36.55", "36.6", "36.65", "36.7"}},
      {"y 10.45 to 10.73", MakeSubplot(0, 1, 10.45, 10.73), true, {"10.45", "10.5", "10.55", "10.6", "10.65", "10.7"}},
      {"y 123.4 to 125.1", MakeSubplot(0, 1, 123.4, 125.1), true, {"123.5", "124", "124.5", "125"}},
      {"y 1013.2 to 1013.9",
       MakeSubplot(0, 1, 1013.2, 1013.9),
       true,
       {"1013.2", "1013.3", "1013.4", "1013.5", "1013.6", "1013.7", "1013.8", "1013.9"}},
      {"y 99990 to 100020", MakeSubplot(0, 1, 99990, 100020), true, {"99990", "1e5", "100010", "100020"}},
      {"y 1e-5 to 1.3e-5",
       MakeSubplot(0, 1, 1e-5, 1.3e-5),
       true,
       {"1e-5", "105e-7", "11e-6", "115e-7", "12e-6", "125e-7", "13e-6"}},
      {"y -36.73 to -36.45",
       MakeSubplot(0, 1, -36.73, -36.45),
       true,
       {"-36.7", "-36.65", "-36.6", "-36.55", "-36.5", "-36.45"}},
      {"x 5.0001 to 5.0004", MakeSubplot(5.0001, 5.0004, 0, 1), false, {"5.0001", "5.0002", "5.0003", "5.0004"}},
      {"dB 40 to 40.04", decibel, true, {"40", "40.01", "40.02", "40.03", "40.04"}},
      {"polar radius to 1.2", polar, true, {}},
      {"y 0.45 to 0.73", MakeSubplot(0, 1, 0.45, 0.73), true, {"0.45", "0.5", "0.55", "0.6", "0.65", "0.7"}},
      {"y 1990 to 2020", MakeSubplot(0, 1, 1990, 2020), true, {"1990", "2000", "2010", "2020"}},
      {"x 0.45 to 0.73", MakeSubplot(0.45, 0.73, 0, 1), false, {"0.5", "0.6", "0.7"}},
      {"x 1990 to 2020", MakeSubplot(1990, 2020, 0, 1), false, {"1990", "2000", "2010", "2020"}},
  };
  for (Case c : kCases) {
    Recording rec;
    Frame(c.r, kOptionTicksX | kOptionTickLabelsX | kOptionTicksY | kOptionTickLabelsY | kOptionMargin, &rec);
    const std::vector<Label> labels = AxisLabels(rec, c.y);
    ASSERT_GE(labels.size(), 2u) << c.what;
    std::vector<std::string> texts;
    for (const Label& l : labels) texts.push_back(l.text);
    if (!c.want.empty()) {
      EXPECT_EQ(texts, c.want) << c.what;
    }
    // The tick under each label, from its pixel; on the dB axis in dB.
    std::vector<double> ticks;
    for (const Label& l : labels) {
      double v = c.y ? (l.pixel - c.r.yOffset) / c.r.yScale : (l.pixel - c.r.xOffset) / c.r.xScale;
      if ((c.r.scaleFlags & kScaleDecibelY) != 0) v = 20 * v / std::log(10.0);
      ticks.push_back(v);
    }
    const double step = std::fabs(ticks[1] - ticks[0]);
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_NEAR(std::strtod(texts[i].c_str(), nullptr), ticks[i], step / 2) << c.what << ": " << texts[i];
      if (i > 0) {
        EXPECT_NE(texts[i], texts[i - 1]) << c.what;
      }
    }
  }
}

TEST(DrawSubplotFrame, LogarithmicAxisMarksFollowTheWidth) {
  struct Case {
    double width;
    std::set<double> minor, major;
  };
  std::set<double> k12468, k1to9, kHalves, kDecades = {1, 10, 100, 1000};
  for (double decade : {1.0, 10.0, 100.0}) {
    for (double m : {1.0, 2.0, 4.0, 6.0, 8.0}) k12468.insert(m * decade);
    for (double m = 1; m <= 9; ++m) k1to9.insert(m * decade);
    for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 6.0, 7.0, 8.0, 9.0}) kHalves.insert(m * decade);
  }
  k12468.insert(1000), k1to9.insert(1000), kHalves.insert(1000);
  const Case kCases[] = {{400, k12468, kDecades}, {700, kHalves, k1to9}};
  for (const Case& c : kCases) {
    SubplotRecord r = MakeSubplot(1, 1000, 1, 2, c.width, 300, kScaleLogX);
    Recording rec;
    auto calls = Frame(r, kOptionTicksX | kOptionMargin, &rec);
    EXPECT_EQ(XMarks(r, calls, 2, true), c.minor) << c.width;
    EXPECT_EQ(XMarks(r, calls, 4, true), c.major) << c.width;
  }
}

TEST(DrawSubplotFrame, DecibelAxisIsLabelledInDecibels) {
  struct Case {
    const char* name;
    double dbY;  // where "[dB]" stands
  };
  // Plot rectangle from y 20 down to 320 inside a subplot starting at 0.
  const Case kCases[] = {{"", 20}, {"Gain", 40}};
  for (const Case& c : kCases) {
    SubplotRecord r = MakeSubplot(0, 1, 0.01, 100, 400, 300, kScaleDecibelY, 20);
    SetAxisLabels(&r, nullptr, 0, c.name, -1, nullptr, 0);
    Recording rec;
    auto calls = Frame(r, kOptionTicksY | kOptionTickLabelsY | kOptionMargin, &rec);
    bool bottomLabel = false, dbMark = false;
    for (const Call& t : Only(calls, "text")) {
      if (t.text == "-40") bottomLabel = true;
    }
    for (const std::string& line : rec.calls) {
      if (line.find("\"-40\"") != std::string::npos) {
        EXPECT_NE(line.find(" 320 "), std::string::npos) << line;
      }
      if (line.find("\"[dB]\"") != std::string::npos) {
        dbMark = true;
        EXPECT_NE(line.find(" " + std::to_string(int(c.dbY)) + " "), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(bottomLabel) << c.name;
    EXPECT_TRUE(dbMark) << c.name;
  }
}

TEST(DrawSubplotFrame, AxesWithoutUsableBoundsDrawNoTicks) {
  struct Case {
    const char* what;
    SubplotRecord r;
    int32_t options, gridOptions;
  };
  SubplotRecord negativeFactor = MakeSubplot(1, 1000, 1, 1000, 400, 300, kScaleLogX | kScaleLogY);
  SetScaleFactors(&negativeFactor, -1, -1, 1);
  SubplotRecord decibel = MakeSubplot(0, 1, 0.01, 100, 400, 300, kScaleDecibelY);
  // A scale too steep to invert: the visible range is the limits, all below 0.
  decibel.minimum[1] = -2, decibel.maximum[1] = -1, decibel.yScale = 2e9;
  Case cases[] = {
      {"log bounds <= 0", negativeFactor,
       kOptionTicksX | kOptionTickLabelsX | kOptionTicksY | kOptionTickLabelsY | kOptionMargin,
       kOptionGridX | kOptionGridY},
      {"dB axis ending at or below 0", decibel, kOptionTicksY | kOptionTickLabelsY | kOptionMargin, kOptionGridY},
  };
  for (Case& c : cases) {
    Recording rec;
    EXPECT_EQ(Frame(c.r, c.options, &rec).size(), 0u) << c.what;
    rec.calls.clear();
    c.r.plotOptions = c.gridOptions;
    DrawingDevice d = RecordingDevice();
    DrawSubplotGridLines(&c.r, &kBlack, &d, &rec);
    EXPECT_EQ(rec.calls.size(), 0u) << c.what;
  }
}

TEST(DrawSubplotGridLines, PolarGridHasTwelveRaysAndNoCircleAtTheOrigin) {
  SubplotRecord r = MakeSubplot(-1, 1, -1, 1, 300, 300);
  r.polar = 1;
  r.plotOptions = kOptionGridX | kOptionGridY;
  Recording rec;
  DrawingDevice d = RecordingDevice();
  DrawSubplotGridLines(&r, &kBlack, &d, &rec);
  auto calls = Calls(rec);
  EXPECT_EQ(Only(calls, "polyline").size(), 12u);
  auto circles = Only(calls, "ellipse");
  EXPECT_GT(circles.size(), 2u);
  for (const std::string& line : rec.calls) {
    if (line.rfind("ellipse", 0) != 0) continue;
    double cx, cy, rx, ry;
    ASSERT_EQ(std::sscanf(line.c_str(), "ellipse %lf %lf %lf %lf", &cx, &cy, &rx, &ry), 4);
    EXPECT_EQ(cx, 150);
    EXPECT_GT(rx, 0.5) << line;
  }
}

TEST(DrawSubplotFrame, AnAxisFarFromZeroWithATinySpanEnds) {
  // plot([1e12, 1e12 + 1e-3]): the y steps fall below the spacing of doubles near 1e12.
  SubplotRecord r = MakeSubplot(1, 2, 1e12, 1e12 + 1e-3);
  Recording rec;
  r.plotOptions = kOptionGridX | kOptionGridY;
  DrawingDevice d = RecordingDevice();
  DrawSubplotGridLines(&r, &kBlack, &d, &rec);
  auto calls = Frame(r,
                     kOptionAxisLineX | kOptionTicksX | kOptionTickLabelsX | kOptionAxisLineY | kOptionTicksY |
                         kOptionTickLabelsY | kOptionMargin,
                     &rec);
  // At most one mark per pixel: 301 rows, three walks and their labels.
  EXPECT_LT(calls.size(), 6u * 301 + 401 * 6);
  EXPECT_GT(calls.size(), 4u);
}

}  // namespace
