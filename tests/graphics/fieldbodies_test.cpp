// The image, pcolor, colormap, quiver and contour bodies, called directly with
// their arguments pushed on the value stack; the appended doubles are
// compared exactly, image bytes byte by byte.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "graphics/drawing.h"
#include "graphics/graphics.h"
#include "graphics/renderer.h"
#include "tests/graphics/bodyfixture.h"
#include "tests/graphics/render_section.h"
#include "tests/support/section_marker.h"

namespace {

const Body kImage = &AppendImageElement;
const Body kPcolor = &AppendPcolorElement;
const Body kQuiver = &AppendQuiverElements;
const Body kContour = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendContourElements(c, n, s, false, l, cap, u);
};
const Body kContour3 = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendContourElements(c, n, s, true, l, cap, u);
};

// An image's byte doubles, eight bytes to a double in memory order.
std::vector<double> Packed(const std::vector<uint8_t>& bytes) {
  std::vector<double> d((bytes.size() + 7) / 8, 0.0);
  std::vector<uint8_t> padded(d.size() * 8, 0);
  std::copy(bytes.begin(), bytes.end(), padded.begin());
  std::memcpy(d.data(), padded.data(), padded.size());
  return d;
}
std::vector<double> Image(std::vector<double> head, const std::vector<uint8_t>& bytes, double id = -1) {
  std::vector<double> p = Packed(bytes);
  head.insert(head.end(), p.begin(), p.end());
  return El(ElementCode::kImage, id, 0, 0, 0, head);
}

// Doubles by their bits: packed bytes can spell a NaN.
std::vector<uint64_t> Bits(const std::vector<double>& d) {
  std::vector<uint64_t> b(d.size());
  std::memcpy(b.data(), d.data(), d.size() * sizeof(double));
  return b;
}

class FieldBodies : public BodyFixture {
 protected:
  FieldBodies() : BodyFixture(20000) {}

  std::vector<double> Limits2() { return {sp.minimum[0], sp.maximum[0], sp.minimum[1], sp.maximum[1]}; }

  // The elements after the marker, as {code, data} pairs.
  std::vector<ListElement> Elements() {
    std::vector<ListElement> out;
    ElementCursor cursor{list.data(), used, kSectionMarkerDoubles};
    ListElement e{};
    while (NextElement(&cursor, &e)) out.push_back(e);
    return out;
  }
};

// ---------------------------------------------------------------------------
// image

TEST_F(FieldBodies, ImageElements) {
  const std::vector<uint8_t> half(6, 127);
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<double> want;
  };
  const Arg grey = M(2, 3, std::vector<double>(6, 0.5));
  const std::vector<uint8_t> rgb = {127, 127, 127, 127, 127, 127, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  std::vector<double> planes(6, 0.5);
  planes.insert(planes.end(), 6, 0.0);
  planes.insert(planes.end(), 6, 1.0);
  const std::vector<Case> cases = {
      {"grey levels", {grey}, Image({0, 2, 3, 0, 0, 3, 2}, half)},
      {"integer zoom and an id", {grey, T("e"), S(7)}, Image({2, 2, 3, 0, 0, 3, 2}, half, 7)},
      {"bilinear", {grey, T("1")}, Image({4, 2, 3, 0, 0, 3, 2}, half)},
      {"bicubic", {grey, T("3")}, Image({12, 2, 3, 0, 0, 3, 2}, half)},
      {"another option selects nothing", {grey, T("x")}, Image({0, 2, 3, 0, 0, 3, 2}, half)},
      {"a position", {grey, R({10, 20, 30, 50})}, Image({0, 2, 3, 10, 30, 10, 20}, half)},
      {"one array of three planes", {As(Arg::kArray3, 2, 3, planes)}, Image({1, 2, 3, 0, 0, 3, 2}, rgb)},
      {"three matrices",
       {grey, M(2, 3, std::vector<double>(6, 0)), M(2, 3, std::vector<double>(6, 1))},
       Image({1, 2, 3, 0, 0, 3, 2}, rgb)},
      {"uint8 bytes as they are", {As(Arg::kUint8, 1, 3, {0, 7, 255})}, Image({0, 1, 3, 0, 0, 3, 1}, {0, 7, 255})},
      {"logical as 0 or 255", {As(Arg::kLogical, 1, 3, {0, 1, 1})}, Image({0, 1, 3, 0, 0, 3, 1}, {0, 255, 255})},
      {"single levels", {As(Arg::kSingle, 1, 2, {0, 1})}, Image({0, 1, 2, 0, 0, 2, 1}, {0, 255})},
      // trunc(v * 255.9) clamped to 0..255: a value a rounding step above 1
      // stays white, one below 0 black; NaN gives 0.
      {"bytes beyond the range",
       {R({1.001, NAN, INFINITY, -INFINITY, 1e300, -0.5, 1, 0.5, 1.5, -1e-9, 2})},
       Image({0, 1, 11, 0, 0, 11, 1}, {255, 0, 255, 0, 255, 0, 255, 127, 255, 0, 255})},
  };
  for (const Case& c : cases) {
    Fresh();
    ASSERT_EQ(Run(kImage, c.args), kOk) << c.name;
    EXPECT_EQ(Bits(Written()), Bits(c.want)) << c.name;
  }
  Fresh();
  ASSERT_EQ(Run(kImage, {grey}), kOk);
  EXPECT_EQ(Limits2(), (std::vector<double>{0, 3, 0, 2}));
}

