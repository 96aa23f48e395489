// The tool-management window (dialog 1300): the Qt view of operation::CDlg_gestion_outil. It lays
// out the controls, named "c" + their numbers, in a grid of one header row and four tool rows, and
// forwards clicks, gauge edits and OK to the logic, which gives every text from the language file.
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "operation/tool_management.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kovrane::gui {

class ToolManagementDialog : public QDialog, public operation::ToolManagementView {
  Q_OBJECT

 public:
  // Built already open; `program_directory` is where the language file lies (empty: the
  // program directory).
  explicit ToolManagementDialog(QWidget* parent = nullptr, const std::string& program_directory = {});

  void SetTitle(const std::string& text) override;
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void SetMaxLength(int id, int characters) override;
  bool Checked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void SetEnabled(int id, bool enabled) override;
  void SetCaretAtEnd(int id) override;
  void SelectForCorrection(int id) override;

  // "OK": closes when every edit holds a number, else stays open with the message over it.
  void accept() override;

 private:
  QAbstractButton* AddButton(int id, QAbstractButton* button);
  QLineEdit* AddEdit(int id);
  QLabel* AddLabel(int id);

  std::map<int, QAbstractButton*> buttons_;
  std::map<int, QLineEdit*> edits_;
  std::map<int, QLabel*> labels_;
  operation::CDlg_gestion_outil logic_;
};

// Opens the dialog modally over `parent`; true when the operator pressed OK.
bool RunToolManagementDialog(QWidget* parent);

}  // namespace kovrane::gui
