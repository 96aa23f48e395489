/*
 * Turns the operator's actions into flags in the shared run control block, and the worker's
 * messages back into state kept here. Start() clears old requests and launches the worker; Wait()
 * then serves the queue until Handle() learns that the run has ended or suspended. A tool change
 * crosses three threads: the worker sends the request, a second thread makes the change once the
 * worker has parked, and the owner's thread finishes it and resumes the worker. ended_ and
 * suspended_ are plain bools, so they belong to the owner's thread alone.
 */
#include "run/run_owner.h"

#include <algorithm>

#include "config/settings.h"
#include "link/door_watch.h"
#include "link/kvx3_wire.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "run/run_info.h"
#include "run/run_passes.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

constexpr double kZNudgeMm = 0.01;

// Passes of a run: the grid of duplicated parts, repeated.
int PassCount(const PassPlan& plan) {
  // 2 duplications in X, 1 in Y and 1 repetition give 3 * 2 * 2 = 12 passes. A negative setting
  // counts as none, and 1LL keeps the addition out of int range trouble.
  long long count = 1;
  if (plan.duplicate && plan.duplicate_x) count *= 1LL + std::max(plan.duplications_x, 0);
  if (plan.duplicate && plan.duplicate_y) count *= 1LL + std::max(plan.duplications_y, 0);
  if (plan.repeat) count *= 1LL + std::max(plan.repetitions, 0);
  return static_cast<int>(std::min<long long>(count, INT32_MAX));
}

}  // namespace

RunOwner::RunOwner()
    : queue_([this](const platform::WindowMessage& message) { return Handle(message); }) {}

RunOwner::~RunOwner() {
  // The stop and abandon flags are set before the worker is resumed, so a parked worker wakes to
  // find them. Its sent messages block it until they are handled, so the queue is served here
  // until it ends; a bare Join() could wait forever.
  if (running()) {
    RunControl& control = Control();
    control.stopRequested = true;
    control.abandonRequested = true;
    PostToWorker(kMsgLeaveAutomatic);
    tool_change_thread_.Join();
    worker_.Resume();
    // The worker may still send to this queue until it ends.
    while (worker_.IsRunning()) {
      queue_.DispatchPending();
      platform::SleepMs(5);
    }
  }
  tool_change_thread_.Join();
  worker_.Join();
}

int RunOwner::Start(const RunJob& job) {
  job_ = job;
  ended_ = false;
  suspended_ = false;
  RunControl& control = Control();
  // These fields are reset before the thread exists, so the worker cannot pick up a request left
  // over from the previous run.
  control.passCount = PassCount(ReadPassPlan());
  control.currentOverride = 1.0f;
  control.overrideRequest = 0;
  control.zOffsetRequest = 0;
  control.spindleSpeedPending = false;
  control.abandonRequested = false;
  control.resumed = false;
  return worker_.Start([job, this](platform::WorkerThread& self) { ExecCommande(*this, job, self); },
                       platform::ThreadPriority::kTimeCritical);
}

void RunOwner::Resume() {
  if (!suspended_) return;
  // Cleared before the worker wakes, otherwise the next Wait() would return kSuspended at once.
  suspended_ = false;
  Control().resumed = false;  // the worker sets it again unless the run restarts
  if (Control().restartPending) Control().currentOverride = 1.0f;
  worker_.Resume();
}

void RunOwner::Abandon() {
  if (!suspended_) return;
  // Set before Resume(), so that the woken worker already sees it.
  Control().abandonRequested = true;
  Resume();
}

void RunOwner::RequestStop() {
  // With no pass active, the worker may be waiting for the start button in automatic mode; a
  // thread message gets it out of there. Without a worker the post just returns false.
  if (Control().runActive) {
    Control().stopRequested = true;
  } else {
    PostToWorker(kMsgLeaveAutomatic);
  }
}

void RunOwner::RequestSuspend() {
  if (Control().runActive) Control().suspendRequested = true;
}

void RunOwner::SetOverridePercent(int percent) {
  // The lower bound of 1 % matters: a ratio of 0 in overrideRequest means that nothing is
  // requested. 50 gives 0.5.
  const float ratio = static_cast<float>(std::clamp(percent, 1, 100)) * 0.01f;
  Control().currentOverride = ratio;
  Control().overrideRequest = ratio;
}

void RunOwner::PostStartRun() { queue_.Post({kMsgStartRun, 0, 0, {}}); }

void RunOwner::SetSpindleSpeed(int rpm) {
  // The speed goes in before the pending flag, so a worker that sees the flag reads the new speed.
  Control().spindleSpeedRequest = rpm;
  Control().spindleSpeedPending = true;
}

void RunOwner::NudgeZ(bool up) {
  // The request holds one step and is not a sum: a second press before the worker has taken the
  // first replaces it.
  Control().zOffsetRequest = static_cast<float>(up ? kZNudgeMm : -kZNudgeMm);
}

RunOwner::Outcome RunOwner::Wait(const std::function<void()>& tick, int tick_ms) {
  while (!ended_ && !suspended_) {
    queue_.DispatchPending();
    if (ended_ || suspended_) break;
    if (tick) tick();
    // Sent messages wake the queue's handler on this thread; a short sleep keeps the ticks.
    // The worker's indications go to the wait bar, whose window may be this thread's too.
    for (int slept = 0; slept < tick_ms && !ended_ && !suspended_; slept += 5) {
      platform::SleepMs(5);
      queue_.DispatchPending();
      shell::PumpMessages();
    }
  }
  // One last tick, so the display shows the final state of the run or suspension.
  if (tick) tick();
  return ended_ ? Outcome::kEnded : Outcome::kSuspended;
}

