// Desktop tests that open a modal dialog from the menu bar: the click that
// opens it is started, not waited for, because the dialog's own loop holds
// the handler; the dialog is driven from inside that loop once it shows.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/gui/guiharness.h"
#include "tests/gui/widgets.h"

class MenuDialogTest : public GuiTest {
 protected:
  // Clicks a menu bar title, then an item of its menu. With wait the click
  // is waited for; a click that opens a modal dialog must not be.
  void ChooseFromMenu(const char* title, const char* item, bool wait = true) {
    ScreenBox box;
    ASSERT_TRUE(PumpUntil([&] { return FindShownMenuItem(title, &box) != nullptr; })) << title;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY()), "click", "1"}), 0);
    ASSERT_TRUE(WaitForMenuItem(item, ServerTime(), &box));
    const std::vector<std::string> click = {"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY()),
                                            "click", "1"};
    if (wait) {
      ASSERT_EQ(Xdotool(click), 0);
      ASSERT_TRUE(WaitUntil([&] { return FindShownMenuItem(item) == nullptr; }, std::string("the click on ") + item));
    } else {
      click_ = StartXdotool(click);
    }
  }

  // Runs drive from the dialog's loop once a dialog is on the screen.
  void WhenDialogOpens(std::function<void(GtkWindow* dialog)> drive) {
    drive_ = std::move(drive);
    driven_ = false;
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<MenuDialogTest*>(data);
          GtkWindow* dialog = OpenDialog();
          if (dialog == nullptr) return G_SOURCE_CONTINUE;
          // Driven by keys, which need it on the screen to take the focus.
          if (!Viewable(GTK_WIDGET(dialog))) return G_SOURCE_CONTINUE;
          bool answered = false;
          const gulong handler =
              g_signal_connect_swapped(dialog, "response", G_CALLBACK(+[](bool* flag) { *flag = true; }), &answered);
          self->drive_(dialog);
          // A dialog the drive failed to end would hold the test forever.
          if (!PumpUntil([&] { return answered; })) {
            ADD_FAILURE() << "the dialog did not answer";
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          }
          g_signal_handler_disconnect(dialog, handler);
          self->driven_ = true;
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Waits for the dialog that ChooseFromMenu opened to be driven and gone.
  void WaitForDialogToEnd() {
    ASSERT_TRUE(PumpUntil([&] { return driven_ && OpenDialog() == nullptr; }, 20000));
    WaitChild(click_);
  }

 private:
  std::function<void(GtkWindow*)> drive_;
  bool driven_ = false;
  pid_t click_ = -1;
};
