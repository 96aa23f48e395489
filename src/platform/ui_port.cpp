/*
 * Holds the process-wide port and the defaults that ports share. Ui returns the installed port or
 * a console port built on first need, and SetUi swaps the pointer atomically, handing back the old
 * one so that scopes can nest. The rest parses filter strings and picks an answer for a set of
 * buttons.
 */
#include "platform/ui_port.h"

#include <atomic>
#include <utility>

#include "platform/console_ui_port.h"

namespace kovrane::platform {

std::vector<FileFilter> ParseFilters(std::string_view text) {
  std::vector<FileFilter> filters;
  while (!text.empty()) {
    const std::size_t bar = text.find('|');
    const std::string_view description = text.substr(0, bar);
    // An empty description ends the list. "A|*.a;*.b|B|*.c||" gives A with two patterns and B with
    // one, then leaves "|", whose empty description stops the loop. A last description with no bar
    // after it is dropped.
    if (description.empty() || bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
    const std::size_t end = text.find('|');
    std::string_view patterns = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    FileFilter filter{std::string(description), {}};
    while (!patterns.empty()) {
      const std::size_t semicolon = patterns.find(';');
      filter.patterns.emplace_back(patterns.substr(0, semicolon));
      patterns.remove_prefix(semicolon == std::string_view::npos ? patterns.size()
                                                                 : semicolon + 1);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}
namespace {

std::atomic<UiPort*> g_port{nullptr};

// Keeps nothing on screen between answers: each Ask goes to the port's AskPassword with the same
// prompt. It holds only a reference to the port.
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
  // Reached only if the value is none of the named button sets.
  return MessageAnswer::kOk;
}

MessageAnswer RefusalAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return MessageAnswer::kOk;
    // This set has no Cancel button, so No is the answer that declines.
    case MessageButtons::kYesNo: return MessageAnswer::kNo;
    case MessageButtons::kOkCancel:
    case MessageButtons::kYesNoCancel:
    case MessageButtons::kRetryCancel: return MessageAnswer::kCancel;
  }
  return MessageAnswer::kCancel;
}

}  // namespace kovrane::platform
