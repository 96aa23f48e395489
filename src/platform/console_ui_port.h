// The UI port of kovrane-cli: messages are printed; questions are answered from the options the
// operator gave on the command line, else asked on the terminal, else declined (an unattended
// run must never say yes to a question it was not told to); the password is read from the
// terminal without echo (no terminal: refused).
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ui_port.h"

namespace kovrane::platform {

class ConsoleUiPort : public UiPort, private WaitBarSink {
 public:
  struct Answers {
    std::optional<bool> yes;       // answer to Yes/No questions
    std::optional<bool> ok;        // answer to OK/Cancel and Retry/Cancel
    std::string file_to_open;      // empty: the chooser is cancelled
    std::string file_to_save;
  };

  // `interactive`: questions without a preset answer are asked on the terminal.
  ConsoleUiPort(std::FILE* out = stdout, std::FILE* err = stderr, bool interactive = false);
  void SetAnswers(Answers answers);

  MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                            MessageButtons buttons, MessageIcon icon) override;
  bool ChooseFileToOpen(const FileRequest& request, std::string* path) override;
  bool ChooseFileToSave(const FileRequest& request, std::string* path) override;
  bool AskPassword(const std::string& prompt, std::string* password) override;
  WaitBarSink& WaitBar() override { return *this; }

 private:
  // WaitBarSink on the error stream: the indication on its own line when it changes; the bar,
  // while shown, redrawn in place on a terminal ("[##########          ]  50 %"), or else one
  // plain line "TEXT NN %" per new value, so that a log has no carriage returns.
  void ShowWindow(bool show) override;
  void SetIndication(const std::string& text) override;
  void ShowProgress(bool show) override;
  void SetProgress(int percent) override;
  void EndBarLine();  // with mutex_ held

  std::FILE* const out_;
  std::FILE* const err_;
  const bool interactive_;
  std::mutex mutex_;  // guards the fields below and the order of printed lines
  Answers answers_;
  const bool err_is_terminal_;
  std::string indication_;  // last printed; empty once the window is hidden
  bool window_shown_ = false;
  bool progress_shown_ = false;
  int drawn_percent_ = -1;  // last value drawn since the bar was (re)shown; -1 none
  bool bar_line_open_ = false;  // the terminal's cursor is at the end of a drawn bar
};

}  // namespace kovrane::platform
