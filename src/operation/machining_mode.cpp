// The machining-mode dialog's behaviour: one table ties each control to its setting, in the order
// OK writes them, and a second says which ticks each control needs to be enabled.
#include "operation/machining_mode.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "config/settings.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::operation {
namespace {

using namespace machining_mode;
namespace settings = config::settings;

constexpr int kStringNumberRange = 663;  // "... between %i and %i."

enum class Kind { kCheckBox, kUnsigned, kSigned, kText };

struct Field {
  int control;
  const config::Setting* setting;
  Kind kind;
};

// In the order OK writes them.
constexpr Field kFields[] = {
    {kStartStop, &settings::kStartStopActif, Kind::kCheckBox},
    {kParking, &settings::kParkingStartStop, Kind::kCheckBox},
    {kClampUnclamp, &settings::kBridageActif, Kind::kCheckBox},
    {kInputClamp, &settings::kEntreeBridageActif, Kind::kCheckBox},
    {kInputUnclamp, &settings::kEntreeDebridageActif, Kind::kCheckBox},
    {kOutputClamp, &settings::kSortieBridageActif, Kind::kCheckBox},
    {kOutputUnclamp, &settings::kSortieDebridageActif, Kind::kCheckBox},
    {kInputClampNumber, &settings::kEntreeBridage, Kind::kUnsigned},
    {kInputUnclampNumber, &settings::kEntreeDebridage, Kind::kUnsigned},
    {kOutputClampNumber, &settings::kSortieBridage, Kind::kUnsigned},
    {kOutputUnclampNumber, &settings::kSortieDebridage, Kind::kUnsigned},
    {kIgnoreToolChange, &settings::kIgnorerChgmOutil, Kind::kCheckBox},
    {kRepeat, &settings::kRepeterUsinage, Kind::kCheckBox},
    {kRecurrences, &settings::kNbRepetition, Kind::kSigned},
    {kDuplicate, &settings::kDuplicationActif, Kind::kCheckBox},
    {kDuplicateInX, &settings::kDuplicationX, Kind::kCheckBox},
    {kDuplicateInY, &settings::kDuplicationY, Kind::kCheckBox},
    {kDuplicationsInX, &settings::kNbDuplicationX, Kind::kSigned},
    {kDuplicationsInY, &settings::kNbDuplicationY, Kind::kSigned},
    {kTranslationInXmm, &settings::kXoffsetMm, Kind::kText},
    {kTranslationInYmm, &settings::kYoffsetMm, Kind::kText},
};

// A control is enabled only when every check box it needs is ticked (0: no second one).
struct Dependency {
  int control;
  int needs[2];
};

constexpr Dependency kDependencies[] = {
    {kParking, {kStartStop, 0}},
    {kDuplicateInX, {kDuplicate, 0}},
    {kDuplicateInY, {kDuplicate, 0}},
    {kDuplicationsInX, {kDuplicate, kDuplicateInX}},
    {kTranslationInXmm, {kDuplicate, kDuplicateInX}},
    {kDuplicationsInY, {kDuplicate, kDuplicateInY}},
    {kTranslationInYmm, {kDuplicate, kDuplicateInY}},
    {kRecurrences, {kRepeat, 0}},
    {kInputClamp, {kClampUnclamp, 0}},
    {kInputUnclamp, {kClampUnclamp, 0}},
    {kOutputClamp, {kClampUnclamp, 0}},
    {kOutputUnclamp, {kClampUnclamp, 0}},
    {kInputClampNumber, {kClampUnclamp, kInputClamp}},
    {kInputUnclampNumber, {kClampUnclamp, kInputUnclamp}},
    {kOutputClampNumber, {kClampUnclamp, kOutputClamp}},
    {kOutputUnclampNumber, {kClampUnclamp, kOutputUnclamp}},
};

// The check boxes whose click changes what is enabled; "Ignore tool change" and "Parking" change
// nothing else.
constexpr int kRuleTriggers[] = {kStartStop,    kDuplicate,    kInputClamp,  kInputUnclamp,
                                 kDuplicateInX, kDuplicateInY, kRepeat,      kClampUnclamp,
                                 kOutputClamp,  kOutputUnclamp};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

enum class Entry { kNumber, kOutOfRange, kOther };

// What an edit holds: a number, blanks around it allowed, that fits `Number`; one that does not;
// or any other text, a sign where none belongs ("-5" as a clamping number) included. *value is
// the number, else 0.
template <typename Number>
Entry ReadNumber(const std::string& text, Number* value) {
  *value = 0;
  const std::string_view digits = Trimmed(text);
  const char* const end = digits.data() + digits.size();
  Number number = 0;
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (stop != end) return Entry::kOther;
  if (error == std::errc::result_out_of_range) return Entry::kOutOfRange;
  if (error != std::errc()) return Entry::kOther;
  *value = number;
  return Entry::kNumber;
}

template <typename Number>
Number NumberIn(const std::string& text) {
  Number value;
  ReadNumber(text, &value);
  return value;
}

// When `text` is a number `Number` cannot hold, tells the operator the range and returns false.
template <typename Number>
bool FitsOrTold(const std::string& text) {
  Number unused;
  if (ReadNumber(text, &unused) != Entry::kOutOfRange) return true;
  shell::MessageBox(shell::FormatString(
      kStringNumberRange, {static_cast<std::int64_t>(std::numeric_limits<Number>::min()),
                           static_cast<std::int64_t>(std::numeric_limits<Number>::max())}));
  return false;
}

// The longest prefix of `text` made of digits with at most one separator, no longer than the
// edit keeps.
std::string_view TranslationPrefix(std::string_view text) {
  bool separator_seen = false;
  std::size_t kept = 0;
  for (; kept < text.size() && kept < static_cast<std::size_t>(kTranslationMaxChars); ++kept) {
    const char c = text[kept];
    if (c >= '0' && c <= '9') continue;
    if ((c == '.' || c == ',') && !separator_seen) {
      separator_seen = true;
      continue;
    }
    break;
  }
  return text.substr(0, kept);
}

}  // namespace

