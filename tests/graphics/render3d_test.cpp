// The renderer's 3-D elements through the recording device: how faces become
// triangles, how they are shaded and coloured, curves and lines in the depth
// list, texts at 3-D points, what is skipped, and the pixels of curves
// whose segments all look alike.
#include "graphics/render3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/device.h"
#include "tests/graphics/render_fixture.h"
#include "tests/support/canvas.h"
#include "tests/support/section_marker.h"

namespace {

// A 3-D subplot over the box [0, 10]^3 on a 400 x 300 plot rectangle, seen
// from above (the default camera), without its axis box.
SubplotRecord Make3D(bool perspective = false) {
  SubplotRecord r;
  std::memset(&r, 0, sizeof r);
  InitSubplotRecord(&r);
  SetSubplotPixelRect(&r, 0, 400, 0, 300);
  SetSubplot3D(&r, true);
  const double x[] = {0, 10}, y[] = {0, 10}, z[] = {0, 10};
  ExtendAutoLimits(&r, x, y, z, 2);
  if (perspective) SetProjection(&r, false);
  r.metricsStale = 0;
  r.plotOptions &= ~kOptionFrame;
  return r;
}

struct List {
  std::vector<double> d = SectionMarker();
  int32_t Element(ElementCode code, int32_t word, int32_t colour, const std::vector<double>& data) {
    const int32_t at = int32_t(d.size());
    d.insert(d.end(), {CodeDouble(code), -1, 1, double(word), double(colour), double(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    return at;
  }
  ListElement At(int32_t position) const {
    ElementCursor c{d.data(), int32_t(d.size()), position};
    ListElement e{};
    NextElement(&c, &e);
    return e;
  }
};

// {flags, v, nv, x, y, z, colour, range, nf, faces}.
std::vector<double> PolygonSet(int32_t flags, int32_t v, const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z, const std::vector<double>& colourAndRange,
                               const std::vector<int32_t>& faces) {
  std::vector<double> out = {double(flags), double(v), double(x.size())};
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  out.insert(out.end(), z.begin(), z.end());
  out.insert(out.end(), colourAndRange.begin(), colourAndRange.end());
  out.push_back(double(faces.size() / size_t(v)));
  std::vector<double> table(size_t(FaceTableDoubles(int64_t(faces.size()))), 0.0);
  for (size_t i = 0; i < faces.size(); ++i) StoreFaceIndex(table.data(), int64_t(i), faces[i]);
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

// Every recorded call, one line each.
std::vector<std::string> Record(List& list, SubplotRecord& r, int64_t scratchLength = 1 << 16) {
  Recording rec;
  const DrawingDevice device = RecordingDevice();
  RenderSection(list.d, &r, &device, &rec, scratchLength);
  return rec.calls;
}

std::vector<Call> Render(List& list, SubplotRecord& r, int64_t scratchLength = 1 << 16) {
  Recording rec;
  rec.calls = Record(list, r, scratchLength);
  return Calls(rec);
}

// The recorded lines that start with `prefix`.
std::vector<std::string> Lines(List& list, SubplotRecord& r, const std::string& prefix, int64_t scratch = 1 << 16) {
  std::vector<std::string> out;
  for (const std::string& line : Record(list, r, scratch)) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

struct Scratch {
  std::vector<double> memory = std::vector<double>(1 << 14);
  DepthSortList* list = InitDepthSortList(memory.data(), 8 << 13, 1);
  std::vector<double> pixels = std::vector<double>(1 << 12);
};

TEST(Render3D, FacesBecomeTrianglesWithTheirOwnEdgesOutlined) {
  SubplotRecord r = Make3D();
  List list;
  const int32_t square =
      list.Element(ElementCode::kPolygonSet, 0, 0,
                   PolygonSet(0x3 | 0x200, 4, {1, 9, 9, 1}, {1, 1, 9, 9}, {5, 5, 5, 5}, {}, {0, 1, 2, 3}));
  // An L: six vertices, concave at (4, 4).
  const int32_t ell = list.Element(ElementCode::kPolygonSet, 0, 0,
                                   PolygonSet(0x3 | 0x4 | 0x200, 6, {0, 8, 8, 4, 4, 0}, {0, 0, 4, 4, 8, 8},
                                              {2, 2, 2, 2, 2, 2}, {}, {0, 1, 2, 3, 4, 5}));
  Scratch s;
  AddPolygonSetToDepthList(&r, list.At(square), kNoMaterial, s.pixels.data(), int64_t(s.pixels.size()), s.list);
  ASSERT_EQ(s.list->count, 2);
  const DepthItem* items = DepthItems(s.list);
  EXPECT_EQ(std::vector<int32_t>(items[0].tags, items[0].tags + 3), (std::vector<int32_t>{2, 2, 3}));
  EXPECT_EQ(std::vector<int32_t>(items[1].tags, items[1].tags + 3), (std::vector<int32_t>{3, 2, 2}));

  AddPolygonSetToDepthList(&r, list.At(ell), kNoMaterial, s.pixels.data(), int64_t(s.pixels.size()), s.list);
  ASSERT_EQ(s.list->count, 6);
  int outlined = 0;
  double area = 0;
  for (int i = 2; i < 6; ++i) {
    const DepthItem& t = items[i];
    for (int k = 0; k < 3; ++k) outlined += t.tags[k] == 2 ? 1 : 0;
    area += std::fabs((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0])) / 2;
  }
  EXPECT_EQ(outlined, 6) << "the six sides, no diagonal";
  // The triangles cover the L's projection exactly once: its area in pixels.
  double px[6], py[6];
  const double lx[6] = {0, 8, 8, 4, 4, 0}, ly[6] = {0, 0, 4, 4, 8, 8}, lz[6] = {2, 2, 2, 2, 2, 2};
  DataToPixel(&r, lx, ly, lz, 6, px, py, nullptr);
  double want = 0;
  for (int i = 0; i < 6; ++i) want += px[i] * py[(i + 1) % 6] - px[(i + 1) % 6] * py[i];
  EXPECT_NEAR(area, std::fabs(want) / 2, 1e-2 * std::fabs(want));
}

TEST(Render3D, BadPolygonSetsAreSkipped) {
  SubplotRecord r = Make3D();
  List list;
  std::vector<double> good =
      PolygonSet(0x3 | 0x200, 3, {1, 9, 1, 9}, {1, 1, 9, 9}, {5, 5, 5, 5}, {}, {0, 1, 2, 1, 3, 2});
  std::vector<double> shortTable = good;
  shortTable.pop_back();
  std::vector<double> badIndex =
      PolygonSet(0x3 | 0x200, 3, {1, 9, 1, 9}, {1, 1, 9, 9}, {5, 5, 5, 5}, {}, {0, 1, 4, 1, 3, 2});
  std::vector<double> twoPerFace = good;
  twoPerFace[1] = 2;
  const int32_t ok = list.Element(ElementCode::kPolygonSet, 0, 0, good),
                cut = list.Element(ElementCode::kPolygonSet, 0, 0, shortTable),
                bad = list.Element(ElementCode::kPolygonSet, 0, 0, badIndex),
                two = list.Element(ElementCode::kPolygonSet, 0, 0, twoPerFace);
  struct Case {
    int32_t at;
    int32_t triangles;
  };
  for (const Case& c : {Case{ok, 2}, Case{cut, 0}, Case{bad, 1}, Case{two, 0}}) {
    Scratch s;
    AddPolygonSetToDepthList(&r, list.At(c.at), kNoMaterial, s.pixels.data(), int64_t(s.pixels.size()), s.list);
    EXPECT_EQ(s.list->count, c.triangles) << c.at;
  }
  // Nothing of a polygon set in a 2-D subplot.
  SubplotRecord flat = MakeSubplot(0, 10, 0, 10);
  flat.plotOptions &= ~kOptionFrame;
  List two2d;
  two2d.Element(ElementCode::kPolygonSet, 0, 0,
                PolygonSet(0x3 | 0x400 | 0x10, 3, {1, 9, 1}, {1, 1, 9}, {5, 5, 5}, {0, 10}, {0, 1, 2}));
  EXPECT_TRUE(Only(Render(two2d, flat), "polyline").empty());
}

// The fill colour of the one triangle of a face lit by the given lights.
struct Lit {
  int32_t flags;
  std::vector<double> colour;
  std::vector<std::vector<double>> before;  // elements {code, data...} before the face
  std::vector<std::vector<double>> after;
};

std::vector<std::string> FillStyles(const Lit& c, SubplotRecord r) {
  List list;
  for (const auto& e : c.before)
    list.Element(ElementCode(int32_t(e[0])), 0, 0, std::vector<double>(e.begin() + 1, e.end()));
  list.Element(ElementCode::kPolygonSet, 0, 0,
               PolygonSet(c.flags, 3, {1, 9, 1}, {1, 1, 9}, {5, 5, 5}, c.colour, {0, 1, 2}));
  for (const auto& e : c.after)
    list.Element(ElementCode(int32_t(e[0])), 0, 0, std::vector<double>(e.begin() + 1, e.end()));
  return Lines(list, r, "polyline style 32 ");
}

TEST(Render3D, ShadingByLightsAndMaterial) {
  const SubplotRecord r = Make3D();
  const int32_t white = 0x3 | 0x40 | 0x80 | 0x400;
  const std::vector<double> up = {CodeDouble(ElementCode::kLights), 0, 0, 1, 1, 1, 1},
                            down = {CodeDouble(ElementCode::kLights), 0, 0, -1, 1, 1, 1};
  struct Case {
    const char* what;
    Lit lit;
    const char* want;
  };
  const Case kCases[] = {
      {"no light", {white, {1, 1, 1}, {}, {}}, "polyline style 32 (255,255,255)"},
      {"lit head-on", {white, {1, 1, 1}, {up}, {}}, "polyline style 32 (255,255,255)"},
      {"turned away", {white, {1, 1, 1}, {down}, {}}, "polyline style 32 (51,51,51)"},
      {"only the last light", {white, {1, 1, 1}, {up, down}, {}}, "polyline style 32 (51,51,51)"},
      {"two lights in one",
       {white, {1, 1, 1}, {{CodeDouble(ElementCode::kLights), 0, 0, -1, 1, 1, 1, 0, 0, 0.25, 1, 1, 1}}, {}},
       "polyline style 32 (102,102,102)"},
      {"material before",
       {white, {1, 1, 1}, {{CodeDouble(ElementCode::kMaterial), 0.5, 0.5, 0, 0, 0}, down}, {}},
       "polyline style 32 (127,127,127)"},
      {"material after",
       {white, {1, 1, 1}, {down}, {{CodeDouble(ElementCode::kMaterial), 0.5, 0.5, 0, 0, 0}}},
       "polyline style 32 (51,51,51)"},
      {"rgb half", {white, {0.5, 1, 0}, {down}, {}}, "polyline style 32 (25,51,0)"},
  };
  for (const Case& c : kCases) {
    const std::vector<std::string> fills = FillStyles(c.lit, r);
    ASSERT_EQ(fills.size(), 1u) << c.what;
    EXPECT_EQ(fills[0].substr(0, std::string(c.want).size()), c.want) << c.what;
  }
}

TEST(Render3D, ColoursThroughTheColormap) {
  const SubplotRecord r = Make3D();
  const std::vector<double> map = {
      CodeDouble(ElementCode::kColormap), 3, 1, 0, 0, 0, 1, 0, 0, 0, 1};  // red, green, blue
  const int32_t shaded = 0x3 | 0x400;
  struct Case {
    const char* what;
    int32_t flags;
    std::vector<double> colour;
    const char* want;
  };
  const Case kCases[] = {
      {"mean height 5 of 0 .. 10", shaded | 0x10, {0, 10}, "(0,255,0)"},
      {"flat range", shaded | 0x10, {5, 5}, "(0,255,0)"},
      {"per vertex mean", shaded | 0x20, {0.9, 0.9, 0.9}, "(0,0,255)"},
      {"single value", shaded | 0x20 | 0x80, {0.1}, "(255,0,0)"},
      {"per vertex rgb", shaded | 0x40, {1, 1, 1, 0, 0, 0, 0, 0.5, 1}, "(255,0,127)"},
  };
  for (const Case& c : kCases) {
    const std::vector<std::string> fills = FillStyles({c.flags, c.colour, {map}, {}}, r);
    ASSERT_EQ(fills.size(), 1u) << c.what;
    EXPECT_NE(fills[0].find(c.want), std::string::npos) << c.what << ": " << fills[0];
  }
}

// Edges coloured by height or value without a colormap run from black to a
// grey that still shows on the white back of the box; a colormap's or the
// data's own colours are drawn as they are.
TEST(Render3D, ShadedEdgesWithoutAColormapStayVisible) {
  const SubplotRecord r = Make3D();
  const std::vector<double> map = {CodeDouble(ElementCode::kColormap), 2, 1, 0, 0, 0, 0, 1};  // red, blue
  const int32_t edges = 0x3 | 0x100;
  struct Case {
    const char* what;
    int32_t flags;
    double z;
    std::vector<double> colour;
    std::vector<std::vector<double>> before;
    const char* want;
  };
  const Case kCases[] = {
      {"the top of the range", edges | 0x10, 10, {0, 10}, {}, "(200,200,200)"},
      {"the middle", edges | 0x10, 5, {0, 10}, {}, "(99,99,99)"},
      {"the bottom", edges | 0x10, 0, {0, 10}, {}, "(0,0,0)"},
      {"a value of 1", edges | 0x20 | 0x80, 5, {1}, {}, "(200,200,200)"},
      {"through a colormap", edges | 0x10, 10, {0, 10}, {map}, "(0,0,255)"},
      {"rgb values", edges | 0x40 | 0x80, 5, {1, 1, 1}, {}, "(255,255,255)"},
  };
  for (const Case& c : kCases) {
    List list;
    for (const auto& e : c.before)
      list.Element(ElementCode(int32_t(e[0])), 0, 0, std::vector<double>(e.begin() + 1, e.end()));
    list.Element(ElementCode::kPolygonSet, 0, 0,
                 PolygonSet(c.flags, 3, {1, 9, 1}, {1, 1, 9}, {c.z, c.z, c.z}, c.colour, {0, 1, 2}));
    SubplotRecord copy = r;
    const std::vector<std::string> lines = Lines(list, copy, "polyline style 0 ");
    ASSERT_FALSE(lines.empty()) << c.what;
    for (const std::string& line : lines) EXPECT_NE(line.find(c.want), std::string::npos) << c.what << ": " << line;
  }
}

TEST(Render3D, CurvesAndLinesInTheDepthList) {
  SubplotRecord r = Make3D(true);
  // The last point lies far behind the camera.
  const double bx = 2 * r.position[0] - r.target[0], by = 2 * r.position[1] - r.target[1],
               bz = 2 * r.position[2] - r.target[2];
  List list;
  const int32_t curve = list.Element(ElementCode::kCurve3, 0, 0, {5, 1, 2, 3, bx, 5, 1, 2, 3, by, 5, 1, 2, 3, bz, 5});
  struct Case {
    int32_t word;
    int32_t kind;
    int32_t count;
    uint32_t lastIndex;
  };
  for (const Case& c : {Case{0, kDepthLine, 2, 1}, Case{5 << kStyleKindShift, kDepthPoint, 4, 0}}) {
    Scratch s;
    AddCurveToDepthList(&r, list.At(curve), PlotStyle{c.word, 0, 0, 0, 0}, kNoMaterial, s.list);
    ASSERT_EQ(s.list->count, c.count);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(DepthItems(s.list)[i].kind, c.kind);
    // A lone point after the gap starts a run of its own.
    EXPECT_EQ(DepthItems(s.list)[c.count - 1].user[2], c.lastIndex);
  }

  // The line x = y, z = 5 runs across the x limits.
  List lines;
  lines.Element(ElementCode::kLine3, 0, 0, {1, -1, 0, 0, 0, 0, 1, 5});
  SubplotRecord flat = MakeSubplot(0, 10, 0, 10);
  flat.plotOptions &= ~kOptionFrame;
  const std::vector<Call> drawn = Only(Render(lines, flat), "polyline");
  ASSERT_EQ(drawn.size(), 1u);
  ASSERT_EQ(drawn[0].points.size(), 2u);
  double ex[2] = {0, 10}, ey[2] = {0, 10};
  DataToPixel(&flat, ex, ey, nullptr, 2, ex, ey, nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(drawn[0].points[size_t(i)].x, ex[i], 1e-9);
    EXPECT_NEAR(drawn[0].points[size_t(i)].y, ey[i], 1e-9);
  }
  SubplotRecord box = Make3D();
  const std::vector<Call> sorted = Only(Render(lines, box), "polyline");
  ASSERT_EQ(sorted.size(), 1u);
  double px[2], py[2];
  const double x[2] = {0, 10}, y[2] = {0, 10}, z[2] = {5, 5};
  DataToPixel(&box, x, y, z, 2, px, py, nullptr);
  EXPECT_NEAR(sorted[0].points[0].x + sorted[0].points[1].x, px[0] + px[1], 1e-3);
}

TEST(Render3D, TextsAtPointsAndAFullList) {
  SubplotRecord r = Make3D();
  List list;
  double bytes;
  std::memcpy(&bytes, "flatone\0", 8);
  list.Element(ElementCode::kPointText, 0, 0x00FF00, {5, 5, 0, 0, 7, bytes});
  std::memcpy(&bytes, "raised\0\0", 8);
  list.Element(ElementCode::kPointText3, 0, 0x0000FF, {5, 5, 5, 0, 6, bytes});
  const std::vector<Call> texts = Only(Render(list, r), "text");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "raised");
  EXPECT_NE(Lines(list, r, "text ")[0].find("(0,0,255)"), std::string::npos);

  // Four segments at different heights; room for two items only.
  List curves;
  for (int k = 0; k < 4; ++k) curves.Element(ElementCode::kCurve3, 0, k, {2, 1, 9, 1, 9, double(k), double(k)});
  const int64_t room = 2 * ((48 + 96 * 2) / 8 + 1);
  EXPECT_EQ(Lines(curves, r, "polyline").size(), 4u);
  const std::vector<std::string> drawn = Lines(curves, r, "polyline", room);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_NE(drawn[0].find("(0,0,0)"), std::string::npos) << drawn[0];
  EXPECT_NE(drawn[1].find("(0,0,1)"), std::string::npos) << drawn[1];
}

}  // namespace

namespace {

// The bytes of the list drawn by the screen device on a white 400 x 300
// canvas, as a file's picture or, smooth, as the window's.
std::vector<uint8_t> Pixels(List& list, SubplotRecord r, bool smooth, const char* keep = nullptr) {
  Canvas canvas(400, 300);
  {
    DrawingContext dc(canvas.surface());
    dc.SetSmooth(smooth);
    PrepareScreenDevice(nullptr, nullptr);
    const DrawingDevice device = ScreenDrawingDevice;
    RenderSection(list.d, &r, &device, &dc, 1 << 18);
  }
  if (keep != nullptr) canvas.KeepIfFailed(keep);
  cairo_surface_flush(canvas.surface());
  const uint8_t* d = cairo_image_surface_get_data(canvas.surface());
  return std::vector<uint8_t>(d, d + cairo_image_surface_get_stride(canvas.surface()) * 300);
}

// A random curve's segments all look alike, so the depth list draws them by
// depth alone. Drawn as one element per segment, of the same style and
// colour, they go through the full sort: another
// order, the same picture, exactly in a file's drawing and within a few
// levels of grey in the window's antialiased one.
TEST(Render3D, ACurveOfOneLookDrawsThePixelsOfTheFullSort) {
  struct Case {
    const char* name;
    bool perspective;
    int32_t word;
  };
  const Case kCases[] = {
      {"thin", false, 0},
      {"thick, in perspective", true, kStyleThick},
      {"dashed", false, 1 << kStyleKindShift},
  };
  constexpr int n = 600;
  constexpr int32_t colour = 0x2060C0;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 10);
  std::vector<double> x(n), y(n), z(n);
  for (int i = 0; i < n; ++i) x[size_t(i)] = u(rng), y[size_t(i)] = u(rng), z[size_t(i)] = u(rng);
  for (const Case& c : kCases) {
    List one, apart;
    std::vector<double> data = {double(n)};
    for (const std::vector<double>* v : {&x, &y, &z}) data.insert(data.end(), v->begin(), v->end());
    one.Element(ElementCode::kCurve3, c.word, colour, data);
    for (size_t i = 1; i < size_t(n); ++i) {
      apart.Element(ElementCode::kCurve3, c.word, colour, {2, x[i - 1], x[i], y[i - 1], y[i], z[i - 1], z[i]});
    }
    SubplotRecord r = Make3D(c.perspective);
    const std::vector<Call> byDepth = Only(Render(one, r), "polyline"), sorted = Only(Render(apart, r), "polyline");
    ASSERT_EQ(byDepth.size(), sorted.size()) << c.name;
    size_t moved = 0;
    for (size_t i = 0; i < sorted.size(); ++i) moved += byDepth[i].points[0].x != sorted[i].points[0].x;
    EXPECT_GT(moved, sorted.size() / 4) << c.name;
    for (const bool smooth : {false, true}) {
      const std::string name = std::string(c.name) + (smooth ? ", smooth" : "");
      const std::vector<uint8_t> a = Pixels(one, r, smooth), b = Pixels(apart, r, smooth);
      int worst = 0, differing = 0, ink = 0;
      for (size_t i = 0; i < a.size(); i += 4) {
        const int d = std::abs(a[i] - b[i]);
        // The curve's blue is not its green; the greys around it are.
        worst = std::max(worst, d), differing += d != 0, ink += a[i] != a[i + 1];
      }
      EXPECT_GT(ink, 3000) << name;
      if (smooth) {
        EXPECT_LE(worst, 3) << name;
      } else {
        EXPECT_EQ(differing, 0) << name;
      }
      if (::testing::Test::HasFailure()) {
        Pixels(one, r, smooth, "one look by depth");
        Pixels(apart, r, smooth, "one look sorted");
        return;
      }
    }
  }
}

// Two lines of other colours that cross in depth keep the full sort: where
// both draw, the one nearer at the crossing is seen, though the other's
// nearer end lies nearer than all of it, so that by depth alone the other
// would be drawn last.
TEST(Render3D, LinesOfOtherColoursCrossingInDepthKeepTheFullSort) {
  SubplotRecord r = Make3D();
  const double ax[2] = {1, 9}, ay[2] = {1, 9}, az[2] = {0, 10}, bx[2] = {1, 9}, by[2] = {9, 1}, bz[2] = {7, 7};
  double apx[2], apy[2], ad[2], bpx[2], bpy[2], bd[2];
  DataToPixel(&r, ax, ay, az, 2, apx, apy, ad);
  DataToPixel(&r, bx, by, bz, 2, bpx, bpy, bd);
  // Where the two cross on the screen, and their depths there.
  const double ux = apx[1] - apx[0], uy = apy[1] - apy[0], vx = bpx[1] - bpx[0], vy = bpy[1] - bpy[0];
  const double det = ux * vy - uy * vx;
  const double s = ((bpx[0] - apx[0]) * vy - (bpy[0] - apy[0]) * vx) / det;
  const double t = ((bpx[0] - apx[0]) * uy - (bpy[0] - apy[0]) * ux) / det;
  ASSERT_TRUE(s > 0 && s < 1 && t > 0 && t < 1);
  ASSERT_GT(bd[0] + t * (bd[1] - bd[0]), ad[0] + s * (ad[1] - ad[0]));
  ASSERT_GT(std::max(ad[0], ad[1]), std::max(bd[0], bd[1]));

  constexpr int32_t red = 0xFF0000, blue = 0x0000FF;
  List redAlone, blueAlone, both;
  const std::vector<double> redLine = {2, ax[0], ax[1], ay[0], ay[1], az[0], az[1]};
  const std::vector<double> blueLine = {2, bx[0], bx[1], by[0], by[1], bz[0], bz[1]};
  redAlone.Element(ElementCode::kCurve3, kStyleThick, red, redLine);
  blueAlone.Element(ElementCode::kCurve3, kStyleThick, blue, blueLine);
  both.Element(ElementCode::kCurve3, kStyleThick, red, redLine);
  both.Element(ElementCode::kCurve3, kStyleThick, blue, blueLine);
  const std::vector<uint8_t> a = Pixels(redAlone, r, false), b = Pixels(blueAlone, r, false);
  const std::vector<uint8_t> drawn = Pixels(both, r, false, "crossing in depth");
  int shared = 0, blueOnTop = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    const bool inRed = a[i + 2] == 0xFF && a[i] == 0, inBlue = b[i] == 0xFF && b[i + 2] == 0;
    if (!inRed || !inBlue) continue;
    ++shared;
    blueOnTop += drawn[i] == 0xFF && drawn[i + 2] == 0;
  }
  EXPECT_GT(shared, 0);
  EXPECT_EQ(blueOnTop, shared);
}

}  // namespace
