// LAPACK opened at the first call that needs it, in a process that does not
// link it, as the console host: nothing before that call opens it, the
// opened library still reports illegal arguments through the system's error
// routine, and a library that does not open fails the natives with a message
// naming the cause while the core's products and solves go on without it.
#include "numeric/lapacklibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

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

// A library that does not open, or lacks a routine: each native fails with
// RVO:noLapack naming the cause and leaves its arguments exactly as they
// came (placeholders gone, an argument made complex real again); products and
// solves take the kernels; the library opens again once it can.
TEST_F(LapackLibraryTest, ALibraryThatDoesNotOpenFailsTheNativesClearly) {
  struct Case {
    const char* what;
    NativeHandler native;
    int nargout;
    bool complex;
  };
  const Case kCases[] = {
      {"inv", &HandleLapackInv, 1, false},     {"lu", &HandleLapackLu, 3, true}, {"eig", &HandleLapackEig, 2, false},
      {"svd", &HandleLapackSvd, 3, false},     {"qr", &HandleLapackQr, 3, true}, {"chol", &HandleLapackChol, 1, false},
      {"schur", &HandleLapackSchur, 2, false},
  };
  struct Library {
    const char* file;
    const char* cause;
  };
  const Library kLibraries[] = {{"librvo-absent.so.0", "librvo-absent.so.0"},
                                {"libm.so.6", "libm.so.6 has no routine dgetrf_"}};
  for (const Library& library : kLibraries) {
    numeric::SetLapackLibraryFile(library.file);
    EXPECT_EQ(numeric::OpenLapack(), nullptr) << library.file;
    for (const Case& c : kCases) {
      Fresh();
      PushSquare(5, c.complex);
      const Snapshot before = Take();
      const StatusCode st = c.native(ctx, 1, c.nargout, nullptr);
      EXPECT_LT(st, 0) << c.what;
      EXPECT_TRUE(Take() == before) << c.what;
      const std::string text = CurrentErrorText();
      EXPECT_NE(text.find("The LAPACK library is not available"), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find(library.cause), std::string::npos) << c.what << ": " << text;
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
