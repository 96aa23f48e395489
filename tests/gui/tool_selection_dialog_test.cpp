// The tool-selection window wired to its logic: its controls by their numbers, the list painted
// by the colour rule, and the modal dialog driven by mouse and keyboard from the loading's hook,
// with the stock file on disk and the message refusing an empty selection coming up over it.
#include "gui/tool_selection_dialog.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTest>

#include "files/tool_table.h"
#include "gui/qt_ui_port.h"
#include "kernel/kernel.h"
#include "modal_robot.h"
#include "support/store_fixture.h"
#include "support/tools_stock_file.h"

namespace kovrane::gui {
namespace {

// Controls are named after their numbers, so 1216 is looked up as c1216. ASSERT_NE cannot be used
// in a function that returns a value, so a missing control is recorded under its name and the null
// pointer is returned.
template <typename Widget>
Widget* Find(const QWidget& dialog, int id) {
  auto* widget = dialog.findChild<Widget*>(QStringLiteral("c%1").arg(id));
  EXPECT_NE(widget, nullptr) << "c" << id;
  return widget;
}

// Slots 2 (0xC00000, dark blue) and 7 (0xFF00, green), then 15 (0xFFFF00, cyan).
const std::vector<test::StockRecord> kTools = {
    {2, "Flat 6", 0, 600, 0, 2000, 3500},
    {7, "Ball 4", 2, 400, 0, 1500, 3000},
    {15, "Drill 3", 3, 300, 0, 2500, 4000},
};

// Gives each test the same three tools in two forms: a stock file on disk whose path is
// registered, and `catalogue_` read from that file. Most tests hand `catalogue_` to the dialog;
// the one that goes through SelectTool passes no catalogue.
class ToolSelectionDialogTest : public test::StoreTest {
 protected:
  void SetUp() override {
    // The base comes first and the file is written before it is read. The expected return of 3 is
    // the number of records in `kTools`.
    StoreTest::SetUp();
    const std::string path = temp_.File("outils.stk");
    test::WriteFileBytes(path, test::StockFileBytes(kTools));
    ASSERT_EQ(test::SetToolsStockPath(path), 0);
    ASSERT_EQ(operation::ReadToolsStock(path, &catalogue_), 3);
    test::ResetToolSelectionState();
  }
  // Undone in the reverse order of SetUp, with the base last.
  void TearDown() override {
    test::ResetToolSelectionState();
    StoreTest::TearDown();
  }

  std::vector<operation::StockTool> catalogue_;
};

// With `number_from_choice` the labels start with the slot plus one: slots 2, 7 and 15 are listed
// as 3, 8 and 16. Without it only the name is shown, as `by_name` checks.
TEST_F(ToolSelectionDialogTest, OpensWithTheRoughingToolCheckedAndNoToolSelected) {
  ToolSelectionDialog dialog(catalogue_, /*number_from_choice=*/true);
  // Needed for the visibility checks below: children of a window that is not shown report
  // themselves invisible whatever their own state.
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Tool selection");
  QRadioButton* roughing = Find<QRadioButton>(dialog, 1211);
  EXPECT_EQ(roughing->text(), "Roughing tool");
  EXPECT_TRUE(roughing->isChecked());
  EXPECT_FALSE(roughing->icon().isNull());
  QListWidget* list = Find<QListWidget>(dialog, 1216);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), "3 Flat 6");
  EXPECT_EQ(list->item(1)->text(), "8 Ball 4");
  EXPECT_EQ(list->item(2)->text(), "16 Drill 3");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_EQ(dialog.SelectedItem(), -1);
  EXPECT_EQ(Find<QPushButton>(dialog, 1)->text(), "Validate");
  EXPECT_TRUE(Find<QPushButton>(dialog, 1)->isVisible());
  EXPECT_FALSE(Find<QPushButton>(dialog, 2)->isVisible());
  EXPECT_FALSE(Find<QPushButton>(dialog, 1217)->isVisible());

  // Rows twice the standard height.
  QStyleOptionViewItem option;
  // Takes the font and style from the list, so the standard height is measured under the same
  // conditions as the painted rows and the factor of 2 holds with any font.
  option.initFrom(list);
  const int standard = QStyledItemDelegate().sizeHint(option, list->model()->index(0, 0)).height();
  EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 2 * standard);

  ToolSelectionDialog by_name(catalogue_, /*number_from_choice=*/false);
  EXPECT_EQ(Find<QListWidget>(by_name, 1216)->item(1)->text(), "Ball 4");
}

