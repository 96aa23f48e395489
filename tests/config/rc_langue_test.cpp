// The language table against files on disk in a program directory of the test's own: what a file
// gives, how a text is looked up, and that a missing or malformed file leaves the table as it was.
#include "config/rc_langue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace kovrane::config {
namespace {

using Entries = std::vector<LanguageEntry>;

class LanguageTableTest : public ::testing::Test {
 protected:
  // Binary mode keeps line ends and invalid bytes just as the test gives them. Writing the same
  // code again replaces the earlier file.
  void Write(const std::string& code, const std::string& text) {
    std::ofstream(folder_.File("RCLangue_" + code + ".RCL"), std::ios::binary) << text;
  }
  // Loads `text` as the "FR" file of a fresh table.
  CRCLangue Loaded(const std::string& text, bool* taken = nullptr) {
    Write("FR", text);
    CRCLangue table(folder_.path().string());
    // The table is the return value, so the outcome of the load goes out through `taken`. Tests
    // that pass no pointer depend on their later lookups to show that the file was read.
    const bool result = table.ChargerLangue("FR");
    if (taken != nullptr) *taken = result;
    return table;
  }

  test::TempFolder folder_{"kovrane-lang"};
};

// Runs the parser on texts in memory; no file is written here.
TEST_F(LanguageTableTest, ReadsEntriesFromTheFile) {
  const struct {
    const char* file;
    // A run of blanks, tabs and line breaks inside quotes becomes one space, so "Valeur
    // Jauge\n\tX" gives "Valeur Jauge X". A text without quotes is a single word: of `IDS_TDB
    // Tableau fin` only "Tableau" is kept.
    Entries entries;
    // Can be larger than the number of entries: `IDS_A IDS_B IDS_C "x IDS_D y"` holds four
    // identifiers but makes two entries, as IDS_B and IDS_D are used up as text.
    int counted;
  } cases[] = {
      {"IDS_POM \"Prise Origine Machine\"\n", {{"IDS_POM", "Prise Origine Machine"}}, 1},
      {"IDS_MM mm\n", {{"IDS_MM", "mm"}}, 1},
      {"IDS_OK OK\n", {{"IDS_OK", "OK"}}, 1},
      {"IDS_OK \"OK\"\n", {{"IDS_OK", "OK"}}, 1},
      {"IDS_VALEUR_X \"Valeur    Jauge\n\tX\"\n", {{"IDS_VALEUR_X", "Valeur Jauge X"}}, 1},
      {"IDS_A \"\"\n", {{"IDS_A", ""}}, 1},
      {"IDS_A \"\"\"trois\"\" IDS_B \"deux mots\"\"\"\n",
       {{"IDS_A", "trois"}, {"IDS_B", "deux mots"}}, 2},
      // A first word holding two quotes is the whole text.
      {"IDS_A \"\"un deux\"", {{"IDS_A", "un"}}, 1},
      {"IDS_A \"a\"b\"\n", {{"IDS_A", "a\"b"}}, 1},
      {"Boutons du haut\nIDS_POM Origine // commentaire\r\nIDS_TDB Tableau fin",
       {{"IDS_POM", "Origine"}, {"IDS_TDB", "Tableau"}}, 2},
      {"ids_pom minuscule IDS_POM Oui", {{"IDS_POM", "Oui"}}, 1},
      // Identifiers standing as texts are counted, and are no entries.
      {"IDS_A IDS_B IDS_C \"x IDS_D y\"", {{"IDS_A", "IDS_B"}, {"IDS_C", "x IDS_D y"}}, 4},
      {"\xEF\xBB\xBFIDS_N \"N° outil\"", {{"IDS_N", "N° outil"}}, 1},
  };
  for (const auto& c : cases) {
    const LanguageFile file = ParseLanguageFile(c.file);
    EXPECT_EQ(file.error, 0) << c.file;
    EXPECT_EQ(file.entries, c.entries) << c.file;
    EXPECT_EQ(file.identifiers_counted, c.counted) << c.file;
  }
  // The longest word a file may hold.
  const std::string longest = "IDS_" + std::string(kMaxWordBytes - 4, 'x');
  // The four bytes of "IDS_" and the kMaxWordBytes - 4 letters make a word of exactly the limit,
  // which is still taken. One byte more is refused as kWordTooLong.
  EXPECT_EQ(ParseLanguageFile(longest + " t").entries, (Entries{{longest, "t"}}));
}

TEST_F(LanguageTableTest, LooksUpTheLoadedLanguageThenTheBuiltInTexts) {
  bool taken = false;
  const CRCLangue table = Loaded(
      "IDS_POM \"Prise Origine Machine\" IDS_POM Doublon IDS_PROPRE Propre IDS_A IDS_B", &taken);
  ASSERT_TRUE(taken);
  EXPECT_EQ(table.code(), "FR");
  EXPECT_EQ(table.file_path(), folder_.File("RCLangue_FR.RCL"));
  // Five identifiers, not five usable entries: IDS_POM counts twice, and IDS_B counts although it
  // is the text of IDS_A.
  EXPECT_EQ(table.count(), 5);
  EXPECT_EQ(table.LireTexte("FR", "IDS_POM"), "Prise Origine Machine");  // the first one
  EXPECT_EQ(table.LireTexte("FR", "IDS_PROPRE"), "Propre");
  EXPECT_EQ(table.LireTexte("FR", "IDS_TDB"), "Dashboard");  // not in the file
  // Identifiers are compared with their case, in the file's entries and in the built-in texts
  // alike.
  EXPECT_EQ(table.LireTexte("FR", "ids_pom"), "No Text Found");
  EXPECT_EQ(table.LireTexte("FR", "IDS_Pom"), "No Text Found");
  // IDS_B was read as the text of IDS_A, so it never became an entry, and no built-in text has
  // that name.
  EXPECT_EQ(table.LireTexte("FR", "IDS_B"), "No Text Found");
  EXPECT_EQ(table.LireTexte("FR", ""), "No Text Found");
  // Another code than the loaded one never reads the file.
  EXPECT_EQ(table.LireTexte("EN", "IDS_POM"), "Home machine");
  // Language codes are compared with their case too: "fr" is not the loaded "FR", so the file's
  // own IDS_PROPRE is out of reach.
  EXPECT_EQ(table.LireTexte("fr", "IDS_PROPRE"), "No Text Found");
}

TEST_F(LanguageTableTest, AMissingFileLeavesTheTableAsItWas) {
  CRCLangue table = Loaded("IDS_POM Origine");
  EXPECT_FALSE(table.ChargerLangue("EN"));
  EXPECT_EQ(table.error(), language_file::kNotFound);
  // file_path() names the file last tried, even when it was not found, while code() stays with the
  // language that is still loaded.
  EXPECT_EQ(table.file_path(), folder_.File("RCLangue_EN.RCL"));
  EXPECT_EQ(table.code(), "FR");
  EXPECT_EQ(table.LireTexte("FR", "IDS_POM"), "Origine");

  CRCLangue fresh(folder_.path().string());
  EXPECT_FALSE(fresh.ChargerLangue("DE"));
  EXPECT_EQ(fresh.code(), "");
  // The built-in texts answer for a code that was never loaded, so a table without any file is
  // still usable.
  EXPECT_EQ(fresh.LireTexte("DE", "IDS_OK"), "OK");
}

// Unlike a missing or malformed file, a readable one without identifiers does replace the table,
// although ChargerLangue returns false. A caller cannot conclude from false alone that the old
// language is still there.
TEST_F(LanguageTableTest, AFileWithoutIdentifiersEmptiesTheTableUnderItsCode) {
  CRCLangue table = Loaded("IDS_POM Origine");
  Write("EN", "nothing here\n");
  EXPECT_FALSE(table.ChargerLangue("EN"));
  EXPECT_EQ(table.error(), language_file::kNoIdentifier);
  EXPECT_EQ(table.code(), "EN");
  EXPECT_EQ(table.count(), 0);
  // "FR" is no longer the loaded code and its "Origine" is gone, so the built-in text answers.
  EXPECT_EQ(table.LireTexte("FR", "IDS_POM"), "Home machine");
}

TEST_F(LanguageTableTest, RefusesAMalformedFileWithItsLineAndKeepsThePreviousTable) {
  const std::string too_long(kMaxWordBytes + 1, 'x');
  const struct {
    std::string file;
    int error;
    const char* text;
  } cases[] = {
      {"IDS_A a\n\nIDS_B\n", language_file::kTextMissing,
       "line 3: identifier without a text at the end of the file"},
      {"IDS_A a\nIDS_B \"open\nstill open\n", language_file::kQuoteNotClosed,
       "line 2: quoted text not closed before the end of the file"},
      {"IDS_A \"", language_file::kQuoteNotClosed,
       "line 1: quoted text not closed before the end of the file"},
      {"IDS_A a\nIDS_B " + too_long + "\n", language_file::kWordTooLong,
       "line 2: word longer than 251 bytes"},
      {"# " + too_long + "\nIDS_A a", language_file::kWordTooLong,
       "line 1: word longer than 251 bytes"},
      {"IDS_A a\nIDS_B \"N\xB0 outil\"\n", language_file::kNotUtf8,
       "line 2: bytes that are not UTF-8 (save the file as UTF-8)"},
      {"IDS_A \xC0\xAF", language_file::kNotUtf8,  // an overlong "/"
       "line 1: bytes that are not UTF-8 (save the file as UTF-8)"},
      {"IDS_A \xE2\x82", language_file::kNotUtf8,  // cut inside a character
       "line 1: bytes that are not UTF-8 (save the file as UTF-8)"},
  };
  for (const auto& c : cases) {
    // Every row starts from a good "FR" table, so what is checked below cannot come from the row
    // before.
    CRCLangue table = Loaded("IDS_POM Origine");
    Write("EN", c.file);
    EXPECT_FALSE(table.ChargerLangue("EN")) << c.file;
    EXPECT_EQ(table.error(), c.error) << c.file;
    EXPECT_EQ(table.ErrorText(), c.text) << c.file;
    EXPECT_EQ(table.code(), "FR") << c.file;
    EXPECT_EQ(table.count(), 1) << c.file;
    // Some of the files have a valid `IDS_A a` before the fault. Nothing of such a file is taken
    // over, so the old text must still answer.
    EXPECT_EQ(table.LireTexte("FR", "IDS_POM"), "Origine") << c.file;
  }
}

}  // namespace
}  // namespace kovrane::config
