// kvx3-sim from the outside: the line it prints, the board it serves there, its options, and
// how it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "sim/kvx3_options.h"
#include "terminal.h"

namespace kovrane::sim::testing {
namespace {

// kvx3-sim running with its standard output on a pipe.
class SimProcess : public platform::RunningProgram {
 public:
  // The list is taken by value so that the program's path can go in front as argv[0]; callers pass
  // the options alone. The program is started here, so a test can ask for its first line right
  // after construction.
  explicit SimProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KVX3_SIM_PATH);
    Start(arguments);
  }
  std::string FirstLine() { return ReadLine(10000); }
  int Signal(int signal_number) { return Stop(signal_number); }
};

// Gives the path from the serving line, or "" when the line does not start with the prefix or does
// not end in a newline, so one check covers both. The prefix is tested first, which keeps back()
// away from an empty line. With the path "/dev/pts/4" the line has 32 characters and the prefix
// 21, and 32 - 21 - 1 = 10 leaves the newline out.
std::string PathFrom(const std::string& line) {
  const std::string prefix = "kvx3-sim: serving on ";
  if (line.rfind(prefix, 0) != 0 || line.back() != '\n') return "";
  return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

TEST(Kvx3SimProgram, ServesOnThePathItPrintsUntilSignalled) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    // Each signal gets a program of its own, since the signal ends it. The fault rule names
    // command 0x11, so the other requests sent here are answered normally.
    SimProcess sim(
        {"--ident", "B", "--speed", "0", "--board=1004", "--fault", "nak=0x83@command=0x11"});
    const std::string path = PathFrom(sim.FirstLine());
    ASSERT_FALSE(path.empty());
    Terminal terminal(path);
    ASSERT_TRUE(terminal.is_open()) << path;
    EXPECT_EQ(terminal.Exchange({'A'}, 1), Bytes{'B'});
    // The board type follows the echo, low byte first: 0xEC, 0x03 is 0x03EC = 1004. The last byte
    // sums the data after the echo: 0xEC + 0x03 + 0x2A + 0x0C = 0x125, kept as 0x25.
    EXPECT_EQ(terminal.Exchange({0x01, 0x00, 0x01}, 9),
              (Bytes{0x06, 0x01, 0xEC, 0x03, 0x00, 0x00, 0x2A, 0x0C, 0x25}));
    // The rule refuses one read of the mode, and the same request sent again gets the normal
    // reply, so these two exchanges must stay in this order.
    EXPECT_EQ(terminal.Exchange({0x11, 0x00, 0x11}, 2), (Bytes{0x15, 0x83}));
    EXPECT_EQ(terminal.Exchange({0x11, 0x00, 0x11}, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
    EXPECT_EQ(sim.Signal(signal_number), 0);
  }
}

TEST(Kvx3SimProgram, PacedBoardAnswersAtItsBaudRate) {
  SimProcess sim({"--pace", "--baud", "9600", "--param-version", "3"});
  const std::string path = PathFrom(sim.FirstLine());
  ASSERT_FALSE(path.empty());
  Terminal terminal(path);
  EXPECT_EQ(terminal.Exchange({0x6D, 0x00, 0x6D}, 5), (Bytes{0x06, 0x6D, 0x03, 0x00, 0x03}));
  EXPECT_EQ(sim.Signal(SIGTERM), 0);
}

TEST(Kvx3SimProgram, BadOptionsExitWith2) {
  // Each list holds one mistake: a malformed or out-of-range value, a missing value, a value given
  // to a plain flag, an unknown option or a stray word. "10=17" fails on its output number, for
  // example, and "10=3@soon" on its delay alone.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--speed", "fast"},
                                             {"--speed", "-1"},
                                             {"--ident", "D"},
                                             {"--ident"},
                                             {"--baud", "0"},
                                             {"--param-version", "6"},
                                             {"--board", "x"},
                                             {"--fault", "zap"},
                                             {"--write-params"},
                                             {"--write-params="},
                                             {"--pace=1"},
                                             {"--no-limits=1"},
                                             {"--tool-sensor-z", "low"},
                                             {"--sensor-error", "W=0.1"},
                                             {"--sensor-error", "X"},
                                             {"--sensor-error", "X=far"},
                                             {"--input", "5=on"},
                                             {"--input", "7=maybe"},
                                             {"--input", "7"},
                                             {"--follow", "10"},
                                             {"--follow", "10=17"},
                                             {"--follow", "10=3@soon"},
                                             {"--follow-spindle", "38"},
                                             {"--follow-spindle", "9@-5"},
                                             {"--press"},
                                             {"--press", "go"},
                                             {"--press", "start@-1"},
                                             {"--press", "stop@soon"},
                                             {"--auto-spindle=1"},
                                             {"--bogus"},
                                             {"serve"}}) {
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), KVX3_SIM_PATH);
    std::string out, err;
    // Starts as neither 0 nor 2, so a status that was not filled in cannot pass for the expected
    // one.
    int status = -1;
    ASSERT_EQ(platform::RunProgram(argv, &out, &status, &err), 0);
    EXPECT_EQ(status, 2) << arguments[0];
    // The serving line goes to standard output, so empty output also shows that no board was
    // announced.
    EXPECT_EQ(out, "") << arguments[0];
    EXPECT_EQ(err.rfind("kvx3-sim: ", 0), 0u) << err;
  }
}

