// The legend, light, material and sensor bodies called directly: the
// elements they append double by double, their argument errors, and the
// room they need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "tests/graphics/bodyfixture.h"

namespace {

const Body kLegend = &AppendLegendElement;
const Body kLight = &AppendLightAngleElement;
// AppendMaterialElement takes no int argument, so this lambda drops it to fit the same Body
// signature as the other three bodies.
const Body kMaterial = [](EngineContext* c, int, SubplotRecord* s, double* l, int32_t cap, int32_t* u) {
  return AppendMaterialElement(c, s, l, cap, u);
};
const Body kSensor = &AppendSensor3Element;

// The text bytes as the legend packs them after its style pairs.
std::vector<double> Packed(const std::string& text) {
  // Rounds the byte count up to whole doubles and leaves the tail zero: 4 bytes give (4 + 7) / 8 =
  // 1 double. Empty text gives no doubles, and the copy is skipped.
  std::vector<double> d((text.size() + 7) / 8, 0.0);
  if (!text.empty()) std::memcpy(d.data(), text.data(), text.size());
  return d;
}

// Takes the first vector by value so it can append to it and return it without changing the
// caller's copy.
std::vector<double> Cat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SceneBodies : public BodyFixture {
 protected:
  SceneBodies() : BodyFixture(1024) {}
};

TEST_F(SceneBodies, LegendEntriesAndTheirStyles) {
  struct Case {
    const char* text;
    const char* styles;  // null: no style argument
    std::vector<double> pairs;
  };
  // Each entry adds one (style, colour) pair, and 8, 0 is the pair an entry gets with no styles.
  // Empty text and a lone line feed still make one entry, while a final line feed after text adds
  // none.
  const Case kCases[] = {
      // A final line feed ends the last entry and starts none.
      {"a\nb\n", nullptr, {8, 0, 8, 0}},
      {"", nullptr, {8, 0}},
      {"\n", nullptr, {8, 0}},
      {"x\ny", "r,b:", {4, 0xFF0000, 0x81, 0x0000FF}},
      // The styles cycle as for curves.
      {"p\nq\nr", "g", {2, 0x00FF00, 2, 0x00FF00, 2, 0x00FF00}},
      {"a longer line of text\nb", "", {8, 0, 8, 0}},
  };
  for (const Case& c : kCases) {
    Fresh();
    std::vector<Arg> args = {T(c.text)};
    if (c.styles != nullptr) args.push_back(T(c.styles));
    ASSERT_EQ(Run(kLegend, args), kOk) << c.text;
    // Worked for "a\nb\n": k = 2 entries and length = 4 bytes, so the data are {0, 2, 4}, then
    // four pair doubles, then one packed double, eight in all.
    const double k = double(c.pairs.size() / 2);
    const double length = double(std::strlen(c.text));
    const std::vector<double> data = Cat(Cat({0, k, length}, c.pairs), Packed(c.text));
    EXPECT_EQ(Written(), El(ElementCode::kLegend, -1, -1, 0, 0, data)) << c.text;
    // A successful legend sets its bit in the content options.
    EXPECT_NE(sp.contentOptions & kOptionLegend, 0) << c.text;
  }
}

TEST_F(SceneBodies, LegendErrors) {
  struct Case {
    std::vector<Arg> args;
    StatusCode want;
  };
  // A non-text argument fails with the internal wrong-type code whichever position it is in. A
  // style text the parser does not know gives kUnknownOpt instead.
  const Case kCases[] = {
      {{T("x"), S(5)}, kWrongTypeInternal},
      {{S(5)}, kWrongTypeInternal},
      {{T("x"), T("q!")}, kUnknownOpt},
  };
  for (const Case& c : kCases) {
    Fresh();
    EXPECT_EQ(Run(kLegend, c.args), c.want);
    // A failing call writes nothing and leaves the content options as they were.
    EXPECT_EQ(used, 0);
    EXPECT_EQ(sp.contentOptions, 0);
  }
}

// The bit joins the options that apply to the subplot; whether the user or
// the application turned the legend off stays theirs.
TEST_F(SceneBodies, LegendMakesItsOptionApplicable) {
  // Clearing the plot bit and setting an unrelated content bit first shows that the legend ORs its
  // bit into contentOptions and does not touch plotOptions.
  sp.plotOptions &= ~kOptionLegend;
  sp.contentOptions = kOptionGridNone;
  ASSERT_EQ(Run(kLegend, {T("x")}), kOk);
  EXPECT_EQ(sp.contentOptions & (kOptionGridNone | kOptionLegend), (kOptionGridNone | kOptionLegend));
  EXPECT_NE(GetApplicablePlotOptions(&sp) & kOptionLegend, 0);
  EXPECT_EQ(sp.plotOptions & kOptionLegend, 0);
}

TEST_F(SceneBodies, Lights) {
  // A light at azimuth a and elevation e points along (cos e cos a, cos e sin a, sin e), as every
  // case below follows. With no arguments the light sits at azimuth 4 and elevation 1 and is
  // white.
  const double c4 = std::cos(M_PI / 4), s4 = std::sin(M_PI / 4);
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<double> want;  // per light: direction, colour
  };
  // The first argument holds azimuths and the second elevations. The colour is either one row that
  // every light shares, a row for each light, or empty, which means white.
  const Case kCases[] = {
      {"default", {}, {std::cos(1.0) * std::cos(4.0), std::cos(1.0) * std::sin(4.0), std::sin(1.0), 1, 1, 1}},
      {"one white", {S(0), S(0)}, {1, 0, 0, 1, 1, 1}},
      {"straight up", {S(0), S(M_PI / 2)}, {std::cos(M_PI / 2), 0, 1, 1, 1, 1}},
      {"two, one colour",
       {R({0, M_PI / 2}), R({0, M_PI / 4}), R({1, 0.5, 0})},
       {1, 0, 0, 1, 0.5, 0, c4 * std::cos(M_PI / 2), c4 * std::sin(M_PI / 2), s4, 1, 0.5, 0}},
      {"two, a colour each", {R({0, 0}), R({0, 0}), M(2, 3, {1, 0, 0, 1, 0, 0})}, {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"empty colours are white", {S(0), S(0), E()}, {1, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : kCases) {
    Fresh();
    ASSERT_EQ(Run(kLight, c.args), kOk) << c.name;
    EXPECT_EQ(Written(), El(ElementCode::kLights, -1, -1, 0, 0, c.want)) << c.name;
  }
}

TEST_F(SceneBodies, LightErrors) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
  };
  // The angle vectors must have the same length, and the colour rows must be one or one per light.
  // Each component must lie in [0, 1], and NaN is refused. A colour row must have three columns.
  const Case kCases[] = {
      {"more azimuths than elevations", {R({0, 1}), S(0)}, kIncompSize},
      {"colour rows that match no angle", {S(0), S(0), M(2, 3, {1, 1, 1, 1, 1, 1})}, kIncompSize},
      {"a component above 1", {S(0), S(0), R({1, 0, 2})}, kOutOfRangeArg},
      {"a negative component", {S(0), S(0), R({1, -0.1, 0})}, kOutOfRangeArg},
      {"a NaN component", {S(0), S(0), R({1, NAN, 0})}, kOutOfRangeArg},
      {"two columns", {S(0), S(0), R({1, 1})}, kBadSize},
      {"a text angle", {T("a"), S(0)}, kWrongType},
  };
  for (const Case& c : kCases) {
    Fresh();
    EXPECT_EQ(Run(kLight, c.args), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
  }
}

TEST_F(SceneBodies, MaterialFillsInItsDefaults) {
  // A single scalar fills only the first of the five values; the other four take the defaults 0.8,
  // 1, 3 and 1.
  ASSERT_EQ(Run(kMaterial, {S(0.3)}), kOk);
  EXPECT_EQ(Written(), El(ElementCode::kMaterial, -1, -1, 0, 0, {0.3, 0.8, 1, 3, 1}));
  // The next element starts right after the material's eleven doubles.
  ASSERT_EQ(Run(kMaterial, {R({1, 2, 3, 4, 5})}), kOk);
  // Two elements of 6 header doubles plus 5 values each make 22 doubles after the marker.
  EXPECT_EQ(used, kSectionMarkerDoubles + 22);
  EXPECT_EQ(Written(), Cat(El(ElementCode::kMaterial, -1, -1, 0, 0, {0.3, 0.8, 1, 3, 1}),
                           El(ElementCode::kMaterial, -1, -1, 0, 0, {1, 2, 3, 4, 5})));
  // Six values and an empty argument both fail, and neither leaves anything on the list.
  for (const Arg& bad : {R({1, 2, 3, 4, 5, 6}), E()}) {
    Fresh();
    EXPECT_EQ(Run(kMaterial, {bad}), kBadSize);
    EXPECT_EQ(used, 0);
  }
  // This case runs on the list left by the loop's last Fresh, and only its status is checked.
  EXPECT_EQ(Run(kMaterial, {T("shiny")}), kWrongType);
}

// A sphere takes three coordinates and a plane six, and the final integer becomes the first header
// field. The second data double is 3 for a sensor on its own and 1 then 2 for the two sensors of a
// pair.
TEST_F(SceneBodies, SensorsAndTheirRoles) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    std::vector<double> want;
  };
  const Case kCases[] = {
      {"one sphere", {T("s"), R({0, 0, 0}), S(7)}, El(ElementCode::kSensor3, 7, 0, 0, 0, {115, 3, 0, 0, 0})},
      {"one plane",
       {T("plane"), R({1, 0, 0, 0, 1, 0}), S(2)},
       El(ElementCode::kSensor3, 2, 0, 0, 0, {112, 3, 1, 0, 0, 0, 1, 0})},
      {"a pair",
       {T("p"), R({0, 0, 0, 0, 0, 1}), T("s"), R({1, 2, 3}), S(7)},
       Cat(El(ElementCode::kSensor3, 7, 0, 0, 0, {112, 1, 0, 0, 0, 0, 0, 1}),
           El(ElementCode::kSensor3, 7, 0, 0, 0, {115, 2, 1, 2, 3}))},
      {"four arguments: the third is checked, then ignored",
       {T("s"), R({0, 0, 0}), T("p"), S(7)},
       El(ElementCode::kSensor3, 7, 0, 0, 0, {115, 3, 0, 0, 0})},
  };
  for (const Case& c : kCases) {
    Fresh();
    ASSERT_EQ(Run(kSensor, c.args), kOk) << c.name;
    EXPECT_EQ(Written(), c.want) << c.name;
  }
}

