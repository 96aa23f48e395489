// The Qt UI port asked from a worker thread, as the machining run and the tool changer ask it:
// the question comes up as a modal window on the GUI thread and the operator's answer reaches
// the worker. Also the save chooser's filters, folder and default extension.
#include "gui/qt_ui_port.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <vector>

#include "modal_robot.h"

namespace kovrane::gui {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// Each row makes one round trip. The worker blocks in ShowMessage, RunOnWorker keeps this thread's
// events flowing, and the robot's timer fires among them to record the box and answer it.
TEST(QtUiPort, MessageFromAWorkerReturnsTheOperatorsButton) {
  struct Case {
    MessageButtons buttons;
    MessageIcon icon;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton default_button;
    QMessageBox::Icon qt_icon;
    QMessageBox::StandardButton clicked;  // NoButton: the operator presses Escape
    MessageAnswer answer;
  };
  // The rows with NoButton press Escape. A Yes/No box has no Cancel, yet Escape must come back as
  // kNo, and a box with OK alone must give kOk. These match the button Qt itself picks for Escape.
  const Case cases[] = {
      {MessageButtons::kYesNoCancel, MessageIcon::kQuestion,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
       QMessageBox::Question, QMessageBox::No, MessageAnswer::kNo},
      {MessageButtons::kOkCancel, MessageIcon::kWarning, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Cancel, MessageAnswer::kCancel},
      {MessageButtons::kRetryCancel, MessageIcon::kError, QMessageBox::Retry | QMessageBox::Cancel,
       QMessageBox::Retry, QMessageBox::Critical, QMessageBox::Retry, MessageAnswer::kRetry},
      {MessageButtons::kYesNo, MessageIcon::kNone, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, QMessageBox::NoIcon, QMessageBox::NoButton, MessageAnswer::kNo},
      {MessageButtons::kOk, MessageIcon::kInformation, QMessageBox::Ok, QMessageBox::Ok,
       QMessageBox::Information, QMessageBox::NoButton, MessageAnswer::kOk},
  };
  QtUiPort port;
  for (const Case& c : cases) {
    // The index comes from the address of `c`, so `c` has to stay a reference into `cases`; a copy
    // would give a meaningless difference.
    const int row = static_cast<int>(&c - cases);
    // Declared inside the loop so that each row starts blank: a box that never came up cannot pass
    // on what the row before it saw.
    struct Seen {
      QString text, caption;
      QMessageBox::StandardButtons buttons;
      QMessageBox::StandardButton default_button = QMessageBox::NoButton;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
    } seen;
    // Built before the worker starts, because the constructor starts the timer. The step holds
    // references to `seen` and `c`, which outlive the robot within the iteration.
    ModalRobot robot({[&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      // Everything is copied before the box is answered, as it need not exist afterwards.
      seen = {box->text(), box->windowTitle(), box->standardButtons(),
              box->standardButton(box->defaultButton()), box->icon()};
      if (c.clicked == QMessageBox::NoButton) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->button(c.clicked)->click();
      }
      return true;
    }});
    // No row expects kYes, so a worker that never assigned the answer fails the comparison below.
    MessageAnswer answer = MessageAnswer::kYes;
    RunOnWorker([&] {
      // The angle brackets and the line break must arrive unchanged in the box's text: escaping
      // <T2> as markup would fail the check on `seen.text`.
      answer = port.ShowMessage("Tool <T2> is not measured.\nMeasure it now?", "Kovrane",
                                c.buttons, c.icon);
    });
    EXPECT_TRUE(robot.finished()) << row;
    // RunOnWorker has joined the thread by now, so the worker's write to `answer` is visible here
    // without a lock.
    EXPECT_EQ(answer, c.answer) << row;
    EXPECT_EQ(seen.text, "Tool <T2> is not measured.\nMeasure it now?") << row;
    EXPECT_EQ(seen.caption, "Kovrane") << row;
    EXPECT_EQ(seen.buttons, c.shown) << row;
    EXPECT_EQ(seen.default_button, c.default_button) << row;
    EXPECT_EQ(seen.icon, c.qt_icon) << row;
    EXPECT_EQ(robot.unexpected(), 0) << row;
  }
}

// The prompt, the masking and the typed text are checked in one pass: the step reads the dialog,
// fills it and confirms, and the worker carries the result back through `password`.
TEST(QtUiPort, PasswordFromAWorkerShowsThePromptMasked) {
  QtUiPort port;
  QString prompt;
  // Starts at the opposite of the expected mode, so the last check fails if the edit was never
  // looked at.
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  ModalRobot robot({[&](QWidget* modal) {
    if (modal->objectName() != "d338") return false;
    auto* label = modal->findChild<QLabel*>();
    // A label that is hidden counts as no prompt, so setting its text without showing it is not
    // enough.
    prompt = label && label->isVisible() ? label->text() : QString();
    auto* edit = modal->findChild<QLineEdit*>("c1448");
    echo = edit->echoMode();
    QTest::keyClicks(edit, "Atelier-42");
    modal->findChild<QPushButton*>("c1")->click();
    return true;
  }});
  bool confirmed = false;
  std::string password;
  RunOnWorker([&] { confirmed = port.AskPassword("New settings password:", &password); });
  EXPECT_TRUE(robot.finished());
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(password, "Atelier-42");
  EXPECT_EQ(prompt, "New settings password:");
  EXPECT_EQ(echo, QLineEdit::Password);
}

// Here the port is called on the GUI thread itself. The chooser's own modal loop delivers the
// robot's timer, so no worker is needed.
TEST(QtUiPort, SaveChooserOffersTheFiltersAndAddsTheDefaultExtension) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  platform::FileRequest request;
  request.title = "Save the parameters";
  // The trailing slash makes the path a folder with no file name proposed; `folder_shown` checks
  // that the chooser opened there.
  request.initial_path = folder.path().toStdString() + "/";
  // The first name already carries its pattern and must not get it twice. The second has none, and
  // its *.* is expected to be shown as (*).
  request.filters = {{"Param machine (*.qmp)", {"*.qmp"}}, {"All files", {"*.*"}}};
  request.default_extension = "qmp";
  // The default extension is added only to a name without one: part becomes part.qmp, while
  // part.bak stays as typed.
  const struct {
    const char* typed;
    const char* saved;
  } cases[] = {{"part", "part.qmp"}, {"part.bak", "part.bak"}};

  QtUiPort port;
  for (const auto& c : cases) {
    QStringList filters;
    QString folder_shown, title;
    ModalRobot robot({[&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog) return false;
      filters = dialog->nameFilters();
      folder_shown = dialog->directory().absolutePath();
      title = dialog->windowTitle();
      dialog->selectFile(c.typed);
      // QFileDialog's accept is protected, so the call goes through the public one in QDialog. It
      // is virtual, and the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
      return true;
    }});
    std::string path;
    // Asserted, since `path` means nothing when the chooser reports no choice.
    ASSERT_TRUE(port.ChooseFileToSave(request, &path)) << c.typed;
    EXPECT_TRUE(robot.finished());
    EXPECT_EQ(QString::fromStdString(path), QDir(folder.path()).filePath(c.saved)) << c.typed;
    EXPECT_EQ(filters, QStringList({"Param machine (*.qmp)", "All files (*)"}));
    EXPECT_EQ(folder_shown, QDir(folder.path()).absolutePath());
    EXPECT_EQ(title, "Save the parameters");
  }
}

}  // namespace
}  // namespace kovrane::gui
