#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kovrane::platform {
namespace {

std::mutex& EventMutex() {
  static std::mutex mutex;  // guards the state of every Event
  return mutex;
}

std::condition_variable& EventChanged() {
  static std::condition_variable changed;
  return changed;
}

// Waits on the shared condition until `ready` holds or the time-out passes.
template <typename Ready>
bool WaitLocked(std::unique_lock<std::mutex>& lock, std::int64_t timeout_ms, Ready ready) {
  if (timeout_ms < 0) {
    EventChanged().wait(lock, ready);
    return true;
  }
  return EventChanged().wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

Event::Event(ResetMode mode, bool initially_set) : mode_(mode), set_(initially_set) {
  // The shared mutex and condition are made first, so that they outlive every event, a static
  // one and the thread that waits on it at the program's end included.
  EventMutex();
  EventChanged();
}

void Event::Set() {
  {
    std::lock_guard lock(EventMutex());
    set_ = true;
  }
  EventChanged().notify_all();
}

void Event::Reset() {
  std::lock_guard lock(EventMutex());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(EventMutex());
  return set_;
}

bool Event::ConsumeLocked() {
  if (!set_) return false;
  if (mode_ == ResetMode::kAutomatic) set_ = false;
  return true;
}

WaitResult Event::Wait(std::int64_t timeout_ms) {
  return WaitForAny({this}, timeout_ms);
}

WaitResult WaitForAny(std::initializer_list<Event*> events, std::int64_t timeout_ms,
                      std::size_t* index) {
  std::unique_lock lock(EventMutex());
  std::size_t found = 0;
  const bool signaled = WaitLocked(lock, timeout_ms, [&] {
    found = 0;
    for (Event* event : events) {
      if (event->ConsumeLocked()) return true;
      ++found;
    }
    return false;
  });
  if (!signaled) return WaitResult::kTimeout;
  if (index) *index = found;
  return WaitResult::kSignaled;
}

}  // namespace kovrane::platform
