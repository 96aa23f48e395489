/*
 * Options are taken by erasing them from the remaining words, so whatever is left counts as
 * positional. A missing value sets an error that makes Positionals fail, which is why a subcommand
 * takes its options first.
 */
#include <algorithm>

#include "cli/cli.h"

namespace kovrane::cli {

bool Arguments::TakeOption(const std::string& name, std::string* value) {
  // Only the first match is taken; a repeated --option stays behind and Positionals reports it as
  // unknown.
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
    // A lone "--" and a negative number such as -5 pass as positional words.
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
      error_ = "unknown option " + word;
      return false;
    }
  }
  *positionals = words_;
  return true;
}

}  // namespace kovrane::cli
