// The break key during long numerical work: every native of the numerical
// library, the core's matrix operators and the control responses that may run
// long ask the host's break test as they work. A break answered at the
// second question the native asks ends the call with 501 at once (no further
// question), and the engine runs the next command. LAPACK is kept closed, so
// that the own kernels answer as they do without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/corelib.h"
#include "engine/engine.h"
#include "numeric/numeric.h"
#include "runtime/nativetable.h"

namespace {

// The host's break test: answers a break at question `at` (0: never) and
// counts the questions.
struct BreakKey {
  int asked = 0;
  int at = 0;
};

bool AskBreakKey(void* data) {
  auto* key = static_cast<BreakKey*>(data);
  ++key->asked;
  return key->at > 0 && key->asked >= key->at;
}

class BreakPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    numeric::SetLapackLibraryFile("librvo-absent.so.0");
    ASSERT_EQ(InitEngineContext(block.data(), block.size() * sizeof(double), &ctx), kOk);
    ASSERT_EQ(InstallCoreLibrary(ctx, GetCoreLibraryTable()), kOk);
    ASSERT_EQ(InstallNativeLibrary(ctx, kEngineMessageTables, false), kOk);
    ASSERT_EQ(InstallStaticNativeTable(ctx, false), kOk);
    SetBreakPollCallback(ctx, &AskBreakKey, &key);
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }
  void TearDown() override { numeric::SetLapackLibraryFile(nullptr); }

  // Compiles and runs one command line with the break key answering at
  // question `at` of the run; the questions asked are in key.asked.
  StatusCode Run(const std::string& text, int at) {
    key = {0, at};
    StatusCode st = EvaluateCommandLine(ctx, text.data(), static_cast<int32_t>(text.size()), true);
    while (st == kSuspended) st = RunInterpreter(ctx, 0);
    if (st != kOk) (void)UnwindFrames(ctx, 0);
    return st;
  }

  std::vector<double> block = std::vector<double>(size_t{1} << 25);
  EngineContext* ctx = nullptr;
  BreakKey key;
};

