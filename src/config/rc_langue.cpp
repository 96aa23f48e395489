// The language file's reader works on the whole text in memory (the files are a few hundred
// bytes), in one pass that counts identifiers the way the table reports them: every word that
// begins with "IDS_", also where it stands as a text.
#include "config/rc_langue.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/program_dir.h"

namespace kovrane::config {
namespace {

struct BuiltIn {
  const char* identifier;
  const char* text;
};

// The tool-management dialog's texts when no language file gives them.
constexpr BuiltIn kBuiltInTexts[] = {
    {"IDS_STRING129", "Tool management"},
    {"IDS_POM", "Home machine"},
    {"IDS_RETOUR_PKING", "Back to parking"},
    {"IDS_TDB", "Dashboard"},
    {"IDS_CHGT_OUTIL", "Tool change"},
    {"IDS_OUTIL_ACTIF", "Active tool"},
    {"IDS_NUMERO_OUTIL", "Tool No."},
    {"IDS_MESURE_OUTIL", "Tool measure"},
    {"IDS_VALEUR_X", "X gauge value"},
    {"IDS_VALEUR_Z", "Z gauge value"},
    {"IDS_NOM_OUTIL_1", "T1"},
    {"IDS_NOM_OUTIL_2", "T2"},
    {"IDS_NOM_OUTIL_3", "T3"},
    {"IDS_NOM_OUTIL_4", "T4"},
    {"IDS_CHGT_OUTIL_1", "Change tool 1"},
    {"IDS_CHGT_OUTIL_2", "Change tool 2"},
    {"IDS_CHGT_OUTIL_3", "Change tool 3"},
    {"IDS_CHGT_OUTIL_4", "Change tool 4"},
    {"IDS_MESURE_OUTIL_1", "Measure tool 1"},
    {"IDS_MESURE_OUTIL_2", "Measure tool 2"},
    {"IDS_MESURE_OUTIL_3", "Measure tool 3"},
    {"IDS_MESURE_OUTIL_4", "Measure tool 4"},
    {"IDS_MM", "mm"},
    {"IDS_OK", "OK"},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsIdentifier(std::string_view word) { return word.starts_with("IDS_"); }

// The line of the first byte that does not belong to a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included), or 0.
int FirstNonUtf8Line(std::string_view text) {
  int line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') ++line;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return line;
    }
    if (i + length > text.size()) return line;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      const unsigned char min = k == 1 ? low : 0x80, max = k == 1 ? high : 0xBF;
      if (next < min || next > max) return line;
    }
    i += length;
  }
  return 0;
}

class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  // The next word and the line it starts on; false at the end of the text. A word longer than
  // kMaxWordBytes is still returned whole: the caller refuses it.
  bool Next(std::string_view* word, int* line) {
    while (at_ < text_.size() && IsSpace(text_[at_])) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
    if (at_ == text_.size()) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsSpace(text_[at_])) ++at_;
    *word = text_.substr(start, at_ - start);
    *line = line_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

LanguageFile Refused(int error, int line) {
  LanguageFile file;
  file.error = error;
  file.line = line;
  return file;
}

std::string WithoutQuoteRuns(std::string text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  text.erase(0, first);
  text.erase(text.find_last_not_of('"') + 1);
  return text;
}

}  // namespace

LanguageFile ParseLanguageFile(std::string_view text) {
  if (const int line = FirstNonUtf8Line(text)) return Refused(language_file::kNotUtf8, line);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // an editor's byte-order mark

  LanguageFile file;
  WordReader reader(text);
  std::string_view word;
  int line = 0;
  // Takes the next word, counting it when it is an identifier; false at the end or on a word too
  // long, which has then set `file`'s error.
  const auto next = [&](int error_at_end, int line_at_end) {
    if (!reader.Next(&word, &line)) {
      if (error_at_end != 0) file = Refused(error_at_end, line_at_end);
      return false;
    }
    if (word.size() > kMaxWordBytes) {
      file = Refused(language_file::kWordTooLong, line);
      return false;
    }
    if (IsIdentifier(word)) ++file.identifiers_counted;
    return true;
  };

  while (next(0, 0)) {
    if (!IsIdentifier(word)) continue;
    LanguageEntry entry{std::string(word), {}};
    if (!next(language_file::kTextMissing, line)) return file;
    entry.text = std::string(word);
    if (word.starts_with('"') && word.find('"', 1) == std::string_view::npos) {
      const int opened_on = line;
      do {
        if (!next(language_file::kQuoteNotClosed, opened_on)) return file;
        entry.text += ' ';
        entry.text += word;
      } while (word.find('"') == std::string_view::npos);
    }
    entry.text = WithoutQuoteRuns(std::move(entry.text));
    file.entries.push_back(std::move(entry));
  }
  return file;
}

LanguageFile ReadLanguageFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return Refused(language_file::kNotFound, 0);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return Refused(language_file::kCannotOpen, 0);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Refused(language_file::kCannotOpen, 0);
  LanguageFile file = ParseLanguageFile(text);
  if (file.error == 0 && file.identifiers_counted == 0) {
    file.error = language_file::kNoIdentifier;
  }
  return file;
}

std::string DescribeLanguageError(int error, int line) {
  const char* what = "";
  switch (error) {
    case 0:
      return {};
    case language_file::kNotFound:
      return "no such file";
    case language_file::kCannotOpen:
      return "the file cannot be read";
    case language_file::kNoIdentifier:
      return "no identifier beginning with IDS_";
    case language_file::kTextMissing:
      what = "identifier without a text at the end of the file";
      break;
    case language_file::kQuoteNotClosed:
      what = "quoted text not closed before the end of the file";
      break;
    case language_file::kWordTooLong:
      what = "word longer than 251 bytes";
      break;
    case language_file::kNotUtf8:
      what = "bytes that are not UTF-8 (save the file as UTF-8)";
      break;
    default:
      return "error " + std::to_string(error);
  }
  return "line " + std::to_string(line) + ": " + what;
}

const char* BuiltInLanguageText(std::string_view identifier) {
  for (const BuiltIn& built_in : kBuiltInTexts) {
    if (identifier == built_in.identifier) return built_in.text;
  }
  return nullptr;
}

CRCLangue::CRCLangue(std::string program_directory)
    : program_directory_(program_directory.empty()
                             ? platform::ProgramDirectory()
                             : platform::WithTrailingSlash(std::move(program_directory))) {}

bool CRCLangue::ChargerLangue(const std::string& code) {
  file_path_ = program_directory_ + "RCLangue_" + code + ".RCL";
  LanguageFile file = ReadLanguageFile(file_path_);
  error_ = file.error;
  error_line_ = file.line;
  switch (file.error) {
    case language_file::kNotFound:
    case language_file::kTextMissing:
    case language_file::kQuoteNotClosed:
    case language_file::kWordTooLong:
    case language_file::kNotUtf8:
      return false;  // what was loaded stays
    default:
      break;
  }
  code_ = code;
  count_ = file.identifiers_counted;
  entries_ = std::move(file.entries);
  return error_ == 0;
}

std::string CRCLangue::LireTexte(const std::string& code, const std::string& identifier) const {
  if (code == code_) {
    for (const LanguageEntry& entry : entries_) {
      if (entry.identifier == identifier) return entry.text;
    }
  }
  const char* built_in = BuiltInLanguageText(identifier);
  return built_in != nullptr ? built_in : kNoTextFound;
}

}  // namespace kovrane::config
