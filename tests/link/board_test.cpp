// The protocol against the simulated board on a pseudo-terminal: every immediate command, the
// frame buffer, and each fault the board can be made to commit.
#include <gtest/gtest.h>

#include <functional>

#include "link/com.h"
#include "link/controller.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::link {
namespace {

using namespace kvx3;

// Runs each test over a fresh serial connection: the simulated board opens a pseudo-terminal, and
// the link opens that device as port 1. Protocol calls therefore go through the real open,
// exchange and close path, and their effect can be checked on both sides, by the return code and
// by the board's own record.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(sim::Kvx3Options{}); }
  void TearDown() override { ComClose(); }
  // Replaces the running board, so a test may call it again with other options. The link is closed
  // before the old board stops, and opened only after the new one has started and its device path
  // is registered. The speed_factor passed in is overwritten by speed_factor_, so set that member
  // first. A failed ASSERT here leaves only this function; the calling test goes on.
  void Connect(sim::Kvx3Options options) {
    ComClose();
    board_.Stop();
    options.speed_factor = speed_factor_;
    ASSERT_EQ(board_.Start(options), 0);
    SetComDevicePath(kPort, board_.device_path());
    ASSERT_EQ(ComOpen(kPort, 38400, 8, kTwoStopBits, kNoParity, false, false), 0);
  }

  // Sends the program list from its send index, as the run loop would, waiting on a full buffer.
  int SendProgram() {
    // The exchange with a null frame does not move send_index; this loop does, and only after a
    // result of 0. On 265 the index stays, so the same frame is offered again 5 ms later. The
    // board must have been started if the list can fill its buffer, since an idle board frees no
    // room. Any other nonzero result ends the sending with the index still at the failed frame.
    FrameList& list = ProgramList();
    std::uint8_t reply[kReplyBufferSize];
    while (list.send_index < list.count) {
      const int result = KVX1Exchange(nullptr, reply, false);
      if (result == 265) {
        platform::SleepMs(5);
        continue;
      }
      if (result) return result;
      ++list.send_index;
    }
    return 0;
  }

  static constexpr int kPort = 1;
  ScopedController controller_;
  // Copied into the options by Connect, so a change takes effect only at the next connection. The
  // homing test sets 1 so that homing_ms passes as real time.
  double speed_factor_ = 0;
  sim::Kvx3Simulator board_;
};

// Fills all three axes and the feed whatever the mask says, so a caller leaving an axis out of the
// mask still passes a value for it. The scaled feed is cut to 16 bits and has to fit them.
FrameSource Move(std::uint8_t mask, double x, double y, double z, double feed_mm_s) {
  FrameSource move;
  move.code = kFrameMove;
  move.mask = mask;
  move.wide[0] = ToFixed(x, kPositionShift);
  move.wide[1] = ToFixed(y, kPositionShift);
  move.wide[2] = ToFixed(z, kPositionShift);
  move.narrow[0] = static_cast<std::uint16_t>(ToFixed(feed_mm_s, kFeedShift));
  return move;
}

