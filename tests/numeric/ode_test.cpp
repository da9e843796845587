// The Runge-Kutta pairs of ode45 and ode23 checked for transcription errors,
// and the solver's re-entry: whatever ends an integration between two calls
// of the derivative leaves nothing of the solver on the stack; the event
// integrator carried in a saved engine state into engines with the same and
// with other native tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"
#include "tools/imagewriter.h"

namespace {

// Every consistency condition a pair and its dense output must meet; a
// mistyped coefficient breaks at least one of them.
TEST(OdeTableau, PairsAreConsistent) {
  struct Case {
    const char* name;
    const RungeKuttaTableau* tab;
  };
  const Case kCases[] = {{"Dormand-Prince", &kDormandPrince54}, {"Bogacki-Shampine", &kBogackiShampine32}};
  for (const Case& c : kCases) {
    const RungeKuttaTableau& t = *c.tab;
    const int stages = t.nA + 2;
    // Row i of A (stage i+2) sums to its node.
    for (int i = 0; i < t.nA; ++i) {
      double sum = 0;
      for (int j = 0; j < t.nA; ++j) sum += t.a[j * t.nA + i];
      EXPECT_NEAR(sum, t.c[i], 1e-15) << c.name << " row " << i;
    }
    // The last node is 1: the propagated solution is the last stage's point.
    EXPECT_EQ(t.c[t.nA - 1] == 1.0, t.nA == 5) << c.name;
    double bSum = 0, eSum = 0;
    for (int j = 0; j <= t.nA; ++j) bSum += t.b[j];
    for (int j = 0; j < stages; ++j) eSum += t.e[j];
    EXPECT_NEAR(bSum, 1, 1e-15) << c.name;
    EXPECT_NEAR(eSum, 0, 1e-15) << c.name;
    // theta = 1 of the dense output is y_new: each row sums to its weight,
    // the first-same-as-last stage's row to 0.
    for (int j = 0; j < stages; ++j) {
      double sum = 0;
      for (int m = 0; m < t.nD; ++m) sum += t.bi[j * t.nD + m];
      EXPECT_NEAR(sum, j <= t.nA ? t.b[j] : 0.0, 1e-14) << c.name << " stage " << j;
    }
    // Second order of the weights: sum of b(j) c(j) = 1/2 (c of stage 1 is 0).
    double bc = 0;
    for (int j = 1; j <= t.nA; ++j) bc += t.b[j] * t.c[j - 1];
    EXPECT_NEAR(bc, 0.5, 1e-15) << c.name;
  }
  EXPECT_EQ(kDormandPrince54.refine, 4);
  EXPECT_EQ(kBogackiShampine32.refine, 1);
}

NativeFunctionRecord Named(NativeHandler handler, const char* name, const void* selector = nullptr) {
  NativeFunctionRecord r{};
  r.handler = handler;
  r.userData = const_cast<void*>(selector);
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.minInputs = 0;
  r.maxInputs = kAnyCount;
  r.maxOutputs = 5;
  return r;
}

int gCalls = 0;
int gFailAt = 0;
bool gBrake = false;

// slope(t, y): -y, or an error or a break at the call told.
[[nodiscard]] StatusCode SlopeNative(EngineContext* ctx, int nargin, int, void*) {
  if (nargin != 2) return kIllegal;
  ++gCalls;
  if (gCalls == gFailAt) return kBadArg;
  if (gBrake) ctx->breakPending = 1;
  int32_t m = 0, n = 0;
  double *re = nullptr, *im = nullptr;
  if (StatusCode st = GetDoubleMatrixArg(ctx, 0, &m, &n, &re, &im); st != kOk) return st;
  const double y = re[0];
  (void)DropArgsUnderResults(ctx, 0, 2);
  return PushRealScalar(ctx, -y);
}

class OdeSolver : public StackFixture {
 protected:
  OdeSolver() : StackFixture({.blockCells = 256 * 1024, .messages = true}) {}
  void SetUp() override {
    StackFixture::SetUp();
    records[0] = Named(nullptr, "odetest");
    records[1] = Named(&OdesetNative, "odeset");
    records[2] = Named(&HandleOdeSolver, "ode45", &kDormandPrince54);
    records[3] = Named(&HandleOdeSolver, "ode23", &kBogackiShampine32);
    records[4] = Named(&SlopeNative, "slope");
    ASSERT_EQ(InstallNativeLibrary(ctx, records, false), kOk);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    gCalls = gFailAt = 0;
    gBrake = false;
  }
  void TearDown() override {
    ctx->breakPending = 0;
    StackFixture::TearDown();
  }
  NativeFunctionRecord records[6]{};
};

TEST_F(OdeSolver, EndingEarlyLeavesTheStackAsBeforeTheCall) {
  struct Case {
    const char* command;
    int failAt;
    bool brake;
    StatusCode want;
    const char* control;
  };
  const char* kCaught = "try, X = 1; catch, end";
  const Case kCases[] = {
      // The first derivative, a stage inside the first step, a later step.
      {"try, [T, Y] = ode45(@slope, [0 1], 1); catch, end", 1, false, kOk, kCaught},
      {"try, [T, Y] = ode45(@slope, [0 1], 1, odeset('Refine', 2)); catch, end", 4, false, kOk, kCaught},
      {"try, [T, Y] = ode23(@slope, [0 1], 1); catch, end", 20, false, kOk, kCaught},
      // Wrong results: a derivative of another length, no result at all.
      {"try, [T, Y] = ode45(@(t, y) [y; y], [0 1], 1); catch, end", 0, false, kOk, kCaught},
      {"try, [T, Y] = ode23(@disp, [0 1], 1); catch, end", 0, false, kOk, kCaught},
      // The output function fails, or answers what is no truth value.
      {"try, [T, Y] = ode23(@slope, [0 1], 1, odeset('OutputFcn', @(t, y) slope(t))); catch, end", 0, false, kOk,
       kCaught},
      {"try, [T, Y] = ode23(@slope, [0 1], 1, odeset('OutputFcn', @(t, y) {1})); catch, end", 0, false, kOk, kCaught},
      {"[T, Y] = ode45(@slope, [0 1], 1);", 0, true, kHalted, "error('stop');"},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    (void)Command(c.control);
    const int32_t want = ctx->descLength;
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
    gCalls = 0;
    gFailAt = c.failAt;
    gBrake = c.brake;
    EXPECT_EQ(Command(c.command), c.want) << c.command;
    if (c.failAt > 0) {
      EXPECT_EQ(gCalls, c.failAt) << c.command;
    }
    EXPECT_EQ(ctx->descLength, want) << c.command;
    ctx->breakPending = 0;
    gBrake = false;
  }
}

// The counts of the solve: one call of f for the start, nA + 1 per step
// thanks to the first-same-as-last stage, and rows 1 + Refine per accepted step.
TEST_F(OdeSolver, EvaluationsAndRowsFollowTheSteps) {
  ASSERT_EQ(Command("[T, Y] = ode45(@slope, [0 1], 1);"
                    "if abs(Y(end) - exp(-1)) > 1e-4, error('far'), end"),
            kOk);
  const int steps = (gCalls - 1) / 6;
  EXPECT_EQ((gCalls - 1) % 6, 0);
  gCalls = 0;
  ASSERT_EQ(Command("[T, Y] = ode23(@slope, [0 1], 1, odeset('Refine', 3));"
                    "if T(end) ~= 1 || mod(numel(T) - 1, 3) ~= 0, error('rows'), end"),
            kOk);
  EXPECT_EQ((gCalls - 1) % 3, 0);
  EXPECT_GT(steps, 0);
}

// An event problem whose results, kept in R, cover the located events, the
// actions and the solution's end.
constexpr char kEventProblem[] =
    "o = odeset('Events', @ground, 'EventTime', [1 0.5], 'MinStep', 1e-9, "
    "'OnEvent', @(t, y, ie) [0; -0.8 * y(2)] * (ie > 0));"
    "[t, y, te, ye, ie] = ode45(@(t, y) [y(2); -9.81], [0 3], [10; 0], o);"
    "R = [te; ye(:); ie; numel(t); y(end, :).'];";

// The integrator is compiled in the engine that first runs it and is part of
// the state saved from there. A fresh engine that loads the state, with the
// same tables or with another library in front of them (which renumbers
// every native), gives the same results.
TEST_F(OdeSolver, EventIntegratorSurvivesASavedStateWithSameAndOtherTables) {
  const char* ground =
      "function [v, terminal, direction] = ground(t, y)\nv = y(1); terminal = false; direction = -1;\n";
  ASSERT_EQ(
      DeclareAndCompileFunction(ctx, "ground", nullptr, 0, ground, static_cast<int32_t>(std::strlen(ground)), 1, false),
      kOk);
  ASSERT_EQ(Command(kEventProblem), kOk) << CurrentErrorText();
  ASSERT_EQ(Command("Saved = R; if numel(Saved) < 10, error('too few events'), end"), kOk) << CurrentErrorText();
  std::vector<uint8_t> image;
  SaveEngineState(ctx, &image);

  NativeFunctionRecord front[3]{};
  front[0] = Named(nullptr, "@front");
  front[1] = Named(&SlopeNative, "frontslope");
  for (const bool otherTables : {false, true}) {
    std::vector<uint64_t> cells(256 * 1024);
    EngineContext* fresh = nullptr;
    StartEngine(cells, &fresh);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(InstallNativeLibrary(fresh, kEngineMessageTables, false), kOk);
    ASSERT_EQ(InstallNativeLibrary(fresh, records, false), kOk);
    if (otherTables) {
      ASSERT_EQ(InstallNativeLibrary(fresh, front, true), kOk);
    }
    ASSERT_EQ(LoadImageFromMemory(fresh, image), kOk);
    std::swap(ctx, fresh);
    EXPECT_EQ(Command(std::string(kEventProblem) +
                      "if numel(R) ~= numel(Saved) || any(R ~= Saved), error('the results differ'), end"),
              kOk)
        << "other tables " << otherTables << ": " << CurrentErrorText();
    std::swap(ctx, fresh);
  }
}

}  // namespace
