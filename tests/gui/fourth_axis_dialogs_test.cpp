// The fourth-axis assistant's windows wired to their logic: typing filtered in place, a piece
// entered through dialog 371 with the mouse and the keyboard, the control piece's dialog, and
// Activate reaching the settings store in a folder of the test's own.
#include "gui/fourth_axis_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "config/settings.h"
#include "modal_robot.h"
#include "support/store_fixture.h"

namespace kovrane::gui {
namespace {

namespace settings = config::settings;
namespace axis = corrections::fourth_axis;

// Looks a control up by its object name, "c" followed by the number. A control that is not there
// is reported with EXPECT_NE, because googletest's fatal assertions cannot be used in a function
// that returns a value.
template <typename Widget>
Widget* Find(const QWidget& dialog, int id) {
  auto* widget = dialog.findChild<Widget*>(QStringLiteral("c%1").arg(id));
  EXPECT_NE(widget, nullptr) << "c" << id;
  return widget;
}

class FourthAxisDialogsTest : public test::StoreTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, so that the value below lands in the test's own store. It
    // has to be there before a dialog is built: the first test expects the workpiece origin to
    // open on "64".
    StoreTest::SetUp();
    ASSERT_EQ(config::WriteReal(settings::kOriginePieceAxe, 64, 0), 0);
  }
};

// Dialog 371's answer: the three measures typed, then OK.
ModalRobot::Step TypePiece(int piece, const char* x, const char* a, const char* b,
                           QString* shown_x = nullptr) {
  // Captured by copy, because the step runs after TypePiece has returned. shown_x is copied as a
  // pointer, so the variable it points to must live until the robot has answered.
  return [=](QWidget* modal) {
    auto* entry = qobject_cast<PieceEntryDialog*>(modal);
    // False tells the robot that this modal window is not the one the step is meant to answer.
    if (!entry) return false;
    EXPECT_EQ(entry->windowTitle(),
              QStringLiteral("Please enter the dimension of the piece %1").arg(piece));
    // Read before any typing, so it is the value the dialog offers and not the one entered.
    if (shown_x) *shown_x = Find<QLineEdit>(*entry, axis::kEditMeasureX)->text();
    const std::pair<int, const char*> typed[] = {
        {axis::kEditMeasureX, x}, {axis::kEditMeasureA, a}, {axis::kEditMeasureB, b}};
    for (const auto& [id, text] : typed) {
      QLineEdit* edit = Find<QLineEdit>(*entry, id);
      // With the offered text selected, the first key replaces it; otherwise the digits would be
      // added to "16.000".
      edit->selectAll();
      QTest::keyClicks(edit, text);
    }
    // Return in the last field stands for OK and closes the dialog, which lets the click that
    // opened it return.
    QTest::keyClick(Find<QLineEdit>(*entry, axis::kEditMeasureB), Qt::Key_Return);
    return true;
  };
}

TEST_F(FourthAxisDialogsTest, TypingIsFilteredInPlaceAndGatesActivate) {
  FourthAxisAssistantDialog dialog;
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Enter the piece dimension to set up the 4th axis");
  EXPECT_EQ(Find<QLabel>(dialog, axis::kLabelPiece1)->text(), "Piece 1: X=16.000 A=0.000 B=0.000");
  EXPECT_EQ(Find<QLineEdit>(dialog, axis::kEditWorkpieceOriginXmm)->text(), "64");
  QPushButton* activate = Find<QPushButton>(dialog, axis::kButtonActivate);
  EXPECT_FALSE(activate->isEnabled());
  EXPECT_FALSE(Find<QCheckBox>(dialog, axis::kCheckActive)->isEnabled());

  QLineEdit* between = Find<QLineEdit>(dialog, axis::kEditBetweenPiecesMm);
  // The minus sign replaces the selected text, and after both keys the field holds "0", not "5".
  // The caret is then behind that 0, which is why "12.5.3" typed next gives "012.53" with a
  // leading zero.
  between->selectAll();
  QTest::keyClicks(between, "-5");
  EXPECT_EQ(between->text(), "0");
  EXPECT_EQ(between->cursorPosition(), 1);
  QTest::keyClicks(between, "12.5.3");
  EXPECT_EQ(between->text(), "012.53");  // the second "." goes, the digit after it stays
  EXPECT_FALSE(activate->isEnabled());   // no piece entered yet
}

