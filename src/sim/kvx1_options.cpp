// kvx1-sim's command line: options, the text form of fault rules, and serving in the
// foreground. Numbers are decimal or 0x hexadecimal; a rule's command is one character (the
// letter itself) or a code of two characters or more ("0x0D" for the bare carriage return).
#include "sim/kvx1_options.h"

#include <cctype>
#include <cerrno>
#include <limits>

#include "sim/option_parsing.h"

namespace kovrane::sim {
namespace {

// A command byte: one character ("I", "R") or a number ("0x49", "13").
bool ParseCommand(const std::string& text, int* command) {
  if (text.size() == 1 && std::isgraph(static_cast<unsigned char>(text[0]))) {
    *command = std::toupper(static_cast<unsigned char>(text[0]));
    return true;
  }
  std::int64_t number = 0;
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
  const RuleText parts = SplitRuleText(text);
  const std::string& kind = parts.kind;
  const bool has_value = parts.has_value;
  const std::string& value = parts.value;

  std::int64_t number = 0;
  if (kind == "nak") {
    parsed.kind = Kvx1FaultKind::kNak;
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return OptionError(error, "nak needs a code from 0 to 255: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "status") {
    parsed.kind = Kvx1FaultKind::kStatus;
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return OptionError(error, "status needs a count from 0 to 255: " + text);
      }
      parsed.status = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "broken") {
    parsed.kind = Kvx1FaultKind::kBrokenReply;
    if (has_value) {
      if (!ParseInteger(value, 0, std::numeric_limits<int>::max(), &number)) {
        return OptionError(error, "broken needs a number of bytes kept: " + text);
      }
      parsed.keep_bytes = static_cast<int>(number);
    }
  } else if (kind == "silence" || kind == "stuckfull") {
    if (has_value) return OptionError(error, kind + " takes no value: " + text);
    parsed.kind = kind == "silence" ? Kvx1FaultKind::kSilence : Kvx1FaultKind::kStuckFull;
  } else {
    return OptionError(
        error, "unknown fault kind \"" + kind + "\" (nak, silence, status, broken, stuckfull)");
  }

  if (parts.has_keys) {
    const auto own_key = [&](const std::string& key, const std::string& key_value,
                             const std::string& item) -> int {
      if (key == "command") {
        if (!ParseCommand(key_value, &parsed.command)) {
          return OptionError(error, "command must be a letter or a code from 0 to 255: " + item);
        }
      } else if (key == "packet") {
        if (!ParseInteger(key_value, 1, std::numeric_limits<int>::max(), &number)) {
          return OptionError(error, "packet must be a packet number from 1: " + item);
        }
        parsed.on_packet = static_cast<int>(number);
      } else {
        return kKeyUnknown;
      }
      return 0;
    };
    const RuleFiring firing{&parsed.probability, &parsed.seed, &parsed.count};
    if (const int status =
            ParseRuleKeys(parts.keys, firing, "command, packet, p, seed, count", error, own_key);
        status != 0) {
      return status;
    }
  }
  if (rule) *rule = parsed;
  return 0;
}

int ParseKvx1Options(const std::vector<std::string>& arguments, Kvx1Options* options,
                     std::vector<Kvx1FaultRule>* rules, bool* help, std::string* error) {
  *help = false;
  OptionReader reader(arguments);
  while (reader.Next()) {
    const std::string& name = reader.name();
    const std::string& value = reader.value();
    const auto flag = [&](bool* target) -> int {
      if (reader.has_value()) return OptionError(error, name + " takes no value");
      *target = true;
      return 0;
    };
    std::int64_t number = 0;
    if (name == "--help") {
      *help = true;
    } else if (name == "--autostart") {
      if (flag(&options->start_running) != 0) return EINVAL;
    } else if (name == "--pace") {
      if (flag(&options->pace) != 0) return EINVAL;
    } else if (name == "--speed") {
      if (!reader.TakeValue() || !ParseReal(value, 0.0, 1e9, &options->speed_factor)) {
        return OptionError(error, "--speed needs a factor of 0 or more");
      }
    } else if (name == "--queue") {
      if (!reader.TakeValue() || !ParseInteger(value, 1, 254, &number)) {
        return OptionError(error, "--queue needs a number of packets from 1 to 254");
      }
      options->queue_capacity = static_cast<int>(number);
    } else if (name == "--inputs") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 0xFFFFFF, &number)) {
        return OptionError(error, "--inputs needs a 24-bit word");
      }
      options->inputs = static_cast<std::uint32_t>(number);
    } else if (name == "--status") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 0xFFFFF, &number)) {
        return OptionError(error, "--status needs a 20-bit word");
      }
      options->status_bits = static_cast<std::uint32_t>(number);
    } else if (name == "--user-inputs") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 0xFFFFFFFF, &number)) {
        return OptionError(error, "--user-inputs needs a 32-bit word");
      }
      options->user_input_bits = static_cast<std::uint32_t>(number);
    } else if (name == "--homing-ms") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 3'600'000, &number)) {
        return OptionError(error, "--homing-ms needs a duration in ms");
      }
      options->homing_ms = static_cast<int>(number);
    } else if (name == "--baud") {
      if (!reader.TakeValue() || !ParseInteger(value, 1, 10'000'000, &number)) {
        return OptionError(error, "--baud needs a positive rate");
      }
      options->baud = static_cast<int>(number);
    } else if (name == "--fault") {
      if (!reader.TakeValue()) return OptionError(error, "--fault needs a rule");
      Kvx1FaultRule rule;
      std::string why;
      if (ParseKvx1FaultRule(value, &rule, &why) != 0) return OptionError(error, "--fault: " + why);
      rules->push_back(rule);
    } else {
      return OptionError(error, "unknown option \"" + reader.argument() + "\"");
    }
  }
  return 0;
}

int ServeKvx1UntilInterrupted(const Kvx1Options& options, const std::vector<Kvx1FaultRule>& rules,
                              const char* name) {
  return ServeBoardUntilInterrupted<Kvx1Simulator>(options, rules, name);
}

}  // namespace kovrane::sim
