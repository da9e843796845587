// The control column through the recording device: column positions, the
// rows and their scrolling, sliders, buttons, popup menus, text fields, fonts
// and tab stops, and the geometry a layout-only pass writes back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/graphics/render_fixture.h"
#include "tests/support/section_marker.h"

namespace {

using Doubles = std::vector<double>;

Doubles Packed(const std::string& bytes) {
  Doubles out((bytes.size() + 7) / 8, 0.0);
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}
Doubles Text(const std::string& bytes) {
  Doubles out = {double(bytes.size())};
  const Doubles p = Packed(bytes);
  out.insert(out.end(), p.begin(), p.end());
  return out;
}
Doubles Cat(std::initializer_list<Doubles> parts) {
  Doubles all;
  for (const Doubles& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A list of one section: the marker, then each element with its header.
struct ListBuilder {
  Doubles list = SectionMarker();
  // Returns the element's position.
  int32_t Add(ElementCode code, const Doubles& data, double word = 0, double colour = 0, double id = -1,
              double item = 1) {
    const auto at = static_cast<int32_t>(list.size());
    const Doubles head = {CodeDouble(code), id, item, word, colour, double(data.size())};
    list.insert(list.end(), head.begin(), head.end());
    list.insert(list.end(), data.begin(), data.end());
    return at;
  }
  int32_t Line(const std::string& text) { return Add(ElementCode::kColumnText, Text(text)); }
  int32_t Slider(double lo, double hi, double column, Doubles values, bool log = false, uint32_t colour = 0xFF0000) {
    Doubles d = {lo, hi, column, 0, 0, 0, 0, double(values.size())};
    d.insert(d.end(), values.begin(), values.end());
    d.insert(d.end(), values.size(), double(colour));
    return Add(log ? ElementCode::kLogSlider : ElementCode::kSlider, Cat({d, Text("")}));
  }
  int32_t Buttons(ElementCode code, double state, const std::string& label) {
    return Add(code, Cat({{state, 0, 0, 0}, Text(label)}));
  }
  int32_t Popup(double selected, double open, const std::string& label, const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& i : items) bytes += i + std::string(1, '\0');
    return Add(ElementCode::kPopupMenu,
               Cat({{selected, open, double(items.size()), double(label.size()), double(bytes.size()), 0, 0, 0, 0},
                    Packed(label + bytes)}),
               4, 0xFF0000);
  }
  int32_t Field(double column, const std::string& label, const std::string& value) {
    const std::string text = label + std::string(1, '\0') + value + std::string(17, '\0');
    return Add(ElementCode::kTextField, Cat({{0, 0, 0, 0, column, 0, double(text.size())}, Packed(text)}), 1, 0x0000FF);
  }
};

Doubles Data(const Doubles& list, int32_t at) {
  return Doubles(list.begin() + at + kElementHeaderDoubles, list.begin() + at + kElementHeaderDoubles + list[at + 5]);
}

// A subplot of controls only: plot rectangle [0, width] x [inset, inset + height].
SubplotRecord ControlSubplot(double width = 400, double height = 300, double inset = 20) {
  SubplotRecord r;
  InitSubplotRecord(&r);
  const double plot[4] = {0, width, inset, inset + height};
  const double outer[4] = {0, width, 0, inset + height};
  for (int i = 0; i < 4; ++i) r.plotRect[i] = plot[i], r.subplotRect[i] = outer[i];
  r.metricsStale = 0;
  r.characterWidth = 10;
  r.characterHeight = 16;
  return r;
}

constexpr EditState kNoEdit{-1, 0, 0, 0};

struct Rendered {
  Recording rec;
  std::vector<Call> calls;
};

// The recording device's text height 16 gives a line height of 19 and an
// arrow size of 6.4.
constexpr double kLine = 19;
constexpr double kArrow = 6.4;

Rendered Render(Doubles* list, SubplotRecord* r, const EditState& edit = kNoEdit, bool layoutOnly = false,
                DrawingDevice device = RecordingDevice()) {
  Rendered out;
  RenderSection(*list, r, &device, &out.rec, 4096, {.edit = edit, .layoutOnly = layoutOnly});
  out.calls = Calls(out.rec);
  return out;
}

// The texts drawn, as "bytes@x,y/alignment".
std::vector<std::string> Texts(const std::vector<Call>& calls, const Recording& rec) {
  std::vector<std::string> out;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].op != "text") continue;
    std::istringstream in(rec.calls[k]);
    std::string op, x, y;
    in >> op >> x >> y;
    const std::string& line = rec.calls[k];
    const size_t close = line.rfind('"');
    std::istringstream rest(line.substr(close + 1));
    std::string align;
    rest >> align;
    out.push_back(calls[k].text + "@" + x + "," + y + "/" + align);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(ControlColumn, ColumnPositions) {
  const double kTabs[2] = {50, 120};
  const double kOne[1] = {30};
  struct Case {
    double left, right;
    int32_t columns;
    const double* tabs;
    int32_t count;
    std::vector<double> want;  // for k = 0, 1, ...
  };
  const Case kCases[] = {
      {0, 400, 3, kTabs, 2, {0, 50, 120, 190, 260}}, {400, 0, 3, kTabs, 2, {400, 350, 280, 210, 140}},
      {0, 400, 3, kOne, 1, {0, 30, 60, 90}},         {0, 200, 3, nullptr, 0, {0, 80, 160}},
      {0, 300, 3, nullptr, 0, {0, 100, 200}},        {200, 0, 3, nullptr, 0, {200, 120, 40}},
      {0, 300, 3, kTabs, 0, {0, 100, 200}},  // a count below 1 means no stops
  };
  for (const Case& c : kCases) {
    for (size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_DOUBLE_EQ(ControlColumnX(c.left, c.right, c.columns, c.tabs, c.count, int32_t(k)), c.want[k])
          << c.left << ".." << c.right << " k " << k;
    }
  }
}

TEST(ControlColumn, RowsAreCentredAndSharedByLaterColumns) {
  ListBuilder b;
  b.Line("one");
  b.Line("two");
  b.Line("three");
  const int32_t slider = b.Slider(0, 1, -1, {0.5});
  SubplotRecord r = ControlSubplot();
  r.mode[1] = kAxisAutomatic;
  Rendered out = Render(&b.list, &r);
  // Four rows of 19 centred in 300 pixels below an inset of 20.
  const double first = 20 + (300 - 3 * kLine) / 2;
  EXPECT_EQ(Texts(out.calls, out.rec), (std::vector<std::string>{"one@0,141.5/1", "two@0,160.5/1", "three@0,179.5/1"}));
  EXPECT_EQ(r.mode[1], 0);
  // The slider's track runs from the second of two columns to the right edge.
  EXPECT_EQ(Data(b.list, slider)[3], 200);
  EXPECT_EQ(Data(b.list, slider)[4], 400);
  EXPECT_DOUBLE_EQ(Data(b.list, slider)[5], first + 3 * kLine - kArrow);
  EXPECT_DOUBLE_EQ(Data(b.list, slider)[6], first + 3 * kLine + kArrow);

  // A slider in column 2 and a text field in column 1 share the row before them.
  ListBuilder s;
  s.Line("a\tb");
  const int32_t beside = s.Slider(0, 1, 2, {0.5});
  const int32_t button = s.Buttons(ElementCode::kPushButton, 0, "Go");
  const int32_t field = s.Field(1, "x", "1");
  SubplotRecord r2 = ControlSubplot();
  Render(&s.list, &r2);
  const double top = 20 + (300 - 1 * kLine) / 2;  // two rows
  EXPECT_DOUBLE_EQ(Data(s.list, beside)[5], top - kArrow);
  EXPECT_DOUBLE_EQ(Data(s.list, button)[2], top + kLine - kArrow);
  EXPECT_DOUBLE_EQ(Data(s.list, field)[2], top + kLine - 0.4 * kLine);
}

TEST(ControlColumn, FiftyRowsScrollWithMarks) {
  ListBuilder b;
  for (int k = 0; k < 50; ++k) b.Line("row " + std::to_string(k));
  SubplotRecord r = ControlSubplot(400, 100, 20);
  const double overflow = 2 * ((49 * kLine - 100) / 2) + kLine;
  struct Step {
    double offset;  // before the render
    double firstRow, keptOffset;
    bool above, below;
  };
  // A list that starts with plot calls leaves the axis automatic with the
  // mapping's offset; scrolling starts from the first row all the same.
  r.mode[1] = kAxisAutomatic;
  r.yOffset = 37;
  Render(&b.list, &r);
  EXPECT_EQ(r.mode[1], kAxisSet);
  EXPECT_EQ(r.yOffset, 0);
  const Step kSteps[] = {
      {0, 20 + kLine / 2, 0, false, true},
      {100, 20 + kLine / 2 - 100, 100, true, true},
      {5000, 20 + kLine / 2 - overflow, overflow, true, false},
  };
  for (const Step& s : kSteps) {
    r.yOffset = s.offset;
    Rendered out = Render(&b.list, &r);
    EXPECT_EQ(r.mode[1], 2);
    EXPECT_DOUBLE_EQ(r.maximum[1], overflow);
    EXPECT_DOUBLE_EQ(r.yOffset, s.keptOffset);
    const std::vector<std::string> texts = Texts(out.calls, out.rec);
    ASSERT_FALSE(texts.empty());
    char first[64];
    std::snprintf(first, sizeof first, "row 0@0,%g/1", s.firstRow);
    EXPECT_EQ(texts[0], first);
    char up[64], down[64];
    std::snprintf(up, sizeof up, "...@400,%g/2", 10.0);
    std::snprintf(down, sizeof down, "...@400,%g/6", 120.0);
    const bool hasUp = std::find(texts.begin(), texts.end(), up) != texts.end();
    const bool hasDown = std::find(texts.begin(), texts.end(), down) != texts.end();
    EXPECT_EQ(hasUp, s.above) << s.offset;
    EXPECT_EQ(hasDown, s.below) << s.offset;
  }
  // Once the column fits again the scroll state goes back to 0.
  r.plotRect[3] = 2000;
  Render(&b.list, &r);
  EXPECT_EQ(r.mode[1], 0);
}

TEST(ControlColumn, SliderKnobsAlongTheTrack) {
  struct Case {
    const char* name;
    double lo, hi;
    double value;
    bool log;
    double knobX;  // of the knob's four-pixel body; NaN: no knob
  };
  // Two columns in 400 pixels: the track runs from 200 to 400.
  const Case kCases[] = {
      {"linear middle", 0, 10, 5, false, 200 + 100 - 0.5 - 1},
      {"log 1..100 at 10", 1, 100, 10, true, 200 + 100 - 0.5 - 1},
      {"at the minimum", 0, 10, 0, false, 200 - 0.5 - 1},
      {"outside", 0, 10, 11, false, NAN},
      {"NaN", 0, 10, NAN, false, NAN},
      // An empty range and a logarithmic range reaching 0 have no place for a knob.
      {"empty range", 3, 3, 3, false, NAN},
      {"log from 0", 0, 100, 10, true, NAN},
      {"log below 0", -1, 100, 10, true, NAN},
  };
  for (const Case& c : kCases) {
    ListBuilder b;
    b.Slider(c.lo, c.hi, -1, {c.value}, c.log);
    SubplotRecord r = ControlSubplot();
    Rendered out = Render(&b.list, &r);
    std::vector<double> bodies;
    for (const std::string& line : out.rec.calls) {
      if (line.rfind("image", 0) != 0 || line.find(" 4x1 ") == std::string::npos) continue;
      std::istringstream in(line);
      std::string op;
      double x = 0;
      in >> op >> x;
      bodies.push_back(x);
    }
    // The track is drawn in every case.
    EXPECT_FALSE(Only(out.calls, "image").empty()) << c.name;
    if (std::isnan(c.knobX)) {
      EXPECT_TRUE(bodies.empty()) << c.name;
    } else {
      ASSERT_EQ(bodies.size(), 1u) << c.name;
      EXPECT_NEAR(bodies[0], c.knobX, 1e-9) << c.name;
    }
  }
}

// While the slider is dragged its knob follows the range the press recorded.
TEST(ControlColumn, ADraggedSliderKeepsThePressedRange) {
  ListBuilder b;
  b.Slider(0, 10, -1, {5});
  for (const bool pressed : {false, true}) {
    SubplotRecord r = ControlSubplot();
    r.mode[0] = kAxisAutomatic | kAxisSuspended;
    r.pressedControlId = pressed ? -1 : 7;
    r.pressedControlItem = 1;
    r.pressedSliderMinimum = 0;
    r.pressedSliderMaximum = 20;
    Rendered out = Render(&b.list, &r);
    std::string body;
    for (const std::string& line : out.rec.calls)
      if (line.find(" 4x1 ") != std::string::npos) body = line;
    EXPECT_EQ(body.rfind(pressed ? "image 248.5 " : "image 298.5 ", 0), 0u) << body;
  }
}

TEST(ControlColumn, ButtonRows) {
  // A heading and three check boxes A, B, C with state 5: A and C are checked.
  ListBuilder b;
  const int32_t checks = b.Buttons(ElementCode::kCheckBox, 5, "Opts\tA\tB\tC");
  SubplotRecord r = ControlSubplot();
  Rendered out = Render(&b.list, &r);
  std::vector<double> crossed;
  for (const Call& c : Only(out.calls, "polyline")) {
    if (c.points.size() == 2 && c.points[0].y < c.points[1].y) crossed.push_back(c.points[0].x);
  }
  // Four columns of 100 pixels.
  EXPECT_EQ(crossed, (std::vector<double>{100, 300}));
  EXPECT_EQ(Data(b.list, checks)[1], 4);
  const double row = 20 + (300 - 0) / 2.0;
  EXPECT_DOUBLE_EQ(Data(b.list, checks)[2], row - kArrow);
  EXPECT_DOUBLE_EQ(Data(b.list, checks)[3], row + kArrow);
  const std::vector<std::string> texts = Texts(out.calls, out.rec);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Opts@0,170/1");

  // Radio buttons: the chosen one gets a filled dot; push buttons: the
  // pressed one is sunken and its text moves by a pixel.
  ListBuilder p;
  p.Buttons(ElementCode::kRadioButton, 2, "Mode\tx\ty");
  p.Buttons(ElementCode::kPushButton, 1, "\tGo");
  SubplotRecord r2 = ControlSubplot();
  Rendered pressed = Render(&p.list, &r2);
  int dots = 0;
  for (const std::string& line : pressed.rec.calls)
    dots += line.find("ellipse") == 0 && line.find(" 4.4 4.4 ") != std::string::npos;
  EXPECT_EQ(dots, 1);
  const std::vector<std::string> ptexts = Texts(pressed.calls, pressed.rec);
  ASSERT_FALSE(ptexts.empty());
  // Go at column 1 of 3: x = 400 / 3, centred in its box, one pixel down and right.
  char want[64];
  std::snprintf(want, sizeof want, "Go@%g,%g/0", 400.0 / 3 + kArrow + 5 + 1, 20 + 150 + kLine / 2 + 1);
  EXPECT_EQ(ptexts.back(), want);
}

// A bevel box in grey pixels through the image operation.
TEST(ControlColumn, BevelBoxGreys) {
  struct Row {
    double x, y;
    int32_t columns, vRepeat;
    std::vector<uint8_t> grey;
  };
  static std::vector<Row> rows;
  DrawingDevice device{};
  device.image = [](double x, double y, int32_t columns, int32_t, int32_t, int32_t vRepeat, const uint8_t* red,
                    const uint8_t* green, const uint8_t* blue, void*) {
    EXPECT_EQ(green, nullptr);
    EXPECT_EQ(blue, nullptr);
    rows.push_back({x, y, columns, vRepeat, std::vector<uint8_t>(red, red + columns)});
  };
  struct Case {
    bool sunken;
    uint8_t top, face, bottom;
  };
  for (const Case& c : {Case{false, 250, 220, 127}, Case{true, 127, 200, 250}}) {
    rows.clear();
    SubplotRecord r = ControlSubplot();
    DrawBevelBox(10, 109, 50, 60, nullptr, c.sunken, &r, &device, nullptr);
    // 100 pixels wide: every row in pieces of 64 and 36.
    const double bottom = c.sunken ? 60 : 61;
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].y, 50);
    EXPECT_EQ(rows[0].columns, 64);
    EXPECT_EQ(rows[1].columns, 36);
    EXPECT_EQ(rows[0].grey, std::vector<uint8_t>(64, c.top));
    // Face rows: one image row repeated down the box.
    EXPECT_EQ(rows[2].y, 51);
    EXPECT_EQ(rows[2].vRepeat, bottom - 51);
    EXPECT_EQ(rows[2].grey[0], c.top);
    EXPECT_EQ(rows[2].grey[1], c.face);
    EXPECT_EQ(rows[3].grey.back(), c.bottom);
    EXPECT_EQ(rows[3].grey[0], c.face);
    // The bottom row starts one pixel in.
    EXPECT_EQ(rows[4].x, 11);
    EXPECT_EQ(rows[4].y, bottom);
    EXPECT_EQ(rows[4].columns + rows[5].columns, 99);
    EXPECT_EQ(rows[5].grey, std::vector<uint8_t>(rows[5].columns, c.bottom));
  }
  // On an upward axis the top row is the box's second y.
  rows.clear();
  SubplotRecord up = ControlSubplot();
  std::swap(up.plotRect[2], up.plotRect[3]);
  DrawBevelBox(0, 9, 50, 60, nullptr, true, &up, &device, nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].y, 60);
  EXPECT_EQ(rows[0].grey[0], 127);
  EXPECT_EQ(rows[2].y, 50);
  // Too narrow a box draws nothing.
  rows.clear();
  DrawBevelBox(0, 1.5, 50, 60, nullptr, true, &up, &device, nullptr);
  EXPECT_TRUE(rows.empty());
}

