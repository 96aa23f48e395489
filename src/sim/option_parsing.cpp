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
  return ParseReal(text, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
                   value);
}

bool ParseReal(const std::string& text, double low, double high, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

bool OptionReader::Next() {
  if (started_) {
    ++index_;
  } else {
    started_ = true;
  }
  if (index_ >= arguments_.size()) return false;
  name_ = arguments_[index_];
  value_.clear();
  has_value_ = false;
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

int ParseRuleKeys(const std::string& keys, const RuleFiring& firing, const char* key_names,
                  std::string* error,
                  const std::function<int(const std::string& key, const std::string& value,
                                          const std::string& item)>& own_key) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = keys.find(',', start);
    const std::string item =
        keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) {
      return OptionError(error, "expected key=value, got \"" + item + "\"");
    }
    const std::string key = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    std::int64_t number = 0;
    if (key == "p") {
      if (!ParseReal(value, 0.0, 1.0, firing.probability)) {
        return OptionError(error, "p must be a probability from 0 to 1: " + item);
      }
    } else if (key == "seed") {
      if (!ParseInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), &number)) {
        return OptionError(error, "seed must be a 32-bit number: " + item);
      }
      *firing.seed = static_cast<std::uint32_t>(number);
    } else if (key == "count") {
      if (!ParseInteger(value, -1, std::numeric_limits<int>::max(), &number) || number == 0) {
        return OptionError(error, "count must be -1 (for ever) or at least 1: " + item);
      }
      *firing.count = static_cast<int>(number);
    } else if (const int taken = own_key(key, value, item); taken == kKeyUnknown) {
      return OptionError(error, "unknown key \"" + key + "\" (" + std::string(key_names) + ")");
    } else if (taken != 0) {
      return taken;
    }
    if (comma == std::string::npos) return 0;
    start = comma + 1;
  }
}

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
  std::fflush(stdout);
}

}  // namespace kovrane::sim
