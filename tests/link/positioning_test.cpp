// Positioning moves against the simulated board and its demo machine, whose restriction zone 3
// covers X 500 to 599, Y -100 to -1 (free sides X = 500 and Y = -100; the others lie on the
// travel limits). The board stops with fault bit 13 on any move into a zone in use, so a move
// that ends where it should without a fault went around it.
#include "link/positioning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "machine_fixture.h"
#include "move_frame.h"

namespace kovrane::link {
namespace {

constexpr double kPulseMm = 0.005;  // the demo machine's resolution on X, Y, Z
// The zone's corner is in pulses times a millimetres-per-pulse kept as a float.
constexpr double kParameterMm = 1e-4;

class PositioningTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Connect();
  }

  // Puts the machine at `where` (outside any zone) without the checks under test.
  void Place(const Axes& where) {
    MoveOptions options;
    options.wait = true;
    Axes now{};
    ASSERT_EQ(KVX1ReadPositions(&now), 0);
    ASSERT_EQ(Imm_ZonesKVX1(0), 0);
    ASSERT_EQ(KVX1MoveTo(now, where, 50, options), 0);
    ASSERT_EQ(Imm_ZonesKVX1(255), 0);
  }

  Axes Position() {
    Axes now{};
    EXPECT_EQ(KVX1ReadPositions(&now), 0);
    return now;
  }
};

MoveOptions Waiting(bool adjust_end = false) {
  MoveOptions options;
  options.wait = true;
  options.rotary_speed_factor = 1;
  options.adjust_end = adjust_end;
  return options;
}

TEST_F(PositioningTest, StraightMoveReachesItsTargetInOneFrame) {
  EXPECT_EQ(KVX1MoveTo({0, 0, 0, 0, 0}, {100, -200, -10, 0, 0}, 40, Waiting()), 0);
  const Axes now = Position();
  EXPECT_NEAR(now[0], 100, kPulseMm);
  EXPECT_NEAR(now[1], -200, kPulseMm);
  EXPECT_NEAR(now[2], -10, kPulseMm);
  EXPECT_EQ(board_.state().mode, 0);
  const auto frames = MoveFrames();
  ASSERT_EQ(frames.size(), 1u);
  const MoveFields move = DecodeMove(frames[0]);
  EXPECT_EQ(move.mask, 0x01 | 0x02 | 0x04 | 0x40 | 0x80);
  EXPECT_EQ(move.field[6], 40 * 64);
  EXPECT_EQ(move.field[7], 0);
}

TEST_F(PositioningTest, LongRotationIsSplitIntoFramesOfLessThanARadian) {
  EXPECT_EQ(KVX1MoveTo({0, 0, 0, 0, 0}, {0, 0, 0, 2.5, 0}, 40, Waiting()), 0);
  const auto frames = MoveFrames();
  ASSERT_EQ(frames.size(), 3u);
  const double radius = Session().speeds.a_radius_mm;
  for (int i = 0; i < 3; ++i) {
    const MoveFields move = DecodeMove(frames[i]);
    EXPECT_NEAR(move.mm(3), 2.5 * (i + 1) / 3, 1e-5) << i;
    EXPECT_EQ(move.has(4), i == 0) << i;  // radius and speed in the first frame only
    EXPECT_EQ(move.has(6), i == 0) << i;
    EXPECT_EQ(move.has(7), i == 2) << i;  // the last one ends at rest
  }
  const MoveFields first = DecodeMove(frames[0]);
  EXPECT_EQ(first.field[4], static_cast<std::int64_t>(std::trunc(radius * radius * 32768)));
  EXPECT_EQ(first.field[6], static_cast<std::int64_t>(std::trunc(1 * radius * 64)));
  EXPECT_NEAR(Position()[3], 2.5, 1e-3);
}

TEST_F(PositioningTest, EndJustInsideAZoneIsPushedOutAcrossItsFreeSide) {
  Place({450, -50, 0, 0, 0});
  EXPECT_EQ(KVX1MoveTo({450, -50, 0, 0, 0}, {500.05, -50, 0, 0, 0}, 40, Waiting()), 379);
  EXPECT_EQ(KVX1MoveTo({450, -50, 0, 0, 0}, {500.05, -50, 0, 0, 0}, 40, Waiting(true)), 0);
  const auto frames = MoveFrames();
  EXPECT_NEAR(DecodeMove(frames.back()).mm(0), 500 - 0.101, kParameterMm);
  EXPECT_NEAR(Position()[0], 499.899, kPulseMm);
  EXPECT_EQ(board_.state().fault_word, 0);
}