TEST(ControlColumn, AnOpenPopupMenuIsDrawnLastOnTop) {
  ListBuilder b;
  const int32_t popup = b.Popup(2, 3, "Mode", {"one", "two", "three"});
  b.Line("after");
  SubplotRecord r = ControlSubplot();
  Rendered out = Render(&b.list, &r);
  const std::vector<std::string> texts = Texts(out.calls, out.rec);
  // The line after the menu comes first; the items follow, the highlighted
  // third in white; the selected second stays on the menu's own row.
  const double row = 20 + (300 - kLine) / 2;
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].substr(0, 6), "after@");
  char two[64];
  std::snprintf(two, sizeof two, "two@%g,%g/1", 200 + kArrow, row);
  EXPECT_EQ(texts[2], two);
  int white = 0;
  for (const std::string& line : out.rec.calls)
    white += line.find("\"three\"") != std::string::npos && line.find("(255,255,255)") != std::string::npos;
  EXPECT_EQ(white, 1);
  // The geometry is the closed menu's box.
  const Doubles& d = Data(b.list, popup);
  EXPECT_EQ(d[5], 200);
  EXPECT_EQ(d[6], 200 + 2 * kArrow + 10);
  EXPECT_EQ(d[7], row - 8);
  EXPECT_EQ(d[8], row + 8);

  // Closed, it is drawn in place with its label and selected item only.
  ListBuilder c;
  c.Popup(2, -1, "Mode", {"one", "two"});
  c.Line("after");
  SubplotRecord r2 = ControlSubplot();
  Rendered closed = Render(&c.list, &r2);
  const std::vector<std::string> ctexts = Texts(closed.calls, closed.rec);
  ASSERT_EQ(ctexts.size(), 3u);
  EXPECT_EQ(ctexts[0].substr(0, 5), "Mode@");
  EXPECT_EQ(ctexts[1].substr(0, 4), "two@");
}

