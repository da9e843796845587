// Library files found through the search path: candidate names in order,
// patterns, untrusted schemes, overlong candidates, and the `path` native.
#include "engine/searchpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/stack_fixture.h"

namespace {

// Holds every candidate the fake reader was offered, in the order it was offered. SetUp and
// Candidates clear it, so each check sees only the names from its own call.
std::vector<std::string> gTried;
std::string gAccept;  // the candidate the fake file system holds

// Records the candidate and refuses any name that differs from gAccept. For the accepted name it
// copies "function f\n" without its terminator, 11 bytes, and sets *length to 11. The bool
// argument is ignored.
[[nodiscard]] StatusCode FakeReader(const char* candidate, bool, char* buffer, int32_t size, int32_t* length) {
  gTried.push_back(candidate);
  if (gAccept != candidate) return kFileNotFound;
  const char text[] = "function f\n";
  // sizeof text counts the terminating NUL, 12 bytes, so the buffer must hold 12 bytes although
  // only 11 are copied. The tests' 64-byte buffers pass.
  if (size < static_cast<int32_t>(sizeof text)) return kDataStackFull;
  std::memcpy(buffer, text, sizeof text - 1);
  *length = sizeof text - 1;
  return kOk;
}

// The search path is reset in both SetUp and TearDown, so a path one test sets never reaches the
// next test.
class SearchPath : public StackFixture {
 protected:
  void SetUp() override {
    StackFixture::SetUp();
    ResetSearchPath();
    gTried.clear();
    gAccept.clear();
  }
  void TearDown() override { ResetSearchPath(); }

  // The builder's status is dropped and no found buffer is given. Only the order of names offered
  // to FakeReader is returned.
  std::vector<std::string> Candidates(const char* name, const char* suffix, const char* hint = nullptr) {
    gTried.clear();
    char buffer[64];
    int32_t length = 0;
    bool untrusted = false;
    // Found or not, only the names tried count here.
    (void)BuildSearchPathCandidates(name, suffix, hint, nullptr, FakeReader, buffer, sizeof buffer, &length,
                                    &untrusted);
    return gTried;
  }
};

// Each case sets its path and separator, then compares the names tried for "x". The separator
// joins a plain entry to the file: "." with '\\' gives ".\\x.rvl". An entry ending in '/' is not
// given a second one ("a/" gives "a/x"). The pattern cases show that %b gives "x", %s gives
// ".rvl", %f gives "x.rvl" and %% gives "%". An unknown "%z" stays as written. A hint's directory
// is tried before the path ("lib/sub/x.rvl"), and a hint without one puts the bare name first.
TEST_F(SearchPath, CandidatesInOrder) {
  struct Case {
    const char* path;
    char separator;
    const char* hint;
    const char* suffix;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"lib/%f;.", '\\', nullptr, "rvl", {"lib/x.rvl", ".\\x.rvl"}},
      {";", '/', nullptr, "rvl", {"x.rvl"}},
      {"a/;b", '/', nullptr, nullptr, {"a/x", "b/x"}},
      {"d/%b.txt;e/%b%s;100%%/%f;q%z", '/', nullptr, "rvl", {"d/x.txt", "e/x.rvl", "100%/x.rvl", "q%z/x.rvl"}},
      {"p", '/', "lib/sub/other.rvl", "rvl", {"lib/sub/x.rvl", "p/x.rvl"}},
      {"p", '/', "nodir", "rvl", {"x.rvl", "p/x.rvl"}},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(SetSearchPath(c.path, static_cast<int>(std::strlen(c.path)), nullptr, 0), kOk);
    SetPathSeparator(c.separator);
    EXPECT_EQ(Candidates("x", c.suffix, c.hint), c.want) << c.path;
  }
}

// The 300-character entry makes a candidate that is never offered to the reader. The next entry is
// still tried.
TEST_F(SearchPath, OverlongCandidatesAreSkipped) {
  const std::string longDir(300, 'd');
  const std::string path = longDir + ";short";
  ASSERT_EQ(SetSearchPath(path.c_str(), static_cast<int>(path.size()), nullptr, 0), kOk);
  EXPECT_EQ(Candidates("x", "rvl"), (std::vector<std::string>{"short/x.rvl"}));
}

