#include "platform/ui_port.h"

#include <atomic>
#include <utility>

#include "platform/console_ui_port.h"

namespace kovrane::platform {
namespace {

std::atomic<UiPort*> g_port{nullptr};

class RepeatedQuestion final : public PasswordQuestion {
 public:
  RepeatedQuestion(UiPort& port, std::string prompt) : port_(port), prompt_(std::move(prompt)) {}
  bool Ask(std::string* password) override { return port_.AskPassword(prompt_, password); }

 private:
  UiPort& port_;
  const std::string prompt_;
};

UiPort& ConsoleDefault() {
  static ConsoleUiPort port;
  return port;
}

}  // namespace

UiPort& Ui() {
  UiPort* port = g_port.load();
  return port ? *port : ConsoleDefault();
}

UiPort* SetUi(UiPort* port) { return g_port.exchange(port); }

std::unique_ptr<PasswordQuestion> UiPort::OpenPasswordQuestion(const std::string& prompt) {
  return std::make_unique<RepeatedQuestion>(*this, prompt);
}

MessageAnswer DefaultAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk:
    case MessageButtons::kOkCancel: return MessageAnswer::kOk;
    case MessageButtons::kYesNo:
    case MessageButtons::kYesNoCancel: return MessageAnswer::kYes;
    case MessageButtons::kRetryCancel: return MessageAnswer::kRetry;
  }
  return MessageAnswer::kOk;
}

MessageAnswer RefusalAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return MessageAnswer::kOk;
    case MessageButtons::kYesNo: return MessageAnswer::kNo;
    case MessageButtons::kOkCancel:
    case MessageButtons::kYesNoCancel:
    case MessageButtons::kRetryCancel: return MessageAnswer::kCancel;
  }
  return MessageAnswer::kCancel;
}

}  // namespace kovrane::platform
