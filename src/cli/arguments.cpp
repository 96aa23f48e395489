#include <algorithm>
#include <charconv>

#include "cli/cli.h"

namespace kovrane::cli {

bool Arguments::TakeOption(const std::string& name, std::string* value) {
  for (auto it = words_.begin(); it != words_.end(); ++it) {
    if (*it == name) {
      if (std::next(it) == words_.end()) {
        error_ = name + " needs a value";
        words_.erase(it);
        return false;
      }
      *value = *std::next(it);
      words_.erase(it, std::next(it, 2));
      return true;
    }
    if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 &&
        (*it)[name.size()] == '=') {
      *value = it->substr(name.size() + 1);
      words_.erase(it);
      return true;
    }
  }
  return false;
}

bool Arguments::TakeFlag(const std::string& name) {
  const auto it = std::find(words_.begin(), words_.end(), name);
  if (it == words_.end()) return false;
  words_.erase(it);
  return true;
}

bool Arguments::Positionals(std::vector<std::string>* positionals) {
  if (!error_.empty()) return false;
  for (const std::string& word : words_) {
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      error_ = "unknown option " + word;
      return false;
    }
  }
  *positionals = words_;
  return true;
}

bool ParseInteger(const std::string& text, std::int64_t min, std::int64_t max,
                  std::int64_t* value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return false;
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const std::int64_t result =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

}  // namespace kovrane::cli
