// The break key during long work: the one poll that numeric kernels, control
// loops, the renderer and the depth sort are given. A loop tells it the work
// of each pass; it asks the host's break test once per quantum of that work,
// and from the first yes on it answers true without asking again. Part of
// the engine's face for library authors and hosts.
#pragma once

#include <cstdint>

struct EngineContext;

// The host's break test: true when the user asked to stop.
using BreakPollCallback = bool (*)(void* userData);

// The numeric kernels' quantum, in units of about one multiply-add: the
// break test is asked every few milliseconds.
constexpr int64_t kBreakPollWork = int64_t{1} << 20;

class BreakPoll {
 public:
  // Asks the engine (PollBreak: the host's test, the abort hooks, the
  // debugger's second key press); a null context never asks.
  explicit BreakPoll(EngineContext* ctx, int64_t quantum = kBreakPollWork) : ctx_(ctx), quantum_(quantum) {}
  // Asks the host's test itself, for code that holds no engine (the renderer
  // and the depth sort get the test from their host); a null test never asks.
  BreakPoll(BreakPollCallback test, void* data, int64_t quantum) : test_(test), data_(data), quantum_(quantum) {}

  // True once the break test answered; the work is counted first.
  bool Stop(int64_t work) {
    if (stopped_) return true;
    done_ += work;
    if (done_ < quantum_) return false;
    done_ = 0;
    stopped_ = Ask();
    return stopped_;
  }
  // Tells a break from a failure after a kernel gave up.
  bool stopped() const { return stopped_; }

 private:
  bool Ask();

  EngineContext* ctx_ = nullptr;
  BreakPollCallback test_ = nullptr;
  void* data_ = nullptr;
  int64_t quantum_;
  int64_t done_ = 0;  // work since the last question
  bool stopped_ = false;
};

// A loop's question where the poll may be absent (null: it runs to its end).
inline bool Halted(BreakPoll* poll, int64_t work) { return poll != nullptr && poll->Stop(work); }
