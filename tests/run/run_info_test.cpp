// The run information and the last-stage file, and pausing or finishing a program the
// simulated board is executing.
#include "run/run_info.h"

#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "platform/clock.h"
#include "run/program_list.h"
#include "sim/kvx3_simulator.h"
#include "support/eventually.h"

namespace kovrane::run {
namespace {

class RunInfoTest : public link::MachineTest {
 protected:
  // Builds the program list: a rapid to the start, then `moves` cuts of 20 mm at 10 mm/s.
  void BuildProgram(int moves) {
    ASSERT_EQ(KVX1ResetProgramList(kLoadingCapacity), 0);
    SegmentBuilder& builder = Builder();
    bool first = true;
    builder.programmed_feed_mm_min = 600;
    builder.target = {10, -5, -5, 0, 0};
    ASSERT_EQ(KVX1AddSegment(false, false, &first), 0);
    builder.previous = builder.target;
    for (int i = 1; i <= moves; ++i) {
      builder.order_number = i;
      builder.target[0] = 10.0f + 20.0f * static_cast<float>(i);
      ASSERT_EQ(KVX1AddSegment(true, true, &first), 0);
      builder.previous = builder.target;
    }
  }

  // Sends the whole list to the board and starts it.
  void SendAndStart() {
    link::FrameList& list = link::ProgramList();
    std::uint8_t reply[link::kReplyBufferSize];
    for (list.send_index = 0; list.send_index < list.count; ++list.send_index) {
      ASSERT_EQ(link::KVX1Exchange(nullptr, reply, false), 0);
    }
    ASSERT_EQ(link::Imm_StartKVX1(), 0);
  }
};

TEST_F(RunInfoTest, ExecutingFrameAndLastStage) {
  link::FrameList& list = link::ProgramList();
  list.Clear();
  link::FrameSource tool;
  tool.code = kvx3::kFrameTool;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(link::KVX1BuildFrame(tool, &list, 1000 + i, 10, false), 0);

  list.send_index = 150;
  ASSERT_EQ(KVX1UpdateRunInfo(30, true), 0);  // the board executes frame 120
  RunInfo info;
  ASSERT_EQ(KVX1GetRunInfo(false, &info), 0);  // no board: the last values
  EXPECT_EQ(info.pending_frames, 30);
  EXPECT_EQ(info.executing_index, 120);
  EXPECT_EQ(info.executing_duration_ms, 10);
  EXPECT_EQ(info.executed_time_ms, 1210);
  EXPECT_EQ(info.DureeBuffuriser_ms, 290);
  EXPECT_EQ(info.executing_order, 1120);
  EXPECT_EQ(info.total_time_ms, 2000);
  int stage = -1;
  ASSERT_EQ(ReadLastStage(&stage), 0);
  EXPECT_EQ(stage, 119);
  EXPECT_EQ(std::filesystem::file_size(folder_ / kLastStageFile), 4u);

  list.send_index = 0;
  ASSERT_EQ(KVX1UpdateRunInfo(0, true), 0);  // nothing sent yet
  ASSERT_EQ(KVX1GetRunInfo(false, &info), 0);
  EXPECT_EQ(info.DureeBuffuriser_ms, 0);
  ASSERT_EQ(ReadLastStage(&stage), 0);
  EXPECT_EQ(stage, 0);

  std::filesystem::remove(folder_ / kLastStageFile);
  std::filesystem::create_directory(folder_ / kLastStageFile);  // cannot be opened as a file
  EXPECT_EQ(KVX1UpdateRunInfo(0, true), 221);
  EXPECT_EQ(KVX1UpdateRunInfo(0, false), 0);
}

TEST_F(RunInfoTest, PauseStopsTheBoardAndRetracts) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 1;
  Connect(options);
  BuildProgram(3);
  SendAndStart();
  // A millimetre into the first cut: past the rapid, with most of the cut still to go.
  ASSERT_TRUE(test::Eventually([&] {
    const sim::Kvx3State state = board_.state();
    return state.frames_executed >= 1 && state.position[0] > 11;
  }));
  ASSERT_EQ(KVX1PauseOrFinish(true, true), 0);

  const sim::Kvx3State state = board_.state();
  EXPECT_EQ(state.mode, 0);
  EXPECT_EQ(state.pending_frames, 0);  // what the board held is dropped
  EXPECT_NEAR(state.position[2], 0, 0.005);  // retracted to the top
  const int resume = ResumeIndex();
  EXPECT_GE(resume, 1);  // somewhere in the first cut, after the rapid
  EXPECT_LE(resume, 2);
  const std::array<double, 5> deviations = PauseDeviations();
  EXPECT_GT(deviations[0], 10);
  EXPECT_LT(deviations[0], 30);
  EXPECT_NEAR(deviations[2], -5, 0.005);
  int stage = -1;
  ASSERT_EQ(ReadLastStage(&stage), 0);
  EXPECT_EQ(stage, resume - 1);
}

TEST_F(RunInfoTest, FinishWaitsForTheBoardToRunItsFrames) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 10;
  Connect(options);
  BuildProgram(3);
  SendAndStart();
  EXPECT_EQ(KVX1PauseOrFinish(false, false), 600);
  int result = 600;
  for (int i = 0; i < 200 && result == 600; ++i) {
    platform::SleepMs(20);
    result = KVX1PauseOrFinish(false, false);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(board_.state().mode, 0);
  EXPECT_NEAR(board_.state().position[0], 70, 0.005);
}

TEST_F(RunInfoTest, FailureAbortsAndStopsTheSpindle) {
  Connect();
  BuildProgram(2);
  SendAndStart();
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kNak;
  rule.code = 0x83;
  rule.command = kvx3::kCmdRunInfo;
  board_.Inject(rule);
  EXPECT_EQ(KVX1PauseOrFinish(true, false), 272);
  const auto requests = board_.requests();
  ASSERT_GE(requests.size(), 2u);
  const auto& abort = requests[requests.size() - 2];
  const auto& spindle = requests.back();
  EXPECT_EQ(abort[0], kvx3::kCmdMode);
  EXPECT_EQ(abort[1], kvx3::kModeAbort);
  EXPECT_EQ(spindle[0], kvx3::kCmdSpindle);
  EXPECT_EQ(spindle[1], 0);
}

}  // namespace
}  // namespace kovrane::run
