/*
 * Carries out a tool change during a run in two halves, linked by the shared run control. The
 * first half stops the spindle, checks homing, parks the machine when no changer is active, and
 * hands over to the automatic changer or to the operator's dialogs. An error there, or a dashboard
 * not left with OK, only sets the stop request. The second half must run afterwards: it reads that
 * request, asks for confirmation after a manual change, restores a regulated spindle speed and
 * marks the approach as pending.
 */
#include "run/tool_change.h"

#include "config/machine_params.h"
#include "config/settings.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/trace.h"
#include "platform/ui_port.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

constexpr int kStringChangeOfTool = 501;

namespace settings = config::settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

constexpr int kStringSetSpeed = 502;
constexpr int kStringInformation = 503;
constexpr int kStringSetSpeedAndPutTool = 504;
constexpr int kStringPutTool = 505;
constexpr int kStringSensorApproachAndMeasure = 506;
constexpr int kStringSensorApproach = 507;
constexpr int kStringToolAboveSensor = 508;
constexpr int kStringToolMeasure = 509;
constexpr int kStringMachiningResumes = 528;
constexpr int kStringEnteringDashboard = 529;
constexpr int kStringDashboardInit = 530;
constexpr int kStringMachiningCancelled = 531;
constexpr int kStringDashboardResumes = 532;
constexpr int kPollsPerSecond = 10;  // the spindle-stopped input is read every 100 ms

// Returns a copy made while the guard is held, so callers can keep the parameters through long
// dialogs without holding the guard.
config::MachineParams SessionParams() {
  link::MachineGuard guard("threadChangementOutil");
  return link::Session().params;
}

bool ChangerActive() { return config::ReadInt(settings::kActif) == 1; }
bool AutomaticMode() { return config::ReadInt(settings::kStartStopActif) != 0; }

bool Ask(int text) {
  return shell::MessageBox(shell::LoadString(text), MessageButtons::kYesNo,
                           MessageIcon::kQuestion) == MessageAnswer::kYes;
}

// The approach to the tool sensor and the measure, each when the operator agrees.
int MeasureTool() {
  // Declining gives 0, the same as success, so the change goes on without a measure; only a failed
  // operation returns an error.
  if (!Ask(kStringSensorApproachAndMeasure)) return 0;
  shell::ChangeIndication(kStringSensorApproach);
  int error = link::KVX1ToolSensorApproach(false);
  shell::DeleterBarrePatientez();
  // The error is tested first, so a failed approach never leads to the second question. A refusal
  // here returns the approach's 0.
  if (error != 0 || !Ask(kStringToolAboveSensor)) return error;
  shell::ChangeIndication(kStringToolMeasure);
  error = link::KVX1MesureCapteurOutil(true);
  shell::DeleterBarrePatientez();
  return error;
}

// The dashboard while the worker waits: the operator may set the origins again; leaving it with
// anything but OK gives the job up.
void UtiliserTbord(const ToolChangeHooks& hooks, RunHost& host) {
  shell::MessageBox(shell::LoadString(kStringEnteringDashboard), MessageButtons::kOk,
                    MessageIcon::kInformation);
  shell::ChangeIndication(kStringDashboardInit);
  platform::Trace("DeleterBarrePatientez() : CContSimul::UtiliserTbord\n");
  shell::DeleterBarrePatientez();
  // The dashboard opens only when the homing check passes; a refused check ends the job just as
  // leaving the dashboard without OK does.
  if (host.HomingCheck(AutomaticMode()) && hooks.dashboard()) {
    shell::ChangeIndication(kStringDashboardResumes);
  } else {
    // Nothing is returned to ManualChange, which still reports 0; the stop request alone carries
    // the refusal, and FinChangementOutil tests it.
    Control().stopRequested = true;
    shell::ChangeIndication(kStringMachiningCancelled);
  }
}

// The operator puts the tool in, and measures it where the machine can.
int ManualChange(const ToolChangeRequest& request, const ToolChangeHooks& hooks, RunHost& host,
                 const config::MachineParams& params, bool new_speed_by_hand) {
  const std::string text =
      new_speed_by_hand
          ? shell::FormatString(kStringSetSpeedAndPutTool,
                                {request.spindle_speed, request.tool, request.name})
          : shell::FormatString(kStringPutTool, {request.tool, request.name});
  const std::uint8_t changer = params.ToolChangerOptions();
  // Both bits are needed for the watched wait. Without the button the operator gets a plain
  // message, with no wait for the spindle-stopped input.
  if ((changer & config::kChangerInstalled) && (changer & config::kChangerToolButton)) {
    if (const int error = ManualToolChangeWait(text, hooks)) return error;
  } else {
    platform::Ui().ShowMessage(text, shell::LoadString(kStringInformation), MessageButtons::kOk,
                               MessageIcon::kWarning);
  }
  // Written before the measure, so the new tool stays recorded even when the measure is declined
  // or fails.
  if (const int error = config::WriteInt(settings::kOutilBroche, request.tool)) return error;
  if (params.Options() & config::kOptionToolSensor) {
    if (const int error = MeasureTool()) return error;
  }
  if (hooks.dashboard) UtiliserTbord(hooks, host);
  return 0;
}

}  // namespace