TEST_F(FourthAxisDialogsTest, PiecesEnteredThroughTheirDialogThenActivated) {
  FourthAxisAssistantDialog dialog;
  dialog.show();
  QString offered_x;
  // The robot must exist before the first click, since the click does not return until the dialog
  // is closed. Piece 1 is typed with a stray letter and a decimal comma: "8x" must come out as
  // 8.000 and "7,99" as 7.990.
  ModalRobot robot({TypePiece(1, "16.02", "8x", "7,99", &offered_x), TypePiece(2, "16", "8", "8"),
                    TypePiece(3, "15.9", "8.1", "8"), TypePiece(4, "16", "7.9", "8.2")});
  // Each click runs dialog 371's modal loop, in which the robot answers.
  for (const int id : axis::kPieceButtons) {
    QTest::mouseClick(Find<QPushButton>(dialog, id), Qt::LeftButton);
  }
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
  EXPECT_EQ(offered_x, "16.000");
  EXPECT_EQ(Find<QLabel>(dialog, axis::kLabelPiece1)->text(), "Piece 1: X=16.020 A=8.000 B=7.990");

  QPushButton* activate = Find<QPushButton>(dialog, axis::kButtonActivate);
  // Fatal, because a click on a disabled button does nothing and the checks after it would fail
  // for a misleading reason.
  ASSERT_TRUE(activate->isEnabled());
  QTest::mouseClick(activate, Qt::LeftButton);
  EXPECT_EQ(config::ReadInt(settings::kEtatActif), 1);
  // The comma typed for piece 1 is stored as a point and without padding: "7.99", where the label
  // shows 7.990.
  EXPECT_EQ(config::ReadText(settings::kDimCPiece, 1), "7.99");
  EXPECT_TRUE(Find<QCheckBox>(dialog, axis::kCheckActive)->isChecked());
}

TEST_F(FourthAxisDialogsTest, ControlPieceShowsItsDimensionsAndExitStoresNothing) {
  ASSERT_EQ(config::WriteText(settings::kDiametreOutilCalibration, "2"), 0);
  FourthAxisAssistantDialog dialog;
  dialog.show();
  QStringList shown;
  // Capturing by reference is enough here: the step runs inside the mouseClick below, while
  // `shown` is still in scope.
  ModalRobot robot({[&](QWidget* modal) {
    auto* check = qobject_cast<ControlPieceDialog*>(modal);
    if (!check) return false;
    EXPECT_EQ(check->windowTitle(), "Check");
    // The order of the labels is the order of the texts in `shown`, which is compared as a whole
    // list.
    for (const int id : {axis::kLabelControlD, axis::kLabelControlY, axis::kLabelControlZ}) {
      shown << Find<QLabel>(*check, id)->text();
    }
    QTest::keyClick(check, Qt::Key_Return);
    return true;
  }});
  QTest::mouseClick(Find<QPushButton>(dialog, axis::kButtonControlPiece), Qt::LeftButton);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(shown, (QStringList{"D : 7.000", "Y : 9.000", "Z : 8.000"}));

  QLineEdit* between = Find<QLineEdit>(dialog, axis::kEditBetweenPiecesMm);
  between->selectAll();
  QTest::keyClicks(between, "150");
  QTest::mouseClick(Find<QPushButton>(dialog, axis::kButtonExit), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  // "150" was typed into the field, yet the key still reads as empty: typing alone stores nothing,
  // and neither does Exit.
  EXPECT_EQ(config::ReadText(settings::kXEntrePiece), "");
}

}  // namespace
}  // namespace kovrane::gui
