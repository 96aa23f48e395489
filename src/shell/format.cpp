#include "shell/format.h"

#include <cstdio>
#include <vector>

namespace kovrane::shell {
namespace {

constexpr std::string_view kFlags = "-+ #0";
constexpr std::string_view kIntegerConversions = "diuxXoc";
constexpr std::string_view kRealConversions = "fFeEgG";

// One conversion of the format, split into its parts.
struct Spec {
  std::string flags_width_precision;  // between '%' and the conversion letter, modifiers dropped
  char conversion = 0;
  std::size_t length = 0;  // characters of the format it covers, '%' included
};

// Parses the conversion starting at format[0] == '%'. False when it is not a valid one.
bool ParseSpec(std::string_view format, Spec* spec) {
  std::size_t i = 1;
  while (i < format.size() && kFlags.find(format[i]) != std::string_view::npos) ++i;
  auto digits = [&](std::size_t max) {
    const std::size_t start = i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    return i - start <= max;
  };
  if (!digits(3)) return false;
  if (i < format.size() && format[i] == '.') {
    ++i;
    if (!digits(3)) return false;
  }
  spec->flags_width_precision = std::string(format.substr(1, i - 1));
  while (i < format.size() && (format[i] == 'h' || format[i] == 'l')) ++i;
  if (i >= format.size()) return false;
  spec->conversion = format[i];
  spec->length = i + 1;
  return spec->conversion == '%' || spec->conversion == 's' ||
         kIntegerConversions.find(spec->conversion) != std::string_view::npos ||
         kRealConversions.find(spec->conversion) != std::string_view::npos;
}

// The flags and precision that printf defines for `conversion`; the others are dropped
// because they would make the call undefined.
std::string SafeMiddle(const std::string& middle, char conversion) {
  std::string safe;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    const char c = middle[i];
    if (c == '.' && conversion == 'c') break;  // no precision for a character
    if (c == '#' && std::string_view("dicsu").find(conversion) != std::string_view::npos) continue;
    if (c == '0' && (conversion == 'c' || conversion == 's') &&
        (safe.empty() || kFlags.find(safe.back()) != std::string_view::npos)) {
      continue;  // the zero flag, not a digit of the width
    }
    safe.push_back(c);
  }
  return safe;
}

template <typename T>
void AppendPrintf(std::string* out, const std::string& middle, const char* length, char conversion,
                  T value) {
  std::string format(1, '%');
  format.append(SafeMiddle(middle, conversion)).append(length).push_back(conversion);
  const int size = std::snprintf(nullptr, 0, format.c_str(), value);
  if (size <= 0) return;
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  out->append(buffer.data(), static_cast<std::size_t>(size));
}

// Writes `arg` for `spec`, in the conversion's form when the kinds agree, else in its own.
void AppendArg(std::string* out, const Spec& spec, const FormatArg& arg) {
  const std::string& middle = spec.flags_width_precision;
  const char conversion = spec.conversion;
  const bool wants_integer =
      conversion != 'c' && kIntegerConversions.find(conversion) != std::string_view::npos;
  const bool wants_real = kRealConversions.find(conversion) != std::string_view::npos;
  const auto& value = arg.value();

  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (conversion == 'c') {
      AppendPrintf(out, middle, "", 'c', static_cast<int>(static_cast<unsigned char>(*integer)));
    } else if (wants_real) {
      AppendPrintf(out, middle, "", conversion, static_cast<double>(*integer));
    } else {
      AppendPrintf(out, middle, "ll", wants_integer ? conversion : 'd',
                   static_cast<long long>(*integer));
    }
  } else if (const auto* real = std::get_if<double>(&value)) {
    AppendPrintf(out, middle, "", wants_real ? conversion : 'f', *real);
  } else if (const auto* character = std::get_if<char>(&value)) {
    AppendPrintf(out, middle, "", wants_integer ? conversion : 'c',
                 static_cast<int>(static_cast<unsigned char>(*character)));
  } else {
    AppendPrintf(out, middle, "", 's', std::get<std::string>(value).c_str());
  }
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  const FormatArg* next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    Spec spec;
    if (!ParseSpec(format.substr(percent), &spec)) {
      out.push_back('%');  // not a conversion: the '%' stands for itself
      i = percent + 1;
      continue;
    }
    if (spec.conversion == '%') {
      out.push_back('%');
    } else if (next != args.end()) {
      AppendArg(&out, spec, *next++);
    } else {
      out.append(format.substr(percent, spec.length));  // missing argument: shown as written
    }
    i = percent + spec.length;
  }
  return out;
}

TimeSpanParts SplitTimeSpan(double seconds) {
  const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
  auto two_digits = [](long long value) { return FormatText("%02i", {value}); };
  TimeSpanParts parts;
  parts.days = static_cast<int>(total / 86400);
  parts.hours = two_digits(total / 3600 % 24);
  parts.minutes = two_digits(total / 60 % 60);
  parts.seconds = two_digits(total % 60);
  return parts;
}

}  // namespace kovrane::shell
