#include "link/door_watch.h"

#include <utility>

#include "config/machine_params.h"
#include "link/controller.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::link {
namespace {

using platform::Event;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::WaitResult;

constexpr int kStringShutTheDoor = 538;
constexpr int kStringCncInitialisation = 540;
constexpr int kStringHomingStarts = 541;
constexpr int kStringHoming = 542;
constexpr int kStringWatchStopped = 576;

constexpr std::int64_t kPollReplyMs = 1500;
constexpr std::int64_t kMovesAllowedWaitMs = 2000;
// The gates run on the user interface's thread: its windows are served while they wait.
constexpr std::int64_t kPumpSliceMs = 20;
// Fault word of a fault report that only tells the door is open: the reading still stands.
constexpr std::uint16_t kFaultDoorAlone = 1;

// Waits for `event` at most `timeout_ms`, handling the calling thread's window messages
// meanwhile.
bool WaitPumping(Event& event, std::int64_t timeout_ms) {
  const std::int64_t end = platform::TickMs() + timeout_ms;
  for (;;) {
    const std::int64_t left = end - platform::TickMs();
    if (event.Wait(std::max<std::int64_t>(0, std::min(left, kPumpSliceMs))) ==
        WaitResult::kSignaled) {
      return true;
    }
    if (left <= 0) return false;
    shell::PumpMessages();
  }
}

void ShowError(int code) {
  if (code != err::kCancelled) shell::TexteErreur(code, true);
}

struct MachineFacts {
  bool known = false;  // MachineLock could be had
  bool connected = false;
  bool changer = false;
};

MachineFacts ReadMachine(const char* gate) {
  MachineGuard guard(gate);
  if (!guard.held()) return {};
  const SessionState& session = Session();
  return {true, session.connected,
          (session.params.ToolChangerOptions() & config::kChangerInstalled) != 0};
}

}  // namespace

DoorWatch::~DoorWatch() { Stop(); }

int DoorWatch::Start() {
  if (thread_.IsRunning()) return err::kDoorThreadStart;
  thread_.Join();  // a thread that stopped on a failure
  close_timer_.Cancel();
  cycle_event.Reset();
  immediate_needed_event.Reset();
  immediate_done_event.Reset();
  moves_allowed_event.Set();
  exit_event.Reset();
  door_open_ = false;
  watching_ = true;
  if (thread_.Start([this](platform::WorkerThread&) { Run(); }) != 0) {
    watching_ = false;
    return err::kDoorThreadStart;
  }
  return 0;
}

int DoorWatch::Stop() {
  exit_event.Set();
  thread_.Join();
  return 0;
}

int DoorWatch::PausePolling() {
  cycle_event.Reset();
  return 0;
}

int DoorWatch::ResumePolling() {
  cycle_event.Set();
  return 0;
}

void DoorWatch::SetGateHooks(GateHooks hooks) {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = std::move(hooks);
}

GateHooks DoorWatch::gate_hooks() const {
  std::lock_guard lock(hooks_mutex_);
  return hooks_;
}

void DoorWatch::Run() {
  enum { kExit, kImmediate, kCycle };
  for (;;) {
    // While polling is active the second wait returns at once: a poll every period.
    int fired = WaitFor(false, kPollPeriodMs);
    if (fired != kImmediate && fired != kExit) fired = WaitFor(true, platform::kInfinite);
    if (fired == kExit) break;
    if (const int error = Poll()) {
      Fail(error);
      return;
    }
  }
  watching_ = false;
}

int DoorWatch::WaitFor(bool with_cycle, std::int64_t timeout_ms) {
  const std::int64_t end = platform::TickMs() + timeout_ms;
  for (;;) {
    const std::int64_t left =
        timeout_ms == platform::kInfinite ? platform::kInfinite
                                          : std::max<std::int64_t>(0, end - platform::TickMs());
    Event& timer = close_timer_.event();
    std::size_t index = 0;
    const WaitResult result =
        with_cycle
            ? platform::WaitForAny({&exit_event, &timer, &immediate_needed_event, &cycle_event},
                                   left, &index)
            : platform::WaitForAny({&exit_event, &timer, &immediate_needed_event}, left, &index);
    if (result == WaitResult::kTimeout) return -1;
    if (index != 1) return index == 0 ? 0 : static_cast<int>(index) - 1;
    // The timer runs only while the door has stayed shut since the poll that started it.
    close_timer_.Cancel();
    moves_allowed_event.Set();
  }
}

