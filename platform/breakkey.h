// Ctrl+Break while the loop is held: a thread with its own connection to the
// X server reads the keyboard's state every 10 ms and raises the break latch
// (platform/hostprocess.h) when Break (or Pause) goes down with Ctrl held.
// The server reports a key only while it is held, so polling, not events.
#pragma once

#include <atomic>
#include <thread>

class BreakKeyWatcher {
 public:
  BreakKeyWatcher() = default;
  ~BreakKeyWatcher() { Stop(); }
  BreakKeyWatcher(const BreakKeyWatcher&) = delete;
  BreakKeyWatcher& operator=(const BreakKeyWatcher&) = delete;

  // Connects to the display named by DISPLAY; false when it cannot.
  bool Start();
  void Stop();

 private:
  void Poll(void* display);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
