// The wait bar's window: its look when it comes up, and the wait bar's logic driving it from a
// worker thread through the Qt event loop (message 1174 handled on the GUI thread while the
// worker's blocking send waits).
#include "gui/wait_bar_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <functional>
#include <thread>

#include "gui/qt_ui_port.h"
#include "shell/wait_bar.h"

namespace kovrane::gui {
namespace {

struct Controls {
  QLineEdit* indication;
  QProgressBar* bar;
};

Controls ControlsOf(const QWidget& window) {
  return {window.findChild<QLineEdit*>("c1215"), window.findChild<QProgressBar*>("c1041")};
}

TEST(WaitBarWidget, ComesUpBorderlessOnTheScreenWithTheBarHidden) {
  WaitBarWidget window;
  const Controls controls = ControlsOf(window);
  ASSERT_NE(controls.indication, nullptr);
  ASSERT_NE(controls.bar, nullptr);
  EXPECT_TRUE(controls.indication->isReadOnly());
  EXPECT_EQ(controls.bar->minimum(), 0);
  EXPECT_EQ(controls.bar->maximum(), 100);
  EXPECT_FALSE(window.isVisible());

  window.SetIndication("Initialization of the parameters...");
  window.ShowWindow(true);
  ASSERT_TRUE(window.isVisible());
  EXPECT_FALSE(controls.bar->isVisible());
  EXPECT_EQ(controls.indication->text(), "Initialization of the parameters...");
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_GE(window.width(), 450);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window.frameGeometry()))
      << "window at " << window.x() << "," << window.y();

  // The bar coming and going leaves the window's size alone.
  const QSize size = window.size();
  window.ShowProgress(true);
  window.SetProgress(40);
  EXPECT_TRUE(controls.bar->isVisible());
  EXPECT_EQ(controls.bar->value(), 40);
  EXPECT_EQ(window.size(), size);

  // A call from another thread is queued to the GUI thread, not drawn from the caller.
  std::thread([&window] { window.SetIndication("Converting"); }).join();
  EXPECT_EQ(controls.indication->text(), "Initialization of the parameters...");
  EXPECT_TRUE(QTest::qWaitFor([&] { return controls.indication->text() == "Converting"; }, 10000));

  window.ShowWindow(false);
  EXPECT_FALSE(window.isVisible());

  // Over the main window's left part, when there is one.
  QWidget main_window;
  main_window.setGeometry(screen.left() + 60, screen.top() + 40, 640, 480);
  main_window.show();
  window.SetAnchorWindow(&main_window);
  window.ShowWindow(true);
  EXPECT_TRUE(screen.contains(window.frameGeometry()));
  const QRect over = main_window.geometry();
  EXPECT_TRUE(over.contains(window.pos()) && window.x() < over.center().x())
      << "window at " << window.x() << "," << window.y();
}

// The logic's wait bar, one per process: each test starts from no window, with the Qt port in
// place and the event loop serving the wait bar, and leaves no window behind.
class WaitBarEventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallWaitBarEventLoop();
    shell::SetWaitBarTickPeriod(10);
    shell::DeleterBarrePatientez(true);
  }
  void TearDown() override {
    shell::DeleterBarrePatientez(true);
    shell::SetWaitBarTickPeriod(shell::kWaitBarTickMs);
    shell::SetWaitBarWakeHook(nullptr);
  }

  // Runs `work` on a worker while the GUI thread goes on with its event loop. Should the loop
  // never serve the worker's sends, they are served here so that the worker can be joined.
  void RunOnWorker(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000))
        << "the event loop did not handle the worker's messages";
    while (!done) shell::PumpMessages();
    worker.join();
  }

  QtUiPort port_;
  platform::ScopedUi installed_{port_};
};

TEST_F(WaitBarEventLoopTest, WorkerDrivesTheWindowThroughTheEventLoop) {
  const Controls controls = ControlsOf(port_.wait_bar_widget());
  ASSERT_NE(controls.indication, nullptr);
  ASSERT_NE(controls.bar, nullptr);

  shell::ChangeIndication("Initialization of the parameters...");  // created on the GUI thread
  EXPECT_TRUE(port_.wait_bar_widget().isVisible());
  EXPECT_EQ(controls.indication->text(), "Initialization of the parameters...");
  EXPECT_FALSE(controls.bar->isVisible());

  RunOnWorker([] {
    shell::DeleterBarrePatientez();
    shell::ChangeIndication("Converting the ISO file");
    shell::WaitBarStart();
    shell::WaitBarPercentage(40);
  });
  EXPECT_TRUE(port_.wait_bar_widget().isVisible());
  EXPECT_EQ(controls.indication->text(), "Converting the ISO file");
  EXPECT_TRUE(controls.bar->isVisible());
  // The bar's timer ticks on its own thread; the tick reaches the window the same way.
  EXPECT_TRUE(QTest::qWaitFor([&] { return controls.bar->value() == 40; }, 10000))
      << "bar at " << controls.bar->value();

  RunOnWorker([] {
    shell::WaitBarStop();
    shell::DeleterBarrePatientez();
  });
  EXPECT_FALSE(controls.bar->isVisibleTo(&port_.wait_bar_widget()));
  EXPECT_EQ(controls.bar->value(), 0);
  EXPECT_FALSE(port_.wait_bar_widget().isVisible());
}

}  // namespace
}  // namespace kovrane::gui