std::int64_t RunOwner::Handle(const platform::WindowMessage& message) {
  switch (message.id) {
    case kMsgToolChange:
      RequestToolChange(static_cast<int>(message.wparam), static_cast<int>(message.lparam));
      return 0;
    case kMsgToolChangeEnded:
      EndToolChange();
      return 0;
    case kMsgSimulationRefresh:
      if (simulation_ != nullptr) simulation_->Refresh();
      return 0;
    case kMsgStartRun:
      if (events_.start_run) events_.start_run();
      return 0;
    case kMsgRunEnded:
      // 1 means that the worker has suspended itself and still exists. Otherwise both threads are
      // joined before the run_ended event, so its handler finds no worker left.
      if (message.wparam == 1) {
        suspended_ = true;
      } else {
        ended_ = true;
        tool_change_thread_.Join();
        worker_.Join();
      }
      if (events_.run_ended) events_.run_ended(suspended_);
      return 0;
    default:
      return 0;
  }
}

// Sent by the worker, which parks as soon as this returns when a change is due.
void RunOwner::RequestToolChange(int tool, int spindle_speed) {
  RunControl& control = Control();
  ToolChangeRequest request{tool, spindle_speed, {}};
  bool machined = true;
  // A tool absent from the file's table stops the run; returning without suspending the worker
  // lets it go on to see the stop request.
  if (job_.find_tool && !job_.find_tool(tool, &request.name, &machined)) {
    control.stopRequested = true;
    return;
  }
  control.sendingEnabled = machined;
  // No change is due when changes are ignored, the tool's frames are not machined, the tool is
  // already in the spindle, or the list is still before the index the run resumes from.
  if (config::ReadInt(config::settings::kIgnorerChgmOutil) != 0 || !machined ||
      config::ReadInt(config::settings::kOutilBroche) == tool ||
      link::ProgramList().send_index < ResumeIndex()) {
    return;
  }
  if (simulation_ != nullptr) simulation_->WaitUntilIdle();
  // The worker is still blocked in its send, so waiting here for it to park would deadlock. The
  // change thread does the waiting, before it starts the change.
  worker_.Suspend(0);
  if (events_.tool_change) events_.tool_change(true);
  // The previous change thread works on tool_change_ by reference, so it must be over before the
  // request is overwritten.
  tool_change_thread_.Join();
  tool_change_ = request;
  ++tool_changes_;
  ShowToolChangeIndication();
  tool_change_thread_.Start(
      [this](platform::WorkerThread&) {
        worker_.Suspend(platform::kInfinite);
        threadChangementOutil(tool_change_, tool_change_hooks_, *this);
        // Posted, not called directly: EndToolChange() joins this very thread and so has to run on
        // the owner's.
        queue_.Post({kMsgToolChangeEnded, 0, 0, {}});
      },
      platform::ThreadPriority::kHighest);
}

void RunOwner::EndToolChange() {
  tool_change_thread_.Join();
  // The change is finished completely before the worker is resumed, since the worker may send
  // frames as soon as it wakes.
  FinChangementOutil(tool_change_, tool_change_hooks_, *this);
  if (events_.tool_change) events_.tool_change(false);
  worker_.Resume();
}

RunProgress RunOwner::Progress() const {
  const RunControl& control = Control();
  RunProgress progress;
  const link::FrameList& list = link::ProgramList();
  progress.frame_count = list.count;
  const RunInfo info = CurrentRunInfo();
  // Executing index 100 with 20 frames pending gives 120 sent.
  progress.frames_sent = info.executing_index + info.pending_frames;
  progress.frames_done = std::max(info.executing_index, 0);
  progress.executing_order = info.executing_order;
  progress.pass_number = control.passNumber;
  progress.pass_count = control.passCount;
  progress.elapsed_s = control.elapsed_s;
  progress.remaining_s = std::max(control.remaining_s.load(), 0.0);
  // A feed word of 1280 is 20 mm/s; at an override of 0.5 it shows as 10 mm/s.
  progress.feed_mm_s = control.lastFeedWord / 64.0 * control.currentOverride;
  if (list.count > 0) {
    progress.percent = std::clamp(progress.frames_done * 100 / list.count, 0, 100);
  }
  return progress;
}

int RunOwner::result() const { return Control().lastError; }

bool RunOwner::running() const { return worker_.IsRunning(); }

bool RunOwner::HomingCheck(bool automatic) {
  bool homed = false;
  return link::TraitePOMNecessaire(&homed, true, automatic);
}

int RunOwner::DepositTool() { return 0; }

// With no simulation attached, this and the next three methods behave like RunHost's defaults.
void RunOwner::ResetSimulation() {
  if (simulation_ != nullptr) simulation_->Reset();
}

bool RunOwner::SimulationRunning() { return simulation_ != nullptr && simulation_->Running(); }

int RunOwner::SimulatedOrder() { return simulation_ != nullptr ? simulation_->SimulatedOrder() : 0; }

void RunOwner::StartSimulation(int target_order) {
  if (simulation_ != nullptr) simulation_->StartAt(target_order);
}

}  // namespace kovrane::run
