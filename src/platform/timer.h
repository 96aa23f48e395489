// One-shot timer, the stand-in for a waitable timer: once started it sets its manual-reset event
// when the delay has passed, so a thread can wait for it together with other events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/event.h"

namespace kovrane::platform {

class OneShotTimer {
 public:
  OneShotTimer();
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // (Re)arms the timer: resets the event and sets it delay_ms from now. Returns 0, or an errno
  // value when the timer thread cannot be created.
  int Start(std::int64_t delay_ms);
  void Cancel();  // disarms and resets the event

  Event& event() { return event_; }

 private:
  void Run();

  Event event_{ResetMode::kManual};
  std::mutex mutex_;  // guards the three fields below
  std::condition_variable changed_;
  std::int64_t due_ms_ = -1;  // TickMs() at which to fire; -1 when disarmed
  bool quit_ = false;
  std::thread thread_;  // created at the first Start
};

}  // namespace kovrane::platform