TEST_F(SearchPath, TheReaderDecides) {
  ASSERT_EQ(SetSearchPath("http://host/lib;c:/lib", 22, nullptr, 0), kOk);
  char buffer[64];
  char found[256];
  int32_t length = 0;
  bool untrusted = false;
  EXPECT_EQ(BuildSearchPathCandidates("x", "rvl", nullptr, found, nullptr, buffer, sizeof buffer, &length, &untrusted),
            kFileNotFound)
      << "without a reader every request passes on";

  gAccept = "http://host/lib/x.rvl";
  ASSERT_EQ(
      BuildSearchPathCandidates("x", "rvl", nullptr, found, FakeReader, buffer, sizeof buffer, &length, &untrusted),
      kOk);
  EXPECT_TRUE(untrusted) << "a scheme name makes the text untrusted";
  EXPECT_STREQ(found, "http://host/lib/x.rvl");
  // 11 is the byte count FakeReader copies for "function f\n".
  EXPECT_EQ(length, 11);

  gAccept = "c:/lib/x.rvl";
  ASSERT_EQ(
      BuildSearchPathCandidates("x", "rvl", nullptr, found, FakeReader, buffer, sizeof buffer, &length, &untrusted),
      kOk);
  // untrusted was left true by the previous call, so this shows the builder clears it for a
  // drive-letter candidate.
  EXPECT_FALSE(untrusted) << "a drive letter is no scheme";

  gAccept = "nowhere";
  EXPECT_EQ(
      BuildSearchPathCandidates("x", "rvl", nullptr, found, FakeReader, buffer, sizeof buffer, &length, &untrusted),
      kFileNotFound);

  // The host's hook takes the reader as its user data.
  gAccept = "c:/lib/y.rvl";
  int32_t firstLine = 0;
  // The http candidate comes first and is refused, so "c:/lib/y.rvl" is found as the second name.
  // The first line of the read text is reported as 1.
  ASSERT_EQ(ReadLibraryFromSearchPath(ctx, "y", "rvl", nullptr, buffer, sizeof buffer, &length, &firstLine, &untrusted,
                                      reinterpret_cast<void*>(FakeReader)),
            kOk);
  EXPECT_EQ(firstLine, 1);
  EXPECT_EQ(std::string(buffer, length), "function f\n");
}

// The first call sets the path from "a" and appends a ';', leaving nothing on the stack. Two
// arguments join into "x;y;z;", and the ';' that ends "z;" is not doubled. With no arguments and
// no results, each entry is written on its own line to descriptor 1.
TEST_F(SearchPath, PathNative) {
  std::string out;
  CaptureDescriptor(1, &out);

  ASSERT_EQ(PushStringFromBytes(ctx, -1, "a"), kOk);
  ASSERT_EQ(PathNative(ctx, 1, 0, nullptr), kOk);
  EXPECT_STREQ(GetSearchPath(), "a;");
  EXPECT_EQ(ctx->descLength, 0);

  ASSERT_EQ(PushStringFromBytes(ctx, -1, ""), kOk);
  ASSERT_EQ(PathNative(ctx, 1, 1, nullptr), kOk);
  EXPECT_EQ(TopString(), ";");
  PopValue(ctx);

  ASSERT_EQ(PushStringFromBytes(ctx, -1, "x;y"), kOk);
  ASSERT_EQ(PushStringFromBytes(ctx, -1, "z;"), kOk);
  ASSERT_EQ(PathNative(ctx, 2, 1, nullptr), kOk);
  EXPECT_EQ(TopString(), "x;y;z;");
  PopValue(ctx);

  ASSERT_EQ(PathNative(ctx, 0, 0, nullptr), kOk);
  EXPECT_EQ(out, "x\ny\nz\n");
  // Called as a statement, for as many results as it gives: it gives the void value.
  ASSERT_EQ(PathNative(ctx, 0, -1, nullptr), kOk);
  EXPECT_EQ(Top().kind, uint32_t{kVoid});
  PopValue(ctx);

  // 1022 characters plus the ';' that is always appended do not fit. The call fails and keeps the
  // path from the two-argument call.
  const std::string tooLong(1022, 'p');
  ASSERT_EQ(PushStringFromBytes(ctx, -1, tooLong.c_str()), kOk);
  EXPECT_EQ(PathNative(ctx, 1, 0, nullptr), kOutOfRangeArg) << "no room left for the final ';'";
  EXPECT_STREQ(GetSearchPath(), "x;y;z;");
}

}  // namespace
