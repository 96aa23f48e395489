// `kovrane-cli lang check` from the outside: the shipped French file read whole, and a truncated
// file refused with its line.
#include <gtest/gtest.h>

#include <string>

#include "cli_runner.h"

namespace kovrane {
namespace {

TEST(LangCliTest, PrintsTheShippedFrenchTexts) {
  const CliResult result = RunCli({"lang", "check", KOVRANE_SOURCE_DIR "/resources/RCLangue_FR.RCL"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("IDS_STRING129\tGestion des outils\n"
                                     "IDS_POM\tPrise d'origine machine\n"))
      << result.out;
  EXPECT_NE(result.out.find("IDS_NUMERO_OUTIL\tN° d'outil\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("IDS_MM\tmm\n24 identifiers\n")) << result.out;
}

TEST(LangCliTest, RefusesATruncatedFileWithItsLine) {
  test::TempFolder temp;
  const std::string path = temp.File("RCLangue_EN.RCL");
  test::WriteFileBytes(path, "IDS_POM Home\nIDS_TDB \"Dash\nboard");
  const CliResult result = RunCli({"lang", "check", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "kovrane-cli: " + path + ": line 2: quoted text not closed before the end of the file\n");
}

}  // namespace
}  // namespace kovrane
