/*
 * Checks a worker thread that can be suspended only where its own code calls SuspendPoint(). A
 * suspend request waits, up to a limit, for the worker to reach such a point and park there;
 * Resume() lets it go on. The tests also cover a worker whose function has ended and a second
 * start while one is running.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"

namespace kovrane::platform {
namespace {

TEST(WorkerThread, SuspendWaitsForTheWorkerToLeaveItsLongStep) {
  WorkerThread worker;
  Event in_step(ResetMode::kManual), step_may_end(ResetMode::kManual);
  std::atomic<bool> step_ended{false};
  std::atomic<int> steps_after{0};
  std::atomic<bool> stop{false};
  ASSERT_EQ(worker.Start(
                [&](WorkerThread& self) {
                  in_step.Set();
                  step_may_end.Wait();  // a long step: no safe point inside
                  step_ended = true;
                  while (!stop) {
                    self.SuspendPoint();
                    ++steps_after;
                    SleepMs(1);
                  }
                },
                ThreadPriority::kTimeCritical),
            0);
  ASSERT_EQ(in_step.Wait(5000), WaitResult::kSignaled);

  // The request is pending while the worker is in its step; Suspend must not return early.
  EXPECT_FALSE(worker.Suspend(50));
  EXPECT_FALSE(worker.IsParked());
  step_may_end.Set();
  ASSERT_TRUE(worker.Suspend(5000));
  // step_ended is written before the first SuspendPoint(), so a parked worker must have finished
  // its step.
  EXPECT_TRUE(step_ended);
  EXPECT_TRUE(worker.IsParked());

  // The worker parks inside SuspendPoint(), ahead of the increment, so this count is stable until
  // Resume().
  const int parked_at = steps_after;
  SleepMs(50);
  EXPECT_EQ(steps_after, parked_at);  // no progress while parked

  worker.Resume();
  while (steps_after == parked_at) SleepMs(1);
  // Set only after the count has moved, which proves that the worker left its parking place and
  // can see the flag.
  stop = true;
  worker.Join();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThread, SuspendOfAFinishedWorkerReturnsAtOnceAndItCanBeRestarted) {
  WorkerThread worker;
  std::atomic<int> runs{0};
  ASSERT_EQ(worker.Start([&](WorkerThread&) { ++runs; }), 0);
  worker.Join();
  // With no function running there is nothing to park, so even a zero limit succeeds.
  EXPECT_TRUE(worker.Suspend(0));
  worker.Resume();
  ASSERT_EQ(worker.Start([&](WorkerThread&) { ++runs; }), 0);
  worker.Join();
  EXPECT_EQ(runs, 2);
}

TEST(WorkerThread, SecondStartWhileRunningIsRefused) {
  WorkerThread worker;
  Event release(ResetMode::kManual);
  ASSERT_EQ(worker.Start([&](WorkerThread&) { release.Wait(); }), 0);
  // The first function cannot have ended, because release is not set yet.
  EXPECT_NE(worker.Start([](WorkerThread&) {}), 0);
  release.Set();
}

}  // namespace
}  // namespace kovrane::platform
