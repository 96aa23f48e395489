/*
 * Runs the control window of a machining, a simulation or both. Window events enter through
 * OnTimer, OnScroll and OnButton, and run events through callbacks handed to the run's owner.
 * OnInitDialog has to come first: it reads the spindle limits that the scroll code clamps to and,
 * in the machining modes, posts the request that comes back as StartRun. From then on the refresh
 * timer copies the owner's progress and the shared RunControl values to the view. Stopping or
 * suspending an active run is a request, and the window stays open until the owner reports the end
 * of the run.
 */
#include "run/control_dialog.h"

#include <algorithm>
#include <cmath>

#include "config/machine_params.h"
#include "config/settings.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/trace.h"
#include "run/run_info.h"
#include "run/run_state.h"
#include "shell/error_text.h"
#include "shell/format.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

using namespace control;

constexpr int kStringWindowInit = 517;
constexpr int kStringPleaseWait = 525;
constexpr int kStringMachiningTime = 137;
// Indexed by the ControlMode value, so the order follows the enum and not the numbers: mode 2
// takes 521 and mode 3 takes 520. A new mode needs an entry here, or OnInitDialog reads past the
// end.
constexpr int kWindowTexts[] = {518, 519, 521, 520};  // by mode

constexpr int kMachiningControls[] = {kProgress,   kFeedText,    kSpindleText, kSpindleBar, kTimeText,
                                      kOverrideBar, kSuspension, kZPlus,       kZMinus};
constexpr int kSimulationControls[] = {
    kViewIso, kViewXY,   kViewXZ,    kViewYZ,  kMachineView, kWorkpieceView,   kWire,
    kRealistic, kColours, kTool,     kToolPath, kWorkpiece,  kDone,            kRotation,
    kZoom,     kSimulationSpeed, kViewScrollX, kViewScrollY};

constexpr int kOverrideLinePercent = 1;
constexpr int kOverridePagePercent = 10;
// On a range of 20000 rev/min a line step is 250 and a page step 500.
constexpr double kSpindleLineFraction = 0.0125;
constexpr double kSpindlePageFraction = 0.025;

struct SpindleSetup {
  bool controlled = false;
  int min_rpm = 0;
  int max_rpm = 0;
};

// Copies the limits while the guard is held, so that the dialog can use them later without it. The
// maximum is raised to the minimum when it is lower, because std::clamp requires ordered bounds.
SpindleSetup ReadSpindle() {
  link::MachineGuard guard("CContSimul");
  const config::MachineParams& params = link::Session().params;
  SpindleSetup spindle;
  spindle.controlled = (params.Options() & config::kOptionSpindleRegulation) != 0;
  spindle.min_rpm = static_cast<int>(std::lround(params.SpindleMinRpm()));
  spindle.max_rpm = std::max(spindle.min_rpm, static_cast<int>(std::lround(params.SpindleMaxRpm())));
  return spindle;
}

// A step of `fraction` of the spindle's range, at least 1 rev/min.
int SpindleStep(int min_rpm, int max_rpm, double fraction) {
  // On a range of 30 rev/min a line step would be 0.375 and round to 0; the floor of 1 keeps the
  // arrows working.
  return std::max(1, static_cast<int>(std::lround((max_rpm - min_rpm) * fraction)));
}

// Works on its own copy, so the caller's job keeps its mode. The two modes without machining also
// map to kMachining, but OnInitDialog posts no start for them.
RunJob JobInMode(RunJob job, ControlMode mode) {
  job.mode = mode == ControlMode::kMachiningAndSimulation ? RunMode::kMachiningAndSimulation
                                                          : RunMode::kMachining;
  return job;
}

}  // namespace

// A simulation passed in is held by reference and must outlive the dialog; with null, the dialog's
// own default_simulation_ takes its place.
CContSimul::CContSimul(ControlDialogView& view, RunOwner& owner, ControlMode mode,
                       const RunJob& job, SimulationControls* simulation)
    : view_(view),
      owner_(owner),
      mode_(mode),
      job_(JobInMode(job, mode)),
      simulation_(simulation != nullptr ? *simulation : default_simulation_) {
  RunOwnerEvents events;
  events.start_run = [this] { StartRun(); };
  events.tool_change = [this](bool changing) {
    if (changing) {
      // Without the timer the progress and texts keep their last values until the tool change is
      // over.
      view_.StopTimer(kRefreshTimer);
    } else {
      view_.StartTimer(kRefreshTimer, kRefreshPeriodMs);
    }
  };
  events.run_ended = [this](bool) { EndOfRun(); };
  owner_.SetEvents(std::move(events));
  owner_.SetSimulation(&simulation_);
}

// The callbacks capture this and the owner outlives the dialog, so an event arriving later would
// otherwise reach a destroyed object.
CContSimul::~CContSimul() {
  owner_.SetEvents({});
  owner_.SetSimulation(nullptr);
}

