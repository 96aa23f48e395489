// The machining-mode dialog's behaviour: one table ties each control to its setting, in the order
// OK writes them, and a second says which ticks each control needs to be enabled.
#include "operation/machining_mode.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "config/settings.h"

namespace kovrane::operation {
namespace {

using namespace machining_mode;
namespace settings = config::settings;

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

// The number an edit holds, blanks around it allowed; 0 for any other text, a sign where none
// belongs ("-5" as a clamping number) and a number out of range included.
template <typename Number>
Number NumberIn(const std::string& text) {
  const std::string_view digits = Trimmed(text);
  Number value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  return error == std::errc() && stop == end ? value : 0;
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
