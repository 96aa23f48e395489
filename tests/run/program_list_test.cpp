// The program frame list as the loading pipeline builds it: the segment builder's fields,
// speeds, durations and errors, the exit-speed patch, and the one-value frames.
#include "run/program_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "link/controller.h"
#include "link/protocol.h"
#include "link/session.h"
#include "list_machine.h"
#include "move_frame.h"
#include "platform/scripted_ui_port.h"

namespace kovrane::run {
namespace {

using link::FrameRecord;
using Move = link::MoveFields;

Move Decode(const FrameRecord& frame) {
  const Move move = link::DecodeMove(frame.bytes);
  EXPECT_EQ(move.length, frame.length);
  return move;
}

bool SumRight(const FrameRecord& frame) {
  return kvx3::Checksum(frame.bytes, frame.length - 1) == frame.bytes[frame.length - 1];
}

std::int64_t Fixed19(double value) { return static_cast<std::int64_t>(std::trunc(value * 524288)); }

class ProgramListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseListTestMachine();
    ASSERT_EQ(KVX1ResetProgramList(4), 0);
    Builder().programmed_feed_mm_min = 600;
  }

  // One move of the file to X, Y, Z (A, C), as the loading pipeline makes it.
  int MoveTo(bool g1, bool continuous, std::array<float, 5> target) {
    Builder().target = target;
    const int result = KVX1AddSegment(g1, continuous, &first_);
    Builder().previous = Builder().target;
    return result;
  }

  const FrameRecord& Frame(int index) { return link::ProgramList().frames[index]; }