TEST(Kvx3SimProgram, HelpDescribesTheOptions) {
  std::string out;
  int status = -1;
  ASSERT_EQ(platform::RunProgram({KVX3_SIM_PATH, "--help"}, &out, &status), 0);
  EXPECT_EQ(status, 0);
  // The names are searched as plain text, which is why "refusepage", a word without dashes, can
  // stand in the same list.
  for (const char* option :
       {"--ident", "--board", "--speed", "--pace", "--baud", "--param-version", "--fault",
        "--write-params", "refusepage", "--no-limits", "--tool-sensor-z", "--sensor-error",
        "--input", "--follow", "--follow-spindle", "--auto-spindle", "--press"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

TEST(Kvx3SimOptions, MachineOptionsSetTheBoard) {
  Kvx3Options options;
  std::vector<FaultRule> rules;
  // Starts as true so that the check below proves the parser cleared it.
  bool help = true;
  std::string error;
  // The arguments come without the program's path, unlike those given to RunProgram. In
  // "--input=8=off" the first equals sign ends the option's name and the second belongs to the
  // value.
  ASSERT_EQ(ParseKvx3Options({"--no-limits", "--tool-sensor-z", "-72.5", "--sensor-error",
                              "Y=-0.25", "--sensor-error=a=0.01", "--input", "7=on",
                              "--input=8=off", "--follow", "10=3@1500", "--follow-spindle", "11",
                              "--follow-spindle=12@200"},
                             &options, &rules, &help, &error),
            0)
      << error;
  EXPECT_FALSE(help);
  EXPECT_FALSE(options.enforce_limits);
  EXPECT_EQ(options.tool_sensor_z, -72.5);
  // Y fills index 1 and the lower-case a index 3. A repeated option adds to the array, and axes
  // not named keep 0.
  EXPECT_EQ(options.origin_sensor_error, (std::array<double, 5>{0, -0.25, 0, 0.01, 0}));
  // Inputs are active low and input n sits at bit n - 6, so switching on input 7 clears bit 1:
  // 0xFFFFFFFF - 2 = 0xFFFFFFFD.
  EXPECT_EQ(options.inputs, 0xFFFFFFFDu) << "input 7 active (bit 1 low), 8 inactive";
  ASSERT_EQ(options.input_rules.size(), 3u);
  const InputRule& follow = options.input_rules[0];
  EXPECT_EQ(follow.input, 10);
  EXPECT_TRUE(follow.active);
  EXPECT_EQ(follow.output, 3);
  EXPECT_TRUE(follow.output_on);
  EXPECT_FALSE(follow.spindle_stopped);
  EXPECT_EQ(follow.delay_ms, 1500);
  // Both kinds of rule share one list in command-line order, so index 1 is input 11 and index 2 is
  // input 12.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(options.input_rules[i].input, 10 + static_cast<int>(i));
    EXPECT_TRUE(options.input_rules[i].spindle_stopped);
  }
  EXPECT_EQ(options.input_rules[1].delay_ms, 0);
  EXPECT_EQ(options.input_rules[2].delay_ms, 200);
}

// The options reach the board kvx3-sim serves: the input follows its output, homing variant 1
// finds the X sensor off 0, and a move past the travel limit goes through.
TEST(Kvx3SimProgram, MachineOptionsReachTheBoard) {
  SimProcess sim({"--speed", "0", "--follow", "9=2", "--input", "20=on", "--sensor-error",
                  "X=0.5", "--no-limits"});
  const std::string path = PathFrom(sim.FirstLine());
  ASSERT_FALSE(path.empty());
  Terminal terminal(path);
  EXPECT_EQ(terminal.Exchange({0x35, 0x00, 0x35}, 7),
            (Bytes{0x06, 0x35, 0xFF, 0xBF, 0xFF, 0xFF, 0xBC}))
      << "input 20 active (bit 14), 9 not yet (bit 3)";
  EXPECT_EQ(terminal.Exchange({0x31, 0x02, 0x00, 0x33}, 2), (Bytes{0x06, 0x31}));  // output 2
  // Switching on output 2 pulls input 9 low without a delay: bit 3 leaves the first data byte at
  // 0xFF - 0x08 = 0xF7, while input 20 stays active.
  EXPECT_EQ(terminal.Exchange({0x35, 0x00, 0x35}, 7),
            (Bytes{0x06, 0x35, 0xF7, 0xBF, 0xFF, 0xFF, 0xB4}));
  EXPECT_EQ(terminal.Exchange({0x4D, 0x01, 0x4E}, 3), (Bytes{0x06, 0x4D, 0x06}));
  // Byte 2 is the low byte of X in pulses, and 100 fits in it. at() throws on a short reply
  // instead of reading past its end.
  EXPECT_EQ(terminal.Exchange({0x1D, 0x00, 0x1D}, 23).at(2), 100) << "0.5 mm at 200 pulses/mm";
  // X to 700 mm, 50 mm/s: beyond the 600 mm of travel.
  Bytes move = {0x02, 0x41};
  // Lengths travel as 32-bit fixed point with 19 fraction bits and feeds in 1/64 mm/s, hence the
  // shift here and the factor 64 below.
  Append32(&move, 700ll << 19);
  Append16(&move, 50 * 64);
  EXPECT_EQ(terminal.Exchange(WithSum(move), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  EXPECT_EQ(terminal.Exchange({0x0D, 0x01, 0x0E}, 2), (Bytes{0x06, 0x0D}));
  const Bytes pos = terminal.Exchange({0x1D, 0x00, 0x1D}, 23);
  ASSERT_EQ(pos.size(), 23u);
  // 700 mm x 200 pulses/mm = 140000, which needs three bytes. The target is absolute: a move
  // counted from the 0.5 mm left by homing would end at 140100.
  EXPECT_EQ(pos[2] | (pos[3] << 8) | (pos[4] << 16), 140000);
  EXPECT_EQ(sim.Signal(SIGTERM), 0);
}

TEST(Kvx3SimOptions, RunOptionsSetTheBoard) {
  Kvx3Options options;
  std::vector<FaultRule> rules;
  bool help = true;
  std::string error;
  ASSERT_EQ(ParseKvx3Options({"--auto-spindle", "--press", "start@2500", "--press=stop"}, &options,
                             &rules, &help, &error),
            0)
      << error;
  EXPECT_TRUE(options.auto_spindle);
  // The presses keep their command-line order, and one without "@" gets a delay of 0.
  ASSERT_EQ(options.button_presses.size(), 2u);
  EXPECT_EQ(options.button_presses[0].button, Button::kStart);
  EXPECT_EQ(options.button_presses[0].delay_ms, 2500);
  EXPECT_EQ(options.button_presses[1].button, Button::kStop);
  EXPECT_EQ(options.button_presses[1].delay_ms, 0);
}

// Word 1 carries bit 6, and the stop press shows at bit 5 of a 1004 board's word 3 for one read.
TEST(Kvx3SimProgram, RunOptionsReachTheBoard) {
  SimProcess sim({"--speed", "0", "--board", "1004", "--auto-spindle", "--press", "stop"});
  const std::string path = PathFrom(sim.FirstLine());
  ASSERT_FALSE(path.empty());
  Terminal terminal(path);
  EXPECT_EQ(terminal.Exchange({0x39, 0x01, 0x3A}, 5), (Bytes{0x06, 0x39, 0x40, 0x00, 0x40}));
  // The second request byte picks the word to read. The two identical reads must stay in this
  // order, because the first one uses up the press.
  EXPECT_EQ(terminal.Exchange({0x39, 0x03, 0x3C}, 5), (Bytes{0x06, 0x39, 0x20, 0x00, 0x20}));
  EXPECT_EQ(terminal.Exchange({0x39, 0x03, 0x3C}, 5), (Bytes{0x06, 0x39, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sim.Signal(SIGTERM), 0);
}

}  // namespace
}  // namespace kovrane::sim::testing
