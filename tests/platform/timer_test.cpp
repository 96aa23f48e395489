/*
 * Checks a timer that signals through an event, so that its expiry can be waited for alone or
 * together with other events. Starting it again replaces the pending due time, and cancelling it
 * leaves the event unset.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace kovrane::platform {
namespace {

TEST(OneShotTimer, SetsItsEventOnceTheDelayHasPassed) {
  OneShotTimer timer;
  const std::int64_t start = TickMs();
  ASSERT_EQ(timer.Start(60), 0);
  EXPECT_FALSE(timer.event().IsSet());
  ASSERT_EQ(timer.event().Wait(5000), WaitResult::kSignaled);
  EXPECT_GE(TickMs() - start, 60);
  EXPECT_TRUE(timer.event().IsSet());  // manual reset: stays set until re-armed
}

TEST(OneShotTimer, CancelAndRestart) {
  OneShotTimer timer;
  ASSERT_EQ(timer.Start(200), 0);
  timer.Cancel();
  // The wait outlasts the cancelled 200 ms delay, so a timeout proves that it no longer fires.
  EXPECT_EQ(timer.event().Wait(300), WaitResult::kTimeout);

  ASSERT_EQ(timer.Start(10'000), 0);
  ASSERT_EQ(timer.Start(20), 0);  // re-arming replaces the due time
  // Had the 10 s delay stayed in force, this 5 s wait would time out.
  EXPECT_EQ(timer.event().Wait(5000), WaitResult::kSignaled);
}

TEST(OneShotTimer, CanBeWaitedForWithOtherEvents) {
  OneShotTimer timer;
  Event stop(ResetMode::kManual);
  ASSERT_EQ(timer.Start(20), 0);
  std::size_t index = 99;
  EXPECT_EQ(WaitForAny({&stop, &timer.event()}, 5000, &index), WaitResult::kSignaled);
  EXPECT_EQ(index, 1u);
}

}  // namespace
}  // namespace kovrane::platform