TEST_F(FieldBodies, ImageRefusals) {
  const Arg grey = M(2, 3, std::vector<double>(6, 0.5));
  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
  };
  const std::vector<Case> cases = {
      {"a position of 3 values", {grey, R({0, 1, 2})}, kBadSize},
      {"planes of other sizes", {grey, grey, M(3, 2, std::vector<double>(6, 0))}, kIncompSize},
      {"planes of mixed kinds", {grey, grey, As(Arg::kUint8, 2, 3, std::vector<double>(6, 0))}, kWrongTypeInternal},
      {"a 1 x 1 x 3 array", {As(Arg::kArray3, 1, 1, {0, 0, 0})}, kOk},
      {"a text image", {T("abc"), T("e"), S(1)}, kWrongTypeInternal},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(kImage, c.args), c.want) << c.name;
    if (c.want != kOk) {
      EXPECT_EQ(used, 0) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// pcolor

TEST_F(FieldBodies, PcolorElements) {
  const Arg c = M(2, 3, {1, 2, 3, 4, 5, 6});
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<double> want;
    std::vector<double> limits;
  };
  const std::vector<Case> cases = {
      {"C alone", {c}, El(ElementCode::kPcolor, -1, 0, 320, 0, {0, 2, 3, 1, 2, 3, 4, 5, 6}), {1, 3, 1, 2}},
      {"vector grids and a style with an id",
       {R({0, 5, 10}), R({-1, 1}), c, T("r"), S(4)},
       El(ElementCode::kPcolor, 4, 0, 4, 0xFF0000, {5, 2, 3, 0, 5, 10, -1, 1, 1, 2, 3, 4, 5, 6}),
       {0, 10, -1, 1}},
      {"matrix grids",
       {M(2, 3, {0, 1, 2, 0, 1, 3}), M(2, 3, {0, 0, 0, 2, 2, 4}), c},
       El(ElementCode::kPcolor, -1, 0, 320, 0, {10, 2, 3, 0, 1, 2, 0, 1, 3, 0, 0, 0, 2, 2, 4, 1, 2, 3, 4, 5, 6}),
       {0, 3, 0, 4}},
  };
  for (const Case& k : cases) {
    Fresh();
    ASSERT_EQ(Run(kPcolor, k.args), kOk) << k.name;
    EXPECT_EQ(Written(), k.want) << k.name;
    EXPECT_EQ(Limits2(), k.limits) << k.name;
  }
  Fresh();
  EXPECT_EQ(Run(kPcolor, {R({1, 2, 3, 4}), R({1, 2}), c}), kIncompSize);
  EXPECT_EQ(Run(kPcolor, {R({1, 2, 3}), R({1, 2, 3}), c}), kIncompSize);
  EXPECT_EQ(Run(kPcolor, {c, T("?")}), kUnknownOpt);
  EXPECT_EQ(used, 0);
}

// ---------------------------------------------------------------------------
// colormap

