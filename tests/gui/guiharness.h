// The desktop test harness: each test process starts an X server of its own
// (Xvfb, which reports its display through -displayfd, so parallel tests
// never pick the same one), opens GTK on it with the X11 backend, drives
// windows with xdotool run as a child while the loop turns, and takes
// screenshots of the X screen that are saved under <build>/screenshots/.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/gui/widgets.h"

// The X screen's pixels as 0xRRGGBB.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string path;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Pixels in [x0, x1) x [y0, y1) for which the test holds.
  int Count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) const;
  // The first pixel of the colour, scanning rows; false when there is none.
  bool Find(uint32_t colour, int* x, int* y) const;
};

// Dark enough to be text or a line on the light theme.
inline bool IsDark(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) < 100 && ((rgb >> 8) & 0xFF) < 100 && (rgb & 0xFF) < 100;
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // Turns the loop until the test holds or the milliseconds pass; the test's
  // last answer. Every bound in these tests only ends a wait that would
  // never end: a loaded machine stretches a wait without failing it.
  static bool PumpUntil(const std::function<bool()>& test, int milliseconds = 20000);
  // The same as an assertion's result: a failure names what never happened.
  // The bound is generous: it only ends a wait that would never end, so a
  // loaded machine stretches a wait without failing it.
  static ::testing::AssertionResult WaitUntil(const std::function<bool()>& test, const std::string& what,
                                              int milliseconds = 20000);
  // Lets the toolkit settle before a check that something did not happen:
  // the X server has answered every request sent so far, so the events it
  // owes this client are here (input from an xdotool that has ended
  // included: it synchronises as it closes), and the loop has dispatched
  // every event and source that was ready. Nothing that waits on a timer.
  static void Settle();
  // Whether the X server shows the window: mapped, with every ancestor, so
  // that it can take the input focus.
  static bool Viewable(unsigned long xid);
  static bool Viewable(GtkWidget* window);
  // The X server's clock, in the milliseconds that stamp its events.
  static uint32_t ServerTime();
  // After a click that opened a menu, at server time openedAt, waits until
  // the item with the label takes input: shown, its menu on the screen and
  // holding the grab. The toolkit reads a release within half a second
  // (server time) of the opening press as that press's own and keeps the
  // menu open, so for a click to follow the server's clock must also have
  // passed openedAt by that much; 0 when only keys follow. The item's box
  // on the screen.
  static ::testing::AssertionResult WaitForMenuItem(const char* label, uint32_t openedAt, ScreenBox* box = nullptr);
  // Runs xdotool with the arguments while the loop turns; its exit status.
  static int Xdotool(const std::vector<std::string>& args);
  // Starts xdotool and returns at once; WaitChild turns the loop until it ends.
  static pid_t StartXdotool(const std::vector<std::string>& args);
  static int WaitChild(pid_t pid);
  // What another X client reads from the clipboard while the loop turns (so
  // that this process can serve what it owns): no argument for the text,
  // "targets", or "get TYPE" for one target's bytes; empty when it reads
  // nothing.
  static std::string ReadClipboard(const std::vector<std::string>& args = {});

  // The X screen through GDK (menus and dialogs included), saved as
  // <suite>.<test>_<step>.png; the path is printed in the test's log. Only
  // on the loop's thread.
  static Screenshot Shoot(const std::string& step);
  // Shoots while the loop turns until the picture passes the test or the
  // milliseconds pass; the last picture is the one saved.
  static Screenshot ShootUntil(const std::string& step, const std::function<bool(const Screenshot&)>& ready,
                               int milliseconds = 20000);
  // The same from any thread, over a connection of its own: for a picture
  // taken while the loop's thread is held by a handler. What the held
  // thread drew reaches the server in its own time: the shots go on until
  // one passes the test or the milliseconds pass.
  static Screenshot ShootFromThread(const std::string& step, const std::function<bool(const Screenshot&)>& ready,
                                    int milliseconds = 20000);
  // Sends the window manager's close request to a top-level X window.
  static void RequestClose(unsigned long xid);
  // The window's position and size from the X server.
  static void Geometry(unsigned long xid, int* x, int* y, int* width, int* height);

 private:
  // Turns the loop for the milliseconds: only between polls of a picture,
  // which no event announces.
  static void Pump(int milliseconds);
  static std::string PathFor(const std::string& step);
  static Screenshot Grab();
  static pid_t server_;
};