void MachiningModeDialog::Open() {
  for (const Field& field : kFields) {
    switch (field.kind) {
      case Kind::kCheckBox:
        view_.SetChecked(field.control, config::ReadInt(*field.setting) != 0);
        break;
      case Kind::kUnsigned:
        // Stored as a dword: a value past INT_MAX reads back negative and shows as it was typed.
        view_.SetText(field.control,
                      std::to_string(static_cast<std::uint32_t>(config::ReadInt(*field.setting))));
        break;
      case Kind::kSigned:
        view_.SetText(field.control, std::to_string(config::ReadInt(*field.setting)));
        break;
      case Kind::kText:
        view_.SetText(field.control, config::ReadText(*field.setting));
        break;
    }
  }
  ApplyEnablingRule();
}

void MachiningModeDialog::OnCheckBoxClicked(int id) {
  for (const int trigger : kRuleTriggers) {
    if (trigger == id) {
      ApplyEnablingRule();
      return;
    }
  }
}

void MachiningModeDialog::OnTranslationChanged(int id) {
  if (id != kTranslationInXmm && id != kTranslationInYmm) return;
  const std::string text = view_.Text(id);
  const std::string_view kept = TranslationPrefix(text);
  if (kept.size() == text.size()) return;
  view_.SetText(id, std::string(kept));
  view_.SetCaretAtEnd(id);
}

int MachiningModeDialog::Ok() {
  if (!NumbersFit()) return kNumberOutOfRange;
  int first_error = 0;
  for (const Field& field : kFields) {
    int error = 0;
    switch (field.kind) {
      case Kind::kCheckBox:
        error = config::WriteInt(*field.setting, view_.Checked(field.control) ? 1 : 0);
        break;
      case Kind::kUnsigned:
        error = config::WriteInt(
            *field.setting, static_cast<int>(NumberIn<std::uint32_t>(view_.Text(field.control))));
        break;
      case Kind::kSigned:
        error = config::WriteInt(*field.setting, NumberIn<int>(view_.Text(field.control)));
        break;
      case Kind::kText:
        error = config::WriteText(*field.setting, view_.Text(field.control));
        break;
    }
    if (first_error == 0) first_error = error;
  }
  return first_error;
}

bool MachiningModeDialog::NumbersFit() {
  for (const Field& field : kFields) {
    bool fits = true;
    if (field.kind == Kind::kUnsigned) fits = FitsOrTold<std::uint32_t>(view_.Text(field.control));
    if (field.kind == Kind::kSigned) fits = FitsOrTold<int>(view_.Text(field.control));
    if (!fits) {
      view_.SelectForCorrection(field.control);
      return false;
    }
  }
  return true;
}

void MachiningModeDialog::ApplyEnablingRule() {
  for (const Dependency& dependency : kDependencies) {
    bool enabled = true;
    for (const int need : dependency.needs) {
      if (need != 0 && !view_.Checked(need)) enabled = false;
    }
    view_.SetEnabled(dependency.control, enabled);
  }
}

}  // namespace kovrane::operation
