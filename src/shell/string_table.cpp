/*
 * Keeps one process-wide map from number to text, filled from the compiled-in table and then
 * overlaid by translation files. Both sources go through ParseStringTable, which builds a private
 * map without touching the shared one. Lookups share the table's mutex, while a reset or a merge
 * takes it exclusively, and only after parsing is done. The table is built at its first use, so a
 * translation lasts until ResetStringTable.
 */
#include "shell/string_table.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <iterator>
#include <sys/stat.h>

#include "shell/error_codes.h"

extern const std::string_view kBuiltInStrings;  // generated from resources/strings.txt

namespace kovrane::shell {
namespace {

constexpr int kMaxStringId = 65535;

// Each escape consumes two characters at once, so two backslashes followed by n give one backslash
// and a plain n, not a line break. On failure *out holds a partial text, which the caller
// discards.
bool Unescape(std::string_view text, std::string* out, std::string* problem) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      *problem = "backslash at the end of the text";
      return false;
    }
    switch (text[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      default:
        *problem = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

struct Table {
  std::shared_mutex mutex;  // guards entries
  std::map<int, std::string> entries;

  Table() { Reset(); }
  // Parsing comes before the lock, so readers wait only for the move and never see a half-filled
  // table.
  void Reset() {
    std::map<int, std::string> built_in;
    ParseStringTable(kBuiltInStrings, &built_in, nullptr);
    std::unique_lock lock(mutex);
    entries = std::move(built_in);
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

int ParseStringTable(std::string_view text, std::map<int, std::string>* entries,
                     std::vector<std::string>* problems) {
  int count = 0;
  auto report = [&](int line, const std::string& what) {
    ++count;
    if (problems) problems->push_back("line " + std::to_string(line) + ": " + what);
  };
  int line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a line break this steps past the end of the text, which ends the
    // loop.
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      report(line_number, "no tab between the number and the text");
      continue;
    }
    int id = -1;
    const std::string_view number = line.substr(0, tab);
    const auto [end_of_number, error] =
        std::from_chars(number.data(), number.data() + number.size(), id);
    // The number must fill the whole field: "12x" stops early at x and is refused, as is a number
    // too large for int.
    if (error != std::errc() || end_of_number != number.data() + number.size() || id < 0 ||
        id > kMaxStringId) {
      report(line_number, "bad string number \"" + std::string(number) + "\"");
      continue;
    }
    std::string value, problem;
    if (!Unescape(line.substr(tab + 1), &value, &problem)) {
      report(line_number, problem);
      continue;
    }
    // emplace leaves an existing entry alone, which is what keeps the first text.
    if (!entries->emplace(id, std::move(value)).second) {
      report(line_number, "string " + std::to_string(id) + " given twice; the first is kept");
    }
  }
  return count;
}

std::string_view BuiltInStringTable() { return kBuiltInStrings; }

// Returns a copy made under the lock, so a later merge or reset cannot change the caller's text.
std::string LoadString(int id) {
  Table& table = TheTable();
  std::shared_lock lock(table.mutex);
  const auto found = table.entries.find(id);
  return found == table.entries.end() ? std::string() : found->second;
}

bool HasString(int id) {
  Table& table = TheTable();
  std::shared_lock lock(table.mutex);
  return table.entries.count(id) != 0;
}

std::string FormatString(int id, std::initializer_list<FormatArg> args) {
  return FormatText(LoadString(id), args);
}

int LoadTranslation(const std::string& path, std::vector<std::string>* problems) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return err::kFileOpenNamed;
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return err::kFileOpenNamed;
  std::map<int, std::string> translated;
  ParseStringTable(content, &translated, problems);

  Table& table = TheTable();
  std::unique_lock lock(table.mutex);
  // Assignment replaces existing texts and adds new numbers; entries the file does not mention
  // keep their current text.
  for (auto& [id, text] : translated) table.entries[id] = std::move(text);
  return 0;
}

int LoadTranslationIfPresent(const std::string& program_directory,
                             std::vector<std::string>* problems) {
  // The name is appended as it stands, so program_directory must end with its separator.
  const std::string path = program_directory + kTranslationFileName;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return LoadTranslation(path, problems);
}

void ResetStringTable() { TheTable().Reset(); }

}  // namespace kovrane::shell
