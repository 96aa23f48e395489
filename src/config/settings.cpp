/*
 * Turns a setting's table entry into a store key and value name, then reads or writes the value
 * there with the type the caller wants. Reads fall back to a default when the store has no value
 * of the right kind; writes pass the store's error code back. Reals have no kind of their own:
 * they go through the text functions, formatted on the way in and parsed on the way out. No state
 * is held here. The start-up import and the reverse lookup from a stored name to its table entry
 * work from the same table.
 */
#include "config/settings.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "config/registry_file.h"
#include "config/settings_store.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::config {
namespace {

constexpr std::string_view kIndexMark = "%i";

// A value of another kind counts as absent, so a string stored where a dword is expected gives the
// default. *value may be filled even when this returns false.
bool Stored(const Setting& setting, int index, RegistryValue::Kind kind, RegistryValue* value) {
  return ReadStoredValue(SectionKey(setting), ValueName(setting, index), value) &&
         value->kind == kind;
}

int ParseInt(std::string_view text) {
  int value = 0;
  // On failure from_chars leaves value alone, so an empty default reads as 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int Write(const Setting& setting, int index, RegistryValue value) {
  if (setting.outside_profile) return err::kInternal;  // read only
  // Callers fill in only kind and content; the name, index included, is set here.
  value.name = ValueName(setting, index);
  return WriteStoredValue(SectionKey(setting), std::move(value));
}

}  // namespace

std::string ProfileKey() {
  return "HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\" + shell::LoadString(shell::kStringApplicationTitle);
}

std::string SectionKey(const Setting& setting) {
  // Such a section is already a whole key and takes no profile prefix.
  if (setting.outside_profile) return std::string(setting.section);
  return ProfileKey() + "\\" + std::string(setting.section);
}

std::string ValueName(const Setting& setting, int index) {
  std::string name(setting.name);
  const std::size_t mark = name.find(kIndexMark);
  // "Outil%i_Present" with index 3 gives "Outil3_Present"; a name without the mark ignores the
  // index.
  if (mark != std::string::npos) name.replace(mark, kIndexMark.size(), std::to_string(index));
  return name;
}

int ReadIntOr(const Setting& setting, int fallback, int index) {
  RegistryValue value;
  if (!Stored(setting, index, RegistryValue::Kind::kDword, &value)) return fallback;
  // Undoes the cast in WriteInt: -1 is stored as ffffffff and comes back as -1.
  return static_cast<int>(value.dword);
}

int ReadInt(const Setting& setting, int index) {
  return ReadIntOr(setting, ParseInt(setting.fallback), index);
}

std::string ReadTextOr(const Setting& setting, const std::string& fallback, int index) {
  RegistryValue value;
  if (!Stored(setting, index, RegistryValue::Kind::kString, &value)) return fallback;
  return value.text;
}

std::string ReadText(const Setting& setting, int index) {
  return ReadTextOr(setting, std::string(setting.fallback), index);
}

double ReadRealOr(const Setting& setting, double fallback, int index) {
  // The default is rounded to six decimals like a stored real: 0.12345678 becomes 0.123457.
  return ParseDecimalText(ReadTextOr(setting, FormatReal(fallback), index));
}

double ReadReal(const Setting& setting, int index) {
  return ParseDecimalText(ReadText(setting, index));
}

int WriteInt(const Setting& setting, int value, int index) {
  RegistryValue stored;
  stored.kind = RegistryValue::Kind::kDword;
  stored.dword = static_cast<std::uint32_t>(value);
  return Write(setting, index, std::move(stored));
}

int WriteText(const Setting& setting, const std::string& value, int index) {
  RegistryValue stored;
  // The kind stays at its initial kString.
  stored.text = value;
  return Write(setting, index, std::move(stored));
}

int WriteReal(const Setting& setting, double value, int index) {
  return WriteText(setting, FormatReal(value), index);
}

double ParseDecimalText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string number;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    // from_chars refuses a leading "+", so only the minus is copied.
    if (text[i] == '-') number.push_back('-');
    ++i;
  }
  bool separator = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number.push_back(c);
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
      // from_chars knows only the point, so "1,5 mm" is collected as "1.5".
      number.push_back('.');
    } else {
      break;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Reached with no digits, as for "-" or ".", and also when the number is out of a double's
  // range.
  if (error != std::errc()) return 0;
  return value;
}

double ParseCalibrationText(std::string_view text) {
  std::string number;
  bool negative = false;
  bool separator = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      number.push_back(c);
    } else if ((c == '.' || c == ',') && !separator) {
      separator = true;
      number.push_back('.');
    } else if (c == '-') {
      // Kept apart from the digits because it may come after them: "12-3,5" gives -123.5.
      negative = true;
    }
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc()) return 0;
  return negative ? -value : value;
}

std::string FormatReal(double value) {
  // Room for the largest double, which has 309 digits before the point.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (error != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

int ImportRegconfIfNeeded(const std::string& program_directory,
                          std::vector<std::string>* problems) {
  if (ReadInt(settings::kRegconfAjoute) == 1) return 0;
  // The name is appended as is, so program_directory must end with a separator. Until the store
  // holds 1 for the flag, each call merges the file over the stored values again.
  const int result = ImportRegistryFile(program_directory + "regconf", problems);
  // No defaults file beside the program: nothing to import.
  return result == err::kFileNotFound ? 0 : result;
}

const Setting* FindSetting(std::string_view section, std::string_view name, int* index) {
  for (const Setting* setting : settings::kAll) {
    if (!EqualNames(setting->section, section)) continue;
    const std::string_view pattern = setting->name;
    const std::size_t mark = pattern.find(kIndexMark);
    if (mark == std::string_view::npos) {
      if (EqualNames(pattern, name)) {
        if (index) *index = 0;
        return setting;
      }
      continue;
    }
    const std::string_view prefix = pattern.substr(0, mark);
    const std::string_view suffix = pattern.substr(mark + kIndexMark.size());
    // The strict length test leaves at least one character for the index and keeps prefix and
    // suffix from overlapping.
    if (name.size() <= prefix.size() + suffix.size() ||
        !EqualNames(name.substr(0, prefix.size()), prefix) ||
        !EqualNames(name.substr(name.size() - suffix.size()), suffix)) {
      continue;
    }
    // For "Outil12_Present" the prefix takes 5 characters and the suffix 8 of the 15, leaving
    // "12".
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole middle part must be a number that fits an int; "1x" stops early and the search
    // goes on.
    if (error == std::errc() && end == digits.data() + digits.size()) {
      if (index) *index = value;
      return setting;
    }
  }
  return nullptr;
}

}  // namespace kovrane::config