TEST_F(SceneBodies, SensorErrors) {
  struct Case {
    const char* name;
    std::vector<Arg> args;
    StatusCode want;
  };
  // Kinds are matched exactly and in lower case. The second sensor of a pair is size-checked like
  // the first, and the id must be an integer. With four arguments the third must still be text.
  const Case kCases[] = {
      {"unknown kind", {T("q"), R({1, 2, 3}), S(1)}, kUnknownOpt},
      {"empty kind", {T(""), R({1, 2, 3}), S(1)}, kUnknownOpt},
      {"kinds are lower case", {T("S"), R({1, 2, 3}), S(1)}, kUnknownOpt},
      {"a sphere of two values", {T("s"), R({1, 2}), S(1)}, kBadSize},
      {"a plane of three values", {T("p"), R({1, 2, 3}), S(1)}, kBadSize},
      {"the second of a pair", {T("s"), R({1, 2, 3}), T("p"), R({1, 2, 3}), S(1)}, kBadSize},
      {"an id that is no integer", {T("s"), R({1, 2, 3}), S(1.5)}, kWrongType},
      {"a third of four that is no string", {T("s"), R({1, 2, 3}), R({1}), S(1)}, kWrongType},
  };
  for (const Case& c : kCases) {
    Fresh();
    EXPECT_EQ(Run(kSensor, c.args), c.want) << c.name;
    EXPECT_EQ(used, 0) << c.name;
  }
}

