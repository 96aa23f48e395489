// kovrane-cli fourth-axis: the assistant's values shown, set one by one, activated and
// deactivated from the outside, against the settings store on disk; and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "support/store_fixture.h"

namespace kovrane {
namespace {

namespace settings = config::settings;

// The tests drive the fourth-axis subcommand and check both what it prints and what it leaves in
// the settings store. Each command runs in its own process, so values pass from one step to the
// next through the store on disk, and the test reads them back there. The long test is one
// sequence: defaults, values set, activation refused, the last measure added, activation, a later
// change, deactivation. Its steps depend on that order. The second test checks that refused
// commands leave the store as it was.
class FourthAxisCli : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // This 64 is what show then offers as XPOPOrigine while that value has not been stored itself.
    // It has to follow the base SetUp, which prepares the store.
    ASSERT_EQ(config::WriteReal(settings::kOriginePieceAxe, 64, 0), 0);
  }
  static CliResult Cli(std::vector<std::string> words) {
    words.insert(words.begin(), "fourth-axis");
    return RunCli(words);
  }
  // What the command left in the store.
  static std::string Stored(const config::Setting& setting, int index = 0) {
    // The command changed the store from another process, so a value cached in this one could be
    // out of date. Without this call a check might compare against the state before the command.
    config::ForgetStoreCache();
    return config::ReadText(setting, index);
  }
  static int StoredState() {
    config::ForgetStoreCache();
    return config::ReadInt(settings::kEtatActif);
  }
  // Only the values that change during the sequence are parameters. The diameter is fixed at 2.5,
  // so this text fits only after the table of values has been set.
  static std::string Shown(const std::string& pieces, const std::string& activate, int state,
                           const std::string& between = "200") {
    return "XEntrePiece = " + between +
           "\nXPOPOrigine = 64\nXOriginePiece = 30\nDiametreOutilCalibration = 2.5\n" + pieces +
           "Activate: " + activate + "\nEtatActif = " + std::to_string(state) + "\n";
  }
  static void ExpectOk(const CliResult& result, const std::string& out) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
  }
};

