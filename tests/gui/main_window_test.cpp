// The main window is wired to its logic: menus built from it, clicks handed to it, controls
// enabled and relabelled as it says.
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>

#include "gui/help_window.h"

#include "link/controller.h"
#include "link/session.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"

namespace kovrane::gui {
namespace {

class MainWindowTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The folder and the model name are set before the window is created and its logic
    // initialised, because the window takes its title from that name.
    ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
    link::Session().params.SetModelName("KVX3 demo 3 axes + A");
    window_ = std::make_unique<MainWindow>();
    window_->logic().Initialise();
    window_->show();
  }
  void TearDown() override {
    // The window goes first, while the store it works with is still set up; the base fixture is
    // taken down after it.
    window_.reset();
    StoreTest::TearDown();
  }

  // Menu commands are named "m" plus their number, and an unknown number gives null. The lookup is
  // done anew at each call, so no action is kept from before a change of the menus.
  QAction* Action(int id) {
    return window_->findChild<QAction*>(QStringLiteral("m%1").arg(id));
  }
  // Meant for labels and line edits only: a control that is not a label is taken to be a line
  // edit, and another type would give a null pointer.
  QString Text(int id) {
    QWidget* control = window_->Control(id);
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    return qobject_cast<QLineEdit*>(control)->text();
  }

  // Declared before window_, so that it is destroyed after it.
  link::ScopedController controller_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, UnitMenuRelabelsTheThickness) {
  EXPECT_EQ(window_->windowTitle(), "KVX3 demo 3 axes + A");
  auto* thickness = qobject_cast<QLineEdit*>(window_->Control(app::kEditThickness));
  thickness->setText("12.7");
  // setText does not emit editingFinished, so the signal is sent by hand, as Return or leaving the
  // field would do; it hands the new thickness to the logic.
  emit thickness->editingFinished();
  EXPECT_EQ(Text(app::kLabelThicknessUnit), "mm");

  ASSERT_NE(Action(app::kMenuInches), nullptr);
  Action(app::kMenuInches)->trigger();
  QCoreApplication::processEvents();  // menu commands are queued
  EXPECT_EQ(Text(app::kLabelThicknessUnit), "inch");
  // The thickness is converted along with its unit: 12.7 mm / 25.4 = 0.5 inch.
  EXPECT_EQ(Text(app::kEditThickness), "0.5");
  EXPECT_TRUE(Action(app::kMenuInches)->isChecked());
  EXPECT_FALSE(Action(app::kMenuMillimetres)->isChecked());

  thickness->setText("2");
  emit thickness->editingFinished();
  // The session keeps millimetres whatever the menu shows: 2 inches x 25.4 = 50.8.
  EXPECT_NEAR(link::KVX1GetEpaisseurBrut(), 50.8, 1e-9);
}

TEST_F(MainWindowTest, BusySwitchGreysEverything) {
  EXPECT_FALSE(Action(app::kMenuClose)->isEnabled());
  EXPECT_TRUE(Action(app::kMenuMachiningMode)->isEnabled());
  EXPECT_FALSE(window_->Control(app::kButtonStart)->isEnabled());
  EXPECT_TRUE(window_->Control(app::kButtonExit)->isEnabled());

  // While the program is busy, the menu bar holds a single disabled entry in place of its four
  // menus, and the controls are disabled with it. Ending the busy state must bring both back.
  window_->logic().SetBusy(true);
  const QList<QAction*> menus = window_->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "Please, wait...");
  EXPECT_FALSE(menus[0]->isEnabled());
  EXPECT_FALSE(window_->Control(app::kButtonExit)->isEnabled());
  EXPECT_FALSE(window_->Control(app::kEditThickness)->isEnabled());

  window_->logic().SetBusy(false);
  EXPECT_EQ(window_->menuBar()->actions().size(), 4);
  EXPECT_TRUE(window_->Control(app::kButtonExit)->isEnabled());
}

TEST_F(MainWindowTest, ExitButtonClosesTheWindow) {
  QTest::mouseClick(qobject_cast<QPushButton*>(window_->Control(app::kButtonExit)),
                    Qt::LeftButton);
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainWindowTest, F1OpensTheGuideAndCtrlThenPageUpTheInputsOutputs) {
  window_->activateWindow();
  // Fatal, because the key presses that follow are meant for an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_F1);
  HelpWindow* guide = window_->findChild<HelpWindow*>();
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_TRUE(guide->browser()->toPlainText().contains("Starting the program"));
  // Closed before the next keys, so that the guide does not stay in front of the main window.
  guide->close();

  platform::ScriptedUiPort ui;
  platform::ScopedUi scoped(ui);
  int opened = 0;
  app::MainViewHooks hooks;
  hooks.inputs_outputs = [&opened] { ++opened; };
  window_->logic().SetHooks(hooks);
  // Queued before the keys are sent, because the password is asked for while the Page Up is
  // handled, before the hook is called.
  ui.QueuePassword("tromb");
  QTest::keyClick(window_.get(), Qt::Key_PageUp);  // Ctrl not released first: nothing
  EXPECT_EQ(opened, 0);
  // Ctrl is pressed and released on its own, then Page Up is sent without a modifier. This is a
  // sequence and not a chord: the release is what lets the next Page Up through.
  QTest::keyPress(window_.get(), Qt::Key_Control);
  QTest::keyRelease(window_.get(), Qt::Key_Control);
  QTest::keyClick(window_.get(), Qt::Key_PageUp);
  EXPECT_EQ(opened, 1);
}

TEST_F(MainWindowTest, TheStateLineShowsTheDoorAndTheHoming) {
  window_->ShowMachineState(app::MainView::MachineStateText(true, true, true, false, true));
  auto* line = window_->findChild<QLabel*>("machine_state");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "Door: OPEN - homing needed");
  // isVisible is true only if the parents are visible too, so this relies on the window having
  // been shown in SetUp.
  EXPECT_TRUE(line->isVisible());
}

}  // namespace
}  // namespace kovrane::gui
