// Dialog 338 driven by the operator: typing in the masked edit, OK and Cancel, the wrong-password
// message over the dialog, and the rule's answer, with the expected password in a settings store
// of the test's own. The rule is reached both on the dialog directly and as the program reaches
// it, through the Qt UI port from a worker thread.
#include "gui/password_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "config/password.h"
#include "config/settings.h"
#include "gui/qt_ui_port.h"
#include "modal_robot.h"
#include "support/store_fixture.h"

namespace kovrane::gui {
namespace {

namespace settings = config::settings;

class PasswordDialogTest : public test::StoreTest {};

TEST_F(PasswordDialogTest, WrongTextIsToldOverTheDialogAndKeptUntilRightOrCancel) {
  struct Case {
    const char* what;
    bool no_password;                 // "MotDePasse" set to an empty text
    std::vector<const char*> typed;   // one text per OK; every one but a right last is wrong
    bool cancel_at_end;
    bool accepted;
  };
  const Case cases[] = {
      {"the default, other case first", false, {"TROMB", "tromb"}, false, true},
      {"cancel after a wrong one", false, {"nope"}, true, false},
      {"no password set: no dialog", true, {}, false, true},
  };
  const struct {
    const char* name;
    std::function<bool()> ask;
  } entries[] = {
      {"dialog", [] { return AskPasswordWithDialog(nullptr); }},
      {"UI port",
       [] {
         QtUiPort port;
         platform::ScopedUi scoped(port);
         bool accepted = false;
         RunOnWorker([&] { accepted = config::AskSettingsPassword(); });
         return accepted;
       }},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(config::WriteText(settings::kMotDePasse, "tromb"), 0);
    for (const Case& c : cases) {
      if (c.no_password) {
        ASSERT_EQ(config::WriteText(settings::kMotDePasse, ""), 0);
      }
      // What the operator saw: the edit's text as each dialog came up, each message, and whether
      // the dialog was still on screen beneath the message.
      std::vector<QString> edit_texts, messages;
      std::vector<bool> dialog_beneath;
      QPointer<QWidget> dialog;

      std::vector<ModalRobot::Step> steps;
      auto type_and_press = [&](const char* typed, const char* button) {
        steps.push_back([&, typed, button](QWidget* modal) {
          if (modal->objectName() != "d338") return false;
          dialog = modal;
          auto* edit = modal->findChild<QLineEdit*>("c1448");
          edit_texts.push_back(edit->text());
          EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
          if (typed) {
            edit->clear();
            QTest::keyClicks(edit, typed);
          }
          modal->findChild<QPushButton*>(button)->click();
          return true;
        });
      };
      for (std::size_t i = 0; i < c.typed.size(); ++i) {
        type_and_press(c.typed[i], "c1");
        if (i + 1 == c.typed.size() && !c.cancel_at_end) break;  // the right one: no message
        steps.push_back([&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          if (!box) return false;
          messages.push_back(box->text());
          dialog_beneath.push_back(dialog && dialog->isVisible() && box->parentWidget() == dialog);
          box->button(QMessageBox::Ok)->click();
          return true;
        });
      }
      if (c.cancel_at_end) type_and_press(nullptr, "c2");

      ModalRobot robot(steps);
      EXPECT_EQ(entry.ask(), c.accepted) << c.what;
      EXPECT_TRUE(robot.finished()) << c.what;
      EXPECT_EQ(robot.unexpected(), 0) << c.what;
      EXPECT_TRUE(!dialog || !dialog->isVisible()) << c.what;

      // Each dialog after a wrong text comes back with that text; each wrong text got string 611
      // over the dialog.
      const std::size_t wrong = c.typed.size() - (c.accepted && !c.typed.empty() ? 1 : 0);
      ASSERT_EQ(messages.size(), wrong) << c.what;
      for (std::size_t i = 0; i < wrong; ++i) {
        EXPECT_EQ(messages[i], "Wrong password!") << c.what;
        EXPECT_TRUE(dialog_beneath[i]) << c.what;
      }
      ASSERT_EQ(edit_texts.size(), c.typed.size() + (c.cancel_at_end ? 1 : 0)) << c.what;
      for (std::size_t i = 0; i < edit_texts.size(); ++i) {
        EXPECT_EQ(edit_texts[i], i == 0 ? QString() : QString(c.typed[i - 1]))
            << c.what << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kovrane::gui
