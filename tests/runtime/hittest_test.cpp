// Hit testing over display lists held in a runtime's store: which element
// lies under the pointer, what the event record then holds, the controls'
// hits and the tab columns they are measured in.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/renderer.h"
#include "tests/runtime/imagefixture.h"
#include "tests/runtime/runtimefixture.h"
#include "tests/support/recording_device.h"
#include "tests/support/section_marker.h"

namespace {

using Doubles = std::vector<double>;

// Joins the given vectors end to end in their order; the helpers below use it to assemble element
// records from a fixed header and variable data parts.
Doubles Cat(std::initializer_list<Doubles> parts) {
  Doubles all;
  for (const Doubles& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// An element record is six doubles, then the data: the code as a double, the id, the item, two
// zeros, and the data length. Its data therefore starts at offset 6, which is why the tests read
// fields as element[6 + k].
Doubles Element(ElementCode code, double id, double item, const Doubles& data) {
  return Cat({{CodeDouble(code), id, item, 0, 0, double(data.size())}, data});
}
// Packs a string as a byte count followed by its bytes copied into zero-padded doubles, (n + 7) /
// 8 of them. "a" gives 2 doubles, and the 10 bytes of "row\ta\tb\tc" give 1 + 2 = 3.
Doubles Text(const std::string& s) {
  Doubles out(1 + (s.size() + 7) / 8, 0.0);
  out[0] = double(s.size());
  if (!s.empty()) std::memcpy(out.data() + 1, s.data(), s.size());
  return out;
}

// The fixtures' mapping: pixel x = 100 + 2 x, pixel y = 300 - 2 y.
double Px(double x) { return 100 + 2 * x; }
// The y axis is inverted: data y = 10 maps to pixel 280 and data y = 0 to the bottom edge at 300.
double Py(double y) { return 300 - 2 * y; }

// Curve data is the vertex count, then all x values, then all y values. Curve(1, 1, {40, 11.5},
// {40, 10}) stores {2, 40, 11.5, 40, 10}.
Doubles Curve(double id, double item, const Doubles& x, const Doubles& y) {
  return Element(ElementCode::kCurve, id, item, Cat({{double(x.size())}, x, y}));
}
// The cases read (a, b, c) as the line a x + b y = c: (0, 1, 8) is y = 8, and a = b = 0 describes
// no line at all. The item is always 1.
Doubles Line(double id, double a, double b, double c) { return Element(ElementCode::kLine, id, 1, {a, b, c}); }
// The rectangle sits at data fields 3..6 as x, y, width and height. Image(7, 0, 0, 20, 20) covers
// data 0..20 on both axes, which contains the pointer's (10, 10).
Doubles Image(double id, double x, double y, double w, double h) {
  return Element(ElementCode::kImage, id, 0, {0, 1, 1, x, y, w, h, 0});
}

// These are the bits a hit sets for the pointer alone. Every case with a mapping expects them,
// whether or not anything was hit.
constexpr uint32_t kPointer = kEventX | kEventY | kEventX1 | kEventY1;  // of a subplot with a mapping
// What a hit finds: a vertex (its point and index), a line or outline (a
// point on it), a cell (its index).
constexpr uint32_t kOnItem = kEventElement | kEventItem | kEventX0 | kEventY0;
// A vertex hit adds its index to the item bits. The index is 1-based: a curve's second vertex
// reports 2.
constexpr uint32_t kOnVertex = kOnItem | kEventIndex;
// A cell hit has no item bit; the cell is named by its index alone.
constexpr uint32_t kOnCell = kEventElement | kEventIndex;
// A plane or sphere sensor's drag: the point and the pair (s, t) or the angles.
constexpr uint32_t kSensorMoved = kEventX1 | kEventY1 | kEventZ1 | kEventQ | kEventQPair;

// Fixture with one instance whose subplot 0 spans pixels 0..400 by 0..300. Its linear mapping
// matches Px and Py, so data (10, 10) is pixel (120, 280). Hits draw through a recording device.
class HitTest : public ::testing::Test {
 public:
  TestRuntime rt;
  int32_t instance = 0;
  EventRecord ev{};
  Recording rec;
  // Passed to every hit so that steps needing a device, such as laying out controls, have one; the
  // last test shows a hit fails without it.
  DrawingDevice device = RecordingDevice();

  // Sets plotRect and subplotRect to the same rectangle. The offsets and scales give x = 100 + 2 x
  // and y = 300 - 2 y, the mapping the expected pixel values are computed with.
  void SetUp() override {
    ASSERT_EQ(CreateInstance(rt.block, &instance), kOk);
    SubplotRecord& s = Subplot();
    InitSubplotRecord(&s);
    const double rect[4] = {0, 400, 0, 300};
    for (int i = 0; i < 4; ++i) s.plotRect[i] = s.subplotRect[i] = rect[i];
    s.metricsStale = 0;
    s.hasScale = 1;
    s.xOffset = 100;
    s.xScale = 2;
    s.yOffset = 300;
    s.yScale = -2;
  }
  // Looks the record up afresh on each call, so the reference it returns reflects the store as it
  // is now, not as it was at SetUp.
  SubplotRecord& Subplot() { return FindInstanceRecord(rt.block, instance)->subplots[0]; }

  // The instance's list: subplot 0's marker, then the elements.
  void Place(const std::vector<Doubles>& elements) {
    Doubles all = SectionMarker();
    for (const Doubles& e : elements) all.insert(all.end(), e.begin(), e.end());
    double* store = RuntimeBlockStore(rt.block);
    FreeBlock(store, instance);
    double* payload = nullptr;
    int32_t length = 0, capacity = 0;
    OpenBlockForWriting(store, instance, &payload, &length, &capacity);
    ASSERT_GE(capacity, int32_t(all.size()));
    std::memcpy(payload, all.data(), all.size() * 8);
    ASSERT_TRUE(CommitBlockAt(store, instance, payload, int32_t(all.size())));
  }
  // Hits subplot 0 with a pick radius of 20 px. The cases probe it at 19 px, inside, and at 21 px,
  // outside. press = 1 marks a button press; the tests pass 0 to show that opening menus and
  // starting edits need it.
  bool Hit(double x, double y, uint8_t press = 1, uint8_t shift = 0) {
    return HitTestSubplot(rt.block, instance, 0, &Subplot(), x, y, 20, shift, press, &ev, &device, &rec);
  }
  // Copies the committed list, marker included; if the instance has no block it returns an empty
  // vector. Offsets such as 7 + 6 + k skip the seven marker doubles and the element header to
  // reach data field k.
  Doubles Stored() {
    double* list = nullptr;
    int32_t length = 0;
    if (!FindBlock(RuntimeBlockStore(rt.block), instance, &list, &length)) return {};
    return Doubles(list, list + length);
  }
};

// X and Y are the pointer in pixels. id, item, index, x0 and y0 are the expected hit, and flags is
// compared exactly. id = -1 means nothing was hit.
struct HitCase {
  const char* what;
  std::vector<Doubles> list;
  double X, Y;
  int32_t id, item, index;
  double x0, y0;
  uint32_t flags;
};

// Element and flags are checked for every case. The remaining fields are checked only for a hit,
// and x0 and y0 only when their bits are expected, since otherwise their values are not specified.
void ExpectHit(const HitCase& c, const EventRecord& ev) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(ev.element, c.id);
  EXPECT_EQ(ev.flags, c.flags) << std::hex << ev.flags;
  if (c.id < 0) return;
  EXPECT_EQ(ev.item, c.item);
  EXPECT_EQ(ev.index, c.index);
  if ((c.flags & kEventX0) != 0) {
    EXPECT_NEAR(ev.x0, c.x0, 1e-9);
  }
  if ((c.flags & kEventY0) != 0) {
    EXPECT_NEAR(ev.y0, c.y0, 1e-9);
  }
}

// Vertices win over lines and outlines, and these win over areas such as images, whatever their
// order in the list. Among equals the nearer wins, and on a tie the one earlier in the list.
TEST_F(HitTest, PointsBeatLinesWhichBeatAreas) {
  // The pointer at data (10, 10): pixel (120, 280).
  const Doubles three = Curve(1, 1, {40, 11.5}, {40, 10});  // second vertex 3 px right
  const Doubles five = Curve(2, 1, {10}, {7.5});            // 5 px below
  const Doubles alsoThree = Curve(3, 2, {10}, {11.5});      // 3 px above
  const Doubles line4 = Line(4, 0, 1, 8);                   // y = 8: 4 px below
  const Doubles far = Curve(5, 1, {17.5}, {10});            // 15 px right
  const Doubles ten = Curve(6, 1, {15}, {10});              // 10 px right
  // The image covers the pointer, but any vertex within the radius still beats it: see the cases
  // with `ten`.
  const Doubles image = Image(7, 0, 0, 20, 20);
  const uint32_t vertex = kPointer | kOnVertex, line = kPointer | kOnItem;
  // In "a circle's outline", pixel 148 is data x 24. The second circle (item 2) has centre 30 and
  // radius 5, so its nearest outline point is (25, 10). From the centre itself, the expected point
  // is (15, 10). At pixel 129 (data 14.5) the outline point and the vertex `ten` coincide at (15,
  // 10), 1 px away, and the vertex still wins.
  const HitCase kCases[] = {
      {"3 px before 5 px", {three, five}, 120, 280, 1, 1, 2, 11.5, 10, vertex},
      {"5 px before 3 px", {five, three}, 120, 280, 1, 1, 2, 11.5, 10, vertex},
      {"a tie keeps the earlier", {alsoThree, three}, 120, 280, 3, 2, 1, 10, 11.5, vertex},
      {"a tie keeps the earlier, swapped", {three, alsoThree}, 120, 280, 1, 1, 2, 11.5, 10, vertex},
      {"a line alone, its foot", {line4}, 120, 280, 4, 1, -1, 10, 8, line},
      {"a vertex 15 px away beats a line 4 px away", {line4, far}, 120, 280, 5, 1, 1, 17.5, 10, vertex},
      {"and in the other order", {far, line4}, 120, 280, 5, 1, 1, 17.5, 10, vertex},
      {"beyond the tolerance", {Curve(1, 1, {20.5}, {10})}, 120, 280, -1, 0, 0, 0, 0, kPointer},
      {"an image alone gives the pointer", {image}, 120, 280, 7, 0, -1, 10, 10, line},
      {"a vertex 10 px away inside an image", {image, ten}, 120, 280, 6, 1, 1, 15, 10, vertex},
      {"and with the image last", {ten, image}, 120, 280, 6, 1, 1, 15, 10, vertex},
      {"id -1 is never hit", {Curve(-1, 1, {10}, {10})}, 120, 280, -1, 0, 0, 0, 0, kPointer},
      {"nor an image without id", {Image(-1, 0, 0, 20, 20)}, 120, 280, -1, 0, 0, 0, 0, kPointer},
      {"a line with a = b = 0 is passed over", {Line(4, 0, 0, 8)}, 120, 280, -1, 0, 0, 0, 0, kPointer},
      {"and does not stop the walk", {Line(4, 0, 0, 8), ten}, 120, 280, 6, 1, 1, 15, 10, vertex},
      // Circles of radius 5 (10 px) around (10, 10) and (30, 10).
      {"a circle's outline",
       {Element(ElementCode::kCircles, 8, 1, {2, 10, 30, 10, 10, 5, 5})},
       148,
       280,
       8,
       2,
       1,
       25,
       10,
       line},
      {"a circle from its centre",
       {Element(ElementCode::kCircles, 8, 1, {1, 10, 10, 5})},
       120,
       280,
       8,
       1,
       1,
       15,
       10,
       line},
      {"a vertex beats a nearer circle",
       {Element(ElementCode::kCircles, 8, 1, {1, 10, 10, 5}), ten},
       129,
       280,
       6,
       1,
       1,
       15,
       10,
       vertex},
  };
  // Every case, hit or miss, reports the pointer in data coordinates: ev.x and ev.y1 invert the
  // mapping, so 120 and 280 give 10 and 10.
  for (const HitCase& c : kCases) {
    Place(c.list);
    ASSERT_TRUE(Hit(c.X, c.Y)) << c.what;
    EXPECT_NEAR(ev.x, (c.X - 100) / 2, 1e-12);
    EXPECT_NEAR(ev.y1, (300 - c.Y) / 2, 1e-12);
    ExpectHit(c, ev);
  }
}

TEST_F(HitTest, ParametersDepthBarsCellsRegionsAndResponses) {
  // Bars at x = 10 (pixel 120), 4 wide (116..124), value 20 (pixel 260);
  // the interval bar's base 16 lies at pixel 268.
  const Doubles bar = Element(ElementCode::kBars, 8, 3, {0, 4, 1, 10, 20});
  // An interval bar carries a sixth value, its base 16 at pixel 268. The hit reports whichever end
  // is nearer: at 263 the value end is 3 px away, giving item 4 and y0 20; at 266 the base is 2 px
  // away, giving item 3 and y0 16.
  const Doubles interval = Element(ElementCode::kBars, 9, 3, {2, 4, 1, 10, 20, 16});
  // The horizontal bar's value 20 lies at pixel x 140, so the pointer at 138 is 2 px from it and
  // gets the vertex (20, 10).
  const Doubles sideways = Element(ElementCode::kBars, 9, 1, {1, 4, 1, 10, 20});  // along x: value at pixel 140
  // A 3 x 4 grid on x = 1..4, y = 1..3: 2 rows of 3 cells.
  const Doubles cells = Element(ElementCode::kPcolor, 11, 0, Cat({{0, 3, 4}, Doubles(12, 0.5)}));
  // A U whose notch spans x 10..20 above y = 10.
  const Doubles u =
      Element(ElementCode::kActiveRegion, 12, -1, {8, 0, 30, 30, 20, 20, 10, 10, 0, 0, 0, 30, 30, 10, 10, 30, 30});
  const uint32_t point = kPointer | kOnVertex;
  // In the pcolor cases, cells are numbered row by row from 1. (2.5, 2.5) is row 2 (y 2..3),
  // column 2 (x 2..3), which gives 3 + 2 = 5. For the bar, only the value end is hit, not the base
  // at pixel 300; x = 124 is the bar's edge and counts as outside. The U polygon's vertices are
  // (0,0), (30,0), (30,30), (20,30), (20,10), (10,10), (10,30), (0,30), so (15, 20) lies in the
  // notch, outside.
  const HitCase kCases[] = {
      {"a code-2 vertex gives its parameter",
       {Element(ElementCode::kParamCurve, 5, 2, {1, 10, 10, 7.5})},
       121,
       281,
       5,
       2,
       1,
       10,
       10,
       point | kEventQ},
      {"bar near its value end", {bar}, 121, 262, 8, 3, 1, 10, 20, point},
      {"bar pressed at its base", {bar}, 121, 298, -1, 0, 0, 0, 0, kPointer},
      {"bar edge is outside", {bar}, 124, 262, -1, 0, 0, 0, 0, kPointer},
      {"interval bar nearer its value end", {interval}, 121, 263, 9, 4, 1, 10, 20, point},
      {"interval bar nearer its base end", {interval}, 121, 266, 9, 3, 1, 10, 16, point},
      {"interval bar midway", {interval}, 121, 264, 9, 3, 1, 10, 20, point},
      {"a horizontal bar", {sideways}, 138, 281, 9, 1, 1, 20, 10, point},
      {"a pcolor cell", {cells}, Px(2.5), Py(2.5), 11, -1, 5, 0, 0, kPointer | kOnCell},
      {"the first pcolor cell", {cells}, Px(1.2), Py(1.2), 11, -1, 1, 0, 0, kPointer | kOnCell},
      {"outside the grid", {cells}, Px(0.5), Py(2.5), -1, 0, 0, 0, 0, kPointer},
      {"inside a region's arm", {u}, Px(5), Py(20), 12, -1, -1, 0, 0, kPointer | 0x800},
      {"inside its base", {u}, Px(15), Py(5), 12, -1, -1, 0, 0, kPointer | 0x800},
      {"in its notch", {u}, Px(15), Py(20), -1, 0, 0, 0, 0, kPointer},
  };
  for (const HitCase& c : kCases) {
    Place(c.list);
    ASSERT_TRUE(Hit(c.X, c.Y)) << c.what;
    ExpectHit(c, ev);
    // A parametric vertex reports its fourth data value, the parameter 7.5, in parameters[0] along
    // with kEventQ.
    if (c.flags & kEventQ) {
      EXPECT_EQ(ev.parameters[0], 7.5);
    }
  }

  // Bode records: 1 / (s + 1), and 1 / (z - 0.5) sampled at T = 0.5, at the
  // pointer's frequency x = 1 (pixel 102).
  const std::complex<double> s(0, 1), z = std::exp(std::complex<double>(0, 0.5));
  // The expected values are the responses at frequency 1. The continuous one is at s = i. The
  // sampled one is at z = e^(i 0.5), since the frequency times T = 0.5 gives 0.5.
  const std::complex<double> hs = 1.0 / (s + 1.0), hz = 1.0 / (z - 0.5);
  struct Response {
    ElementCode code;
    Doubles data;
    double want;
  };
  const Response kResponses[] = {{ElementCode::kBodeMagTf, {0, 1, 1, 1, 1}, std::abs(hs)},
                                 {ElementCode::kBodePhaseTf, {0, 1, 1, 1, 1}, std::arg(hs)},
                                 {ElementCode::kDBodeMagTf, {0.5, 0, 1, 1, 1, -0.5}, std::abs(hz)},
                                 {ElementCode::kDBodePhaseTf, {0.5, 0, 1, 1, 1, -0.5}, std::arg(hz)}};
  for (const Response& r : kResponses) {
    SCOPED_TRACE(CodeDouble(r.code));
    Place({Element(r.code, 13, 2, r.data)});
    // The pointer sits 3 px below the curve's value at pixel x 102, so the hit lands on the
    // response curve itself, reporting x0 = 1 and y0 equal to the exact response.
    ASSERT_TRUE(Hit(102, Py(r.want) + 3));
    EXPECT_EQ(ev.element, 13);
    EXPECT_EQ(ev.item, 2);
    EXPECT_EQ(ev.flags, kPointer | kOnItem);
    EXPECT_NEAR(ev.x0, 1, 1e-12);
    EXPECT_NEAR(ev.y0, r.want, 1e-12);
    // Too far from the curve's value, and beaten by a vertex 19 px away.
    ASSERT_TRUE(Hit(102, Py(r.want) + 21));
    EXPECT_EQ(ev.element, -1);
    // The vertex at (10, want) is pixel (120, Py(want)). With the pointer at 102 and 1 px lower,
    // the vertex is sqrt(18^2 + 1^2), about 18 px, away. That is inside the 20 px radius, so the
    // vertex wins over the curve only 1 px away.
    Place({Element(r.code, 13, 2, r.data), Curve(1, 1, {10}, {r.want})});
    ASSERT_TRUE(Hit(102, Py(r.want) + 1));
    EXPECT_EQ(ev.element, 1);
  }
}

// In a 3-D subplot, a vertex hit also reports z0. The box is 0..10 on each axis, and the two
// vertices must project more than 10 px apart, so the pointer 1 px from the second vertex cannot
// be nearer the first.
TEST_F(HitTest, ThreeDimensionalVerticesReportTheirDepth) {
  SubplotRecord& s = Subplot();
  SetSubplot3D(&s, true);
  const double bx[] = {0, 10}, by[] = {0, 10}, bz[] = {0, 10};
  ExtendAutoLimits(&s, bx, by, bz, 2);
  ComputeView3D(&s);
  const double x[] = {2, 5}, y[] = {3, 5}, z[] = {4, 9};
  double px[2], py[2];
  DataToPixel(&s, x, y, z, 2, px, py, nullptr);
  ASSERT_TRUE(std::isfinite(px[1]) && std::isfinite(py[1]));
  ASSERT_GT(std::fabs(px[0] - px[1]) + std::fabs(py[0] - py[1]), 10);
  // Curve3 data is the count, then the x, y and z lists: vertices (2, 3, 4) and (5, 5, 9).
  Place({Element(ElementCode::kCurve3, 4, 1, {2, 2, 5, 3, 5, 4, 9})});
  ASSERT_TRUE(Hit(px[1] + 1, py[1] - 1));
  EXPECT_EQ(ev.element, 4);
  EXPECT_EQ(ev.index, 2);
  EXPECT_EQ(ev.z0, 9);
  EXPECT_EQ(ev.flags & (kEventZ0 | kEventX0 | kEventY0 | kEventIndex), kEventZ0 | kEventX0 | kEventY0 | kEventIndex);
}

// A legend hit stops the walk. The record then holds only the legend bit, element -1, and in dx
// and dy the legend centre minus the pointer, here (-3, +2).
TEST_F(HitTest, ALegendEndsTheWalkWithItsOffset) {
  SetPlotOptions(&Subplot(), kOptionLegend, kOptionLegend);
  const bool frame = (GetPlotOptions(&Subplot()) & kOptionFrame) != 0;
  const Doubles text = Text("a");
  const Doubles legend =
      Element(ElementCode::kLegend, -1, -1, Cat({{0, 1, 1, 0, 0}, Doubles(text.begin() + 1, text.end())}));
  // Skips the 6-double header and the 5 leading data values to reach the packed text. The layout
  // is computed from the same bytes the list holds, so its centre matches what the hit finds.
  const auto* bytes = reinterpret_cast<const uint8_t*>(legend.data() + 6 + 5);
  LegendLayout box{};
  ComputeLegendLayout(&Subplot(), 1, 1, bytes, frame, &device, &rec, &box);
  ASSERT_GT(box.halfWidth, 3);
  const double X = box.centreX + 3, Y = box.centreY - 2;
  // A vertex right at the pointer comes after the legend and is never seen.
  double dx = 0, dy = 0;
  PixelToData(&Subplot(), X, Y, &dx, &dy);
  // The curve's single vertex is exactly under the pointer but listed after the legend; a hit on
  // it shows the walk went past the legend.
  Place({legend, Curve(1, 1, {dx}, {dy})});
  ASSERT_TRUE(Hit(X, Y));
  EXPECT_EQ(ev.flags, uint32_t{kEventLegend});
  EXPECT_EQ(ev.element, -1);
  EXPECT_EQ(ev.dx, -3);
  EXPECT_EQ(ev.dy, 2);
  // Without the legend option the legend is not there to hit.
  SetPlotOptions(&Subplot(), 0, kOptionLegend);
  ASSERT_TRUE(Hit(X, Y));
  EXPECT_EQ(ev.element, 1);
}

// A hit returns false when the instance has no list or the list has no section for the requested
// subplot, here 3. The remaining checks cover the shift bit, the recorded press pixel, and a
// subplot with no mapping, which reports no flags at all.
TEST_F(HitTest, WhatMakesTheTestFailAndTheRecordsHelpers) {
  FreeBlock(RuntimeBlockStore(rt.block), instance);
  EXPECT_FALSE(Hit(120, 280)) << "no list";
  EXPECT_EQ(ev.element, -1);
  Place({Curve(1, 1, {10}, {10})});
  EXPECT_FALSE(HitTestSubplot(rt.block, instance, 3, &Subplot(), 120, 280, 20, 0, 1, &ev, &device, &rec))
      << "no section";
  ASSERT_TRUE(Hit(120, 280, 1, 1));
  EXPECT_EQ(ev.flags & kEventShift, kEventShift);
  EXPECT_EQ(ev.pressPixel[0], 120);
  // Without a mapping the pointer has no data coordinates.
  Subplot().hasScale = 0;
  ASSERT_TRUE(Hit(300, 300));
  EXPECT_EQ(ev.flags, 0u);

  ev.subplot = 4;
  // Clearing zeroes the record, including the subplot number and the flags.
  ClearEventRecord(&ev);
  EXPECT_EQ(ev.subplot, 0);
  EXPECT_EQ(ev.flags, 0u);
  // Sets the scroll delta and leaves kEventDelta as the only flag.
  SetEventScrollDelta(1.5, -2, &ev);
  EXPECT_EQ(ev.dx, 1.5);
  EXPECT_EQ(ev.dy, -2);
  EXPECT_EQ(ev.flags, kEventDelta);
}

// ---------------------------------------------------------------------------
// Controls.

TEST(TabColumns, StopsAndTheColumnUnderThePointer) {
  // With no widths, the expected stops fit a spacing of (end - start) / fields when that is at
  // least 80 px, and 80 px otherwise. 400 / 2 gives 200, while 200 / 3, about 67, gives 80.
  const double one[] = {50};
  const double several[] = {30, 70, 150};
  struct Case {
    const char* what;
    double start, end;
    int32_t fields;
    const double* widths;
    int32_t count;
    int32_t k;
    double stop;
  };
  // A single width is a repeated step: 10 + 3 x 50 = 160. Several widths are cumulative offsets
  // from the start, so stop 2 is 10 + 70 = 80. Past the last offset, stops continue by its step:
  // 150 - 70 = 80, so stop 5 is 10 + 150 + 2 x 80.
  const Case kStops[] = {
      {"narrow area: 80 px apart", 0, 200, 3, nullptr, 0, 2, 160},
      {"wide area: evenly spread", 0, 400, 2, nullptr, 0, 1, 200},
      {"k = 0 is the start", 10, 400, 2, nullptr, 0, 0, 10},
      {"one width", 10, 400, 9, one, 1, 3, 160},
      {"cumulative widths", 10, 400, 9, several, 3, 2, 80},
      {"beyond the last by its step", 10, 400, 9, several, 3, 5, 10 + 150 + 2 * 80},
  };
  for (const Case& c : kStops)
    EXPECT_EQ(GetTabStopPosition(c.start, c.end, c.fields, c.widths, c.count, c.k), c.stop) << c.what;

  struct Under {
    const double* widths;
    int32_t count;
    double p;
    int32_t column;
  };
  // Columns start at their stops, and a pointer left of the start gives -1. Without widths the
  // stops are 0 and 200, so 199 is column 0. With {30, 70, 150} the stops continue 230 and 310, so
  // 250 is column 4.
  const Under kColumns[] = {{nullptr, 0, -1, -1}, {nullptr, 0, 0, 0},  {nullptr, 0, 199, 0}, {nullptr, 0, 200, 1},
                            {one, 1, 49, 0},      {one, 1, 120, 2},    {several, 3, 29, 0},  {several, 3, 69, 1},
                            {several, 3, 100, 2}, {several, 3, 250, 4}};
  for (const Under& u : kColumns)
    EXPECT_EQ(FindTabColumn(0, 400, 2, u.widths, u.count, u.p), u.column) << u.p << " over " << u.count;
}

class ControlHitTest : public HitTest {
 public:
  // A slider row with its track laid out over pixels 100..300 and 40..50.
  static Doubles Slider(ElementCode code, double id, double item, double lo, double hi, const Doubles& values) {
    // The slider data is: minimum, maximum, a -1, the track's x range 100..300 and y range 40..50,
    // the value count, the values, as many zeros, and a trailing 0. Data fields 3..6 are the
    // geometry that later tests clear.
    const double k = double(values.size());
    return Element(code, id, item, Cat({{lo, hi, -1, 100, 300, 40, 50, k}, values, Doubles(values.size(), 0), {0}}));
  }
  // A button row of three buttons over the plot's 400 px: columns 100 wide,
  // between pixels 60 and 70.
  static Doubles Buttons(ElementCode code, double id, double item, double value) {
    // Buttons data is the value, 4, the row's y range 60..70, and the packed caption text. With
    // four tab-separated fields, column 0 is the caption and buttons 1..3 follow at 100 px each.
    return Element(code, id, item, Cat({{value, 4, 60, 70}, Text("row\ta\tb\tc")}));
  }
  // A popup menu of three items on the row 80..90, its own box 50..120:
  // columns 133 px wide.
  static Doubles Popup(double id, double selected) {
    // The strings are zero-terminated one after another: the menu's caption, then its three items.
    // Their bytes are packed into doubles after nine values: the selected item, a -1, 3, 4, the
    // byte count, the box 50..120, and the row 80..90.
    const std::string items = std::string("menu") + '\0' + "one" + '\0' + "two" + '\0' + "three" + '\0';
    Doubles bytes((items.size() + 7) / 8, 0);
    std::memcpy(bytes.data(), items.data(), items.size());
    return Element(ElementCode::kPopupMenu, id, 0,
                   Cat({{selected, -1, 3, 4, double(items.size()), 50, 120, 80, 90}, bytes}));
  }
  static Doubles Field(double id, const Doubles& rect) {
    // rect is the field's x range, then its y range; Field(7, {20, 120, 100, 110}) spans x 20..120
    // and y 100..110.
    return Element(ElementCode::kTextField, id, 1, Cat({rect, {-1, 2, 19}, Doubles(3, 0)}));
  }
};

TEST_F(ControlHitTest, SlidersReportTheNearestThumb) {
  struct Case {
    const char* what;
    Doubles slider;
    double X, Y;
    int32_t index;  // 0: no hit
    double x0, x;
  };
  // The track maps 0..10 onto 200 px, 20 px per unit, so pixel 190 is 4.5 and the nearest thumb is
  // 5 (index 2). Logarithmic: 1..100 spans two decades, so 220 is 10^(120/200 x 2) = 10^1.2.
  // Reversed 10..0: pixel 150 is 10 - 50/20 = 7.5. With {4, 6, 4} at 5, thumbs 1 and 2 are both 1
  // away and the first is kept.
  const Case kCases[] = {
      {"nearest thumb", Slider(ElementCode::kSlider, 3, 2, 0, 10, {2, 5, 9}), 190, 45, 2, 5, 4.5},
      {"first of equals", Slider(ElementCode::kSlider, 3, 2, 0, 10, {4, 6, 4}), 200, 45, 1, 4, 5},
      {"edges are inside", Slider(ElementCode::kSlider, 3, 2, 0, 10, {2}), 300, 50, 1, 2, 10},
      {"logarithmic", Slider(ElementCode::kLogSlider, 3, 2, 1, 100, {10, 100}), 220, 40, 1, 10, std::pow(10.0, 1.2)},
      {"reversed range", Slider(ElementCode::kSlider, 3, 2, 10, 0, {10}), 150, 45, 1, 10, 7.5},
      {"outside the track", Slider(ElementCode::kSlider, 3, 2, 0, 10, {2}), 301, 45, 0, 0, 0},
      {"below the track", Slider(ElementCode::kSlider, 3, 2, 0, 10, {2}), 150, 51, 0, 0, 0},
      {"no values", Slider(ElementCode::kSlider, 3, 2, 0, 10, {}), 150, 45, 0, 0, 0},
      {"minimum equals maximum", Slider(ElementCode::kSlider, 3, 2, 5, 5, {5}), 150, 45, 0, 0, 0},
      {"logarithmic from 0", Slider(ElementCode::kLogSlider, 3, 2, 0, 100, {10}), 150, 45, 0, 0, 0},
      {"logarithmic from below 0", Slider(ElementCode::kLogSlider, 3, 2, -1, 100, {10}), 150, 45, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Reset before each case so that a miss can be seen to leave no pressed slider behind.
    Subplot().pressedControlId = -1;
    Place({c.slider});
    ASSERT_TRUE(Hit(c.X, c.Y));
    if (c.index == 0) {
      EXPECT_EQ(ev.element, -1);
      EXPECT_EQ(Subplot().pressedControlId, -1);
      continue;
    }
    EXPECT_EQ(ev.flags, kEventElement | kEventItem | kEventIndex | kEventX | kEventX0);
    EXPECT_EQ(ev.element, 3);
    EXPECT_EQ(ev.item, 2);
    EXPECT_EQ(ev.index, c.index);
    EXPECT_EQ(ev.x0, c.x0);
    EXPECT_NEAR(ev.x, c.x, 1e-12);
    EXPECT_EQ(Subplot().pressedControlId, 3);
    EXPECT_EQ(Subplot().pressedControlItem, 2);
    // c.slider[6] and [7] are the slider's data fields 0 and 1, its minimum and maximum. A press
    // records them for the drag that follows.
    EXPECT_EQ(Subplot().pressedSliderMinimum, c.slider[6]);
    EXPECT_EQ(Subplot().pressedSliderMaximum, c.slider[7]);
  }

  // A track of no length is never hit either.
  Doubles flat = Slider(ElementCode::kSlider, 3, 2, 0, 10, {5});
  // Data field 4 is the track's right end. Setting it to 100, its left end, leaves a track of zero
  // length.
  flat[6 + 4] = 100;
  Place({flat});
  ASSERT_TRUE(Hit(100, 45));
  EXPECT_EQ(ev.element, -1);

  // Vertical controls swap the pointer's coordinates.
  Place({Element(ElementCode::kVertControls, -1, -1, {1}), Slider(ElementCode::kSlider, 3, 2, 0, 10, {5})});
  ASSERT_TRUE(Hit(45, 200));
  EXPECT_EQ(ev.index, 1);
  EXPECT_NEAR(ev.x, 5, 1e-12);
}

TEST_F(ControlHitTest, ButtonsPopupsAndTextFields) {
  struct Case {
    const char* what;
    Doubles element;
    double X, Y;
    int32_t index;
    double x, x0;
    uint32_t flags;  // 0: no hit
  };
  // Check boxes keep a set of bits. State 5 holds 1 and 4; pressing button 2 toggles bit 2 to give
  // 7, and button 1 toggles bit 1 to give 4. A radio press reports the button number, with the old
  // value in x0. The popup cases expect the column number in x and the selection in x0; its box's
  // left edge is inside and its right edge outside. A field's right edge is inside, but its bottom
  // edge is outside.
  const Case kCases[] = {
      {"push button 2", Buttons(ElementCode::kPushButton, 5, 1, 0), 250, 65, 2, 2, 0,
       kEventElement | kEventItem | kEventIndex},
      {"the caption column", Buttons(ElementCode::kPushButton, 5, 1, 0), 50, 65, 0, 0, 0, 0},
      {"above the row", Buttons(ElementCode::kPushButton, 5, 1, 0), 250, 59, 0, 0, 0, 0},
      {"the row's bottom is inside", Buttons(ElementCode::kCheckBox, 5, 1, 5), 250, 70, -1, 7, 5,
       kEventElement | kEventItem | kEventX | kEventX0},
      {"check box 2 of state 5", Buttons(ElementCode::kCheckBox, 5, 1, 5), 250, 65, -1, 7, 5,
       kEventElement | kEventItem | kEventX | kEventX0},
      {"check box 1 of state 5", Buttons(ElementCode::kCheckBox, 5, 1, 5), 150, 65, -1, 4, 5,
       kEventElement | kEventItem | kEventX | kEventX0},
      {"radio button 3", Buttons(ElementCode::kRadioButton, 5, 1, 1), 350, 65, -1, 3, 1,
       kEventElement | kEventItem | kEventX | kEventX0},
      {"popup column 2", Popup(6, 2), 300, 85, -1, 2, 2, kEventElement | kEventX | kEventX0},
      {"popup column 1", Popup(6, 3), 200, 85, -1, 1, 3, kEventElement | kEventX | kEventX0},
      {"popup caption inside its box", Popup(6, 2), 50, 85, -1, 1, 2, kEventElement | kEventX | kEventX0},
      {"popup caption left of its box", Popup(6, 2), 30, 85, -1, 0, 0, 0},
      {"popup box's right edge is outside", Popup(6, 2), 120, 85, -1, 0, 0, 0},
      {"below the popup's row", Popup(6, 2), 300, 91, -1, 0, 0, 0},
      {"text field", Field(7, {20, 120, 100, 110}), 120, 100, -1, 10, 0, kPointer | 0x1800},
      {"text field's bottom is outside", Field(7, {20, 120, 100, 110}), 50, 110, -1, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Subplot().pressedControlId = -1;
    Place({c.element});
    ASSERT_TRUE(Hit(c.X, c.Y));
    if (c.flags == 0) {
      EXPECT_EQ(ev.element, -1);
      continue;
    }
    EXPECT_EQ(ev.element, int32_t(c.element[1]));
    EXPECT_EQ(ev.flags, c.flags) << std::hex << ev.flags;
    // Cases with no index bit carry -1 as their index and are not compared.
    if (c.index > 0) {
      EXPECT_EQ(ev.index, c.index);
    }
    if (c.flags & kEventX) {
      EXPECT_EQ(ev.x, c.x);
    }
    if (c.flags & kEventX0) {
      EXPECT_EQ(ev.x0, c.x0);
    }
    if (c.element[0] != 65) {
      EXPECT_EQ(Subplot().pressedControlId, int32_t(c.element[1]));
    }
  }
}

TEST_F(ControlHitTest, PressesOpenMenusAndStartEdits) {
  InstanceRecord* r = FindInstanceRecord(rt.block, instance);
  // A popup pressed while idle processing runs: opened, idle suspended and
  // marked as suspended by the press; a hit without a press changes nothing.
  Place({Popup(6, 2)});
  // State 2 is the one a press on a popup changes; state 0 must stay 0, as checked below.
  r->idleState = 2;
  r->idleResume = 0;
  ASSERT_TRUE(Hit(250, 85, 0));
  // Data field 1 of the popup is -1 before the press and afterwards holds the selected item, 2.
  // Because the hit without a press left it -1, it records whether the menu is open.
  EXPECT_EQ(Stored()[7 + 6 + 1], -1);
  EXPECT_EQ(r->idleState, 2);
  ASSERT_TRUE(Hit(250, 85, 1));
  EXPECT_EQ(Stored()[7 + 6 + 1], 2) << "open at the selected item";
  EXPECT_EQ(r->idleState, 1);
  EXPECT_EQ(r->idleResume, 1);
  // With idle processing off it stays off.
  Place({Popup(6, 2)});
  r->idleState = 0;
  r->idleResume = 0;
  ASSERT_TRUE(Hit(250, 85, 1));
  EXPECT_EQ(r->idleState, 0);
  EXPECT_EQ(r->idleResume, 0);

  // Set to -1 so the press can be seen to start the edit: subplot 0, element 7, selection 0 to
  // 32000.
  r->editSubplot = -1;
  Place({Field(7, {20, 120, 100, 110})});
  ASSERT_TRUE(Hit(50, 105, 0));
  EXPECT_EQ(r->editSubplot, -1);
  ASSERT_TRUE(Hit(50, 105, 1));
  EXPECT_EQ(r->editSubplot, 0);
  EXPECT_EQ(r->editElement, 7);
  EXPECT_EQ(r->editSelectionStart, 0);
  EXPECT_EQ(r->editSelectionEnd, 32000);
}

TEST_F(ControlHitTest, TabStopsAndVerticalLayoutShapeTheRow) {
  // Tab stops at 30 and 130: button 2 starts at pixel 130.
  Place({Element(ElementCode::kTabStops, -1, -1, Cat({{2, 30, 130}, Text("a\tb")})),
         Buttons(ElementCode::kPushButton, 5, 1, 0)});
  ASSERT_TRUE(Hit(140, 65));
  EXPECT_EQ(ev.index, 2);
  // The same stops over a menu of three items: column 3 (230..330) is the
  // last item, column 4 none.
  Place({Element(ElementCode::kTabStops, -1, -1, Cat({{2, 30, 130}, Text("a\tb")})), Popup(6, 1)});
  ASSERT_TRUE(Hit(250, 85));
  EXPECT_EQ(ev.element, 6);
  EXPECT_EQ(ev.x, 3);
  ASSERT_TRUE(Hit(350, 85));
  EXPECT_EQ(ev.element, -1);
  // Vertical controls leave buttons, menus and fields out.
  Place({Element(ElementCode::kVertControls, -1, -1, {1}), Buttons(ElementCode::kPushButton, 5, 1, 0), Popup(6, 2),
         Field(7, {20, 120, 100, 110})});
  struct Point {
    double x, y;
  };
  for (const Point p : {Point{250, 65}, Point{300, 85}, Point{50, 105}}) {
    ASSERT_TRUE(Hit(p.x, p.y));
    EXPECT_EQ(ev.element, -1);
  }
  // Nor do they wait for a layout that never comes to them.
  Doubles bare = Buttons(ElementCode::kPushButton, 5, 1, 0);
  // Clears data fields 1..3 (4, 60, 70) so the row has no geometry. Even so, under vertical
  // controls the hit still succeeds without laying it out, and finds nothing.
  std::fill(bare.begin() + 6 + 1, bare.begin() + 6 + 4, 0.0);
  Place({Element(ElementCode::kVertControls, -1, -1, {1}), bare});
  EXPECT_TRUE(Hit(250, 65));
  EXPECT_EQ(ev.element, -1);
}

TEST_F(ControlHitTest, ControlsWithoutGeometryAreLaidOutFirst) {
  // The geometry fields still empty: the section is laid out, then hit.
  Doubles slider = Slider(ElementCode::kSlider, 3, 2, 0, 10, {5});
  // Zeroes the track's geometry, fields 3..6. The first hit must then lay the section out and
  // write the new geometry back into the stored list.
  std::fill(slider.begin() + 6 + 3, slider.begin() + 6 + 7, 0.0);
  Place({slider});
  ASSERT_TRUE(Hit(0, 0));
  const Doubles laid = Stored();
  const double c0 = laid[7 + 6 + 3], c1 = laid[7 + 6 + 4], a0 = laid[7 + 6 + 5], a1 = laid[7 + 6 + 6];
  ASSERT_NE(c0, c1);
  // Aims at the middle of the laid-out track, where the single thumb is the only candidate.
  ASSERT_TRUE(Hit((c0 + c1) / 2, (a0 + a1) / 2));
  EXPECT_EQ(ev.element, 3);
  EXPECT_EQ(ev.index, 1);
  // Without a device nothing can lay it out: the test fails.
  Place({slider});
  // Same list without geometry but no device: the layout cannot run and the hit returns false.
  EXPECT_FALSE(HitTestSubplot(rt.block, instance, 0, &Subplot(), 0, 0, 20, 0, 1, &ev, nullptr, nullptr));
}

}  // namespace

TEST_F(ControlHitTest, ListsWrittenByTheNatives) {
  // Builds the list by running commands, so the element formats come from the natives rather than
  // these helpers: a curve with id 9 and a check box row with id 4.
  ASSERT_EQ(InstallCoreLibrary(rt.ctx(), GetCoreLibraryTable()), kOk);
  OpenDisplayList(rt.block, instance, true);
  SetCurrentSubplot(rt.block, 0);
  InitCallContext(&rt.block->callContext, instance, rt.block, 0);
  ASSERT_EQ(RunCommand(rt.ctx(), "plot([1 2 3], [4 5 6], 'r', 9)"), kOk);
  ASSERT_EQ(RunCommand(rt.ctx(), "button(sprintf('A\\tx\\tyy'), 1, 'c', 'r', 4)"), kOk);
  CloseDisplayList(rt.block);
  // The check box row has no geometry yet: the first press lays the section
  // out (which may move the plot rectangle and its mapping).
  ASSERT_TRUE(Hit(0, 0));
  const Doubles list = Stored();
  ElementCursor cursor{list.data(), int32_t(list.size()), 0};
  ListElement e;
  // Walks elements until the check box. The assertion after it catches a list that ended without
  // one.
  while (NextElement(&cursor, &e) && e.code != ElementCode::kCheckBox) {
  }
  ASSERT_EQ(e.code, ElementCode::kCheckBox);
  ASSERT_LT(e.data[2], e.data[3]);
  // The vertex farthest from the row, so that only the curve is near.
  const double vx[3] = {1, 2, 3}, vy[3] = {4, 5, 6};
  double px[3], py[3];
  DataToPixel(&Subplot(), vx, vy, nullptr, 3, px, py, nullptr);
  const double row = (e.data[2] + e.data[3]) / 2;
  // Picks the vertex farthest from the row's middle. The 25 px check keeps it beyond the 20 px
  // radius, so the row cannot take the hit.
  int k = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(py[i] - row) > std::fabs(py[k] - row)) k = i;
  }
  ASSERT_GT(std::fabs(py[k] - row), 25);
  ASSERT_TRUE(Hit(px[k] + 1, py[k]));
  EXPECT_EQ(ev.element, 9);
  EXPECT_EQ(ev.index, k + 1);
  EXPECT_EQ(ev.x0, vx[k]);
  // Stop 2 over the plot rectangle, with the row's own field count, is where button 2 begins. One
  // pixel past it, starting from state 1, the press gives 1 + 2 = 3 and keeps the old state in x0.
  const double x = GetTabStopPosition(Subplot().plotRect[0], Subplot().plotRect[1], int32_t(e.data[1]), nullptr, 0, 2);
  ASSERT_TRUE(Hit(x + 1, (e.data[2] + e.data[3]) / 2));
  EXPECT_EQ(ev.element, 4);
  EXPECT_EQ(ev.x, 3) << "button 2 toggled on state 1";
  EXPECT_EQ(ev.x0, 1);
}

// ---------------------------------------------------------------------------
// Dragging.

class DragTest : public ControlHitTest {
 public:
  // Starts at 9, a value the drag never writes here, so each check on 0 or 1 shows the drag set
  // it.
  uint8_t crossed = 9;
  void Move(double x, double y, uint8_t shift = 0) {
    DragElementToMouse(rt.block, instance, 0, &Subplot(), x, y, shift, &ev, &crossed, &device, &rec);
  }
  // element is the element's offset in doubles within the list, after the marker; 0 is the first
  // element.
  double StoredAt(int32_t element, int32_t k) { return Stored()[7 + element + 6 + k]; }
  // A 3-D subplot over the box 0..10 on each axis.
  void Make3D(bool orthographic) {
    SubplotRecord& s = Subplot();
    SetSubplot3D(&s, true);
    const double b[] = {0, 10};
    ExtendAutoLimits(&s, b, b, b, 2);
    SetProjection(&s, orthographic);
    ComputeView3D(&s);
  }
  // Projects one 3-D point to pixels. depth receives the projection's depth value when asked for.
  void Pixel(const double* p, double* px, double* py, double* depth = nullptr) {
    double d = 0;
    DataToPixel(&Subplot(), p, p + 1, p + 2, 1, px, py, &d);
    if (depth != nullptr) *depth = d;
  }
  // As after a hit on element `id` at the 3-D point p.
  void Picked(int32_t id, const double* p) {
    ev.element = id;
    ev.item = 0;
    ev.x0 = p[0];
    ev.y0 = p[1];
    ev.z0 = p[2];
    ev.flags = 0x3852;
  }
};

TEST_F(DragTest, ThePointerIsClampedIntoTheSubplot) {
  Place({Curve(1, 1, {10}, {10})});
  ASSERT_TRUE(Hit(120, 280));
  // Pixel 450 is clamped to the right edge, 400, and crossed is set to 1. x1 = (400 - 100) / 2 =
  // 150 and y1 = (300 - 150) / 2 = 75, while x keeps the press point.
  Move(450, 150);
  EXPECT_EQ(crossed, 1);
  EXPECT_EQ(ev.dragPixel[0], 400);
  EXPECT_EQ(ev.x1, 150) << "the right edge's data value";
  EXPECT_EQ(ev.y1, 75);
  EXPECT_EQ(ev.x, 10) << "the press point stays";
  EXPECT_EQ(ev.flags & (kEventX1 | kEventY1), kEventX1 | kEventY1);
  Move(130, 150);
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(ev.x1, 15);
  Move(130, 150, 1);
  EXPECT_EQ(ev.flags & kEventShift, kEventShift);
  Move(130, 150, 0);
  EXPECT_EQ(ev.flags & kEventShift, 0u);

  SubplotRecord r{};
  const double rect[4] = {400, 0, 300, 0};  // bounds stored in either order
  for (int i = 0; i < 4; ++i) r.subplotRect[i] = rect[i];
  struct Case {
    double x, y, wantX, wantY;
    bool moved;
  };
  // Each point is clamped into 0..400 by 0..300. The return value is true only when a coordinate
  // changed; a point on the edge, like (400, 0), stays and returns false.
  const Case kCases[] = {{10, 10, 10, 10, false},
                         {400, 0, 400, 0, false},
                         {-5, 10, 0, 10, true},
                         {10, 301, 10, 300, true},
                         {500, -1, 400, 0, true}};
  for (const Case& c : kCases) {
    double x = c.x, y = c.y;
    EXPECT_EQ(ClampToSubplotRect(&r, &x, &y), c.moved) << c.x << "," << c.y;
    EXPECT_EQ(x, c.wantX);
    EXPECT_EQ(y, c.wantY);
  }
  // Displacements in half the larger side; a rectangle of no size keeps them.
  double dx = 100, dy = -50;
  // The larger side is 400, and half of it is 200: 100 / 200 = 0.5 and -50 / 200 = -0.25.
  NormalizeToSubplotHalfSize(&r, &dx, &dy);
  EXPECT_EQ(dx, 0.5);
  EXPECT_EQ(dy, -0.25);
  SubplotRecord none{};
  dx = 100, dy = -50;
  NormalizeToSubplotHalfSize(&none, &dx, &dy);
  EXPECT_EQ(dx, 100);
  EXPECT_EQ(dy, -50);
}

TEST_F(DragTest, SlidersFollowThePointerWithinTheirRange) {
  struct Case {
    const char* what;
    Doubles slider;
    double pressX, dragX, want;
  };
  // From the press at 200 the drag clamps into the range: 350 gives 10 and 50 gives 0, while 150
  // gives (150 - 100) / 20 = 2.5. A log slider's middle, 200, is 10^1 = 10. The reversed range at
  // 350 gives its far end, 0.
  const Case kCases[] = {
      {"past the track's end", Slider(ElementCode::kSlider, 3, 2, 0, 10, {5}), 200, 350, 10},
      {"before its start", Slider(ElementCode::kSlider, 3, 2, 0, 10, {5}), 200, 50, 0},
      {"along it", Slider(ElementCode::kSlider, 3, 2, 0, 10, {5}), 200, 150, 2.5},
      {"logarithmic, the middle", Slider(ElementCode::kLogSlider, 3, 2, 1, 100, {10}), 200, 200, 10},
      {"reversed range", Slider(ElementCode::kSlider, 3, 2, 10, 0, {10}), 100, 350, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Place({c.slider});
    ASSERT_TRUE(Hit(c.pressX, 45));
    ASSERT_EQ(ev.element, 3);
    Move(c.dragX, 45);
    EXPECT_NEAR(ev.x1, c.want, 1e-12);
    EXPECT_EQ(ev.flags & kEventX1, kEventX1);
  }
  // A range that lost its size, or a logarithmic one reaching 0, gives no
  // value: x1 stays the pointer's own.
  Place({Slider(ElementCode::kSlider, 3, 2, 0, 10, {5})});
  ASSERT_TRUE(Hit(200, 45));
  // The press recorded 0..10. Overwriting the minimum with 10 leaves no range, and -1 gives a log
  // slider an invalid range. Either way x1 is the pointer's own data x, (250 - 100) / 2 = 75. A
  // linear slider from -1 is a valid range and is skipped.
  for (const double lo : {10.0, -1.0}) {
    Subplot().pressedSliderMinimum = lo;
    Subplot().pressedSliderMaximum = 10;
    for (const ElementCode code : {ElementCode::kSlider, ElementCode::kLogSlider}) {
      if (code == ElementCode::kSlider && lo < 0) continue;
      Doubles s = Slider(code, 3, 2, lo, 10, {5});
      Place({s});
      Move(250, 45);
      EXPECT_EQ(ev.x1, 75) << CodeDouble(code) << " from " << lo;
    }
  }
}

TEST_F(DragTest, ButtonsAndPopupRows) {
  // Radio: from button 1 onto 3, then off the row.
  Place({Buttons(ElementCode::kRadioButton, 5, 1, 1)});
  ASSERT_TRUE(Hit(150, 65));
  // Dragging onto button 3 gives 3. Off the row or onto the caption column, x1 falls back to the
  // value at the press, 1.
  Move(350, 65);
  EXPECT_EQ(ev.x1, 3);
  Move(350, 120);
  EXPECT_EQ(ev.x1, 1) << "the value at the press";
  Move(50, 65);
  EXPECT_EQ(ev.x1, 1) << "the caption column";
  // Check box of state 5 onto button 2.
  Place({Buttons(ElementCode::kCheckBox, 5, 1, 5)});
  ASSERT_TRUE(Hit(150, 65));
  // Dragging state 5 onto button 2 toggles its bit to give 7. Off the row the press's 5 returns.
  Move(250, 65);
  EXPECT_EQ(ev.x1, 7);
  Move(250, 100);
  EXPECT_EQ(ev.x1, 5);

  // Push button 2: off it the element's value and the index bit go, back on
  // they return.
  Place({Buttons(ElementCode::kPushButton, 5, 1, 0)});
  ASSERT_TRUE(Hit(250, 65));
  Move(350, 65);
  // Data field 0 of the pushed row holds the pressed button while the pointer is on it, and 0 once
  // it leaves.
  EXPECT_EQ(StoredAt(0, 0), 0);
  EXPECT_EQ(ev.flags & kEventIndex, 0u);
  EXPECT_EQ(ev.flags & kEventControlMoved, uint32_t{kEventControlMoved});
  Move(250, 65);
  EXPECT_EQ(StoredAt(0, 0), 2);
  EXPECT_EQ(ev.x, 2);
  EXPECT_EQ(ev.flags & kEventIndex, kEventIndex);

  // Popup item 2 of 3 on the row 80..90: rows of 10 px, clamped to 1..3.
  struct Row {
    double y, item;
  };
  Place({Popup(6, 2)});
  ASSERT_TRUE(Hit(300, 85));
  // Rows are 10 px, counted from item 2's row at 80..90: y 95 is item 3 and 75 item 1. 250 and 0
  // clamp to 3 and 1. Data field 1 of the stored menu follows the item.
  for (const Row r : {Row{85, 2}, Row{95, 3}, Row{75, 1}, Row{250, 3}, Row{0, 1}}) {
    Move(300, r.y);
    EXPECT_EQ(ev.x1, r.item) << r.y;
    EXPECT_EQ(StoredAt(0, 1), r.item) << "the open menu shows it";
    EXPECT_EQ(ev.flags & (kEventControlMoved | kEventX1), kEventControlMoved | kEventX1);
  }
}

TEST_F(DragTest, RootLocusGainRatio) {
  // 1 / (s (s + 2)): picked at -1 + i, dragged to -1 + 2i.
  Place({Element(ElementCode::kRootLocusTf, 4, 1, {0, 2, 1, 1, 2, 0})});
  // Picked at -1 + i, with the gain ratio taken from the denominator's real part. There s(s + 2)
  // is -2, and at -1 + 2i it is -5, so the expected parameter is -5 / -2 = 2.5.
  ev.element = 4;
  ev.x0 = -1;
  ev.y0 = 1;
  ev.flags = 0x3852;
  Move(Px(-1), Py(2));
  const auto den = [](std::complex<double> s) { return s * s + 2.0 * s; };
  EXPECT_NEAR(ev.parameters[0], den({-1, 2}).real() / den({-1, 1}).real(), 1e-12);
  EXPECT_EQ(ev.flags & kEventQ, kEventQ);
  // Picked where the gain is 0: no ratio.
  ev.x0 = 0;
  ev.y0 = 0;
  ev.parameters[0] = 42;
  ev.flags = 0x3852;
  Move(Px(-1), Py(2));
  EXPECT_EQ(ev.parameters[0], 42);
  EXPECT_EQ(ev.flags & kEventQ, 0u);
}

TEST_F(DragTest, SensorsFindTheirPointOnTheRay) {
  const double centre[3] = {5, 5, 5}, top[3] = {5, 5, 8};
  // Both projections are tried, since the ray through the pointer is built differently for each
  // and the point found must match in both.
  for (const bool orthographic : {false, true}) {
    SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
    Make3D(orthographic);
    // Sphere: the pointer over its centre gives the front point, one far
    // outside the outline still a point of the sphere.
    Place({Element(ElementCode::kSensor3, 4, 0, {'s', 3, 5, 5, 5})});
    double cx, cy;
    Pixel(centre, &cx, &cy);
    ASSERT_TRUE(std::isfinite(cx) && std::isfinite(cy));
    for (const double off : {0.0, 150.0}) {
      Picked(4, top);
      Move(cx + off, cy - off / 3);
      ASSERT_EQ(ev.flags & kSensorMoved, kSensorMoved);
      const double p[3] = {ev.x1, ev.y1, ev.z1};
      // The point is on the sphere even 150 px off its outline, so a drag beyond the outline still
      // yields a sphere point.
      EXPECT_NEAR(std::hypot(p[0] - 5, p[1] - 5, p[2] - 5), 3, 1e-9) << off;
      if (off != 0) continue;
      double px, py, depth, back, bx, by;
      Pixel(p, &px, &py, &depth);
      EXPECT_NEAR(px, cx, 1e-6);
      EXPECT_NEAR(py, cy, 1e-6);
      // The antipode of the point found is its reflection through the centre, 10 - p. A larger
      // depth than the antipode's marks the front point as the one the test asks for.
      const double antipode[3] = {10 - p[0], 10 - p[1], 10 - p[2]};
      Pixel(antipode, &bx, &by, &back);
      EXPECT_GT(depth, back) << "the side facing the viewer";
    }
    // Plane z = 4 through (5, 5, 4): the pointer over (2, 7, 4).
    Place({Element(ElementCode::kSensor3, 4, 0, {'p', 3, 1, 0, 0, 0, 1, 0})});
    const double on[3] = {2, 7, 4}, p0[3] = {5, 5, 4};
    double ox, oy;
    Pixel(on, &ox, &oy);
    Picked(4, p0);
    Move(ox, oy);
    EXPECT_NEAR(ev.x1, 2, 1e-9);
    EXPECT_NEAR(ev.y1, 7, 1e-9);
    EXPECT_NEAR(ev.z1, 4, 1e-9);
    EXPECT_NEAR(ev.parameters[0], -3, 1e-9);
    EXPECT_NEAR(ev.parameters[1], 2, 1e-9);
    EXPECT_EQ(ev.flags & kSensorMoved, kSensorMoved);

    // A plane along the view ray: no point, the record as it was.
    const double far[3] = {2 + 1e-3, 7, 4};
    double fx, fy;
    Pixel(far, &fx, &fy);
    Doubles along = Element(ElementCode::kSensor3, 4, 0, {'p', 3, 0, 0, 0, 0, 0, 0});
    {
      // u: from `on` to the point further along its ray, v: any other way.
      const double r[3] = {Subplot().view[8] / Subplot().axisScale[0], Subplot().view[9] / Subplot().axisScale[1],
                           Subplot().view[10] / Subplot().axisScale[2]};
      const double back[3] = {on[0] - r[0], on[1] - r[1], on[2] - r[2]};
      double bx, by;
      Pixel(back, &bx, &by);
      if (orthographic) {
        ASSERT_NEAR(bx, ox, 1e-6);
        ASSERT_NEAR(by, oy, 1e-6);
        // The plane's first direction (data fields 2..4) becomes r and its second starts with 1.
        // The plane then contains the ray, and no single point can be found.
        for (int k = 0; k < 3; ++k) along[8 + k] = r[k];
        along[11] = 1;
        Place({along});
        Picked(4, on);
        ev.x1 = ev.y1 = ev.z1 = ev.parameters[0] = ev.parameters[1] = 42;
        Move(ox, oy);
        // x1 and y1 are the pointer's; z1 and the parameters untouched.
        EXPECT_EQ(ev.z1, 42);
        EXPECT_EQ(ev.parameters[0], 42);
        EXPECT_EQ(ev.parameters[1], 42);
        EXPECT_EQ(ev.flags & 0x300, 0u);
      }
    }
    double s = 7, t = 8;
    const double u[3] = {1, 0, 0}, zero[3] = {0, 0, 0}, dir[3] = {2, 0, 0};
    // With a zero second direction the system cannot be solved: it returns false and leaves s and
    // t at 7 and 8.
    EXPECT_FALSE(SolvePlaneSensorSystem(p0, u, top, zero, dir, &s, &t));
    EXPECT_EQ(s, 7);
    EXPECT_EQ(t, 8);
  }
}

TEST_F(DragTest, ASensorPairSplitsByShift) {
  Make3D(false);
  // The plane sensor answers plain drags, the sphere sensor Shift drags.
  Place({Element(ElementCode::kSensor3, 4, 0, {'p', 1, 1, 0, 0, 0, 1, 0}),
         Element(ElementCode::kSensor3, 4, 0, {'s', 2, 5, 5, 5})});
  const double p0[3] = {5, 5, 8}, on[3] = {3, 6, 8};
  double px, py;
  Pixel(on, &px, &py);
  Picked(4, p0);
  Move(px, py, 0);
  EXPECT_NEAR(ev.z1, 8, 1e-9) << "on the plane";
  EXPECT_NEAR(ev.x1, 3, 1e-9);
  Picked(4, p0);
  Move(px, py, 1);
  EXPECT_NEAR(std::hypot(ev.x1 - 5, ev.y1 - 5, ev.z1 - 5), 3, 1e-9) << "on the sphere";
  // Checks that the Shift drag did not reuse the plane's answer (3, 6, 8).
  EXPECT_GT(std::fabs(ev.x1 - 3), 1e-3);
}

TEST_F(HitTest, PcolorCellsAsTheBodyWritesThem) {
  // pcolor(x, y, C, 'k', 11) through its body, then hit in data coordinates.
  auto written = [&](const Doubles& x, int32_t xr, const Doubles& y, int32_t yr) {
    EngineContext* ctx = rt.ctx();
    const Doubles* values[3] = {&x, &y, nullptr};
    // Rows of each argument: the grid vectors as 1-row matrices, or the 2-row matrices, and 2 rows
    // for the colours. The columns follow from each size.
    const int32_t rows[3] = {xr, yr, 2};
    const Doubles c(6, 0.5);
    values[2] = &c;
    for (int k = 0; k < 3; ++k) {
      double* re = nullptr;
      const auto cols = int32_t(values[k]->size()) / rows[k];
      EXPECT_EQ(PushDoubleMatrix(ctx, rows[k], cols, &re, nullptr), kOk);
      std::copy(values[k]->begin(), values[k]->end(), re);
    }
    EXPECT_EQ(PushStringFromBytes(ctx, 1, "k"), kOk);
    EXPECT_EQ(PushRealScalar(ctx, 11), kOk);
    Doubles list(200, 0.0);
    int32_t used = 0;
    SubplotRecord sp;
    InitSubplotRecord(&sp);
    EXPECT_EQ(AppendPcolorElement(ctx, 5, &sp, list.data(), int32_t(list.size()), &used), kOk);
    return Doubles(list.begin() + kSectionMarkerDoubles, list.begin() + used);
  };
  // Vector grids: x = 1, 2, 4 and y = 1, 3.
  const Doubles vectors = written({1, 2, 4}, 1, {1, 3}, 1);
  // Matrix grids: the columns lean right as y grows.
  const Doubles matrices = written({0, 1, 2, 0, 2, 4}, 2, {0, 0, 0, 2, 2, 2}, 2);
  // Vector cells span x 1..2 and 2..4 over y 1..3, so x 3 is cell 2 and x 5 is outside. In the
  // matrices the edge between cells 1 and 2 runs from (1, 0) to (2, 2), reaching x 1.75 at y 1.5.
  // The right edge runs from (2, 0) to (4, 2), at x 3.5 for y 1.5 but x 2.5 for y 0.5, so (3.9,
  // 0.5) is outside.
  const HitCase kCases[] = {
      {"vector grid, second cell", {vectors}, Px(3), Py(2), 11, -1, 2, 0, 0, kPointer | kOnCell},
      {"vector grid, first cell", {vectors}, Px(1.5), Py(2), 11, -1, 1, 0, 0, kPointer | kOnCell},
      {"vector grid, outside", {vectors}, Px(5), Py(2), -1, 0, 0, 0, 0, kPointer},
      {"matrix grid, first cell", {matrices}, Px(1.5), Py(1.5), 11, -1, 1, 0, 0, kPointer | kOnCell},
      {"matrix grid, second cell", {matrices}, Px(3), Py(1.5), 11, -1, 2, 0, 0, kPointer | kOnCell},
      {"matrix grid, right of the leaning edge", {matrices}, Px(3.9), Py(0.5), -1, 0, 0, 0, 0, kPointer},
  };
  for (const HitCase& c : kCases) {
    Place(c.list);
    ASSERT_TRUE(Hit(c.X, c.Y)) << c.what;
    ExpectHit(c, ev);
  }
}