TEST_F(FourthAxisCli, ShowSetActivateAndDeactivate) {
  // On a fresh store each piece has its X of 16 but no A or B, so none is complete and activation
  // is disabled.
  ExpectOk(Cli({"show"}),
           "XEntrePiece = 205\nXPOPOrigine = 64\nXOriginePiece = 30\n"
           "DiametreOutilCalibration = 3\n"
           "Piece 1: X=16.000 A=0.000 B=0.000, incomplete\n"
           "Piece 2: X=16.000 A=0.000 B=0.000, incomplete\n"
           "Piece 3: X=16.000 A=0.000 B=0.000, incomplete\n"
           "Piece 4: X=16.000 A=0.000 B=0.000, incomplete\n"
           "Activate: disabled\nEtatActif = 0\n");

  // Each value as its field takes it: the distances may start with a sign (a negative becomes
  // 0), the measures take none; the names in any case.
  const struct {
    const char* name;
    const char* typed;
    const char* stored;
  } values[] = {
      {"XEntrePiece", "-5", "0"},         {"xentrepiece", "200mm", "200"},
      {"DiametreOutilCalibration", "2,50", "2.5"},
      {"DimBPiece1", "8,01", "8.01"},     {"DimCPiece1", "-7.99", "0"},
      {"DimCPiece1", "7.99", "7.99"},     {"DimBPiece2", "8.03", "8.03"},
      {"DimCPiece2", "8", "8"},           {"DimAPiece3", "15.98", "15.98"},
      {"DimBPiece3", "8", "8"},           {"DimCPiece3", "8.04", "8.04"},
      {"DimBPiece4", "7.97", "7.97"},
  };
  for (const auto& v : values) {
    // The answer repeats the name as it was typed, even in lower case, but gives the value as
    // stored: 2,50 comes back as 2.5. Two names appear twice in the table, and the later entry
    // must win.
    ExpectOk(Cli({"set", v.name, v.typed}), std::string(v.name) + " = " + v.stored + "\n");
  }
  // The first entry stored 0 and the lower-case one 200, so reading 200 here shows that both
  // spellings reach the same setting.
  EXPECT_EQ(Stored(settings::kXEntrePiece), "200");
  EXPECT_EQ(Stored(settings::kDimBPiece, 1), "8.01");
  EXPECT_EQ(Stored(settings::kXOriginePiece), "");  // only the values set are stored

  // show labels the measures X, A and B where the names say DimA, DimB and DimC: DimBPiece1 typed
  // as 8,01 appears as A=8.010. Pieces 1 and 2 keep the X of 16 that was never set.
  const std::string three_pieces =
      "Piece 1: X=16.000 A=8.010 B=7.990, complete\n"
      "Piece 2: X=16.000 A=8.030 B=8.000, complete\n"
      "Piece 3: X=15.980 A=8.000 B=8.040, complete\n";
  // DimCPiece4 is still unset, and one measure of 0 is enough to keep piece 4 incomplete and
  // activation disabled.
  ExpectOk(Cli({"show"}), Shown(three_pieces + "Piece 4: X=16.000 A=7.970 B=0.000, incomplete\n",
                                "disabled", 0));
  const CliResult refused = Cli({"activate"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "kovrane-cli: cannot activate: XEntrePiece, XPOPOrigine and XOriginePiece must not be "
            "0 and every piece needs its three measures (see fourth-axis show)\n");
  // A refused activation must leave the correction off.
  EXPECT_EQ(StoredState(), 0);

  ExpectOk(Cli({"set", "DimCPiece4", "8.002"}), "DimCPiece4 = 8.002\n");
  const std::string four_pieces = three_pieces + "Piece 4: X=16.000 A=7.970 B=8.002, complete\n";
  ExpectOk(Cli({"show"}), Shown(four_pieces, "enabled", 0));
  ExpectOk(Cli({"activate"}), "");
  EXPECT_EQ(StoredState(), 1);
  EXPECT_EQ(Stored(settings::kXPOPOrigine), "64");  // what the assistant offered, now stored
  EXPECT_EQ(Stored(settings::kXOriginePiece), "30");
  ExpectOk(Cli({"show"}), Shown(four_pieces, "enabled", 1));

  // A value set after Activate has not been vouched for: the correction is off until the next.
  ExpectOk(Cli({"set", "XEntrePiece", "199.5"}), "XEntrePiece = 199.5\n");
  // Only the state falls back to 0; the measures stay, so show still reports that activation is
  // possible.
  EXPECT_EQ(StoredState(), 0);
  ExpectOk(Cli({"show"}), Shown(four_pieces, "enabled", 0, "199.5"));

  ExpectOk(Cli({"deactivate"}), "");
  EXPECT_EQ(StoredState(), 0);
  // Deactivation puts the distances back to their starting values and the measures to 0, including
  // X, which began at 16. The tool diameter is left at the 2.5 set earlier.
  EXPECT_EQ(Stored(settings::kXEntrePiece), "205");
  EXPECT_EQ(Stored(settings::kDimCPiece, 4), "0");
  ExpectOk(Cli({"show"}),
           "XEntrePiece = 205\nXPOPOrigine = 64\nXOriginePiece = 30\n"
           "DiametreOutilCalibration = 2.5\n"
           "Piece 1: X=0.000 A=0.000 B=0.000, incomplete\n"
           "Piece 2: X=0.000 A=0.000 B=0.000, incomplete\n"
           "Piece 3: X=0.000 A=0.000 B=0.000, incomplete\n"
           "Piece 4: X=0.000 A=0.000 B=0.000, incomplete\n"
           "Activate: disabled\nEtatActif = 0\n");
}

// Each case breaks one rule: an unknown measure, a fifth piece, a missing value, a surplus word,
// an unknown action or no action. EtatActif is a real setting, but set refuses it, so the state
// cannot be switched on without the checks made by activate.
TEST_F(FourthAxisCli, WrongCommandLinesAreRefusedAndStoreNoValue) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"set", "DimDPiece1", "8"}, "no fourth-axis value DimDPiece1 (see --help)"},
      {{"set", "DimAPiece5", "8"}, "no fourth-axis value DimAPiece5 (see --help)"},
      {{"set", "EtatActif", "1"}, "no fourth-axis value EtatActif (see --help)"},
      {{"set", "XEntrePiece"}, "set needs NAME VALUE"},
      {{"show", "all"}, "show takes no argument"},
      {{"calibrate"}, "unknown action calibrate"},
      {{}, "what to do is missing"},
  };
  for (const auto& c : cases) {
    const CliResult result = Cli(c.words);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.err, std::string("kovrane-cli: ") + c.error +
                              "\nUsage: kovrane-cli fourth-axis show | set NAME VALUE | activate "
                              "| deactivate\n");
    EXPECT_EQ(result.out, "");
  }
  // An empty text means nothing was stored for this value, although one refused command named it.
  EXPECT_EQ(Stored(settings::kXEntrePiece), "");
  EXPECT_EQ(Stored(settings::kDimAPiece, 1), "16");
  EXPECT_EQ(StoredState(), 0);

  // The general help gives the subcommand one line, while its own --help explains the actions and
  // ends with 0.
  const CliResult help = RunCli({"--help"});
  EXPECT_NE(help.out.find("  fourth-axis show | set NAME VALUE | activate | deactivate\n"),
            std::string::npos);
  const CliResult details = Cli({"--help"});
  EXPECT_EQ(details.status, 0);
  EXPECT_NE(details.out.find("  set NAME VALUE "), std::string::npos);
}

}  // namespace
}  // namespace kovrane