  link::ScopedController controller_;
  bool first_ = true;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

TEST_F(ProgramListTest, FirstMoveCarriesEveryAxisAndLaterMovesOnlyWhatChanges) {
  ASSERT_EQ(MoveTo(false, false, {10, 20, 5, kUnknownCoordinate, kUnknownCoordinate}), 0);
  EXPECT_FALSE(first_);
  const Move start = Decode(Frame(0));
  EXPECT_EQ(Frame(0).bytes[0], kvx3::kFrameMove);
  // X, Y, Z, A, C, the Z rapid speed (3000 mm/min = 50 mm/s) and an end at rest.
  EXPECT_EQ(start.mask, 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(start.field[0], Fixed19(10));
  EXPECT_EQ(start.field[2], Fixed19(5));
  EXPECT_EQ(start.field[3], 0);  // an unknown rotary axis starts at 0
  EXPECT_EQ(start.field[6], 50 * 64);
  EXPECT_EQ(start.field[7], 0);
  EXPECT_EQ(Frame(0).duration_ms, 0);  // the first move has no length of its own

  // A continuous G1 in X and Y: the feed changes, so it is carried; no exit field yet.
  ASSERT_EQ(MoveTo(true, true, {13, 24, 5, 0, 0}), 0);
  const Move cut = Decode(Frame(1));
  EXPECT_EQ(cut.mask, 0x01 | 0x02 | 0x40);
  EXPECT_EQ(cut.field[6], 10 * 64);                 // 600 mm/min
  EXPECT_EQ(Frame(1).duration_ms, 550);             // 5 mm x 1.1 at 10 mm/s
  EXPECT_EQ(Frame(1).cumulative_ms, 550);
  EXPECT_DOUBLE_EQ(Builder().path_length_mm, 5.0);

  // Same feed again: no feed field.
  ASSERT_EQ(MoveTo(true, true, {13, 27, 5, 0, 0}), 0);
  EXPECT_EQ(Decode(Frame(2)).mask, 0x02);
  EXPECT_EQ(link::ProgramList().count, 3);
}

TEST_F(ProgramListTest, RapidSpeedFollowsTheAxesThatMove) {
  ASSERT_EQ(MoveTo(false, false, {0, 0, 0, 0, 0}), 0);
  struct Case {
    std::array<float, 5> target;
    int speed_field;  // mm/s x 64
  };
  const Case cases[] = {
      {{0, 0, -4, 0, 0}, 50 * 64},          // Z only: the Z rapid speed
      {{30, 0, -4, 0, 0}, 100 * 64},        // X: the XY rapid speed
      {{30, 0, -4, 0.5f, 0}, 60 * 64},      // A: 6 rad/s x 10 mm
      {{30, 0, -4, 0.5f, 0.5f}, 690 * 64},  // C: 3 rad/s x 230 mm
  };
  for (const Case& c : cases) {
    ASSERT_EQ(MoveTo(false, false, c.target), 0);
    const Move move = Decode(Frame(link::ProgramList().count - 1));
    EXPECT_EQ(move.field[6], c.speed_field);
    EXPECT_TRUE(move.mask & kvx3::kMaskExit);
    EXPECT_EQ(move.field[7], 0);
  }
  EXPECT_TRUE(Decode(Frame(3)).mask & kvx3::kMaskRadiusSquared);
  EXPECT_EQ(Decode(Frame(3)).field[4], 100 << 15);  // the A radius squared of a rapid
}

TEST_F(ProgramListTest, FeedChangeWithoutMovePatchesThePreviousSegment) {
  ASSERT_EQ(MoveTo(false, false, {0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(MoveTo(true, true, {10, 0, 0, 0, 0}), 0);
  const int length = Frame(1).length;
  Builder().programmed_feed_mm_min = 1200;
  ASSERT_EQ(MoveTo(true, true, {10, 0, 0, 0, 0}), 0);
  EXPECT_EQ(link::ProgramList().count, 2);
  EXPECT_EQ(Frame(1).length, length + 2);
  const Move patched = Decode(Frame(1));
  EXPECT_TRUE(patched.mask & kvx3::kMaskExit);
  EXPECT_EQ(patched.field[7], 20 * 8);  // the next feed, 20 mm/s x 8
  EXPECT_TRUE(SumRight(Frame(1)));

  // The segment now ends at a speed already: another change cannot be patched.
  Builder().programmed_feed_mm_min = 300;
  EXPECT_EQ(MoveTo(true, true, {10, 0, 0, 0, 0}), 7);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text,
            "Rank2,bG1NotG0 1,X 10.000000,Y 0.000000,Z 0.000000,A 0.000000,C 0.000000,"
            "LSeg0.000000,VMmMin 600.000000");
}

TEST_F(ProgramListTest, ErrorsOfTheSegmentBuilder) {
  bool first = false;
  Builder().target = {1, 1, 1, 0, 0};
  EXPECT_EQ(KVX1AddSegment(true, true, &first), 410);  // no start point known
  EXPECT_EQ(link::ProgramList().count, 0);

  ASSERT_EQ(MoveTo(false, false, {0, 10, 0, 0, 0}), 0);
  struct Case {
    std::array<float, 5> target;
    int result;
    bool appended;
  };
  const Case cases[] = {
      {{0, 10, 0, -2, 0}, 393, false},   // two radians of A in one segment
      {{0, 10, 0, 0.5f, 0.5f}, 8, false},  // A and C together
      {{0, 10, 0, 0, 1.5f}, 393, false},
  };
  for (const Case& c : cases) {
    const int count = link::ProgramList().count;
    EXPECT_EQ(MoveTo(true, true, c.target), c.result);
    EXPECT_EQ(link::ProgramList().count, count + (c.appended ? 1 : 0));
    Builder().previous = {0, 10, 0, 0, 0};
  }
}

TEST_F(ProgramListTest, RotarySpeedChecksStillAppendTheFrame) {
  ASSERT_EQ(MoveTo(false, false, {0, 0, 1, 0, 0}), 0);
  // At 100 mm/s, turning A by 0.5 rad at a radius of 1 mm would turn it at 100 rad/s: the
  // radius grows until A turns at its 6 rad/s.
  Builder().programmed_feed_mm_min = 6000;
  ASSERT_EQ(MoveTo(true, true, {0, 0, 1, 0.5f, 0}), 0);
  EXPECT_NEAR(Decode(Frame(1)).field[4] / 32768.0, (100.0 / 6) * (100.0 / 6), 1e-3);

  Builder().programmed_feed_mm_min = 100000;  // the radius would pass 230 mm
  EXPECT_EQ(MoveTo(true, true, {0, 0, 1, 0.6f, 0}), 744);
  EXPECT_EQ(link::ProgramList().count, 3);
  EXPECT_EQ(Decode(Frame(2)).field[4], 52900LL << 15);

  Builder().programmed_feed_mm_min = 60000;  // C at 1000 mm / 230 mm = 4.3 rad/s
  EXPECT_EQ(MoveTo(true, true, {0, 0, 1, 0.6f, 0.2f}), 745);
  EXPECT_EQ(link::ProgramList().count, 4);

  Builder().programmed_feed_mm_min = 600;  // 10 mm/s: a radius of 1.7 mm, below 2.236
  EXPECT_EQ(MoveTo(true, true, {0, 0, 1, 0.4f, 0.2f}), 394);
  EXPECT_EQ(link::ProgramList().count, 5);

  link::Session().params.SetF32(config::MachineParams::SpeedRecord(3), 0.0f);
  ASSERT_EQ(KVX1ResetProgramList(4), 0);
  first_ = true;
  ASSERT_EQ(MoveTo(false, false, {0, 0, 1, 0, 0}), 0);
  EXPECT_EQ(MoveTo(false, false, {0, 0, 1, 0.1f, 0}), 746);
  EXPECT_EQ(link::ProgramList().count, 2);
}

TEST_F(ProgramListTest, OneValueFramesAndTheListsGrowth) {
  Builder().order_number = 7;
  ASSERT_EQ(KVX1AddSpindleSpeed(12000), 0);
  ASSERT_EQ(KVX1AddTool(3), 0);
  ASSERT_EQ(KVX1AddReturnToZero(0x0F), 0);
  ASSERT_EQ(KVX1AddDwell(1500.9), 0);
  ASSERT_EQ(KVX1AddFlag(true), 0);
  const link::FrameList& list = link::ProgramList();
  ASSERT_EQ(list.count, 5);
  EXPECT_GE(list.frames.size(), 5u);  // grew from room for 4
  const std::vector<std::vector<std::uint8_t>> expected = {
      {6, 0xE0, 0x2E, 0x14},                // 12000 rev/min
      {10, 3, 13},
      {34, 0x0F, 0x31},
      {14, 0xA1, 0x3A, 0x00, 0x00, 0xE9},   // 15009 ticks at 10 kHz
      {18, 1, 19},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::vector<std::uint8_t>(list.frames[i].bytes,
                                        list.frames[i].bytes + list.frames[i].length),
              expected[i])
        << "frame " << i;
    EXPECT_EQ(list.frames[i].order_number, 7);
  }
  EXPECT_EQ(list.frames[3].duration_ms, 1500);
  EXPECT_EQ(list.frames[4].cumulative_ms, 1500);
}

}  // namespace
}  // namespace kovrane::run
