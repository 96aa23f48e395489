// The tool-management dialog's behaviour: the texts of every control from the language table, the
// rows' buttons, and the gauge edits' filter and number exchange.
#include "operation/tool_management.h"

#include <cstdio>

#include "platform/parse_number.h"
#include "platform/trace.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::operation {
namespace {

using namespace tool_management;

// The framework's text when an edit does not hold a number.
constexpr int kStringEnterANumber = 61715;

struct ControlText {
  int control;
  const char* identifier;
};

constexpr ControlText kHeaderTexts[] = {
    {kHomeButton, "IDS_POM"},
    {kParkingButton, "IDS_RETOUR_PKING"},
    {kDashboardButton, "IDS_TDB"},
    {kToolChangeLabel, "IDS_CHGT_OUTIL"},
    {kActiveToolLabel, "IDS_OUTIL_ACTIF"},
    {kToolNumberLabel, "IDS_NUMERO_OUTIL"},
    {kToolMeasureLabel, "IDS_MESURE_OUTIL"},
    {kXGaugeLabel, "IDS_VALEUR_X"},
    {kZGaugeLabel, "IDS_VALEUR_Z"},
};

// Edits in the order the values are exchanged: the rows' X edits, then their Z edits.
std::array<int, 2 * kRows> GaugeEdits() {
  std::array<int, 2 * kRows> edits{};
  for (int row = 0; row < kRows; ++row) {
    edits[row] = kToolRows[row].x_edit;
    edits[kRows + row] = kToolRows[row].z_edit;
  }
  return edits;
}

std::string ShownValue(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// What a gauge edit keeps of `text`: at most kGaugeMaxChars characters of digits, one separator
// written ".", and a "-" only in front.
std::string GaugePrefix(const std::string& text) {
  std::string kept;
  bool separator_seen = false;
  for (std::size_t i = 0; i < text.size() && i < static_cast<std::size_t>(kGaugeMaxChars); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (c == '-' && i == 0)) {
      kept += c;
    } else if ((c == '.' || c == ',') && !separator_seen) {
      separator_seen = true;
      kept += '.';
    } else {
      break;
    }
  }
  return kept;
}

}  // namespace

void CDlg_gestion_outil::Open() {
  ShowValues();
  selector_ = 0;
  for (const Row& row : kToolRows) view_.SetChecked(row.radio, false);
  for (const int edit : GaugeEdits()) view_.SetMaxLength(edit, kGaugeMaxChars);

  const std::string code = kLanguageCodes[selector_];
  if (!language_.ChargerLangue(code) && language_.error() != config::language_file::kNotFound) {
    platform::Trace(language_.file_path() + ": " + language_.ErrorText() + "\n");
  }
  const auto text = [&](const std::string& identifier) {
    return language_.LireTexte(code, identifier);
  };
  view_.SetTitle(text("IDS_STRING129"));
  for (const ControlText& header : kHeaderTexts) view_.SetText(header.control, text(header.identifier));
  for (int n = 1; n <= kRows; ++n) {
    const Row& row = kToolRows[n - 1];
    const std::string suffix = std::to_string(n);
    view_.SetText(row.label, text("IDS_NOM_OUTIL_" + suffix));
    view_.SetText(row.change_button, text("IDS_CHGT_OUTIL_" + suffix));
    view_.SetText(row.measure_button, text("IDS_MESURE_OUTIL_" + suffix));
    view_.SetText(row.x_unit, text("IDS_MM"));
    view_.SetText(row.z_unit, text("IDS_MM"));
  }
  view_.SetText(kOkButton, text("IDS_OK"));
}

void CDlg_gestion_outil::OnClicked(int id) {
  for (int n = 0; n < kRows; ++n) {
    const Row& row = kToolRows[n];
    if (id == row.change_button) {
      view_.SetChecked(row.radio, false);
      SetRowEdits(row, true);
    } else if (id == row.measure_button) {
      // The other rows' edits are rewritten from the values last taken, not from what they show.
      x_mm_[n] = stored_x_mm_[n];
      z_mm_[n] = stored_z_mm_[n];
      view_.SetChecked(row.radio, true);
      SetRowEdits(row, false);
      ShowValues();
    } else if (id == row.radio) {
      const bool was_checked = view_.Checked(row.radio);
      TakeValues();  // a refused value was told; the radio toggles all the same
      view_.SetChecked(row.radio, !was_checked);
      SetRowEdits(row, was_checked);
      ShowValues();
    }
  }
}

void CDlg_gestion_outil::OnGaugeChanged(int id) {
  const std::string text = view_.Text(id);
  const std::string kept = GaugePrefix(text);
  if (kept == text) return;
  view_.SetText(id, kept);
  view_.SetCaretAtEnd(id);
}

bool CDlg_gestion_outil::Ok() { return TakeValues(); }

bool CDlg_gestion_outil::TakeValues() {
  const auto edits = GaugeEdits();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    double value = 0;
    if (!platform::ParseReal(view_.Text(edits[i]), &value)) {
      shell::MessageBox(shell::LoadString(kStringEnterANumber));
      view_.SelectForCorrection(edits[i]);
      return false;
    }
    (i < kRows ? x_mm_[i] : z_mm_[i - kRows]) = value;
  }
  return true;
}

void CDlg_gestion_outil::ShowValues() {
  for (int n = 0; n < kRows; ++n) {
    view_.SetText(kToolRows[n].x_edit, ShownValue(x_mm_[n]));
    view_.SetText(kToolRows[n].z_edit, ShownValue(z_mm_[n]));
  }
}

void CDlg_gestion_outil::SetRowEdits(const Row& row, bool enabled) {
  view_.SetEnabled(row.x_edit, enabled);
  view_.SetEnabled(row.z_edit, enabled);
}

}  // namespace kovrane::operation
