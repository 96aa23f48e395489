/*
 * Checks the numbered text table from parsing to formatted message. ParseStringTable turns lines
 * of number, tab and text into a map and collects a message for the lines it rejects, while
 * LoadString looks a number up in the table in force. That table is shared by the whole process,
 * so a translation loaded from a folder stays in force until ResetStringTable brings the built-in
 * texts back. The translation tests write a file first, load it, then look texts up.
 */
#include "shell/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "shell/error_text.h"
#include "support/temp_folder.h"

namespace kovrane::shell {
namespace {

TEST(StringTable, BuiltInTableIsWellFormed) {
  std::map<int, std::string> entries;
  std::vector<std::string> problems;
  EXPECT_EQ(ParseStringTable(BuiltInStringTable(), &entries, &problems), 0)
      << (problems.empty() ? "" : problems.front());
  EXPECT_EQ(LoadString(30000), "Error");
  EXPECT_EQ(LoadString(651), "YES");
  EXPECT_EQ(LoadString(605), "Error N%i. An error occurred when communicating.");
  EXPECT_EQ(LoadString(30150),
            "Erreur N°150 : The G command must be followed by an F.\n Sample G4F5 for a wait of "
            "5 seconds.");
  // An unknown number gives an empty string rather than an error; HasString tells whether the
  // number is there.
  EXPECT_EQ(LoadString(12345), "");
  EXPECT_FALSE(HasString(12345));
}

// Every code of the catalogue's families has a text of its own (144 and the other gaps of the
// families fall back to "Error N%i." on purpose).
TEST(StringTable, EveryCatalogueCodeHasAText) {
  const std::vector<std::pair<int, int>> families = {
      {1, 9},     {100, 143}, {145, 148}, {150, 150}, {200, 226}, {230, 238}, {240, 243},
      {245, 299}, {300, 328}, {332, 332}, {335, 335}, {343, 343}, {363, 366}, {368, 369},
      {375, 390}, {392, 410}, {500, 500}, {600, 609}, {700, 733}, {739, 747}, {750, 752},
      {800, 800}, {804, 804}, {900, 900}};
  std::vector<int> missing;
  for (const auto& [first, last] : families) {
    // Both ends of a range count, so {150, 150} checks the single code 150.
    for (int code = first; code <= last; ++code) {
      if (!HasString(kCatalogueBase + code)) missing.push_back(code);
    }
  }
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(missing.empty()) << "first code without text: " << missing.front();
}

TEST(StringTable, ParseReportsBadLinesAndKeepsTheRest) {
  const std::string text =
      "# comment\n"
      "\n"
      "10\tfirst\\n\\tline \\\\ end\r\n"
      "11 no tab\n"
      "x12\tbad number\n"
      "70000\tout of range\n"
      "13\tbad \\q escape\n"
      "14\ttrailing \\\n"
      "10\tsecond text for 10\n"
      "15\t\n";
  std::map<int, std::string> entries;
  std::vector<std::string> problems;
  EXPECT_EQ(ParseStringTable(text, &entries, &problems), 6);
  EXPECT_EQ(entries, (std::map<int, std::string>{{10, "first\n\tline \\ end"}, {15, ""}}));
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "line 4: no tab between the number and the text",
                          "line 5: bad string number \"x12\"",
                          "line 6: bad string number \"70000\"",
                          "line 7: unknown escape \\q",
                          "line 8: backslash at the end of the text",
                          "line 9: string 10 given twice; the first is kept"}));
}

class TranslationTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetStringTable(); }
  std::string Write(const std::string& content) {
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // path is returned.
    std::ofstream(dir_ + kTranslationFileName, std::ios::binary) << content;
    return dir_ + kTranslationFileName;
  }
  test::TempFolder temp_;
  // Must stay declared after temp_, since members are initialised in declaration order.
  const std::string dir_ = temp_.path().string() + "/";
};

TEST_F(TranslationTest, OverridesTextsByNumberAndResetRestoresThem) {
  Write("651\tOUI\n650\tNON\nbroken line\n");
  std::vector<std::string> problems;
  // Unlike ParseStringTable, the result is not a count of bad lines: one broken line still gives
  // 0.
  ASSERT_EQ(LoadTranslationIfPresent(dir_, &problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{"line 3: no tab between the number and the text"});
  EXPECT_EQ(LoadString(651), "OUI");
  EXPECT_EQ(LoadString(30000), "Error");  // untouched numbers keep the built-in text
  ResetStringTable();
  EXPECT_EQ(LoadString(651), "YES");
}

TEST_F(TranslationTest, MissingFiles) {
  std::vector<std::string> problems;
  EXPECT_EQ(LoadTranslationIfPresent(dir_ + "nowhere/", &problems), 0);
  // Naming an absent file outright gives 320, where the optional load above gives 0.
  EXPECT_EQ(LoadTranslation(dir_ + "nowhere/x.strings", &problems), 320);
  EXPECT_TRUE(problems.empty());
  Write("");
  EXPECT_EQ(LoadTranslation(dir_ + kTranslationFileName, &problems), 0);
}

TEST_F(TranslationTest, AHostileTranslationCannotBreakFormatting) {
  Write("605\t%s%s%s%n %99999999d Erreur N%i.\n");
  ASSERT_EQ(LoadTranslationIfPresent(dir_, nullptr), 0);
  // The first %s takes the only argument, -3; the later conversions, %i included, find none left
  // and stay as written.
  EXPECT_EQ(TexteErreur(-3), "-3%s%s%n %99999999d Erreur N%i.");
}

}  // namespace
}  // namespace kovrane::shell