bool CContSimul::Machining() const {
  return mode_ == ControlMode::kMachiningAndSimulation || mode_ == ControlMode::kMachining;
}

void CContSimul::OnInitDialog() {
  shell::ChangeIndication(kStringWindowInit);
  RunControl& control = Control();
  // If this stayed set from an earlier opening, Refresh would not let the bar follow the current
  // speed.
  control.spindleSpeedPending = false;
  control.spindleSpeedRequest = -1;

  // True for kPanel as well, which therefore shows the simulation controls but neither the
  // machining controls nor the start and pause buttons.
  const bool with_simulation = mode_ != ControlMode::kMachining;
  for (const int id : kMachiningControls) view_.ShowControl(id, Machining());
  for (const int id : kSimulationControls) view_.ShowControl(id, with_simulation);
  view_.ShowControl(kStart, mode_ == ControlMode::kSimulation);
  view_.ShowControl(kPause, mode_ == ControlMode::kSimulation);
  view_.ShowControl(kStopSimulation, mode_ == ControlMode::kMachiningAndSimulation);
  for (const int id : {kSprayInterval, kSprayDuration}) {
    view_.ShowControl(id, false);
    view_.EnableControl(id, false);
  }
  const SpindleSetup spindle = ReadSpindle();
  spindle_min_rpm_ = spindle.min_rpm;
  spindle_max_rpm_ = spindle.max_rpm;
  // Keeps the opening position inside the bar's range: with limits of 6000 and 24000, a current
  // speed of 0 opens at 6000.
  spindle_rpm_ = std::clamp(control.currentSpindleSpeed.load(), spindle_min_rpm_, spindle_max_rpm_);
  view_.EnableControl(kSpindleBar, spindle.controlled);
  view_.SetScrollRange(kSpindleBar, spindle_min_rpm_, spindle_max_rpm_);
  view_.SetScrollPosition(kSpindleBar, spindle_rpm_);
  view_.SetWindowSize(with_simulation ? WindowSize::kWithSimulation : WindowSize::kReduced);

  view_.SetWindowText(shell::LoadString(kWindowTexts[static_cast<int>(mode_)]));
  // Posted and not called, so that StartRun comes from the owner's queue after the window has been
  // set up.
  if (Machining()) owner_.PostStartRun();
  shell::DeleterBarrePatientez();
  if (with_simulation) simulation_.Prepare();
}

void CContSimul::StartRun() {
  view_.EnableControl(kSimulationSpeed, false);
  view_.EnableControl(kViewScrollX, false);
  view_.EnableControl(kViewScrollY, false);
  // Started before the run; if the run cannot start, Close stops it again.
  view_.StartTimer(kRefreshTimer, kRefreshPeriodMs);
  // A suspended run carries on with the job it was started with; job_ is used for a new run only.
  if (owner_.suspended()) {
    owner_.Resume();  // which puts the override back to 100 % when the run starts again
  } else {
    platform::Trace("AfxBeginThread ExecCommande\n");
    start_error_ = owner_.Start(job_);
    if (start_error_ != 0) {
      Close();
      return;
    }
  }
  // The override is a factor: 0.85 gives 85. Rounding matters because 0.29 * 100 in double
  // precision falls just below 29 and would be cut to 28.
  override_percent_ = static_cast<int>(std::lround(Control().currentOverride * 100));
  view_.SetScrollRange(kOverrideBar, 1, 100);
  view_.SetScrollPosition(kOverrideBar, override_percent_);
  view_.ShowControl(kFeedText, true);
}

void CContSimul::OnTimer(int id) {
  if (id == kRefreshTimer) Refresh();
}

void CContSimul::Refresh() {
  const RunProgress progress = owner_.Progress();
  view_.SetProgress(owner_.running() ? progress.percent : 0);
  view_.SetControlText(kFeedText, shell::FormatText("%i %s", {static_cast<int>(progress.feed_mm_s),
                                                              "mm/s"}));
  const shell::TimeSpanParts left = shell::SplitTimeSpan(progress.remaining_s);
  view_.SetControlText(kTimeText, shell::FormatString(kStringMachiningTime,
                                                      {progress.pass_number, progress.pass_count,
                                                       left.days, left.hours, left.minutes,
                                                       left.seconds}));
  const RunControl& control = Control();
  // Read once, so that the comparison, the bar and the text all use the same value even if the
  // speed changes meanwhile.
  const int rpm = control.currentSpindleSpeed;
  // While a request is pending the bar keeps the operator's choice; following the old speed would
  // pull it back.
  if (!control.spindleSpeedPending && rpm != spindle_rpm_) {
    spindle_rpm_ = rpm;
    view_.SetScrollPosition(kSpindleBar, rpm);
    view_.SetControlText(kSpindleText, std::to_string(rpm));
  }
}

