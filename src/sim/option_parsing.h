// What the simulated boards' programs share: the numbers of their options and fault rules, the
// walk over a command line ("--name value" or "--name=value"), the text form of a fault rule
// (KIND[=VALUE][@key=value,...]) with the keys every rule takes, and serving a board in the
// foreground until SIGINT or SIGTERM. Each board keeps its own kinds, keys and messages.
#pragma once

#include <cstdint>
#include <functional>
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

// A fault rule's text cut at its marks: KIND[=VALUE][@KEYS].
struct RuleText {
  std::string kind;
  bool has_value = false;
  std::string value;
  bool has_keys = false;
  std::string keys;  // "key=value,key=value"
};
RuleText SplitRuleText(const std::string& text);

// Where the keys every fault rule takes go: p (the probability of firing, 0 to 1), seed (of its
// generator, 32 bits) and count (firings before it is dropped, -1 for ever).
struct RuleFiring {
  double* probability;
  std::uint32_t* seed;
  int* count;
};

// What a board's own key parser says of one key.
inline constexpr int kKeyUnknown = -1;

// Parses the key=value items of `keys` in order: p, seed and count into `firing`, any other
// through `own_key(key, value, item)`, which returns 0, EINVAL after OptionError, or
// kKeyUnknown. `key_names` lists every key for the message about an unknown one. Returns 0 or
// EINVAL with *error set.
int ParseRuleKeys(const std::string& keys, const RuleFiring& firing, const char* key_names,
                  std::string* error,
                  const std::function<int(const std::string& key, const std::string& value,
                                          const std::string& item)>& own_key);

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
