// The text form of fault rules, as kvx3-sim and kovrane-cli take them on their command lines:
// KIND[=VALUE][@key=value,...], for example "nak=0x82@frame=100" or
// "silence@command=0x1d,p=0.01,seed=3".
#include <cerrno>
#include <limits>
#include <string>

#include "sim/kvx3_simulator.h"
#include "sim/option_parsing.h"

namespace kovrane::sim {

int ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error) {
  FaultRule parsed;
  const RuleText parts = SplitRuleText(text);
  const std::string& kind = parts.kind;
  const bool has_value = parts.has_value;
  const std::string& value = parts.value;

  std::int64_t number = 0;
  if (kind == "nak") {
    parsed.kind = FaultKind::kNak;
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return OptionError(error, "nak needs a code from 0 to 0xFF: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "fault") {
    parsed.kind = FaultKind::kFaultReport;
    if (!has_value || !ParseInteger(value, 0, 0xFFFF, &number)) {
      return OptionError(error, "fault needs a fault word from 0 to 0xFFFF: " + text);
    }
    parsed.fault_word = static_cast<std::uint16_t>(number);
  } else if (kind == "broken") {
    parsed.kind = FaultKind::kBrokenReply;
    if (has_value) {
      if (!ParseInteger(value, 0, std::numeric_limits<int>::max(), &number)) {
        return OptionError(error, "broken needs a number of bytes kept: " + text);
      }
      parsed.keep_bytes = static_cast<int>(number);
    }
  } else if (kind == "refusepage") {
    parsed.kind = FaultKind::kRefusePage;
    parsed.code = 0x15;  // a NAK where the loader should have said 'p'
    if (has_value) {
      if (!ParseInteger(value, 0, 255, &number)) {
        return OptionError(error, "refusepage needs a byte from 0 to 0xFF: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "silence" || kind == "wrongsum" || kind == "stuckfull" || kind == "door" ||
             kind == "vanish") {
    if (has_value) return OptionError(error, kind + " takes no value: " + text);
    parsed.kind = kind == "silence"     ? FaultKind::kSilence
                  : kind == "wrongsum"  ? FaultKind::kWrongSum
                  : kind == "stuckfull" ? FaultKind::kStuckFull
                  : kind == "door"      ? FaultKind::kDoorOpen
                                        : FaultKind::kVanish;
  } else {
    return OptionError(error, "unknown fault kind \"" + kind +
                                  "\" (nak, fault, silence, broken, wrongsum, stuckfull, door, "
                                  "vanish, refusepage)");
  }

  if (parts.has_keys) {
    const auto own_key = [&](const std::string& key, const std::string& key_value,
                             const std::string& item) -> int {
      if (key == "command") {
        if (!ParseInteger(key_value, 0, 255, &number)) {
          return OptionError(error, "command must be a code from 0 to 0xFF: " + item);
        }
        parsed.command = static_cast<int>(number);
      } else if (key == "frame") {
        if (!ParseInteger(key_value, 1, std::numeric_limits<int>::max(), &number)) {
          return OptionError(error, "frame must be a frame number from 1: " + item);
        }
        parsed.on_frame = static_cast<int>(number);
      } else if (key == "page") {
        if (!ParseInteger(key_value, 0, 4, &number)) {
          return OptionError(error, "page must be 0 (the header) to 4: " + item);
        }
        parsed.page = static_cast<int>(number);
      } else {
        return kKeyUnknown;
      }
      return 0;
    };
    const RuleFiring firing{&parsed.probability, &parsed.seed, &parsed.count};
    if (const int status = ParseRuleKeys(parts.keys, firing, "command, frame, page, p, seed, count",
                                         error, own_key);
        status != 0) {
      return status;
    }
  }
  if (rule) *rule = parsed;
  return 0;
}

}  // namespace kovrane::sim
