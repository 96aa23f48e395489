#include "shell/wait_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/scripted_ui_port.h"

namespace kovrane::shell {
namespace {

using Lines = std::vector<std::string>;

// What a freshly created window draws.
Lines Created(const std::string& text) {
  return {"text " + text, "progress 0", "progress hidden", "show 1"};
}

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

platform::WindowMessage Message(int parameter, std::int64_t value = 0) {
  return platform::WindowMessage{kWaitBarMessage, parameter, value, {}};
}

// This thread, the window's, handles its messages until `done`; it gives up after 10 s, so that
// a timer that never ticks fails the test rather than hanging it.
void PumpUntil(const std::function<bool()>& done) {
  const std::int64_t give_up = platform::TickMs() + 10000;
  while (!done() && platform::TickMs() < give_up) {
    PumpMessages();
    std::this_thread::yield();
  }
}

class WaitBarTest : public ::testing::Test {
 protected:
  void SetUp() override { SetWaitBarTickPeriod(0); }
  void TearDown() override {
    DeleterBarrePatientez(true);
    SetWaitBarWakeHook(nullptr);
    SetWaitBarTickPeriod(kWaitBarTickMs);
  }

  platform::ScriptedUiPort port_;
  platform::ScopedUi scoped_{port_};
};

TEST_F(WaitBarTest, WithoutWindowNothingHappens) {
  DeleterBarrePatientez();
  DeleterBarrePatientez(true);
  WaitBarStart();
  WaitBarPercentage(40);
  FireWaitBarTimer();
  PumpMessages();
  WaitBarStop();
  EXPECT_EQ(port_.wait_bar(), Lines{});
}

// One window for the whole life of the program: later indications show it again with a new text
// and the bar back to 0; only the destroying call ends it.
TEST_F(WaitBarTest, IndicationsReuseTheOneWindow) {
  ChangeIndication("Loading...");
  WaitBarStart();
  WaitBarPercentage(40);
  FireWaitBarTimer();
  PumpMessages();
  ChangeIndication("Converting...");
  DeleterBarrePatientez();
  ChangeIndication(153);
  DeleterBarrePatientez(true);
  ChangeIndication("Loading...");
  EXPECT_EQ(port_.wait_bar(),
            Concat({Created("Loading..."),
                    {"progress shown", "progress 40", "show 1", "text Converting...",
                     "progress 0", "show 0", "show 1", "text Connecting...", "progress 0",
                     "show 0"},
                    Created("Loading...")}));
}

TEST_F(WaitBarTest, WithoutPercentageTheBarAdvancesByFiveAndWraps) {
  WaitBarWindow window("Homing...");
  window.Tick();  // not running: nothing moves
  EXPECT_EQ(window.bar(), 0);
  window.Handle(Message(kWaitBarStart));
  for (int tick = 1; tick <= 45; ++tick) {
    window.Tick();
    ASSERT_EQ(window.bar(), 5 * tick % 105) << "tick " << tick;  // ..., 95, 100, 0, 5, ...
  }
  window.Handle(Message(kWaitBarStop));
  window.Tick();
  EXPECT_EQ(window.bar(), 0);
  EXPECT_FALSE(window.running());
}

TEST_F(WaitBarTest, ReceivedPercentageHoldsUntilTheNextOneAndAcrossStops) {
  WaitBarWindow window("Converting...");
  window.Handle(Message(kWaitBarStart));
  window.Tick();
  window.Handle(Message(kWaitBarPercentage, 40));
  EXPECT_EQ(window.bar(), 5);  // shown at the next tick, not at once
  for (int tick = 0; tick < 3; ++tick) {
    window.Tick();
    EXPECT_EQ(window.bar(), 40);
  }
  window.Handle(Message(kWaitBarStop));
  window.Handle(Message(kWaitBarStart));
  window.Tick();
  EXPECT_EQ(window.bar(), 40);  // a bar started again shows the last percentage
  window.Handle(Message(kWaitBarPercentage, 250));
  window.Tick();
  EXPECT_EQ(window.bar(), 100);  // the bar's range ends at 100
  window.Handle(Message(kWaitBarPercentage, -1));
  window.Tick();
  EXPECT_EQ(window.bar(), 0);  // back to animating: wraps after 100
  platform::WindowMessage text = Message(kWaitBarText);
  text.payload = std::string("Optimising...");
  window.Handle(text);
  EXPECT_EQ(window.indication(), "Optimising...");
  window.Tick();
  EXPECT_EQ(window.bar(), 5);  // a new text puts the bar back to 0

  EXPECT_EQ(port_.wait_bar(),
            Concat({Created("Converting..."),
                    {"progress shown", "progress 5", "progress 40", "progress 40", "progress 40",
                     "progress 0", "progress hidden", "progress shown", "progress 40",
                     "progress 100", "progress 0", "text Optimising...", "progress 0",
                     "progress 5"}}));
}

// The timer's ticks take effect when the window's thread handles its messages.
TEST_F(WaitBarTest, TimerTicksWhileTheBarRuns) {
  SetWaitBarTickPeriod(5);
  ChangeIndication("Measuring...");
  WaitBarStart();
  auto count = [&](const std::string& line) {
    const Lines lines = port_.wait_bar();
    return std::count(lines.begin(), lines.end(), line);
  };
  PumpUntil([&] { return count("progress 10") > 0; });
  WaitBarStop();
  const Lines lines = port_.wait_bar();
  EXPECT_EQ(Lines(lines.begin() + 4, lines.begin() + 7),
            (Lines{"progress shown", "progress 5", "progress 10"}));
  EXPECT_EQ(lines.back(), "progress hidden");
}

// A port whose wait bar notes the thread of every call before recording it.
class ThreadNotingPort : public platform::ScriptedUiPort {
 public:
  platform::WaitBarSink& WaitBar() override { return sink_; }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(sink_.mutex);
    return sink_.threads;
  }

