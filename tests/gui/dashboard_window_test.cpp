// The machine control panel's window on the simulated board, the machine moving in its own time:
// a continuous jog runs while its button or key is held and stops on the release or when the
// window is deactivated; an increment by its radio and button; the new origin taken from the
// spindle and stored by OK; Escape leaving through Cancel.
#include "gui/dashboard_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "config/settings.h"
#include "kernel/kernel.h"
#include "link/machine_fixture.h"
#include "link/machine_ops.h"

namespace kovrane::gui {
namespace {

namespace d = operation::dashboard;

constexpr double kPulseMm = 0.005;

class DashboardWindowTest : public link::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
    sim::Kvx3Options options;
    options.homing_ms = 0;  // the jogs in real time, the homing at once
    Connect(options);
    ASSERT_EQ(link::KVX1Homing(false), 0);
    ASSERT_EQ(link::KVX1MoveAxes({100, -100, -10, 0, 0}, 0x07, true), 0);
    window_ = std::make_unique<DashboardWindow>();
    window_->show();
    window_->logic().OnInitDialog();
    ASSERT_FALSE(window_->ended());
  }
  void TearDown() override {
    window_.reset();
    kernel::Global().endgraph();
    MachineTest::TearDown();
  }

  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(window_->Control(id)); }
  // The board's position of an axis (mm, its own count).
  double At(int axis) { return board_.state().position[static_cast<std::size_t>(axis)]; }
  void Wait(int ms) { QTest::qWait(ms); }

  std::unique_ptr<DashboardWindow> window_;
};

TEST_F(DashboardWindowTest, ContinuousJogRunsWhileHeldAndStopsOnReleaseOrDeactivation) {
  ASSERT_TRUE(qobject_cast<QRadioButton*>(window_->Control(d::kJogModeRadios[0]))->isChecked());
  const double start = At(0);
  QTest::mousePress(Button(d::kJogXPlus), Qt::LeftButton);
  Wait(600);
  EXPECT_TRUE(window_->logic().continuous_jog());
  EXPECT_TRUE(board_.state().moving);
  EXPECT_GT(At(0), start + 1);
  QTest::mouseRelease(Button(d::kJogXPlus), Qt::LeftButton);
  EXPECT_FALSE(window_->logic().continuous_jog());
  EXPECT_FALSE(board_.state().moving);
  EXPECT_EQ(board_.state().mode, 0);
  const double stopped = At(0);
  Wait(300);
  EXPECT_EQ(At(0), stopped);
  // The row shows where the jog stopped.
  EXPECT_NEAR(std::stod(window_->Text(d::kSpindleRow[0])), stopped, kPulseMm);

  QTest::mousePress(Button(d::kJogYMinus), Qt::LeftButton);
  Wait(300);
  ASSERT_TRUE(board_.state().moving);
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(window_.get(), &deactivate);
  EXPECT_FALSE(window_->logic().continuous_jog());
  EXPECT_FALSE(board_.state().moving);
  QTest::mouseRelease(Button(d::kJogYMinus), Qt::LeftButton);  // nothing left to stop
  EXPECT_FALSE(board_.state().moving);
}

TEST_F(DashboardWindowTest, KeysJogFromTheButtonsButNotFromTheEdits) {
  const double start = At(0);
  QWidget* origin_button = window_->Control(d::kMachineOrigin);
  QTest::keyPress(origin_button, Qt::Key_Left);
  Wait(300);
  // The keyboard's repeat neither starts the jog again nor stops it.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(origin_button, &repeat);
  QKeyEvent repeated_release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(origin_button, &repeated_release);
  Wait(300);
  EXPECT_TRUE(window_->logic().continuous_jog());
  EXPECT_LT(At(0), start - 1);
  QTest::keyRelease(origin_button, Qt::Key_Left);
  EXPECT_FALSE(window_->logic().continuous_jog());
  EXPECT_FALSE(board_.state().moving);

  // Typed into an edit, the arrows move the caret.
  const double stopped = At(0);
  auto* edit = qobject_cast<QLineEdit*>(window_->Control(d::kNewOriginRow[0]));
  QTest::keyPress(edit, Qt::Key_Left);
  Wait(100);
  EXPECT_FALSE(window_->logic().continuous_jog());
  QTest::keyRelease(edit, Qt::Key_Left);
  EXPECT_EQ(At(0), stopped);

  // Escape is Cancel: the stored origin stays.
  const double stored = config::ReadReal(config::settings::kOriginePieceAxe, 0);
  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_TRUE(window_->ended());
  EXPECT_EQ(window_->result(), QDialog::Rejected);
  EXPECT_EQ(config::ReadReal(config::settings::kOriginePieceAxe, 0), stored);
}

TEST_F(DashboardWindowTest, IncrementThenOriginFromTheSpindleStoredByOk) {
  QTest::mouseClick(window_->Control(d::kJogModeRadios[2]), Qt::LeftButton);  // 1 mm
  const double start = At(0);
  QTest::mouseClick(Button(d::kJogXPlus), Qt::LeftButton);
  EXPECT_NEAR(At(0), start + 1, kPulseMm);
  EXPECT_FALSE(board_.state().moving);
  EXPECT_FALSE(window_->logic().continuous_jog());

  QTest::mouseClick(Button(d::kOriginFromSpindle[0]), Qt::LeftButton);  // POP X
  EXPECT_NEAR(std::stod(window_->Text(d::kNewOriginRow[0])), start + 1, kPulseMm);
  QTest::mouseClick(Button(d::kOk), Qt::LeftButton);
  EXPECT_TRUE(window_->ended());
  EXPECT_EQ(window_->result(), QDialog::Accepted);
  EXPECT_NEAR(config::ReadReal(config::settings::kOriginePieceAxe, 0), start + 1, kPulseMm);
  EXPECT_EQ(board_.state().zones, 255);
}

}  // namespace
}  // namespace kovrane::gui
