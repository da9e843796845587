// LAPACK opened at the first call that needs it, in a process that does not
// link it, as the console host: nothing before that call opens it, the
// opened library still reports illegal arguments through the system's error
// routine, and when the library does not open the natives' calls and the
// core's products and solves go on with the own kernels.
#include "numeric/lapacklibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "numeric/coreoperators.h"
#include "numeric/numeric.h"
#include "tests/engine/stack_fixture.h"

namespace {

// Whether any object of the process is a BLAS or LAPACK library.
bool BlasIsLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("blas") != std::string::npos || name.find("lapack") != std::string::npos)
          *static_cast<bool*>(out) = true;
        return 0;
      },
      &found);
  return found;
}

class LapackLibraryTest : public StackFixture {
 protected:
  LapackLibraryTest() : StackFixture({.blockCells = 1 << 18, .messages = true}) {}
  void SetUp() override { Fresh(); }
  void TearDown() override { numeric::SetLapackLibraryFile(nullptr); }

  // A fresh engine with a base frame for the commands' variables.
  void Fresh() {
    Reset();
    ASSERT_EQ(ResetEngineToBaseFrame(ctx), kOk);
  }

  void PushSquare(int n, bool complex) {
    double *re = nullptr, *im = nullptr;
    ASSERT_EQ(PushDoubleMatrix(ctx, n, n, &re, complex ? &im : nullptr), kOk);
    for (int k = 0; k < n * n; ++k) {
      re[k] = (k * 7 % 11) - 5 + (k % (n + 1) == 0 ? 20 : 0);
      if (im) im[k] = (k * 3 % 5) - 2;
    }
  }
};

// Small values and small matrices never need the library; the first native
// on a matrix and the first large product open it.
TEST_F(LapackLibraryTest, OpensAtTheFirstCallThatNeedsIt) {
  ASSERT_FALSE(BlasIsLoaded()) << "the test process must not link BLAS";
  ASSERT_EQ(Command("u = (1:4)'; a = u * u'; a = a * a; b = (a + 4 * u * u') \\ u;"), kOk) << CurrentErrorText();
  ASSERT_EQ(PushRealScalar(ctx, 4), kOk);
  ASSERT_EQ(HandleLapackDet(ctx, 1, 1, nullptr), kOk);
  EXPECT_EQ(TopScalar(), 4);
  EXPECT_FALSE(BlasIsLoaded());

  ASSERT_EQ(Command("u = (1:40)'; p = u * u'; p = p * p; s = p(1, 1);"), kOk) << CurrentErrorText();
  EXPECT_EQ(BaseScalar("s"), 22140);
  EXPECT_TRUE(BlasIsLoaded());
  Fresh();
  ASSERT_EQ(PushDoubleMatrix(ctx, 2, 2, nullptr, nullptr), kOk);
  double* re = nullptr;
  int32_t m = 0, n = 0;
  ASSERT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &n, &re, nullptr), kOk);
  re[0] = 3, re[1] = 1, re[2] = 4, re[3] = 2;
  ASSERT_EQ(HandleLapackDet(ctx, 1, 1, nullptr), kOk);
  EXPECT_DOUBLE_EQ(TopScalar(), 2);
}

// The executable's xerbla_ takes the library's reports even though nothing it
// links refers to it: an illegal argument prints nothing and becomes 12.
TEST_F(LapackLibraryTest, IllegalArgumentsReachTheSystemsErrorRoutine) {
  ASSERT_NE(numeric::OpenLapack(), nullptr);
  int n = -1, one = 1, info = 0, ipiv = 0;
  double a = 0, b = 0;
  numeric::ClearLapackError();
  testing::internal::CaptureStderr();
  numeric::Lapack().dgesv_(&n, &one, &a, &one, &ipiv, &b, &one, &info);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const char* routine = nullptr;
  int parameter = 0;
  EXPECT_EQ(numeric::LapackStatus(&routine, &parameter), kIllegal);
  EXPECT_STREQ(routine, "DGESV");
  EXPECT_EQ(parameter, 1);
  numeric::ClearLapackError();
}

// The core definitions the hand-over gives inv, det and the divisions to.
StatusCode CoreInv(EngineContext* ctx, int, int, void*) { return CallCoreOperator<&CoreOperators::inv>(ctx); }
StatusCode CoreDet(EngineContext* ctx, int, int, void*) { return CallCoreOperator<&CoreOperators::det>(ctx); }
StatusCode CoreMldivide(EngineContext* ctx, int, int, void*) { return CallCoreOperator<&CoreOperators::mldivide>(ctx); }
StatusCode CoreMrdivide(EngineContext* ctx, int, int, void*) { return CallCoreOperator<&CoreOperators::mrdivide>(ctx); }