TEST_F(FieldBodies, ColormapReplacesOnlyTheMapsOfItsSubplot) {
  auto colormap = [&](int nargout, std::vector<Arg> args) {
    EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    for (const Arg& a : args) Push(a);
    return AppendColormapElement(ctx, int(args.size()), nargout, &sp, list.data(), int32_t(list.size()), &used);
  };
  auto read = [&]() {
    EXPECT_EQ(colormap(1, {}), kOk);
    int32_t m = 0, n = 0;
    double* re = nullptr;
    EXPECT_EQ(PopDoubleMatrix(ctx, &m, &n, &re, nullptr), kOk);
    EXPECT_EQ(n, m > 0 ? 3 : n);
    return std::vector<double>(re, re + int64_t{m} * n);
  };
  // A map in subplot 0, a curve, then subplot 1 with two maps of its own:
  // its second replaces its first and leaves subplot 0's.
  ASSERT_EQ(colormap(0, {M(1, 3, {1, 0, 0})}), kOk);
  const std::vector<double> curve = El(ElementCode::kCurve, -1, 1, 8, 0, {1, 5, 6});
  std::copy(curve.begin(), curve.end(), list.begin() + used);
  used += int32_t(curve.size());
  ASSERT_TRUE(AppendSectionMarker(list.data(), int32_t(list.size()), &used, 1));
  ASSERT_EQ(colormap(0, {M(1, 3, {0, 1, 0})}), kOk);
  ASSERT_EQ(colormap(0, {M(2, 3, {0, 0, 1, 1, 1, 1})}), kOk);
  const std::vector<double> red = El(ElementCode::kColormap, -1, -1, 0, 0, {1, 1, 0, 0});
  const std::vector<double> twoRows = El(ElementCode::kColormap, -1, -1, 0, 0, {2, 0, 1, 0, 1, 1, 1});
  std::vector<double> want = SectionMarker();
  want.insert(want.end(), red.begin(), red.end());
  want.insert(want.end(), curve.begin(), curve.end());
  for (double v : SectionMarker(1)) want.push_back(v);
  want.insert(want.end(), twoRows.begin(), twoRows.end());
  EXPECT_EQ(std::vector<double>(list.begin(), list.begin() + used), want);
  // colormap() pushes the subplot's map as n x 3.
  EXPECT_EQ(read(), (std::vector<double>{0, 0, 1, 1, 1, 1}));

  // Back in subplot 0 (a second section of it): its own map reads, and a
  // new one replaces it in the first section.
  ASSERT_TRUE(AppendSectionMarker(list.data(), int32_t(list.size()), &used, 0));
  EXPECT_EQ(read(), (std::vector<double>{1, 0, 0}));
  ASSERT_EQ(colormap(0, {M(1, 3, {0, 0, 0})}), kOk);
  EXPECT_EQ(read(), (std::vector<double>{0, 0, 0}));
  want.erase(want.begin() + kSectionMarkerDoubles, want.begin() + kSectionMarkerDoubles + int32_t(red.size()));
  for (double v : SectionMarker(0)) want.push_back(v);
  for (double v : El(ElementCode::kColormap, -1, -1, 0, 0, {1, 0, 0, 0})) want.push_back(v);
  EXPECT_EQ(std::vector<double>(list.begin(), list.begin() + used), want);
  // A subplot without a map of its own reads [].
  ASSERT_TRUE(AppendSectionMarker(list.data(), int32_t(list.size()), &used, 2));
  EXPECT_EQ(read(), std::vector<double>{});
  int32_t m = 0, n = 0;
  double* re = nullptr;

  // Refusals leave the list as it was.
  const int32_t before = used;
  EXPECT_EQ(colormap(0, {M(1, 3, {0, 1.5, 0})}), kOutOfRangeArg);
  EXPECT_EQ(colormap(0, {M(1, 3, {0, NAN, 0})}), kOutOfRangeArg);
  EXPECT_EQ(colormap(0, {M(1, 2, {0, 1})}), kBadSize);
  EXPECT_EQ(used, before);

  // Without a map in the list: [].
  Fresh();
  ASSERT_EQ(colormap(1, {}), kOk);
  ASSERT_EQ(PopDoubleMatrix(ctx, &m, &n, &re, nullptr), kOk);
  EXPECT_EQ(int64_t{m} * n, 0);
  EXPECT_EQ(used, 0);
}

// ---------------------------------------------------------------------------
// quiver

