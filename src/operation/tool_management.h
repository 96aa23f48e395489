// The tool-management dialog (dialog 1300): four tool rows, each with a change button, a radio
// button marking the active tool, a measure button and the tool's X and Z gauge values, under a
// row of buttons (homing, parking, dashboard) that do nothing yet. Its texts come from the
// language table (config/rc_langue.h), "FR" being the language it asks for.
//
// The dialog keeps the eight edits' values as numbers and exchanges them with the edits as the
// framework's dialog data exchange does: taking them validates every edit, showing them rewrites
// all eight. The window (src/gui) implements ToolManagementView, whose controls are named by their
// numbers, and forwards its clicks and edits.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "config/rc_langue.h"

namespace kovrane::operation {

namespace tool_management {

inline constexpr int kHomeButton = 10000;
inline constexpr int kParkingButton = 10001;
inline constexpr int kDashboardButton = 10002;
inline constexpr int kOkButton = 1;

// Header labels.
inline constexpr int kToolChangeLabel = 10018;
inline constexpr int kActiveToolLabel = 10019;
inline constexpr int kToolNumberLabel = 10020;
inline constexpr int kToolMeasureLabel = 10021;
inline constexpr int kXGaugeLabel = 10023;
inline constexpr int kZGaugeLabel = 10024;

inline constexpr int kRows = 4;

struct Row {
  int change_button, radio, label, measure_button, x_edit, x_unit, z_edit, z_unit;
};

inline constexpr std::array<Row, kRows> kToolRows = {{
    {10007, 10011, 10025, 10003, 10015, 10027, 10022, 10026},
    {10008, 10012, 10028, 10004, 10016, 10029, 10031, 10030},
    {10009, 10013, 10032, 10005, 10017, 10033, 10035, 10034},
    {10010, 10014, 10036, 10006, 10039, 10037, 10040, 10038},
}};

// The characters a gauge edit holds.
inline constexpr int kGaugeMaxChars = 9;

inline constexpr const char* kLanguageCodes[] = {"FR", "EN"};

}  // namespace tool_management

// The window's side. Texts are UTF-8.
class ToolManagementView {
 public:
  virtual ~ToolManagementView() = default;
  virtual void SetTitle(const std::string& text) = 0;
  virtual void SetText(int id, const std::string& text) = 0;  // a label, a button or an edit
  virtual std::string Text(int id) const = 0;                  // an edit
  virtual void SetMaxLength(int id, int characters) = 0;      // an edit
  virtual bool Checked(int id) const = 0;                      // a radio button
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void SetEnabled(int id, bool enabled) = 0;  // an edit
  virtual void SetCaretAtEnd(int id) = 0;             // an edit
  virtual void SelectForCorrection(int id) = 0;       // an edit: focused, its text selected
};

class CDlg_gestion_outil {
 public:
  // `program_directory`: where the language file lies (empty: the program directory).
  explicit CDlg_gestion_outil(ToolManagementView& view, std::string program_directory = {})
      : view_(view), language_(std::move(program_directory)) {}

  // Shows the values, unchecks the radios, limits the edits and sets every text.
  void Open();
  // A click on control `id`: a row's change, measure or radio button.
  void OnClicked(int id);
  // The text of gauge edit `id` changed: it keeps digits, one separator ("," becomes ".") and a
  // leading "-", cut at the first other character; a changed text is written back with the caret
  // at its end.
  void OnGaugeChanged(int id);
  // "OK": true when every edit holds a number; otherwise the operator was told and the dialog
  // stays open.
  bool Ok();

  const config::CRCLangue& language() const { return language_; }

 private:
  bool TakeValues();
  void ShowValues();
  void SetRowEdits(const tool_management::Row& row, bool enabled);

  ToolManagementView& view_;
  config::CRCLangue language_;
  int selector_ = 0;
  // The gauge values of each tool as stored: nothing sets them yet, so a measure shows 0.
  std::array<double, tool_management::kRows> stored_x_mm_{}, stored_z_mm_{};
  // The edits' values, by row.
  std::array<double, tool_management::kRows> x_mm_{}, z_mm_{};
};

}  // namespace kovrane::operation
