/*
 * Tests of CommandRouter, which binds command ids, singly or as inclusive ranges, to a run handler
 * (On) and to an update handler (OnUpdate). Query returns a CmdUI whose state starts from whether
 * a run handler exists and which any update handler may then change. Dispatch runs the handler
 * only when that state is enabled and returns whether it ran. Each test builds its own router, and
 * the handlers capture locals by reference so the tests can read their effects afterwards.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandRouter, AnIdWithoutHandlerIsDisabledAndNotRun) {
  CommandRouter router;
  bool ran = false;
  router.On(5, [&](int32_t) { ran = true; });
  EXPECT_TRUE(router.Query(5).enabled);
  EXPECT_FALSE(router.Query(6).enabled);
  // An update handler alone does not make a command.
  router.OnUpdate(6, [](CmdUI& ui) { ui.enabled = true; });
  EXPECT_FALSE(router.Dispatch(6));
  EXPECT_TRUE(router.Dispatch(5));
  EXPECT_TRUE(ran);
}

TEST(CommandRouter, ADisabledCommandDoesNotRun) {
  CommandRouter router;
  int runs = 0;
  bool allow = false;
  router.On(7, [&](int32_t) { ++runs; });
  router.OnUpdate(7, [&](CmdUI& ui) { ui.enabled = allow; });
  EXPECT_FALSE(router.Dispatch(7));
  allow = true;
  EXPECT_TRUE(router.Dispatch(7));
  EXPECT_EQ(runs, 1);
}

// The range 10020 to 10024 includes both ends, and the later On(10022) does not replace it. 10026
// has no handler, so it adds nothing to the log.
TEST(CommandRouter, RangesPassTheIdAndTheFirstRegistrationWins) {
  CommandRouter router;
  std::vector<std::string> log;
  router.On(10020, 10024, [&](int32_t id) { log.push_back("mode " + std::to_string(id)); });
  router.On(10022, [&](int32_t id) { log.push_back("late " + std::to_string(id)); });
  router.On(10025, [&](int32_t id) { log.push_back("other " + std::to_string(id)); });
  for (int32_t id : {10020, 10022, 10024, 10025, 10026}) router.Dispatch(id);
  EXPECT_EQ(log, (std::vector<std::string>{"mode 10020", "mode 10022", "mode 10024", "other 10025"}));
}

TEST(CommandRouter, UpdateStates) {
  // A mode group: radio marks from one value; a toggle whose selection
  // disagrees; a text that replaces the resource's.
  CommandRouter router;
  int mode = 3;
  int lock = 2;
  std::string title;
  // Maps 10020..10024 to modes 1..5, so the starting mode 3 marks 10022.
  router.On(10020, 10024, [&](int32_t id) { mode = id - 10019; });
  router.OnUpdate(10020, 10024, [&](CmdUI& ui) { ui.SetRadio(ui.id - 10019 == mode ? 1 : 0); });
  // Any lock other than 1 toggles to 1, so the indeterminate 2 becomes checked on the first
  // dispatch.
  router.On(10030, [&](int32_t) { lock = lock == 1 ? 0 : 1; });
  router.OnUpdate(10030, [&](CmdUI& ui) { ui.check = lock; });
  router.On(10213, [](int32_t) {});
  router.OnUpdate(10213, [&](CmdUI& ui) {
    ui.text = title.empty() ? "KV File Help" : title + " Help";
    ui.enabled = !title.empty();
  });

  struct Case {
    int32_t id;
    bool enabled;
    int check;
    bool radio;
  };
  // Before any dispatch, 10022 carries the radio mark and the toggle reports lock's raw 2.
  const Case kBefore[] = {{10020, true, 0, true}, {10022, true, 1, true}, {10030, true, 2, false}};
  for (const Case& c : kBefore) {
    CmdUI ui = router.Query(c.id);
    EXPECT_EQ(ui.id, c.id);
    EXPECT_EQ(ui.enabled, c.enabled) << c.id;
    EXPECT_EQ(ui.check, c.check) << c.id;
    EXPECT_EQ(ui.radio, c.radio) << c.id;
    EXPECT_FALSE(ui.text.has_value()) << c.id;
  }

  EXPECT_TRUE(router.Dispatch(10024));
  EXPECT_TRUE(router.Dispatch(10030));
  // Dispatching 10024 set mode to 5, which moves the mark from 10022 to 10024.
  EXPECT_EQ(router.Query(10022).check, 0);
  EXPECT_EQ(router.Query(10024).check, 1);
  EXPECT_EQ(router.Query(10030).check, 1) << "an indeterminate toggle is set on all";

  CmdUI help = router.Query(10213);
  EXPECT_FALSE(help.enabled);
  EXPECT_EQ(help.text, "KV File Help");
  title = "Demo";
  help = router.Query(10213);
  EXPECT_TRUE(help.enabled);
  EXPECT_EQ(help.text, "Demo Help");
}

}  // namespace