TEST_F(FieldBodies, QuiverArrows) {
  // Scale 0: arrows of exactly U, V; the head's sides run back 0.3 of a
  // spacing scaled by the longest arrow (5).
  Fresh();
  ASSERT_EQ(Run(kQuiver, {R({0, 1}), M(2, 1, {0, 1}), M(2, 2, {3, 0, 0, 0}), M(2, 2, {4, 0, 0, 0}), S(0)}), kOk);
  std::vector<ListElement> e = Elements();
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(std::vector<double>(e[0].data, e[0].data + 5), (std::vector<double>{2, 0, 3, 0, 4}));
  const double k = 0.3 * 1.0 * 1 / 5.0, U = 3, V = 4;
  EXPECT_EQ(std::vector<double>(e[1].data, e[1].data + 7),
            (std::vector<double>{3, 3 - k * U - k * V / 2, 3, 3 - k * U + k * V / 2, 4 - k * V + k * U / 2, 4,
                                 4 - k * V - k * U / 2}));
  EXPECT_EQ(std::vector<double>(e[6].data, e[6].data + 5), (std::vector<double>{2, 1, 1, 1, 1}));

  // The columns give the x spacing, the rows the y spacing; a single row or
  // column takes the other spacing, a single arrow one unit. With the
  // default scale the longest arrow is 0.9 of the smaller spacing.
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<double> limits;
    std::vector<double> firstShaft;  // {2, bx, tx, by, ty}
  };
  const std::vector<Case> cases = {
      {"one row", {R({1, 0, 0, 0, 0}), R({0, 0, 0, 0, 0})}, {0, 6, 0, 2}, {2, 1, 1.9, 1, 1}},
      {"one column", {M(2, 1, {0, 0}), M(2, 1, {1, 0})}, {0, 2, 0, 3}, {2, 1, 1, 1, 1.9}},
      {"one arrow", {S(0), S(2)}, {0, 2, 0, 2}, {2, 1, 1, 1, 1.9}},
      {"3 x 2: rows and columns alike",
       {M(3, 2, {1, 0, 0, 0, 0, 0}), M(3, 2, {0, 0, 0, 0, 0, 0})},
       {0, 3, 0, 4},
       {2, 1, 1.9, 1, 1}},
      {"a row of x values 2 apart over 3 rows 1 apart",
       {R({0, 2, 4}), R({0, 1, 2}), M(3, 3, {1, 0, 0, 0, 0, 0, 0, 0, 0}), M(3, 3, std::vector<double>(9, 0))},
       {-2, 6, -1, 3},
       {2, 0, 0.9, 0, 0}},
      {"one row of x values", {R({0, 3, 6}), S(5), R({0, 1, 0}), R({1, 0, 0})}, {-3, 9, 2, 8}, {2, 0, 0, 5, 7.7}},
  };
  for (const Case& c : cases) {
    Fresh();
    ASSERT_EQ(Run(kQuiver, c.args), kOk) << c.name;
    EXPECT_EQ(Limits2(), c.limits) << c.name;
    e = Elements();
    ASSERT_FALSE(e.empty()) << c.name;
    EXPECT_EQ(std::vector<double>(e[0].data, e[0].data + 5), c.firstShaft) << c.name;
  }

  // A unit field on 3 rows of 10: every arrow 0.9 long.
  Fresh();
  ASSERT_EQ(Run(kQuiver, {M(3, 10, std::vector<double>(30, 1)), M(3, 10, std::vector<double>(30, 0))}), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 60u);
  for (size_t i = 0; i < e.size(); i += 2) EXPECT_DOUBLE_EQ(e[i].data[2] - e[i].data[1], 0.9) << i;

  Fresh();
  EXPECT_EQ(Run(kQuiver, {R({1, 2}), R({1})}), kIncompSize);
  EXPECT_EQ(Run(kQuiver, {R({1, 2, 3}), R({1}), R({1, 2}), R({1, 2})}), kIncompSize);
  EXPECT_EQ(used, 0);
}

