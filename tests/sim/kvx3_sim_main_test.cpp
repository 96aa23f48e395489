// kvx3-sim from the outside: the line it prints, the board it serves there, its options, and
// how it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "terminal.h"

namespace kovrane::sim::testing {
namespace {

// kvx3-sim running with its standard output on a pipe.
class SimProcess : public platform::RunningProgram {
 public:
  explicit SimProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KVX3_SIM_PATH);
    Start(arguments);
  }
  std::string FirstLine() { return ReadLine(10000); }
  int Signal(int signal_number) { return Stop(signal_number); }
};

std::string PathFrom(const std::string& line) {
  const std::string prefix = "kvx3-sim: serving on ";
  if (line.rfind(prefix, 0) != 0 || line.back() != '\n') return "";
  return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

TEST(Kvx3SimProgram, ServesOnThePathItPrintsUntilSignalled) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SimProcess sim(
        {"--ident", "B", "--speed", "0", "--board=1004", "--fault", "nak=0x83@command=0x11"});
    const std::string path = PathFrom(sim.FirstLine());
    ASSERT_FALSE(path.empty());
    Terminal terminal(path);
    ASSERT_TRUE(terminal.is_open()) << path;
    EXPECT_EQ(terminal.Exchange({'A'}, 1), Bytes{'B'});
    EXPECT_EQ(terminal.Exchange({0x01, 0x00, 0x01}, 9),
              (Bytes{0x06, 0x01, 0xEC, 0x03, 0x00, 0x00, 0x2A, 0x0C, 0x25}));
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
                                             {"--bogus"},
                                             {"serve"}}) {
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), KVX3_SIM_PATH);
    std::string out, err;
    int status = -1;
    ASSERT_EQ(platform::RunProgram(argv, &out, &status, &err), 0);
    EXPECT_EQ(status, 2) << arguments[0];
    EXPECT_EQ(out, "") << arguments[0];
    EXPECT_EQ(err.rfind("kvx3-sim: ", 0), 0u) << err;
  }
}

TEST(Kvx3SimProgram, HelpDescribesTheOptions) {
  std::string out;
  int status = -1;
  ASSERT_EQ(platform::RunProgram({KVX3_SIM_PATH, "--help"}, &out, &status), 0);
  EXPECT_EQ(status, 0);
  for (const char* option :
       {"--ident", "--board", "--speed", "--pace", "--baud", "--param-version", "--fault",
        "--write-params", "refusepage"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kovrane::sim::testing
