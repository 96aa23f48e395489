/*
 * Keeps one background thread that sleeps until the due time and then sets the event. Start and
 * Cancel change the due time under the mutex and wake the thread, which works out the remaining
 * time again after every wake-up. The first Start creates the thread, later ones reuse it, and the
 * destructor ends it.
 */
#include "platform/timer.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/clock.h"

namespace kovrane::platform {

OneShotTimer::OneShotTimer() = default;

OneShotTimer::~OneShotTimer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int OneShotTimer::Start(std::int64_t delay_ms) {
  std::lock_guard lock(mutex_);
  event_.Reset();
  due_ms_ = TickMs() + (delay_ms < 0 ? 0 : delay_ms);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
      due_ms_ = -1;
      return error.code().value() ? error.code().value() : EAGAIN;
    }
  }
  changed_.notify_all();
  return 0;
}

void OneShotTimer::Cancel() {
  {
    std::lock_guard lock(mutex_);
    due_ms_ = -1;
    // Run sets the event under this same mutex, so no late firing can follow the reset.
    event_.Reset();
  }
  changed_.notify_all();
}

void OneShotTimer::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (due_ms_ < 0) {
      changed_.wait(lock);
      continue;
    }
    const std::int64_t left = due_ms_ - TickMs();
    if (left <= 0) {
      due_ms_ = -1;
      event_.Set();
      continue;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(left));
  }
}

}  // namespace kovrane::platform
