// What the library's tests share: waiting for a condition with a deadline, and a console view
// that records what the console shows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvx1com/console.h"

namespace kvx1com {

// True once `condition` holds; false when it still does not after `patience`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The console's text, caption, status lines, messages and beeps, as a host's window would get
// them; its file choosers answer what the test set.
class RecordingView final : public ConsoleView {
 public:
  void SetText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ = text;
  }
  void AppendText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  void SetStatus(const std::string& text) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(text);
  }
  void SetCaption(const std::string& text) override {
    std::lock_guard lock(mutex_);
    caption_ = text;
  }
  void Beep() override {
    std::lock_guard lock(mutex_);
    ++beeps_;
  }
  bool ChooseSaveFile(std::string* path) override { return Choose(save_choice_, path); }
  bool ChooseOpenFile(std::string* path) override { return Choose(open_choice_, path); }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(text + "|" + caption);
  }

  // What the choosers answer next; empty: none chosen.
  void SetChoices(const std::string& save, const std::string& open) {
    std::lock_guard lock(mutex_);
    save_choice_ = save;
    open_choice_ = open;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::string caption() {
    std::lock_guard lock(mutex_);
    return caption_;
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::string status() {
    std::lock_guard lock(mutex_);
    return statuses_.empty() ? "" : statuses_.back();
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int beeps() {
    std::lock_guard lock(mutex_);
    return beeps_;
  }

 private:
  bool Choose(const std::string& choice, std::string* path) {
    std::lock_guard lock(mutex_);
    if (choice.empty()) return false;
    *path = choice;
    return true;
  }

  std::mutex mutex_;  // guards everything below: the console calls from two threads
  std::string text_, caption_, save_choice_, open_choice_;
  std::vector<std::string> statuses_, messages_;
  int beeps_ = 0;
};

}  // namespace kvx1com
