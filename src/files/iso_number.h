// The value of a number word in an ISO program: the text after a letter, made of the characters
// "0"-"9", "+", ",", "-" and ".", read as the C library's decimal conversion to a 32-bit float
// reads it (strtof in the "C" locale): an optional sign, digits with an optional ".", and it
// stops at the first character that does not fit ("1,5" is 1, "1.2.3" is 1.2). A run with no
// digit before that stop ("--5", ".", "-.-") converts nothing: that word has no value.
//
// Nearly every number of a program has a few digits and at most ten decimals. Those take an
// exact path: the digits as an integer below 2^24 and a power of ten up to 10^10 are both exact
// floats, so one IEEE division gives the correctly rounded value. Anything else goes through
// std::from_chars, which rounds correctly too; both agree with strtof bit for bit.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace kovrane::files {

// True for the characters a number word is made of.
constexpr bool IsIsoNumberChar(unsigned char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == ',' || c == '-' || c == '.';
}

struct IsoNumber {
  float value = 0;
  // Of the whole run of number characters; 0 when the conversion takes no digit from it, so
  // that one test tells a word without a value.
  std::size_t length = 0;
};

// Reads the number word at `p` (up to `end`): the run of number characters that starts there
// and the value its text converts to.
inline IsoNumber ReadIsoNumber(const char* p, const char* end) {
  const char* const start = p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* const digits = p;
  std::uint64_t mantissa = 0;  // exact while there are at most 19 digits
  for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  std::size_t count = static_cast<std::size_t>(p - digits);
  std::size_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    decimals = static_cast<std::size_t>(p - fraction);
    count += decimals;
  }
  const char* const text_end = p;
  while (p < end && IsIsoNumberChar(static_cast<unsigned char>(*p))) ++p;

  IsoNumber number;
  if (count == 0) return number;  // no conversion (strtof gives +0 whatever the sign)
  number.length = static_cast<std::size_t>(p - start);
  float value;
  if (count <= 19 && mantissa <= (1u << 24) && decimals <= 10) {
    static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                        1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    value = static_cast<float>(mantissa) / kPowers[decimals];
  } else {
    // The digits (with the "." and its decimals) run from `digits` to `text_end`, exactly the
    // form from_chars reads.
    value = 0.0f;
    std::from_chars(digits, text_end, value, std::chars_format::fixed);
  }
  number.value = negative ? -value : value;
  return number;
}

// The value of `length` number characters.
inline float ParseIsoNumber(const char* text, std::size_t length) {
  return ReadIsoNumber(text, text + length).value;
}

}  // namespace kovrane::files
