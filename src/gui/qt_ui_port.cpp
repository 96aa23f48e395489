// The Qt UI port. Each question is a modal Qt dialog run on the GUI thread; a caller on another
// thread waits for the answer through a blocking queued call on an object of the GUI thread.
#include "gui/qt_ui_port.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <utility>

#include "gui/gui_thread.h"
#include "gui/password_dialog.h"
#include "gui/wait_bar_widget.h"

namespace kovrane::gui {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// The caption of dialog 338, which the port's password question borrows.
constexpr QLatin1StringView kPasswordCaption("Password");

QMessageBox::StandardButtons QtButtons(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return QMessageBox::Ok;
    case MessageButtons::kOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::kYesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::kRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::StandardButton QtButton(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::kOk: return QMessageBox::Ok;
    case MessageAnswer::kCancel: return QMessageBox::Cancel;
    case MessageAnswer::kYes: return QMessageBox::Yes;
    case MessageAnswer::kNo: return QMessageBox::No;
    case MessageAnswer::kRetry: return QMessageBox::Retry;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon QtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kNone: return QMessageBox::NoIcon;
    case MessageIcon::kError: return QMessageBox::Critical;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kQuestion: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// A box closed without a button (by the window manager) declines, as Escape would.
MessageAnswer AnswerOf(QMessageBox::StandardButton button, MessageButtons buttons) {
  switch (button) {
    case QMessageBox::Ok: return MessageAnswer::kOk;
    case QMessageBox::Cancel: return MessageAnswer::kCancel;
    case QMessageBox::Yes: return MessageAnswer::kYes;
    case QMessageBox::No: return MessageAnswer::kNo;
    case QMessageBox::Retry: return MessageAnswer::kRetry;
    default: return platform::RefusalAnswer(buttons);
  }
}

// "Description (*.a *.b)", Qt's form. A description that already ends with its patterns in
// parentheses, as the program's filter strings often do, loses them so that they are not shown
// twice; "*.*" means every file, as it does to the operator, not only names with a dot.
QStringList NameFilters(const std::vector<platform::FileFilter>& filters) {
  QStringList names;
  for (const platform::FileFilter& filter : filters) {
    QString description = QString::fromStdString(filter.description).trimmed();
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open > 0) description = description.left(open).trimmed();
    }
    QStringList patterns;
    for (const std::string& pattern : filter.patterns) {
      patterns << (pattern == "*.*" ? QStringLiteral("*") : QString::fromStdString(pattern));
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    names << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                 QLatin1Char(')');
  }
  return names;
}

}  // namespace

QtUiPort::QtUiPort(QWidget* parent)
    : gui_context_(std::make_unique<QObject>()),
      parent_(parent),
      wait_bar_(std::make_unique<WaitBarWidget>()) {
  wait_bar_->SetAnchorWindow(parent);
}

QtUiPort::~QtUiPort() = default;

void QtUiPort::SetParentWindow(QWidget* parent) {
  parent_ = parent;
  wait_bar_->SetAnchorWindow(parent);
}

template <typename Work>
void QtUiPort::OnGuiThread(Work work) {
  RunOnThreadOf(gui_context_.get(), std::move(work));
}

QWidget* QtUiPort::DialogOwner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return parent_.data();
}

MessageAnswer QtUiPort::ShowMessage(const std::string& text, const std::string& caption,
                                    MessageButtons buttons, MessageIcon icon) {
  MessageAnswer answer = platform::RefusalAnswer(buttons);
  OnGuiThread([&] {
    QMessageBox box(QtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    QtButtons(buttons), DialogOwner());
    box.setTextFormat(Qt::PlainText);  // texts of the program and file names, never markup
    box.setDefaultButton(QtButton(platform::DefaultAnswer(buttons)));
    box.exec();
    answer = AnswerOf(box.standardButton(box.clickedButton()), buttons);
  });
  return answer;
}

bool QtUiPort::ChooseFile(const platform::FileRequest& request, bool save, std::string* path) {
  bool chosen = false;
  OnGuiThread([&] {
    QFileDialog dialog(DialogOwner(), QString::fromStdString(request.title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.filters.empty()) dialog.setNameFilters(NameFilters(request.filters));

    const QString initial = QString::fromStdString(request.initial_path);
    const QFileInfo initial_info(initial);
    if (!initial.isEmpty() && (initial_info.isDir() || initial.endsWith(QLatin1Char('/')))) {
      dialog.setDirectory(initial);
    } else if (!initial.isEmpty()) {
      dialog.setDirectory(initial_info.absolutePath());
      dialog.selectFile(initial_info.fileName());
    }

    QString extension = QString::fromStdString(request.default_extension);
    if (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    if (save) dialog.setDefaultSuffix(extension);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString chosen_path = dialog.selectedFiles().constFirst();
    if (chosen_path.isEmpty()) return;
    // A platform's own dialog may ignore the default suffix: add it here too.
    if (save && !extension.isEmpty() && !QFileInfo(chosen_path).fileName().contains(QLatin1Char('.'))) {
      chosen_path += QLatin1Char('.') + extension;
    }
    *path = chosen_path.toStdString();
    chosen = true;
  });
  return chosen;
}

bool QtUiPort::ChooseFileToOpen(const platform::FileRequest& request, std::string* path) {
  return ChooseFile(request, false, path);
}

bool QtUiPort::ChooseFileToSave(const platform::FileRequest& request, std::string* path) {
  return ChooseFile(request, true, path);
}

// The dialog lives on the GUI thread from the question's opening to its end; the question itself
// may be used from any thread.
class QtUiPort::DialogQuestion final : public platform::PasswordQuestion {
 public:
  DialogQuestion(QtUiPort& port, const std::string& prompt) : port_(port) {
    port_.OnGuiThread([&] {
      dialog_ = new PasswordDialog(port_.DialogOwner());
      const QString question = QString::fromStdString(prompt);
      dialog_->SetPrompt(question == kPasswordCaption ? QString() : question);
    });
  }
  ~DialogQuestion() override {
    port_.OnGuiThread([this] { delete dialog_.data(); });
  }

  bool Ask(std::string* password) override {
    bool confirmed = false;
    port_.OnGuiThread([&] { confirmed = dialog_ && dialog_->Ask(password); });
    return confirmed;
  }

 private:
  QtUiPort& port_;
  QPointer<PasswordDialog> dialog_;  // gone with its owner window, if that closes first
};

bool QtUiPort::AskPassword(const std::string& prompt, std::string* password) {
  std::string typed;  // the edit starts empty
  if (!OpenPasswordQuestion(prompt)->Ask(&typed)) return false;
  *password = std::move(typed);
  return true;
}

std::unique_ptr<platform::PasswordQuestion> QtUiPort::OpenPasswordQuestion(
    const std::string& prompt) {
  return std::make_unique<DialogQuestion>(*this, prompt);
}

platform::WaitBarSink& QtUiPort::WaitBar() { return *wait_bar_; }

}  // namespace kovrane::gui
