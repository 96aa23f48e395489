/*
 * Plays the operator from three queues, one each for message answers, file paths and passwords,
 * and logs each request as it comes. A caller fills the queues first, runs the code that asks,
 * then reads the logs. Both file choosers draw on the same queue, and their titles share one list
 * with the password prompts, so the order between them is kept. One mutex guards queues, logs and
 * counter.
 */
#include "platform/scripted_ui_port.h"

namespace kovrane::platform {

void ScriptedUiPort::QueueAnswer(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

void ScriptedUiPort::QueueFile(std::string path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

void ScriptedUiPort::QueuePassword(std::string password) {
  std::lock_guard lock(mutex_);
  passwords_.push_back(std::move(password));
}

// Hands out a copy made under the lock, so the caller can read it while other threads go on adding
// messages.
std::vector<ScriptedUiPort::Shown> ScriptedUiPort::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> ScriptedUiPort::wait_bar() const {
  std::lock_guard lock(mutex_);
  return wait_bar_;
}

std::vector<std::string> ScriptedUiPort::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

int ScriptedUiPort::unanswered() const {
  std::lock_guard lock(mutex_);
  return unanswered_;
}

MessageAnswer ScriptedUiPort::ShowMessage(const std::string& text, const std::string& caption,
                                          MessageButtons buttons, MessageIcon icon) {
  std::lock_guard lock(mutex_);
  MessageAnswer answer = DefaultAnswer(buttons);
  // A plain OK message takes nothing from the queue. With only kNo queued, a kOk message returns
  // kOk, the next kYesNo returns kNo, and another kYesNo falls back to kYes and raises unanswered_
  // to 1.
  if (buttons != MessageButtons::kOk) {
    if (answers_.empty()) {
      ++unanswered_;
    } else {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  messages_.push_back(Shown{text, caption, buttons, icon, answer});
  return answer;
}

bool ScriptedUiPort::TakeFile(const FileRequest& request, std::string* path) {
  std::lock_guard lock(mutex_);
  prompts_.push_back(request.title);
  // An empty queue counts as unanswered and leaves *path alone; a queued empty path also returns
  // false but is not counted.
  if (files_.empty()) {
    ++unanswered_;
    return false;
  }
  *path = files_.front();
  files_.pop_front();
  return !path->empty();  // an empty queued path stands for Cancel
}

bool ScriptedUiPort::ChooseFileToOpen(const FileRequest& request, std::string* path) {
  return TakeFile(request, path);
}

bool ScriptedUiPort::ChooseFileToSave(const FileRequest& request, std::string* path) {
  return TakeFile(request, path);
}

bool ScriptedUiPort::AskPassword(const std::string& prompt, std::string* password) {
  std::lock_guard lock(mutex_);
  prompts_.push_back(prompt);
  if (passwords_.empty()) {
    ++unanswered_;
    return false;
  }
  *password = passwords_.front();
  passwords_.pop_front();
  // Unlike a file path, an empty queued password is still a confirmed answer.
  return true;
}

void ScriptedUiPort::RecordWaitBar(std::string line) {
  std::lock_guard lock(mutex_);
  wait_bar_.push_back(std::move(line));
}

void ScriptedUiPort::ShowWindow(bool show) { RecordWaitBar(show ? "show 1" : "show 0"); }
void ScriptedUiPort::SetIndication(const std::string& text) { RecordWaitBar("text " + text); }
void ScriptedUiPort::ShowProgress(bool show) {
  RecordWaitBar(show ? "progress shown" : "progress hidden");
}
void ScriptedUiPort::SetProgress(int percent) {
  RecordWaitBar("progress " + std::to_string(percent));
}

}  // namespace kovrane::platform