void ShowToolChangeIndication() { shell::ChangeIndication(kStringChangeOfTool); }

// Errors chain through one variable: each step runs only while it is still 0, and the first
// failure skips the rest and reaches the common handling at the end.
void threadChangementOutil(const ToolChangeRequest& request, const ToolChangeHooks& hooks,
                           RunHost& host) {
  platform::Trace("threadChangementOutil\n");
  const config::MachineParams params = SessionParams();
  const bool spindle_controlled = (params.Options() & config::kOptionSpindleRegulation) != 0;
  const bool automatic = ChangerActive() && hooks.changer != nullptr;
  int error = link::Imm_SpindleKVX1(false);
  if (error == 0 && !host.HomingCheck(AutomaticMode())) error = err::kConditionsNotMet;
  if (error == 0 && !ChangerActive()) {
    error = link::KVX1Parking(link::kNoRackPosition, true, false, false);
  }
  platform::Trace("DeleterBarrePatientez() : threadChangementOutil\n");
  shell::DeleterBarrePatientez();
  if (error == 0) {
    // True only without spindle regulation and for a real change of speed: with 10000 current, a
    // request for 12000 gives true, while 10000 or 0 gives false. A regulated spindle gets its
    // speed in FinChangementOutil instead.
    const bool new_speed_by_hand = !spindle_controlled && request.spindle_speed != 0 &&
                                   request.spindle_speed != Control().currentSpindleSpeed;
    if (automatic) {
      if (new_speed_by_hand) {
        platform::Ui().ShowMessage(shell::FormatString(kStringSetSpeed, {request.spindle_speed}),
                                   shell::LoadString(kStringInformation), MessageButtons::kOk,
                                   MessageIcon::kInformation);
      }
      error = hooks.changer->ChangeTool(request.tool, request.spindle_speed);
    } else {
      error = ManualChange(request, hooks, host, params, new_speed_by_hand);
    }
  }
  if (error != 0) {
    // A cancellation is not shown as an error, but it still stops the run.
    if (error != err::kCancelled) shell::TexteErreur(error, true);
    Control().stopRequested = true;
  }
  platform::Trace("DeleterBarrePatientez() : threadChangementOutil 2\n");
}

void FinChangementOutil(const ToolChangeRequest& request, const ToolChangeHooks& hooks,
                        RunHost& host) {
  RunControl& control = Control();
  // Done before the stop request is tested, so the gauge is refreshed after a failed change too.
  if (hooks.refresh_gauge) hooks.refresh_gauge(request.tool);
  if (control.stopRequested) return;
  // The order matters: with an active changer the test ends early and no question appears.
  const bool confirmed =
      (ChangerActive() && hooks.changer != nullptr) ||
      shell::MessageBox(shell::LoadString(kStringMachiningResumes), MessageButtons::kOkCancel,
                        MessageIcon::kQuestion) == MessageAnswer::kOk;
  if (!confirmed) {
    control.stopRequested = true;
    return;
  }
  int error = host.HomingCheck(AutomaticMode()) ? 0 : err::kConditionsNotMet;
  if (error == 0 && (SessionParams().Options() & config::kOptionSpindleRegulation)) {
    // A request of 0 sends the current speed again: with 8000 current, 8000 is sent.
    const int rpm = request.spindle_speed != 0 ? request.spindle_speed
                                               : control.currentSpindleSpeed.load();
    error = link::KVX1SetSpindleSpeed(rpm);
    // Updated only once the command succeeds, so a failure leaves the recorded speed and the
    // pending flag as they were.
    if (error == 0) {
      control.currentSpindleSpeed = rpm;
      control.spindleSpeedPending = false;
    }
  }
  if (error != 0) {
    shell::TexteErreur(error, true);
    control.stopRequested = true;
    return;
  }
  // Reached only when no check or command has failed; the earlier exits leave the flag untouched.
  control.approachPending = true;
}

int ManualToolChangeWait(const std::string& text, const ToolChangeHooks& hooks) {
  if (ChangerActive()) return err::kManualChangeRefused;
  const config::MachineParams params = SessionParams();
  if (params.ToolChangerOptions() & config::kChangerSpindleStopSensor) {
    // A delay of 2.5 s gives 25 tries. The cast drops fractions, so 0.25 s gives 2.
    const int tries = static_cast<int>(params.SpindleStopDelaySeconds() * kPollsPerSecond);
    const int error = link::KVX1WaitInput(
        params.ToolChangerPort(config::ChangerPort::kSpindleStoppedInput), true, tries, true);
    // Only the timeout is turned into the spindle message; other errors pass through unchanged.
    if (error == err::kTimedOut) return err::kSpindleStillTurning;
    if (error != 0) return error;
  }
  // The error returns all come before this point, so a failed wait leaves no watcher running.
  if (hooks.start_tool_button_watcher) hooks.start_tool_button_watcher();
  shell::MessageBox(text, MessageButtons::kOk, MessageIcon::kInformation);
  if (hooks.stop_tool_button_watcher) hooks.stop_tool_button_watcher();
  return 0;
}

}  // namespace kovrane::run
