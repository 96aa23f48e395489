/*
 * Prints messages, settles questions and draws a progress display on two C streams. A question
 * takes its preset answer first, then a typed one if asking is allowed and standard input is a
 * terminal, and otherwise the refusal answer. The public calls hold one mutex from start to end,
 * so printed lines stay whole, and a question on the terminal keeps other callers waiting until it
 * is answered. The bar leaves the cursor on its own line, so messages, new indications and hiding
 * first go through EndBarLine.
 */
#include "platform/console_ui_port.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace kovrane::platform {
namespace {

const char* AnswerName(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::kOk: return "OK";
    case MessageAnswer::kCancel: return "Cancel";
    case MessageAnswer::kYes: return "Yes";
    case MessageAnswer::kNo: return "No";
    case MessageAnswer::kRetry: return "Retry";
  }
  return "?";
}

}  // namespace

ConsoleUiPort::ConsoleUiPort(std::FILE* out, std::FILE* err, bool interactive)
    : out_(out),
      err_(err),
      interactive_(interactive),
      err_is_terminal_(fileno(err) >= 0 && isatty(fileno(err))) {}

void ConsoleUiPort::SetAnswers(Answers answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

MessageAnswer ConsoleUiPort::ShowMessage(const std::string& text, const std::string& caption,
                                         MessageButtons buttons, MessageIcon icon) {
  std::lock_guard lock(mutex_);
  EndBarLine();  // a message never lands on the bar's line
  std::FILE* stream = (icon == MessageIcon::kError || icon == MessageIcon::kWarning) ? err_ : out_;
  std::fprintf(stream, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
  if (buttons == MessageButtons::kOk) {
    std::fflush(stream);
    return MessageAnswer::kOk;
  }

  const bool yes_no = buttons == MessageButtons::kYesNo || buttons == MessageButtons::kYesNoCancel;
  const MessageAnswer accept = yes_no ? MessageAnswer::kYes : DefaultAnswer(buttons);
  const MessageAnswer decline = yes_no ? MessageAnswer::kNo : MessageAnswer::kCancel;
  // A preset of false counts as an answer too: it picks the declining button and skips the prompt.
  // Only an unset preset goes on to the terminal.
  std::optional<bool> accepted = yes_no ? answers_.yes : answers_.ok;
  if (!accepted && interactive_ && isatty(STDIN_FILENO)) {
    std::fprintf(stream, "%s/%s? ", AnswerName(accept), AnswerName(decline));
    std::fflush(stream);
    std::string line;
    // An empty line or the end of input leaves the answer unset, so RefusalAnswer decides below.
    // Any other text is an answer: "yes" accepts by its first letter, while "x" declines.
    if (std::getline(std::cin, line) && !line.empty()) {
      // The cast matters because tolower is undefined for negative char values other than EOF.
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
      accepted = c == 'y' || c == 'o' || c == 'r';
    }
  }
  const MessageAnswer answer = accepted ? (*accepted ? accept : decline) : RefusalAnswer(buttons);
  std::fprintf(stream, "-> %s\n", AnswerName(answer));
  std::fflush(stream);
  return answer;
}

bool ConsoleUiPort::ChooseFileToOpen(const FileRequest&, std::string* path) {
  std::lock_guard lock(mutex_);
  if (answers_.file_to_open.empty()) return false;
  *path = answers_.file_to_open;
  return true;
}

bool ConsoleUiPort::ChooseFileToSave(const FileRequest&, std::string* path) {
  std::lock_guard lock(mutex_);
  if (answers_.file_to_save.empty()) return false;
  *path = answers_.file_to_save;
  return true;
}

bool ConsoleUiPort::AskPassword(const std::string& prompt, std::string* password) {
  std::lock_guard lock(mutex_);
  if (!isatty(STDIN_FILENO)) return false;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Only echo is switched off; input still arrives by whole lines, as getline expects.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  std::fprintf(err_, "%s ", prompt.c_str());
  std::fflush(err_);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is checked, so that a failed read does not leave the terminal
  // without echo.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The operator's own Enter was not echoed, so the line is ended here.
  std::fprintf(err_, "\n");
  if (!read) return false;
  *password = line;
  return true;
}

void ConsoleUiPort::EndBarLine() {
  if (!bar_line_open_) return;
  std::fputc('\n', err_);
  bar_line_open_ = false;
}

void ConsoleUiPort::ShowWindow(bool show) {
  std::lock_guard lock(mutex_);
  window_shown_ = show;
  if (show) return;
  EndBarLine();
  std::fflush(err_);
  indication_.clear();  // the same text shown again is printed again
  drawn_percent_ = -1;
}

void ConsoleUiPort::SetIndication(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (text == indication_) return;
  indication_ = text;
  EndBarLine();
  std::fprintf(err_, "%s\n", text.c_str());
  std::fflush(err_);
  drawn_percent_ = -1;  // the bar goes on below the new text
}

void ConsoleUiPort::ShowProgress(bool show) {
  std::lock_guard lock(mutex_);
  progress_shown_ = show;
  if (show) return;
  EndBarLine();
  std::fflush(err_);
  drawn_percent_ = -1;
}

void ConsoleUiPort::SetProgress(int percent) {
  std::lock_guard lock(mutex_);
  if (!window_shown_ || !progress_shown_ || percent == drawn_percent_) return;
  // A log only records progress: the bar's resets and animation wrapping back to 0 would be
  // noise there.
  if (!err_is_terminal_ && (percent <= 0 || percent < drawn_percent_)) return;
  drawn_percent_ = percent;
  if (err_is_terminal_) {
    constexpr int kCells = 20;  // one cell per 5 %
    // Clamping keeps both string lengths from going negative. Division rounds down: 57 gives 1140
    // / 100 = 11 filled cells and 9 blanks.
    const int filled = std::clamp(percent, 0, 100) * kCells / 100;
    const std::string cells = std::string(filled, '#') + std::string(kCells - filled, ' ');
    // The carriage return redraws over the old bar, and the padded number keeps the width equal
    // from 0 to 100, so no old digits remain.
    std::fprintf(err_, "\r[%s] %3d %%", cells.c_str(), percent);
    bar_line_open_ = true;
  } else {
    std::fprintf(err_, "%s %d %%\n", indication_.c_str(), percent);
  }
  std::fflush(err_);
}

}  // namespace kovrane::platform
