#include "platform/reentrant_lock.h"

#include <chrono>

namespace kovrane::platform {

void ReentrantLock::Lock() {
  if (HeldByCurrentThread()) {
    ++depth_;
    return;
  }
  mutex_.lock();
  owner_.store(std::this_thread::get_id());
  depth_ = 1;
}

bool ReentrantLock::TryLockFor(std::int64_t timeout_ms) {
  if (HeldByCurrentThread()) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock_for(std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms))) {
    return false;
  }
  owner_.store(std::this_thread::get_id());
  depth_ = 1;
  return true;
}

void ReentrantLock::Unlock() {
  if (!HeldByCurrentThread()) return;  // unbalanced release: ignore rather than corrupt
  if (--depth_ > 0) return;
  owner_.store(std::thread::id());
  mutex_.unlock();
}

bool ReentrantLock::HeldByCurrentThread() const {
  return owner_.load() == std::this_thread::get_id();
}

}  // namespace kovrane::platform
