// Reading the command line.

#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kovrane::app {
namespace {

constexpr std::size_t kShortestFile = 3;  // more characters than this name a file

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void TrimTrailing(std::string* text, std::string_view characters) {
  while (!text->empty() && characters.find(text->back()) != std::string_view::npos) {
    text->pop_back();
  }
}

// Removes every "/T" standing as a word of its own; true when there was one.
bool TakeDriverCheck(std::string* text) {
  bool found = false;
  // After an erase the search resumes at the same position, because the text behind has moved
  // there; a "/T" inside a word is stepped over. "a/Tools /T" keeps the first and loses the
  // second.
  for (std::size_t at = text->find("/T"); at != std::string::npos; at = text->find("/T", at)) {
    const bool starts = at == 0 || IsBlank((*text)[at - 1]);
    const bool ends = at + 2 == text->size() || IsBlank((*text)[at + 2]);
    if (starts && ends) {
      text->erase(at, 2);
      found = true;
    } else {
      at += 2;
    }
  }
  return found;
}

}  // namespace

CommandLine ParseCommandLine(std::string raw) {
  CommandLine line;
  std::string upper = raw;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The search runs on the upper-case copy, so the case of ".exe" does not matter; both texts have
  // the same length, so the position found holds for raw too.
  if (const std::size_t exe = upper.find(".EXE"); exe != std::string::npos) raw.erase(0, exe + 4);
  // Quotes go as well: once the program name is cut from "k.exe" "part.iso" /D, the closing quote,
  // the blank and the opening quote are skipped and part.iso" /D is left.
  const std::size_t start = raw.find_first_not_of(" \t\"");
  raw.erase(0, start == std::string::npos ? raw.size() : start);
  line.driver_check = TakeDriverCheck(&raw);
  raw.erase(0, std::min(raw.find_first_not_of(" \t"), raw.size()));
  TrimTrailing(&raw, " \t");
  if (raw.size() <= kShortestFile) return line;

  // The switch stands last, as a word of its own.
  constexpr struct {
    const char* word;
    int mode;
  } kSwitches[] = {{"/U", 0}, {"/D", 1}, {"/S", 2}};
  for (const auto& mode_switch : kSwitches) {
    const std::string_view word = mode_switch.word;
    if (raw.size() > word.size() && raw.compare(raw.size() - word.size(), word.size(), word) == 0 &&
        IsBlank(raw[raw.size() - word.size() - 1])) {
      // Cutting the switch from part.iso" /D leaves a quote and a blank at the end, which the
      // trimming after the loop removes to give part.iso.
      raw.erase(raw.size() - word.size());
      line.mode = mode_switch.mode;
      break;
    }
  }
  TrimTrailing(&raw, " \t\"");
  line.path = raw;
  return line;
}

}  // namespace kovrane::app
