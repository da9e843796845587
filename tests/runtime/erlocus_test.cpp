// erlocus through its native: the element lands in the running handler's
// list after the section marker and marks it changed; a refused call writes
// nothing and changes nothing.
#include <cstring>
#include <string>
#include <vector>

#include "tests/runtime/imagefixture.h"

namespace {

class ErlocusNativeTest : public ::testing::Test {
 public:
  GrowingRuntime rt{int64_t{1} << 20};
  int32_t instance = 0;

  void SetUp() override {
    ASSERT_EQ(CreateInstance(rt.block, &instance), kOk);
    OpenDisplayList(rt.block, instance, true);
    SetCurrentSubplot(rt.block, 0);
    InitCallContext(&rt.block->callContext, instance, rt.block, 0);
  }
  StatusCode Run(const std::string& text) { return RunCommand(rt.ctx(), text); }
  bool Changed() const { return (rt.block->callContext.statusFlags & kCallListChanged) != 0; }
  std::vector<double> Drawn() {
    const double* list = RuntimeBlockStore(rt.block) + rt.block->currentList.offset;
    const int32_t used = rt.block->currentList.used;
    if (used < kSectionMarkerDoubles) return {};
    return std::vector<double>(list + kSectionMarkerDoubles, list + used);
  }
};

TEST_F(ErlocusNativeTest, RefusedCallsLeaveTheListAlone) {
  struct Case {
    const char* call;
    StatusCode want;
  };
  const Case kCases[] = {{"erlocus([1 2], 1, [1 2])", kTooManyArgin},
                         {"erlocus([1 2 3], [1 2 3; 4 5 6])", kIncompSize},
                         {"erlocus([1 2], 1, 1, [1 0])", kBadSize},
                         {"erlocus([1 2], 1, [1 2; 3 4], [1 0 0; 0 1 0])", kNonVector},
                         {"erlocus([1; 2], 1)", kNonRowVector}};
  for (const Case& c : kCases) {
    EXPECT_EQ(Run(c.call), c.want) << c.call;
    EXPECT_TRUE(Drawn().empty()) << c.call;
    EXPECT_FALSE(Changed()) << c.call;
  }
}

TEST_F(ErlocusNativeTest, TheElementMarksTheListChanged) {
  ASSERT_EQ(Run("erlocus([1 -3], 2, [1 4], [1 0 0; 0 0 1])"), kOk);
  EXPECT_TRUE(Changed());
  // {c, p, Q, g, squared gains, one cell of colour bytes}: ff 00 00 00 00 ff.
  const std::vector<double> d = Drawn();
  ASSERT_EQ(d.size(), 6u + 8);
  const std::vector<double> head = {CodeDouble(ElementCode::kGainMap), -1, 1, 0, 0, 8, 1, 1, -3, 2, 2, 1, 16};
  EXPECT_EQ(std::vector<double>(d.begin(), d.begin() + 13), head);
  uint8_t bytes[8];
  std::memcpy(bytes, &d[13], 8);
  const uint8_t want[8] = {255, 0, 0, 0, 0, 255, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, want, 8), 0);
  // The root 3 is within the automatic limits.
  const SubplotRecord* sp = &FindInstanceRecord(rt.block, instance)->subplots[0];
  EXPECT_LE(sp->minimum[0], 3);
  EXPECT_GE(sp->maximum[0], 3);
}

}  // namespace
