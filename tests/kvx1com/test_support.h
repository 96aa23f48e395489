// What the library's tests share: waiting for a condition with a deadline, and a console view
// that records what the console shows.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kvx1com/console.h"
#include "support/eventually.h"

namespace kvx1com {

using kovrane::test::Eventually;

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
  bool ChooseFile(const FileChoice& choice, std::string* path) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::string(choice.save ? "save" : "open") + "|" + choice.title + "|" +
                     choice.filter + "|" + choice.default_extension + "|" +
                     choice.default_name + "|" + (choice.must_exist ? "must exist" : "any"));
    const std::string& answer = choice.save ? save_choice_ : open_choice_;
    if (answer.empty()) return false;
    *path = answer;
    return true;
  }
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
  // What the choosers were asked for: "save" or "open", title, filter, default extension,
  // default name and "must exist" or "any", joined by "|".
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;  // guards everything below: the console calls from two threads
  std::string text_, caption_, save_choice_, open_choice_;
  std::vector<std::string> statuses_, messages_, asked_;
  int beeps_ = 0;
};

}  // namespace kvx1com
