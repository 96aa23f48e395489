// kvx1-sim's command line: options, the text form of fault rules, and serving in the
// foreground. Numbers are decimal or 0x hexadecimal; a rule's command is one character (the
// letter itself) or a code of two characters or more ("0x0D" for the bare carriage return).
#include "sim/kvx1_options.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "sim/option_parsing.h"

namespace kovrane::sim {
namespace {

// A command byte: one character ("I", "R") or a number ("0x49", "13").
bool ParseCommand(const std::string& text, std::int64_t* command) {
  if (text.size() == 1 && std::isgraph(static_cast<unsigned char>(text[0]))) {
    *command = std::toupper(static_cast<unsigned char>(text[0]));
    return true;
  }
  return ParseInteger(text, 0, 255, command);
}

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// In the order the message about an unknown kind lists them.
const RuleKind<Kvx1FaultRule> kKinds[] = {
    {"nak", [](Kvx1FaultRule* r) { r->kind = Kvx1FaultKind::kNak; }, RuleValue::kOptional, 0, 255,
     [](Kvx1FaultRule* r, std::int64_t v) { r->code = static_cast<std::uint8_t>(v); },
     "nak needs a code from 0 to 255"},
    {"silence", [](Kvx1FaultRule* r) { r->kind = Kvx1FaultKind::kSilence; }},
    {"status", [](Kvx1FaultRule* r) { r->kind = Kvx1FaultKind::kStatus; }, RuleValue::kOptional,
     0, 255, [](Kvx1FaultRule* r, std::int64_t v) { r->status = static_cast<std::uint8_t>(v); },
     "status needs a count from 0 to 255"},
    {"broken", [](Kvx1FaultRule* r) { r->kind = Kvx1FaultKind::kBrokenReply; },
     RuleValue::kOptional, 0, kIntMax,
     [](Kvx1FaultRule* r, std::int64_t v) { r->keep_bytes = static_cast<int>(v); },
     "broken needs a number of bytes kept"},
    {"stuckfull", [](Kvx1FaultRule* r) { r->kind = Kvx1FaultKind::kStuckFull; }},
};

const RuleKey<Kvx1FaultRule> kKeys[] = {
    {"command", 0, 255, [](Kvx1FaultRule* r, std::int64_t v) { r->command = static_cast<int>(v); },
     "command must be a letter or a code from 0 to 255", ParseCommand},
    {"packet", 1, kIntMax,
     [](Kvx1FaultRule* r, std::int64_t v) { r->on_packet = static_cast<int>(v); },
     "packet must be a packet number from 1"},
};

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
  return ParseRuleText(text, kKinds, kKeys, rule, error);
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
