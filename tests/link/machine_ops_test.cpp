// The machine operations against the simulated board and its demo machine: X 0 to 600 mm, Y
// -400 to 0, Z -120 to 0 (200 pulses per mm, a margin of 8 pulses kept from each limit), parking
// 5 mm under the top, spindle 3000 to 24000 rev/min, the tool sensor at X 550, Y -350.
#include "link/machine_ops.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "machine_fixture.h"
#include "move_frame.h"
#include "shell/string_table.h"

namespace kovrane::link {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;

constexpr double kPulseMm = 0.005;
constexpr double kMarginMm = 8 * kPulseMm;

class MachineOpsTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetMachiningBox({});
    Connect();
  }

  Axes Position() {
    Axes now{};
    EXPECT_EQ(KVX1ReadPositions(&now), 0);
    return now;
  }

  void ExpectAt(const Axes& expected) {
    const Axes now = Position();
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(now[axis], expected[axis], kPulseMm) << axis;
  }
};

TEST(SpindleSpeedWord, FollowsTheDrivesCurve) {
  struct Case {
    double rpm;
    bool board_1004;
    int word;
  };
  const Case cases[] = {
      {3000, true, 37},    // the minimum: 5 %, 37.5 truncated
      {3000, false, 46},   // 5 x 9.37
      {1000, true, 37},    // below the range
      {13500, true, 383},  // half the range: 51.17 % between the 50 and 60 % points
      {24000, true, 750},
      {30000, true, 750},  // above the range: 100 %
      {30000, false, 936},  // 100 x 9.37 lies just below 937
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpindleSpeedWord(c.rpm, 3000, 24000, c.board_1004), c.word) << c.rpm;
  }
}

TEST_F(MachineOpsTest, SpindleSpeedReachesTheBoard) {
  EXPECT_EQ(KVX1SetSpindleSpeed(30000), 0);
  EXPECT_EQ(board_.state().spindle_speed, 936);  // the demo board is type 1002
}

TEST_F(MachineOpsTest, OutputsAndInputs) {
  EXPECT_EQ(KVX1SetOutput(3, true), 0);
  EXPECT_EQ(KVX1SetOutput(16, true), 0);
  EXPECT_EQ(KVX1SetOutput(3, false), 0);
  EXPECT_EQ(board_.state().outputs, 0x8000);
  EXPECT_EQ(KVX1SetOutput(255, true), 0);  // not configured
  EXPECT_EQ(KVX1SetOutput(17, true), 9);

  bool active = true;
  EXPECT_EQ(KVX1GetInput(9, &active), 0);
  EXPECT_FALSE(active);
  board_.SetInput(9, true);
  EXPECT_EQ(KVX1GetInput(9, &active), 0);
  EXPECT_TRUE(active);
  EXPECT_EQ(KVX1WaitInput(9, true, 3, false), 0);
  EXPECT_EQ(KVX1WaitInput(10, true, 3, false), -299);
  EXPECT_EQ(KVX1WaitInput(-1, true, 3, false), 0);

  // A cover's "closed" input that follows its "close" output.
  ASSERT_EQ(board_.AddInputRule({.input = 12, .active = true, .output = 2}), 0);
  EXPECT_EQ(KVX1WaitInput(12, true, 2, false), -299);
  EXPECT_EQ(KVX1SetOutput(2, true), 0);
  EXPECT_EQ(KVX1WaitInput(12, true, 2, false), 0);

  // With the door open every reply carries the fault report; the inputs are still read.
  board_.SetDoorOpen(true);
  EXPECT_EQ(KVX1WaitInput(9, true, 2, true), 0);
  EXPECT_EQ(KVX1WaitInput(9, true, 2, false), 0);
}

