// Dialog 338, "Password": the masked edit 1448 with OK and Cancel, the window of the settings
// password that guards the actions able to damage the machine (config/password.h holds the rule).
#pragma once

#include <QDialog>
#include <string>

#include "config/password.h"

class QEventLoop;
class QLabel;
class QLineEdit;

namespace kovrane::gui {

class PasswordDialog : public QDialog, public config::PasswordView {
  Q_OBJECT

 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  ~PasswordDialog() override;

  // A line above the edit (the UI port's password questions); empty hides it.
  void SetPrompt(const QString& prompt);

  // Shows the dialog modally with *typed in the edit and waits for OK or Cancel. After OK the
  // dialog stays on screen, so that a wrong-password message appears over it and the next Ask
  // finds it unchanged; the caller closes it when the rule is done (AskPasswordWithDialog and the
  // Qt UI port's password question do).
  bool Ask(std::string* typed) override;
  // A message box over the dialog with `text` (string 611).
  void ShowWrongPassword(const std::string& text) override;

  // OK while Ask waits only ends its wait; every other ending closes the dialog.
  void done(int result) override;

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  QLabel* prompt_;
  QLineEdit* edit_;
  QEventLoop* loop_ = nullptr;  // Ask's loop while it waits for the operator
  bool accepted_ = false;
};

// Runs the settings-password rule with dialog 338 over `parent`: true when the protected action
// may go on (no password set, or the operator typed it); false when the operator cancelled.
bool AskPasswordWithDialog(QWidget* parent);

}  // namespace kovrane::gui
