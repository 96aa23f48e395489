// `kovrane-cli optimise` from the outside: the counts it prints, the optimised file, and an
// error's text, on the demo machine.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "sim/kvx3_default_machine.h"
#include "support/store_fixture.h"
#include "tlx/reader.h"
#include "tlx/writer.h"

namespace kovrane {
namespace {

// The tests build TLX programs in memory, save them, run the optimise subcommand on the demo
// machine and read back what it wrote. Successful output is checked twice: the printed counts
// against a pattern, then the file itself, decoded command by command and counted again. The
// failure cases cover a faulty arc in the program and a machine parameter file with a bad
// checksum. The result goes to the same out.tlx in each run.
class OptimiseCliTest : public test::StoreTest {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }
  std::string WriteTlx(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Building the string from the two iterators keeps zero bytes, which a TLX program may contain
    // anywhere.
    test::WriteFileBytes(Path(name), std::string(bytes.begin(), bytes.end()));
    return Path(name);
  }
  CliResult Optimise(const std::string& in) {
    return RunCli({"--program-dir", folder_.string(), "optimise", in, Path("out.tlx")});
  }
};

tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> values) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : values) block.Set(field, value);
  return block;
}

TEST_F(OptimiseCliTest, PrintsTheCountsAndWritesAnOptimisedProgram) {
  std::vector<std::uint8_t> in;
  // The writer appends to the vector it was given, so the bytes are complete only once the last
  // command has been written.
  tlx::Writer w(&in);
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
  w.FeedRate(600);
  w.NonStopStart();
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 10}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 20}}));
  // The arc runs from X20 to X30 with radius 5. The ends are 10 apart, twice the radius, so it is
  // a half circle.
  w.Move(tlx::kArcCounterClockwise, Block({{tlx::kFieldX, 30}, {tlx::kFieldR, 5}}));
  w.NonStopEnd();
  w.EndOfProgram();
  const CliResult result = Optimise(WriteTlx("prog.tlx", in));
  EXPECT_EQ(result.status, 0) << result.err;
  // The two lines are one chain; the arc's chords and braking moves depend on the machine.
  std::smatch counts;
  // The four moves read are the rapid, the two lines and the arc; the feed rate and the non-stop
  // marks do not count. The first group captures the moves written, the second the nodes of the
  // longest chain.
  ASSERT_TRUE(std::regex_match(result.out, counts,
                               std::regex("Moves read: 4\nMoves written: ([0-9]+)\nChains: 1\n"
                                          "Longest chain: ([0-9]+) nodes\n"
                                          "Machining time: 0 h 00 min 0[3-5] s\n")))
      << result.out;
  // The chain holds only three programmed moves, so more than ten nodes means that they were
  // divided.
  EXPECT_GT(std::stoi(counts[2]), 10);

  const std::string out = test::ReadFileBytes(Path("out.tlx"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 200);
  // The reader is given a pointer into out, which must therefore stay alive and unchanged during
  // the loop.
  tlx::Reader reader(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  tlx::Command command;
  int moves = 0;
  while (!reader.AtEnd()) {
    // A decoding error has to end the test here, as the loop might otherwise never reach the end
    // of the data.
    ASSERT_EQ(reader.Next(&command), 0);
    if (command.code <= tlx::kFeedMove) ++moves;
  }
  // Only codes up to kFeedMove were counted, so the printed number must match the moves of those
  // kinds found in the file.
  EXPECT_EQ(std::to_string(moves), counts[1]);
}

TEST_F(OptimiseCliTest, FailuresGiveTheErrorText) {
  std::vector<std::uint8_t> in;
  tlx::Writer w(&in);
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
  w.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 10}, {tlx::kFieldI, 5}}));
  const std::string arc = WriteTlx("arc.tlx", in);
  const CliResult result = Optimise(arc);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Error N 247: Arc without its radius R or without both centre "
                            "coordinates I and J.\n"),
            std::string::npos)
      << result.err;

  // A machine whose block fails its checksum is refused before the program is read.
  sim::ParameterBlock block = sim::DefaultMachineBlock();
  // Flipping the lowest bit of the first byte alters the block without adjusting its checksum.
  block[0] ^= 1;
  ASSERT_EQ(sim::WriteParameterFile(Path("bad.qmp"), block), 0);
  // The program is the faulty arc from above, which would give error 247. Getting 262 instead
  // shows that the machine is checked first.
  const CliResult bad_machine = RunCli(
      {"--program-dir", folder_.string(), "optimise", arc, Path("out.tlx"), "--params",
       Path("bad.qmp")});
  EXPECT_EQ(bad_machine.status, 1);
  EXPECT_NE(bad_machine.err.find("Error N 262: Checksum error.: " + Path("bad.qmp")),
            std::string::npos)
      << bad_machine.err;
}

}  // namespace
}  // namespace kovrane