// Handlers move the bar they serve. If the view answers that with another scroll event, the nested
// one is dropped, so a move is not applied twice.
void CContSimul::OnScroll(int id, ScrollAction action, int position) {
  if (scrolling_) return;
  scrolling_ = true;
  if (id == kOverrideBar) {
    ScrollOverride(action, position);
  } else if (id == kSpindleBar) {
    ScrollSpindle(action, position);
  } else {
    simulation_.Scroll(id, action, position);
  }
  scrolling_ = false;
}

void CContSimul::ScrollOverride(ScrollAction action, int position) {
  int percent = override_percent_;
  switch (action) {
    case ScrollAction::kLineLeft: percent -= kOverrideLinePercent; break;
    case ScrollAction::kLineRight: percent += kOverrideLinePercent; break;
    case ScrollAction::kPageLeft: percent -= kOverridePagePercent; break;
    case ScrollAction::kPageRight: percent += kOverridePagePercent; break;
    case ScrollAction::kThumbTrack:
    case ScrollAction::kThumbPosition: percent = position; break;
  }
  // Steps start from the stored percentage: a page right from 95 gives 105 and is held at 100. The
  // lower bound of 1 means the bar can slow the run but not ask for 0.
  override_percent_ = std::clamp(percent, 1, 100);
  view_.SetScrollPosition(kOverrideBar, override_percent_);
  owner_.SetOverridePercent(override_percent_);
}

void CContSimul::ScrollSpindle(ScrollAction action, int position) {
  const int line = SpindleStep(spindle_min_rpm_, spindle_max_rpm_, kSpindleLineFraction);
  const int page = SpindleStep(spindle_min_rpm_, spindle_max_rpm_, kSpindlePageFraction);
  int rpm = spindle_rpm_;
  switch (action) {
    case ScrollAction::kLineLeft: rpm -= line; break;
    case ScrollAction::kLineRight: rpm += line; break;
    case ScrollAction::kPageLeft: rpm -= page; break;
    case ScrollAction::kPageRight: rpm += page; break;
    case ScrollAction::kThumbTrack: rpm = position; break;
    case ScrollAction::kThumbPosition: return;  // the tracking position has set it already
  }
  // Refresh stores the current speed unclamped, so a step can start outside the limits: from 0
  // with a minimum of 4000, a line step of 250 lands on 4000.
  spindle_rpm_ = std::clamp(rpm, spindle_min_rpm_, spindle_max_rpm_);
  view_.SetScrollPosition(kSpindleBar, spindle_rpm_);
  view_.SetControlText(kSpindleText, std::to_string(spindle_rpm_));
  owner_.SetSpindleSpeed(spindle_rpm_);
}

void CContSimul::OnButton(int id) {
  RunControl& control = Control();
  switch (id) {
    case kExit:
      if (mode_ == ControlMode::kSimulation) {
        simulation_.Stop();
        Close();
      } else if (control.runActive) {
        shell::ChangeIndication(kStringPleaseWait);
        platform::Trace("CContSimul::OnExit stopRequested\n");
        owner_.RequestStop();
      } else {
        Close();
      }
      return;
    case kSuspension:
      if (control.runActive) {
        shell::ChangeIndication(kStringPleaseWait);
        platform::Trace("CContSimul::OnSuspension suspendRequested\n");
        owner_.RequestSuspend();
      } else {
        Close();
      }
      return;
    case kZPlus:
    case kZMinus:
      owner_.NudgeZ(id == kZPlus);
      return;
    case kStopSimulation:
      // Leaves the window and the run's own stop request alone; just this shared flag changes.
      control.stopSimulationRequested = true;
      return;
    case kStart:
      simulation_.Start();
      return;
    case kPause:
      PauseSimulation();
      return;
    default:
      // Buttons without a rule here, such as the view choices, belong to the simulation.
      simulation_.Press(id);
      return;
  }
}

// A later machining can start where the simulation stopped.
void CContSimul::PauseSimulation() {
  // Stopped first, so that the position read below is where the simulation stays.
  simulation_.Pause();
  const double length = simulation_.Length();
  const int frames = link::ProgramList().count;
  // Estimates the frame by the share of the length covered: position 30 of 120 with 200 frames
  // gives 50. A length of 0 gives frame 0 and avoids the division.
  const int index = length > 0 ? static_cast<int>(frames * simulation_.Position() / length) : 0;
  if (const int error = WriteLastStage(index)) shell::TexteErreur(error, true);
}

void CContSimul::EndOfRun() {
  platform::Trace("DeleterBarrePatientez() : CContSimul::Valide_OK\n");
  shell::DeleterBarrePatientez();
  Close();
}

// Both a button and the end of the run can lead here, so later calls do nothing. The flag is set
// before the view is closed, which also covers a call made from within that closing.
void CContSimul::Close() {
  if (closed_) return;
  closed_ = true;
  view_.StopTimer(kRefreshTimer);
  // A worker waiting for the machine's start button would wait for a dialog that is gone.
  if (config::ReadInt(config::settings::kStartStopActif) != 0) PostToWorker(kMsgLeaveAutomatic);
  view_.Close();
}

}  // namespace kovrane::run