// An arrow with a component that is no finite number is a gap: it neither
// shrinks the others to nothing nor is drawn. An arrow whose square would
// overflow is still the longest, 0.9 of a spacing.
TEST_F(FieldBodies, QuiverLengthsOfGapsAndHugeArrows) {
  struct Case {
    const char* name;
    std::vector<double> u, v;
    size_t arrow;
    std::vector<double> shaft;  // {2, bx, tx, by, ty}
  };
  const Case kCases[] = {
      {"an infinite arrow beside", {1, INFINITY}, {0, 0}, 0, {2, 1, 1.9, 1, 1}},
      {"an infinite component", {1, 0}, {0, -INFINITY}, 0, {2, 1, 1.9, 1, 1}},
      {"1e300 long", {1, 1e300}, {0, 0}, 1, {2, 2, 2.9, 1, 1}},
      {"1e200 along both axes",
       {-1e200, 1},
       {-1e200, 0},
       0,
       {2, 1, 1 - 0.9 / std::sqrt(2.0), 1, 1 - 0.9 / std::sqrt(2.0)}},
  };
  for (const Case& c : kCases) {
    Fresh();
    ASSERT_EQ(Run(kQuiver, {R(c.u), R(c.v)}), kOk) << c.name;
    const std::vector<ListElement> e = Elements();
    ASSERT_EQ(e.size(), 4u) << c.name;
    const std::vector<double> got(e[2 * c.arrow].data, e[2 * c.arrow].data + 5);
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], c.shaft[k], 1e-12) << c.name << " " << k;
  }
}

// ---------------------------------------------------------------------------
// Room

TEST_F(FieldBodies, EachBodyFitsAtExactlyItsSize) {
  const Arg grey = M(2, 3, std::vector<double>(6, 0.5));
  CheckExactFit(kImage, {grey, T("e"), S(7)}, "image");
  CheckExactFit(kImage, {As(Arg::kUint8, 3, 3, std::vector<double>(9, 1))}, "image of 9 bytes");
  CheckExactFit(kPcolor, {R({0, 5, 10}), R({-1, 1}), M(2, 3, {1, 2, 3, 4, 5, 6})}, "pcolor");
  CheckExactFit(kQuiver, {M(2, 2, {1, 2, 3, 4}), M(2, 2, {1, 0, 1, 0})}, "quiver");
  const Arg z = M(3, 3, {0, 1, 0, 1, 4, 1, 0, 1, 0});
  CheckExactFit(kContour, {z}, "contour");
  CheckExactFit(kContour3, {z}, "contour3");
  CheckExactFit(kContour, {z, E(), R({0.5, 2}), T("f")}, "filled contour");
  CheckExactFit([](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap,
                   int32_t* u) { return AppendColormapElement(c, n, 0, s, l, cap, u); },
                {M(2, 3, {0, 0, 0, 1, 1, 1})}, "colormap");
}

// ---------------------------------------------------------------------------
// contour

// z rising from 0 in the first column to 8 in the last, 3 rows.
Arg Ramp() {
  std::vector<double> v;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c <= 8; ++c) v.push_back(c);
  return M(3, 9, v);
}

TEST_F(FieldBodies, ContourLevels) {
  // Default: 7 levels 1..7, each one vertical line, in the colour cycle.
  ASSERT_EQ(Run(kContour, {Ramp()}), kOk);
  std::vector<ListElement> e = Elements();
  ASSERT_EQ(e.size(), 7u);
  const int32_t colours[7] = {0, 1, 4, 5, 2, 3, 6};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(e[i].code, ElementCode::kCurve);
    EXPECT_EQ(e[i].styleWord, colours[i]) << i;
    ASSERT_EQ(e[i].data[0], 3) << i;
    // Rising to the right: with the high side on the right the line runs up.
    EXPECT_EQ(std::vector<double>(e[i].data + 1, e[i].data + 7),
              (std::vector<double>{i + 2.0, i + 2.0, i + 2.0, 1, 2, 3}))
        << i;
  }
  struct Case {
    const char* name;
    Arg levels;
    std::vector<double> xs;  // the x of each line
  };
  const std::vector<Case> cases = {
      {"3 levels at the quarters", S(3), {3, 5, 7}},  {"two equal numbers: one level", R({5, 5}), {6}},
      {"a list in its order", R({6, 2.5}), {7, 3.5}}, {"0 levels", S(0), {}},
      {"a level on grid values", R({4, 8}), {5}},
  };
  for (const Case& c : cases) {
    Fresh();
    ASSERT_EQ(Run(kContour, {Ramp(), E(), c.levels}), kOk) << c.name;
    EXPECT_GE(used, kSectionMarkerDoubles) << c.name;
    e = Elements();
    ASSERT_EQ(e.size(), c.xs.size()) << c.name;
    for (size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].data[1], c.xs[i]) << c.name;
  }
  Fresh();
  ASSERT_EQ(Run(kContour, {Ramp(), E(), S(150)}), kOk);
  EXPECT_EQ(Elements().size(), 100u);
}