// The run's record of a name, as the engine calls it.
const NativeFunctionRecord* LapackRecord(const char* name) {
  for (const NativeFunctionRecord* r = GetLapackNativeTable(); r->name[0] != 0; ++r)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

// A library that does not open, or lacks a routine: each call goes to the
// static native of its name (the core's definition for inv, det and the
// divisions) on its arguments as they came, so the results are the own
// kernels' to the bit, and the first such call says so once on descriptor 2.
// A call only LAPACK answers fails with RVO:noLapack naming the cause and
// leaves its arguments as they came. Products and solves take the kernels,
// and the library opens again once it can.
TEST_F(LapackLibraryTest, ALibraryThatDoesNotOpenHandsTheCallsToTheOwnNatives) {
  // kComplex: the (first) argument is complex.
  enum Input { kGeneral, kComplex, kPositive, kSystem };
  struct Case {
    const char* name;
    NativeHandler own;
    int nargin, nargout;
    Input input;
  };
  const Case kCases[] = {
      {"inv", &CoreInv, 1, 1, kGeneral},
      {"det", &CoreDet, 1, 1, kComplex},
      {"mldivide", &CoreMldivide, 2, 1, kSystem},
      {"mldivide", &CoreMldivide, 2, 1, kComplex},
      {"mrdivide", &CoreMrdivide, 2, 1, kSystem},
      {"lu", &LuNative, 1, 3, kComplex},
      {"chol", &CholNative, 1, 1, kPositive},
      {"eig", &EigNative, 1, 2, kGeneral},
      {"svd", &SvdNative, 1, 3, kGeneral},
      {"qr", &QrNative, 1, 3, kComplex},
      {"schur", &SchurNative, 1, 2, kGeneral},
      {"hess", &HessNative, 1, 2, kComplex},
      {"balance", &BalanceNative, 1, 2, kGeneral},
      {"pinv", &PinvNative, 1, 1, kComplex},
      {"rank", &RankNative, 1, 1, kGeneral},
      {"orth", &OrthNative, 1, 1, kGeneral},
      {"null", &NullNative, 1, 1, kGeneral},
      {"sqrtm", &MatrixFunctionNative, 1, 2, kPositive},
      {"logm", &MatrixFunctionNative, 1, 1, kPositive},
  };
  struct Refused {
    const char* name;
    int nargin, nargout;
  };
  const Refused kRefused[] = {{"qz", 2, 4}, {"rcond", 1, 1}, {"eig", 2, 2}};
  struct Library {
    const char* file;
    const char* cause;
  };
  const Library kLibraries[] = {{"librvo-absent.so.0", "librvo-absent.so.0"},
                                {"libm.so.6", "libm.so.6 has no routine dgetrf_"}};
  auto push = [&](Input input, int nargin) {
    PushSquare(5, input == kComplex);
    if (input == kPositive) {
      // Symmetric with a dominant diagonal.
      double* re = nullptr;
      int32_t m = 0, n = 0;
      ASSERT_EQ(GetDoubleMatrixArg(ctx, 0, &m, &n, &re, nullptr), kOk);
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < i; ++j) re[i * 5 + j] = re[j * 5 + i];
    }
    if (nargin == 2) PushSquare(5, false);
  };
  for (const Library& library : kLibraries) {
    numeric::SetLapackLibraryFile(library.file);
    EXPECT_EQ(numeric::OpenLapack(), nullptr) << library.file;
    std::string told;
    for (const Case& c : kCases) {
      const NativeFunctionRecord* r = LapackRecord(c.name);
      ASSERT_NE(r, nullptr) << c.name;
      Fresh();
      CaptureDescriptor(kStderrDescriptor, &told);
      push(c.input, c.nargin);
      const StatusCode st = r->handler(ctx, c.nargin, c.nargout, r->userData);
      const Snapshot handed = Take();
      Fresh();
      push(c.input, c.nargin);
      EXPECT_EQ(c.own(ctx, c.nargin, c.nargout, r->userData), kOk) << c.name;
      EXPECT_EQ(st, kOk) << c.name << ": " << CurrentErrorText();
      EXPECT_TRUE(Take() == handed) << c.name;
    }
    // Told once, with the cause, however many calls took the road.
    const std::string notice = std::string(
                                   "The LAPACK library is not available; its natives use the numerical "
                                   "library's own kernels: ") +
                               library.cause;
    EXPECT_EQ(told.find(notice), 0u) << told;
    EXPECT_EQ(told.find("not available", notice.size()), std::string::npos) << told;
    for (const Refused& c : kRefused) {
      const NativeFunctionRecord* r = LapackRecord(c.name);
      Fresh();
      push(kGeneral, c.nargin);
      const Snapshot before = Take();
      EXPECT_LT(r->handler(ctx, c.nargin, c.nargout, r->userData), 0) << c.name;
      EXPECT_TRUE(Take() == before) << c.name;
      const std::string text = CurrentErrorText();
      EXPECT_EQ(text.find(std::string("The LAPACK library is not available: ") + library.cause), 0u)
          << c.name << ": " << text;
    }
    Fresh();
    // A product and a solve of order 40, past the sizes where the library would take them.
    ASSERT_EQ(Command("u = (1:40)'; A = u * u'; P = A * A; s = P(40, 1);"
                      "for k = 1:40, A(k, k) = A(k, k) + 1000; end; x = A \\ u; d = A * x - u; r = d' * d;"),
              kOk)
        << CurrentErrorText();
    EXPECT_EQ(BaseScalar("s"), 40 * 22140) << library.file;
    EXPECT_LT(BaseScalar("r"), 1e-20) << library.file;
  }
  numeric::SetLapackLibraryFile(nullptr);
  Fresh();
  PushSquare(5, false);
  EXPECT_EQ(HandleLapackInv(ctx, 1, 1, nullptr), kOk);
}

}  // namespace
