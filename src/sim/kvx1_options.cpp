// kvx1-sim's command line: options, the text form of fault rules, and serving in the
// foreground. Numbers are decimal or 0x hexadecimal; a rule's command is one character (the
// letter itself) or a code of two characters or more ("0x0D" for the bare carriage return).
#include "sim/kvx1_options.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kovrane::sim {
namespace {

int Bad(std::string* error, const std::string& message) {
  if (error) *error = message;
  return EINVAL;
}

// Decimal or 0x hexadecimal, optionally negative; the whole text must be the number.
bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
  std::size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    start = 1;
  }
  int base = 10;
  if (text.size() > start + 1 && text[start] == '0' &&
      (text[start + 1] == 'x' || text[start + 1] == 'X')) {
    base = 16;
    start += 2;
  }
  if (start >= text.size()) return false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!(base == 16 ? std::isxdigit(c) : std::isdigit(c))) return false;
  }
  errno = 0;
  const long long magnitude = std::strtoll(text.c_str() + start, nullptr, base);
  if (errno == ERANGE) return false;
  const long long parsed = negative ? -magnitude : magnitude;
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// A number from `low` to `high`, finite.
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

// A command byte: one character ("I", "R") or a number ("0x49", "13").
bool ParseCommand(const std::string& text, int* command) {
  if (text.size() == 1 && std::isgraph(static_cast<unsigned char>(text[0]))) {
    *command = std::toupper(static_cast<unsigned char>(text[0]));
    return true;
  }
  long long number = 0;
  if (!ParseInteger(text, 0, 255, &number)) return false;
  *command = static_cast<int>(number);
  return true;
}

}  // namespace

const char kKvx1OptionsHelp[] =
    "  --speed F              execution speed: 1 real time (default), 10 ten times faster,\n"
    "                         0 every packet at once\n"
    "  --queue N              motion packets the queue holds, 1 to 254 (default 64)\n"
    "  --autostart            execute packets as they arrive, without the start packet\n"
    "  --inputs WORD          the 24-bit input port (default 0)\n"
    "  --status BITS          bits always set in the status word (20 bits)\n"
    "  --user-inputs BITS     bits always set in the user inputs UI (bit 0 moving and bit 1\n"
    "                         motors on are the board's own)\n"
    "  --homing-ms MS         what homing one axis takes at speed 1 (default 1500)\n"
    "  --pace                 pace every byte at the line's rate\n"
    "  --baud N               the line's rate for --pace (default 19200)\n"
    "  --fault RULE           inject a fault (repeatable): KIND[=VALUE][@key=value,...]\n"
    "                         kinds: nak=CODE (packets; 1 checksum, 2 full, 3 refused),\n"
    "                         silence, status=N (the ACK's queue count), broken=N (bytes\n"
    "                         kept), stuckfull (every motion packet refused as full)\n"
    "                         keys: command=LETTER or CODE (0x0D the bare carriage return),\n"
    "                         packet=N, p=, seed=, count= (-1 for ever)\n"
    "                         e.g. nak=2@packet=5,count=-1  nak=3@command=I\n"
    "                         silence@command=P,p=0.1,seed=3  status=255@packet=10\n"
    "  --help                 this text\n";

