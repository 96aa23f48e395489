// The wait bar's window (dialog 309): a small borderless pop-up with one line of text (the
// indication, control 1215) above a progress bar (control 1041), drawn for the wait bar's logic
// in shell/wait_bar.h, which alone decides what it shows.
//
// The window never takes the keyboard focus: it appears while the operator is typing in another
// window or answering a modal dialog, and must not steal either.
#pragma once

#include <QFrame>
#include <QPointer>
#include <string>

#include "platform/ui_port.h"

class QLineEdit;
class QProgressBar;

namespace kovrane::gui {

class WaitBarWidget : public QFrame, public platform::WaitBarSink {
  Q_OBJECT

 public:
  // Created hidden, without a Qt parent (the owner deletes it); construct on the GUI thread.
  WaitBarWidget();
  ~WaitBarWidget() override;

  // The window the bar is placed over (the main window); without one, the primary screen.
  void SetAnchorWindow(QWidget* window);

  // The logic calls these on the GUI thread. A call from another thread is queued to the GUI
  // thread without waiting, in the order made, so that a worker never blocks on drawing.
  void ShowWindow(bool show) override;
  void SetIndication(const std::string& text) override;
  void ShowProgress(bool show) override;
  void SetProgress(int percent) override;

 private:
  void Place();
  // True when the caller is on the GUI thread; otherwise queues `call` there and returns false.
  template <typename Call>
  bool OnGuiThread(Call call);

  QLineEdit* indication_;
  QProgressBar* bar_;
  QPointer<QWidget> anchor_;
};

// Lets the Qt event loop handle the wait bar's messages: installs a wake hook that, from any
// thread, has the GUI thread run shell::PumpMessages(). Call once on the GUI thread once the
// QApplication exists, before the wait bar's first use (a window created earlier keeps no hook).
void InstallWaitBarEventLoop();

}  // namespace kovrane::gui
