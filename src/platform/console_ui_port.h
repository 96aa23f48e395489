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
  // WaitBarSink: one line each time the indication or the percentage changes.
  void ShowWindow(bool show) override;
  void SetIndication(const std::string& text) override;
  void StartTicking() override {}
  void StopTicking() override {}
  void SetPercentage(int percent) override;

  std::FILE* const out_;
  std::FILE* const err_;
  const bool interactive_;
  std::mutex mutex_;  // guards the fields below and the order of printed lines
  Answers answers_;
  std::string indication_;
  int percent_ = -1;
};

}  // namespace kovrane::platform