TEST_F(FieldBodies, ContourLimitsAndRefusals) {
  const Arg z = M(2, 2, {0, 1, 0, 1});
  ASSERT_EQ(Run(kContour, {z, R({0, 1, 0, 2}), S(1)}), kOk);
  std::vector<ListElement> e = Elements();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(std::vector<double>(e[0].data, e[0].data + 5), (std::vector<double>{2, 0.5, 0.5, 0, 2}));
  EXPECT_EQ(Limits2(), (std::vector<double>{0, 1, 0, 2}));
  // x0 = x1: back to the index ranges.
  Fresh();
  ASSERT_EQ(Run(kContour, {z, R({0, 0, 0, 2}), S(1)}), kOk);
  EXPECT_EQ(Limits2(), (std::vector<double>{1, 2, 1, 2}));

  Fresh();
  EXPECT_EQ(Run(kContour, {z, R({0, 1, 2})}), kBadSize);
  EXPECT_EQ(Run(kContour, {z, E(), E(), T("?")}), kUnknownOpt);
  EXPECT_EQ(used, 0);
  // Fewer free data-stack bytes than grid values.
  EXPECT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  Push(M(3, 9, std::vector<double>(27, 1)));
  FillData(3);  // 24 bytes
  ASSERT_EQ(RotateValues(ctx, 2, 1), kOk);
  int32_t dims[kMaxDims];
  int ndims = 0;
  ASSERT_EQ(GetArgDims(ctx, 0, &ndims, dims, nullptr), kOk);
  ASSERT_EQ(dims[1], 9);
  EXPECT_EQ(AppendContourElements(ctx, 1, &sp, false, list.data(), int32_t(list.size()), &used), kDataStackFull);
  // A single row: only the marker.
  Fresh();
  ASSERT_EQ(Run(kContour, {R({0, 1, 2})}), kOk);
  EXPECT_EQ(used, kSectionMarkerDoubles);
}

TEST_F(FieldBodies, ContourTracing) {
  // A peak in the middle: one closed line, traced once, ending where it began.
  const Arg peak = M(3, 3, {0, 0, 0, 0, 2, 0, 0, 0, 0});
  ASSERT_EQ(Run(kContour, {peak, E(), R({1, 1})}), kOk);
  std::vector<ListElement> e = Elements();
  ASSERT_EQ(e.size(), 1u);
  const int64_t p = int64_t(e[0].data[0]);
  ASSERT_EQ(p, 5);
  const double* x = e[0].data + 1;
  const double* y = x + p;
  EXPECT_EQ(std::vector<double>(x, x + p), (std::vector<double>{2, 2.5, 2, 1.5, 2}));
  EXPECT_EQ(std::vector<double>(y, y + p), (std::vector<double>{2.5, 2, 1.5, 2, 2.5}));

  // A saddle: high corners bottom-right and top-left. Entering from the
  // bottom edge, the right turn leaves through the right edge.
  Fresh();
  ASSERT_EQ(Run(kContour, {M(2, 2, {0, 2, 2, 0}), E(), R({1, 1})}), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(std::vector<double>(e[0].data, e[0].data + 5), (std::vector<double>{2, 1.5, 2, 1, 1.5}));

  // contour3: 3-D curves at z = the level, and a 3-D subplot.
  Fresh();
  ASSERT_EQ(Run(kContour3, {peak, E(), R({1, 1})}), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, ElementCode::kCurve3);
  EXPECT_EQ(std::vector<double>(e[0].data + 11, e[0].data + 16), std::vector<double>(5, 1.0));
  EXPECT_NE(sp.is3D, 0);
}

// Heights near the largest double, whose span (or a multiple of it) and
// whose differences along an edge overflow, give the lines and the filled
// regions of the same heights scaled to 1.
TEST_F(FieldBodies, ContoursOfHeightsNearTheLargestDouble) {
  const double kMax = std::numeric_limits<double>::max();
  struct Case {
    const char* name;
    std::vector<double> z;
    int32_t rows, cols;
    double scale;
    const char* style;
  };
  const std::vector<double> ramp = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Case kCases[] = {
      {"a ramp to 1.5e308", ramp, 2, 9, kMax / 9 * 0.8, ""},
      {"a saddle of +-1.7e308", {-1, 1, 1, -1}, 2, 2, 1.7e308, ""},
      {"a filled saddle of +-1.7e308", {-1, 1, 1, -1}, 2, 2, 1.7e308, "f"},
  };
  for (const Case& c : kCases) {
    std::vector<double> big = c.z;
    for (double& v : big) v *= c.scale;
    const Arg style = T(c.style);
    Fresh();
    ASSERT_EQ(Run(kContour, {M(c.rows, c.cols, c.z), E(), E(), style}), kOk) << c.name;
    const std::vector<ListElement> want = Elements();
    Fresh();
    ASSERT_EQ(Run(kContour, {M(c.rows, c.cols, big), E(), E(), style}), kOk) << c.name;
    const std::vector<ListElement> got = Elements();
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].n, want[i].n) << c.name << " " << i;
      for (int32_t k = 0; k < got[i].n; ++k) EXPECT_NEAR(got[i].data[k], want[i].data[k], 1e-9) << c.name << " " << i;
    }
  }
}

