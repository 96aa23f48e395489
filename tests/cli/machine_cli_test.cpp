// kovrane-cli machine from the outside: each invocation brings its own session up against a
// simulated board, either the one --sim starts inside kovrane-cli (fresh, at home, frames run
// at once) or one this test serves on a pseudo-terminal with the options it needs (--device).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "sim/kvx3_simulator.h"
#include "support/store_fixture.h"

namespace kovrane {
namespace {

const std::string kUsageErrorStart = "kovrane-cli: ";

std::string BoardLine(const std::string& values) { return "Board coordinates:  " + values + "\n"; }
std::string MachineLine(const std::string& values) {
  return "Machine position:   " + values + "\n";
}

class MachineCli : public test::StoreTest {
 protected:
  void TearDown() override {
    board_.Stop();
    StoreTest::TearDown();
  }
  CliResult Cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--program-dir", folder_.string()});
    return RunCli(arguments);
  }
  CliResult Sim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--sim", "machine"});
    return Cli(arguments);
  }
  // Serves a board of the test's own; its state lasts across invocations.
  void Serve(sim::Kvx3Options options) {
    options.speed_factor = 0;
    ASSERT_EQ(board_.Start(options), 0);
  }
  CliResult Device(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--device", board_.device_path(), "machine"});
    return Cli(arguments);
  }
  std::string Setting(const std::string& section, const std::string& value) {
    return Cli({"settings", "get", section, value}).out;
  }

  sim::Kvx3Simulator board_;
};

