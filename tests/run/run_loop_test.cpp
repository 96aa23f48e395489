// The machining run loop and its headless owner against the simulated board: what the board
// executes, what the loop does itself (returns to zero, spindle and tool changes, approaches),
// the refusal rules, the passes, suspension and resumption, automatic mode, and the report.
#include "run/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "link/kvx3_wire.h"
#include "machine_fixture.h"
#include "program_frames.h"
#include "run_program.h"
#include "platform/clock.h"
#include "run/program_list.h"
#include "run/run_info.h"
#include "run/run_owner.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "sim/kvx3_simulator.h"
#include "support/eventually.h"

namespace kovrane::run {
namespace {

namespace settings = config::settings;

class RunLoopTest : public link::MachineTest {
 protected:
  RunOwner::Outcome Run(RunOwner& owner, const RunJob& job = {}) {
    OwnWaitBar();
    EXPECT_EQ(owner.Start(job), 0);
    return owner.Wait();
  }

  std::vector<FrameBytes> ListFrames(bool moves_only = false) const {
    return ProgramFrames(moves_only);
  }
  std::vector<FrameBytes> Executed() const { return ExecutedProgramFrames(board_); }
  int Requests(std::uint8_t command) const {
    int count = 0;
    for (const auto& request : board_.requests()) count += !request.empty() && request[0] == command;
    return count;
  }
  // X and Y (mm) of every work origin the board was given.
  std::vector<std::pair<double, double>> OriginsSent() const {
    std::vector<std::pair<double, double>> origins;
    for (const auto& request : board_.requests()) {
      if (request.empty() || request[0] != kvx3::kCmdOrigins) continue;
      auto field = [&](int at) {
        const std::int32_t value = static_cast<std::int32_t>(
            request[at] | request[at + 1] << 8 | request[at + 2] << 16 |
            static_cast<std::uint32_t>(request[at + 3]) << 24);
        return link::FromFixed(value, kvx3::kPositionShift);
      };
      origins.emplace_back(field(1), field(5));
    }
    return origins;
  }
  std::string Report() const {
    std::ifstream file(folder_ / kRunReportFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static std::string FrameCounts(int total, int sent, int done) {
    return "TRAMES : total :" + std::to_string(total) + ", envoyées :" + std::to_string(sent) +
           ", effectuées :" + std::to_string(done) + "\n";
  }
  bool Shown(const std::string& start) const {
    for (const auto& message : ui_.messages()) {
      if (message.text.rfind(start, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(RunLoopTest, RunsTheListOnceInOrderAndReports) {
  Connect();
  BuildProgram(300);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Executed(), ListFrames());
  const std::string report = Report();
  EXPECT_EQ(report.rfind("\n" + FrameCounts(301, 301, 301), 0), 0u) << report;
  EXPECT_NE(report.find("\t\t\t\t   Erreur:0\n"), std::string::npos);
  EXPECT_NE(report.find("Indications"), std::string::npos);
  EXPECT_TRUE(Shown("Machining finished. Machining time: 0 j 00 h 00 min "));
  EXPECT_FALSE(board_.state().spindle_on);
  EXPECT_EQ(board_.state().pending_frames, 0);
}

TEST_F(RunLoopTest, AnEmptyListFinishesAtOnce) {
  Connect();
  ASSERT_EQ(KVX1ResetProgramList(kLoadingCapacity), 0);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Report().rfind("\n" + FrameCounts(0, 0, 0), 0), 0u);
  EXPECT_TRUE(Shown("Machining finished."));
}

// The board refuses a frame several times in a row: the refusals of one kind that are sent
// again, and the one that ends the run.
struct RefusalCase {
  std::uint8_t nak;
  int times;
  int error;
  const char* cumulative;  // the cumulative counters of the report
};

class RunRefusalTest : public RunLoopTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RunRefusalTest, RefusalRules) {
  const RefusalCase& c = GetParam();
  Connect();
  BuildProgram(20);
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kNak;
  rule.code = c.nak;
  rule.on_frame = 10;  // the frame keeps its number while it is refused
  rule.count = c.times;
  board_.Inject(rule);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), c.error);
  const std::string report = Report();
  EXPECT_NE(report.find("Erreur:" + std::to_string(c.error) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find(c.cumulative), std::string::npos) << report;
  if (c.error == 0) {
    EXPECT_EQ(Executed(), ListFrames());
  } else {
    EXPECT_LT(Executed().size(), ListFrames().size());
    EXPECT_FALSE(Shown("Machining finished."));
  }
  if (c.nak == kvx3::kNakUnknownOrder) {
    EXPECT_NE(report.find("IndicationsE272T"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RunRefusalTest,
    ::testing::Values(
        RefusalCase{kvx3::kNakChecksum, 3, 0,
                    "Nb Erreurs cumulées\t1:0\t2:3\t3:0\t4:0\t5:0\t6:0\t7:0\t299:0"},
        RefusalCase{kvx3::kNakTimeout, 4, err::kControllerTimeOut,
                    "Nb Erreurs cumulées\t1:0\t2:0\t3:0\t4:4\t5:0\t6:0\t7:0\t299:0"},
        RefusalCase{kvx3::kNakUnknownOrder, 2, 0,
                    "Nb Erreurs cumulées\t1:0\t2:0\t3:0\t4:0\t5:0\t6:2\t7:0\t299:0"},
        RefusalCase{0x85, 1, err::kControllerUnknownError,
                    "Nb Erreurs cumulées\t1:1\t2:0\t3:0\t4:0\t5:0\t6:0\t7:0\t299:0"},
        RefusalCase{kvx3::kNakBufferFull, 5, 0,
                    "Nb Erreurs cumulées\t1:0\t2:0\t3:0\t4:0\t5:0\t6:0\t7:0\t299:0"}),
    [](const ::testing::TestParamInfo<RefusalCase>& case_info) {
      return "Nak" + std::to_string(case_info.param.nak) + "Times" + std::to_string(case_info.param.times);
    });

// Two duplications in X and one in Y: six passes over a grid of parts 10 mm by 20 mm apart.
TEST_F(RunLoopTest, DuplicatedPassesMachineTheGrid) {
  config::WriteInt(settings::kDuplicationActif, 1);
  config::WriteInt(settings::kDuplicationX, 1);
  config::WriteInt(settings::kNbDuplicationX, 2);
  config::WriteInt(settings::kDuplicationY, 1);
  config::WriteInt(settings::kNbDuplicationY, 1);
  config::WriteText(settings::kXoffsetMm, "10");
  config::WriteText(settings::kYoffsetMm, "5,5");
  Connect();
  link::Session().stored_origins = {100, -100, 0, 0, 0};  // the grid within the travels
  BuildProgram(5);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Control().passNumber, 6);
  EXPECT_EQ(Control().passCount, 6);
  EXPECT_EQ(Executed().size(), 6 * ListFrames().size());
  const auto origins = OriginsSent();
  ASSERT_EQ(origins.size(), 6u);
  const int columns[] = {0, 1, 2, 0, 1, 2}, rows[] = {0, 0, 0, 1, 1, 1};
  for (int pass = 0; pass < 6; ++pass) {
    EXPECT_NEAR(origins[pass].first - origins[0].first, 10.0 * columns[pass], 1e-4) << pass;
    EXPECT_NEAR(origins[pass].second - origins[0].second, -5.5 * rows[pass], 1e-4) << pass;
  }
}

// The PC returns the axes to zero itself; the frame never reaches the board, and the next move
// is approached again.
TEST_F(RunLoopTest, ReturnToZeroIsDoneByThePc) {
  Connect();
  BuildProgram(10);
  ASSERT_EQ(KVX1AddReturnToZero(4), 0);
  ForgetPosition();
  AddMoves(10, true);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Requests(kvx3::kFrameReturnToZero), 0);
  EXPECT_EQ(Executed(), ListFrames(true));
  EXPECT_EQ(Requests(kvx3::kCmdResumePoint), 2);  // the start and after the return
}

// A spindle-speed frame with the speed already set still lets the board finish what it holds,
// and the next move is approached again.
TEST_F(RunLoopTest, SameSpindleSpeedStillFinishesAndReapproaches) {
  Connect();
  BuildProgram(10);
  ASSERT_EQ(KVX1AddSpindleSpeed(0), 0);
  ForgetPosition();
  AddMoves(10, true);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Executed(), ListFrames());
  EXPECT_EQ(Requests(kvx3::kCmdResumePoint), 2);
}

// A tool frame for another tool than the spindle's: the board finishes, the operator is asked
// to put the tool in, and the run goes on from above.
TEST_F(RunLoopTest, ToolChangeAsksTheOperatorAndReapproaches) {
  config::WriteInt(settings::kOutilBroche, 1);
  Connect();
  BuildProgram(10);
  ASSERT_EQ(KVX1AddTool(3), 0);
  ForgetPosition();
  AddMoves(10, true);
  RunOwner owner;
  RunJob job;
  job.first_tool = 1;
  ASSERT_EQ(Run(owner, job), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(owner.tool_changes(), 1);
  EXPECT_TRUE(Shown("Please, put the tool number 3: . THEN click \"OK\"."));
  EXPECT_EQ(config::ReadInt(settings::kOutilBroche), 3);
  EXPECT_EQ(Executed(), ListFrames());
  EXPECT_EQ(Requests(kvx3::kCmdResumePoint), 2);
}

// Suspended in the middle of the second of two passes, then resumed: the frames the board had
// not run are sent again, none twice, and the pass goes on over the same part.
TEST_F(RunLoopTest, SuspendAndResumeGoOnWhereTheMachineStopped) {
  config::WriteInt(settings::kDuplicationActif, 1);
  config::WriteInt(settings::kDuplicationX, 1);
  config::WriteInt(settings::kNbDuplicationX, 1);
  config::WriteText(settings::kXoffsetMm, "50");
  sim::Kvx3Options options = Fast();
  options.speed_factor = 4;
  Connect(options);
  BuildProgram(60);  // 6 s of cutting, 1.5 s at the board's speed
  RunOwner owner;
  ASSERT_EQ(owner.Start({}), 0);
  bool asked = false;
  double first_part_x = -1, second_part_x = -1;  // X origin the board machines each part from
  const auto outcome = owner.Wait([&] {
    const std::size_t executed = Executed().size();
    if (first_part_x < 0 && executed > 0) first_part_x = board_.state().origins[0];
    // Once the board has run 20 frames of the second pass.
    if (!asked && executed >= ListFrames().size() + 20) {
      second_part_x = board_.state().origins[0];
      owner.RequestSuspend();
      asked = true;
    }
  }, 20);
  ASSERT_EQ(outcome, RunOwner::Outcome::kSuspended);
  EXPECT_FALSE(board_.state().moving);
  EXPECT_FALSE(board_.state().spindle_on);
  const int resume_index = ResumeIndex();
  EXPECT_GT(resume_index, 0);
  owner.Resume();
  ASSERT_EQ(owner.Wait(), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Control().passNumber, 2);
  // Every frame of both passes ran once: the pass that was cut keeps the frames before the
  // pause, and the resumed run sends the rest.
  auto expected = ListFrames();
  const auto list = ListFrames();
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(Executed(), expected);
  EXPECT_NEAR(second_part_x - first_part_x, 50.0, 1e-3);
  EXPECT_NEAR(board_.state().origins[0], second_part_x, 1e-3);  // resumed on the second part
}

class RunAutomaticTest : public RunLoopTest, public ::testing::WithParamInterface<int> {};

// The machine's start button begins each job; its stop button, at the bit of the board's type,
// ends the mode. A board without the buttons ends it at once.
TEST_P(RunAutomaticTest, FollowsTheMachineButtons) {
  config::WriteInt(settings::kStartStopActif, 1);
  config::WriteInt(settings::kParkingStartStop, 0);
  sim::Kvx3Options options = Fast();
  options.board_type = static_cast<std::uint16_t>(GetParam());
  Connect(options);
  BuildProgram(5);
  RunOwner owner;
  ASSERT_EQ(owner.Start({}), 0);
  if (GetParam() != kvx3::kBoardKvx3V2 && GetParam() != kvx3::kBoardKvx3V3) {
    ASSERT_EQ(owner.Wait(), RunOwner::Outcome::kEnded);
    EXPECT_EQ(owner.result(), 0);
    EXPECT_TRUE(Executed().empty());
    return;
  }
  board_.ClickButton(sim::Button::kStart);
  ASSERT_TRUE(test::Eventually([&] { return Executed().size() == ListFrames().size(); }));
  board_.ClickButton(sim::Button::kStart);  // a second job
  ASSERT_TRUE(test::Eventually([&] { return Executed().size() == 2 * ListFrames().size(); }));
  board_.ClickButton(sim::Button::kStop);
  ASSERT_EQ(owner.Wait(), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Control().passNumber, 1);
}

INSTANTIATE_TEST_SUITE_P(BoardTypes, RunAutomaticTest,
                         ::testing::Values(kvx3::kBoardKvx3V2, kvx3::kBoardKvx3V3, 1003));

TEST_F(RunLoopTest, DoorOpeningStopsTheRun) {
  Connect();
  BuildProgram(200);
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kDoorOpen;
  rule.on_frame = 50;
  board_.Inject(rule);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), err::kControllerFault);
  EXPECT_NE(Report().find("Erreur:285\n"), std::string::npos);
  EXPECT_FALSE(board_.state().moving);
  EXPECT_FALSE(Shown("Machining finished."));
}

// A reply broken off after its ACK: the board has the frame. It is not sent again, so it runs
// once.
TEST_F(RunLoopTest, BrokenReplyDoesNotRunTheFrameTwice) {
  Connect();
  BuildProgram(50);
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kBrokenReply;
  rule.keep_bytes = 2;
  rule.on_frame = 20;
  board_.Inject(rule);
  RunOwner owner;
  ASSERT_EQ(Run(owner), RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  EXPECT_EQ(Executed(), ListFrames());
  const std::string report = Report();
  EXPECT_NE(report.find("\t7:1\t299:0"), std::string::npos) << report;
  EXPECT_NE(report.find("IndicationsE299T"), std::string::npos) << report;
}

class RunLostBoardTest : public RunLoopTest, public ::testing::WithParamInterface<sim::FaultKind> {};

// The board falls silent, or its device goes away, in the middle of a run: the run ends with the
// line's error, and the last-stage file never names a frame the board has not run.
TEST_P(RunLostBoardTest, EndsTheRunWithTheLineError) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 4;
  Connect(options);
  BuildProgram(300);
  sim::FaultRule rule;
  rule.kind = GetParam();
  rule.on_frame = 150;
  rule.count = -1;
  board_.Inject(rule);
  RunOwner owner;
  ASSERT_EQ(owner.Start({}), 0);
  std::int64_t lost_at = 0;
  ASSERT_EQ(owner.Wait([&] {
    if (lost_at == 0 && board_.state().frames_received >= 149) lost_at = platform::TickMs();
  }, 10), RunOwner::Outcome::kEnded);
  // The operator hears of it within 3 s: the reply gap of 2 s, not the retries of a pause.
  EXPECT_LT(platform::TickMs() - lost_at, 3000);
  EXPECT_NE(owner.result(), 0);
  EXPECT_NE(Report().find("Erreur:" + std::to_string(owner.result())), std::string::npos);
  int stage = -1;
  ASSERT_EQ(ReadLastStage(&stage), 0);
  EXPECT_GT(stage, 0);
  EXPECT_LE(stage, static_cast<int>(Executed().size()));
}

INSTANTIATE_TEST_SUITE_P(Faults, RunLostBoardTest,
                         ::testing::Values(sim::FaultKind::kSilence, sim::FaultKind::kVanish),
                         [](const ::testing::TestParamInfo<sim::FaultKind>& fault_info) {
                           return fault_info.param == sim::FaultKind::kSilence ? "Silence" : "Vanish";
                         });

// A long program over a noisy line: refusals, a full buffer and broken replies, seeded. Every
// frame runs once, in order, and the report counts exactly what the board did to the line.
// 20 000 frames here; `make soak` runs 100 000 (KOVRANE_SOAK_FRAMES).
TEST_F(RunLoopTest, SoakOverANoisyLine) {
  const char* frames_variable = std::getenv("KOVRANE_SOAK_FRAMES");
  const int kFrames = frames_variable ? std::max(2000, std::atoi(frames_variable)) : 20'000;
  sim::Kvx3Options options = Fast();
  options.speed_factor = 1;
  Connect(options);
  // Steps of 0.05 mm at 100 mm/s, which the board runs about as fast as the line brings them,
  // and every 1000 steps a return of 50 mm, behind which the buffer fills up.
  ASSERT_EQ(KVX1ResetProgramList(kLoadingCapacity), 0);
  SegmentBuilder& builder = Builder();
  builder.programmed_feed_mm_min = 6000;
  bool first = true;
  for (int i = 0; i < kFrames; ++i) {
    builder.order_number = i + 1;
    builder.target = {10.0f + 0.05f * static_cast<float>(i % 1000), -5, -5, 0, 0};
    ASSERT_EQ(KVX1AddSegment(i > 0, i > 0, &first), 0);
    builder.previous = builder.target;
  }
  struct Noise {
    sim::FaultKind kind;
    std::uint8_t code;
    double probability;
  };
  const Noise noise[] = {{sim::FaultKind::kNak, kvx3::kNakChecksum, 0.01},
                         {sim::FaultKind::kNak, kvx3::kNakBufferFull, 0.005},
                         {sim::FaultKind::kNak, kvx3::kNakTimeout, 0.001},
                         {sim::FaultKind::kBrokenReply, 0, 0.001}};
  RunOwner owner;
  ASSERT_EQ(owner.Start({}), 0);
  // The noise starts once the approach has brought the tool to the first frame, and stops once
  // the last frame is sent, so that only program frames meet it.
  bool noisy = false, quiet = false;
  const auto outcome = owner.Wait([&] {
    const RunProgress progress = owner.Progress();
    if (!noisy && progress.frames_sent > 0) {
      std::uint32_t seed = 7;
      for (const Noise& n : noise) {
        sim::FaultRule rule;
        rule.kind = n.kind;
        rule.code = n.code;
        rule.keep_bytes = 2;
        rule.command = kvx3::kFrameMove;
        rule.probability = n.probability;
        rule.seed = seed++;
        rule.count = -1;
        board_.Inject(rule);
      }
      noisy = true;
    }
    if (noisy && !quiet && progress.frames_sent >= kFrames - 600) {
      board_.ClearFaults();
      quiet = true;
    }
  }, 5);
  ASSERT_EQ(outcome, RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  const sim::Kvx3State state = board_.state();
  EXPECT_LE(state.max_pending_frames, kvx3::kFrameBufferSize);
  EXPECT_EQ(Executed(), ListFrames());

  const std::int64_t checksum = state.naks_injected[kvx3::kNakChecksum - 0x80];
  const std::int64_t time_out = state.naks_injected[kvx3::kNakTimeout - 0x80];
  EXPECT_GT(checksum, kFrames / 200);
  EXPECT_GT(state.naks_injected[kvx3::kNakBufferFull - 0x80], kFrames / 400);
  EXPECT_GT(state.broken_replies_injected, kFrames / 2000);
  const std::string cumulative = "Nb Erreurs cumulées\t1:0\t2:" + std::to_string(checksum) +
                                 "\t3:0\t4:" + std::to_string(time_out) + "\t5:0\t6:0\t7:" +
                                 std::to_string(state.broken_replies_injected) + "\t299:0\n";
  EXPECT_NE(Report().find(cumulative), std::string::npos) << cumulative << Report();
}

}  // namespace
}  // namespace kovrane::run