// The parameter load starts the flash upload, which the session and validation tests drive.
TEST_F(BoardTest, EveryImmediateCommandIsAnswered) {
  std::uint8_t byte = 0;
  bool flag = false;
  int number = 0;
  std::uint16_t word = 0;
  std::uint32_t inputs = 0;
  std::array<std::int32_t, 5> pulses = {};
  std::array<std::uint16_t, kAnalogWords> analog = {};
  std::vector<std::uint8_t> block;
  std::uint8_t ident[12] = {};
  const std::array<double, 5> origins = {10.0, 20.0, -5.0, 0.5, 0.0};
  // The order matters. The lambdas capture by reference and read the variables when they run, so
  // "read param" asks for the number that "param version" has just stored; "run info" and "FPGA
  // error" overwrite it later. "zones" has to stay last, because the final check looks at the last
  // request on the line.
  const std::pair<const char*, std::function<int()>> commands[] = {
      {"ident", [&] { return Imm_IdentKVX1(&flag); }},
      {"read ident", [&] { return Imm_ReadIdentKVX1(ident, &number); }},
      {"param version", [&] { return Imm_ParamVersionKVX1(&number); }},
      {"read param", [&] { return Imm_ReadParamKVX1(number, &block); }},
      {"init", [&] { return Imm_InitKVX1(); }},
      {"boot FPGA", [&] { return Imm_BootFpgaKVX1(); }},
      {"boot DSP", [&] { return Imm_BootDspKVX1(); }},
      {"start", [&] { return Imm_StartKVX1(); }},
      {"pause", [&] { return Imm_PauseKVX1(); }},
      {"end", [&] { return Imm_EndKVX1(); }},
      {"stop", [&] { return Imm_StopKVX1(); }},
      {"abort", [&] { return Imm_AbortKVX1(); }},
      {"handwheel", [&] { return Imm_HandwheelKVX1(1, false); }},
      {"read mode", [&] { return Imm_ReadModeKVX1(&byte); }},
      {"stop again", [&] { return Imm_StopKVX1(); }},
      {"run info", [&] { return Imm_RunInfoKVX1(&number, &flag); }},
      {"door", [&] { return Imm_DoorKVX1(&byte); }},
      {"homing needed", [&] { return Imm_HomingNeededKVX1(&flag); }},
      {"search home", [&] { return Imm_SearchHomeKVX1(0); }},
      {"positions", [&] { return Imm_PosKVX1(&pulses); }},
      {"override", [&] { return Imm_OverrideKVX1(0.5); }},
      {"origins", [&] { return Imm_OriginsKVX1(origins, 1.0); }},
      {"outputs", [&] { return Imm_OutputsKVX1(0x0005); }},
      {"inputs", [&] { return Imm_InputsKVX1(&inputs); }},
      {"read word", [&] { return Imm_ReadWordKVX1(4, &word); }},
      {"write word", [&] { return Imm_WriteWordKVX1(1, 0x8000); }},
      {"probe", [&] { return Imm_ProbeKVX1(true); }},
      {"resume point", [&] { return Imm_ResumePointKVX1(100, origins, 1.0); }},
      {"spindle speed", [&] { return Imm_SpindleSpeedKVX1(12000); }},
      {"spindle", [&] { return Imm_SpindleKVX1(true); }},
      {"FPGA error", [&] { return Imm_FpgaErrorKVX1(&number); }},
      {"driver test", [&] { return Imm_DriverTestKVX1({}, 0); }},
      {"dump", [&] { return Imm_DumpKVX1(); }},
      {"cycle start", [&] { return Imm_CycleStartKVX1(CycleStartSpeedWord(50, 50, 30)); }},
      {"analog", [&] { return Imm_AnalogKVX1(&analog); }},
      {"coders", [&] { return Imm_CodersKVX1(&word); }},
      {"cycle stop", [&] { return Imm_CycleStopKVX1(); }},
      {"zones", [&] { return Imm_ZonesKVX1(0x05); }},
  };
  for (const auto& [name, run] : commands) EXPECT_EQ(run(), 0) << name;

  EXPECT_EQ(IdentificationLength(), kIdentLongLength);
  // The board type arrives low byte first, and the shift binds tighter than the OR.
  EXPECT_EQ(ident[0] | ident[1] << 8, kBoardKvx3V3);
  EXPECT_EQ(block.size(), static_cast<std::size_t>(ParamReplyLength(5) - 3));
  EXPECT_EQ(DumpTrace().size(), 6000u);
  const sim::Kvx3State state = board_.state();
  EXPECT_EQ(state.outputs, 0x0005);
  EXPECT_EQ(state.system_words[1], 0x8000);
  EXPECT_TRUE(state.spindle_on);
  EXPECT_EQ(state.zones, 0x05);
  EXPECT_EQ(state.override_byte, 127);
  EXPECT_FALSE(state.homing_needed);
  EXPECT_DOUBLE_EQ(state.origins[0], 10.0);
  EXPECT_DOUBLE_EQ(state.origins[3], 0.5);
  // The whole packet as sent: command 0x79, the zones argument 0x05, and their sum 0x79 + 0x05 =
  // 0x7E as the checksum.
  EXPECT_EQ(board_.requests().back(), (std::vector<std::uint8_t>{0x79, 0x05, 0x7E}));
}

