// `kovrane-cli list` and `kovrane-cli tlx dump` from the outside: exit status, output and the
// listing file, on TLX programs written here byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace kovrane {
namespace {

using Result = CliResult;
// A pointer to the shared function, not a wrapper: each test gives --program-dir itself where it
// needs one, and the dump tests run without it.
constexpr auto Cli = RunCli;
constexpr auto ReadText = test::ReadFileBytes;

// Needs a temporary folder but no settings store, hence the plain gtest base class.
class TlxCliTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    test::WriteFileBytes(temp_.File(name), bytes);
    return temp_.File(name);
  }

  test::TempFolder temp_;
  // Members are initialised in the order they are declared, so temp_ has to stay above this line.
  const std::filesystem::path dir_ = temp_.path();
};

// Rapid move X 1, Y 2, Z 3 (floats 0x3F800000, 0x40000000, 0x40400000), then the end.
const std::string kRapidAndEnd("\x00\x70\x00\x00\x80\x3F\x00\x00\x00\x40\x00\x00\x40\x40\x08", 15);

TEST_F(TlxCliTest, ListWritesTheListing) {
  const std::string tlx = Write("prog.tlx", kRapidAndEnd);
  const std::string out = (dir_ / "out.txt").string();
  const Result result = Cli({"--program-dir", dir_.string(), "list", tlx, out});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, out + "\n");
  // The listing counts positions from 1: the end command, the 15th byte, is shown at 15, while the
  // dump counts from 0 and shows it at 14.
  EXPECT_EQ(ReadText(out), "Content of the File " + tlx +
                               "\n------------------------\n(pos. TLX)\n"
                               "(       1)  G00   X     1.000   Y     2.000   Z     3.000\n"
                               "(      15)  Fin du T.L.X. (OK)\n------------------\n");

  // By default into the program directory, as loading writes it.
  const Result default_place = Cli({"--program-dir", dir_.string(), "list", tlx});
  EXPECT_EQ(default_place.status, 0) << default_place.err;
  EXPECT_EQ(default_place.out, (dir_ / "TlxTexte.txt").string() + "\n");
  EXPECT_EQ(ReadText(dir_ / "TlxTexte.txt"), ReadText(out));
}

TEST_F(TlxCliTest, ListFailuresGiveTheErrorText) {
  // Byte 0x0C is not a known command. The listing stops there with error 3, whereas the dump test
  // below prints it as undefined and carries on.
  const std::string bad = Write("bad.tlx", std::string("\x0E\x0C\x08", 3));
  const Result unknown = Cli({"--program-dir", dir_.string(), "list", bad});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("Error N 3: TLX file with unknown order.\n"), std::string::npos)
      << unknown.err;
  // A failed conversion still leaves its listing behind, with the error as a line of it.
  const std::string listing = ReadText(dir_ / "TlxTexte.txt");
  EXPECT_NE(listing.find("\r\nERREUR 3. Conversion interrompue.\n"), std::string::npos);

  const Result missing =
      Cli({"--program-dir", dir_.string(), "list", (dir_ / "missing.tlx").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error N 217: The file cannot be opened.\n");

  const std::string tlx = Write("prog.tlx", kRapidAndEnd);
  // The program itself is good here; the folder no/dir does not exist, so creating the listing
  // fails with 221, as opposed to 217 for an input that cannot be opened.
  const Result unwritable =
      Cli({"--program-dir", dir_.string(), "list", tlx, (dir_ / "no/dir/out.txt").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("Error N 221: The file cannot be opened or created.\n"),
            std::string::npos);

  // Missing files, too many words and an unknown subcommand are errors of usage: status 2 with
  // some text on standard error.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"list"}, {"list", "a", "b", "c"},
                                             {"tlx", "dump"}, {"tlx", "show", tlx}, {"tlx"}}) {
    const Result usage = Cli(words);
    EXPECT_EQ(usage.status, 2) << words.size();
    EXPECT_NE(usage.err, "");
  }
}

TEST_F(TlxCliTest, DumpPrintsOneLinePerCommand) {
  // Dropping the 15th byte removes the end command so that more can follow. The offsets expected
  // below add up from the lengths: 14 for the move, 5 for the comment (code, length, three
  // characters), 5 for the feed, then 1, 3 and 2, which puts the end at 30. The a is written as
  // \x61 because a plain a after \x03 would be read as another hex digit.
  const std::string bytes = kRapidAndEnd.substr(0, 14) +
                            std::string("\x04\x03\x61\"b", 5) +  // comment a"b
                            std::string("\x05\x00\x00\x16\x44", 5) +  // feed 600
                            std::string("\x0C", 1) +                  // undefined
                            std::string("\xFD\x80\x08", 3) +          // homing on I
                            std::string("\x14\x0C\x08\xFF", 4);       // return, end, ignored
  const Result result = Cli({"tlx", "dump", Write("prog.tlx", bytes)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "0 0 rapid mask=70 X=1 Y=2 Z=3\n"
            "14 4 comment \"a\\\"b\"\n"
            "19 5 feed F=600\n"
            "24 12 undefined\n"
            "25 253 homing mask=80,08 I\n"
            "28 20 return-to-origin flags=0c\n"
            "30 8 end\n");

  // The first command is sound and is still printed. The rapid at offset 1 fails on its mask
  // bytes, and the error appears both in its dump line and on standard error.
  const Result cut = Cli({"tlx", "dump", Write("cut.tlx", std::string("\x0E\x00\x80\x80", 4))});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "0 14 non-stop-start\n1 0 rapid error 1\n");
  EXPECT_EQ(cut.err, "Error N 1: TLX file with too many fields of bits.\n");
}

}  // namespace
}  // namespace kovrane
