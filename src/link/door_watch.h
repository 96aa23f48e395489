// The door watch and the gates every motion passes through.
//
// A machine may move only when its door has been shut for more than the close delay (2 s). The
// door thread reads the door from the board, five times a second while polling is active and at
// once on request, and keeps the moves-allowed event: reset as soon as a poll sees the door
// open, set `delay` after the poll that saw it shut. The gates (TraitePorteOuverteEtZoneChangeur,
// TraitePOMNecessaire, ConfirmAndCheck) ask for a fresh poll and act on what it found; every
// window, the run and the tool changer call them before they move the machine.
//
// The door thread takes only LinkLock, one exchange at a time, and never MachineLock: a homing
// holds that for minutes, and the door must be watched meanwhile. When a read fails the thread
// says so once, resets moves-allowed and ends; nothing moves until the program starts again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/timer.h"

namespace kovrane::link {

// What later parts add to the gates; unset hooks are skipped.
struct GateHooks {
  std::function<int()> changer_zone_check;  // the spindle out of the tool-changer zone: error code
  std::function<void()> dashboard_refresh;  // after a homing, when the dashboard is open
};

class DoorWatch {
 public:
  static constexpr std::int64_t kCloseDelayMs = 2000;
  static constexpr std::int64_t kPollPeriodMs = 200;

  DoorWatch() = default;
  ~DoorWatch();  // stops the thread
  DoorWatch(const DoorWatch&) = delete;
  DoorWatch& operator=(const DoorWatch&) = delete;

  // Puts the events in their starting states and starts the door thread, which reads the board
  // while the session is connected. 357 when the thread cannot be started (or one is still
  // running). Started before the board is found, so that start-up's homing passes its gate.
  int Start();
  // Tells the thread to end and joins it: at once, or once the exchange under way is over.
  int Stop();
  // Dialogs that talk to the board themselves stop the periodic polls while they are open.
  int PausePolling();
  int ResumePolling();

  bool door_open() const { return door_open_; }
  bool moves_allowed() const { return moves_allowed_event.IsSet(); }
  // False before Start and once the thread has stopped on a failure or at exit.
  bool watching() const { return watching_; }

  // The close delay for timers started from now on. Tests shorten it.
  void SetCloseDelayMs(std::int64_t delay_ms) { close_delay_ms_ = delay_ms; }
  std::int64_t close_delay_ms() const { return close_delay_ms_; }

  void SetGateHooks(GateHooks hooks);
  GateHooks gate_hooks() const;

  // Under the program's names: what the gates and the windows signal and wait for.
  platform::Event cycle_event{platform::ResetMode::kManual};             // polling is active
  platform::Event immediate_needed_event{platform::ResetMode::kManual};  // one poll, now
  platform::Event immediate_done_event{platform::ResetMode::kAutomatic};
  platform::Event moves_allowed_event{platform::ResetMode::kManual, true};
  platform::Event exit_event{platform::ResetMode::kManual};

 private:
  void Run();
  // Waits for the exit (0), the immediate-poll (1) and, `with_cycle`, the cycle event (2); -1
  // on time-out. The timer's expiry on the way becomes moves-allowed, so that only this thread
  // sets or resets that event and an expiry cannot overtake a poll that saw the door open.
  int WaitFor(bool with_cycle, std::int64_t timeout_ms);
  // One read of the door and what follows from it; an error code.
  int Poll();
  void Fail(int code);

  platform::OneShotTimer close_timer_;  // the door thread's own
  platform::WorkerThread thread_;
  std::atomic<bool> door_open_{false};
  std::atomic<bool> watching_{false};
  std::atomic<std::int64_t> close_delay_ms_{kCloseDelayMs};
  mutable std::mutex hooks_mutex_;  // guards hooks_
  GateHooks hooks_;
};

// The door watch of the current controller (the program has one).
DoorWatch& Door();
void SetGateHooks(GateHooks hooks);

// Asks for a poll now and waits for it: 353 when it does not come within 1500 ms.
int PollDoorNow();

// The door gate: true when the door is shut for longer than the close delay (asking the
// operator to shut it: string 538, Cancel refuses) and, unless `skip_changer_check`, the
// spindle is out of the tool-changer zone on a machine with a changer. *door_was_opened tells
// that the operator had to shut the door. Errors are shown and refuse. Without the machine:
// true when the door flag is clear.
bool TraitePorteOuverteEtZoneChangeur(bool* door_was_opened, bool skip_changer_check);
// The door gate, then the homing the board asks for (string 541 first unless `no_question`).
// *homed tells that a homing was done; `remove_bar` takes the wait bar away after it.
bool TraitePOMNecessaire(bool* homed, bool remove_bar, bool no_question);
// The homing gate and the operator's confirmation of `text`, again after every homing, so that
// the operator confirms the machine as it stands. *homed: a homing was done at least once.
bool ConfirmAndCheck(const std::string& text, bool* homed);

}  // namespace kovrane::link
