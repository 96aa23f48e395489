// Per-window message queues, the stand-in for PostMessage and SendMessage.
//
// A queue belongs to the thread that creates it (the window's thread). Post() enqueues and
// returns at once. Send() runs the handler on the owner's thread and waits for its result; sent
// messages go before posted ones, as on the desktop. A Send() from the owner thread itself calls
// the handler directly. The owner serves its queue with RunUntilQuit(), or, inside another event
// loop (the GUI's), with DispatchPending() whenever the wake hook tells it something arrived.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kovrane::platform {

inline constexpr std::uint32_t kWmUser = 0x0400;  // first message number free for the program
inline constexpr std::uint32_t kWmQuit = 0x0012;  // ends RunUntilQuit(); wparam is the exit code

struct WindowMessage {
  std::uint32_t id = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::any payload;  // owned data travelling with the message (a text, a record)
};

using MessageHandler = std::function<std::int64_t(const WindowMessage&)>;

class MessageQueue {
 public:
  explicit MessageQueue(MessageHandler handler);  // owned by the calling thread
  ~MessageQueue();  // pending senders are released with kSendFailed
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  static constexpr std::int64_t kSendFailed = INT64_MIN;

  // Returns 0, or EPIPE once the queue is closing.
  int Post(WindowMessage message);
  // The handler's result; kSendFailed when the queue is destroyed before handling it, or when
  // timeout_ms (not kInfinite = -1) passes first (the message is then withdrawn).
  std::int64_t Send(WindowMessage message, std::int64_t timeout_ms = -1);
  void PostQuit(int exit_code);

  // Owner thread only. Handles every waiting message; returns how many.
  int DispatchPending();
  // Owner thread only. Handles messages as they come until the quit message; returns its code.
  int RunUntilQuit();

  // Called from the enqueuing thread after each Post() or Send(), so that a foreign event loop
  // can schedule DispatchPending() on the owner thread. It runs under the queue's lock and must
  // not call the queue. Set before other threads use the queue.
  void SetWakeHook(std::function<void()> hook) { wake_hook_ = std::move(hook); }

  std::thread::id owner() const { return owner_; }

 private:
  struct Pending {
    WindowMessage message;
    bool done = false;
    std::int64_t result = kSendFailed;
  };
  // Shared with waiting senders, so that destroying the queue never pulls the mutex or the
  // condition variable from under a sender that is still waking up.
  struct State {
    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    std::deque<std::shared_ptr<Pending>> sent;
    std::deque<WindowMessage> posted;
    bool closing = false;
  };
  bool DispatchOne(std::unique_lock<std::mutex>& lock);
  void Wake();

  const std::thread::id owner_;
  const MessageHandler handler_;
  std::function<void()> wake_hook_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The application's main queue (the user interface's): what ends the program receives the quit
// message there. Until one is set, a quit request is only remembered.
void SetMainQueue(MessageQueue* queue);
// Posts the quit message with `exit_code` to the main queue; the code becomes the exit status.
void PostQuitMessage(int exit_code);
// The code of the last quit request, or -1 when none was made (tests, kovrane-cli).
int RequestedQuitCode();
void ClearQuitRequest();

}  // namespace kovrane::platform
