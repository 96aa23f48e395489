// The language table of the tool-management dialog: the texts of its "IDS_" identifiers, read at
// run time from "RCLangue_" + a two-letter code + ".RCL" in the program directory, with English
// texts compiled in for every identifier the dialog uses.
//
// A language file is a run of words separated by white space. A word beginning with "IDS_" is an
// identifier and the next word its text; a text whose first word opens a double quote runs up to
// the first word holding another quote, each run of white space inside it becoming one blank, and
// loses its leading quotes and its trailing run of quotes. Other words are comments.
//
// A file is checked whole before it replaces anything: a malformed one (an identifier with no
// text, a quoted text the file ends inside, a word longer than kMaxWordBytes, bytes that are not
// UTF-8) is refused with its line number and the table keeps what it had. UTF-8 is required
// because the texts go straight to the windows: a file saved in another encoding would show
// garbled accents instead of saying which line is wrong.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovrane::config {

// Why a language file was not taken. These are the table's own codes, not the error catalogue's.
namespace language_file {
inline constexpr int kNotFound = 1;       // no such file: the table is left as it was
inline constexpr int kCannotOpen = 2;     // the table is emptied under the new code
inline constexpr int kNoIdentifier = 3;   // likewise
inline constexpr int kTextMissing = 4;    // an identifier is the file's last word
inline constexpr int kQuoteNotClosed = 5; // the file ends inside a quoted text
inline constexpr int kWordTooLong = 6;
inline constexpr int kNotUtf8 = 7;
}  // namespace language_file

inline constexpr std::size_t kMaxWordBytes = 251;
inline constexpr const char* kNoTextFound = "No Text Found";

struct LanguageEntry {
  std::string identifier;
  std::string text;
  bool operator==(const LanguageEntry&) const = default;
};

// What one file holds, or why it is refused.
struct LanguageFile {
  int error = 0;  // 0 or a language_file code
  int line = 0;   // where the fault lies (1-based), for the malformed codes
  // Every word beginning with "IDS_", those used as texts included.
  int identifiers_counted = 0;
  std::vector<LanguageEntry> entries;  // in file order
};

// Reads the text of a language file.
LanguageFile ParseLanguageFile(std::string_view text);
// Reads the file at `path`: kNotFound when there is none, kCannotOpen when it cannot be read.
LanguageFile ReadLanguageFile(const std::string& path);
// "line N: what", or what the code means when it has no line; empty for 0.
std::string DescribeLanguageError(int error, int line);

// The compiled-in text of `identifier`, or nullptr for an identifier the dialog does not use.
const char* BuiltInLanguageText(std::string_view identifier);

class CRCLangue {
 public:
  // Files are looked for in `program_directory` (with its trailing "/"); empty: the program
  // directory of the process.
  explicit CRCLangue(std::string program_directory = {});

  // Loads "RCLangue_" + code + ".RCL": true when the file was taken and counted an identifier.
  // On false, error() says why and ErrorText() gives "line N: what".
  bool ChargerLangue(const std::string& code);
  // The file's text of `identifier` when `code` is the loaded language, else the compiled-in one,
  // else kNoTextFound.
  std::string LireTexte(const std::string& code, const std::string& identifier) const;

  const std::string& code() const { return code_; }
  const std::string& file_path() const { return file_path_; }
  int count() const { return count_; }
  int error() const { return error_; }
  std::string ErrorText() const { return DescribeLanguageError(error_, error_line_); }

 private:
  std::string program_directory_;
  std::string file_path_;
  std::string code_;
  int count_ = 0;
  std::vector<LanguageEntry> entries_;
  int error_ = 0;  // of the last file asked for
  int error_line_ = 0;
};

}  // namespace kovrane::config
