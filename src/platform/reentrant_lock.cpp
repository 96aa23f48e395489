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
  const std::chrono::milliseconds timeout(timeout_ms < 0 ? 0 : timeout_ms);
#if defined(__SANITIZE_THREAD__)
  // GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, which the steady-clock
  // wait uses: it would miss the lock being taken and report its release. The system clock's
  // wait goes through pthread_mutex_timedlock, which it sees.
  if (!mutex_.try_lock_until(std::chrono::system_clock::now() + timeout)) return false;
#else
  if (!mutex_.try_lock_for(timeout)) return false;
#endif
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