TEST(ControlColumn, ItemsAndLabelsEndWithinTheirElement) {
  // An item without its NUL and a count that claims more bytes than the
  // element holds: drawn up to the element's end.
  ListBuilder b;
  const int32_t at = b.Add(ElementCode::kPopupMenu, Cat({{1, -1, 2, 1, 500, 0, 0, 0, 0}, Packed("Mxabcdefghijklmn")}));
  const int32_t field = b.Add(ElementCode::kTextField, Cat({{0, 0, 0, 0, 0, 0, 16}, Packed("labellabellabell")}));
  SubplotRecord r = ControlSubplot();
  Rendered out = Render(&b.list, &r);
  const std::vector<std::string> texts = Texts(out.calls, out.rec);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].substr(0, 2), "M@");
  EXPECT_EQ(texts[1].substr(0, 16), "xabcdefghijklmn@");
  EXPECT_EQ(texts[2].substr(0, 17), "labellabellabell@");
  EXPECT_EQ(Data(b.list, at)[5], 200);
  EXPECT_EQ(Data(b.list, field)[0], 200);
}

TEST(ControlColumn, AnEditedTextFieldShowsItsSelectionOrCaret) {
  struct Case {
    int32_t start, end;
    int selections, carets;
  };
  const Case kCases[] = {{1, 3, 1, 0}, {2, 2, 0, 1}, {3, 1, 0, 0}, {0, 32000, 1, 0}};
  for (const Case& c : kCases) {
    ListBuilder b;
    const int32_t field = b.Field(0, "Gain", "12.5");
    SubplotRecord r = ControlSubplot();
    const EditState edit{0, field, c.end, c.start};
    Rendered out = Render(&b.list, &r, edit);
    int selections = 0, carets = 0;
    size_t value = 0;
    for (size_t k = 0; k < out.calls.size(); ++k) {
      const std::string& line = out.rec.calls[k];
      if (line.find("polyline style 38 ") == 0) ++selections;
      if (out.calls[k].op == "polyline" && out.calls[k].points.size() == 2) ++carets;
      if (line.find("\"12.5\"") != std::string::npos && out.calls[k].op == "text") value = k;
    }
    EXPECT_EQ(selections, c.selections) << c.start << "," << c.end;
    EXPECT_EQ(carets, c.carets) << c.start << "," << c.end;
    // The value is drawn right-aligned at the box's right edge, over the selection.
    ASSERT_GT(value, 0u);
    EXPECT_NE(out.rec.calls[value].find("text 400 "), std::string::npos) << out.rec.calls[value];
    EXPECT_NE(out.rec.calls[value].find(" 2 (0,0,255)"), std::string::npos) << out.rec.calls[value];
  }
}