TEST_F(MachineOpsTest, PositionsAreCountedFromTheOrigins) {
  ASSERT_EQ(KVX1MoveAxes({100, -200, -30, 0, 0}, 0x07, true), 0);
  Session().stored_origins = {50, 120, 10, 0, 0};
  Session().new_origins = {60, 100, 10, 0, 0};
  AxisPositions positions;
  ASSERT_EQ(KVX1GetPositions(&positions), 0);
  // X runs with the board's count; Y and Z the other way round.
  EXPECT_NEAR(positions.machine[0], 100, kPulseMm);
  EXPECT_NEAR(positions.machine[1], 200, kPulseMm);
  EXPECT_NEAR(positions.machine[2], 30, kPulseMm);
  EXPECT_NEAR(positions.from_stored_origin[1], 80, kPulseMm);
  EXPECT_NEAR(positions.from_new_origin[0], 40, kPulseMm);
  double machine = 0, stored = 0, fresh = 0;
  ASSERT_EQ(KVX1GetAxisPosition(1, &machine, &stored, &fresh), 0);
  EXPECT_NEAR(fresh, 100, kPulseMm);
  machine = stored = fresh = 0;
  ASSERT_EQ(KVX1GetAxisPosition(9, &machine, &stored, &fresh), 0);  // the last values again
  EXPECT_NEAR(machine, 200, kPulseMm);
  EXPECT_NEAR(stored, 80, kPulseMm);
}

TEST_F(MachineOpsTest, JogsStayWithinTheTravels) {
  EXPECT_EQ(KVX1JogStep(0x01, 0x01, false, 10), 0);
  ExpectAt({10, 0, 0});
  EXPECT_EQ(KVX1JogStep(0x04, 0x00, true, 500), 0);
  ExpectAt({10, 0, -120 + kMarginMm});
  EXPECT_EQ(KVX1JogStep(0x06, 0x04, false, 120), 0);  // Y down to -120, Z up by 120
  ExpectAt({10, -120, -kMarginMm});
  EXPECT_EQ(KVX1MoveAxes({700, -50, -10, 0, 0}, 0x01, false), 0);  // X alone
  ExpectAt({600 - kMarginMm, -120, -kMarginMm});
  EXPECT_EQ(KVX1JogStart(0x02, 0x00, false, false), 0);
  EXPECT_EQ(KVX1JogStop(), 0);
  EXPECT_EQ(board_.state().mode, 0);
  ExpectAt({600 - kMarginMm, -400 + kMarginMm, -kMarginMm});
  EXPECT_EQ(board_.state().fault_word, 0);
}

TEST_F(MachineOpsTest, ParkingRaisesZFirstThenMovesXY) {
  ASSERT_EQ(KVX1MoveAxes({100, -200, -50, 0, 0}, 0x07, true), 0);
  const std::size_t before = MoveFrames().size();
  EXPECT_EQ(KVX1Parking(kNoRackPosition, false, false, false), 0);
  const auto frames = MoveFrames();
  ASSERT_EQ(frames.size() - before, 2u);
  EXPECT_EQ(DecodeMove(frames[before]).mask & 0x07, 0x04);
  EXPECT_NEAR(DecodeMove(frames[before]).mm(2), -5, 1e-5);
  EXPECT_EQ(DecodeMove(frames[before + 1]).mask & 0x07, 0x03);
  ExpectAt({kMarginMm, -kMarginMm, -5});
  EXPECT_EQ(Session().z_jog_mm_min, 50 * 60);
  EXPECT_EQ(Session().xy_jog_mm_min, 100 * 60);
}

TEST_F(MachineOpsTest, HomingChecksTheOriginSensors) {
  board_.SetOriginSensorError(0, 0.3);
  // The first check has nothing to compare with: it records what it measured.
  EXPECT_EQ(KVX1Homing(true), 0);
  EXPECT_TRUE(ui_.messages().empty());
  EXPECT_EQ(config::ReadReal(settings::kPosXmmAttenduCapteurOrigine), 0.3);
  EXPECT_EQ(config::ReadReal(settings::kPosZmmAttenduCapteurOrigine), 0.0);
  EXPECT_FALSE(config::ReadText(settings::kPosAradAttenduCapteurOrigine).size());  // A unchecked
  EXPECT_EQ(board_.state().zones, 255);
  ExpectAt({kMarginMm, -kMarginMm, -5});  // parked after the measurement

  board_.SetOriginSensorError(0, 0.9);
  ui_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(KVX1Homing(true), 143);
  const std::string line = "On X : expected position:0.30 mm\tposition measuring: 0.90 mm\n\n";
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text,
            shell::LoadString(535) + line + shell::LoadString(553));
  std::ifstream report(folder_ / "RapportEcartTopCapteur.txt");
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_EQ(text.str(), line);

  // Continue, no new homing: the measurement is accepted, the expectation kept.
  ui_.QueueAnswer(MessageAnswer::kYes);
  ui_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(KVX1Homing(true), 0);
  EXPECT_EQ(ui_.messages().size(), 3u);
  EXPECT_EQ(ui_.messages()[2].text, shell::LoadString(212));
  EXPECT_EQ(config::ReadReal(settings::kPosXmmAttenduCapteurOrigine), 0.3);
  EXPECT_EQ(board_.state().zones, 255);
}

