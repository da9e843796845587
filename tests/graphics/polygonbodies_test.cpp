// The plotpoly, mesh and surf bodies called directly with their arguments
// pushed on the value stack; the polygon sets they append are compared
// exactly, face tables index by index.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/graphics/bodyfixture.h"

namespace {

const Body kPoly = &AppendPolygonMeshElement;
const Body kMesh = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendSurfaceElement(c, n, s, false, l, cap, u);
};
const Body kSurf = [](EngineContext* c, int n, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendSurfaceElement(c, n, s, true, l, cap, u);
};

// A face table as the list holds it: two 32-bit indices to a double.
std::vector<double> Table(const std::vector<int32_t>& indices) {
  std::vector<double> t(size_t(FaceTableDoubles(int64_t(indices.size()))), 0.0);
  for (size_t i = 0; i < indices.size(); ++i) StoreFaceIndex(t.data(), int64_t(i), indices[i]);
  return t;
}

std::vector<double> Cat(std::vector<std::vector<double>> parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Five vertices on a bowed line, for the strip and fan cases.
const Arg kX5 = R({0, 1, 2, 3, 4});
const Arg kY5 = R({0, 1, 0, 1, 0});
const Arg kZ5 = R({1, 2, 3, 4, 5});

// Four vertices of a square; faces of the one quadrilateral.
const Arg kX4 = R({0, 1, 1, 0});
const Arg kY4 = R({0, 0, 1, 1});
const Arg kZ4 = R({-1, 0, 2, 1});
const Arg kQuad = R({1, 2, 3, 4});

class PolygonBodies : public BodyFixture {
 protected:
  PolygonBodies() : BodyFixture(4096) {}

  std::vector<double> Limits() {
    return {sp.minimum[0], sp.maximum[0], sp.minimum[1], sp.maximum[1], sp.minimum[2], sp.maximum[2]};
  }

  // The appended element's header and data, after the marker.
  struct Set {
    std::vector<double> header;  // code, id, item, word, colour
    std::vector<double> data;
  };
  Set Element() {
    const std::vector<double> w = Written();
    if (w.size() < size_t(kElementHeaderDoubles)) return {};
    return {{w.begin(), w.begin() + 5}, {w.begin() + kElementHeaderDoubles, w.end()}};
  }
  int32_t Flags() {
    const Set s = Element();
    return s.data.empty() ? -1 : int32_t(s.data[0]);
  }
  // The face indices of a set whose data ends in {nf, table}.
  std::vector<int32_t> Faces(int64_t tableAt) {
    const Set s = Element();
    const auto nf = int64_t(s.data[tableAt - 1]);
    const auto v = int64_t(s.data[1]);
    std::vector<int32_t> out;
    for (int64_t i = 0; i < nf * v; ++i) out.push_back(LoadFaceIndex(s.data.data() + tableAt, i));
    return out;
  }
};

// ---------------------------------------------------------------------------
// plotpoly

TEST_F(PolygonBodies, AFanOfFiveVerticesAsAWholeElement) {
  ASSERT_EQ(Run(kPoly, {kX5, kY5, kZ5, T("fan")}), kOk);
  // Flags: front faces, no colour (so the z range follows), shaded fill.
  const std::vector<double> want = Cat({El(
      ElementCode::kPolygonSet, -1, 1, 320, 0,
      Cat({{0x411, 3, 5, 0, 1, 2, 3, 4, 0, 1, 0, 1, 0, 1, 2, 3, 4, 5, 1, 5, 3}, Table({0, 1, 2, 0, 2, 3, 0, 3, 4})}))});
  EXPECT_EQ(Written(), want);
  EXPECT_EQ(sp.is3D, 1);
  EXPECT_EQ(Limits(), (std::vector<double>{0, 4, 0, 1, 1, 5}));
}

TEST_F(PolygonBodies, StripsAndFans) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<int32_t> faces;
  };
  const std::vector<Case> cases = {
      {"fan", {kX5, kY5, kZ5, T("fan")}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      // Every other triangle turned so that all keep one orientation.
      {"strip", {kX5, kY5, kZ5, T("strip")}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"a strip of three", {R({0, 1, 0}), R({0, 0, 1}), R({0, 0, 0}), T("strip")}, {0, 1, 2}},
      // Fewer than three vertices make no triangle, never a negative count.
      {"a strip of two", {R({0, 1}), R({0, 0}), R({0, 0}), T("strip")}, {}},
      {"a fan of one", {S(0), S(0), S(0), T("fan")}, {}},
      {"a fan of none", {E(), E(), E(), T("fan")}, {}},
  };
  for (const Case& c : cases) {
    Fresh();
    ASSERT_EQ(Run(kPoly, c.args), kOk) << c.name;
    const Set s = Element();
    ASSERT_GE(s.data.size(), 3u) << c.name;
    EXPECT_EQ(s.data[1], 3) << c.name;
    const auto nv = int64_t(s.data[2]);
    const int64_t tableAt = 3 + 3 * nv + 2 + 1;
    ASSERT_LT(size_t(tableAt - 1), s.data.size()) << c.name;
    EXPECT_EQ(s.data[tableAt - 1], double(c.faces.size() / 3)) << c.name;
    EXPECT_EQ(Faces(tableAt), c.faces) << c.name;
    EXPECT_EQ(s.data.size(), size_t(tableAt + FaceTableDoubles(int64_t(c.faces.size())))) << c.name;
  }
}

