// The tool-management window wired to its logic: the texts of a language file in a folder of the
// test's own on its controls, found by their numbers, and clicks and typing reaching the rows.
#include "gui/tool_management_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>

#include "support/temp_folder.h"

namespace kovrane::gui {
namespace {

template <typename Widget>
Widget* Find(const QWidget& dialog, int id) {
  auto* widget = dialog.findChild<Widget*>(QStringLiteral("c%1").arg(id));
  EXPECT_NE(widget, nullptr) << "c" << id;
  return widget;
}

TEST(ToolManagementDialogTest, ShowsTheLanguageFileTextsAndDrivesTheRows) {
  test::TempFolder folder("kovrane-gui-lang");
  std::ofstream(folder.File("RCLangue_FR.RCL"))
      << "IDS_STRING129 \"Gestion des outils\"\nIDS_NUMERO_OUTIL \"N° outil\"\n"
         "IDS_MESURE_OUTIL_2 \"Mesurer   T2\"\nIDS_MM mm\n";
  ToolManagementDialog dialog(nullptr, folder.path().string());
  dialog.show();

  EXPECT_EQ(dialog.windowTitle(), "Gestion des outils");
  EXPECT_EQ(Find<QLabel>(dialog, 10020)->text(), QStringLiteral("N° outil"));
  EXPECT_EQ(Find<QPushButton>(dialog, 10004)->text(), "Mesurer T2");
  EXPECT_EQ(Find<QLabel>(dialog, 10029)->text(), "mm");
  EXPECT_EQ(Find<QPushButton>(dialog, 10000)->text(), "Home machine");  // built in

  QLineEdit* x2 = Find<QLineEdit>(dialog, 10016);
  QLineEdit* z2 = Find<QLineEdit>(dialog, 10031);
  QRadioButton* radio2 = Find<QRadioButton>(dialog, 10012);
  x2->selectAll();
  QTest::keyClicks(x2, "1,5x");
  EXPECT_EQ(x2->text(), "1.5");
  QTest::mouseClick(Find<QPushButton>(dialog, 10004), Qt::LeftButton);
  EXPECT_EQ(x2->text(), "0");
  EXPECT_TRUE(radio2->isChecked());
  EXPECT_FALSE(x2->isEnabled());
  EXPECT_FALSE(z2->isEnabled());
  QTest::mouseClick(radio2, Qt::LeftButton);
  EXPECT_FALSE(radio2->isChecked());
  EXPECT_TRUE(x2->isEnabled());

  QTest::mouseClick(Find<QPushButton>(dialog, 1), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace kovrane::gui