TEST_F(MachineCli, PositionsOfAFreshBoard) {
  const CliResult result = Sim({"pos"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string home = "X 0.000 mm, Y 0.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad";
  EXPECT_EQ(result.out,
            BoardLine(home) + MachineLine(home) + "From stored origin: " + home + "\n");
  EXPECT_EQ(result.err, "");
}

// Motions print where the machine ended: the board's coordinates and the dashboard's machine
// position (Y and Z counted the other way from their references, 0 on the demo machine).
TEST_F(MachineCli, MotionsPrintThePositionReached) {
  struct Case {
    std::vector<std::string> arguments;
    std::string board, machine;
  };
  const Case cases[] = {
      {{"jog", "X", "12.5"},
       "X 12.500 mm, Y 0.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad",
       "X 12.500 mm, Y 0.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad"},
      {{"jog", "y", "-20", "--rapid"},
       "X 0.000 mm, Y -20.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad",
       "X 0.000 mm, Y 20.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad"},
      // Home is X's lower travel limit: a jog below it stops 8 pulses (0.04 mm) inside.
      {{"jog", "X", "-5"},
       "X 0.040 mm, Y 0.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad",
       "X 0.040 mm, Y 0.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad"},
      {{"moveto", "100", "-200", "-10", "0.5"},
       "X 100.000 mm, Y -200.000 mm, Z -10.000 mm, A 0.5000 rad, C 0.0000 rad",
       "X 100.000 mm, Y 200.000 mm, Z 10.000 mm, A 0.5000 rad, C 0.0000 rad"},
      // Beyond the travels: kept 8 pulses (0.04 mm) inside them.
      {{"moveto", "100", "-500", "-200"},
       "X 100.000 mm, Y -399.960 mm, Z -119.960 mm, A 0.0000 rad, C 0.0000 rad",
       "X 100.000 mm, Y 399.960 mm, Z 119.960 mm, A 0.0000 rad, C 0.0000 rad"},
      // Parking: Z first to the parking height (5 mm below the top), then X and Y home.
      {{"park"},
       "X 0.040 mm, Y -0.040 mm, Z -5.000 mm, A 0.0000 rad, C 0.0000 rad",
       "X 0.040 mm, Y 0.040 mm, Z 5.000 mm, A 0.0000 rad, C 0.0000 rad"},
  };
  for (const Case& c : cases) {
    const CliResult result = Sim(c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments[0] << ": " << result.err;
    EXPECT_EQ(result.out, BoardLine(c.board) + MachineLine(c.machine)) << c.arguments[0];
  }
}

TEST_F(MachineCli, OperationErrorsPrintTheirText) {
  // The demo machine's restriction zone 3 spans X 500 to 599, Y -100 to -1.
  const CliResult zone = Sim({"moveto", "550", "-50", "0"});
  EXPECT_EQ(zone.status, 1);
  EXPECT_EQ(zone.out, "");
  EXPECT_EQ(zone.err, "Error N 379: Restriction zone: the move ends in the zone.\n");

  // A machining volume whose corner lies in that zone (file Y counts over the table).
  const CliResult box = Sim({"check-travel", "--box", "0", "550", "20", "80", "-10", "0"});
  EXPECT_EQ(box.status, 1);
  EXPECT_EQ(box.err.rfind("Error N 384", 0), 0u) << box.err;
  const CliResult low = Sim({"check-travel", "--box", "0", "100", "0", "50", "-130", "0"});
  EXPECT_EQ(low.err, "Error N 293: The machining exceeds the travel limit: Z below the minimum.\n");

  const CliResult fits = Sim({"check-travel", "--box", "0", "100", "0", "50", "-10", "0"});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out,
            "Machining volume X 0.000 to 100.000 mm, Y 0.000 to 50.000 mm, Z -10.000 to 0.000 "
            "mm: within the travels and the restriction zones\n");
  const CliResult machine_only = Sim({"check-travel", "--prepare"});
  EXPECT_EQ(machine_only.status, 0) << machine_only.err;
  EXPECT_EQ(machine_only.out,
            "No machining volume loaded: nothing to compare with the travels\n"
            "The machine is ready for machining\n");
}

// An upload refused half way leaves the board's flash erased: such a block never becomes the
// session's, so nothing is homed, moved or prepared on values read from it.
TEST_F(MachineCli, ABadBlockOnTheBoardIsRefusedBeforeAnyMotion) {
  Serve({});
  sim::FaultRule refuse;
  ASSERT_EQ(sim::ParseFaultRule("refusepage=0x78@page=2", &refuse, nullptr), 0);
  board_.Inject(refuse);
  const std::string sample =
      std::string(KOVRANE_SOURCE_DIR) + "/resources/samples/demo-machine.qmp";
  ASSERT_EQ(Cli({"--device", board_.device_path(), "params", "upload", sample}).status, 1);

  const std::size_t before = board_.requests().size();
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"pos"}, {"home"}, {"check-travel", "--prepare"}}) {
    const CliResult result = Device(arguments);
    EXPECT_EQ(result.status, 1) << arguments[0];
    EXPECT_EQ(result.out, "") << arguments[0];
    EXPECT_EQ(result.err,
              "kovrane-cli: Machine with bad parameters: upload a good block first (params upload "
              "FILE.qmp, LastMachine.qmp of the program directory holds the last good one)\n"
              "Error N 262: Checksum error.\n")
        << arguments[0];
  }
  // Only the session's queries: identification, parameter version, the block.
  const auto requests = board_.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const std::uint8_t code = requests[i][0];
    EXPECT_TRUE(code == 'A' || code == 0x01 || code == 0x6D || code == 0x09) << int{code};
  }
}