TEST_F(MachineOpsTest, ToolMeasurementCorrectsTheZOrigins) {
  ASSERT_EQ(KVX1ToolSensorApproach(false), 0);
  ExpectAt({550, -350, 0});
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 0);
  EXPECT_NEAR(config::ReadReal(settings::kPositionOutil), -80.0, 1e-5);
  ExpectAt({550, -350, 0});
  const double stored_z = Session().stored_origins[2];

  board_.SetToolSensorZ(-70);  // a tool 10 mm longer
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 0);
  EXPECT_NEAR(config::ReadReal(settings::kPositionOutil), -70.0, 1e-5);
  EXPECT_NEAR(Session().stored_origins[2], stored_z - 10, 1e-5);
  EXPECT_NEAR(config::ReadReal(settings::kOriginePieceAxe, 2), stored_z - 10, 1e-6);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(MachineOpsTest, ToolMeasurementFailures) {
  ASSERT_EQ(KVX1ToolSensorApproach(false), 0);
  // The sensor answers 0.04 mm above the lowest point the probe may reach.
  board_.SetToolSensorZ(-120 + 0.04);
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 609);
  EXPECT_EQ(board_.state().zones, 255);

  board_.SetToolSensorZ(0);  // pressed before the measure
  ASSERT_EQ(KVX1MoveAxes({550, -350, 0, 0, 0}, 0x04, true), 0);
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 368);

  board_.SetToolSensorZ(-80);
  ASSERT_EQ(KVX1MoveAxes({540, -350, 0, 0, 0}, 0x01, true), 0);
  EXPECT_EQ(KVX1MesureCapteurOutil(false), -1);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, shell::LoadString(215));
  ui_.QueueAnswer(MessageAnswer::kCancel);
  EXPECT_EQ(KVX1MesureCapteurOutil(true), -1);
  EXPECT_EQ(ui_.messages()[1].text, shell::LoadString(139));
  EXPECT_EQ(Session().tool_sensor[0], 550);
}

TEST_F(MachineOpsTest, ProbingReserveKeepsTheProbeAboveTheTravel) {
  config::WriteInt(settings::kJaugeSecurite, 5);
  struct Case {
    double sensor_z;  // where the tool touches the sensor
    int result;
  };
  const Case cases[] = {
      {-200, 609},             // never touches
      {-120 + 5 + 0.04, 609},  // 0.04 mm above the lowest point the probe may reach
      {-80, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(KVX1ToolSensorApproach(false), 0);
    board_.SetToolSensorZ(c.sensor_z);
    EXPECT_EQ(KVX1MesureCapteurOutil(true), c.result) << c.sensor_z;
    EXPECT_EQ(board_.state().fault_word, 0) << c.sensor_z;
  }
}

TEST_F(MachineOpsTest, ToolMeasurementInTheChangerSetsTheZonesBackOn) {
  constexpr int kDoorInput = 9;
  config::MachineParams& params = Session().params;
  params.SetU8(258, 1);  // the tool sensor sits in the changer
  params.SetU8(259, kDoorInput);
  // The changer door reads open once the spindle has stopped, as the measurement first makes it.
  ASSERT_EQ(board_.AddInputRule({.input = kDoorInput, .active = true, .spindle_stopped = true}), 0);
  ASSERT_EQ(KVX1MoveAxes({550, -350, 0, 0, 0}, 0x07, true), 0);
  const std::size_t before = board_.requests().size();
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 0);
  EXPECT_NEAR(config::ReadReal(settings::kPositionOutil), -80.0, 1e-5);
  // The zones stay off while the spindle leaves the changer, then come back on.
  std::vector<std::uint8_t> masks;
  const auto requests = board_.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i][0] == kvx3::kCmdZones) masks.push_back(requests[i][1]);
  }
  EXPECT_EQ(masks, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(board_.state().zones, 255);
  EXPECT_EQ(RestrictionMaskCopy(), 255);
}

