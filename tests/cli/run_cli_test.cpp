// `kovrane-cli run` from the outside: a TLX program written here machined on the simulated board
// that --sim starts inside kovrane-cli, fast enough for a test and still slow enough for the
// run's flow control to pause and start the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "config/settings.h"
#include "support/store_fixture.h"
#include "tlx/writer.h"

namespace kovrane {
namespace {

constexpr int kCuts = 40;
// The tool, the spindle speed, the rapid to the start and one frame per cut.
constexpr int kProgramFrames = 3 + kCuts;

tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> fields) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : fields) block.Set(field, value);
  return block;
}

// One tool, then a zig-zag of cuts in a non-stop section.
std::string Pocket() {
  std::vector<std::uint8_t> bytes;
  tlx::Writer write(&bytes);
  write.ToolSelection(1);
  write.SpindleSpeed(12000);
  write.Move(tlx::kRapidMove,
             Block({{tlx::kFieldX, 10}, {tlx::kFieldY, -10}, {tlx::kFieldZ, -1}}));
  write.FeedRate(3000);
  write.NonStopStart();
  for (int i = 1; i <= kCuts; ++i) {
    write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, i % 2 ? 60.0f : 10.0f},
                                      {tlx::kFieldY, -10.0f - static_cast<float>(i)}}));
  }
  write.NonStopEnd();
  write.EndOfProgram();
  return std::string(bytes.begin(), bytes.end());
}

class RunCliTest : public test::StoreTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteFile(temp_.File(name), bytes);
    return temp_.File(name);
  }
  CliResult Run(const std::string& file, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = {"--program-dir", folder_.string(), "run",   file,
                                          "--sim",         "--speed",        "20",    "--yes"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunCli(arguments);
  }
};

TEST_F(RunCliTest, MachinesAProgramAndPrintsTheReport) {
  const std::string file = Write("pocket.tlx", Pocket());
  const CliResult result = Run(file);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string frames = std::to_string(kProgramFrames);
  EXPECT_EQ(result.out.rfind(file + ": " + frames + " frames, ", 0), 0u) << result.out;
  // Every frame sent; the board may still have held the last one at its last reply.
  EXPECT_NE(result.out.find("\nTRAMES : total :" + frames + ", envoyées :" + frames +
                            ", effectuées :"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n\n\t\t\t\t   Erreur:0\n"), std::string::npos);
  EXPECT_NE(result.out.find("Machining finished. Machining time: "), std::string::npos);
  EXPECT_EQ(result.out.find('\r'), std::string::npos);  // no progress line off a terminal
}

// The board refuses the dwell four times in a row: the run stops with the refusal's code, and
// the report printed says so.
TEST_F(RunCliTest, ARunThatFailsExitsWithItsError) {
  std::vector<std::uint8_t> bytes;
  tlx::Writer write(&bytes);
  write.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 10}, {tlx::kFieldY, -10}, {tlx::kFieldZ, -1}}));
  write.DwellMilliseconds(100);
  write.EndOfProgram();
  const std::string file = Write("dwell.tlx", std::string(bytes.begin(), bytes.end()));
  const CliResult result = Run(file, {"--sim-fault", "nak=0x84@command=0x0e,count=4"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("\nTRAMES : total :2, envoyées :1, effectuées :"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Erreur:270\n"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("Error N 270"), std::string::npos) << result.err;
}

TEST_F(RunCliTest, FilesThatCannotBeMachinedAreRefused) {
  std::vector<std::uint8_t> arc;
  tlx::Writer write(&arc);
  write.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 10}, {tlx::kFieldY, 10}, {tlx::kFieldZ, 5}}));
  write.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 20}, {tlx::kFieldR, 5}}));
  struct Case {
    std::string file;
    std::string error;
  };
  // Without the optimiser, arcs stay arcs, which the board cannot take.
  ASSERT_EQ(config::WriteInt(config::settings::kOptimiserActif, 0), 0);
  const Case cases[] = {
      {Write("arc.tlx", std::string(arc.begin(), arc.end())),
       "Error N 605: Arc in the file: the arcs must be turned into line moves by the "
       "optimisation.\n"},
      {temp_.File("missing.tlx"), "Opening of the file \"" + temp_.File("missing.tlx") +
                                      "\" impossible.\n"},
      {Write("program.txt", "G1 X1\n"),
       "The file \"" + temp_.File("program.txt") + "\" hasn’t the right extension.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CliResult result = Run(c.file);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("TRAMES"), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace kovrane