TEST_F(MachineCli, WrongCommandLinesExitWithTwoBeforeTouchingTheBoard) {
  const std::vector<std::vector<std::string>> cases = {
      {"--sim", "machine"},
      {"--sim", "machine", "jog", "Q", "1"},
      {"--sim", "machine", "jog", "X", "1mm"},
      {"--sim", "machine", "moveto", "1", "2"},
      {"--sim", "machine", "moveto", "1", "2", "3", "4", "5", "6"},
      {"--sim", "machine", "pos", "--rapid"},
      {"--sim", "machine", "spindle", "fast"},
      {"--sim", "machine", "output", "17", "on"},
      {"--sim", "machine", "check-travel", "--box", "0", "1", "0", "1", "0"},
      {"--sim", "machine", "check-travel", "--box", "5", "1", "0", "1", "0", "1"},
      {"--sim", "machine", "teleport"},
      {"machine", "pos"},  // no controller named
  };
  for (const auto& arguments : cases) {
    const CliResult result = Cli(arguments);
    EXPECT_EQ(result.status, 2) << arguments.back();
    EXPECT_EQ(result.out, "") << arguments.back();
    EXPECT_EQ(result.err.rfind(kUsageErrorStart, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Usage: kovrane-cli machine pos |"), std::string::npos);
  }
}

TEST_F(MachineCli, MeasuresTheToolOnTheSensor) {
  // The demo machine's sensor is at X 550, Y -350; the board's top is at Z -80.
  const CliResult result = Sim({"measure-tool"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Tool position: -80.000 mm\n" +
                BoardLine("X 550.000 mm, Y -350.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad") +
                MachineLine("X 550.000 mm, Y 350.000 mm, Z 0.000 mm, A 0.0000 rad, C 0.0000 rad"));
  const std::string stored = Setting("PreferenceKVX3/ParamKVX1", "PositionOutil");
  EXPECT_NEAR(std::stod(stored), -80.0, 0.001) << stored;
}

TEST_F(MachineCli, SpindleAndOutputsReachTheBoard) {
  sim::Kvx3Options options;
  sim::InputRule follows;  // input 9 is active while output 3 is on
  follows.input = 9;
  follows.output = 3;
  options.input_rules.push_back(follows);
  Serve(options);

  const CliResult before = Device({"inputs"});
  EXPECT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out,
            "Input word: 0xFFFFFFFF\nActive inputs: none\nChanger inputs: none configured\n");
  const CliResult output = Device({"output", "3", "on"});
  EXPECT_EQ(output.status, 0) << output.err;
  EXPECT_EQ(output.out, "Output 3 on\n");
  EXPECT_EQ(Device({"inputs"}).out,
            "Input word: 0xFFFFFFF7\nActive inputs: 9\nChanger inputs: none configured\n");

  // The demo spindle runs from 3000 to 24000 rev/min; 12000 is 3/7 of the range, 44.6 %.
  const CliResult speed = Device({"spindle", "speed", "12000"});
  EXPECT_EQ(speed.status, 0) << speed.err;
  EXPECT_EQ(speed.out,
            "Spindle speed 12000 rev/min: speed word 419 (range 3000 to 24000 rev/min, board "
            "1002)\n");
  EXPECT_EQ(Device({"spindle", "on"}).out, "Spindle on\n");
}

// The first checked homing records where the sensors are; a later deviation asks whether to go
// on, which an unattended run declines and --accept-sensors accepts without homing again.
TEST_F(MachineCli, HomingChecksTheOriginSensors) {
  sim::Kvx3Options options;
  options.origin_sensor_error[0] = 1.5;  // X's sensor found 1.5 mm off
  Serve(options);
  const std::string section = "PreferenceKVX3/ParamKVX3";
  const std::string expected_x = "PosXmmRepereCN_AttenduDuCapteurOrigine";

  const CliResult first = Device({"home", "--check"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // no question
  EXPECT_EQ(first.out.rfind("Homing done, origin sensors checked\n", 0), 0u) << first.out;
  EXPECT_EQ(Setting(section, "PosZmmRepereCN_AttenduDuCapteurOrigine"), "0.000000\n");
  EXPECT_EQ(Setting(section, expected_x), "1.500000\n");

  ASSERT_EQ(Cli({"settings", "set", section, expected_x, "0"}).status, 0);
  const CliResult declined = Device({"home", "--check"});
  EXPECT_EQ(declined.status, 1);
  EXPECT_NE(declined.err.find("On X : expected position:0.00 mm\tposition measuring: 1.50 mm"),
            std::string::npos)
      << declined.err;
  EXPECT_NE(declined.err.find("-> No\nError N 143"), std::string::npos) << declined.err;
  EXPECT_EQ(declined.out, "");

  const CliResult accepted = Device({"home", "--check", "--accept-sensors"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_NE(accepted.err.find("-> Yes\n"), std::string::npos) << accepted.err;
  EXPECT_NE(accepted.out.find("new machine origin positioning?\n-> No\nHoming done"),
            std::string::npos)
      << accepted.out;
  EXPECT_EQ(Setting(section, expected_x), "0.000000\n");  // an accepted deviation: not recorded
  EXPECT_NE(test::ReadFileBytes(folder_ / "RapportEcartTopCapteur.txt").find("On X :"),
            std::string::npos);
}

}  // namespace
}  // namespace kovrane