// Each body on a list with exactly the room it asks for, then one double
// less: the short list stays empty and keeps its arguments.
TEST_F(SceneBodies, RoomAtTheEdge) {
  struct Case {
    const char* name;
    Body body;
    std::vector<Arg> args;
    int32_t room;  // beyond the section marker
  };
  const Case kCases[] = {
      // The element: header, three counts, two pairs and the bytes.
      {"legend", kLegend, {T("a\nb\n")}, 6 + 3 + 4 + 1},
      // A longer text: then 2k + L + 9 beyond the used count asks for more.
      {"long legend", kLegend, {T("abcdefghij\nb\n")}, 2 * 2 + 13 + 9 + 1 - kSectionMarkerDoubles},
      {"material", kMaterial, {S(0.3)}, 18},
      {"one light", kLight, {S(0), S(0)}, 18},
      {"three lights", kLight, {R({0, 1, 2}), R({0, 1, 2})}, 6 + 18},
      {"sphere", kSensor, {T("s"), R({0, 0, 0}), S(7)}, 8 + 3 + 1},
      {"pair", kSensor, {T("p"), R({0, 0, 0, 0, 0, 1}), T("s"), R({1, 2, 3}), S(7)}, 8 + 6 + 8 + 3 + 1},
  };
  // The room passed counts the section marker too, so each case's figure is measured from the
  // list's start.
  for (const Case& c : kCases) CheckRoomEdge(c.body, c.args, kSectionMarkerDoubles + c.room, c.name);
}

}  // namespace