int DoorWatch::Poll() {
  // A request that came in after this read began is served by the next one: a gate must never
  // act on a door read before it asked.
  const bool requested = immediate_needed_event.IsSet();
  if (IsConnected()) {
    std::uint8_t door = 0;
    int error = 0;
    {
      LinkGuard link;  // the fault word belongs to this exchange
      error = Imm_DoorKVX1(&door);
      if (error == err::kControllerFault && FaultWord() == kFaultDoorAlone) error = 0;
    }
    if (error) return error;
    const bool open = door != 0;
    const bool was_open = door_open_.exchange(open);
    if (open && !was_open) {
      close_timer_.Cancel();
      moves_allowed_event.Reset();
    } else if (!open && was_open) {
      // TickMs counts whole milliseconds: one more keeps the timer from ending short of the delay.
      if (close_timer_.Start(close_delay_ms_ + 1) != 0) return err::kDoorTimerStart;
    }
  }
  if (requested) {
    immediate_needed_event.Reset();
    immediate_done_event.Set();
  }
  return 0;
}

void DoorWatch::Fail(int code) {
  close_timer_.Cancel();
  moves_allowed_event.Reset();
  watching_ = false;
  shell::MessageBox(shell::TexteErreur(code) + shell::LoadString(kStringWatchStopped),
                    MessageButtons::kOk, MessageIcon::kError);
}

DoorWatch& Door() { return CurrentController().door; }

void SetGateHooks(GateHooks hooks) { Door().SetGateHooks(std::move(hooks)); }

int PollDoorNow() {
  DoorWatch& door = Door();
  door.immediate_done_event.Reset();  // a poll a caller gave up on does not answer this one
  door.immediate_needed_event.Set();
  return WaitPumping(door.immediate_done_event, kPollReplyMs) ? 0 : err::kDoorPollTimedOut;
}

bool TraitePorteOuverteEtZoneChangeur(bool* door_was_opened, bool skip_changer_check) {
  if (door_was_opened) *door_was_opened = false;
  DoorWatch& door = Door();
  const MachineFacts machine = ReadMachine("TraitePorteOuverteEtZoneChangeur");
  if (!machine.known) return false;
  if (!machine.connected) return !door.door_open();

  int error = PollDoorNow();
  while (error == 0 && !door.moves_allowed()) {
    if (door.door_open()) {
      if (shell::MessageBox(shell::LoadString(kStringShutTheDoor), MessageButtons::kOkCancel,
                            MessageIcon::kWarning) == MessageAnswer::kCancel) {
        break;
      }
      if (door_was_opened) *door_was_opened = true;
    } else {
      shell::ChangeIndication(kStringCncInitialisation);
      WaitPumping(door.moves_allowed_event, kMovesAllowedWaitMs);
      shell::DeleterBarrePatientez();
    }
    error = PollDoorNow();
  }
  if (error == 0 && machine.changer && !skip_changer_check && !door.door_open()) {
    if (const GateHooks hooks = door.gate_hooks(); hooks.changer_zone_check) {
      error = hooks.changer_zone_check();
    }
  }
  if (error) {
    ShowError(error);
    return false;
  }
  return !door.door_open() && door.moves_allowed();
}

bool TraitePOMNecessaire(bool* homed, bool remove_bar, bool no_question) {
  if (homed) *homed = false;
  const MachineFacts machine = ReadMachine("TraitePOMNecessaire");
  if (!machine.known) return false;
  if (!machine.connected) return true;
  if (!TraitePorteOuverteEtZoneChangeur(nullptr, false)) return false;

  bool needed = false;
  int error = Imm_HomingNeededKVX1(&needed);
  if (error == 0 && needed) {
    if (!no_question &&
        shell::MessageBox(shell::LoadString(kStringHomingStarts), MessageButtons::kOkCancel,
                          MessageIcon::kWarning) == MessageAnswer::kCancel) {
      return false;
    }
    // The question may have stayed open for a while: the door again, just before moving.
    if (!TraitePorteOuverteEtZoneChangeur(nullptr, false)) return false;
    shell::ChangeIndication(kStringHoming);
    // With the check of the origin sensors: an origin sensor that moved would shift every
    // machining after it; on a machine that checks none this is the plain homing.
    error = KVX1Homing(true);
    if (error == 0) {
      if (homed) *homed = true;
      if (const GateHooks hooks = Door().gate_hooks(); hooks.dashboard_refresh) {
        hooks.dashboard_refresh();
      }
    }
    if (remove_bar || error) shell::DeleterBarrePatientez();
  }
  if (error) {
    ShowError(error);
    return false;
  }
  return true;
}

bool ConfirmAndCheck(const std::string& text, bool* homed) {
  if (homed) *homed = false;
  for (;;) {
    bool homed_now = false;
    if (!TraitePOMNecessaire(&homed_now, true, false)) return false;
    if (!homed_now) {
      if (shell::MessageBox(text, MessageButtons::kOkCancel, MessageIcon::kQuestion) ==
          MessageAnswer::kCancel) {
        return false;
      }
      if (!TraitePOMNecessaire(&homed_now, true, false)) return false;
      if (!homed_now) return true;
    }
    // The machine moved since the operator last looked: ask again.
    if (homed) *homed = true;
  }
}

}  // namespace kovrane::link
