/*
 * Checks how a message queue tied to its creating thread handles posted and sent messages. Posted
 * messages wait until the owner dispatches; a send from another thread blocks until the handler's
 * result comes back, the time limit passes or the queue is destroyed. Some tests run the queue on
 * a helper thread with its own loop, others create it in the test body and dispatch by hand.
 */
#include "platform/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"

namespace kovrane::platform {
namespace {

// A window living on its own thread, as the GUI thread would own it.
class WindowThread {
 public:
  // The queue is a local of the new thread, which makes that thread its owner. The constructor
  // returns only after ready_ is set, so queue_ is valid for callers from then on.
  WindowThread() {
    thread_ = std::thread([this] {
      MessageQueue queue([this](const WindowMessage& message) -> std::int64_t {
        handled_on_.push_back(std::this_thread::get_id());
        order_.push_back(message.id);
        if (message.id == kBusy) {
          busy_started_.Set();
          // Holds the owner inside the handler, so a test that posts kBusy must set busy_release_
          // before Quit() can finish its join.
          busy_release_.Wait();
        }
        return message.wparam * 2;
      });
      queue_ = &queue;
      ready_.Set();
      exit_code_ = queue.RunUntilQuit();
      queue_ = nullptr;
    });
    ready_.Wait();
  }
  ~WindowThread() {
    // After an explicit Quit() the thread is no longer joinable and queue_ is null, so the
    // destructor must not quit a second time.
    if (thread_.joinable()) Quit();
  }
  void Quit() {
    queue_->PostQuit(18);
    thread_.join();
  }

  static constexpr std::uint32_t kBusy = kWmUser + 1;
  MessageQueue* queue_ = nullptr;
  Event ready_{ResetMode::kManual};
  Event busy_started_{ResetMode::kManual};
  Event busy_release_{ResetMode::kManual};
  std::thread thread_;
  // The window thread fills both vectors without a lock; the join in Quit() is what makes reading
  // them from the test thread sound.
  std::vector<std::thread::id> handled_on_;  // read after Quit()
  std::vector<std::uint32_t> order_;
  int exit_code_ = 0;
};

TEST(MessageQueue, SendFromAWorkerWaitsForTheBusyOwnerAndRunsOnItsThread) {
  WindowThread window;
  const std::thread::id owner = window.thread_.get_id();
  ASSERT_EQ(window.queue_->Post({WindowThread::kBusy, 0, 0, {}}), 0);
  ASSERT_EQ(window.busy_started_.Wait(5000), WaitResult::kSignaled);  // the owner is busy

  auto reply = std::async(std::launch::async, [&] {
    return window.queue_->Send({kWmUser + 104, 21, 0, {}});
  });
  // Still no reply after 100 ms: the send is held up behind the busy handler.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  window.busy_release_.Set();
  // The handler returns twice wparam, so 21 comes back as 42.
  EXPECT_EQ(reply.get(), 42);

  window.Quit();
  EXPECT_EQ(window.exit_code_, 18);
  ASSERT_EQ(window.handled_on_.size(), 2u);
  EXPECT_EQ(window.handled_on_[1], owner);
}

TEST(MessageQueue, PostReturnsAtOnceAndSentMessagesGoFirst) {
  std::vector<std::uint32_t> order;
  MessageQueue queue([&](const WindowMessage& message) -> std::int64_t {
    order.push_back(message.id);
    return 0;
  });
  Event woken(ResetMode::kAutomatic);
  queue.SetWakeHook([&] { woken.Set(); });
  ASSERT_EQ(queue.Post({kWmUser + 1, 0, 0, {}}), 0);
  ASSERT_EQ(queue.Post({kWmUser + 2, 0, 0, {}}), 0);
  // The two posts may already have set woken; clearing it makes the next wait answer to the sent
  // message alone.
  woken.Reset();
  auto sent = std::async(std::launch::async, [&] { return queue.Send({kWmUser + 3, 0, 0, {}}); });
  ASSERT_EQ(woken.Wait(5000), WaitResult::kSignaled);  // the sent message is queued
  // Two posted messages and one sent make 3, and this dispatch is also what lets the blocked
  // sender return.
  EXPECT_EQ(queue.DispatchPending(), 3);
  sent.get();
  EXPECT_EQ(order, (std::vector<std::uint32_t>{kWmUser + 3, kWmUser + 1, kWmUser + 2}));
}

TEST(MessageQueue, SendFromTheOwnerCallsTheHandlerDirectly) {
  int calls = 0;
  MessageQueue queue([&](const WindowMessage& message) -> std::int64_t {
    ++calls;
    return message.lparam + 1;
  });
  // The test thread created the queue and nobody else dispatches it, so a queued send would wait
  // for itself. The handler's 41 + 1 gives 42 and nothing is left pending.
  EXPECT_EQ(queue.Send({kWmUser, 0, 41, {}}), 42);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue.DispatchPending(), 0);
}

TEST(MessageQueue, PendingSendersAreReleasedWhenTheQueueGoesOrTimesOut) {
  std::atomic<MessageQueue*> shared{nullptr};
  Event created(ResetMode::kManual), destroy(ResetMode::kManual);
  std::thread owner([&] {
    MessageQueue queue([](const WindowMessage&) -> std::int64_t { return 1; });
    shared = &queue;
    created.Set();
    destroy.Wait();  // never dispatches
  });
  created.Wait();

  EXPECT_EQ(shared.load()->Send({kWmUser, 0, 0, {}}, 30), MessageQueue::kSendFailed);
  auto blocked = std::async(std::launch::async, [&] { return shared.load()->Send({kWmUser, 0, 0, {}}); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Lets the owner's lambda end, which destroys the queue while the second send is still blocked
  // in it.
  destroy.Set();
  EXPECT_EQ(blocked.get(), MessageQueue::kSendFailed);
  owner.join();
}

TEST(MessageQueue, PayloadTravelsWithThePostedMessage) {
  std::string received;
  MessageQueue queue([&](const WindowMessage& message) -> std::int64_t {
    received = std::any_cast<std::string>(message.payload);
    return 0;
  });
  // Joining the poster first guarantees that the message is queued before the single dispatch
  // below.
  std::thread([&] { queue.Post({1174, 1, 0, std::string("Connecting...")}); })
      .join();
  EXPECT_EQ(queue.DispatchPending(), 1);
  EXPECT_EQ(received, "Connecting...");
}

}  // namespace
}  // namespace kovrane::platform
