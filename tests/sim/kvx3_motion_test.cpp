// The simulated KVX3 board as the machine operations meet it, from the line: the end bit that
// lets the board finish its buffer, moves stopped by the travel limits and the restriction zones
// of the demo machine (X 0..600, Y -400..0, Z -120..0 mm; zone 3 over X 500..599, Y -100..-1)
// with their latched fault bits, the probe on the tool sensor (X 550, Y -350), the homing that
// measures the origin sensors, and inputs that follow outputs or the spindle.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "board_test.h"
#include "sim/kvx3_default_machine.h"

namespace kovrane::sim::testing {
namespace {

using namespace std::chrono_literals;

using Kvx3Motion = BoardTest;

constexpr std::uint16_t kTravelFault = 1 << 10;
constexpr std::uint16_t kZoneFault = 1 << 13;

Bytes Mode(std::uint8_t mode) { return WithSum({0x0D, mode}); }
Bytes Zones(std::uint8_t mask) { return WithSum({0x79, mask}); }
Bytes Probe(bool armed) { return WithSum({0x45, static_cast<std::uint8_t>(armed ? 1 : 0)}); }
Bytes Homing(std::uint8_t variant) { return WithSum({0x4D, variant}); }
Bytes Spindle(bool on) { return WithSum({0x51, static_cast<std::uint8_t>(on ? 1 : 0)}); }
Bytes Outputs(std::uint16_t word) {
  Bytes request = {0x31};
  Append16(&request, word);
  return WithSum(request);
}
Bytes Override(std::uint8_t ratio) { return WithSum({0x25, ratio}); }
const Bytes kReadWord4 = {0x39, 0x04, 0x3D};
const Bytes kInputs = {0x35, 0x00, 0x35};
const Bytes kTool7 = WithSum({0x0A, 0x07});

// A positioning frame: X, Y, Z targets (mm) and the feed (mm/s).
Bytes MoveTo(double x, double y, double z, double feed = 50) {
  return Move(0x47, {Mm(x), Mm(y), Mm(z), Feed(feed)});
}

// An acknowledged reply as it arrives while `fault` is reported: NAK 0x80, the fault word,
// then the reply after its ACK.
Bytes Reported(std::uint16_t fault, const Bytes& reply) {
  if (fault == 0) return reply;
  Bytes reported = {0x15, 0x80, static_cast<std::uint8_t>(fault),
                    static_cast<std::uint8_t>(fault >> 8)};
  reported.insert(reported.end(), reply.begin() + 1, reply.end());
  return reported;
}

std::int32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | (b[at + 1] << 8) |
                                   (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// X, Y, Z, A, C in motor pulses (all the lowest int32 when the reply is not a clean one).
std::array<std::int32_t, 5> Pulses(Terminal* line) {
  std::array<std::int32_t, 5> pulses;
  pulses.fill(std::numeric_limits<std::int32_t>::min());
  const Bytes reply = line->Exchange(kPos, 23);
  if (reply.size() != 23 || reply[0] != 0x06) return pulses;
  for (std::size_t axis = 0; axis < 5; ++axis) pulses[axis] = Le32(reply, 2 + 4 * axis);
  return pulses;
}

// The input word (active low), or 0 when the reply is not a clean one.
std::uint32_t Inputs(Terminal* line) {
  const Bytes reply = line->Exchange(kInputs, 7);
  if (reply.size() != 7 || reply[0] != 0x06) return 0;
  return static_cast<std::uint32_t>(Le32(reply, 2));
}

bool InputActive(Terminal* line, int input) { return !((Inputs(line) >> (input - 6)) & 1); }

// Reads the mode until it is 0, at most `tries` times; false if it never is.
bool WaitIdle(Terminal* line, int tries = 1000) {
  for (int i = 0; i < tries; ++i) {
    if (line->Exchange(kReadMode, 4) == Bytes{0x06, 0x11, 0x00, 0x00}) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The move is held where it starts by an override of 0, so what each mode command does to it
// shows without racing the clock: run and end (9) keep it and finish it, stop, end alone and
// abort drop it.
TEST(Kvx3EndBit, RunAndEndFinishTheBufferOtherEndsDropIt) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t mode_read;  // at once, while the move is held
    bool finishes;
  };
  const Case cases[] = {{9, 9, true}, {10, 0, false}, {8, 0, false}, {12, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    Kvx3Options options;
    options.speed_factor = 1;
    Board board(options);
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    ASSERT_EQ(line.Exchange(Override(0), 2), (Bytes{0x06, 0x25}));
    ASSERT_EQ(line.Exchange(MoveTo(10, 0, 0, 100), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
    ASSERT_EQ(line.Exchange(kTool7, 4), (Bytes{0x06, 0x02, 0x00, 0x02}));
    ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
    ASSERT_EQ(line.Exchange(Mode(c.mode), 2), (Bytes{0x06, 0x0D}));
    EXPECT_EQ(line.Exchange(kReadMode, 4), (Bytes{0x06, 0x11, c.mode_read, c.mode_read}));
    const std::uint8_t pending = c.finishes ? 2 : 0;
    EXPECT_EQ(line.Exchange(kRunInfo, 6).at(2), pending);

    ASSERT_EQ(line.Exchange(Override(255), 2), (Bytes{0x06, 0x25}));
    EXPECT_TRUE(WaitIdle(&line));
    EXPECT_EQ(Pulses(&line)[0], c.finishes ? 2000 : 0);
    EXPECT_EQ(board.sim.state().tool, c.finishes ? 7 : 0);
    EXPECT_EQ(line.Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  }
}

// At speed factor 0, and with nothing buffered, the end comes at once.
TEST_F(Kvx3Motion, RunAndEndAtOnceLeavesTheBoardIdle) {
  StartBoard();
  EXPECT_EQ(Exchange(Mode(9), 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  ASSERT_EQ(Exchange(MoveTo(10, -5, -1), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  ASSERT_EQ(Exchange(Mode(9), 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  EXPECT_EQ(Pulses(line.get()), (std::array<std::int32_t, 5>{2000, -1000, -200, 0, 0}));
}

// Each case: a move to a starting point, the move under test and a tool frame after it, each
// with its zone mask, then start and end as the program sends them. A stopped move leaves the
// machine at the stop point, drops the tool frame and reports its fault bit until the abort.
TEST(Kvx3Travel, MovesStopAtTheTravelLimitsAndTheZonesInUse) {
  struct Point {
    double x, y, z;
  };
  struct Case {
    const char* name;
    Point via;
    Point target;
    std::array<std::int32_t, 3> stop;  // X, Y, Z pulses at the end
    std::uint16_t fault;
    std::uint8_t zone_mask = 255;  // for the move under test
    bool enforce_limits = true;
    std::uint8_t via_zone_mask = 255;
  };
  const Case cases[] = {
      {"X past its upper limit", {0, -200, 0}, {700, -200, 0}, {120000, -40000, 0}, kTravelFault},
      {"X past its limit, through the zone", {0, -10, 0}, {700, -10, 0}, {100000, -2000, 0},
       kZoneFault},
      {"Y above home", {0, -10, 0}, {0, 5, 0}, {0, 0, 0}, kTravelFault},
      {"Z below its travel", {0, 0, -10}, {0, 0, -130}, {0, 0, -24000}, kTravelFault},
      {"diagonal, stopped on X", {0, 0, 0}, {700, -280, 0}, {120000, -48000, 0}, kTravelFault},
      {"under half a pulse past", {0, 0, 0}, {600.002, 0, 0}, {120000, 0, 0}, 0},
      {"limits not enforced", {0, 0, 0}, {700, 5, 0}, {140000, 1000, 0}, 0, 255, false},
      {"into the zone", {0, 0, 0}, {550, -50, 0}, {100000, -9091, 0}, kZoneFault},
      {"into the zone from below", {550, -200, 0}, {550, -50, 0}, {110000, -20000, 0},
       kZoneFault},
      {"zone masked off", {0, 0, 0}, {550, -50, 0}, {110000, -10000, 0}, 0, 0xFB},
      {"other zones masked off", {0, 0, 0}, {550, -50, 0}, {100000, -9091, 0}, kZoneFault,
       0x04},
      {"along the zone's border", {0, -100, 0}, {590, -100, 0}, {118000, -20000, 0}, 0},
      {"ending on the zone's border", {0, 0, 0}, {500, -50, 0}, {100000, -10000, 0}, 0},
      {"leaving a zone entered unmasked", {550, -50, 0}, {550, -150, 0}, {110000, -30000, 0}, 0,
       255, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kvx3Options options = Instant();
    options.enforce_limits = c.enforce_limits;
    Board board(options);
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    ASSERT_EQ(line.Exchange(Zones(c.via_zone_mask), 2), (Bytes{0x06, 0x79}));
    ASSERT_EQ(line.Exchange(MoveTo(c.via.x, c.via.y, c.via.z), 4).at(0), 0x06);
    ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
    ASSERT_EQ(line.Exchange(Mode(9), 2), (Bytes{0x06, 0x0D}));
    ASSERT_TRUE(WaitIdle(&line, 1));
    ASSERT_EQ(line.Exchange(Zones(c.zone_mask), 2), (Bytes{0x06, 0x79}));

    ASSERT_EQ(line.Exchange(MoveTo(c.target.x, c.target.y, c.target.z), 4),
              (Bytes{0x06, 0x01, 0x00, 0x01}));
    ASSERT_EQ(line.Exchange(kTool7, 4), (Bytes{0x06, 0x02, 0x00, 0x02}));
    EXPECT_EQ(line.Exchange(kStart, 2 + (c.fault ? 3 : 0)), Reported(c.fault, {0x06, 0x0D}));
    EXPECT_EQ(line.Exchange(Mode(9), 2 + (c.fault ? 3 : 0)), Reported(c.fault, {0x06, 0x0D}));
    EXPECT_EQ(line.Exchange(kReadMode, 4 + (c.fault ? 3 : 0)),
              Reported(c.fault, {0x06, 0x11, 0x00, 0x00}));
    EXPECT_EQ(board.sim.state().fault_word, c.fault);
    EXPECT_EQ(board.sim.state().tool, c.fault ? 0 : 7) << "the rest of the buffer";

    // The abort's own reply is clean already.
    EXPECT_EQ(line.Exchange(kAbort, 2), (Bytes{0x06, 0x0D}));
    const std::array<std::int32_t, 5> pulses = Pulses(&line);
    EXPECT_EQ((std::array<std::int32_t, 3>{pulses[0], pulses[1], pulses[2]}), c.stop);
  }
}

// The latched bit stays in every reply, through a stop, until an abort, an init or
// ClearFaults(); the reply to the abort or the init is clean.
TEST(Kvx3Travel, LatchedFaultLastsUntilAbortInitOrClearFaults) {
  struct Case {
    const char* name;
    Bytes request;  // empty: ClearFaults()
    Bytes reply;
  };
  const Case cases[] = {
      {"abort", kAbort, {0x06, 0x0D}},
      {"abort with run", Mode(13), {0x06, 0x0D}},
      {"init", {0x05, 0x00, 0x05}, {0x06, 0x05, 0x06}},
      {"ClearFaults()", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(Instant());
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    ASSERT_EQ(line.Exchange(MoveTo(0, 0, -130), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
    ASSERT_EQ(line.Exchange(kStart, 5), Reported(kTravelFault, {0x06, 0x0D}));
    EXPECT_EQ(line.Exchange(Mode(10), 5), Reported(kTravelFault, {0x06, 0x0D})) << "stop";
    EXPECT_EQ(line.Exchange(kPos, 26).size(), 26u);
    if (c.request.empty()) {
      board.sim.ClearFaults();
    } else {
      EXPECT_EQ(line.Exchange(c.request, c.reply.size()), c.reply);
    }
    EXPECT_EQ(line.Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
    EXPECT_EQ(board.sim.state().fault_word, 0);
  }
}

// The demo machine's sensor at X 550, Y -350. The probing move goes down from Z 0 to the Z
// travel limit; a second move back up to -100 mm runs only when the first was not stopped.
TEST(Kvx3Probe, ArmedProbeStopsOnTheToolSensor) {
  struct Case {
    const char* name;
    double x_off;  // mm from the sensor's X
    bool armed;
    std::optional<double> sensor_z;  // SetToolSensorZ
    bool no_sensor;                  // the flash registers none (-1, -1)
    std::int32_t z_pulses;           // at the end
    bool pressed;                    // word 4 bit 2 at the end
    bool still_armed;
  };
  const Case cases[] = {
      {"armed", 0, true, std::nullopt, false, -16000, true, false},
      {"armed, at the sensor's edge", 4.9, true, std::nullopt, false, -16000, true, false},
      {"armed, beside the sensor", 5.1, true, std::nullopt, false, -20000, false, true},
      {"armed, sensor set higher", 0, true, -60.0, false, -12000, true, false},
      {"not armed: it goes on", 0, false, std::nullopt, false, -20000, true, false},
      {"no sensor registered", 0, true, std::nullopt, true, -20000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kvx3Options options = Instant();
    if (c.no_sensor) {
      ParameterBlock block = DefaultMachineBlock();
      const std::uint32_t none = std::bit_cast<std::uint32_t>(-1.0f);
      for (const int offset : {24, 28}) std::memcpy(block.data() + offset, &none, 4);
      const std::uint16_t sum = ParameterBlockSum(block.data());
      block[262] = static_cast<std::uint8_t>(sum);
      block[263] = static_cast<std::uint8_t>(sum >> 8);
      options.parameter_block.assign(block.begin(), block.end());
    }
    Board board(options);
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    if (c.sensor_z) board.sim.SetToolSensorZ(*c.sensor_z);
    ASSERT_EQ(line.Exchange(MoveTo(550 + c.x_off, -350, 0), 4).at(0), 0x06);
    ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
    EXPECT_EQ(line.Exchange(kReadWord4, 5), (Bytes{0x06, 0x39, 0x00, 0x00, 0x00}));

    ASSERT_EQ(line.Exchange(Probe(c.armed), 2), (Bytes{0x06, 0x45}));
    ASSERT_EQ(line.Exchange(Mode(2), 2), (Bytes{0x06, 0x0D}));  // held while both are sent
    ASSERT_EQ(line.Exchange(MoveTo(550 + c.x_off, -350, -120, 2), 4).at(0), 0x06);
    ASSERT_EQ(line.Exchange(MoveTo(550 + c.x_off, -350, -100, 2), 4).at(0), 0x06);
    ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D})) << "the probe is no fault";
    ASSERT_EQ(line.Exchange(Mode(9), 2), (Bytes{0x06, 0x0D}));
    EXPECT_TRUE(WaitIdle(&line, 1));

    EXPECT_EQ(Pulses(&line)[2], c.z_pulses);
    const std::uint8_t word4 = c.pressed ? 0x04 : 0x00;
    EXPECT_EQ(line.Exchange(kReadWord4, 5), (Bytes{0x06, 0x39, word4, 0x00, word4}));
    EXPECT_EQ(board.sim.state().probe_armed, c.still_armed);
  }
}

// Variant 0 homes every axis to 0; variant 1 finds each origin sensor off 0 by its error, from
// the options or from the setter.
TEST_F(Kvx3Motion, HomingVariant1EndsOnTheMeasuredOriginSensors) {
  Kvx3Options options = Instant();
  options.origin_sensor_error = {0.3, 0, 0, 0.01, 0};
  StartBoard(options);
  board.SetOriginSensorError(1, -0.2);
  const Bytes homed = {0x06, 0x4D, 0x06};
  ASSERT_EQ(Exchange(Homing(1), 3), homed);
  EXPECT_EQ(Pulses(line.get()), (std::array<std::int32_t, 5>{60, -40, 0, 30, 0}));
  ASSERT_EQ(Exchange(Homing(0), 3), homed);
  EXPECT_EQ(Pulses(line.get()), (std::array<std::int32_t, 5>{}));
}

// Rules at speed factor 0: the input takes its state as soon as the condition changes.
TEST(Kvx3Inputs, InputsFollowTheirOutputOrTheSpindle) {
  struct Case {
    const char* name;
    InputRule rule;
    Bytes change;  // the request that makes the condition hold
    Bytes undo;
  };
  InputRule cover_closed{.input = 10, .active = true, .output = 3};
  InputRule open_while_off{.input = 11, .active = true, .output = 16, .output_on = false};
  InputRule released{.input = 37, .active = false, .output = 1};
  InputRule spindle_stopped{.input = 6, .active = true, .spindle_stopped = true};
  const Case cases[] = {
      {"cover closed while its output is on", cover_closed, Outputs(0x0004), Outputs(0)},
      {"active while the output is off", open_while_off, Outputs(0), Outputs(0x8000)},
      {"inactive while the output is on", released, Outputs(0x0001), Outputs(0)},
      {"spindle stopped", spindle_stopped, Spindle(false), Spindle(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(Instant());
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    ASSERT_EQ(line.Exchange(c.undo, 2).at(0), 0x06);
    ASSERT_EQ(board.sim.AddInputRule(c.rule), 0);
    EXPECT_EQ(InputActive(&line, c.rule.input), !c.rule.active);
    ASSERT_EQ(line.Exchange(c.change, 2).at(0), 0x06);
    EXPECT_EQ(InputActive(&line, c.rule.input), c.rule.active);
    ASSERT_EQ(line.Exchange(c.undo, 2).at(0), 0x06);
    EXPECT_EQ(InputActive(&line, c.rule.input), !c.rule.active);
    // Between changes of its condition a test may still force the input.
    board.sim.SetInput(c.rule.input, c.rule.active);
    EXPECT_EQ(InputActive(&line, c.rule.input), c.rule.active);
  }
}

TEST_F(Kvx3Motion, InputRulesOutsideTheBoardsPortsAreRefused) {
  StartBoard();
  const InputRule bad[] = {
      {.input = 5, .output = 1},
      {.input = 38, .output = 1},
      {.input = 10, .output = 0},
      {.input = 10, .output = 17},
      {.input = 10, .output = 1, .delay_ms = -1},
  };
  for (const InputRule& rule : bad) EXPECT_EQ(board.AddInputRule(rule), EINVAL) << rule.input;
  EXPECT_EQ(Inputs(line.get()), 0xFFFFFFFFu);
  Kvx3Simulator other;
  Kvx3Options options = Instant();
  options.input_rules = {bad[0]};
  EXPECT_EQ(other.Start(options), EINVAL);
}

// With a delay in board time (100 s at speed factor 100: one real second), the input comes
// some time after its output and goes at once with it. Nothing here depends on how long the
// machine takes to answer, only on its answers coming in order.
TEST(Kvx3Inputs, DelayedInputComesLaterAndGoesAtOnce) {
  Kvx3Options options;
  options.speed_factor = 100;
  options.input_rules = {InputRule{.input = 12, .active = true, .output = 2, .delay_ms = 100000},
                         InputRule{.input = 13, .active = true, .spindle_stopped = true,
                                   .delay_ms = 100000}};
  Board board(options);
  ASSERT_TRUE(board.started);
  Terminal& line = *board.line;
  EXPECT_TRUE(InputActive(&line, 13)) << "the spindle was off from the start";
  const auto wait_active = [&](int input) {
    for (int i = 0; i < 1000; ++i) {
      if (InputActive(&line, input)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  ASSERT_EQ(line.Exchange(Outputs(0x0002), 2), (Bytes{0x06, 0x31}));
  EXPECT_FALSE(InputActive(&line, 12)) << "active before its delay";
  EXPECT_TRUE(wait_active(12));
  ASSERT_EQ(line.Exchange(Outputs(0), 2), (Bytes{0x06, 0x31}));
  EXPECT_FALSE(InputActive(&line, 12));

  ASSERT_EQ(line.Exchange(Spindle(true), 2), (Bytes{0x06, 0x51}));
  EXPECT_FALSE(InputActive(&line, 13));
  ASSERT_EQ(line.Exchange(Spindle(false), 2), (Bytes{0x06, 0x51}));
  EXPECT_FALSE(InputActive(&line, 13)) << "active before its delay";
  EXPECT_TRUE(wait_active(13));
}

}  // namespace
}  // namespace kovrane::sim::testing
