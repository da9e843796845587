// The keyboard poll behind the break latch.
#include "platform/breakkey.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <initializer_list>

#include "platform/hostprocess.h"

namespace {

bool KeyDown(const char keys[32], KeyCode code) { return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0; }

// Whether a key that is down carries one of the keysyms. The mapping is
// asked of the server for each key that is down (few are), so that a keysym
// a test tool has just bound to a spare keycode is seen at once.
bool AnyDown(Display* display, const char keys[32], std::initializer_list<KeySym> syms) {
  int first = 0, last = 0;
  XDisplayKeycodes(display, &first, &last);
  for (int code = first; code <= last; ++code) {
    if (!KeyDown(keys, static_cast<KeyCode>(code))) continue;
    int perCode = 0;
    KeySym* mapped = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &perCode);
    if (mapped == nullptr) continue;
    bool found = false;
    for (int i = 0; i < perCode && !found; ++i)
      for (KeySym s : syms) found = found || mapped[i] == s;
    XFree(mapped);
    if (found) return true;
  }
  return false;
}

}  // namespace

bool BreakKeyWatcher::Start() {
  if (thread_.joinable()) return true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  stop_ = false;
  thread_ = std::thread([this, display] { Poll(display); });
  return true;
}

void BreakKeyWatcher::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
}

void BreakKeyWatcher::Poll(void* opaque) {
  auto* display = static_cast<Display*>(opaque);
  bool wasDown = false;
  while (!stop_) {
    // Mapping changes reach every client; drop them, the lookups ask anew.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    char keys[32];
    XQueryKeymap(display, keys);
    bool down = AnyDown(display, keys, {XK_Break, XK_Pause}) && AnyDown(display, keys, {XK_Control_L, XK_Control_R});
    if (down && !wasDown) RaiseBreakLatch();
    wasDown = down;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
}
