// kovrane-cli from the outside: exit status and exact output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli_runner.h"
#include "shell/string_table.h"

namespace kovrane {
namespace {

using Result = CliResult;
// Each test starts kovrane-cli as a separate process and judges it only by exit status, standard
// output and standard error, so no state passes from one call to the next except through files or
// a running board. Error texts come first, then queries to a simulated board, then a board served
// by a second process, and last the help and the translated texts. Status 2 stands for a wrong
// command line, 1 for an operation that failed.
constexpr auto Cli = RunCli;

TEST(CliError, PrintsTheOperatorsText) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::string composite_door_only =
      "Error N 285: Fault of the numerical control.\n"
      "The door has been opened : YES\n"
      "Driver 1 fault : NO\nDriver 2 fault : NO\nDriver 3 fault : NO\nDriver 4 fault : NO\n"
      "Driver 5 fault : NO\nSpindle fault : NO\nPiston inside : NO\nAbnormal position : NO\n"
      "FPGA error : NO\nNo FPGA error.\nMachining overtakes the machine travels : NO\n"
      "DSP program incompatible with the bootloader : NO\n"
      "DSP program incompatible with the kind of motor or variator : NO\n"
      "Move in the restriction zone : NO\n"
      "Move while the rotating tool changer is not in parking position : NO\n";
  // The fault word decides the form of the text for 285: 0x0001 sets bit 0 and gives the full list
  // with only the door at YES, while 0x0080 gives a single string from the table. The last case
  // shows that an option may come before the code and take its value after an equals sign.
  const Case cases[] = {
      {{"error", "-3"}, "Error N-3. An error occurred when communicating.\n"},
      {{"error", "144"}, "Error N144.\n"},
      {{"error", "285", "--fault-word", "0x0001"}, composite_door_only},
      {{"error", "285", "--fault-word", "0x0080"}, shell::LoadString(30263) + "\n"},
      {{"error", "--fault-word=0x0001", "285"}, composite_door_only},
  };
  for (const Case& c : cases) {
    const Result result = Cli(c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments[1];
    EXPECT_EQ(result.out, c.expected) << c.arguments[1];
    EXPECT_EQ(result.err, "");
  }
}

TEST(CliError, CompositeTakesInputsPistonAndFpgaErrorFromOptions) {
  // Three sources feed one text. 0x0240 sets bits 6 and 9, the input word 0xFFFFFFF7 has only bit
  // 3 clear, and an input is active when its bit is 0, so input 9 counts as active and the piston
  // line turns to YES.
  const Result result = Cli({"error", "285", "--fault-word", "0x0240", "--inputs", "0xFFFFFFF7",
                             "--piston-input", "9", "--fpga-error", "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Spindle fault : YES\nPiston inside : YES\n"), std::string::npos);
  EXPECT_NE(result.out.find("FPGA error : YES\nFPGA READY TO LOAD PROGRAM FAILED\n"),
            std::string::npos)
      << result.out;
}

TEST(CliError, WrongCommandLinesExitWithTwo) {
  // 0x10000 is one more than 16 bits can hold (0xFFFF), so it is refused rather than cut down to
  // 0. The other cases cover missing, surplus, malformed and unknown words.
  const std::vector<std::vector<std::string>> cases = {
      {"error"},
      {"error", "1", "2"},
      {"error", "12x"},
      {"error", "285", "--fault-word", "0x10000"},
      {"error", "285", "--fault-word"},
      {"error", "285", "--colour", "red"},
      {"nonsense"},
      {"--program-dir"},
  };
  for (const auto& arguments : cases) {
    const Result result = Cli(arguments);
    EXPECT_EQ(result.status, 2) << arguments.back();
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

TEST(CliLink, QueriesTheSimulatedBoard) {
  struct Case {
    const char* query;
    std::string expected;
  };
  const Case cases[] = {
      {"pos", "X 0\nY 0\nZ 0\nA 0\nC 0\n"},
      {"mode", "Mode: 0 (idle)\n"},
      {"door", "Door: shut (0)\n"},
      {"inputs", "Inputs: 0xFFFFFFFF\nActive: none\n"},
  };
  for (const Case& c : cases) {
    // A new process means a new simulated board for each query, so the order of the cases does not
    // matter and the axes are at 0 each time.
    const Result result = Cli({"--sim", "link", c.query});
    EXPECT_EQ(result.status, 0) << c.query << result.err;
    EXPECT_EQ(result.out, c.expected) << c.query;
  }
  const Result ident = Cli({"--sim", "link", "ident"});
  EXPECT_EQ(ident.status, 0);
  EXPECT_EQ(ident.out.rfind("Identification: C (12 bytes)\nBoard type: 1002\n", 0), 0u) << ident.out;
}

TEST(CliLink, MissingDeviceIsReported) {
  // Naming no controller is a usage error and ends with 2; a named device that cannot be opened is
  // a failed operation and ends with 1.
  const Result none = Cli({"link", "pos"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("--device PATH or --sim"), std::string::npos);
  const Result missing = Cli({"--device", "/no/such/tty", "link", "pos"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error N 306: The opening of the serial port failed.\n");
}

TEST(CliSim, ServesInTheForegroundForAnotherProcess) {
  platform::RunningProgram board;
  // The served board must stay alive while the second process queries it, so it is started here
  // and stopped only after the ident check.
  ASSERT_EQ(board.Start({KOVRANE_CLI_PATH, "sim", "--speed", "0", "--ident", "B"}), 0);
  const std::string line = board.ReadLine(10000);
  const std::string prefix = "kovrane-cli sim: serving on ";
  // This has to stop the test on failure: substr below throws when the line is shorter than the
  // prefix.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // The extra 1 leaves off the line's last character, its line end, so that device holds the bare
  // path.
  const std::string device = line.substr(prefix.size(), line.size() - prefix.size() - 1);

  const Result ident = Cli({"--device", device, "link", "ident"});
  EXPECT_EQ(ident.status, 0) << ident.err;
  EXPECT_EQ(ident.out.rfind("Identification: B (6 bytes)\n", 0), 0u) << ident.out;
  EXPECT_EQ(board.Stop(SIGINT), 0);

  const Result bad = Cli({"sim", "--speed", "fast"});
  EXPECT_EQ(bad.status, 2);
}

TEST(Cli, HelpListsTheSubcommands) {
  const Result result = Cli({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("Usage: kovrane-cli", 0), 0u);
  EXPECT_NE(result.out.find("\n  error CODE"), std::string::npos);
}

TEST(Cli, TranslationInTheProgramDirectoryIsUsed) {
  const test::TempFolder dir;
  std::ofstream(dir.path() / shell::kTranslationFileName) << "594\tErreur N%i.\nbad\n";
  const Result result = Cli({"--program-dir", dir.path().string(), "error", "144"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Erreur N144.\n");
  EXPECT_EQ(result.err,
            "kovrane-cli: Kovrane.strings: line 2: no tab between the number and the text\n");
}

}  // namespace
}  // namespace kovrane
