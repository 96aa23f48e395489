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
#include "platform/ui_port.h"
#include "run/run_info.h"
#include "run/run_passes.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

constexpr int kStringPutTool = 505;
constexpr double kZNudgeMm = 0.01;

// Passes of a run: the grid of duplicated parts, repeated.
int PassCount(const PassPlan& plan) {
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
  suspended_ = false;
  Control().resumed = false;  // the worker sets it again unless the run restarts
  if (Control().restartPending) Control().currentOverride = 1.0f;
  worker_.Resume();
}

void RunOwner::Abandon() {
  if (!suspended_) return;
  Control().abandonRequested = true;
  Resume();
}

void RunOwner::RequestStop() {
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
  const float ratio = static_cast<float>(std::clamp(percent, 1, 100)) * 0.01f;
  Control().overrideRequest = ratio;
}

void RunOwner::SetSpindleSpeed(int rpm) {
  Control().spindleSpeedRequest = rpm;
  Control().spindleSpeedPending = true;
}

void RunOwner::NudgeZ(bool up) {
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
  if (tick) tick();
  return ended_ ? Outcome::kEnded : Outcome::kSuspended;
}

std::int64_t RunOwner::Handle(const platform::WindowMessage& message) {
  switch (message.id) {
    case kMsgToolChange: {
      const int tool = static_cast<int>(message.wparam);
      if (config::ReadInt(config::settings::kIgnorerChgmOutil) != 0 ||
          config::ReadInt(config::settings::kOutilBroche) == tool ||
          link::ProgramList().send_index < ResumeIndex()) {
        return 0;
      }
      // The worker parks as soon as this returns; the change runs once it has.
      worker_.Suspend(0);
      tool_change_thread_.Join();
      const int speed = static_cast<int>(message.lparam);
      tool_change_thread_.Start(
          [this, tool, speed](platform::WorkerThread&) {
            worker_.Suspend(platform::kInfinite);
            RunToolChange(tool, speed);
            worker_.Resume();
          },
          platform::ThreadPriority::kHighest);
      return 0;
    }
    case kMsgRunEnded:
      if (message.wparam == 1) {
        suspended_ = true;
      } else {
        ended_ = true;
        tool_change_thread_.Join();
        worker_.Join();
      }
      return 0;
    default:
      return 0;
  }
}

void RunOwner::RunToolChange(int tool, int speed) {
  ++tool_changes_;
  int result = 0;
  if (tool_changer_ != nullptr) {
    result = tool_changer_->ChangeTool(tool, speed);
  } else {
    result = link::Imm_SpindleKVX1(false);
    if (result == 0) {
      const std::string name = job_.tool_name ? job_.tool_name(tool) : std::string();
      shell::MessageBox(shell::FormatString(kStringPutTool, {tool, name}),
                        platform::MessageButtons::kOk, platform::MessageIcon::kWarning);
      result = config::WriteInt(config::settings::kOutilBroche, tool);
    }
  }
  if (result != 0) {
    shell::TexteErreur(result, true);
    Control().stopRequested = true;
    return;
  }
  Control().approachPending = true;
}

RunProgress RunOwner::Progress() const {
  const RunControl& control = Control();
  RunProgress progress;
  const link::FrameList& list = link::ProgramList();
  progress.frame_count = list.count;
  const RunInfo info = CurrentRunInfo();
  progress.frames_sent = info.executing_index + info.pending_frames;
  progress.frames_done = std::max(info.executing_index, 0);
  progress.executing_order = info.executing_order;
  progress.pass_number = control.passNumber;
  progress.pass_count = control.passCount;
  progress.elapsed_s = control.elapsed_s;
  progress.remaining_s = std::max(control.remaining_s.load(), 0.0);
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

}  // namespace kovrane::run