TEST_F(BreakPollTest, LongNativesStopAtTheBreakAndTheEngineGoesOn) {
  struct Case {
    const char* setup;
    const char* call;
  };
  const Case kCases[] = {
      // Eigenvalues, Schur forms, factorisations and decompositions.
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "e = eig(A);"},
      {"A = mod((1:150)' * (1:150), 13); S = A + A';", "[V, D] = eig(S);"},
      {"A = mod((1:150)' * (1:150), 13) + 1i * eye(150);", "e = eig(A);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "[U, T] = schur(A);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "[P, H] = hess(A);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "[U, S, V] = svd(A);"},
      {"A = mod((1:150)' * (1:150), 13) + 1i * eye(150);", "s = svd(A);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "[Q, R, E] = qr(A);"},
      {"A = mod((1:250)' * (1:250), 13) + eye(250);", "[L, U, P] = lu(A);"},
      {"A = mod((1:300)' * (1:300), 13); S = A * A' + eye(300);", "R = chol(S);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "X = pinv(A);"},
      {"A = mod((1:150)' * (1:150), 13) + 200 * eye(150);", "X = sqrtm(A);"},
      {"A = mod((1:150)' * (1:150), 13) + 200 * eye(150);", "X = logm(A);"},
      {"A = (mod((1:150)' * (1:150), 13) - 6) / 100;", "X = expm(A);"},
      {"A = -mod((1:60)' * (1:60), 7) - 60 * eye(60);", "X = lyap(A, eye(60));"},
      {"A = -mod((1:60)' * (1:60), 7) - 60 * eye(60);", "[X, L] = care(A, eye(60), eye(60));"},
      // Roots and polynomials.
      {"p = 1:400;", "r = roots(p);"},
      {"p = (1:150) + 1i;", "r = roots(p);"},
      {"A = mod((1:150)' * (1:150), 13) + eye(150);", "c = poly(A);"},
      {"r = 1:4000;", "c = poly(r);"},
      // The core's operators on the own kernels.
      {"A = mod((1:200)' * (1:200), 13) + 200 * eye(200); b = (1:200)';", "x = A \\ b;"},
      {"A = mod((1:200)' * (1:200), 13) + 200 * eye(200); b = (1:200)';", "x = b' / A;"},
      {"A = mod((1:200)' * (1:200), 13) + 200 * eye(200);", "X = inv(A);"},
      {"A = mod((1:200)' * (1:200), 13) + 200 * eye(200);", "d = det(A);"},
      {"A = mod((1:200)' * (1:200), 13);", "P = A * A;"},
      {"A = mod((1:100)' * (1:100), 13) / 1000;", "P = A ^ 20;"},
      // Sorts, interpolation and element-by-element functions.
      {"x = mod((1:3e5) * 7919, 1000003);", "s = sort(x);"},
      {"x = mod((1:1e5) * 7919, 100003);", "[s, k] = sort(x + 1i);"},
      {"x = mod((1:3e5) * 7919, 1000003);", "u = unique(x);"},
      {"q = mod((1:3e5) * 7919, 999) + 1;", "y = interp1(1:1000, sin(1:1000), q);"},
      {"x = mod((1:3e5) * 7919, 1000) / 1000;", "y = erfinv(x);"},
      {"x = mod((1:3e5) * 7919, 1000) / 1000;", "y = icdf('beta', x, 2, 3);"},
      // Text and statistics whose work is a product of their sizes.
      {"t = repmat('a', 1, 4000); p = t(1:2000);", "k = findstr(t, p);"},
      {"X = mod((1:300)' * (1:300), 13);", "C = cov(X);"},
      {"b = num2cell(char(100 + mod((1:3e5) * 7, 60000)));", "c = sort(b);"},
      {"b = num2cell(char(100 + mod((1:3e5) * 7, 60000)));", "c = unique(b);"},
      // Control: time and frequency responses, conversions and margins.
      {"d = 1:400;", "[y, t] = impulse(1, d);"},
      {"d = 1:400;", "[y, t] = step(1, d);"},
      {"d = [1 zeros(1, 999) 0.5];", "[y, t] = dstep(1, d, 1, responseset('Range', [0 3e4]));"},
      {"A = -eye(300) + diag(ones(1, 299), 1); b = ones(300, 1); c = ones(1, 300);", "[y, t] = step(A, b, c, 0);"},
      {"d = 1:400; w = (1:1e5) / 1e3;", "[m, w] = bodemag(1, d, w);"},
      {"A = -eye(150) + diag(ones(1, 149), 1); b = ones(150, 1); c = ones(1, 150);", "[m, w] = bodemag(A, b, c, 0);"},
      {"d = 1:400; w = (1:1e5) / 1e3;", "[re, im, w] = nyquist(1, d, w);"},
      {"d = [1 zeros(1, 1999) 0.5];", "[gm, pm] = dmargin(0.1, d);"},
      {"d = 1:200;", "[numd, dend] = c2dm(1, d, 0.1);"},
      {"A = -eye(120) + diag(ones(1, 119), 1); b = ones(120, 1); c = ones(1, 120);", "[num, den] = ss2tf(A, b, c, 0);"},
  };
  // A command of the same shape that does no numerical work: the questions
  // the machine asks on its own.
  ASSERT_EQ(Run("z = 0;", 0), kOk);
  const int own = key.asked;
  for (const Case& c : kCases) {
    // Each case has the block to itself.
    if (Run(std::string("clear; ") + c.setup, 0) != kOk) {
      ADD_FAILURE() << c.setup;
      continue;
    }
    const int at = own + 2;
    EXPECT_EQ(Run(c.call, at), kHalted) << c.call << " asked " << key.asked << " times";
    EXPECT_EQ(key.asked, at) << c.call << ": the break answered, the work went on asking";
    EXPECT_EQ(Run("z = 6 * 7; assert(z == 42);", 0), kOk) << c.call;
  }
}

// Without a break the natives finish, having asked as they went.
TEST_F(BreakPollTest, WithoutABreakTheWorkFinishes) {
  ASSERT_EQ(Run("z = 0;", 0), kOk);
  const int own = key.asked;
  EXPECT_EQ(Run("r = roots(1:200); assert(numel(r) == 199);", 0), kOk);
  EXPECT_GT(key.asked, own + 1);
}

}  // namespace
