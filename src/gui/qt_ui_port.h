// The UI port with real windows: Qt message boxes, file dialogs, the password dialog and the
// wait bar's window, so that the logic libraries reach the operator of the GUI the same way they
// reach the terminal's.
//
// Logic calls the port from any thread (the machining run, the tool-change worker): a call from
// elsewhere than the GUI thread is run there and its answer carried back (gui/gui_thread.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "gui/wait_bar_widget.h"  // also InstallWaitBarEventLoop, set up beside the port
#include "platform/ui_port.h"

namespace kovrane::gui {

class QtUiPort : public platform::UiPort {
 public:
  // Construct on the GUI thread, after the QApplication; uninstall it (platform::SetUi) before
  // destroying it. `parent`: the window the dialogs are centred over and the wait bar placed
  // over (not owned; may go before the port).
  explicit QtUiPort(QWidget* parent = nullptr);
  ~QtUiPort() override;
  QtUiPort(const QtUiPort&) = delete;
  QtUiPort& operator=(const QtUiPort&) = delete;

  // GUI thread only.
  void SetParentWindow(QWidget* parent);

  platform::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                      platform::MessageButtons buttons,
                                      platform::MessageIcon icon) override;
  bool ChooseFileToOpen(const platform::FileRequest& request, std::string* path) override;
  bool ChooseFileToSave(const platform::FileRequest& request, std::string* path) override;
  bool AskPassword(const std::string& prompt, std::string* password) override;
  // Dialog 338, kept on screen between answers.
  std::unique_ptr<platform::PasswordQuestion> OpenPasswordQuestion(
      const std::string& prompt) override;
  platform::WaitBarSink& WaitBar() override;

  // The wait bar's window, for tests.
  WaitBarWidget& wait_bar_widget() { return *wait_bar_; }

 private:
  class DialogQuestion;

  // Runs `work` on the GUI thread and returns when it is done.
  template <typename Work>
  void OnGuiThread(Work work);
  // The window a dialog opens over: the modal dialog in front, if any, else the parent window.
  QWidget* DialogOwner() const;
  bool ChooseFile(const platform::FileRequest& request, bool save, std::string* path);

  std::unique_ptr<QObject> gui_context_;  // lives on the GUI thread; receives the queued calls
  QPointer<QWidget> parent_;
  std::unique_ptr<WaitBarWidget> wait_bar_;
};

}  // namespace kovrane::gui
