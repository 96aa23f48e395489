// `kovrane-cli convert` from the outside: exit status, output, the TLX file and the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_runner.h"
#include "support/store_fixture.h"

namespace kovrane {
namespace {

// These tests write small ISO programs into a temporary folder, run the convert subcommand on them
// and compare the TLX bytes, the report and the printed text. The fixture supplies the folders and
// puts the program directory in front of every conversion, so a test passes only the words that
// follow convert. Paths returned when a source is written go straight into the arguments and again
// into the expected messages. Conversions with remarks or errors end with 1, wrong command lines
// with 2.
class ConvertCliTest : public test::StoreTest {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }
  std::string Write(const std::string& name, const std::string& text) {
    test::WriteFileBytes(Path(name), text);
    return Path(name);
  }
  CliResult Convert(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--program-dir", folder_.string(), "convert"});
    return RunCli(arguments);
  }
};

// Rapid move X 10 (0x41200000), then the end.
const std::string kRapidX10("\x00\x40\x00\x00\x20\x41\x08", 7);

TEST_F(ConvertCliTest, ConvertsAndPrintsTheSummary) {
  const std::string iso = Write("prog.iso", "G0X10\n");
  const CliResult result = Convert({iso, Path("prog.tlx")});
  EXPECT_EQ(result.status, 0) << result.err;
  // A successful run prints the summary and then the path of the TLX file; the path line is what a
  // refused run lacks.
  EXPECT_EQ(result.out, "ISO Conversion -> TLX : 0 Quote(s), 0 error(s).\n" + Path("prog.tlx") +
                            "\n");
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")), kRapidX10);
  // With no --report option the report goes beside the TLX file under this fixed name. Its heading
  // carries the source path exactly as it was given.
  EXPECT_EQ(test::ReadFileBytes(Path("RapportConversionIsoTlx.txt")),
            "ISO Conversion  -> TLX of the file " + iso +
                " :\n\n\nISO Conversion -> TLX : 0 Quote(s), 0 error(s).\n");
}

TEST_F(ConvertCliTest, ScaleAndReportOptions) {
  // X20 at 50 percent becomes X10, so the result must match the bytes of the unscaled X10 program.
  const std::string iso = Write("prog.iso", "G0X20\n");
  const CliResult result =
      Convert({iso, Path("prog.tlx"), "--scale", "50", "--report", Path("my-report.txt")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")), kRapidX10);
  EXPECT_TRUE(std::filesystem::exists(Path("my-report.txt")));
  // The named report replaces the default one; it is not written in addition.
  EXPECT_FALSE(std::filesystem::exists(Path("RapportConversionIsoTlx.txt")));
}

TEST_F(ConvertCliTest, RemarksAreRefusedUnlessAccepted) {
  // S0 is what earns the remark, since the same program without it converts with none.
  const std::string iso = Write("prog.iso", "G0X10\nS0\n");
  const CliResult refused = Convert({iso, Path("prog.tlx")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "ISO Conversion -> TLX : 1 Quote(s), 0 error(s).\n");
  EXPECT_NE(refused.err.find("The report " + Path("RapportConversionIsoTlx.txt") +
                             " holds 1 remark(s) and 0 error(s); --accept-warnings keeps the TLX "
                             "file as written.\n"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("Error N 389: The ISO file conversion was refused or failed.\n"),
            std::string::npos)
      << refused.err;
  // The file is on disk although the run was refused, and it ends with the end command 0x08, so it
  // is not cut short. It is kept here because the next run writes to the same path.
  const std::string written = test::ReadFileBytes(Path("prog.tlx"));
  EXPECT_EQ(written.back(), '\x08');

  const CliResult accepted = Convert({iso, Path("prog.tlx"), "--accept-warnings"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "ISO Conversion -> TLX : 1 Quote(s), 0 error(s).\n" +
                              Path("prog.tlx") + "\n");
  // Equal bytes show that --accept-warnings changes the verdict and the output, not the conversion
  // itself.
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")), written);
}

TEST_F(ConvertCliTest, Failures) {
  const CliResult missing = Convert({Path("missing.iso"), Path("prog.tlx")});
  EXPECT_EQ(missing.status, 1);
  // The missing source is found before any summary is printed, so standard output stays empty.
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Error N 236: File not found.\n"), std::string::npos) << missing.err;

  // A comment too long for one command stops the conversion with its message.
  const std::string iso = Write("long.iso", "(" + std::string(300, 'c') + ")\n");
  // --accept-warnings is given on purpose: it lets remarks pass, but a conversion that was stopped
  // still fails.
  const CliResult stopped = Convert({iso, Path("prog.tlx"), "--accept-warnings"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("Erroe converting file " + iso + " \nin tlx at the line 1"),
            std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("Error N 389"), std::string::npos) << stopped.err;
}

TEST_F(ConvertCliTest, AProgramEndingInsideACommentFails) {
  const std::string iso = Write("prog.iso", "N10 G1 X5 (note\nG1 X6\n");
  const CliResult result = Convert({iso, Path("prog.tlx")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "ISO Conversion -> TLX : 0 Quote(s), 1 error(s).\n");
  EXPECT_NE(result.err.find("Error N 389"), std::string::npos) << result.err;
  EXPECT_NE(test::ReadFileBytes(Path("RapportConversionIsoTlx.txt"))
                .find(" in the line 1 : N10G1X5(note\n  --> Error N 252: Comment not ended.\n"),
            std::string::npos);
}

TEST_F(ConvertCliTest, UsageErrors) {
  // The source exists and is valid, so each refusal below can come only from the arguments.
  const std::string iso = Write("prog.iso", "G0X10\n");
  // In order: no output path, one path too many, a scale of zero, a scale that is no number, an
  // option without its value, and an unknown option.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{iso},
                                             {iso, Path("a.tlx"), Path("b.tlx")},
                                             {iso, Path("a.tlx"), "--scale", "0"},
                                             {iso, Path("a.tlx"), "--scale", "x"},
                                             {iso, Path("a.tlx"), "--report"},
                                             {iso, Path("a.tlx"), "--bogus"}}) {
    const CliResult result = Convert(arguments);
    EXPECT_EQ(result.status, 2) << arguments.size();
    EXPECT_NE(result.err.find("Usage: kovrane-cli convert IN.iso OUT.tlx"), std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace kovrane