TEST(ControlColumn, FontsAreSetAndReset) {
  ListBuilder b;
  b.Add(ElementCode::kFont, Cat({{12, 3}, Packed(std::string("Serif\0", 6))}), 0, 0xFF0000);
  b.Add(ElementCode::kPointText, Cat({{1, 2, 0, 0}, Text("ab")}));
  b.Add(ElementCode::kDefaultFont, {});
  SubplotRecord r = MakeSubplot(0, 4, 0, 4);
  Rendered out = Render(&b.list, &r);
  std::vector<std::string> fonts;
  for (const std::string& line : out.rec.calls)
    if (line.rfind("font", 0) == 0) fonts.push_back(line);
  // Bold and italic reach the device as its own style bits.
  EXPECT_EQ(fonts, (std::vector<std::string>{"font Serif 12 6 (255,0,0)", "font null 0 0 (0,0,0)"}));
  SubplotRecord r3 = MakeSubplot(0, 4, 0, 4);
  SetSubplot3D(&r3, true);
  out = Render(&b.list, &r3);
  for (const std::string& line : out.rec.calls) EXPECT_NE(line.rfind("font", 0), 0u) << line;
}

TEST(ControlColumn, TabStopWidthsAreWrittenBack) {
  ListBuilder b;
  const int32_t tabs = b.Add(ElementCode::kTabStops, Cat({{2, 0, 0}, Text("ab\t\bcd\t")}));
  b.Line("x\ty\tz");
  SubplotRecord r = ControlSubplot();
  Rendered out = Render(&b.list, &r);
  // Each field measures 10 pixels; the one starting with byte 8 is measured
  // without it and widened by three arrow sizes.
  const Doubles& d = Data(b.list, tabs);
  EXPECT_DOUBLE_EQ(d[1], 10);
  EXPECT_DOUBLE_EQ(d[2], 10 + 10 + 3 * kArrow);
  const std::vector<std::string> texts = Texts(out.calls, out.rec);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].substr(0, 5), "y@10,");
  char z[32];
  std::snprintf(z, sizeof z, "z@%g,", 20 + 3 * kArrow);
  EXPECT_EQ(texts[2].substr(0, std::strlen(z)), z);
}