TEST_F(PolygonBodies, IndexMatrixFaces) {
  // Two triangles of the square, 1-based, one a row.
  ASSERT_EQ(Run(kPoly, {kX4, kY4, kZ4, M(2, 3, {1, 2, 3, 1, 3, 4})}), kOk);
  EXPECT_EQ(Element().data[1], 3);
  EXPECT_EQ(Faces(3 + 12 + 2 + 1), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  Fresh();
  ASSERT_EQ(Run(kPoly, {kX4, kY4, kZ4, kQuad}), kOk);
  EXPECT_EQ(Element().data[1], 4);
  EXPECT_EQ(Faces(3 + 12 + 2 + 1), (std::vector<int32_t>{0, 1, 2, 3}));

  struct Case {
    const char* name;
    Arg faces;
    StatusCode want;
  };
  const Case cases[] = {
      {"an index 0", R({0, 1, 2}), kIndexOutOfRange},
      {"an index past the vertices", R({2, 3, 5}), kIndexOutOfRange},
      {"a negative index", R({-1, 2, 3}), kIndexOutOfRange},
      {"an index 1.5", R({1.5, 2, 3}), kNonIntegerIndex},
      {"an index NaN", R({NAN, 2, 3}), kNonIntegerIndex},
      {"one column", C({1, 2, 3}), kBadSize},
      {"two columns", M(2, 2, {1, 2, 3, 4}), kBadSize},
      {"a word other than strip and fan", T("Fan"), kUnknownOpt},
      {"a prefix of strip", T("stri"), kUnknownOpt},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(kPoly, {kX4, kY4, kZ4, c.faces}), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
  }
}

TEST_F(PolygonBodies, FlagStrings) {
  struct Case {
    const char* flags;
    int32_t want;  // the face bits, or -1 for 108
  };
  const Case cases[] = {
      {"f", 1}, {"b", 2}, {"fb", 3}, {"f*", 5}, {"*", 7}, {"", 1}, {"x", -1}, {"fx", -1}, {"F", -1},
  };
  for (const Case& c : cases) {
    Fresh();
    const StatusCode st = Run(kPoly, {kX4, kY4, kZ4, kQuad, T(c.flags)});
    if (c.want < 0) {
      EXPECT_EQ(st, kUnknownOpt) << c.flags;
      EXPECT_EQ(used, 0) << c.flags;
      continue;
    }
    ASSERT_EQ(st, kOk) << c.flags;
    EXPECT_EQ(Flags(), c.want | 0x410) << c.flags;
  }
  // Without a flag string the front faces are shown.
  Fresh();
  ASSERT_EQ(Run(kPoly, {kX4, kY4, kZ4, kQuad}), kOk);
  EXPECT_EQ(Flags(), 0x411);
}

TEST_F(PolygonBodies, ColourLayouts) {
  const std::vector<double> coords = {0, 1, 1, 0, 0, 0, 1, 1, -1, 0, 2, 1};
  struct Case {
    const char* name;
    std::vector<Arg> args;  // x, y and z of the square come first
    int32_t bits;
    std::vector<double> colours;
  };
  const std::vector<Case> cases = {
      {"one value per vertex", {R({0.1, 0.2, 0.3, 0.4})}, 0x20, {0.1, 0.2, 0.3, 0.4}},
      // The rows of an N x 3 matrix are the vertices: stored as three planes.
      {"an N x 3 matrix",
       {M(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
       0x40,
       {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}},
      {"a 3 nv vector in its own order",
       {R({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
       0x40,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"one value for all", {S(0.5)}, 0xA0, {0.5}},
      {"one RGB colour", {R({1, 0, 0.5})}, 0xC0, {1, 0, 0.5}},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<Arg> args = {kX4, kY4, kZ4};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(kQuad);
    ASSERT_EQ(Run(kPoly, args), kOk) << c.name;
    // A colour leaves out the z range; its fill is shaded.
    EXPECT_EQ(Written(), El(ElementCode::kPolygonSet, -1, 1, 320, 0,
                            Cat({{double(0x401 | c.bits), 4, 4}, coords, c.colours, {1}, Table({0, 1, 2, 3})})))
        << c.name;
  }
  Fresh();
  ASSERT_EQ(Run(kPoly, {kX4, kY4, kZ4, E(), kQuad}), kOk);
  EXPECT_EQ(Flags(), 0x411) << "an empty colour is none";
  for (const Arg& bad : {R({1, 2}), R({1, 2, 3, 4, 5}), M(2, 3, {1, 2, 3, 4, 5, 6})}) {
    Fresh();
    EXPECT_EQ(Run(kPoly, {kX4, kY4, kZ4, bad, kQuad}), kIncompSize);
    EXPECT_EQ(used, 0);
  }

  // A strip or a fan after a colour is the faces, not a flag string.
  Fresh();
  ASSERT_EQ(Run(kPoly, {kX5, kY5, kZ5, R({5, 4, 3, 2, 1}), T("strip")}), kOk);
  EXPECT_EQ(Flags(), 0x421);
  EXPECT_EQ(Faces(3 + 15 + 5 + 1), (std::vector<int32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}));

  // With three vertices a 1 x 3 row is one RGB colour, a column a value each.
  const Arg x3 = R({0, 1, 0}), y3 = R({0, 0, 1}), z3 = R({0, 0, 0}), tri = R({1, 2, 3});
  Fresh();
  ASSERT_EQ(Run(kPoly, {x3, y3, z3, R({1, 0, 0}), tri}), kOk);
  EXPECT_EQ(Flags(), 0x4C1);
  Fresh();
  ASSERT_EQ(Run(kPoly, {x3, y3, z3, C({1, 0, 0}), tri}), kOk);
  EXPECT_EQ(Flags(), 0x421);
}

TEST_F(PolygonBodies, StyleBits) {
  struct Case {
    const char* name;
    std::vector<Arg> colour;
    const char* style;  // null: no style argument
    int32_t flags;
    double word, rgb;
  };
  const std::vector<Case> cases = {
      {"no style", {}, nullptr, 0x411, 320, 0},
      // Edges in a style that draws no line are made solid.
      {"a colour letter", {}, "r", 0x611, 4, 0xFF0000},
      {"a line kind stays", {}, ":g", 0x611, 0x80 | 2, 0x00FF00},
      {"a marker kind stays", {}, "o", 0x611, 0x1C0, 0},
      {"a filled style without colour", {}, "fb", 0x811, 0x20 | 1, 0x0000FF},
      {"a filled style with colour", {S(0.5)}, "fb", 0x4A1, 0x20 | 1, 0x0000FF},
      {"a thick colour after the fill is no fill", {}, "fB", 0x611, 0x10 | 1, 0x0000FF},
      {"an empty style is none", {}, "", 0x411, 320, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<Arg> args = {kX4, kY4, kZ4};
    args.insert(args.end(), c.colour.begin(), c.colour.end());
    args.push_back(kQuad);
    if (c.style != nullptr) args.insert(args.end(), {T("f"), T(c.style)});
    ASSERT_EQ(Run(kPoly, args), kOk) << c.name;
    EXPECT_EQ(Flags(), c.flags) << c.name;
    const Set s = Element();
    EXPECT_EQ(s.header, (std::vector<double>{CodeDouble(ElementCode::kPolygonSet), -1, 1, c.word, c.rgb})) << c.name;
  }
  Fresh();
  ASSERT_EQ(Run(kPoly, {kX4, kY4, kZ4, kQuad, T("f"), T("r"), S(9)}), kOk);
  EXPECT_EQ(Element().header[1], 9) << "the id";
  Fresh();
  EXPECT_EQ(Run(kPoly, {kX4, kY4, kZ4, kQuad, T("f"), T("q")}), kUnknownOpt);
  EXPECT_EQ(used, 0);
}

TEST_F(PolygonBodies, PolygonArgumentsAndLimits) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
  };
  const std::vector<Case> cases = {
      {"y short", {kX4, R({0, 0, 1}), kZ4, kQuad}, kIncompSize},
      {"z long", {kX4, kY4, R({0, 0, 1, 1, 2}), kQuad}, kIncompSize},
      {"x text", {T("abcd"), kY4, kZ4, kQuad}, kWrongType},
      {"faces of an integer class", {kX4, kY4, kZ4, I8({1, 2, 3})}, kWrongTypeInternal},
      {"a style that is a number", {kX4, kY4, kZ4, kQuad, T("f"), S(1)}, kWrongTypeInternal},
      {"an argument too many", {kX4, kY4, kZ4, S(1), kQuad, T("f"), T("r"), S(1), S(2)}, kBadArg},
  };
  for (const Case& c : cases) {
    Fresh();
    EXPECT_EQ(Run(kPoly, c.args), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
    EXPECT_EQ(sp.is3D, 0) << c.name;
  }
  // Matrices of any shape hold the vertices in their own order.
  Fresh();
  ASSERT_EQ(Run(kPoly, {M(2, 2, {0, 1, 1, 0}), C({0, 0, 1, 1}), kZ4, kQuad}), kOk);
  EXPECT_EQ(Limits(), (std::vector<double>{0, 1, 0, 1, -1, 2}));
  EXPECT_EQ(sp.is3D, 1);
  // A second set widens the limits by all its vertices.
  ASSERT_EQ(Run(kPoly, {R({5, 6, 7}), R({-3, 0, 0}), R({0, 9, 0}), T("fan")}), kOk);
  EXPECT_EQ(Limits(), (std::vector<double>{0, 7, -3, 1, -1, 9}));

  CheckExactFit(kPoly, {kX5, kY5, kZ5, T("strip")}, "strip");
  CheckExactFit(kPoly, {kX4, kY4, kZ4, M(4, 3, std::vector<double>(12, 0.5)), kQuad, T("b"), T("r")}, "RGB");
}

// ---------------------------------------------------------------------------
// mesh and surf

TEST_F(PolygonBodies, SurfOfAMatrixAlone) {
  const Arg z = M(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(Run(kSurf, {z}), kOk);
  const std::vector<double> xs = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  const std::vector<double> ys = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  const std::vector<double> zs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Cell (i, j) runs (i c + j, i c + j + 1, (i + 1) c + j + 1, (i + 1) c + j).
  const std::vector<int32_t> quads = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 4, 5, 9, 8, 5, 6, 10, 9, 6, 7, 11, 10};
  EXPECT_EQ(Written(),
            El(ElementCode::kPolygonSet, -1, 1, 320, 0, Cat({{0x413, 4, 12}, xs, ys, zs, {1, 12, 6}, Table(quads)})));
  EXPECT_EQ(sp.is3D, 1);
  EXPECT_EQ(Limits(), (std::vector<double>{1, 4, 1, 3, 1, 12}));
  CheckExactFit(kSurf, {z}, "surf(z)");
  CheckExactFit(kMesh, {M(2, 2, {1, 2, 3, 4}), M(2, 2, {0, 0, 0, 1})}, "mesh with a colour");
}

TEST_F(PolygonBodies, SurfaceGrids) {
  const Arg z = M(2, 3, {1, 2, 3, 4, 5, 6});
  const std::vector<double> xv = {10, 20, 30, 10, 20, 30}, yv = {-1, -1, -1, 1, 1, 1};
  const std::vector<double> zs = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
    std::vector<double> xs, ys;
  };
  const std::vector<Case> cases = {
      {"vectors", {R({10, 20, 30}), R({-1, 1}), z}, kOk, xv, yv},
      {"a column and a row", {C({10, 20, 30}), C({-1, 1}), z}, kOk, xv, yv},
      {"matrices",
       {M(2, 3, {0, 1, 2, 3, 4, 5}), M(2, 3, {5, 6, 7, 8, 9, 9}), z},
       kOk,
       {0, 1, 2, 3, 4, 5},
       {5, 6, 7, 8, 9, 9}},
      {"x short", {R({10, 20}), R({-1, 1}), z}, kIncompSize, {}, {}},
      {"y long", {R({10, 20, 30}), R({-1, 0, 1}), z}, kIncompSize, {}, {}},
      {"y a matrix, x a vector", {R({10, 20, 30}), M(2, 3, yv), z}, kIncompSize, {}, {}},
      {"x a matrix, y a vector", {M(2, 3, xv), R({-1, 1}), z}, kIncompSize, {}, {}},
      {"x and y swapped", {R({-1, 1}), R({10, 20, 30}), z}, kIncompSize, {}, {}},
      {"vectors that are matrices", {M(1, 3, {1, 2, 3}), M(2, 2, {1, 2, 3, 4}), z}, kIncompSize, {}, {}},
  };
  for (const Case& c : cases) {
    Fresh();
    ASSERT_EQ(Run(kSurf, c.args), c.want) << c.name;
    if (c.want != kOk) {
      EXPECT_EQ(used, 0) << c.name;
      continue;
    }
    const Set s = Element();
    ASSERT_GE(s.data.size(), 21u) << c.name;
    EXPECT_EQ(std::vector<double>(s.data.begin() + 3, s.data.begin() + 9), c.xs) << c.name;
    EXPECT_EQ(std::vector<double>(s.data.begin() + 9, s.data.begin() + 15), c.ys) << c.name;
    EXPECT_EQ(std::vector<double>(s.data.begin() + 15, s.data.begin() + 21), zs) << c.name;
  }
}

TEST_F(PolygonBodies, SurfaceColours) {
  const Arg z = M(2, 2, {1, 2, 3, 4});
  struct Case {
    const char* name;
    Arg colour;
    int32_t bits;
    std::vector<double> stored;
  };
  const std::vector<Case> cases = {
      {"one value", S(0.25), 0xA0, {0.25}},
      {"one RGB", As(Arg::kArray3, 1, 1, {1, 0.5, 0}), 0xC0, {1, 0.5, 0}},
      {"a value per vertex", M(2, 2, {4, 3, 2, 1}), 0x20, {4, 3, 2, 1}},
      // Three planes in storage order, each row by row like the vertices.
      {"RGB per vertex",
       As(Arg::kArray3, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       0x40,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    for (bool surface : {false, true}) {
      Fresh();
      ASSERT_EQ(Run(surface ? kSurf : kMesh, {z, c.colour}), kOk) << c.name;
      const Set s = Element();
      const int32_t edges = surface ? 0x400 : 0x100;
      EXPECT_EQ(Flags(), 3 | c.bits | edges) << c.name << surface;
      // The colours, no z range, one face and its table of three doubles.
      ASSERT_EQ(s.data.size(), 3 + 12 + c.stored.size() + 1 + 3) << c.name << surface;
      const std::vector<double> stored(s.data.begin() + 3 + 12, s.data.end() - 4);
      EXPECT_EQ(stored, c.stored) << c.name << surface;
      EXPECT_EQ(s.data[s.data.size() - 4], 1) << c.name << surface;
    }
  }
  struct Bad {
    const char* name;
    Arg colour;
    StatusCode want;
  };
  const Bad bad[] = {
      {"a row", R({1, 2, 3, 4}), kIncompSize},
      {"three planes of another size", As(Arg::kArray3, 1, 2, {1, 2, 3, 4, 5, 6}), kIncompSize},
      {"a colour of three values", R({1, 0, 0}), kIncompSize},
  };
  for (const Bad& b : bad) {
    Fresh();
    EXPECT_EQ(Run(kSurf, {z, b.colour}), b.want) << b.name;
    EXPECT_EQ(used, 0) << b.name;
  }
  // A third dimension other than three planes, and a fourth.
  for (const std::vector<int32_t>& dims : {std::vector<int32_t>{2, 2, 2}, std::vector<int32_t>{2, 2, 3, 2}}) {
    Fresh();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    Push(z);
    double* re = nullptr;
    ASSERT_EQ(PushDoubleArray(ctx, int(dims.size()), dims.data(), &re, nullptr), kOk);
    EXPECT_EQ(kSurf(ctx, 2, &sp, list.data(), int32_t(list.size()), &used), kBadSize) << dims.size();
    EXPECT_EQ(used, 0);
  }
  // A text third argument makes the second a colour, not a grid.
  Fresh();
  ASSERT_EQ(Run(kSurf, {z, E(), T("b")}), kOk);
  EXPECT_EQ(Flags(), 0x412) << "an empty colour is none";
  Fresh();
  ASSERT_EQ(Run(kSurf, {z, M(2, 2, {4, 3, 2, 1}), T("f"), T("r")}), kOk);
  EXPECT_EQ(Flags(), 0x621);
}

TEST_F(PolygonBodies, SurfaceFlagsAndEdges) {
  const Arg z = M(2, 2, {1, 2, 3, 4});
  struct Case {
    const char* name;
    Body body;
    std::vector<Arg> after;  // what follows z
    int32_t flags;           // -1: 108
  };
  const std::vector<Case> cases = {
      {"surf's default", kSurf, {}, 0x413},
      {"front", kSurf, {T("f")}, 0x411},
      {"back", kSurf, {T("b")}, 0x412},
      {"empty", kSurf, {T("")}, 0x413},
      {"no concave letter", kSurf, {T("*")}, -1},
      {"another letter", kSurf, {T("fq")}, -1},
      {"surf with a line style", kSurf, {T("fb"), T("k")}, 0x613},
      {"surf with a filled style", kSurf, {T("fb"), T("fr")}, 0x813},
      {"surf with a filled style and a colour", kSurf, {S(0.5), T("fb"), T("fr")}, 0x4A3},
      // mesh outlines in the shaded colour unless a style without colour data
      // asks for its own.
      {"mesh's default", kMesh, {}, 0x113},
      {"mesh with a colour", kMesh, {S(0.5)}, 0x1A3},
      {"mesh with a style", kMesh, {T("fb"), T("r")}, 0x213},
      {"mesh with a colour and a style", kMesh, {S(0.5), T("fb"), T("r")}, 0x1A3},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<Arg> args = {z};
    args.insert(args.end(), c.after.begin(), c.after.end());
    const StatusCode st = Run(c.body, args);
    if (c.flags < 0) {
      EXPECT_EQ(st, kUnknownOpt) << c.name;
      EXPECT_EQ(used, 0) << c.name;
      continue;
    }
    ASSERT_EQ(st, kOk) << c.name;
    EXPECT_EQ(Flags(), c.flags) << c.name;
  }
  // Edges in the element's own style are solid even where the style named
  // only a colour.
  Fresh();
  ASSERT_EQ(Run(kMesh, {z, T("fb"), T("r"), S(3)}), kOk);
  EXPECT_EQ(Element().header, (std::vector<double>{CodeDouble(ElementCode::kPolygonSet), 3, 1, 4, 0xFF0000}));
}

TEST_F(PolygonBodies, AGridOfOneRowOrColumnAppendsNothing) {
  for (const Arg& z : {R({1, 2, 3}), C({1, 2, 3}), S(1), E()}) {
    for (Body body : {kMesh, kSurf}) {
      Fresh();
      EXPECT_EQ(Run(body, {z}), kOk);
      EXPECT_EQ(used, 0);
      EXPECT_EQ(list[0], kSentinel);
      EXPECT_EQ(sp.is3D, 0);
    }
  }
  // Its arguments are still checked.
  Fresh();
  EXPECT_EQ(Run(kSurf, {R({1, 2, 3}), T("q")}), kUnknownOpt);
}

}  // namespace
