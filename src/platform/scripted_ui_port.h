// The UI port of tests: answers come from a queue the test fills beforehand, and everything
// shown is recorded in order, so a test can assert the exact text of a message or the order of
// the questions an operation asked.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui_port.h"

namespace kovrane::platform {

class ScriptedUiPort : public UiPort, private WaitBarSink {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    MessageButtons buttons;
    MessageIcon icon;
    MessageAnswer answer;
  };

  // Answers are taken in order; with none left a message gets its default button, a chooser
  // or password prompt is cancelled, and unanswered() counts it.
  void QueueAnswer(MessageAnswer answer);
  void QueueFile(std::string path);
  void QueuePassword(std::string password);

  std::vector<Shown> messages() const;
  // The wait bar's calls as lines: "show 1", "text Connecting...", "progress shown",
  // "progress hidden", "progress 40".
  std::vector<std::string> wait_bar() const;
  std::vector<std::string> prompts() const;  // file chooser titles and password prompts
  int unanswered() const;

  MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                            MessageButtons buttons, MessageIcon icon) override;
  bool ChooseFileToOpen(const FileRequest& request, std::string* path) override;
  bool ChooseFileToSave(const FileRequest& request, std::string* path) override;
  bool AskPassword(const std::string& prompt, std::string* password) override;
  WaitBarSink& WaitBar() override { return *this; }

 private:
  void ShowWindow(bool show) override;
  void SetIndication(const std::string& text) override;
  void ShowProgress(bool show) override;
  void SetProgress(int percent) override;

  bool TakeFile(const FileRequest& request, std::string* path);
  void RecordWaitBar(std::string line);

  mutable std::mutex mutex_;  // guards every field below
  std::deque<MessageAnswer> answers_;
  std::deque<std::string> files_;
  std::deque<std::string> passwords_;
  std::vector<Shown> messages_;
  std::vector<std::string> wait_bar_;
  std::vector<std::string> prompts_;
  int unanswered_ = 0;
};

}  // namespace kovrane::platform
