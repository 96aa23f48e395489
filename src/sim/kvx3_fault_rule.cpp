// The text form of fault rules, as kvx3-sim and kovrane-cli take them on their command lines:
// KIND[=VALUE][@key=value,...], for example "nak=0x82@frame=100" or
// "silence@command=0x1d,p=0.01,seed=3".
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "sim/kvx3_simulator.h"

namespace kovrane::sim {
namespace {

// Decimal or 0x hexadecimal, optionally negative; the whole text must be the number.
bool ParseInteger(const std::string& text, long long* value) {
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
    const char c = text[i];
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return false;
  }
  errno = 0;
  const long long magnitude = std::strtoll(text.c_str() + start, nullptr, base);
  if (errno == ERANGE) return false;
  *value = negative ? -magnitude : magnitude;
  return true;
}

bool ParseInRange(const std::string& text, long long low, long long high, long long* value) {
  return ParseInteger(text, value) && *value >= low && *value <= high;
}

bool ParseProbability(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && *value >= 0.0 && *value <= 1.0;
}

int Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return EINVAL;
}

}  // namespace

int ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error) {
  FaultRule parsed;
  const std::size_t at = text.find('@');
  const std::string head = text.substr(0, at);
  const std::size_t equals = head.find('=');
  const std::string kind = head.substr(0, equals);
  const bool has_value = equals != std::string::npos;
  const std::string value = has_value ? head.substr(equals + 1) : std::string();

  long long number = 0;
  if (kind == "nak") {
    parsed.kind = FaultKind::kNak;
    if (has_value) {
      if (!ParseInRange(value, 0, 255, &number)) {
        return Fail(error, "nak needs a code from 0 to 0xFF: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "fault") {
    parsed.kind = FaultKind::kFaultReport;
    if (!has_value || !ParseInRange(value, 0, 0xFFFF, &number)) {
      return Fail(error, "fault needs a fault word from 0 to 0xFFFF: " + text);
    }
    parsed.fault_word = static_cast<std::uint16_t>(number);
  } else if (kind == "broken") {
    parsed.kind = FaultKind::kBrokenReply;
    if (has_value) {
      if (!ParseInRange(value, 0, std::numeric_limits<int>::max(), &number)) {
        return Fail(error, "broken needs a number of bytes kept: " + text);
      }
      parsed.keep_bytes = static_cast<int>(number);
    }
  } else if (kind == "refusepage") {
    parsed.kind = FaultKind::kRefusePage;
    parsed.code = 0x15;  // a NAK where the loader should have said 'p'
    if (has_value) {
      if (!ParseInRange(value, 0, 255, &number)) {
        return Fail(error, "refusepage needs a byte from 0 to 0xFF: " + text);
      }
      parsed.code = static_cast<std::uint8_t>(number);
    }
  } else if (kind == "silence" || kind == "wrongsum" || kind == "stuckfull" || kind == "door" ||
             kind == "vanish") {
    if (has_value) return Fail(error, kind + " takes no value: " + text);
    parsed.kind = kind == "silence"     ? FaultKind::kSilence
                  : kind == "wrongsum"  ? FaultKind::kWrongSum
                  : kind == "stuckfull" ? FaultKind::kStuckFull
                  : kind == "door"      ? FaultKind::kDoorOpen
                                        : FaultKind::kVanish;
  } else {
    return Fail(error, "unknown fault kind \"" + kind +
                           "\" (nak, fault, silence, broken, wrongsum, stuckfull, door, "
                           "vanish, refusepage)");
  }

  if (at != std::string::npos) {
    const std::string keys = text.substr(at + 1);
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = keys.find(',', start);
      const std::string item =
          keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) return Fail(error, "expected key=value, got \"" + item + "\"");
      const std::string key = item.substr(0, eq);
      const std::string key_value = item.substr(eq + 1);
      if (key == "command") {
        if (!ParseInRange(key_value, 0, 255, &number)) {
          return Fail(error, "command must be a code from 0 to 0xFF: " + item);
        }
        parsed.command = static_cast<int>(number);
      } else if (key == "frame") {
        if (!ParseInRange(key_value, 1, std::numeric_limits<int>::max(), &number)) {
          return Fail(error, "frame must be a frame number from 1: " + item);
        }
        parsed.on_frame = static_cast<int>(number);
      } else if (key == "page") {
        if (!ParseInRange(key_value, 0, 4, &number)) {
          return Fail(error, "page must be 0 (the header) to 4: " + item);
        }
        parsed.page = static_cast<int>(number);
      } else if (key == "p") {
        if (!ParseProbability(key_value, &parsed.probability)) {
          return Fail(error, "p must be a probability from 0 to 1: " + item);
        }
      } else if (key == "seed") {
        if (!ParseInRange(key_value, 0, std::numeric_limits<std::uint32_t>::max(), &number)) {
          return Fail(error, "seed must be a 32-bit number: " + item);
        }
        parsed.seed = static_cast<std::uint32_t>(number);
      } else if (key == "count") {
        if (!ParseInRange(key_value, -1, std::numeric_limits<int>::max(), &number) || number == 0) {
          return Fail(error, "count must be -1 (for ever) or at least 1: " + item);
        }
        parsed.count = static_cast<int>(number);
      } else {
        return Fail(error, "unknown key \"" + key + "\" (command, frame, page, p, seed, count)");
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (rule) *rule = parsed;
  return 0;
}

}  // namespace kovrane::sim