TEST_F(PositioningTest, PathThroughAZoneGoesAroundItsFreeCorner) {
  Place({480, -60, 0, 0, 0});
  const std::size_t before = MoveFrames().size();
  // Enters through X = 500 at Y = -77.5, would leave through Y = -100 at X = 525.71.
  EXPECT_EQ(KVX1MoveTo({480, -60, 0, 0, 0}, {560, -130, -5, 0, 0}, 40, Waiting()), 0);
  const auto frames = MoveFrames();
  ASSERT_EQ(frames.size() - before, 4u);
  const double exit_x = 480 + 80 * 40 / 70.0;
  const double expected[4][2] = {
      {499.899, -77.5}, {499.899, -100.101}, {exit_x, -100.101}, {560, -130}};
  double x = 480, y = -60;  // a frame carries only the axes that move
  for (int leg = 0; leg < 4; ++leg) {
    const MoveFields move = DecodeMove(frames[before + leg]);
    if (move.has(0)) x = move.mm(0);
    if (move.has(1)) y = move.mm(1);
    EXPECT_NEAR(x, expected[leg][0], kParameterMm) << leg;
    EXPECT_NEAR(y, expected[leg][1], kParameterMm) << leg;
    EXPECT_EQ(move.has(2), leg == 0) << leg;  // Z reaches its target on the first leg
  }
  EXPECT_EQ(board_.state().fault_word, 0);
  const Axes now = Position();
  EXPECT_NEAR(now[0], 560, kPulseMm);
  EXPECT_NEAR(now[1], -130, kPulseMm);
  EXPECT_NEAR(now[2], -5, kPulseMm);
}

TEST_F(PositioningTest, EndDeepInsideAZoneStopsAtItsEntry) {
  Place({480, -50, 0, 0, 0});
  EXPECT_EQ(KVX1MoveTo({480, -50, 0, 0, 0}, {550, -50, 0, 0, 0}, 40, Waiting(true)), 376);
  EXPECT_NEAR(Position()[0], 499.899, kPulseMm);
  EXPECT_EQ(board_.state().fault_word, 0);
}

TEST_F(PositioningTest, MovesTheZonesRefuse) {
  struct Case {
    Axes from, to;
    bool adjust_end;
    int result;
  };
  const Case cases[] = {
      {{550, -50, 0, 0, 0}, {450, -50, 0, 0, 0}, false, 378},     // starts inside
      {{499.96, -50, 0, 0, 0}, {450, -50, 0, 0, 0}, false, 378},  // starts 0.04 mm away
      {{450, -50, 0, 0, 0}, {550, -50, 0, 0, 0}, false, 379},     // ends inside
      {{450, -50, 0, 0, 0}, {499.95, -50, 0, 0, 0}, false, 379},  // ends 0.05 mm away
      {{450, -50, 0, 0, 0}, {599.05, -50, 0, 0, 0}, true, 377},   // near a side on the limits
      {{599.5, -50, 0, 0, 0}, {450, -50, 0, 0, 0}, false, 375},   // enters from the limits
      {{480, -50, 0, 0, 0}, {599.5, -50, 0, 0, 0}, false, 380},   // leaves toward them
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0.5, 0.5}, false, 8},            // A and C together
  };
  for (const Case& c : cases) {
    Place(c.from);
    MoveOptions options = Waiting(c.adjust_end);
    EXPECT_EQ(KVX1MoveTo(c.from, c.to, 40, options), c.result)
        << c.from[0] << " -> " << c.to[0];
  }
  EXPECT_EQ(board_.state().fault_word, 0);

  MoveOptions fast = Waiting();
  fast.rotary_speed_factor = 7;  // the demo machine's A turns at 6 rad/s at most
  EXPECT_EQ(KVX1MoveTo({0, 0, 0, 0, 0}, {0, 0, 0, 0.5, 0}, 40, fast), 744);

  ZoneRectangle zone;
  EXPECT_EQ(BuildZoneRectangle(Session().params, 5, &zone), 381);
}

TEST_F(PositioningTest, ZoneSwitchedOffInTheMaskIsCrossedStraight) {
  Place({450, -50, 0, 0, 0});
  ASSERT_EQ(Imm_ZonesKVX1(0xFF & ~0x04), 0);
  EXPECT_EQ(KVX1MoveTo({450, -50, 0, 0, 0}, {550, -50, 0, 0, 0}, 40, Waiting()), 0);
  EXPECT_NEAR(Position()[0], 550, kPulseMm);
}

TEST_F(PositioningTest, NothingIsSentWithoutABoard) {
  Session().connected = false;
  EXPECT_EQ(KVX1MoveTo({0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}, 40, Waiting()), 0);
  EXPECT_TRUE(MoveFrames().empty());
}

}  // namespace
}  // namespace kovrane::link
