// The "Machining mode" window (dialog 329): the Qt view of operation::MachiningModeDialog. It
// only lays out the controls, named "c" + their numbers, and forwards check box clicks, edits of
// the translations and the two buttons to the logic, which reads and writes the settings store.
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "operation/machining_mode.h"

class QCheckBox;
class QLineEdit;

namespace kovrane::gui {

class MachiningModeDialog : public QDialog, public operation::MachiningModeView {
  Q_OBJECT

 public:
  // Built already filled from the store: exec() it, or show() it without a modal loop.
  explicit MachiningModeDialog(QWidget* parent = nullptr);

  bool Checked(int id) const override;
  void SetChecked(int id, bool checked) override;
  std::string Text(int id) const override;
  void SetText(int id, const std::string& text) override;
  void SetEnabled(int id, bool enabled) override;
  void SetCaretAtEnd(int id) override;
  void SelectForCorrection(int id) override;

  // "OK": writes every value, then closes; a number too large for its value keeps the dialog open
  // instead, with the message over it. Closing any other way (Cancel, Escape, the window's close
  // button) writes nothing.
  void accept() override;
  void reject() override;

 private:
  QCheckBox* AddCheckBox(int id, const QString& text);
  QLineEdit* AddEdit(int id);
  QWidget* Control(int id) const;

  std::map<int, QCheckBox*> check_boxes_;
  std::map<int, QLineEdit*> edits_;
  operation::MachiningModeDialog logic_{*this};
};

// Opens the dialog modally over `parent`; true when the operator pressed OK.
bool RunMachiningModeDialog(QWidget* parent);

// Shows the dialog without a modal loop (for pictures of it); it deletes itself when closed.
MachiningModeDialog* ShowMachiningModeDialog(QWidget* parent);

}  // namespace kovrane::gui
