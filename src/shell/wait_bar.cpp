// The wait bar: one window at most, created at its first use on the calling thread and reached
// from any thread through message 1174, so that only its own thread ever draws it.
//
// Two locks, for two reasons. The wait bar's lock (re-entrant) is held across the whole of a
// ChangeIndication or DeleterBarrePatientez, sends included, so that a worker's pair "show, new
// text" is never interleaved with another thread's. PumpMessages() cannot take that lock: its
// holder may be a worker waiting for exactly that pump to handle its message. So PumpMessages()
// and the timer find the window through a second, short-held copy of the pointer, and a window
// being destroyed stays alive (shared ownership) until a dispatch in progress on its thread ends.
#include "shell/wait_bar.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/reentrant_lock.h"
#include "platform/ui_port.h"
#include "shell/string_table.h"

namespace kovrane::shell {
namespace {

using platform::WindowMessage;

constexpr std::uint32_t kWmTimer = 0x0113;
constexpr int kWaitBarTimer = 2;
// A thread waiting for the wait bar's lock handles its own window's messages at this interval.
constexpr std::int64_t kLockSliceMs = 10;

std::atomic<std::int64_t> g_tick_period_ms{kWaitBarTickMs};

// Calls `fire` every period while armed, on a thread of its own started at the first Arm().
class Ticker {
 public:
  explicit Ticker(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~Ticker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // (Re)starts the period from now; 0 or less disarms.
  void Arm(std::int64_t period_ms) {
    std::lock_guard lock(mutex_);
    period_ms_ = period_ms;
    due_ms_ = period_ms > 0 ? platform::TickMs() + period_ms : -1;
    if (due_ms_ >= 0 && !thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        due_ms_ = -1;  // no thread to be had: the bar simply does not move
      }
    }
    changed_.notify_all();
  }

  void Disarm() {
    std::lock_guard lock(mutex_);
    due_ms_ = -1;
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (due_ms_ < 0) {
        changed_.wait(lock);
        continue;
      }
      const std::int64_t now = platform::TickMs();
      if (now < due_ms_) {
        changed_.wait_for(lock, std::chrono::milliseconds(due_ms_ - now));
        continue;
      }
      due_ms_ += period_ms_;
      if (due_ms_ <= now) due_ms_ = now + period_ms_;  // late (a suspended machine): no bursts
      lock.unlock();
      fire_();
      lock.lock();
    }
  }

  const std::function<void()> fire_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::int64_t period_ms_ = 0;
  std::int64_t due_ms_ = -1;  // TickMs() of the next tick; -1 when disarmed
  bool quit_ = false;
  std::thread thread_;
};

// The window with its message queue and its timer. The queue belongs to the creating thread.
class WaitBarHost {
 public:
  WaitBarHost(std::string indication, std::function<void()> wake_hook)
      : window_(std::move(indication)) {
    if (wake_hook) queue_.SetWakeHook(std::move(wake_hook));
  }

  platform::MessageQueue& queue() { return queue_; }

  // At most one tick waits in the queue, as a window's timer messages do, so that a thread busy
  // for a while finds one tick rather than a backlog.
  void QueueTick() {
    if (tick_queued_.exchange(true)) return;
    if (queue_.Post(WindowMessage{kWmTimer, kWaitBarTimer, 0, {}}) != 0) tick_queued_ = false;
  }

 private:
  std::int64_t Handle(const WindowMessage& message) {
    if (message.id == kWmTimer) {
      tick_queued_ = false;
      window_.Tick();
      return 0;
    }
    if (message.id != kWaitBarMessage) return 0;
    const std::int64_t result = window_.Handle(message);
    if (message.wparam == kWaitBarStart) {
      ticker_.Arm(g_tick_period_ms.load());
    } else if (message.wparam == kWaitBarStop) {
      ticker_.Disarm();
    }
    return result;
  }

  WaitBarWindow window_;
  std::atomic<bool> tick_queued_{false};
  platform::MessageQueue queue_{[this](const WindowMessage& message) { return Handle(message); }};
  Ticker ticker_{[this] { QueueTick(); }};  // declared last: stopped before the queue goes
};

struct WaitBarState {
  // The wait bar's lock: guards `window`, its creation and destruction, and the messages sent to
  // it by ChangeIndication, DeleterBarrePatientez and the progress calls.
  platform::ReentrantLock lock;
  std::shared_ptr<WaitBarHost> window;

  std::mutex current_mutex;  // guards the two fields below; never held while a message is handled
  std::shared_ptr<WaitBarHost> current;  // `window` as PumpMessages() and the timer see it
  std::function<void()> wake_hook;
};

WaitBarState& State() {
  static WaitBarState state;
  return state;
}

std::shared_ptr<WaitBarHost> CurrentWindow() {
  WaitBarState& state = State();
  std::lock_guard lock(state.current_mutex);
  return state.current;
}

// Holds the wait bar's lock; while waiting for it, handles the calling thread's window messages
// (the holder may be waiting for this very thread to handle one).
class WaitBarLockHolder {
 public:
  WaitBarLockHolder() {
    while (!State().lock.TryLockFor(kLockSliceMs)) PumpMessages();
  }
  ~WaitBarLockHolder() { State().lock.Unlock(); }
  WaitBarLockHolder(const WaitBarLockHolder&) = delete;
  WaitBarLockHolder& operator=(const WaitBarLockHolder&) = delete;
};

// With the wait bar's lock held.
void SendToWindow(int parameter, std::int64_t value, std::any payload = {}) {
  const std::shared_ptr<WaitBarHost>& window = State().window;
  if (!window) return;
  window->queue().Send(WindowMessage{kWaitBarMessage, parameter, value, std::move(payload)});
}

void SendProgress(int parameter, std::int64_t value) {
  WaitBarLockHolder holder;
  SendToWindow(parameter, value);
}

}  // namespace

