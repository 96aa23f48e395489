// printf-style formatting of string-table texts that is safe for any text. A translated table
// comes from a file the program does not control, so its conversions are never handed to printf
// as they stand: each one is checked against the argument it consumes, and a conversion without
// a matching argument is written out unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kovrane::shell {

class FormatArg {
 public:
  FormatArg(int value) : value_(static_cast<std::int64_t>(value)) {}
  FormatArg(long value) : value_(static_cast<std::int64_t>(value)) {}
  FormatArg(long long value) : value_(static_cast<std::int64_t>(value)) {}
  FormatArg(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
  FormatArg(double value) : value_(value) {}
  FormatArg(char value) : value_(value) {}
  FormatArg(const char* value) : value_(std::string(value ? value : "")) {}
  FormatArg(std::string value) : value_(std::move(value)) {}
  FormatArg(std::string_view value) : value_(std::string(value)) {}

  const std::variant<std::int64_t, double, char, std::string>& value() const { return value_; }

 private:
  std::variant<std::int64_t, double, char, std::string> value_;
};

// Conversions understood: %d %i %u %x %X %o %c %s %f %F %e %E %g %G and %%, with flags
// "-+ #0", a width and a precision (each at most 3 digits), and the length modifiers h, l, ll,
// which are accepted and ignored. An argument of another kind than its conversion is written in
// its own form (a number given to %s is written as a number). Surplus arguments are ignored.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args = {});

// A duration as the program's time texts show it: whole days, then hours, minutes and seconds
// as two digits each. A negative duration counts as 0.
struct TimeSpanParts {
  int days = 0;
  std::string hours, minutes, seconds;
};
TimeSpanParts SplitTimeSpan(double seconds);

}  // namespace kovrane::shell
