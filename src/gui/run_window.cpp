/*
 * Runs one machining job behind a modal progress window and returns its result. A run::RunOwner
 * carries out the job, while this function stays in its Wait call and refreshes the window from
 * the tick callback. The buttons only send requests to the owner; the window goes away when Wait
 * reports an outcome other than a suspension.
 */
#include "gui/run_window.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "run/run_owner.h"
#include "shell/format.h"

namespace kovrane::gui {
namespace {

constexpr int kTickMs = 100;

QString ProgressText(const run::RunProgress& progress) {
  const shell::TimeSpanParts left = shell::SplitTimeSpan(progress.remaining_s);
  // Each arg() fills the lowest placeholder left, so the calls must keep the order of the numbers.
  // The feed gets one decimal: 12.34 is shown as 12.3.
  return QStringLiteral("Pass %1/%2 - frame %3 of %4 - %5 mm/s - %6 h %7 min %8 s left")
      .arg(progress.pass_number)
      .arg(progress.pass_count)
      .arg(progress.frames_done)
      .arg(progress.frame_count)
      .arg(progress.feed_mm_s, 0, 'f', 1)
      .arg(QString::fromStdString(left.hours))
      .arg(QString::fromStdString(left.minutes))
      .arg(QString::fromStdString(left.seconds));
}

}  // namespace

int RunMachiningWindow(QWidget* parent, const run::RunJob& job) {
  QDialog window(parent);
  window.setObjectName(QStringLiteral("run_window"));
  window.setWindowTitle(QObject::tr("Machining"));
  window.setWindowModality(Qt::ApplicationModal);
  window.setMinimumWidth(520);
  auto* layout = new QVBoxLayout(&window);
  auto* bar = new QProgressBar(&window);
  bar->setRange(0, 100);
  auto* text = new QLabel(&window);
  text->setObjectName(QStringLiteral("run_progress"));
  layout->addWidget(bar);
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  auto* suspend = new QPushButton(QObject::tr("&Suspend"), &window);
  suspend->setObjectName(QStringLiteral("run_suspend"));
  auto* stop = new QPushButton(QObject::tr("S&top"), &window);
  stop->setObjectName(QStringLiteral("run_stop"));
  buttons->addStretch(1);
  buttons->addWidget(suspend);
  buttons->addWidget(stop);
  layout->addLayout(buttons);

  run::RunOwner owner;
  // A job that fails to start returns its nonzero error before the window has been shown.
  if (const int error = owner.Start(job)) return error;
  QObject::connect(suspend, &QPushButton::clicked, &window, [&] {
    // Disabled until the question below is answered, so that one suspension cannot be requested
    // twice.
    suspend->setEnabled(false);
    owner.RequestSuspend();
  });
  QObject::connect(stop, &QPushButton::clicked, &window, [&] { owner.RequestStop(); });
  // Closing the window is a stop, never a run left behind.
  QObject::connect(&window, &QDialog::rejected, &window, [&] { owner.RequestStop(); });
  window.show();
  const auto tick = [&] {
    const run::RunProgress progress = owner.Progress();
    bar->setValue(progress.percent);
    text->setText(ProgressText(progress));
    // Wait holds the GUI thread, so without this call the window would not repaint and clicks on
    // Suspend and Stop would not arrive.
    QCoreApplication::processEvents();
  };
  // After Resume or Abandon the loop waits again, so an abandoned job is also followed to its end
  // before its result is read.
  while (owner.Wait(tick, kTickMs) == run::RunOwner::Outcome::kSuspended) {
    const auto answer = QMessageBox::question(
        &window, QObject::tr("Machining"),
        QObject::tr("The machining is suspended.\n\nDo you want to resume it?"));
    // Only Yes resumes; No, or dismissing the question, abandons the job.
    if (answer == QMessageBox::Yes) {
      owner.Resume();
    } else {
      owner.Abandon();
    }
    suspend->setEnabled(true);
  }
  return owner.result();
}

}  // namespace kovrane::gui
