// The headless host restores the demonstration application from its image,
// starts it with the first update and draws it as a shell would, once as
// saved and once in a 2 x 2 grid, each compared with its reference image.
#include "tools/headlesshost.h"

#include <cairo.h>

#include "tests/runtime/demoimage.h"
#include "tests/support/golden.h"

namespace {

const std::string kFigures = std::string(RVO_RUNTIME_TEST_DIR) + "/figures";

TEST(HeadlessHost, TheDemonstrationImageStartsAndDraws) {
  DemoLayout demo;
  const std::vector<std::vector<uint8_t>> image = DemoImage(&demo);
  HeadlessHost host;
  ASSERT_EQ(host.status(), kOk);
  ASSERT_EQ(host.Restore(image), kOk);
  host.SetViewSize(0, 640, 480);
  ASSERT_EQ(host.Update(0), kOk);
  const InstanceRecord* r = FindInstanceRecord(host.block(), 0);
  EXPECT_EQ(r->started, 1) << "the first update ran the init handlers";
  EXPECT_EQ(r->subplots[0].figureShown, demo.figure);
  double* list = nullptr;
  int32_t length = 0;
  ASSERT_TRUE(FindBlock(RuntimeBlockStore(host.block()), 0, &list, &length));
  EXPECT_GT(length, 2 * kSectionMarkerDoubles) << "the draw handler plotted";
  host.Draw(0);
  EXPECT_TRUE(MatchesGolden(host.surface(), kFigures, "demo"));

  // Every subplot of a 2 x 2 grid shows the figure.
  ASSERT_EQ(SetSubplotGrid(host.blockAddress(), 0, 2, 2), kOk);
  FindInstanceRecord(host.block(), 0)->selection = 0xF;
  ASSERT_EQ(SetSelectedSubplotFigure(host.blockAddress(), 0, demo.figure), kOk);
  r = FindInstanceRecord(host.block(), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r->subplots[k].figureShown, demo.figure) << k;
  ASSERT_EQ(SetSelectionMask(host.block(), 0, 0, false), kOk) << "no marks in the picture";
  host.Draw(0);
  EXPECT_TRUE(MatchesGolden(host.surface(), kFigures, "demo2x2"));
}

}  // namespace