TEST(ControlColumn, LayoutOnlyWritesTheGeometryOfAFullRender) {
  ListBuilder b;
  b.Add(ElementCode::kTabStops, Cat({{2, 0, 0}, Text("Label\tfield\t")}));
  b.Line("Title");
  b.Slider(0, 10, -1, {3});
  b.Slider(0, 10, 0, {3});
  b.Slider(0, 10, 2, {3});
  b.Buttons(ElementCode::kPushButton, 0, "Push\tA\tB");
  b.Buttons(ElementCode::kCheckBox, 1, "Check\tA");
  b.Popup(1, -1, "Menu", {"a", "bb"});
  b.Popup(1, 1, "Open", {"a", "bb"});
  b.Field(0, "Field", "1");
  b.Field(1, "Beside", "2");
  Doubles full = b.list, layout = b.list;
  SubplotRecord r1 = ControlSubplot(), r2 = ControlSubplot();
  Render(&full, &r1);
  Rendered out = Render(&layout, &r2, kNoEdit, true);
  EXPECT_EQ(layout, full);
  EXPECT_NE(layout, b.list);
  for (const Call& c : out.calls) {
    EXPECT_TRUE(c.op == "textExtent") << c.op;
  }

  // Vertical controls: only the sliders are laid out, side by side.
  ListBuilder v;
  v.Add(ElementCode::kVertControls, {1});
  const int32_t s1 = v.Slider(0, 1, -1, {0.5});
  const int32_t s2 = v.Slider(0, 1, -1, {0.5});
  const int32_t push = v.Buttons(ElementCode::kPushButton, 0, "Go\tA");
  SubplotRecord r3 = ControlSubplot();
  Render(&v.list, &r3);
  EXPECT_DOUBLE_EQ(Data(v.list, s2)[5] - Data(v.list, s1)[5], kLine);
  EXPECT_EQ(Data(v.list, s1)[3], 20 + 150);  // the track starts at column 1 of two down the rectangle
  EXPECT_EQ(Data(v.list, push), (Doubles{0, 0, 0, 0, 4, Packed("Go\tA")[0]}));
}