TEST_F(FieldBodies, FilledContours) {
  // A ramp across with one filled level inside and one below the minimum,
  // painted from the lowest level up: the box of the level below everything,
  // then the region right of x = 5 closed along the boundary.
  ASSERT_EQ(Run(kContour, {Ramp(), E(), R({4, -1}), T("f")}), kOk);
  std::vector<ListElement> e = Elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(std::vector<double>(e[0].data, e[0].data + 9), (std::vector<double>{4, 1, 1, 9, 9, 1, 3, 3, 1}));
  EXPECT_EQ(e[0].styleWord & 0x27, 0x21);  // the second level's colour, filled
  int64_t p = int64_t(e[1].data[0]);
  const double* x = e[1].data + 1;
  const double* y = x + p;
  // Up the level line, then clockwise along the boundary past every corner.
  EXPECT_EQ(std::vector<double>(x, x + p), (std::vector<double>{5, 5, 5, 6, 7, 8, 9, 9, 9, 8, 7, 6}));
  EXPECT_EQ(std::vector<double>(y, y + p), (std::vector<double>{1, 2, 3, 3, 3, 3, 3, 2, 1, 1, 1, 1}));

  // A pit in a 4 x 4 field whose boundary lies above the level: the region
  // above is the box with the pit cut out. The cut runs up from the pit's
  // highest point to the box's top side and back.
  Fresh();
  ASSERT_EQ(Run(kContour, {M(4, 4, {2, 2, 2, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 2}), E(), R({1, 1}), T("f")}), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 1u);
  p = int64_t(e[0].data[0]);
  x = e[0].data + 1;
  y = x + p;
  // The box's corners, the pit's eight crossings and the cut's three points.
  ASSERT_EQ(p, 4 + 8 + 3);
  double area = 0;
  for (int64_t k = 0; k < p; ++k) {
    const int64_t j = (k + p - 1) % p;
    area += (x[k] - x[j]) * (y[k] + y[j]);
  }
  // The box of 3 x 3 less the pit, an octagon of 2 x 2 with its corners cut
  // by half a cell: 9 - 3.5.
  EXPECT_DOUBLE_EQ(std::fabs(area) / 2, 5.5);

  // Levels come out from the lowest up whatever their given order; a line
  // level is drawn on top of the regions.
  Fresh();
  ASSERT_EQ(Run(kContour, {Ramp(), E(), R({6, 2, 4}), T("f,f,-")}), kOk);
  e = Elements();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].data[1], 3);           // the region right of x = 3 (level 2) first
  EXPECT_EQ(e[1].data[1], 7);           // then right of x = 7 (level 6)
  EXPECT_EQ(e[2].styleWord & 0x20, 0);  // the line of level 4 last
  EXPECT_EQ(e[2].data[1], 5);
}

