// The parsing and serving helpers of the simulated boards' programs. Numbers are read strictly
// (the whole text, no white space), so that a typo in a test's fault rule fails loudly instead
// of firing on the wrong request.
#include "sim/option_parsing.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kovrane::sim {
namespace {

// Blocking and waiting share this one set because sigwait needs its signals blocked first. A
// signal in only one of the two would either end the process or never be waited for.
sigset_t StopSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int OptionError(std::string* error, const std::string& message) {
  if (error) *error = message;
  return EINVAL;
}

bool ParseReal(const std::string& text, double* value) {
  // lowest() is the most negative double; min() would be the smallest positive one and refuse 0
  // and every negative number.
  return ParseReal(text, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
                   value);
}

bool ParseReal(const std::string& text, double low, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno only on failure, so a value left by an earlier call would look like a range
  // error.
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan", and a NaN would slip through both range comparisons, hence the
  // isfinite test.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

bool OptionReader::Next() {
  // The first call stays on argument 0. Later calls step past the current one, which is the value
  // itself when TakeValue has moved index_ onto it.
  if (started_) {
    ++index_;
  } else {
    started_ = true;
  }
  if (index_ >= arguments_.size()) return false;
  name_ = arguments_[index_];
  value_.clear();
  has_value_ = false;
  // Only the first '=' splits, and only after "--": "--rule=a=3@p=1" gives the name "--rule" and
  // the value "a=3@p=1".
  if (const std::size_t eq = name_.find('=');
      name_.rfind("--", 0) == 0 && eq != std::string::npos) {
    value_ = name_.substr(eq + 1);
    name_ = name_.substr(0, eq);
    has_value_ = true;
  }
  return true;
}

bool OptionReader::TakeValue() {
  if (has_value_) return true;
  if (index_ + 1 >= arguments_.size()) return false;
  value_ = arguments_[++index_];
  return true;
}

RuleText SplitRuleText(const std::string& text) {
  RuleText parts;
  // The '@' is cut first so that an '=' among the keys is not taken for the kind's value:
  // "a@p=0.5" has keys but no value. Without '@', npos makes head the whole text.
  const std::size_t at = text.find('@');
  const std::string head = text.substr(0, at);
  const std::size_t equals = head.find('=');
  parts.kind = head.substr(0, equals);
  parts.has_value = equals != std::string::npos;
  if (parts.has_value) parts.value = head.substr(equals + 1);
  parts.has_keys = at != std::string::npos;
  if (parts.has_keys) parts.keys = text.substr(at + 1);
  return parts;
}

bool SplitRuleItem(const std::string& text, RuleItem* item, std::string* error) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    OptionError(error, "expected key=value, got \"" + text + "\"");
    return false;
  }
  *item = RuleItem{text, text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

// Writes only the output its key names, so the others keep the defaults the caller put there.
int ParseFiringKey(const RuleItem& item, double* probability, std::uint32_t* seed, int* count,
                   const std::string& own_keys, std::string* error) {
  std::int64_t number = 0;
  if (item.key == "p") {
    if (!ParseReal(item.value, 0.0, 1.0, probability)) {
      return OptionError(error, "p must be a probability from 0 to 1: " + item.text);
    }
  } else if (item.key == "seed") {
    if (!ParseInteger(item.value, 0, std::numeric_limits<std::uint32_t>::max(), &number)) {
      return OptionError(error, "seed must be a 32-bit number: " + item.text);
    }
    *seed = static_cast<std::uint32_t>(number);
  } else if (item.key == "count") {
    // The range -1 and up lets 0 through, so 0 is refused separately.
    if (!ParseInteger(item.value, -1, std::numeric_limits<int>::max(), &number) || number == 0) {
      return OptionError(error, "count must be -1 (for ever) or at least 1: " + item.text);
    }
    *count = static_cast<int>(number);
  } else {
    return OptionError(error, "unknown key \"" + item.key + "\" (" + own_keys + "p, seed, count)");
  }
  return 0;
}

// A blocked signal stays pending, so one that arrives before WaitForStopSignal runs is still taken
// there.
void BlockStopSignals() {
  const sigset_t signals = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
  const sigset_t signals = StopSignalSet();
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
}

void AnnounceServing(const char* name, const std::string& device_path) {
  std::printf("%s: serving on %s\n", name, device_path.c_str());
  // Standard output is usually fully buffered when it is a pipe, and a reader waiting for this
  // line would otherwise not see it.
  std::fflush(stdout);
}

}  // namespace kovrane::sim