 private:
  struct Sink : platform::WaitBarSink {
    explicit Sink(ScriptedUiPort& port) : recorded(port.ScriptedUiPort::WaitBar()) {}
    void Note() {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    void ShowWindow(bool show) override {
      Note();
      recorded.ShowWindow(show);
    }
    void SetIndication(const std::string& text) override {
      Note();
      recorded.SetIndication(text);
    }
    void ShowProgress(bool show) override {
      Note();
      recorded.ShowProgress(show);
    }
    void SetProgress(int percent) override {
      Note();
      recorded.SetProgress(percent);
    }

    platform::WaitBarSink& recorded;
    mutable std::mutex mutex;  // guards threads
    std::vector<std::thread::id> threads;
  };
  Sink sink_{*this};
};

TEST_F(WaitBarTest, WorkerIndicationIsDrawnOnTheWindowThread) {
  ThreadNotingPort port;
  platform::ScopedUi scoped(port);
  ChangeIndication("Machining...");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ChangeIndication("Tool change.");
    WaitBarStart();
    DeleterBarrePatientez();
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(port.wait_bar(), Concat({Created("Machining..."),
                                     {"show 1", "text Tool change.", "progress 0",
                                      "progress shown", "show 0"}}));
  EXPECT_EQ(port.threads(),
            std::vector<std::thread::id>(port.wait_bar().size(), std::this_thread::get_id()));
}

// A worker holds the wait bar's lock while its message waits for the window's thread; that
// thread asking for the lock meanwhile must serve the worker rather than wait for it forever.
TEST_F(WaitBarTest, WindowThreadWaitingForTheLockServesTheWorker) {
  platform::Event worker_waiting(platform::ResetMode::kManual);
  SetWaitBarWakeHook([&] { worker_waiting.Set(); });
  ChangeIndication("Machining...");
  std::thread worker([] { ChangeIndication("Tool change."); });
  ASSERT_EQ(worker_waiting.Wait(10000), platform::WaitResult::kSignaled);
  ChangeIndication("The machining resumes.");
  worker.join();
  EXPECT_EQ(port_.wait_bar(),
            Concat({Created("Machining..."),
                    {"show 1", "text Tool change.", "progress 0", "show 1",
                     "text The machining resumes.", "progress 0"}}));
}

// Sends from a worker wake the window's thread once each: the start, each percentage from 0 to
// 100 once, the stop. Nothing measurable (total 0): only the start and the stop.
TEST_F(WaitBarTest, ProgressReporterSendsEachPercentageOnce) {
  std::atomic<int> sent{0};
  SetWaitBarWakeHook([&] { ++sent; });
  ChangeIndication("Loading...");
  struct Case {
    std::int64_t total;
    int messages;
  };
  for (const Case& c : {Case{1000000, 103}, Case{0, 2}}) {
    sent = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      {
        ProgressReporter reporter(c.total);
        for (std::int64_t done_steps = 0; done_steps <= c.total; ++done_steps) {
          reporter.Update(done_steps);
        }
      }
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(sent.load(), c.messages) << "total " << c.total;
  }
}

}  // namespace
}  // namespace kovrane::shell
