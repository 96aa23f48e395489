// The machining-mode window wired to its logic: its controls found by their numbers, mouse clicks
// and typing driving the enabling rule and the translation filter, and OK and Cancel reaching the
// settings store in a folder of the test's own.
#include "gui/machining_mode_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include "config/settings.h"
#include "gui/qt_ui_port.h"
#include "modal_robot.h"
#include "support/store_fixture.h"

namespace kovrane::gui {
namespace {

namespace settings = config::settings;

// Finds a control by its number, through the object name "c" plus that number. The lookup is
// itself a check: a missing control fails the test even where the caller ignores the result.
template <typename Widget>
Widget* Find(const QWidget& dialog, int id) {
  auto* widget = dialog.findChild<Widget*>(QStringLiteral("c%1").arg(id));
  EXPECT_NE(widget, nullptr) << "c" << id;
  return widget;
}

// A click on the box itself: the middle of a check box stretched by its layout may be empty.
void ClickBox(QCheckBox* box) {
  // The option is filled from the box, so the style computes the indicator's rectangle for its
  // present size and state. The rectangle is in the box's own coordinates, which is what
  // mouseClick expects.
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// Adds nothing to the base fixture: the dialogs here open on an empty store, and so on their
// default values.
class MachiningModeDialogTest : public test::StoreTest {};

TEST_F(MachiningModeDialogTest, ShowsEveryControlUnderItsNumberAndFitsTheScreen) {
  MachiningModeDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Machining mode");
  const struct {
    int id;
    const char* text;
  } boxes[] = {{1374, "Ignore tool change"},
               {1376, "Clamp unclamp"},
               {1369, "Clamp"},
               {1370, "Unclamp"},
               {1464, "Clamp"},
               {1465, "Unclamp"},
               {1366, "Duplicate machining (Offset)"},
               {1371, "In X"},
               {1373, "In Y"},
               {1375, "Repeat machining"},
               {1364, "\"Start\" and \"Stop\""},
               {1377, "Parking between each machining"}};
  for (const auto& box : boxes) {
    QCheckBox* found = Find<QCheckBox>(dialog, box.id);
    // Find has already recorded the failure; the guard keeps a missing box from ending the loop,
    // so the others are still checked.
    if (found) {
      EXPECT_EQ(found->text(), box.text);
    }
  }
  // The edits have no text to compare, so finding them is the whole check.
  for (const int id : {1367, 1368, 1461, 1372, 1556, 1557, 1382, 1381, 1558}) {
    Find<QLineEdit>(dialog, id);
  }
  EXPECT_EQ(Find<QPushButton>(dialog, 1)->text(), "OK");
  EXPECT_EQ(Find<QPushButton>(dialog, 2)->text(), "Cancel");
  // Opened on an empty store: only parking ticked, and disabled.
  EXPECT_TRUE(Find<QCheckBox>(dialog, 1377)->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(dialog, 1377)->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(dialog, 1558)->text(), "0");
  // Room left on a 1366x768 screen for a title bar and a task bar.
  const QSize size = dialog.sizeHint();
  EXPECT_LE(size.width(), 1366);
  EXPECT_LE(size.height(), 680);
}

TEST_F(MachiningModeDialogTest, ClicksEnableTheDuplicationEditsStepByStep) {
  MachiningModeDialog dialog;
  dialog.show();
  QCheckBox* duplicate = Find<QCheckBox>(dialog, 1366);
  QCheckBox* in_x = Find<QCheckBox>(dialog, 1371);
  QLineEdit* count_x = Find<QLineEdit>(dialog, 1556);
  QLineEdit* translation_x = Find<QLineEdit>(dialog, 1557);
  QLineEdit* count_y = Find<QLineEdit>(dialog, 1382);

  ClickBox(in_x);  // disabled: nothing happens
  EXPECT_FALSE(in_x->isChecked());
  // The controls open up in two steps. Ticking 1366 enables the two direction boxes but none of
  // the edits; ticking "In X" then enables the count and the translation for X, while those for Y
  // stay disabled.
  ClickBox(duplicate);
  EXPECT_TRUE(in_x->isEnabled());
  EXPECT_TRUE(Find<QCheckBox>(dialog, 1373)->isEnabled());
  EXPECT_FALSE(count_x->isEnabled());
  EXPECT_FALSE(translation_x->isEnabled());
  ClickBox(in_x);
  EXPECT_TRUE(count_x->isEnabled());
  EXPECT_TRUE(translation_x->isEnabled());
  EXPECT_FALSE(count_y->isEnabled());
}

TEST_F(MachiningModeDialogTest, TranslationsAreFilteredAndOkWritesWhatTheDialogShows) {
  MachiningModeDialog dialog;
  dialog.show();
  // The order matters: the direction boxes ignore clicks until 1366 is ticked, and the edits
  // ignore keys until their direction is ticked.
  ClickBox(Find<QCheckBox>(dialog, 1366));
  ClickBox(Find<QCheckBox>(dialog, 1371));
  ClickBox(Find<QCheckBox>(dialog, 1373));

  // Pasted whole, "1.5.2" is cut at its second separator.
  QLineEdit* translation_x = Find<QLineEdit>(dialog, 1557);
  QApplication::clipboard()->setText("1.5.2");
  translation_x->setFocus();
  // A paste changes the text in one go, so the filter sees "1.5.2" whole. It keeps "1.5" and
  // leaves the caret at position 3, behind the last character kept.
  QTest::keySequence(translation_x, QKeySequence::Paste);
  EXPECT_EQ(translation_x->text(), "1.5");
  EXPECT_EQ(translation_x->cursorPosition(), 3);
  // Typed key by key, each change is filtered: the minus sign never stays.
  QLineEdit* translation_y = Find<QLineEdit>(dialog, 1381);
  QTest::keyClicks(translation_y, "-3");
  EXPECT_EQ(translation_y->text(), "3");
  // The comma is accepted as a decimal separator and is not turned into a point; the store
  // receives "3,5" as shown.
  QTest::keyClicks(translation_y, ",5");
  EXPECT_EQ(translation_y->text(), "3,5");

  QLineEdit* count_x = Find<QLineEdit>(dialog, 1556);
  count_x->selectAll();
  // The minus sign is allowed in the count, unlike in the translations: -5 is stored as typed. The
  // same "-5" in the clamp input below is stored as 0.
  QTest::keyClicks(count_x, "-5");
  QLineEdit* clamp_input = Find<QLineEdit>(dialog, 1367);  // disabled, written all the same
  // Set from code, because a disabled edit takes no keys.
  clamp_input->setText("-5");

  QTest::mouseClick(Find<QPushButton>(dialog, 1), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(config::ReadInt(settings::kDuplicationActif), 1);
  EXPECT_EQ(config::ReadInt(settings::kDuplicationX), 1);
  EXPECT_EQ(config::ReadInt(settings::kDuplicationY), 1);
  EXPECT_EQ(config::ReadInt(settings::kNbDuplicationX), -5);
  EXPECT_EQ(config::ReadInt(settings::kEntreeBridage), 0);
  EXPECT_EQ(config::ReadText(settings::kXoffsetMm), "1.5");
  EXPECT_EQ(config::ReadText(settings::kYoffsetMm), "3,5");
  EXPECT_EQ(config::ReadInt(settings::kParkingStartStop), 1);
}

TEST_F(MachiningModeDialogTest, CancelAndEscapeWriteNothing) {
  for (const bool escape : {false, true}) {
    MachiningModeDialog dialog;
    dialog.show();
    // One box is changed first, so that there is something Cancel or Escape could wrongly write.
    ClickBox(Find<QCheckBox>(dialog, 1374));
    if (escape) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      QTest::mouseClick(Find<QPushButton>(dialog, 2), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << escape;
    // The store's file appears with the first write, so its absence shows that neither way out has
    // written anything.
    EXPECT_FALSE(std::filesystem::exists(path_)) << escape;
  }
}

TEST_F(MachiningModeDialogTest, OkWithATooLargeCountStaysOpenUnderTheMessage) {
  // The real Qt port, not a scripted one: this test needs the message box to open as a window, so
  // that its parent and its text can be checked.
  QtUiPort port;
  platform::ScopedUi scoped(port);
  QString message, selected_after;
  bool over_the_dialog = false;
  // A QPointer becomes null if the dialog is destroyed, so the second step can test it before
  // using it.
  QPointer<QWidget> dialog;
  const auto is_dialog = [](QWidget* modal) { return qobject_cast<MachiningModeDialog*>(modal); };
  // The steps follow the windows as they come to the front: the dialog, the message box over it,
  // then the same dialog again once the box is closed.
  ModalRobot robot({
      [&](QWidget* modal) {
        if (!is_dialog(modal)) return false;
        dialog = modal;
        ClickBox(Find<QCheckBox>(*modal, 1375));
        QLineEdit* recurrences = Find<QLineEdit>(*modal, 1558);
        recurrences->selectAll();
        // 99999999999 is above 2147483647, the largest value the count may have, so OK must refuse
        // it.
        QTest::keyClicks(recurrences, "99999999999");
        // Clicked later, from the event loop: this OK opens the message box, and a direct click
        // would run that box's modal loop inside this step and keep it from returning.
        ClickFromEventLoop(Find<QPushButton>(*modal, 1));
        return true;
      },
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        message = box->text();
        over_the_dialog = dialog && dialog->isVisible() && box->parentWidget() == dialog;
        box->button(QMessageBox::Ok)->click();
        return true;
      },
      [&](QWidget* modal) {
        if (!is_dialog(modal)) return false;
        QLineEdit* recurrences = Find<QLineEdit>(*modal, 1558);
        // After the message the refused text is still there and selected, so the single key "4"
        // replaces all of it and the count becomes 4.
        selected_after = recurrences->selectedText();
        QTest::keyClicks(recurrences, "4");  // replaces the selection
        // A direct click is fine here, since 4 is accepted and no message box opens.
        QTest::mouseClick(Find<QPushButton>(*modal, 1), Qt::LeftButton);
        return true;
      },
  });
  // Blocks until the dialog is closed for good, so all three steps of the robot run inside this
  // call. It returns true because the second OK succeeded.
  EXPECT_TRUE(RunMachiningModeDialog(nullptr));
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
  EXPECT_EQ(message, "Please, enter a whole number between -2147483648 and 2147483647.");
  EXPECT_TRUE(over_the_dialog);
  EXPECT_EQ(selected_after, "99999999999");
  EXPECT_EQ(config::ReadInt(settings::kRepeterUsinage), 1);
  EXPECT_EQ(config::ReadInt(settings::kNbRepetition), 4);
}

TEST_F(MachiningModeDialogTest, RunsModallyAndSaysWhetherOkWasPressed) {
  for (const int button : {1, 2}) {
    // RunMachiningModeDialog blocks, so the click is scheduled beforehand: the zero timer fires
    // once the dialog's own event loop runs. The button number is captured by value.
    QTimer::singleShot(0, [button] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        // topLevelWidgets lists hidden windows and those of other types too, so only a visible
        // machining-mode dialog is clicked.
        if (!qobject_cast<MachiningModeDialog*>(window) || !window->isVisible()) continue;
        EXPECT_TRUE(window->isModal());
        QTest::mouseClick(Find<QPushButton>(*window, button), Qt::LeftButton);
      }
    });
    EXPECT_EQ(RunMachiningModeDialog(nullptr), button == 1) << button;
    EXPECT_TRUE(std::filesystem::exists(path_)) << button;  // written by the first OK
  }
}

}  // namespace
}  // namespace kovrane::gui