TEST_F(ToolSelectionDialogTest, ItemsArePaintedInTheirColourWithReadableText) {
  ToolSelectionDialog dialog(catalogue_, true);
  dialog.show();
  QListWidget* list = Find<QListWidget>(dialog, 1216);
  // Selected before the grab, so that one picture holds both selected and unselected rows.
  list->item(1)->setSelected(true);
  const QImage image = list->viewport()->grab().toImage();

  // Pixels of a part, two pixels in from its frame: the fill and how many are `text`.
  const auto part = [&](int row, bool left_part, const QColor& text, QColor* fill) {
    // Item rectangles are in viewport coordinates, which is why the viewport was grabbed and not
    // the whole list.
    const QRect item = list->visualItemRect(list->item(row));
    // An item is painted in two parts, split at five sixths of its width. For an item 300 wide
    // starting at 0 the split is at 250, so the left part is sampled from x 2 to 247 and the right
    // from 252 to 297.
    const int split = item.left() + item.width() * 5 / 6;
    const QRect rect = left_part ? QRect(QPoint(item.left() + 2, item.top() + 2),
                                         QPoint(split - 3, item.bottom() - 2))
                                 : QRect(QPoint(split + 2, item.top() + 2),
                                         QPoint(item.right() - 2, item.bottom() - 2));
    *fill = image.pixelColor(rect.topLeft());
    // Only exact matches count. Smoothed glyph edges have mixed colours, so the tests ask for more
    // than zero text pixels and not for a set number.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) count += image.pixelColor(x, y) == text;
    }
    return count;
  };
  const QColor black(Qt::black), white(Qt::white);
  QColor fill;
  EXPECT_GT(part(0, true, white, &fill), 0);  // white on dark blue
  // The stock colours hold blue in the high byte and red in the low one: 0xC00000 is read as red
  // 0, green 0, blue 0xC0.
  EXPECT_EQ(fill, QColor(0, 0, 0xC0));
  EXPECT_EQ(part(0, true, black, &fill), 0);
  EXPECT_GT(part(1, true, black, &fill), 0);  // selected: black on white
  EXPECT_EQ(fill, white);
  // The narrow right part keeps the tool's own colour even when the row is selected, and no text
  // runs into it.
  EXPECT_EQ(part(1, false, black, &fill), 0);
  EXPECT_EQ(fill, QColor(0, 0xFF, 0));
  EXPECT_GT(part(2, true, black, &fill), 0);  // black on cyan
  EXPECT_EQ(fill, QColor(0, 0xFF, 0xFF));
  EXPECT_EQ(part(2, true, white, &fill), 0);
}

// Follows the choice from the installed hook to its effects: the number returned, the program's
// tool table and the kernel's tools.
TEST_F(ToolSelectionDialogTest, AClickThenValidateChoosesTheToolForTheLoading) {
  InstallToolSelectionDialog(nullptr);
  ModalRobot robot({[](QWidget* modal) {
    auto* dialog = qobject_cast<ToolSelectionDialog*>(modal);
    if (!dialog) return false;
    QListWidget* list = Find<QListWidget>(*dialog, 1216);
    // Sent to the viewport, the widget that receives an item view's mouse events.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(Find<QPushButton>(*dialog, 1), Qt::LeftButton);
    return true;
  }});
  int tool_number = 0;
  files::SelectTool(/*number_from_choice=*/true, &tool_number);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
  // The second row is slot 7, and the tool number is the slot plus one.
  EXPECT_EQ(tool_number, 8);
  // Asserted before the first entry is read.
  ASSERT_EQ(files::ProgramToolTable().count(), 1);
  EXPECT_EQ(files::ProgramToolTable().entries()[0].label, "Ball 4");
  EXPECT_NE(kernel::Global().FindTool(8), nullptr);
}

// The three steps follow the windows: the selection dialog, the message over it, then the same
// dialog again once the message is closed.
TEST_F(ToolSelectionDialogTest, ValidateWithoutSelectionStaysThenTheKeyboardChooses) {
  QtUiPort port;
  // Makes the Qt port the current one, so the refusal comes up as a real message box that the
  // second step can answer.
  platform::ScopedUi scoped(port);
  QString message;
  // Neither a row nor the -1 of an empty selection, so it shows up if the third step never ran.
  int selected_before_keys = -2;
  ModalRobot robot({
      [](QWidget* modal) {
        if (!qobject_cast<ToolSelectionDialog*>(modal)) return false;
        // Queued because this click opens the message. Clicked directly, the message's loop would
        // run inside this step, before the robot had moved on to the step that answers it.
        ClickFromEventLoop(Find<QPushButton>(*modal, 1));
        return true;
      },
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        message = box->text();
        box->button(QMessageBox::Ok)->click();
        return true;
      },
      [&](QWidget* modal) {
        auto* dialog = qobject_cast<ToolSelectionDialog*>(modal);
        if (!dialog) return false;
        selected_before_keys = dialog->SelectedItem();
        QListWidget* list = Find<QListWidget>(*dialog, 1216);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);  // the first tool
        // The keys walk from the first row to the second and back, so Return confirms the first
        // tool.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Return);
        return true;
      },
  });
  EXPECT_EQ(RunToolSelectionDialog(nullptr, catalogue_, true), 0);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
  EXPECT_EQ(message, "Please, select a tool.");
  EXPECT_EQ(selected_before_keys, -1);
}

// A row is selected before Escape, so the -1 shows that leaving this way drops an existing
// selection, not merely that there was none.
TEST_F(ToolSelectionDialogTest, EscapeClosesWithoutAChoice) {
  ModalRobot robot({[](QWidget* modal) {
    if (!qobject_cast<ToolSelectionDialog*>(modal)) return false;
    QListWidget* list = Find<QListWidget>(*modal, 1216);
    list->item(0)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Escape);
    return true;
  }});
  EXPECT_EQ(RunToolSelectionDialog(nullptr, catalogue_, true), -1);
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
}

}  // namespace
}  // namespace kovrane::gui
