// Spindle preheating: a cold spindle is run up in five steps (20 % to 100 % of its maximum
// speed) before a long job, on a worker thread while the operator waits with the message that
// ends it. Closing the message cuts the current step short and the spindle stops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/thread.h"

namespace kovrane::app {

struct PreheatSteps {
  std::array<std::int64_t, 5> hold_ms = {120'000, 120'000, 60'000, 60'000, 60'000};
  std::int64_t check_ms = 100;  // how often a hold looks at the warming flag
};

class SpindlePreheat {
 public:
  SpindlePreheat() = default;
  ~SpindlePreheat();  // cancels and waits for the worker
  SpindlePreheat(const SpindlePreheat&) = delete;
  SpindlePreheat& operator=(const SpindlePreheat&) = delete;

  // Starts the worker. Returns 0, or EBUSY while a preheating still runs, or an errno value.
  int Start(const PreheatSteps& steps = {});
  // Clears the warming flag: the worker stops the spindle and ends.
  void Cancel() { warming_ = false; }
  bool running() const { return worker_.IsRunning(); }
  void Wait() { worker_.Join(); }
  // The worker's result: 0, or the error it showed.
  int result() const { return result_; }

 private:
  int Run(const PreheatSteps& steps, bool* connected);

  std::atomic<bool> warming_{false};
  std::atomic<int> result_{0};
  platform::WorkerThread worker_;
};

}  // namespace kovrane::app