int ParseKvx1FaultRule(const std::string& text, Kvx1FaultRule* rule, std::string* error) {
  Kvx1FaultRule parsed;
  const std::size_t at = text.find('@');
  const std::string head = text.substr(0, at);
  const std::size_t equals = head.find('=');
  const std::string kind = head.substr(0, equals);
  const bool has_value = equals != std::string::npos;
  const std::string value = has_value ? head.substr(equals + 1) : std::string();

  long long number = 0;
  if (kind == "nak") {
    parsed.kind = Kvx1FaultKind::kNak;
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return Bad(error, "nak needs a code from 0 to 255: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "status") {
    parsed.kind = Kvx1FaultKind::kStatus;
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return Bad(error, "status needs a count from 0 to 255: " + text);
      }
      parsed.status = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "broken") {
    parsed.kind = Kvx1FaultKind::kBrokenReply;
    if (has_value) {
      if (!ParseInteger(value, 0, std::numeric_limits<int>::max(), &number)) {
        return Bad(error, "broken needs a number of bytes kept: " + text);
      }
      parsed.keep_bytes = static_cast<int>(number);
    }
  } else if (kind == "silence" || kind == "stuckfull") {
    if (has_value) return Bad(error, kind + " takes no value: " + text);
    parsed.kind = kind == "silence" ? Kvx1FaultKind::kSilence : Kvx1FaultKind::kStuckFull;
  } else {
    return Bad(error,
               "unknown fault kind \"" + kind + "\" (nak, silence, status, broken, stuckfull)");
  }

  if (at != std::string::npos) {
    const std::string keys = text.substr(at + 1);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = keys.find(',', start);
      const std::string item =
          keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) return Bad(error, "expected key=value, got \"" + item + "\"");
      const std::string key = item.substr(0, eq);
      const std::string key_value = item.substr(eq + 1);
      if (key == "command") {
        if (!ParseCommand(key_value, &parsed.command)) {
          return Bad(error, "command must be a letter or a code from 0 to 255: " + item);
        }
      } else if (key == "packet") {
        if (!ParseInteger(key_value, 1, std::numeric_limits<int>::max(), &number)) {
          return Bad(error, "packet must be a packet number from 1: " + item);
        }
        parsed.on_packet = static_cast<int>(number);
      } else if (key == "p") {
        if (!ParseReal(key_value, 0.0, 1.0, &parsed.probability)) {
          return Bad(error, "p must be a probability from 0 to 1: " + item);
        }
      } else if (key == "seed") {
        if (!ParseInteger(key_value, 0, std::numeric_limits<std::uint32_t>::max(), &number)) {
          return Bad(error, "seed must be a 32-bit number: " + item);
        }
        parsed.seed = static_cast<std::uint32_t>(number);
      } else if (key == "count") {
        if (!ParseInteger(key_value, -1, std::numeric_limits<int>::max(), &number) || number == 0) {
          return Bad(error, "count must be -1 (for ever) or at least 1: " + item);
        }
        parsed.count = static_cast<int>(number);
      } else {
        return Bad(error, "unknown key \"" + key + "\" (command, packet, p, seed, count)");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (rule) *rule = parsed;
  return 0;
}

int ParseKvx1Options(const std::vector<std::string>& arguments, Kvx1Options* options,
                     std::vector<Kvx1FaultRule>* rules, bool* help, std::string* error) {
  *help = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    const auto flag = [&](bool* target) -> int {
      if (has_value) return Bad(error, name + " takes no value");
      *target = true;
      return 0;
    };
    long long number = 0;
    if (name == "--help") {
      *help = true;
    } else if (name == "--autostart") {
      if (flag(&options->start_running) != 0) return EINVAL;
    } else if (name == "--pace") {
      if (flag(&options->pace) != 0) return EINVAL;
    } else if (name == "--speed") {
      if (!take_value() || !ParseReal(value, 0.0, 1e9, &options->speed_factor)) {
        return Bad(error, "--speed needs a factor of 0 or more");
      }
    } else if (name == "--queue") {
      if (!take_value() || !ParseInteger(value, 1, 254, &number)) {
        return Bad(error, "--queue needs a number of packets from 1 to 254");
      }
      options->queue_capacity = static_cast<int>(number);
    } else if (name == "--inputs") {
      if (!take_value() || !ParseInteger(value, 0, 0xFFFFFF, &number)) {
        return Bad(error, "--inputs needs a 24-bit word");
      }
      options->inputs = static_cast<std::uint32_t>(number);
    } else if (name == "--status") {
      if (!take_value() || !ParseInteger(value, 0, 0xFFFFF, &number)) {
        return Bad(error, "--status needs a 20-bit word");
      }
      options->status_bits = static_cast<std::uint32_t>(number);
    } else if (name == "--user-inputs") {
      if (!take_value() || !ParseInteger(value, 0, 0xFFFFFFFF, &number)) {
        return Bad(error, "--user-inputs needs a 32-bit word");
      }
      options->user_input_bits = static_cast<std::uint32_t>(number);
    } else if (name == "--homing-ms") {
      if (!take_value() || !ParseInteger(value, 0, 3'600'000, &number)) {
        return Bad(error, "--homing-ms needs a duration in ms");
      }
      options->homing_ms = static_cast<int>(number);
    } else if (name == "--baud") {
      if (!take_value() || !ParseInteger(value, 1, 10'000'000, &number)) {
        return Bad(error, "--baud needs a positive rate");
      }
      options->baud = static_cast<int>(number);
    } else if (name == "--fault") {
      if (!take_value()) return Bad(error, "--fault needs a rule");
      Kvx1FaultRule rule;
      std::string why;
      if (ParseKvx1FaultRule(value, &rule, &why) != 0) return Bad(error, "--fault: " + why);
      rules->push_back(rule);
    } else {
      return Bad(error, "unknown option \"" + arguments[i] + "\"");
    }
  }
  return 0;
}

int ServeKvx1UntilInterrupted(const Kvx1Options& options, const std::vector<Kvx1FaultRule>& rules,
                              const char* name) {
  // Wait for the signals on this thread only: the board's thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Kvx1Simulator board;
  for (const Kvx1FaultRule& rule : rules) board.Inject(rule);
  if (const int error = board.Start(options); error != 0) return error;
  std::printf("%s: serving on %s\n", name, board.device_path().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  board.Stop();
  return 0;
}

}  // namespace kovrane::sim
