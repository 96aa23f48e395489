// The one integer reader of the command lines and the simulated boards' options: accepted
// forms, the range, and the texts it refuses whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/parse_number.h"

namespace kovrane::platform {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ParseInteger, WholeTextDecimalOrHexadecimalWithinRange) {
  struct Case {
    std::string text;
    // Both bounds are inclusive: -1 passes with low -1, and 255 passes with high 255 while 256
    // fails.
    std::int64_t low, high;
    bool ok;
    // Not compared when ok is false.
    std::int64_t value;
  };
  // The sign comes before the hexadecimal prefix: "-0x10" is -(1 * 16 + 0) = -16, while "0x-5" is
  // refused. "0x1F" is 1 * 16 + 15 = 31. The text 9223372036854775808 is kMax + 1, so it must be
  // refused rather than wrapped or clamped.
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"42", 0, 100, true, 42},
      {"+7", 0, 10, true, 7},
      {"-1", -1, 10, true, -1},
      {"0x1F", 0, 255, true, 31},
      {"0XfF", 0, 255, true, 255},
      {"-0x10", -100, 0, true, -16},
      {"010", 0, 100, true, 10},  // a leading 0 is still decimal
      {"9223372036854775807", kMin, kMax, true, kMax},
      {"-9223372036854775807", kMin, kMax, true, -kMax},
      {"256", 0, 255, false, 0},
      {"-2", -1, 10, false, 0},
      {"9223372036854775808", kMin, kMax, false, 0},
      {"", 0, 10, false, 0},
      {"-", -10, 10, false, 0},
      {"0x", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"5x", 0, 10, false, 0},
      {"0x-5", -10, 10, false, 0},
      {"--5", -10, 10, false, 0},
      {"1e3", 0, 10000, false, 0},
      {"0b101", 0, 10, false, 0},
  };
  for (const Case& c : cases) {
    // No accepted case yields 99, so finding it afterwards shows that a refused text left the
    // output untouched.
    std::int64_t value = 99;
    EXPECT_EQ(ParseInteger(c.text, c.low, c.high, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 99) << '"' << c.text << "\" leaves the value alone on failure";
  }
}

// Unlike ParseInteger, this reader accepts blanks around the number, and an exponent too. It
// refuses "inf", "nan" and "0x10", which the C library's strtod would take.
TEST(ParseReal, DecimalNumbersPaddedWithBlanksNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"12", true, 12},        {" -0.5 ", true, -0.5}, {"+3.25", true, 3.25}, {"1e3", true, 1000},
      {"", false, 0},          {"  ", false, 0},       {"1,5", false, 0},     {"12mm", false, 0},
      {"inf", false, 0},       {"nan", false, 0},      {"--1", false, 0},     {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    double value = 99;
    EXPECT_EQ(ParseReal(c.text, &value), c.ok) << '"' << c.text << '"';
    // The expected values, such as -0.5 and 3.25, are exact in binary, so plain equality needs no
    // tolerance.
    EXPECT_EQ(value, c.ok ? c.value : 99) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kovrane::platform
