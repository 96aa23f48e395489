/*
 * Checks that the lock counts nested takes by one thread, keeps other threads out and ignores a
 * release by a thread that does not hold it. Ownership belongs to a thread, so contention is
 * produced by a second thread, with events fixing the order of steps.
 */
#include "platform/reentrant_lock.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/clock.h"
#include "platform/event.h"

namespace kovrane::platform {
namespace {

TEST(ReentrantLock, OwnerMayTakeItAgainAndMustReleaseAsOften) {
  ReentrantLock lock;
  lock.Lock();
  EXPECT_TRUE(lock.TryLockFor(0));
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Unlock();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Unlock();
  EXPECT_FALSE(lock.HeldByCurrentThread());
  // The try runs on another thread because the former owner could take a reentrant lock even if it
  // still held it.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool taken = lock.TryLockFor(0);
                if (taken) lock.Unlock();
                return taken;
              }).get());
}

TEST(ReentrantLock, BoundedTryFailsWhileAnotherThreadHoldsIt) {
  ReentrantLock lock;
  Event taken(ResetMode::kManual), release(ResetMode::kManual);
  std::thread holder([&] {
    ScopedLock scoped(lock, kInfinite);
    taken.Set();
    release.Wait();
  });
  // Waiting for taken guarantees that the holder has the lock before the bounded attempt is timed.
  ASSERT_EQ(taken.Wait(5000), WaitResult::kSignaled);

  const std::int64_t start = TickMs();
  {
    ScopedLock attempt(lock, 80);
    EXPECT_FALSE(attempt.held());
  }
  EXPECT_GE(TickMs() - start, 80);
  EXPECT_FALSE(lock.HeldByCurrentThread());

  // The holder keeps the lock until release is set, so joining it first would never return.
  release.Set();
  holder.join();
  ScopedLock after(lock, 1000);
  EXPECT_TRUE(after.held());
}

TEST(ReentrantLock, UnlockByAThreadThatDoesNotHoldItIsIgnored) {
  ReentrantLock lock;
  lock.Lock();
  std::thread([&] { lock.Unlock(); }).join();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Unlock();
}

}  // namespace
}  // namespace kovrane::platform