TEST_F(MachineOpsTest, TravelCheckOfTheMachiningBox) {
  struct Case {
    Axes low, high;
    int result;
  };
  const Case cases[] = {
      {{0, 0, -10, 0, 0}, {100, 50, 0, 0, 0}, 0},
      {{-1, 0, -10, 0, 0}, {100, 50, 0, 0, 0}, 289},
      {{0, 0, -10, 0, 0}, {600.2, 50, 0, 0, 0}, 290},
      {{0, -1, -10, 0, 0}, {100, 50, 0, 0, 0}, 291},
      {{0, 0, -10, 0, 0}, {100, 401, 0, 0, 0}, 292},
      {{0, 0, -121, 0, 0}, {100, 50, 0, 0, 0}, 293},
      {{0, 0, -10, 0, 0}, {100, 50, 1, 0, 0}, 294},
      {{0, 0, -10, -7, 0}, {100, 50, 0, 0, 0}, 324},
      {{450, 20, -10, 0, 0}, {520, 60, 0, 0, 0}, 384},  // a corner in zone 3
  };
  for (const Case& c : cases) {
    SetMachiningBox({true, c.low, c.high});
    EXPECT_EQ(KVX1CheckTravel(true), c.result) << c.result;
  }
  ASSERT_EQ(Imm_ZonesKVX1(0), 0);
  EXPECT_EQ(KVX1CheckTravel(true), 0);

  // Preparing for machining switches every zone on; the changer needs a tool.
  EXPECT_EQ(KVX1CheckTravel(false), 0);
  EXPECT_EQ(board_.state().zones, 255);
  config::WriteInt(settings::kActif, 1);
  SetMachiningBox({true, {0, 0, -10, 0, 0}, {100, 50, 0, 0, 0}});
  EXPECT_EQ(KVX1CheckTravel(false), 706);
}

TEST_F(MachineOpsTest, PreparationWaitsForTheChangerCover) {
  config::MachineParams& params = Session().params;
  params.SetU8(452, config::kChangerInstalled | config::kChangerCover);
  params.SetU8(453 + static_cast<int>(config::ChangerPort::kCoverOpenOutput), 1);
  params.SetU8(453 + static_cast<int>(config::ChangerPort::kCoverCloseOutput), 2);
  params.SetU8(453 + static_cast<int>(config::ChangerPort::kCoverClosedInput), 12);
  ASSERT_EQ(board_.AddInputRule({.input = 12, .active = true, .output = 2}), 0);
  ASSERT_EQ(KVX1SetOutput(1, true), 0);
  EXPECT_EQ(KVX1CheckTravel(false), 0);
  EXPECT_EQ(board_.state().outputs, 0x0002);  // open cleared, close set
}

TEST_F(MachineOpsTest, NothingIsDoneWithoutABoard) {
  Session().connected = false;
  const std::size_t before = board_.requests().size();
  bool active = true;
  AxisPositions positions;
  EXPECT_EQ(KVX1GetPositions(&positions), 0);
  EXPECT_EQ(KVX1GetInput(9, &active), 0);
  EXPECT_EQ(KVX1WaitInput(9, true, 100, false), 0);
  EXPECT_EQ(KVX1SetOutput(1, true), 0);
  EXPECT_EQ(KVX1SetSpindleSpeed(5000), 0);
  EXPECT_EQ(KVX1SetOverride(0.5), 0);
  EXPECT_EQ(KVX1JogStep(1, 1, false, 5), 0);
  EXPECT_EQ(KVX1JogStop(), 0);
  EXPECT_EQ(KVX1Parking(kNoRackPosition, true, false, true), 0);
  EXPECT_EQ(KVX1Homing(true), 0);
  EXPECT_EQ(KVX1ToolSensorApproach(false), 0);
  EXPECT_EQ(KVX1MesureCapteurOutil(true), 0);
  EXPECT_EQ(KVX1CheckTravel(false), 0);
  EXPECT_EQ(board_.requests().size(), before);
}

}  // namespace
}  // namespace kovrane::link