TEST_F(BoardTest, InjectedFaultsYieldTheirCodes) {
  struct Case {
    const char* fault;
    int expected;
    std::uint16_t fault_word;
  };
  // A refusal with 0x81 is retried up to three attempts in all, so three refusals use them up and
  // give 269. Code 0x82 gives 265, the result on which SendProgram waits. The sign matters: a
  // reply broken off gives -299, a complete one with a wrong sum 299.
  const Case cases[] = {
      {"nak=0x81@count=3", 269, 0},
      {"nak=0x81@count=2", 0, 0},  // refused twice, accepted on the third attempt
      {"nak=0x82", 265, 0},
      {"nak=0x83", 272, 0},
      {"nak=0x84", 270, 0},
      {"nak=0x85", 273, 0},
      {"silence", -255, 0},
      {"broken=1", -299, 0},
      {"wrongsum", 299, 0},
      {"fault=0x0044", 285, 0x0044},
  };
  for (const Case& c : cases) {
    sim::FaultRule rule;
    std::string error;
    ASSERT_EQ(sim::ParseFaultRule(c.fault, &rule, &error), 0) << error;
    // Set after parsing, so that the fault strikes the position request sent below.
    rule.command = kCmdPos;
    board_.Inject(rule);
    // Without this, the word left by an earlier case could be taken for this one's.
    ClearFaultWord();
    std::array<std::int32_t, 5> pulses = {};
    EXPECT_EQ(Imm_PosKVX1(&pulses), c.expected) << c.fault;
    EXPECT_EQ(FaultWord(), c.fault_word) << c.fault;
    board_.ClearFaults();
    EXPECT_EQ(Imm_PosKVX1(&pulses), 0) << "after " << c.fault;  // the line recovers
  }
}

TEST_F(BoardTest, OpenDoorIsReportedByEveryReply) {
  board_.SetDoorOpen(true);
  std::uint8_t door = 0;
  // The call fails with 285 but still delivers the door state, so the output is valid along with
  // this error.
  EXPECT_EQ(Imm_DoorKVX1(&door), 285);
  EXPECT_EQ(door, 1);
  EXPECT_EQ(FaultWord() & 1, 1);
  std::uint32_t inputs = 0;
  EXPECT_EQ(Imm_InputsKVX1(&inputs), 0);  // accepts the fault report
  EXPECT_EQ(Imm_StartKVX1(), 285);        // does not
  board_.SetDoorOpen(false);
  EXPECT_EQ(Imm_DoorKVX1(&door), 0);
  EXPECT_EQ(door, 0);
}

TEST_F(BoardTest, VanishedBoardIsALineFailure) {
  sim::FaultRule rule;
  rule.kind = sim::FaultKind::kVanish;
  board_.Inject(rule);
  std::array<std::int32_t, 5> pulses = {};
  EXPECT_EQ(Imm_PosKVX1(&pulses), 303);
}

