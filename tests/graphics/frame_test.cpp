#include <gtest/gtest.h>

#include <algorithm>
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

// The axis names stand on lines of their own, the x name below the labels and
// the y name above the plot rectangle, so that the labels run to the end of
// each axis: no name stands where a label belongs.
TEST(DrawSubplotFrame, LinearLabelsSnapAnAccumulatedZeroAndKeepTheAxisEndsFromTheNames) {
  // 2000 pixels wide: labels every 0.1 from -1, summed step by step.
  SubplotRecord r = MakeSubplot(-1, 1, -1, 1, 2000);
  SetAxisLabels(&r, "0123456789abcdef", 16, "volts", 5, nullptr, 0);
  Recording rec;
  auto calls = Frame(r, kOptionTicksX | kOptionTickLabelsX | kOptionTicksY | kOptionTickLabelsY | kOptionMargin, &rec);
  int zeros = 0;
  for (const std::string& t : Texts(calls)) {
    if (t == "0123456789abcdef" || t == "volts") continue;
    EXPECT_EQ(t.find('e'), std::string::npos) << t;  // no 1e-17 and the like
    zeros += t == "0" ? 1 : 0;
  }
  EXPECT_EQ(zeros, 2);  // one on each axis
  // Labels hang 0.15 character heights (20 pixels) under the frame; the x
  // name hangs one line lower, ending at the right edge; the y name stands
  // half a line above the top edge, ending where the y labels end.
  const std::vector<std::string> want = {"text 2000 303 \"1\" 4 null", "text -6 0 \"1\" 2 null",
                                         "text 2000 323 \"0123456789abcdef\" 6 null", "text -6 -10 \"volts\" 10 null"};
  for (const std::string& line : want) {
    EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), line), rec.calls.end()) << line;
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
// texts are those of the least digits alone. Far from 0 they take as many
// as the double holds (16 near 1e15), and a logarithmic axis narrower than
// its patterns' steps (a second of time stamps) is labelled in linear steps.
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
      {"x a second at 1.7e9",
       MakeSubplot(1.7e9, 1.7e9 + 1, 0, 1),
       false,
       {"17e8", "1700000000.2", "1700000000.4", "1700000000.6", "1700000000.8"}},
      {"y 999 at 1.7e12",
       MakeSubplot(0, 1, 1.7e12, 1.7e12 + 999),
       true,
       {"17e11", "1700000000200", "1700000000400", "1700000000600", "1700000000800"}},
      {"x 8 at 1e15",
       MakeSubplot(1e15, 1e15 + 8, 0, 1),
       false,
       {"1e15", "1000000000000002", "1000000000000004", "1000000000000006", "1000000000000008"}},
      {"log x a second at 1.7e9",
       MakeSubplot(1.7e9, 1.7e9 + 1, 1, 2, 400, 300, kScaleLogX),
       false,
       {"17e8", "1700000000.2", "1700000000.4", "1700000000.6", "1700000000.8"}},
      {"log y 999 at 1.7e12",
       MakeSubplot(0, 1, 1.7e12, 1.7e12 + 999, 400, 300, kScaleLogY),
       true,
       {"17e11", "1700000000200", "1700000000400", "1700000000600", "1700000000800"}},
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
      if ((c.r.scaleFlags & (c.y ? kScaleLogY : kScaleLogX)) != 0) v = std::exp(v);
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

// Finer steps take more digits: the label step holds the widest label as the
// device measures it (here 7 pixels a byte, a character cell 7 x 16) and a
// character more, at every size. The y labels keep their rule of a line
// between neighbours.
TEST(DrawSubplotFrame, NeighbouringLabelsKeepAGapAtEverySize) {
  struct Range {
    const char* what;
    double lo, hi;
    bool logarithmic;
  };
  const Range kRanges[] = {
      {"1 to 1 + 1e-6", 1, 1 + 1e-6, false},
      {"123.456 to 123.456 (1 + 1e-6)", 123.456, 123.456 * (1 + 1e-6), false},
      {"1e10 to 1e10 + 1e4", 1e10, 1e10 + 1e4, false},
      {"-123456.009 to -123456.001", -123456.009, -123456.009 + 0.008, false},
      {"1000.001 to 1000.009", 1000.001, 1000.009, false},
      {"-1 to 1", -1, 1, false},
      {"1990 to 2020", 1990, 2020, false},
      {"36.45 to 36.73", 36.45, 36.73, false},
      {"1e-7 to 1e3", 1e-7, 1e3, true},
      {"1e5 to 1e9", 1e5, 1e9, true},
  };
  constexpr double kWidth = 7, kHeight = 16;
  DrawingDevice d = RecordingDevice();
  d.textExtent = [](const uint8_t*, int32_t n, double* w, double* h, void*) {
    *w = kWidth * n;
    *h = kHeight;
  };
  for (const Range& range : kRanges) {
    for (double size : {120.0, 200.0, 340.0, 430.0, 640.0, 1200.0}) {
      for (bool y : {false, true}) {
        const int32_t flags = !range.logarithmic ? 0 : y ? kScaleLogY : kScaleLogX;
        SubplotRecord r = y ? MakeSubplot(0, 1, range.lo, range.hi, 400, size, flags)
                            : MakeSubplot(range.lo, range.hi, 0, 1, size, 300, flags);
        r.characterWidth = kWidth, r.characterHeight = kHeight;
        r.plotOptions = kOptionTicksX | kOptionTickLabelsX | kOptionTicksY | kOptionTickLabelsY | kOptionMargin;
        Recording rec;
        DrawSubplotFrame(&r, &kBlack, &d, &rec);
        std::vector<Label> labels = AxisLabels(rec, y);
        const std::string what = std::string(range.what) + (y ? " on y, " : " on x, ") + std::to_string(int(size));
        // 120 pixels may find no tick for a label of eleven bytes.
        if (size >= 200) {
          EXPECT_GE(labels.size(), 1u) << what;
        }
        std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.pixel < b.pixel; });
        for (size_t i = 1; i < labels.size(); ++i) {
          const double apart = labels[i].pixel - labels[i - 1].pixel;
          const double gap =
              y ? apart - kHeight : apart - kWidth * double(labels[i].text.size() + labels[i - 1].text.size()) / 2;
          EXPECT_GE(gap, (y ? kHeight : kWidth) - 1e-6) << what << ": " << labels[i - 1].text << " " << labels[i].text;
        }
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
  // Plot rectangle from y 20 down to 320 inside a subplot starting at 0; the
  // name and "[dB]" stand on one line above it, the top label (40) at its edge.
  for (const std::string name : {"", "Gain"}) {
    SubplotRecord r = MakeSubplot(0, 1, 0.01, 100, 400, 300, kScaleDecibelY, 20);
    SetAxisLabels(&r, nullptr, 0, name.c_str(), -1, nullptr, 0);
    Recording rec;
    Frame(r, kOptionTicksY | kOptionTickLabelsY | kOptionMargin, &rec);
    std::vector<std::string> want = {"text -6 320 \"-40\" 2 null", "text -6 20 \"40\" 2 null",
                                     "text -6 10 \"[dB]\" 10 null"};
    // Left of "[dB]" (10 wide) and half a character width (12) more.
    if (!name.empty()) want.push_back("text -22 10 \"Gain\" 10 null");
    for (const std::string& line : want) {
      EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), line), rec.calls.end()) << name << ": " << line;
    }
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
