// The reader of the response options: defaults without a structure, each
// option read back, and bad values refused with the stack as it was.
#include <string>
#include <utility>
#include <vector>

#include "tests/control/response_fixture.h"

namespace {

class ResponseOptionsTest : public ResponseFixture {};

TEST_F(ResponseOptionsTest, ReadsEachOptionAndClearsWhatIsMissing) {
  double delay = 9, range[2] = {9, 9};
  bool negFreq = true, tOnly = true;
  ASSERT_EQ(ReadResponseOptions(ctx, -1, 0, &delay, &negFreq, &tOnly, range), kOk);
  EXPECT_EQ(delay, 0);
  EXPECT_FALSE(negFreq);
  EXPECT_FALSE(tOnly);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 0);

  PushOptions({{"Delay", {2}}, {"NegFreq", {1}}, {"tOnly", {1}}, {"Range", {3, 4}}});
  ASSERT_EQ(PushRealScalar(ctx, 5), kOk);  // the structure need not be on top
  const Snapshot before = Take();
  ASSERT_EQ(ReadResponseOptions(ctx, 1, 0, &delay, &negFreq, &tOnly, range), kOk);
  EXPECT_EQ(Take(), before);
  EXPECT_EQ(delay, 2);
  EXPECT_TRUE(negFreq);
  EXPECT_TRUE(tOnly);
  EXPECT_EQ(range[0], 3);
  EXPECT_EQ(range[1], 4);
  // Outputs not asked for are not read.
  ASSERT_EQ(ReadResponseOptions(ctx, 1, 0, nullptr, nullptr, nullptr, range), kOk);
  EXPECT_EQ(range[1], 4);
}

TEST_F(ResponseOptionsTest, BadValuesLeaveTheStackAsItWas) {
  struct Case {
    const char* name;
    Kind range;       // the value given for "Range"
    StatusCode want;  // -1: some error of the conversion
  };
  const Case kCases[] = {{"one element", Kind::kScalar, kBadSize},
                         {"two elements", Kind::kFraction, kOk},
                         {"three characters", Kind::kString, kBadSize},
                         {"a structure", Kind::kStruct, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PushStringFromBytes(ctx, 5, "Range"), kOk);
    PushKind(c.range);
    ASSERT_EQ(ResponsesetNative(ctx, 2, 1, nullptr), kOk);
    const Snapshot before = Take();
    double range[2] = {0, 0};
    const StatusCode st = ReadResponseOptions(ctx, 0, 0, nullptr, nullptr, nullptr, range);
    EXPECT_EQ(Take(), before);
    if (c.want >= 0) {
      EXPECT_EQ(st, c.want);
    } else {
      EXPECT_NE(st, kOk);
    }
    if (c.want == kOk) {
      EXPECT_EQ(range[0], 1);
      EXPECT_EQ(range[1], 2.5);
    }
    Drop(1);
  }
  // Not a structure at all.
  ASSERT_EQ(PushRealScalar(ctx, 1), kOk);
  double delay = 0;
  EXPECT_EQ(ReadResponseOptions(ctx, 0, 0, &delay, nullptr, nullptr, nullptr), kWrongTypeInternal);
  Drop(1);
}

}  // namespace
