// kovrane-cli settings: the store for administrators, from the outside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_runner.h"
#include "support/store_fixture.h"

namespace kovrane {
namespace {

// Passes no --program-dir. The tests read the store directly at path_ and compare it with what the
// commands report.
class SettingsCli : public test::StoreTest {
 protected:

  using Result = CliResult;
  // With `input`, standard input comes from a file (a test's shell does the redirection).
  Result Cli(std::vector<std::string> arguments, const std::string& input = "") {
    // Empty input means no redirection at all, not an empty standard input.
    if (input.empty()) return RunCli(arguments);
    const std::string in = (folder_ / "stdin").string();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the shell opens the file.
    std::ofstream(in) << input;
    // The path travels in the environment, so the script below can quote it as a variable whatever
    // characters it contains.
    setenv("STDIN_FILE", in.c_str(), 1);
    // After -c and the script, the shell takes the program's path as $0 and the rest as $@, which
    // keeps arguments with spaces whole. Through exec the program replaces the shell, so the exit
    // status is its own. The next insert puts /bin/sh in front of all this.
    arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" < \"$STDIN_FILE\"",
                                         KOVRANE_CLI_PATH});
    arguments.insert(arguments.begin(), "/bin/sh");
    Result result;
    EXPECT_EQ(platform::RunProgram(arguments, &result.out, &result.status, &result.err), 0);
    return result;
  }
  static std::string Read(const std::string& path) { return test::ReadFileBytes(path); }
};

TEST_F(SettingsCli, GetSetAndList) {
  struct Step {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  // The steps share one store and depend on their order: ModeMetrique reads as the default 1, is
  // set to 0, then reads 0 under a name in other letter case. Likewise 0,25 with a comma comes
  // back as 0.250000, and a key may be written with a slash or a backslash.
  const Step steps[] = {
      {{"settings", "get", "Settings", "ModeMetrique"}, 0, "1 (default)\n"},
      {{"settings", "set", "Settings", "ModeMetrique", "0"}, 0, ""},
      {{"settings", "get", "settings", "modemetrique"}, 0, "0\n"},
      {{"settings", "set", "PreferenceKVX3/ParamKVX1", "HystX", "0,25"}, 0, ""},
      {{"settings", "get", "PreferenceKVX3\\ParamKVX1", "HystX"}, 0, "0.250000\n"},
      {{"settings", "set", "PreferenceKVX3/ChangeurOutil", "Outil12_Present", "1"}, 0, ""},
      {{"settings", "get", "PreferenceKVX3/ChangeurOutil", "Outil12_Present"}, 0, "1\n"},
      {{"settings", "get", "PreferenceKVX3/ParamKVX1", "MotDePasse"}, 0, "(hidden) (default)\n"},
      {{"settings", "list", "PreferenceKVX3/Com"}, 0,
       "PreferenceKVX3\\Com\\PortCom = 0 (default)\n"
       "PreferenceKVX3\\Com\\AutoBaudRate = 38400 (default)\n"
       "PreferenceKVX3\\Com\\Device%i = (no value: the program supplies its default)\n"},
      {{"settings", "set", "Settings", "ModeMetrique", "one"}, 2, ""},
      {{"settings", "get", "Settings", "NoSuchValue"}, 2, ""},
      {{"settings", "set", "PreferenceKVX3/ParamKVX1", "MotDePasse", "x"}, 2, ""},
      {{"settings", "frobnicate"}, 2, ""},
  };
  for (const Step& step : steps) {
    const Result result = Cli(step.arguments);
    EXPECT_EQ(result.status, step.status) << step.arguments[1] << " " << result.err;
    EXPECT_EQ(result.out, step.out) << step.arguments[1];
  }
  const Result listed = Cli({"settings", "list"});
  EXPECT_NE(listed.out.find("PreferenceKVX3\\ChangeurOutil\\Outil12_Present = 1\n"),
            std::string::npos);
  // Still 0, so the refused value "one" in the steps above did not touch the setting.
  EXPECT_NE(listed.out.find("Settings\\ModeMetrique = 0\n"), std::string::npos);
}

TEST_F(SettingsCli, ExportThenImportGivesAnIdenticalStore) {
  ASSERT_EQ(Cli({"settings", "set", "Settings", "ModeMetrique", "0"}).status, 0);
  ASSERT_EQ(Cli({"settings", "set", "PreferenceKVX3", "LastMachiningFilePath", "/p/a b.tlx"}).status,
            0);
  const std::string exported = (folder_ / "saved.reg").string();
  ASSERT_EQ(Cli({"settings", "export", exported}).status, 0);
  const std::string before = Read(path_);
  // With the store gone, the comparison after the import cannot succeed on leftovers.
  std::filesystem::remove(path_);
  const Result imported = Cli({"settings", "import", exported});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Read(path_), before);
  EXPECT_EQ(Read(exported), before);

  // The fourth line is not a named value. It is reported and skipped while the import still ends
  // with 0; a file that cannot be opened gives 1.
  std::ofstream(folder_ / "bad.reg") << "REGEDIT4\n[K]\n\"a\"=dword:1\nbroken\n";
  const Result partly = Cli({"settings", "import", (folder_ / "bad.reg").string()});
  EXPECT_EQ(partly.status, 0);
  EXPECT_NE(partly.err.find("line 4: a value name in double quotes was expected (skipped)"),
            std::string::npos)
      << partly.err;
  EXPECT_EQ(Cli({"settings", "import", (folder_ / "missing.reg").string()}).status, 1);
}

