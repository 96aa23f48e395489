// The UI port: the one door through which logic reaches the operator (message boxes, file
// choosers, the password prompt, the wait bar), so that the serial link, the file converters
// and every other logic library run the same in the GUI, on the command line and in tests.
//
// Implementations: Qt (real windows), ConsoleUiPort (kovrane-cli) and ScriptedUiPort (tests).
// Every method may be called from any thread; implementations serialise what they need.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kovrane::platform {

enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class MessageIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class MessageAnswer { kOk, kCancel, kYes, kNo, kRetry };

struct FileFilter {
  std::string description;            // "TLX files"
  std::vector<std::string> patterns;  // {"*.tlx"}
};

// The filters of a filter string "Description|pattern;pattern|Description|pattern||" as the
// program's texts write them.
std::vector<FileFilter> ParseFilters(std::string_view text);

struct FileRequest {
  std::string title;
  std::string initial_path;  // folder or file proposed to the operator
  std::vector<FileFilter> filters;
  std::string default_extension;  // added by save choosers when the name has none
};

// The view of the wait-bar window: its line of text and its progress bar. The window's logic
// (shell/wait_bar.h) decides what to show and calls these on the window's own thread; a view
// only draws, and may skip a call that changes nothing on the screen.
class WaitBarSink {
 public:
  virtual ~WaitBarSink() = default;
  virtual void ShowWindow(bool show) = 0;
  virtual void SetIndication(const std::string& text) = 0;
  virtual void ShowProgress(bool show) = 0;  // the bar is hidden until shown
  virtual void SetProgress(int percent) = 0;  // 0 to 100
};

// A password question that stays on screen from one answer to the next, so that a refusal shown
// meanwhile (ShowMessage) comes up over it and the operator corrects the text typed. It closes
// when destroyed.
class PasswordQuestion {
 public:
  virtual ~PasswordQuestion() = default;
  // Shows the question with *password in its edit; true with *password set when confirmed,
  // false when cancelled.
  virtual bool Ask(std::string* password) = 0;
};

class UiPort {
 public:
  virtual ~UiPort() = default;

  // Modal: returns once the operator has answered.
  virtual MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                    MessageButtons buttons, MessageIcon icon) = 0;
  // True with *path set when the operator chose a file; false when cancelled.
  virtual bool ChooseFileToOpen(const FileRequest& request, std::string* path) = 0;
  virtual bool ChooseFileToSave(const FileRequest& request, std::string* path) = 0;
  // True with *password set when the operator confirmed; false when cancelled.
  virtual bool AskPassword(const std::string& prompt, std::string* password) = 0;
  // A question to ask until the caller is satisfied. The port must outlive it. By default each
  // Ask is a new AskPassword, which is all a port without windows can offer.
  virtual std::unique_ptr<PasswordQuestion> OpenPasswordQuestion(const std::string& prompt);
  virtual WaitBarSink& WaitBar() = 0;
};

// The port in use by the process. Until one is installed a console port on the standard
// streams answers, so that logic called early (or from a tool) never meets a null port.
UiPort& Ui();
// Installs `port` (not owned; nullptr restores the console default) and returns the previous.
UiPort* SetUi(UiPort* port);

// First answer of a button set: what an operator gets by pressing Enter.
MessageAnswer DefaultAnswer(MessageButtons buttons);
// The answer that declines (Cancel, No; OK for a plain message): what an unattended run gives.
MessageAnswer RefusalAnswer(MessageButtons buttons);

// Installs a port for the lifetime of a scope (tests, a command of kovrane-cli).
class ScopedUi {
 public:
  explicit ScopedUi(UiPort& port) : previous_(SetUi(&port)) {}
  ~ScopedUi() { SetUi(previous_); }
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  UiPort* const previous_;
};

}  // namespace kovrane::platform
