/*
 * Tests how a window's placement is written to a settings store and read back, and how the shell
 * host shows its running status. The fixture points XDG_CONFIG_HOME at an empty folder for each
 * test, so every SettingsStore named "placement" starts with no keys. WriteWindowPlacement stores
 * the flags, the show command and the normal rectangle. ReadWindowPlacement returns nothing when
 * no rectangle is stored or the stored one fails its checks. Otherwise it returns the placement,
 * with a corner that lies off the given screen pulled back by the icon size.
 */
#include "shell/placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/shellhost.h"
#include "tests/shell/fakeruntime.h"

namespace {

// A settings store in a fresh config folder of its own.
class PlacementTest : public ::testing::Test {
 protected:
  // The folder name carries the process id and is removed before being created, so keys left by an
  // earlier run with the same id never reach a test.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("placement_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Each coordinate must lie in 0..1000 inclusive, and right and bottom must not be smaller than
// left and top. An empty rectangle such as 300,300-300,300 passes, and the 1920 x 1080 screen
// decides none of these cases.
TEST_F(PlacementTest, OnlyASaneRectangleWithinThousandPixelsIsRestored) {
  struct Case {
    PlacementRect saved;
    bool restored;
  };
  const Case kCases[] = {
      {{100, 100, 900, 700}, true}, {{100, 100, 1100, 700}, false}, {{100, 100, 900, 1001}, false},
      {{0, 0, 1000, 1000}, true},   {{500, 100, 400, 700}, false},  {{100, 700, 900, 100}, false},
      {{-1, 100, 900, 700}, false}, {{300, 300, 300, 300}, true},
  };
  WindowPlacement current;
  for (const Case& c : kCases) {
    // Every case writes under the same store name, so each write replaces the previous case's
    // keys.
    SettingsStore settings("placement");
    WindowPlacement p;
    p.showCmd = 3;
    p.normal = c.saved;
    WriteWindowPlacement(settings, p);
    std::optional<WindowPlacement> back = ReadWindowPlacement(settings, current, 1920, 1080, 32, 32);
    ASSERT_EQ(back.has_value(), c.restored)
        << c.saved.left << "," << c.saved.top << "-" << c.saved.right << "," << c.saved.bottom;
    if (back) {
      EXPECT_EQ(*back, p);
    }
  }
}

TEST_F(PlacementTest, FirstRunHasNothingToRestoreAndDefaultsComeFromTheCurrentPlacement) {
  SettingsStore settings("placement");
  WindowPlacement current;
  current.flags = 2;
  current.showCmd = 3;
  // With nothing stored there is no placement. Once only the four rectangle keys are set, the
  // flags and the show command come from current.
  EXPECT_FALSE(ReadWindowPlacement(settings, current, 1920, 1080, 32, 32).has_value());
  settings.SetInteger("WindowLeft", 10);
  settings.SetInteger("WindowTop", 20);
  settings.SetInteger("WindowRight", 330);
  settings.SetInteger("WindowBottom", 260);
  std::optional<WindowPlacement> back = ReadWindowPlacement(settings, current, 1920, 1080, 32, 32);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->flags, 2);
  EXPECT_EQ(back->showCmd, 3);
}

// With a screen of 800 and an icon of 32, a left of 800 becomes 768 and a top of 590 becomes 568
// (600 - 32). A left of 767 and a top of 567 already lie inside and stay, and right and bottom
// never change.
TEST_F(PlacementTest, ACornerOffTheScreenMovesBackByTheIconSize) {
  struct Case {
    PlacementRect saved;
    PlacementRect want;
  };
  // A small screen of 800 x 600, icons of 32.
  const Case kCases[] = {
      {{800, 100, 900, 500}, {768, 100, 900, 500}},
      {{100, 590, 500, 700}, {100, 568, 500, 700}},
      {{767, 567, 900, 700}, {767, 567, 900, 700}},
  };
  for (const Case& c : kCases) {
    SettingsStore settings("placement");
    WindowPlacement p;
    p.normal = c.saved;
    WriteWindowPlacement(settings, p);
    std::optional<WindowPlacement> back = ReadWindowPlacement(settings, WindowPlacement{}, 800, 600, 32, 32);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->normal, c.want) << c.saved.left << "," << c.saved.top;
  }
}

TEST_F(PlacementTest, WritesTheKeysAndANoPanelHeight) {
  SettingsStore settings("placement");
  // The write overwrites a panel height already stored with 0.
  settings.SetInteger("CmdPanelHeight", 250);
  WindowPlacement p;
  p.flags = 1;
  p.showCmd = 1;
  p.normal = {1, 2, 3, 4};
  WriteWindowPlacement(settings, p);
  SettingsStore reread("placement");
  struct Case {
    const char* key;
    int64_t want;
  };
  const Case kCases[] = {{"WindowFlags", 1}, {"WindowShowCmd", 1}, {"WindowLeft", 1},    {"WindowTop", 2},
                         {"WindowRight", 3}, {"WindowBottom", 4},  {"CmdPanelHeight", 0}};
  // The default -7 makes a key that the write left out fail, instead of reading as 0.
  for (const Case& c : kCases) EXPECT_EQ(reread.GetInteger(c.key, -7), c.want) << c.key;
}

class RecordingPanes : public StatusPanes {
 public:
  void ShowStatusNow(int pane, std::string_view text) override {
    log += std::to_string(pane) + ":" + std::string(text) + ";";
  }
  std::string log;
};

TEST(ShellHost, RunningStatusShowsInPaneOneByTheFlagsLowByte) {
  FakeRuntime runtime;
  ShellHostObject host(runtime, 1 << 20, 1 << 21, 0, 2);
  ASSERT_NE(runtime.status, nullptr);
  runtime.status(1, 0, runtime.statusData);  // no status bar yet: nothing to do
  RecordingPanes panes;
  host.SetStatusBar(&panes);
  // Only the low byte counts: 0x101 shows Running like 1, and 0x100 clears the pane like 0.
  for (int32_t state : {1, 0, 0x101, 0x100}) runtime.status(state, 0, runtime.statusData);
  EXPECT_EQ(panes.log, "1:Running;1:;1:Running;1:;");
  host.SetStatusBar(nullptr);
  // Once the bar is detached, the callback writes nothing again.
  runtime.status(1, 0, runtime.statusData);
  EXPECT_EQ(panes.log, "1:Running;1:;1:Running;1:;");
}

}  // namespace
