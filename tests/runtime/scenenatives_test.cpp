// The scene natives (legend, lightangle, material, sensor3) and the camera
// commands through their natives, with the rule of each for marking the list
// changed; then a legend and a sensor written by the natives dragged with the
// headless host's mouse.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/renderer.h"
#include "runtime/nativesinternal.h"
#include "tests/runtime/imagefixture.h"
#include "tests/runtime/mouseapp.h"
#include "tests/runtime/subplotfixture.h"

namespace {

class SceneTest : public SubplotNativesTest {
 public:
  // A 3-D subplot: a box of data drawn, the flag clear.
  void Make3D() {
    ASSERT_EQ(Run("plot3([0 4], [0 2], [0 1])"), kOk);
    ClearChanged();
  }
};

std::vector<double> V3(const double* v) { return {v[0], v[1], v[2]}; }

// ---------------------------------------------------------------------------
// Scene elements

TEST_F(SceneTest, SceneNativesAndTheChangedFlag) {
  struct Case {
    const char* call;
    StatusCode status;
    bool changed;
  };
  const Case kCases[] = {
      {"legend('x')", kOk, true},
      {"legend(sprintf('a\\nb\\n'), 'r,b:')", kOk, true},
      {"legend('x', 5)", kWrongTypeInternal, false},
      {"lightangle(0, 1)", kOk, true},
      {"lightangle([0 1], 0)", kIncompSize, false},
      {"lightangle(0, 0, [1 0 2])", kOutOfRangeArg, false},
      {"material(0.3)", kOk, true},
      {"material(1:6)", kBadSize, false},
      // A sensor is never drawn: nothing to draw again.
      {"sensor3('s', [0 0 0], 7)", kOk, false},
      {"sensor3('p', [0 0 0 0 0 1], 's', [1 2 3], 7)", kOk, false},
      {"sensor3('s', [0 0 0], 'x', 7)", kOk, false},
      {"sensor3('q', [1 2 3], 1)", kUnknownOpt, false},
      {"sensor3('s', [1 2], 1)", kBadSize, false},
  };
  for (const Case& c : kCases) {
    ClearChanged();
    EXPECT_EQ(Run(c.call), c.status) << c.call;
    EXPECT_EQ(Changed(), c.changed) << c.call;
  }
  const std::vector<double> d = Drawn();
  ASSERT_GE(d.size(), 6u);
  EXPECT_EQ(d[0], CodeDouble(ElementCode::kLegend)) << "the legend comes first";
}

TEST_F(SceneTest, ALegendAfterPlotoptionMakesItsOptionApplicable) {
  ASSERT_EQ(Run("plot(1:3); plotoption('nolegend'); legend('x')"), kOk);
  EXPECT_NE(GetApplicablePlotOptions(Sp()) & kOptionLegend, 0);
  EXPECT_EQ(Sp()->plotOptions & kOptionLegend, 0) << "the option stays as plotoption set it";
}

TEST_F(SceneTest, EveryNativeNeedsACurrentSubplot) {
  for (const char* call : {"legend('x')", "lightangle(0, 0)", "material(1)", "sensor3('s', [0 0 0], 1)",
                           "campos([1 2 3])", "campos()", "camtarget()", "camup()", "camproj()", "camva()",
                           "camdolly([1 0 0])", "campan(0.1, 0)", "camorbit(0.1)", "camroll(0.1)", "camzoom(2)"}) {
    SetCurrentSubplot(rt.block, -1);
    ClearChanged();
    EXPECT_EQ(Run(call), kBadContext) << call;
    EXPECT_FALSE(Changed()) << call;
  }
}

// ---------------------------------------------------------------------------
// Camera commands

TEST_F(SceneTest, CameraPositionAutoManualAndSet) {
  Make3D();
  EXPECT_EQ(Read(&CamposNative), (std::vector<double>{-3, -2, 1}));
  EXPECT_FALSE(Changed()) << "reading changes nothing";

  ASSERT_EQ(Run("campos([1 2 3])"), kOk);
  EXPECT_TRUE(Changed());
  EXPECT_EQ(V3(Sp()->position), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Sp()->cameraFlags & kCameraAutoPosition, 0u);

  ASSERT_EQ(Run("campos('auto')"), kOk);
  EXPECT_NE(Sp()->cameraFlags & kCameraAutoPosition, 0u);
  EXPECT_EQ(V3(Sp()->position), (std::vector<double>{-3, -2, 1})) << "placed by the automatic rule";

  // In perspective the automatic position follows the data; frozen, it stays.
  ASSERT_EQ(Run("camproj('p'); campos('manual')"), kOk);
  const std::vector<double> frozen = V3(Sp()->position);
  EXPECT_EQ(Sp()->cameraFlags & kCameraAutoPosition, 0u);
  ASSERT_EQ(Run("plot3([0 40], [0 20], [0 10])"), kOk);
  ComputeView3D(Sp());
  EXPECT_EQ(V3(Sp()->position), frozen);
  ASSERT_EQ(Run("campos('auto')"), kOk);
  EXPECT_NE(V3(Sp()->position), frozen) << "automatic again, for the larger data";
}

TEST_F(SceneTest, CameraVectorsReadAsColumns) {
  Make3D();
  ASSERT_EQ(Run("camtarget([1 2 3]); camup([0 1 0]);"), kOk);
  EXPECT_EQ(Read(&CamtargetNative), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(Read(&CamupNative), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(Sp()->cameraFlags & (kCameraAutoTarget | kCameraAutoUp), 0u);
  ASSERT_EQ(Run("camtarget('auto'); camup('auto')"), kOk);
  EXPECT_EQ(Sp()->cameraFlags & (kCameraAutoTarget | kCameraAutoUp), kCameraAutoTarget | kCameraAutoUp);
  EXPECT_EQ(Read(&CamupNative), (std::vector<double>{0, 0, 1}));
}

TEST_F(SceneTest, CameraArgumentErrorsChangeNothing) {
  Make3D();
  const std::pair<const char*, StatusCode> kCases[] = {
      {"camtarget([1 2])", kBadSize},
      {"campos([1 2 3 4])", kBadSize},
      {"camup('AUTO')", kUnknownOpt},
      {"campos('Manual')", kUnknownOpt},
      {"camtarget({1, 2, 3})", kWrongType},
      {"camdolly([1 2])", kBadSize},
      {"camdolly({1, 2, 3})", kWrongType},
      // Single numbers are refused, not read as doubles.
      {"camdolly(single([1 2 3]))", kWrongType},
      {"camorbit(0, single(1))", kWrongType},
      {"camzoom(single(2))", kWrongType},
      {"campan(1, [1 2])", kWrongType},
      {"camorbit({1})", kWrongType},
      {"camroll([1 2])", kWrongType},
      {"camproj('x')", kUnknownOpt},
      {"camproj('P')", kUnknownOpt},
      {"camproj(1)", kWrongType},
      {"camva('wide')", kWrongType},
      // Factors and angles that could never be undone.
      {"camzoom(0)", kBadArg},
      {"camzoom(NaN)", kBadArg},
      {"camzoom(-2)", kBadArg},
      {"camzoom(Inf)", kBadArg},
      {"camva(180)", kBadArg},
      {"camva(200)", kBadArg},
      {"camva(NaN)", kBadArg},
      {"camva(-Inf)", kBadArg},
  };
  for (const auto& [call, status] : kCases) {
    const SubplotRecord before = *Sp();
    ClearChanged();
    EXPECT_EQ(Run(call), status) << call;
    EXPECT_FALSE(Changed()) << call;
    EXPECT_EQ(std::memcmp(&before, Sp(), sizeof before), 0) << call << " changed the camera";
  }
}

// Integer, char and logical numbers are read as their double values (the
// engine runs the command again on them): each call moves the camera exactly
// as its double twin does.
TEST_F(SceneTest, CameraNumbersOfOtherClassesAreTheirDoubleValues) {
  Make3D();
  struct Case {
    const char* call;
    const char* twin;
  };
  const Case kCases[] = {
      {"camdolly(int8([1 2 3]))", "camdolly([1 2 3])"},
      {"campos(uint8([1 2 3]))", "campos([1 2 3])"},
      {"camtarget([true false true])", "camtarget([1 0 1])"},
      {"campan(int8(1), 0)", "campan(1, 0)"},
      {"camroll(true)", "camroll(1)"},
      {"camzoom(int8(2))", "camzoom(2)"},
      {"camva(int16(30))", "camva(30)"},
      {"camdolly('abc')", "camdolly([97 98 99])"},
  };
  for (const Case& c : kCases) {
    const SubplotRecord before = *Sp();
    ASSERT_EQ(Run(c.twin), kOk) << c.twin;
    const SubplotRecord want = *Sp();
    std::memcpy(Sp(), &before, sizeof before);
    ClearChanged();
    ASSERT_EQ(Run(c.call), kOk) << c.call;
    EXPECT_TRUE(Changed()) << c.call;
    EXPECT_EQ(std::memcmp(&want, Sp(), sizeof want), 0) << c.call << " moved the camera otherwise";
  }
}

TEST_F(SceneTest, ProjectionAndViewAngle) {
  Make3D();
  EXPECT_EQ(ReadText(&CamprojNative), "orthographic");
  ASSERT_EQ(Run("camproj('p')"), kOk);
  EXPECT_TRUE(Changed());
  EXPECT_EQ(ReadText(&CamprojNative), "perspective");
  ASSERT_EQ(Run("camproj('orthographic'); camproj('perspective')"), kOk);
  EXPECT_TRUE(IsPerspective(Sp()));

  ASSERT_EQ(Run("camva(30)"), kOk);
  const std::vector<double> angle = Read(&CamvaNative);
  ASSERT_EQ(angle.size(), 1u);
  EXPECT_NEAR(angle[0], 30, 0.5);
  ClearChanged();
  (void)Read(&CamvaNative);
  EXPECT_FALSE(Changed());

  // Small and negative angles are orthographic.
  for (const char* call : {"camva(0)", "camva(1e-9)", "camva(-5)"}) {
    ASSERT_EQ(Run("camproj('p')"), kOk);
    ASSERT_EQ(Run(call), kOk) << call;
    EXPECT_FALSE(IsPerspective(Sp())) << call;
    EXPECT_EQ(Read(&CamvaNative), (std::vector<double>{0})) << call;
    EXPECT_EQ(ReadText(&CamprojNative), "orthographic") << call;
  }
}

// A view angle set before anything 3-D is drawn has no angle to scale from;
// the zoom must stay usable for what is drawn next.
TEST_F(SceneTest, AViewAngleBeforeThe3DPlotKeepsTheZoom) {
  ASSERT_EQ(Run("camva(30); plot3([0 4], [0 2], [0 1])"), kOk);
  EXPECT_TRUE(IsPerspective(Sp()));
  EXPECT_EQ(Sp()->zoom, 1);
  EXPECT_GT(std::fabs(Sp()->xScale), 0);
  ASSERT_EQ(Run("camva(20)"), kOk);
  EXPECT_NEAR(Read(&CamvaNative)[0], 20, 0.5);
}

TEST_F(SceneTest, CameraMotions) {
  Make3D();
  const auto norm = [](const double* a, const double* b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); };

  // Orthographic: a dolly moves the target only; in perspective both.
  SubplotRecord was = *Sp();
  ASSERT_EQ(Run("camdolly([1 2 3])"), kOk);
  EXPECT_TRUE(Changed());
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(Sp()->target[a], was.target[a] + a + 1);
    EXPECT_EQ(Sp()->position[a], was.position[a]);
  }
  ASSERT_EQ(Run("camproj('p')"), kOk);
  was = *Sp();
  ASSERT_EQ(Run("camdolly([1 2 3])"), kOk);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(Sp()->position[a], was.position[a] + a + 1);

  // camorbit(0.1): about the up vector (z) only, around the target.
  was = *Sp();
  ASSERT_EQ(Run("camorbit(0.1)"), kOk);
  const double* t = Sp()->target;
  EXPECT_NEAR(Sp()->position[2], was.position[2], 1e-12) << "no elevation change";
  EXPECT_NEAR(norm(Sp()->position, t), norm(was.position, t), 1e-9);
  const double turned = std::atan2(Sp()->position[1] - t[1], Sp()->position[0] - t[0]) -
                        std::atan2(was.position[1] - t[1], was.position[0] - t[0]);
  EXPECT_NEAR(turned, 0.1, 1e-12);
  EXPECT_EQ(V3(Sp()->up), V3(was.up));

  // camorbit(0, 0.1) tilts instead: the height changes, the distance stays.
  was = *Sp();
  ASSERT_EQ(Run("camorbit(0, 0.1)"), kOk);
  EXPECT_GT(std::fabs(Sp()->position[2] - was.position[2]), 1e-3);
  EXPECT_NEAR(norm(Sp()->position, t), norm(was.position, t), 1e-9);

  // campan(a, b) turns the target on the camera's position, a first.
  was = *Sp();
  ASSERT_EQ(Run("campan(0.2, 0)"), kOk);
  const double* p = Sp()->position;
  EXPECT_NEAR(Sp()->target[2], was.target[2], 1e-12);
  EXPECT_NEAR(norm(Sp()->target, p), norm(was.target, p), 1e-9);
  EXPECT_NEAR(std::atan2(Sp()->target[1] - p[1], Sp()->target[0] - p[0]) -
                  std::atan2(was.target[1] - p[1], was.target[0] - p[0]),
              0.2, 1e-12);
  EXPECT_EQ(Sp()->cameraFlags & kCameraAutoTarget, 0u);

  // camroll turns the up vector about the line of sight.
  was = *Sp();
  ASSERT_EQ(Run("camroll(0.3)"), kOk);
  const double* u0 = was.up;
  const double* u1 = Sp()->up;
  const double d[3] = {t[0] - p[0], t[1] - p[1], t[2] - p[2]};
  const double dn = std::hypot(d[0], d[1], d[2]);
  // The components across the line of sight turn by the angle.
  double a0[3], a1[3];
  for (int a = 0; a < 3; ++a) {
    const double along0 = (u0[0] * d[0] + u0[1] * d[1] + u0[2] * d[2]) / dn / dn;
    const double along1 = (u1[0] * d[0] + u1[1] * d[1] + u1[2] * d[2]) / dn / dn;
    a0[a] = u0[a] - along0 * d[a];
    a1[a] = u1[a] - along1 * d[a];
  }
  const double cosine = (a0[0] * a1[0] + a0[1] * a1[1] + a0[2] * a1[2]) /
                        (std::hypot(a0[0], a0[1], a0[2]) * std::hypot(a1[0], a1[1], a1[2]));
  EXPECT_NEAR(std::acos(cosine), 0.3, 1e-9);
  EXPECT_EQ(Sp()->cameraFlags & kCameraAutoUp, 0u);

  // camzoom multiplies the zoom and the pixel scale.
  was = *Sp();
  ASSERT_EQ(Run("camzoom(2)"), kOk);
  EXPECT_EQ(Sp()->zoom, 2 * was.zoom);
  EXPECT_NEAR(Sp()->xScale, 2 * was.xScale, 1e-9 * std::fabs(was.xScale));
  EXPECT_EQ(Sp()->cameraFlags & kCameraAutoZoom, 0u);
}

TEST_F(SceneTest, ReadingCallsLeaveTheFlagSettingCallsSetIt) {
  Make3D();
  for (NativeHandler native : {&CamposNative, &CamtargetNative, &CamupNative}) {
    ClearChanged();
    EXPECT_EQ(Read(native).size(), 3u);
    EXPECT_FALSE(Changed());
  }
  for (const char* call : {"campos([-3 -2 1])", "camtarget('auto')", "camup('manual')", "camproj('o')", "camva(0)"}) {
    ClearChanged();
    ASSERT_EQ(Run(call), kOk) << call;
    EXPECT_TRUE(Changed()) << call;
  }
  // A setting statement leaves nothing to show; with an output the setting.
  ASSERT_EQ(Run("c = campos([1 1 1]); if ~all(c == [1; 1; 1]), error('campos'); end"), kOk);
}

// ---------------------------------------------------------------------------
// Dragging what the natives wrote

// The legend goes to the quarter of the plot area it is dragged into, and
// the next recomputation of the display keeps it there.
TEST(SceneDrags, ALegendDraggedToAnotherCorner) {
  MouseApp app("function draw(px, py)\nplot(0:4, 0:4);\nlegend('diagonal');\n");
  app.Start();
  ASSERT_EQ(GetPlotOptions(app.subplot(0)) & kOptionLegendCorner, 0) << "top right by default";
  const double* p = app.subplot(0)->plotRect;
  LegendLayout box{};
  const bool frame = (GetPlotOptions(app.subplot(0)) & kOptionFrame) != 0;
  ComputeLegendLayout(app.subplot(0), 1, 8, reinterpret_cast<const uint8_t*>("diagonal"), frame, app.block()->device,
                      app.block()->deviceContext, &box);
  EXPECT_EQ(app.host.MouseDown(app.instance, box.centreX, box.centreY), kOk);
  ASSERT_EQ(app.block()->manipulatedSubplot, 0) << "the press found the legend";
  const double left = std::min(p[0], p[1]) + 20, bottom = std::max(p[2], p[3]) - 20;
  EXPECT_EQ(app.host.MouseDrag(app.instance, left, bottom), kRepaintNeeded);
  EXPECT_EQ(app.host.MouseUp(app.instance), kRepaintNeeded);
  EXPECT_EQ(GetPlotOptions(app.subplot(0)) & kOptionLegendCorner, kOptionLegendCorner) << "lower left";
  ASSERT_EQ(app.host.Update(app.instance), kOk);
  EXPECT_EQ(GetPlotOptions(app.subplot(0)) & kOptionLegendCorner, kOptionLegendCorner);
}

// A point with id 7 on the side of the origin that faces the camera, and a
// sphere sensor of the same id around the origin: dragging the point moves
// it over the sphere through the picked point.
TEST(SceneDrags, ASphereSensorDragged) {
  MouseApp app(
      "function draw(px, py)\nplot3([-3 3], [-3 3], [-3 3]);\nplot3(-px, -py, 0, 'o', 7);\n"
      "sensor3('s', [0 0 0], 7);\n");
  app.Item(kItemMouseDrag, 7, "move", "function [a, b, c] = move(p)\na = p(1); b = p(2); c = p(3);\n", {18},
           {kN, kM, kO});
  app.Start();
  SubplotRecord* sp = app.subplot(0);
  ASSERT_EQ(sp->is3D, 1);
  double x = -2, y = -2, z = 0, X = 0, Y = 0;
  DataToPixel(sp, &x, &y, &z, 1, &X, &Y, nullptr);
  ASSERT_EQ(app.host.MouseDown(app.instance, X, Y), kRepaintNeeded);
  ASSERT_EQ(app.block()->event.element, 7) << "the press found the point";
  const double radius = std::hypot(2.0, 2.0);
  for (const double dx : {-2.0, -5.0}) {
    (void)app.host.MouseDrag(app.instance, X + dx, Y + 2);
    const double n = app.Value(kN), m = app.Value(kM), o = app.Value(kO);
    EXPECT_NEAR(std::hypot(n, m, o), radius, 1e-9) << dx;
    const double moved = std::hypot(n + 2, m + 2, o);
    EXPECT_GT(moved, 1e-3) << dx;
    EXPECT_LT(moved, 1) << dx << ": a short drag moves the point a little";
  }
  (void)app.host.MouseUp(app.instance);
}

}  // namespace