// A file name with a line break once made the next read drop the whole store.
TEST_F(SettingsCli, TextWithALineBreakCostsNoOtherSetting) {
  // A second setting serves as the witness: it must read back unchanged after the text with the
  // line break is stored.
  ASSERT_EQ(Cli({"settings", "set", "Settings", "ModeMetrique", "0"}).status, 0);
  const Result set = Cli({"settings", "set", "PreferenceKVX3", "LastMachiningFilePath", "a\nb"});
  EXPECT_EQ(set.status, 0) << set.err;
  const Result metric = Cli({"settings", "get", "Settings", "ModeMetrique"});
  EXPECT_EQ(metric.out, "0\n");
  EXPECT_EQ(metric.err, "");
  EXPECT_EQ(Cli({"settings", "get", "PreferenceKVX3", "LastMachiningFilePath"}).out, "a\nb\n");
  // In the file the line break is a backslash followed by n, so the value stays on one line.
  EXPECT_NE(Read(path_).find("\"LastMachiningFilePath\"=\"a\\nb\"\n"), std::string::npos);
}

TEST_F(SettingsCli, ImportOfAnEndlessFileIsRefused) {
  // The device never ends and holds no line break, so the import has to stop at a limit of its
  // own.
  const Result imported = Cli({"settings", "import", "/dev/zero"});
  EXPECT_EQ(imported.status, 1);
  EXPECT_EQ(imported.err,
            "Error N 228: The file is too large, or one of its lines too long.: /dev/zero\n");
  // The refusal comes before anything is written: no store file has appeared.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsCli, SetPasswordStoresAHashThatIsNeverShown) {
  const Result set = Cli({"settings", "set-password", "--stdin"}, "Atelier-42\n");
  EXPECT_EQ(set.status, 0) << set.err;
  const std::string store = Read(path_);
  // The prefix of an encoded Argon2id hash; the next check makes sure the plain text is not in the
  // store as well.
  EXPECT_NE(store.find("\"MotDePasse\"=\"$argon2id$"), std::string::npos);
  EXPECT_EQ(store.find("Atelier-42"), std::string::npos);
  const Result got = Cli({"settings", "get", "PreferenceKVX3/ParamKVX1", "MotDePasse"});
  // Without the (default) mark that an unset password shows, so a reader can tell that one is set
  // but not what it is.
  EXPECT_EQ(got.out, "(hidden)\n");
  // Without a terminal and without --stdin there is nothing to read the password from.
  EXPECT_EQ(Cli({"settings", "set-password"}).status, 2);
}

}  // namespace
}  // namespace kovrane
