// What the simulated boards' programs share: the numbers of their options and fault rules, the
// walk over a command line ("--name value" or "--name=value"), the text form of a fault rule
// (KIND[=VALUE][@key=value,...]) with the keys every rule takes, and serving a board in the
// foreground until SIGINT or SIGTERM. Each board gives its own kinds, keys and messages as tables.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/parse_number.h"

namespace kovrane::sim {

// Sets *error (when given) and returns EINVAL.
int OptionError(std::string* error, const std::string& message);

using platform::ParseInteger;

// A finite number from `low` to `high` (by default any finite number); the whole text must be
// the number. *value is left alone on failure.
bool ParseReal(const std::string& text, double* value);
bool ParseReal(const std::string& text, double low, double high, double* value);

// Walks the options of a command line in order.
class OptionReader {
 public:
  explicit OptionReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  // Moves to the next option; false after the last.
  bool Next();
  // "--speed" of "--speed=2" or of "--speed 2".
  const std::string& name() const { return name_; }
  // The option as written, for messages.
  const std::string& argument() const { return arguments_[index_]; }
  // Written as --name=value.
  bool has_value() const { return has_value_; }
  // Makes value() the text after '=' or, without one, the next argument (which is then no
  // option of its own). False when there is none.
  bool TakeValue();
  const std::string& value() const { return value_; }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t index_ = 0;
  bool started_ = false;
  std::string name_;
  std::string value_;
  bool has_value_ = false;
};

// One key=value item of a rule's keys; false after OptionError when it has no '='.
struct RuleItem {
  std::string text;
  std::string key;
  std::string value;
};
bool SplitRuleItem(const std::string& text, RuleItem* item, std::string* error);

// The keys every rule takes: p, seed and count. Returns 0, or EINVAL after OptionError for a
// bad value or a key that is none of them (`own_keys` is the board's list, "command, frame, ").
int ParseFiringKey(const RuleItem& item, double* probability, std::uint32_t* seed, int* count,
                   const std::string& own_keys, std::string* error);

// A fault rule's text cut at its marks: KIND[=VALUE][@KEYS].
struct RuleText {
  std::string kind;
  bool has_value = false;
  std::string value;
  bool has_keys = false;
  std::string keys;  // "key=value,key=value"
};
RuleText SplitRuleText(const std::string& text);

// Whether a fault kind takes a value after '='.
enum class RuleValue { kNone, kOptional, kRequired };

// One fault kind of a board's table: `select` sets the rule's kind and the defaults it brings;
// a value from `low` to `high` goes through `store`, and a missing or bad one is refused with
// "MESSAGE: RULE".
template <typename Rule>
struct RuleKind {
  const char* name;
  void (*select)(Rule* rule);
  RuleValue value = RuleValue::kNone;
  std::int64_t low = 0;
  std::int64_t high = 0;
  void (*store)(Rule* rule, std::int64_t value) = nullptr;
  const char* message = nullptr;
};

// One key of a board's own beside p, seed and count: a number from `low` to `high`, or what
// `parse` reads when the key is written otherwise; refused with "MESSAGE: KEY=VALUE".
template <typename Rule>
struct RuleKey {
  const char* name;
  std::int64_t low;
  std::int64_t high;
  void (*store)(Rule* rule, std::int64_t value);
  const char* message;
  bool (*parse)(const std::string& text, std::int64_t* value) = nullptr;
};

// Parses KIND[=VALUE][@key=value,...] by a board's tables. Every rule takes the keys p (the
// probability of firing, 0 to 1), seed (of its generator, 32 bits) and count (firings before it
// is dropped, -1 for ever). Returns 0, or EINVAL with *error describing what is wrong; *rule is
// set only on success.
template <typename Rule, std::size_t kKinds, std::size_t kKeys>
int ParseRuleText(const std::string& text, const RuleKind<Rule> (&kinds)[kKinds],
                  const RuleKey<Rule> (&keys)[kKeys], Rule* rule, std::string* error) {
  Rule parsed;
  const RuleText parts = SplitRuleText(text);
  const RuleKind<Rule>* kind = nullptr;
  std::string kind_names;
  for (const RuleKind<Rule>& entry : kinds) {
    if (parts.kind == entry.name) kind = &entry;
    kind_names += (kind_names.empty() ? "" : ", ") + std::string(entry.name);
  }
  if (kind == nullptr) {
    return OptionError(error, "unknown fault kind \"" + parts.kind + "\" (" + kind_names + ")");
  }
  kind->select(&parsed);
  if (kind->value == RuleValue::kNone) {
    if (parts.has_value) return OptionError(error, parts.kind + " takes no value: " + text);
  } else if (parts.has_value || kind->value == RuleValue::kRequired) {
    std::int64_t number = 0;
    if (!parts.has_value || !ParseInteger(parts.value, kind->low, kind->high, &number)) {
      return OptionError(error, std::string(kind->message) + ": " + text);
    }
    kind->store(&parsed, number);
  }

  std::size_t start = 0;
  while (parts.has_keys) {
    const std::size_t comma = parts.keys.find(',', start);
    RuleItem item;
    if (!SplitRuleItem(parts.keys.substr(start, comma == std::string::npos ? std::string::npos
                                                                           : comma - start),
                       &item, error)) {
      return EINVAL;
    }
    const RuleKey<Rule>* key = nullptr;
    std::string key_names;
    for (const RuleKey<Rule>& entry : keys) {
      if (item.key == entry.name) key = &entry;
      key_names += std::string(entry.name) + ", ";
    }
    if (key != nullptr) {
      std::int64_t number = 0;
      if (!(key->parse ? key->parse(item.value, &number)
                       : ParseInteger(item.value, key->low, key->high, &number))) {
        return OptionError(error, std::string(key->message) + ": " + item.text);
      }
      key->store(&parsed, number);
    } else if (const int status = ParseFiringKey(item, &parsed.probability, &parsed.seed,
                                                 &parsed.count, key_names, error);
               status != 0) {
      return status;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (rule) *rule = parsed;
  return 0;
}

// Blocks SIGINT and SIGTERM on the calling thread, so that the threads it starts afterwards
// inherit the mask and WaitForStopSignal takes them; then waits for one.
void BlockStopSignals();
void WaitForStopSignal();
// "<name>: serving on PATH" on standard output, flushed at once for whoever waits for it.
void AnnounceServing(const char* name, const std::string& device_path);

// Starts a board with its fault rules, announces its terminal and serves until SIGINT or
// SIGTERM. Returns 0, or the errno value Start returned.
template <typename Board, typename Options, typename Rule>
int ServeBoardUntilInterrupted(const Options& options, const std::vector<Rule>& rules,
                               const char* name) {
  BlockStopSignals();
  Board board;
  for (const Rule& rule : rules) board.Inject(rule);
  if (const int error = board.Start(options); error != 0) return error;
  AnnounceServing(name, board.device_path());
  WaitForStopSignal();
  board.Stop();
  return 0;
}

}  // namespace kovrane::sim