// Probing the painted picture: every point away from a level line shows the
// colour of the highest level below its value, or the white of the box below
// the lowest level. The field holds a bowl whose whole boundary lies above
// the lower levels, a pit and a peak inside it.
TEST_F(FieldBodies, FilledContoursPaintEachPointWithItsBand) {
  constexpr int32_t kSide = 61;
  constexpr int32_t kLevels = 13;
  auto field = [](double x, double y) {
    return (x * x + y * y) / 4 + 1.5 * std::exp(-((x + 1.2) * (x + 1.2) + (y - 1) * (y - 1)) / 0.3) -
           1.5 * std::exp(-((x - 1.3) * (x - 1.3) + (y + 0.8) * (y + 0.8)) / 0.3);
  };
  std::vector<double> z;
  for (int32_t r = 0; r < kSide; ++r)
    for (int32_t c = 0; c < kSide; ++c) z.push_back(field(-3 + 0.1 * c, -3 + 0.1 * r));
  const double zmin = *std::min_element(z.begin(), z.end()), zmax = *std::max_element(z.begin(), z.end());
  double levels[kLevels];
  for (int32_t i = 0; i < kLevels; ++i) levels[i] = zmin + (zmax - zmin) * (i + 1) / (kLevels + 1);
  Fresh(400000);
  ASSERT_EQ(Run(kContour, {M(kSide, kSide, z), R({-3, 3, -3, 3}), S(kLevels), T("f")}), kOk);

  constexpr int kWidth = 640, kHeight = 480;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  {
    DrawingContext dc(surface);
    PrepareScreenDevice(nullptr, nullptr);
    const DrawingDevice device = ScreenDrawingDevice;
    SurfaceFillRect(0, 0, kWidth, kHeight, 2, &dc);
    SetSubplotPixelRect(&sp, 0, kWidth, 0, kHeight);
    (void)RenderSection(list.data(), used, &sp, &device, &dc);
  }
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto colourAt = [&](int px, int py) {
    uint32_t v;
    std::memcpy(&v, pixels + py * stride + px * 4, 4);
    return v & 0xFFFFFF;
  };
  // The field between the nodes, bilinear as the cells are.
  auto value = [&](double x, double y) {
    const double c = std::clamp((x + 3) / 0.1, 0.0, kSide - 1.0), r = std::clamp((y + 3) / 0.1, 0.0, kSide - 1.0);
    const int32_t c0 = std::min(int32_t(c), kSide - 2), r0 = std::min(int32_t(r), kSide - 2);
    const double f = c - c0, g = r - r0;
    auto at = [&](int32_t rr, int32_t cc) { return z[size_t(rr * kSide + cc)]; };
    return (1 - g) * ((1 - f) * at(r0, c0) + f * at(r0, c0 + 1)) +
           g * ((1 - f) * at(r0 + 1, c0) + f * at(r0 + 1, c0 + 1));
  };
  auto band = [&](double v) {
    return int32_t(std::count_if(levels, levels + kLevels, [&](double l) { return v > l; }));
  };
  // Palette colours of the level colour cycle black, blue, red, magenta,
  // green, cyan, yellow; white below the lowest level.
  const uint32_t kCycle[7] = {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x009900, 0x00CCFF, 0xFFFF00};
  int probes = 0, wrong = 0;
  for (int32_t r = 0; r < kSide; r += 2) {
    for (int32_t c = 0; c < kSide; c += 2) {
      const double x = -3 + 0.1 * c, y = -3 + 0.1 * r;
      double px, py;
      DataToPixel(&sp, &x, &y, nullptr, 1, &px, &py, nullptr);
      if (px < sp.plotRect[0] + 6 || px > sp.plotRect[1] - 6 || py < sp.plotRect[2] + 6 || py > sp.plotRect[3] - 6)
        continue;
      const int32_t b = band(value(x, y));
      // Far enough from every level line that pixel rounding cannot matter.
      bool clear = true;
      for (int dx = -4; dx <= 4 && clear; dx += 2) {
        for (int dy = -4; dy <= 4 && clear; dy += 2) {
          double qx, qy;
          PixelToData(&sp, px + dx, py + dy, &qx, &qy);
          clear = band(value(qx, qy)) == b;
        }
      }
      if (!clear) continue;
      ++probes;
      const uint32_t want = b == 0 ? 0xFFFFFF : kCycle[(b - 1) % 7];
      const uint32_t got = colourAt(int(std::floor(px)), int(std::floor(py)));
      if (got != want) {
        ++wrong;
        ADD_FAILURE() << "at (" << x << ", " << y << ") value " << value(x, y) << " band " << b << ": colour "
                      << std::hex << got << " instead of " << want;
      }
    }
  }
  cairo_surface_destroy(surface);
  EXPECT_GT(probes, 300);
  EXPECT_EQ(wrong, 0) << "of " << probes << " probes";
}

}  // namespace
