// The operator of the GUI tests: answers the modal windows that come up, one step each.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace kovrane::gui {

// Runs `call` on a worker, as the machining run and the tool changer call the UI port, and keeps
// the GUI thread's events flowing until it returns.
inline void RunOnWorker(const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    call();
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
  worker.join();
}

// Clicks `button` from the event loop rather than from a robot's step: a modal window the click
// opens must not run its loop inside the robot's timer.
inline void ClickFromEventLoop(QAbstractButton* button) {
  QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
}

// The operator: answers the modal windows that come up, one step each, in order. A step returns
// false while its window is not up yet. Modal loops run nested inside the code under test, so the
// robot works from a timer. Windows up after the last step, or after it gives up (a broken step
// would otherwise hang the run), are rejected and counted.
class ModalRobot {
 public:
  using Step = std::function<bool(QWidget* modal)>;

  explicit ModalRobot(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(10);
  }

  bool finished() const { return next_ == steps_.size(); }
  int unexpected() const { return unexpected_; }

 private:
  static constexpr int kGiveUpPolls = 3000;

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (finished() || ++polls_ > kGiveUpPolls) {
      if (modal) {
        ++unexpected_;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      }
      return;
    }
    if (modal && steps_[next_](modal)) ++next_;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int polls_ = 0;
  int unexpected_ = 0;
  QTimer timer_;
};

}  // namespace kovrane::gui
