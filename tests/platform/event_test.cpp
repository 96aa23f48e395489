/*
 * Checks events in both reset modes against the real clock, through plain waits, bounded waits and
 * waits on several events at once. Some tests set an event or wait on it from other threads, which
 * share the test body's local events by reference and are therefore joined before the test ends.
 * Elapsed time is checked only from below, so a slow machine does not fail the bound.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "support/eventually.h"

namespace kovrane::platform {
namespace {

TEST(Event, ResetModes) {
  struct Case {
    ResetMode mode;
    bool still_set_after_wait;
  };
  for (const Case& c : {Case{ResetMode::kManual, true}, Case{ResetMode::kAutomatic, false}}) {
    Event event(c.mode);
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::kSignaled);
    EXPECT_EQ(event.IsSet(), c.still_set_after_wait);
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::kTimeout);
  }
}

TEST(Event, WaitTimesOutAfterItsBound) {
  Event event(ResetMode::kManual);
  const std::int64_t start = TickMs();
  EXPECT_EQ(event.Wait(60), WaitResult::kTimeout);
  EXPECT_GE(TickMs() - start, 60);
}

TEST(Event, WaitForAnyIsReleasedBySetFromAnotherThread) {
  Event door_open(ResetMode::kAutomatic), stop(ResetMode::kManual), done(ResetMode::kAutomatic);
  std::thread setter([&] {
    SleepMs(30);
    done.Set();
  });
  // 99 is no valid index here, so the later check for 2 proves that the call wrote the position of
  // done in the list.
  std::size_t index = 99;
  EXPECT_EQ(WaitForAny({&door_open, &stop, &done}, 5000, &index), WaitResult::kSignaled);
  EXPECT_EQ(index, 2u);
  EXPECT_FALSE(done.IsSet());  // automatic reset consumed it
  setter.join();
}

TEST(Event, WaitForAnyTakesTheFirstSetAndConsumesOnlyIt) {
  Event first(ResetMode::kAutomatic), second(ResetMode::kAutomatic);
  first.Set();
  second.Set();
  std::size_t index = 99;
  ASSERT_EQ(WaitForAny({&first, &second}, 0, &index), WaitResult::kSignaled);
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(first.IsSet());
  EXPECT_TRUE(second.IsSet());
  // The earlier call consumed first, so this wait has to run out its 20 ms.
  EXPECT_EQ(WaitForAny({&first}, 20, &index), WaitResult::kTimeout);
}

TEST(Event, AutomaticResetReleasesOneWaiterPerSet) {
  Event event(ResetMode::kAutomatic);
  std::atomic<int> released{0};
  std::thread a([&] { if (event.Wait(2000) == WaitResult::kSignaled) ++released; });
  std::thread b([&] { if (event.Wait(2000) == WaitResult::kSignaled) ++released; });
  SleepMs(50);
  event.Set();
  EXPECT_TRUE(test::Eventually([&] { return released.load() > 0; }));
  SleepMs(200);  // time for a second waiter to be wrongly released
  EXPECT_EQ(released.load(), 1);
  // Frees the thread still waiting; without it that wait would time out and the count would stay
  // at 1.
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
}

}  // namespace
}  // namespace kovrane::platform