// A homing takes minutes and the board is silent until its end: the board is asked whether it
// is still there, so a dead one is noticed within seconds, not at the homing's bound.
TEST_F(BoardTest, HomingWaitsForALiveBoardAndGivesUpOnADeadOne) {
  speed_factor_ = 1;
  sim::Kvx3Options options;
  options.homing_ms = 3000;  // longer than a dead line takes to notice
  Connect(options);
  EXPECT_EQ(Imm_SearchHomeKVX1(0), 0);
  int probes = 0;
  // Counts the requests that consist of the identification byte alone; each comparison adds 0 or
  // 1. At least three of them must fall within the 3 s homing.
  for (const auto& request : board_.requests()) probes += request == std::vector{kCmdIdent};
  EXPECT_GE(probes, 3);
  std::uint8_t mode = 0xFF;
  EXPECT_EQ(Imm_ReadModeKVX1(&mode), 0);  // no probe's answer left on the line
  EXPECT_EQ(mode, kModeIdle);

  options.homing_ms = 60'000;
  Connect(options);
  sim::FaultRule dead;
  dead.kind = sim::FaultKind::kSilence;
  // Only the identification goes unanswered, so the homing command itself gets through and it is
  // the unanswered probes that end the wait with -255. The 60 s homing cannot finish first and
  // hide that.
  dead.command = kCmdIdent;
  dead.count = -1;
  board_.Inject(dead);
  const std::int64_t start = platform::TickMs();
  EXPECT_EQ(Imm_SearchHomeKVX1(0), -255);
  EXPECT_LT(platform::TickMs() - start, 10'000);  // far from the 300 s bound
}

TEST_F(BoardTest, StreamedFramesRunToTheirEnd) {
  FrameList& list = ProgramList();
  list.Clear();
  for (int i = 1; i <= 1200; ++i) {
    const double x = (i % 100) * 0.5;
    ASSERT_EQ(KVX1BuildFrame(Move(kMaskX | kMaskY | kMaskFeed, x, -x, 0, 50.0), &list, i, 10, false),
              0);
  }
  // The last move fixes the end position checked below and is the only one to include Z. It makes
  // 1201 frames in all.
  ASSERT_EQ(KVX1BuildFrame(Move(kMaskX | kMaskY | kMaskZ | kMaskFeed, 12.5, -3.0, -1.0, 50.0),
                           &list, 1201, 10, false),
            0);
  // Started before sending, so that the board empties its buffer while SendProgram fills it.
  ASSERT_EQ(Imm_StartKVX1(), 0);
  ASSERT_EQ(SendProgram(), 0);

  int pending = -1;
  bool moving = true;
  // Both conditions are needed: with no frame pending, the last one may still be moving. The
  // starting values force at least one query, and the 500 turns keep a stuck board from hanging
  // the test.
  for (int i = 0; i < 500 && (pending != 0 || moving); ++i) {
    ASSERT_EQ(Imm_RunInfoKVX1(&pending, &moving), 0);
    platform::SleepMs(2);
  }
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(board_.state().frames_executed, 1201);
  std::array<std::int32_t, 5> pulses = {};
  ASSERT_EQ(Imm_PosKVX1(&pulses), 0);
  EXPECT_EQ(pulses[0], 2500);  // 12.5 mm at 200 pulses per mm
  EXPECT_EQ(pulses[1], -600);
  EXPECT_EQ(pulses[2], -200);
}

TEST_F(BoardTest, FullBufferRefusesTheFrameAndKeepsIt) {
  FrameList& list = ProgramList();
  list.Clear();
  FrameSource tool;
  tool.code = kFrameTool;
  // One frame more than the board can hold, so exactly the last is refused.
  for (int i = 0; i < kFrameBufferSize + 1; ++i) {
    tool.value = static_cast<std::uint32_t>(i % 20);
    ASSERT_EQ(KVX1BuildFrame(tool, &list, i, 0, false), 0);
  }
  std::uint8_t reply[kReplyBufferSize];
  int pending = 0;
  for (; list.send_index < kFrameBufferSize; ++list.send_index) {
    ASSERT_EQ(KVX1Exchange(nullptr, reply, false), 0);  // idle: nothing runs
  }
  // The reply to the last accepted frame already counts that frame, so the pending number equals
  // the full buffer size.
  EXPECT_TRUE(DecodeFrameReply(reply, &pending));
  EXPECT_EQ(pending, kFrameBufferSize);
  // send_index now stands at the extra frame and is not advanced on the refusal, so SendProgram
  // below begins with that same frame.
  EXPECT_EQ(KVX1Exchange(nullptr, reply, false), 265);
  ASSERT_EQ(Imm_StartKVX1(), 0);
  EXPECT_EQ(SendProgram(), 0);  // the refused frame goes once the board has room
  // The refused attempts are not counted as received: each frame counts once, however often it was
  // offered.
  EXPECT_EQ(board_.state().frames_received, kFrameBufferSize + 1);
}

}  // namespace
}  // namespace kovrane::link
