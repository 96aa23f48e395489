#include "platform/message_queue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace kovrane::platform {

MessageQueue::MessageQueue(MessageHandler handler)
    : owner_(std::this_thread::get_id()), handler_(std::move(handler)) {}

MessageQueue::~MessageQueue() {
  std::lock_guard lock(state_->mutex);
  state_->closing = true;
  for (auto& pending : state_->sent) pending->done = true;  // result stays kSendFailed
  state_->sent.clear();
  state_->changed.notify_all();
}

// Called with the lock held: the owner may destroy the queue as soon as the lock is released.
void MessageQueue::Wake() {
  state_->changed.notify_all();
  if (wake_hook_) wake_hook_();
}

int MessageQueue::Post(WindowMessage message) {
  std::lock_guard lock(state_->mutex);
  if (state_->closing) return EPIPE;
  state_->posted.push_back(std::move(message));
  Wake();
  return 0;
}

void MessageQueue::PostQuit(int exit_code) {
  Post(WindowMessage{kWmQuit, exit_code, 0, {}});
}

std::int64_t MessageQueue::Send(WindowMessage message, std::int64_t timeout_ms) {
  if (std::this_thread::get_id() == owner_) return handler_(message);

  const std::shared_ptr<State> state = state_;
  auto pending = std::make_shared<Pending>();
  pending->message = std::move(message);
  std::unique_lock lock(state->mutex);
  if (state->closing) return kSendFailed;
  state->sent.push_back(pending);
  Wake();
  // The queue may be destroyed while we wait; only `state` is used from here on.
  auto done = [&] { return pending->done; };
  if (timeout_ms < 0) {
    state->changed.wait(lock, done);
  } else if (!state->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done)) {
    // Withdraw it if the owner has not taken it yet; otherwise its result is simply dropped.
    auto& sent = state->sent;
    sent.erase(std::remove(sent.begin(), sent.end(), pending), sent.end());
    return kSendFailed;
  }
  return pending->result;
}

// Handles one message, sent ones first. Called with the lock held; runs the handler unlocked.
bool MessageQueue::DispatchOne(std::unique_lock<std::mutex>& lock) {
  State& state = *state_;
  if (!state.sent.empty()) {
    auto pending = state.sent.front();
    state.sent.pop_front();
    lock.unlock();
    const std::int64_t result = handler_(pending->message);
    lock.lock();
    pending->result = result;
    pending->done = true;
    state.changed.notify_all();
    return true;
  }
  if (!state.posted.empty() && state.posted.front().id != kWmQuit) {
    WindowMessage message = std::move(state.posted.front());
    state.posted.pop_front();
    lock.unlock();
    handler_(message);
    lock.lock();
    return true;
  }
  return false;  // empty, or the quit message waits for RunUntilQuit
}

int MessageQueue::DispatchPending() {
  std::unique_lock lock(state_->mutex);
  int handled = 0;
  while (DispatchOne(lock)) ++handled;
  return handled;
}

int MessageQueue::RunUntilQuit() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  for (;;) {
    while (DispatchOne(lock)) {
    }
    if (!state.posted.empty()) {  // only the quit message stops the loop above
      const int code = static_cast<int>(state.posted.front().wparam);
      state.posted.pop_front();
      return code;
    }
    state.changed.wait(lock, [&] { return !state.sent.empty() || !state.posted.empty(); });
  }
}

namespace {
std::atomic<MessageQueue*> g_main_queue{nullptr};
std::atomic<int> g_quit_code{-1};
}  // namespace

void SetMainQueue(MessageQueue* queue) { g_main_queue.store(queue); }

void PostQuitMessage(int exit_code) {
  g_quit_code.store(exit_code);
  if (MessageQueue* queue = g_main_queue.load()) queue->PostQuit(exit_code);
}

int RequestedQuitCode() { return g_quit_code.load(); }
void ClearQuitRequest() { g_quit_code.store(-1); }

}  // namespace kovrane::platform
