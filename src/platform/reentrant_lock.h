// Re-entrant lock, the stand-in for a critical section. Unlike a plain recursive mutex it offers
// a bounded try, so that the program's "cannot take the lock" paths are reachable, and it can
// tell whether the calling thread holds it, so that lock-order rules can be checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kovrane::platform {

class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void Lock();
  // True when the lock was taken (or re-entered) within timeout_ms.
  bool TryLockFor(std::int64_t timeout_ms);
  void Unlock();
  bool HeldByCurrentThread() const;

 private:
  std::timed_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // written only by the owner
};

// Scoped holder: takes the lock within a bound and releases it on every path.
class ScopedLock {
 public:
  ScopedLock(ReentrantLock& lock, std::int64_t timeout_ms)
      : lock_(lock), held_(lock.TryLockFor(timeout_ms)) {}
  ~ScopedLock() {
    if (held_) lock_.Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  bool held() const { return held_; }

 private:
  ReentrantLock& lock_;
  const bool held_;
};

}  // namespace kovrane::platform
