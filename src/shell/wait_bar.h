// The wait bar: the program's single waiting window, one line of text (the indication) above a
// progress bar. Long operations put an indication in it, drive its bar, and take it away when
// done; worker threads may do so too.
//
// The window's behaviour is a logic class; what the operator sees is drawn by the UI port's
// WaitBarSink (a Qt window, the terminal, or a test's record). Messages to the window travel as
// message 1174 through the window's message queue, so that they are handled on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message_queue.h"

namespace kovrane::shell {

inline constexpr std::uint32_t kWaitBarMessage = 1174;

// Parameters of message 1174.
inline constexpr int kWaitBarShow = 0;        // value 1 show, 0 hide
inline constexpr int kWaitBarText = 1;        // payload: the new indication
inline constexpr int kWaitBarStop = 3;        // progress hidden and back to 0, ticking off
inline constexpr int kWaitBarStart = 4;       // progress shown, ticking with no end
inline constexpr int kWaitBarPercentage = 6;  // value: the percentage to show from now on

// Shows the wait bar with a new indication (creating the window at its first use).
void ChangeIndication(const std::string& text);
void ChangeIndication(int string_id);
// Hides the wait bar; with `destroy`, also destroys the window (only the main view does that).
void DeleterBarrePatientez(bool destroy = false);

// Progress of a long loop (message 1174 with parameters 4, 6 and 3).
void WaitBarStart();
void WaitBarPercentage(int percent);
void WaitBarStop();

// Handles what waits for the windows of the calling thread: what a long loop on the user
// interface's thread calls between units of work to keep the windows alive.
void PumpMessages();
// A program with an event loop of its own (the GUI's) installs it here, from that loop's
// thread: PumpMessages then also runs it when called on that thread, at most every
// kEventLoopPumpMs, so that long work there (a conversion, a load) keeps repainting. nullptr
// removes it.
inline constexpr std::int64_t kEventLoopPumpMs = 20;
void SetEventLoopPump(std::function<void()> pump);

// The window belongs to the thread that first calls ChangeIndication (the user interface's
// thread): messages from other threads wait until that thread handles its messages, with
// PumpMessages() or with its event loop. A thread waiting for the wait bar's lock handles its own
// messages meanwhile, so that a worker holding the lock while its message waits never stalls it.

// The bar's timer: while the bar runs it ticks every kWaitBarTickMs, on the window's thread.
inline constexpr std::int64_t kWaitBarTickMs = 500;
// Period of the timer for bars started from now on; 0 or less leaves the timer off, for tests
// that tick with FireWaitBarTimer() instead of waiting.
void SetWaitBarTickPeriod(std::int64_t period_ms);
// Queues one tick for the window's thread, as the timer does; nothing without a window.
void FireWaitBarTimer();
// Called from the posting or sending thread whenever a message arrives for a window created from
// now on, so that an event loop (the GUI's) can have the window's thread handle it (see
// platform::MessageQueue::SetWakeHook); nullptr for none.
void SetWaitBarWakeHook(std::function<void()> hook);

// The wait-bar window's behaviour: what it does on message 1174 and at each tick of its timer,
// drawn through platform::Ui().WaitBar(). Created shown, with the text given and the bar hidden.
class WaitBarWindow {
 public:
  explicit WaitBarWindow(std::string indication);

  // Message 1174: wparam is the parameter, lparam the value, the payload a std::string for the
  // text. Returns 0.
  std::int64_t Handle(const platform::WindowMessage& message);
  // Timer tick: while running, the bar shows the percentage received, or else advances by 5 and
  // wraps to 0 after 100.
  void Tick();

  const std::string& indication() const { return indication_; }
  int progress() const { return progress_; }  // last percentage received; -1 none yet
  int bar() const { return bar_; }            // position of the bar, 0 to 100
  bool running() const { return running_; }

 private:
  std::string indication_;
  int progress_ = -1;
  int bar_ = 0;
  bool running_ = false;
};

// Reports a loop's progress as a percentage, sending it only when it changes, so that a loop
// over millions of elements pays one division and a comparison per element.
class ProgressReporter {
 public:
  explicit ProgressReporter(std::int64_t total);  // sends the start
  ~ProgressReporter();                             // sends the stop
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  void Update(std::int64_t done);

 private:
  std::int64_t total_;
  int last_percent_ = -1;
};

}  // namespace kovrane::shell