WaitBarWindow::WaitBarWindow(std::string indication) : indication_(std::move(indication)) {
  platform::WaitBarSink& view = platform::Ui().WaitBar();
  view.SetIndication(indication_);
  view.SetProgress(0);
  view.ShowProgress(false);
  view.ShowWindow(true);
}

std::int64_t WaitBarWindow::Handle(const platform::WindowMessage& message) {
  platform::WaitBarSink& view = platform::Ui().WaitBar();
  switch (message.wparam) {
    case kWaitBarShow:
      view.ShowWindow(message.lparam != 0);
      break;
    case kWaitBarText: {
      const auto* text = std::any_cast<std::string>(&message.payload);
      indication_ = text ? *text : std::string();
      view.SetIndication(indication_);
      bar_ = 0;
      view.SetProgress(bar_);
      break;
    }
    case kWaitBarStop:
      running_ = false;
      bar_ = 0;
      view.SetProgress(bar_);
      view.ShowProgress(false);
      break;
    case kWaitBarStart:
      running_ = true;
      view.ShowProgress(true);
      break;
    case kWaitBarPercentage:
      // The bar's range is 0 to 100; any negative value means "no percentage".
      progress_ = static_cast<int>(std::clamp<std::int64_t>(message.lparam, -1, 100));
      break;
    default:
      break;
  }
  return 0;
}

void WaitBarWindow::Tick() {
  if (!running_) return;
  if (progress_ >= 0) {
    bar_ = progress_;
  } else {
    bar_ = bar_ >= 100 ? 0 : std::min(bar_ + 5, 100);
  }
  platform::Ui().WaitBar().SetProgress(bar_);
}

void ChangeIndication(const std::string& text) {
  WaitBarLockHolder holder;
  WaitBarState& state = State();
  if (state.window) {
    SendToWindow(kWaitBarShow, 1);
    SendToWindow(kWaitBarText, 0, std::string(text));
    return;
  }
  std::function<void()> wake_hook;
  {
    std::lock_guard lock(state.current_mutex);
    wake_hook = state.wake_hook;
  }
  state.window = std::make_shared<WaitBarHost>(text, std::move(wake_hook));
  std::lock_guard lock(state.current_mutex);
  state.current = state.window;
}

void ChangeIndication(int string_id) { ChangeIndication(LoadString(string_id)); }

void DeleterBarrePatientez(bool destroy) {
  WaitBarLockHolder holder;
  WaitBarState& state = State();
  if (!state.window) return;
  SendToWindow(kWaitBarShow, 0);
  if (!destroy) return;
  {
    std::lock_guard lock(state.current_mutex);
    state.current.reset();
  }
  state.window.reset();
}

void WaitBarStart() { SendProgress(kWaitBarStart, 0); }
void WaitBarPercentage(int percent) { SendProgress(kWaitBarPercentage, percent); }
void WaitBarStop() { SendProgress(kWaitBarStop, 0); }

// The event loop's pump: set once by the thread that runs the loop, used by that thread only.
struct EventLoopPump {
  std::function<void()> pump;
  std::thread::id thread;
  std::int64_t last_ms = 0;
};
EventLoopPump& LoopPump() {
  static EventLoopPump pump;
  return pump;
}

void SetEventLoopPump(std::function<void()> pump) {
  EventLoopPump& loop = LoopPump();
  loop.pump = std::move(pump);
  loop.thread = std::this_thread::get_id();
}

void PumpMessages() {
  const std::shared_ptr<WaitBarHost> window = CurrentWindow();
  if (window && window->queue().owner() == std::this_thread::get_id()) {
    window->queue().DispatchPending();
  }
  EventLoopPump& loop = LoopPump();
  if (loop.pump && loop.thread == std::this_thread::get_id()) {
    const std::int64_t now = platform::TickMs();
    if (now - loop.last_ms >= kEventLoopPumpMs) {
      loop.last_ms = now;
      loop.pump();
    }
  }
}

void SetWaitBarTickPeriod(std::int64_t period_ms) { g_tick_period_ms = period_ms; }

void FireWaitBarTimer() {
  if (const std::shared_ptr<WaitBarHost> window = CurrentWindow()) window->QueueTick();
}

void SetWaitBarWakeHook(std::function<void()> hook) {
  WaitBarState& state = State();
  std::lock_guard lock(state.current_mutex);
  state.wake_hook = std::move(hook);
}

ProgressReporter::ProgressReporter(std::int64_t total) : total_(total) { WaitBarStart(); }

ProgressReporter::~ProgressReporter() { WaitBarStop(); }

void ProgressReporter::Update(std::int64_t done) {
  if (total_ <= 0) return;  // nothing measurable: the bar animates
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  WaitBarPercentage(percent);
}

}  // namespace kovrane::shell
