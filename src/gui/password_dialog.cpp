// Dialog 338 over the settings-password rule. The rule (config::AskSettingsPassword) asks, checks
// and asks again; the dialog waits in an event loop of its own rather than in exec(), because
// exec() hides the dialog on OK while the rule has yet to say whether the text was right.
#include "gui/password_dialog.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::gui {

PasswordDialog::PasswordDialog(QWidget* parent)
    : QDialog(parent), prompt_(new QLabel(this)), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("d338"));
  setWindowTitle(QStringLiteral("Password"));
  setModal(true);

  prompt_->hide();
  edit_->setObjectName(QStringLiteral("c1448"));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMinimumWidth(300);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("c1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("c2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

PasswordDialog::~PasswordDialog() {
  if (loop_) loop_->quit();
}

void PasswordDialog::SetPrompt(const QString& prompt) {
  prompt_->setText(prompt);
  prompt_->setVisible(!prompt.isEmpty());
}

bool PasswordDialog::Ask(std::string* typed) {
  edit_->setText(QString::fromStdString(*typed));
  edit_->selectAll();
  accepted_ = false;
  if (!isVisible()) show();
  raise();
  activateWindow();
  edit_->setFocus();

  const QPointer<PasswordDialog> alive(this);
  QEventLoop loop;
  loop_ = &loop;
  loop.exec(QEventLoop::DialogExec);
  if (!alive) return false;  // destroyed with its parent meanwhile
  loop_ = nullptr;
  if (!accepted_) return false;
  *typed = edit_->text().toStdString();
  return true;
}

void PasswordDialog::ShowWrongPassword(const std::string& text) {
  QMessageBox box(QMessageBox::Warning,
                  QString::fromStdString(shell::LoadString(shell::kStringApplicationTitle)),
                  QString::fromStdString(text), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  edit_->setFocus();
}

void PasswordDialog::done(int result) {
  if (loop_) {
    accepted_ = result == Accepted;
    loop_->quit();
    if (accepted_) {
      setResult(result);
      return;
    }
  }
  QDialog::done(result);
}

// Hidden by anything but done() (its parent closing, say) while Ask waits: that is a Cancel. A
// window system's hide (minimising) is not.
void PasswordDialog::hideEvent(QHideEvent* event) {
  if (loop_ && !event->spontaneous()) loop_->quit();
  QDialog::hideEvent(event);
}

bool AskPasswordWithDialog(QWidget* parent) {
  PasswordDialog dialog(parent);
  const bool accepted = config::AskSettingsPassword(dialog);
  dialog.hide();
  return accepted;
}

}  // namespace kovrane::gui
