// Whole machining runs on the simulated board through the headless owner, with every thread a
// run has at work at once: the worker streaming frames and pacing the board, the owner serving
// its queue on the test's thread, the tool-change thread while the worker is parked, and the
// board's own thread executing what it holds. Built into `make test`, and run under
// ThreadSanitizer by `make tsan`, which is what they are mostly for: a run that ends correctly
// here but races shows up there.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "machine_fixture.h"
#include "run/program_list.h"
#include "run/run_owner.h"
#include "shell/wait_bar.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::run {
namespace {

// Answers tool changes at once, from the tool-change thread, and keeps the spindle's tool.
class RecordingChanger : public ToolChanger {
 public:
  int ChangeTool(int tool, int spindle_speed) override {
    (void)spindle_speed;
    std::lock_guard<std::mutex> lock(mutex_);
    tools_.push_back(tool);
    return config::WriteInt(config::settings::kOutilBroche, tool);
  }
  std::vector<int> tools() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tools_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> tools_;
};

class RunThreadsTest : public link::MachineTest {
 protected:
  static constexpr int kMoves = 40;

  // The board 20 times faster than real time: each 3 mm cut at 10 mm/s lasts 15 ms, so the
  // whole program well under a second, long enough to stop or suspend it in the middle.
  void SetUp() override {
    MachineTest::SetUp();
    sim::Kvx3Options options = Fast();
    options.speed_factor = 20;
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    config::WriteInt(config::settings::kActif, 1);  // the changer, not the operator, changes tools
    owner_.SetToolChanger(&changer_);
    // The wait bar's window is the test thread's, as it is the user interface's in the program:
    // a window the worker made would wait for the worker parked by a tool change.
    shell::ChangeIndication(std::string());
    shell::DeleterBarrePatientez();
  }

  // Tool 2, a rapid to the start, then the cuts along X with tool 3 taken halfway.
  void BuildProgram() {
    ASSERT_EQ(KVX1ResetProgramList(kLoadingCapacity), 0);
    SegmentBuilder& builder = Builder();
    ASSERT_EQ(KVX1AddTool(2), 0);
    bool first = true;
    builder.programmed_feed_mm_min = 600;
    builder.target = {10, -10, -2, 0, 0};
    ASSERT_EQ(KVX1AddSegment(false, false, &first), 0);
    builder.previous = builder.target;
    for (int i = 1; i <= kMoves; ++i) {
      if (i == kMoves / 2) {
        ASSERT_EQ(KVX1AddTool(3), 0);
        builder.previous.fill(kUnknownCoordinate);  // the tool change moves the machine
        first = true;
      }
      builder.order_number = i;
      builder.target[0] = 10.0f + 3.0f * static_cast<float>(i);
      ASSERT_EQ(KVX1AddSegment(true, true, &first), 0);
      builder.previous = builder.target;
    }
  }

  // Serves the owner until the outcome; `tick` runs on this thread meanwhile.
  RunOwner::Outcome Serve(const std::function<void()>& tick = {}) { return owner_.Wait(tick, 5); }

  // True when the board executed every frame of the program since the run started, in order
  // (other frames, such as the approach's, may come between them).
  ::testing::AssertionResult ExecutedWholeProgram() const {
    const link::FrameList& list = link::ProgramList();
    const std::vector<sim::ExecutedFrame> executed = board_.executed();
    int next = 0;
    for (const sim::ExecutedFrame& frame : executed) {
      if (next == list.count) break;
      if (frame.number <= first_frame_) continue;
      const link::FrameRecord& record = list.frames[next];
      const std::vector<std::uint8_t> expected(record.bytes, record.bytes + record.length);
      if (frame.frame() == expected) ++next;
    }
    if (next == list.count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "frame " << next << " of " << list.count << " never executed";
  }

  void StartRun() {
    ASSERT_NO_FATAL_FAILURE(BuildProgram());
    first_frame_ = board_.state().frames_received;
    ASSERT_EQ(owner_.Start(RunJob{}), 0);
  }

  // Serves the owner, making `request` once the board has executed ten frames.
  RunOwner::Outcome ServeRequestingMidway(void (RunOwner::*request)()) {
    bool asked = false;
    return Serve([&] {
      if (!asked && board_.state().frames_executed >= 10) {
        (owner_.*request)();
        asked = true;
      }
    });
  }

  RecordingChanger changer_;
  RunOwner owner_;
  std::int64_t first_frame_ = 0;  // the board's frame count before the run
};

TEST_F(RunThreadsTest, RunsToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_EQ(Serve(), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner_.result(), 0);
  EXPECT_FALSE(owner_.running());
  EXPECT_EQ(owner_.Progress().frames_sent, link::ProgramList().count);
  EXPECT_TRUE(ExecutedWholeProgram());
  EXPECT_EQ(changer_.tools(), (std::vector<int>{2, 3}));
  EXPECT_EQ(board_.state().mode, 0);
  EXPECT_FALSE(board_.state().spindle_on);
}

TEST_F(RunThreadsTest, SuspendedRunResumesWhereItStopped) {
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_EQ(ServeRequestingMidway(&RunOwner::RequestSuspend), RunOwner::Outcome::kSuspended);
  const std::int64_t executed_at_suspension = board_.state().frames_executed;
  EXPECT_LT(executed_at_suspension, link::ProgramList().count);
  EXPECT_EQ(board_.state().pending_frames, 0);
  EXPECT_FALSE(board_.state().spindle_on);

  owner_.Resume();
  ASSERT_EQ(Serve(), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner_.result(), 0);
  EXPECT_TRUE(ExecutedWholeProgram());
}

TEST_F(RunThreadsTest, StopRequestEndsTheRunAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_EQ(ServeRequestingMidway(&RunOwner::RequestStop), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner_.result(), 0);
  EXPECT_FALSE(ExecutedWholeProgram());
  EXPECT_EQ(board_.state().mode, 0);
  EXPECT_EQ(board_.state().pending_frames, 0);
  EXPECT_FALSE(board_.state().spindle_on);
}

// One frame in the middle of the program refused again and again: a refusal is retried up to
// three times in a row and the fourth ends the run with its code; a full buffer is only ever
// offered the frame again. Runs one after the other on the same board, the failing one last.
TEST_F(RunThreadsTest, RefusedFrame) {
  struct Case {
    const char* name;
    std::uint8_t nak;
    int times;
    int result;
  };
  const Case cases[] = {
      {"three checksum refusals", 0x81, 3, 0},
      {"buffer full five times", 0x82, 5, 0},
      {"four time-outs", 0x84, 4, 270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::FaultRule rule;
    rule.kind = sim::FaultKind::kNak;
    rule.code = c.nak;
    rule.count = c.times;
    rule.on_frame = static_cast<int>(board_.state().frames_received) + 20;
    board_.Inject(rule);
    ASSERT_NO_FATAL_FAILURE(StartRun());
    ASSERT_EQ(Serve(), RunOwner::Outcome::kEnded);
    EXPECT_EQ(owner_.result(), c.result);
    EXPECT_EQ(ExecutedWholeProgram(), c.result == 0);
    EXPECT_EQ(board_.state().pending_frames, 0);
  }
}

}  // namespace
}  // namespace kovrane::run
