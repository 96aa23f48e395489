// Built on from_chars: no locale, no exceptions.
#include "platform/parse_number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kovrane::platform {

bool ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                  std::int64_t* value) {
  bool negative = false;
  // The sign comes off before the prefix is looked for, so "-0x10" is read as -16.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it is parsed as decimal, stops at the "x" and
  // is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Parsing "12a" succeeds but ends at the "a"; comparing the end pointer refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // This bound keeps both the cast and the negation below within the signed range.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  const auto parsed = static_cast<std::int64_t>(magnitude);
  const std::int64_t result = negative ? -parsed : parsed;
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

bool ParseReal(std::string_view text, double* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars takes a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars also accepts "inf" and "nan", hence the check for a finite value.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(parsed)) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace kovrane::platform
