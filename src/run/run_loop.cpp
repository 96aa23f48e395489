#include "run/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "config/machine_params.h"
#include "config/settings.h"
#include "link/kvx3_wire.h"
#include "link/machine_ops.h"
#include "link/positioning.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui_port.h"
#include "run/run_info.h"
#include "run/run_passes.h"
#include "run/run_report.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/format.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

using link::Axes;

// Flow control of the board's buffer (ms of motion buffered, frames pending).
constexpr int kStartBufferedMs = 1500;
constexpr int kStartPendingFrames = 100;
constexpr int kPauseBufferedMs = 500;
constexpr int kPausePendingFrames = kStartPendingFrames / 2;
constexpr int kPacingFloorMs = 800;
constexpr int kPacingDivisor = 16;
constexpr int kPacingMaxMs = 100;
// Refusals of one kind in a row that are sent again; the next one stops the run.
constexpr int kRefusalRetries = 3;
constexpr int kCommandTries = 3;  // immediate commands sent again on a checksum refusal
constexpr int kButtonPollMs = 20;
constexpr int kSimulationPollMs = 20;
constexpr int kRunningBit = 1;
constexpr int kAutoSpindleBit = 1 << 6;  // of system word 1
constexpr int kStartButtonBit = 1 << 0;
constexpr int kStopButtonBitV2 = 1 << 5;  // board type 1004
constexpr int kStopButtonBitV3 = 1 << 1;  // board type 1002
constexpr int kButtonsWord = 3;
constexpr int kMachineStateWord = 1;

constexpr int kStringMachiningFinished = 516;
constexpr int kStringAutomaticMode = 598;
constexpr int kStringSimulationRunning = 510;
constexpr int kStringCaution = 511;
constexpr int kStringSimulationNotFinished = 512;
constexpr int kStringSuspendedUnfinished = 513;
constexpr int kStringSuspended = 514;

// The board no longer answers, or its device is gone.
bool IsLineFailure(int error) {
  switch (error) {
    case err::kNoReply:
    case err::kUnexpectedReply:
    case err::kPortWrite:
    case err::kPortState:
    case err::kPortRead:
      return true;
    default:
      return false;
  }
}

// The mode byte of the last exchange says whether the board runs its buffer.
bool BoardRunning() {
  link::LinkGuard line;
  return (link::ModeByte() & kRunningBit) != 0;
}

double WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

// Up to three attempts while the board reports a checksum error.
template <typename Command>
int WithRetries(Command command) {
  int result = 0;
  for (int attempt = 0; attempt < kCommandTries; ++attempt) {
    result = command();
    if (result != err::kControllerChecksum) break;
  }
  return result;
}

// What the worker reads once per run from the session and the settings.
struct RunSetup {
  config::MachineParams params;
  Axes stored_origins{};
  double xy_rapid_mm_s = 0;
  double z_rapid_mm_s = 0;
  double rotary_rad_s = 0;
  double reduction_ratio = 1;
  int board_type = 0;
  bool connected = false;
  bool spindle_controlled = false;
  bool ignore_tool_changes = false;
  bool auto_spindle = true;
  bool parking_between_jobs = true;
  bool dental_correction = false;
  bool changer_active = false;
};

RunSetup ReadSetup() {
  RunSetup setup;
  {
    link::MachineGuard guard("ExecCommande");
    const link::SessionState& session = link::Session();
    setup.params = session.params;
    setup.stored_origins = session.stored_origins;
    setup.xy_rapid_mm_s = session.speeds.xy_rapid_mm_min / 60.0;
    setup.z_rapid_mm_s = session.speeds.z_rapid_mm_min / 60.0;
    setup.rotary_rad_s = session.angular_jog_rad_s;
    setup.board_type = session.board_type();
    setup.connected = session.connected;
  }
  setup.spindle_controlled = (setup.params.Options() & config::kOptionSpindleRegulation) != 0;
  setup.reduction_ratio = FourthAxisReductionRatio();
  setup.ignore_tool_changes = config::ReadInt(config::settings::kIgnorerChgmOutil) != 0;
  setup.auto_spindle = config::ReadInt(config::settings::kDemarrAutoBroche) != 0;
  setup.parking_between_jobs = config::ReadInt(config::settings::kParkingStartStop) != 0;
  setup.dental_correction = config::ReadInt(config::settings::kCorrectionDentale) != 0;
  setup.changer_active = config::ReadInt(config::settings::kActif) == 1;
  return setup;
}

// Where a pass goes after its frame loop.
enum class Next { kNextPass, kWaitForStart, kEndOfRun, kReport, kSuspended };

class Worker {
 public:
  // Made on the worker's own thread, which then owns the thread queue.
  Worker(RunHost& host, const RunJob& job, platform::WorkerThread& self)
      : host_(host), job_(job), self_(self), c_(Control()) {}

  void Run();
  platform::MessageQueue& queue() { return queue_; }

 private:
  // Steps of the run.
  void StartRun(bool keep_passes);
  Next AutomaticMode();
  Next RunPasses();
  Next StartPass();
  Next FrameLoop();
  Next EndOfPass();
  Next Suspension();
  void EndOfRun();
  void Report();

  // Steps of an iteration of the frame loop.
  void ApplyRequests();
  int PreProcess();
  int SendFrame();
  int AfterExchange(int result, const std::uint8_t* reply);
  void FlowControl();
  void Pace();
  void FollowSimulation();
  void Account();
  int Approach();

  void RequestToolChange(int spindle_speed);
  int Finish(bool retract) { return KVX1PauseOrFinish(false, retract); }
  int SetSpindleSpeed(int rpm);
  int ReadPosition(Axes* position) { return link::KVX1ReadPositions(position); }
  int MoveTo(const Axes& from, const Axes& to, double feed_mm_s);
  void LogIndication(const std::string& text);
  void Log(const char* text) { platform::Trace(std::string(text) + "\n"); }
  void RenewTimestamp() { timestamp_ms_ = platform::TickMs(); }
  void ResetRemaining() { c_.remaining_s = c_.passCount.load() * job_.pass_estimate_s; }
  bool SpindleFrameCode(std::uint8_t code) const { return code >= 4 && code <= 7; }
  void DispatchOne() { queue_.DispatchPending(); }

  RunHost& host_;
  const RunJob job_;
  platform::WorkerThread& self_;
  platform::MessageQueue queue_{[this](const platform::WindowMessage& message) -> std::int64_t {
    if (message.id == kMsgLeaveAutomatic) leave_automatic_ = true;
    return 0;
  }};
  RunControl& c_;
  RunSetup setup_;
  PassPlan plan_;
  PassCounters counters_;
  RunStatistics statistics_;
  std::string indications_ = kIndicationsStart;
  int error_ = 0;
  bool pass_finished_ = false;
  bool leave_automatic_ = false;
  bool resuming_ = false;  // the run goes on after a suspension
  int last_pending_ = 0;  // at the last frame reply
  Axes pass_origins_{};   // sent to the board for this pass
  Axes last_position_{};  // of the last move frame: X, Y, Z mm, A and C radians
  int tool_change_speed_ = 0;  // of the spindle-speed frame after a tool frame
  std::int64_t timestamp_ms_ = 0;
  std::uint8_t reply_[link::kReplyBufferSize] = {};
};

void Worker::Run() {
  for (;;) {
    StartRun(resuming_);
    Next next = plan_.automatic ? AutomaticMode() : RunPasses();
    if (next == Next::kSuspended) {
      // The owner has resumed the worker.
      if (c_.abandonRequested.exchange(false)) {
        EndOfRun();
        if (error_ == 0) error_ = kQuietEnd;  // given up: no message, and not a success
        Report();
        return;
      }
      if (!c_.restartPending) c_.resumed = true;
      RenewTimestamp();
      resuming_ = !c_.restartPending;
      continue;
    }
    if (next == Next::kEndOfRun) EndOfRun();
    Report();
    return;
  }
}

// keep_passes: a run that goes on after a suspension keeps the passes, the statistics and the
// time already done, so that the rest of the job machines the part it was on.
void Worker::StartRun(bool keep_passes) {
  setup_ = ReadSetup();
  plan_ = ReadPassPlan();
  error_ = 0;
  pass_finished_ = false;
  leave_automatic_ = false;
  c_.lastError = 0;
  c_.passFinished = false;
  if (keep_passes) return;
  c_.elapsed_s = 0;
  ResetRemaining();
  statistics_ = RunStatistics{};
  counters_ = PassCounters{};
  c_.passNumber = 1;
}

Next Worker::AutomaticMode() {
  for (;;) {
    shell::ChangeIndication(kStringAutomaticMode);
    int stop_bit = 0;
    if (setup_.board_type == kvx3::kBoardKvx3V2) {
      stop_bit = kStopButtonBitV2;
    } else if (setup_.board_type == kvx3::kBoardKvx3V3) {
      stop_bit = kStopButtonBitV3;
    } else {
      shell::DeleterBarrePatientez();
      return Next::kEndOfRun;  // a board without the buttons
    }
    for (;;) {
      std::uint16_t word = 0;
      int result = link::Imm_ReadWordKVX1(kButtonsWord, &word);
      if (result == err::kControllerFault) result = 0;
      if (result != 0) {
        error_ = result;
        shell::DeleterBarrePatientez();
        return Next::kReport;
      }
      if (word & stop_bit) {
        shell::DeleterBarrePatientez();
        return Next::kEndOfRun;
      }
      if (word & kStartButtonBit) break;
      DispatchOne();
      if (leave_automatic_) {
        shell::DeleterBarrePatientez();
        return Next::kEndOfRun;
      }
      platform::SleepMs(kButtonPollMs);
    }
    shell::DeleterBarrePatientez();
    // Each job counts its passes from 1 again and machines its whole grid, its repetitions
    // included; a job resumed after a suspension goes on with the part it was on.
    if (!resuming_) {
      c_.passNumber = 1;
      counters_ = PassCounters{};
      ResetRemaining();
    }
    resuming_ = false;
    const Next next = RunPasses();
    if (next != Next::kWaitForStart) return next;
  }
}

Next Worker::RunPasses() {
  for (;;) {
    Next next = StartPass();
    if (next == Next::kNextPass) next = FrameLoop();
    if (next == Next::kSuspended) return next;
    next = EndOfPass();
    if (next != Next::kNextPass) return next;
  }
}

Next Worker::StartPass() {
  indications_ = kIndicationsStart;
  link::ProgramList().send_index = 0;
  last_pending_ = 0;
  KVX1UpdateRunInfo(0, false);
  pass_finished_ = false;
  c_.runActive = true;
  c_.stopRequested = false;
  c_.suspendRequested = false;
  c_.restartPending = false;
  c_.stopSimulationRequested = false;
  c_.sendingEnabled = true;
  c_.sendCurrentFrame = true;
  if (setup_.spindle_controlled) {
    const int speed = job_.first_spindle_speed ? job_.first_spindle_speed : c_.currentSpindleSpeed.load();
    if ((error_ = SetSpindleSpeed(speed)) != 0) return Next::kNextPass;
  }
  if (job_.first_tool != 0) {
    c_.currentTool = job_.first_tool;
    RequestToolChange(job_.first_spindle_speed);
  }
  if (job_.mode == RunMode::kMachiningAndSimulation) {
    host_.ResetSimulation();
    host_.OwnerQueue().Send({kMsgSimulationRefresh, 0, 0, {}});
    if (!host_.SimulationRunning()) host_.StartSimulation(0);
  }
  if (!host_.HomingCheck(plan_.automatic)) {
    error_ = err::kConditionsNotMet;
    return Next::kNextPass;
  }
  c_.approachPending = true;
  RenewTimestamp();
  return Next::kNextPass;
}

Next Worker::FrameLoop() {
  link::FrameList& list = link::ProgramList();
  while (error_ == 0) {
    ApplyRequests();
    if (error_ == 0 && c_.suspendRequested.exchange(false)) {
      const Next next = Suspension();
      if (next == Next::kSuspended) return next;
      break;
    }
    if (error_ == 0) {
      const int resume_index = ResumeIndex();
      if (resume_index != 0 && resume_index == list.send_index) RequestToolChange(0);
      if (list.send_index < list.count) error_ = PreProcess();
    }
    if (error_ == 0 && !c_.stopRequested) error_ = SendFrame();
    FlowControl();
    if (error_ == err::kNotFinished) error_ = 0;
    if (!c_.approachPending) Pace();
    FollowSimulation();
    if (error_ == 0) {
      if (c_.stopRequested) break;
      Account();
    }
    if (pass_finished_) break;
  }
  return Next::kNextPass;
}

void Worker::ApplyRequests() {
  const float z_offset = c_.zOffsetRequest.exchange(0);
  if (z_offset != 0 && error_ == 0) {
    pass_origins_[2] += z_offset;
    error_ = link::KVX1CheckTravel(true);
    if (error_ == 0) error_ = link::Imm_OriginsKVX1(pass_origins_, setup_.reduction_ratio);
  }
  const float override_ratio = c_.overrideRequest.exchange(0);
  if (override_ratio != 0 && error_ == 0) {
    link::MachineGuard machine("ExecCommande");
    link::LinkGuard line;
    error_ = link::Imm_OverrideKVX1(override_ratio);
    if (error_ == 0) c_.currentOverride = override_ratio;
  }
  if (error_ == 0 && c_.spindleSpeedPending && setup_.spindle_controlled) {
    error_ = SetSpindleSpeed(c_.spindleSpeedRequest);
    c_.spindleSpeedPending = false;
  }
}

// What the PC does itself before a frame is sent: follow the moves, change the spindle speed or
// the tool between two stretches of motion, return axes to zero.
int Worker::PreProcess() {
  link::FrameList& list = link::ProgramList();
  const int index = list.send_index;
  const link::FrameRecord& record = list.frames[static_cast<std::size_t>(index)];
  link::FrameSource frame;
  if (!link::DecodeFrame(record.bytes, record.length, &frame)) return 0;
  const int resume_index = ResumeIndex();
  const bool sending = c_.sendingEnabled;
  const bool from_start = resume_index == 0;

  if (frame.code <= 3) {
    for (int axis = 0; axis < 5; ++axis) {
      if (!(frame.mask & (1 << kvx3::kAxisMaskBit[axis]))) continue;
      double value = link::FromFixed(frame.wide[kvx3::kAxisMaskBit[axis]],
                                     kvx3::kPositionShift);
      if (axis == 3) value /= setup_.reduction_ratio;
      last_position_[axis] = value;
    }
    if (frame.mask & kvx3::kMaskFeed) c_.lastFeedWord = frame.narrow[0];
    if (index >= resume_index && sending && c_.approachPending) return Approach();
    return 0;
  }
  if (SpindleFrameCode(frame.code)) {
    const int speed = static_cast<int>(frame.value);
    if (setup_.spindle_controlled && speed != c_.currentSpindleSpeed && !setup_.ignore_tool_changes) {
      if (sending && from_start) {
        if (const int result = Finish(true)) return result;
      }
      if (const int result = WithRetries([] { return link::Imm_SpindleKVX1(false); })) return result;
      if (const int result = SetSpindleSpeed(speed)) return result;
    } else if (sending && from_start) {
      if (const int result = Finish(true)) return result;
    }
    c_.currentSpindleSpeed = speed;
    c_.spindleSpeedPending = false;
    c_.approachPending = true;
    return 0;
  }
  if (frame.code >= 8 && frame.code <= 11) {
    c_.currentTool = static_cast<int>(frame.value);
    tool_change_speed_ = 0;
    if (index + 1 < list.count) {
      const link::FrameRecord& next_record = list.frames[static_cast<std::size_t>(index + 1)];
      link::FrameSource next;
      if (link::DecodeFrame(next_record.bytes, next_record.length, &next) &&
          SpindleFrameCode(next.code)) {
        tool_change_speed_ = static_cast<int>(next.value);
      }
    }
    const int finished = sending && from_start ? Finish(true) : 0;
    const bool other_tool = config::ReadInt(config::settings::kOutilBroche) != c_.currentTool;
    if ((other_tool || !sending) && !setup_.ignore_tool_changes) {
      if (finished == 0) RequestToolChange(tool_change_speed_);
      return finished;
    }
    if (finished == 0) c_.approachPending = true;
    return finished;
  }
  if (frame.code >= 32 && frame.code <= 35) {
    if (!(sending && from_start)) return 0;
    if (const int result = Finish(false)) return result;
    Axes now{};
    if (const int result = ReadPosition(&now)) return result;
    Axes to = now;
    for (int axis = 0; axis < 4; ++axis) {
      if (frame.value & (1u << axis)) to[axis] = 0;
    }
    if (const int result = MoveTo(now, to, setup_.z_rapid_mm_s)) return result;
    c_.sendCurrentFrame = false;
    c_.approachPending = true;
  }
  return 0;
}

int Worker::SendFrame() {
  link::FrameList& list = link::ProgramList();
  const int resume_index = ResumeIndex();
  if (!c_.sendingEnabled || list.send_index < resume_index) {
    if (list.send_index < list.count) {
      ++list.send_index;
      return 0;
    }
  } else if (list.send_index < list.count) {
    if (!c_.sendCurrentFrame.exchange(true)) {
      // Done by the PC itself: the board never sees it.
      ++list.send_index;
      return KVX1UpdateRunInfo(last_pending_, true);
    }
    reply_[0] = 0;
    return AfterExchange(link::KVX1Exchange(nullptr, reply_, false), reply_);
  }
  // Every frame has been sent.
  if (!c_.sendingEnabled) {
    pass_finished_ = true;
    return 0;
  }
  const int result = Finish(true);
  if (result == 0) pass_finished_ = true;
  return result;
}

int Worker::AfterExchange(int result, const std::uint8_t* reply) {
  link::FrameList& list = link::ProgramList();
  if (result == err::kTimedOut) {
    // The reply broke off after its ACK: the board has taken the frame. Sending it again would
    // run it twice, so it counts as accepted and the board is asked what it holds.
    LogIndication(shell::FormatText("E299T%f", {WallClockSeconds()}));
    ++statistics_.broken_replies;
    bool moving = false;
    int pending = 0;
    if (const int error = link::Imm_RunInfoKVX1(&pending, &moving)) return error;
    last_pending_ = pending;
    statistics_.CountAccepted(pending);
    ++list.send_index;
    return KVX1UpdateRunInfo(pending, true);
  }
  switch (result) {
    case 0: {
      int pending = 0;
      if (!link::DecodeFrameReply(reply, &pending)) ++statistics_.reply_checksum_errors;
      last_pending_ = pending;
      statistics_.CountAccepted(pending);
      ++list.send_index;
      return KVX1UpdateRunInfo(pending, true);
    }
    case err::kBufferFull:
      // The frame came through whole, the board only had no room for it: the refusals in a row
      // are about frames the line spoils, and this one ends the row.
      statistics_.consecutive = {};
      KVX1UpdateRunInfo(kvx3::kFrameBufferSize, false);
      return 0;
    case err::kControllerChecksum:
    case err::kControllerTimeOut:
    case err::kUnknownOrder: {
      statistics_.CountRefusal(result);
      const RunStatistics::Refusals& row = statistics_.consecutive;
      const int in_a_row = result == err::kControllerChecksum ? row.checksum
                           : result == err::kControllerTimeOut ? row.time_out
                                                                : row.unknown_order;
      if (result == err::kUnknownOrder) {
        LogIndication(shell::FormatText("E%iT%f", {result, WallClockSeconds()}));
      }
      return in_a_row <= kRefusalRetries ? 0 : result;
    }
    case err::kControllerUnknownError:
      statistics_.CountRefusal(result);
      return result;
    default:
      return result;
  }
}

void Worker::FlowControl() {
  if (error_ != 0) return;
  const RunInfo info = CurrentRunInfo();
  const link::FrameList& list = link::ProgramList();
  const bool all_sent = list.send_index >= list.count;
  const bool running = BoardRunning();
  // Near the end of the list the board runs what is left: holding it there would only stop
  // the machine in the middle of the last contour. Short frames (below 10 ms) hold less than the
  // pause time even in the numbers that start the board: it is held only once half of those
  // are gone, or it would be started and held again at every frame.
  if (running && info.DureeBuffuriser_ms < kPauseBufferedMs &&
      info.pending_frames < kPausePendingFrames && !all_sent) {
    error_ = WithRetries([] { return link::Imm_PauseKVX1(); });
    Log("Imm_PauseKVX1");
    return;
  }
  if (!running && (info.DureeBuffuriser_ms > kStartBufferedMs || all_sent ||
                   info.pending_frames > kStartPendingFrames)) {
    error_ = link::Imm_StartKVX1();
    Log("Imm_StartKVX1");
  }
}

void Worker::Pace() {
  const int buffered_ms = CurrentRunInfo().DureeBuffuriser_ms;
  if (BoardRunning() && buffered_ms > kPacingFloorMs && error_ == 0) {
    platform::SleepMs(std::min(buffered_ms / kPacingDivisor, kPacingMaxMs));
  } else {
    DispatchOne();
  }
}

void Worker::FollowSimulation() {
  if (job_.mode != RunMode::kMachiningAndSimulation || c_.stopSimulationRequested) return;
  if (host_.SimulationRunning()) return;
  const int order = CurrentRunInfo().executing_order;
  if (host_.SimulatedOrder() < order) host_.StartSimulation(order);
}

void Worker::Account() {
  if (!c_.approachPending) {
    const std::int64_t now = platform::TickMs();
    c_.elapsed_s = c_.elapsed_s + (now - timestamp_ms_) / 1000.0;
    timestamp_ms_ = now;
  }
  const int executed_ms = CurrentRunInfo().executed_time_ms;
  c_.remaining_s = c_.passCount.load() * job_.pass_estimate_s - executed_ms / 1000.0;
}

// Brings the tool to where the next move starts, from above: the work origins of the pass, the
// spindle when the machine wants it started, Z up, A, then X and Y, and Z down when the run
// starts in the middle of the list (from the start, the first move frame takes Z down itself).
int Worker::Approach() {
  const bool resumed = c_.resumed;
  const Axes stored = setup_.stored_origins;
  pass_origins_ = PassOrigins(stored, setup_.params, plan_, counters_);
  // The same origins in machine coordinates: the part of the grid this pass machines.
  Axes part_origin = stored;
  part_origin[0] += plan_.x_offset_mm * counters_.x;
  part_origin[1] += plan_.y_offset_mm * counters_.y;
  const Axes deviations = PauseDeviations();
  auto target = [&](int axis) {
    return resumed ? stored[axis] + deviations[axis] : part_origin[axis] + last_position_[axis];
  };

  // Frames sent since the board last stopped (a spindle speed, a tool) run first: the positioning
  // moves below would have the idle board drop them.
  int pending = 0;
  bool moving = false;
  int result = link::Imm_RunInfoKVX1(&pending, &moving);
  if (result == 0 && pending > 0) result = Finish(false);
  if (result != 0) return result;  // 600: the board still runs them, the approach comes back

  result = link::KVX1CheckTravel(false);
  if (result == 0) {
    std::uint16_t word = 0;
    result = link::Imm_ReadWordKVX1(kMachineStateWord, &word);
    if (result == 0 && (word & kAutoSpindleBit) && setup_.auto_spindle) {
      result = link::Imm_SpindleKVX1(true);
      if (result == 0) {
        platform::SleepMs(static_cast<std::int64_t>(setup_.params.SpindleStopDelaySeconds() * 1000));
      }
    }
  }
  Axes now{};
  if (result == 0 && (result = ReadPosition(&now)) == 0) {
    Axes to = now;
    to[2] = 0;
    result = MoveTo(now, to, setup_.z_rapid_mm_s);
  }
  if (result == 0 && (result = ReadPosition(&now)) == 0) {
    Axes to = now;
    to[3] = target(3);
    result = MoveTo(now, to, setup_.xy_rapid_mm_s);
  }
  if (result == 0 && (result = ReadPosition(&now)) == 0) {
    Axes to = now;
    to[0] = target(0);
    to[1] = target(1);
    to[2] = 0;
    result = MoveTo(now, to, setup_.xy_rapid_mm_s);
  }
  if (result == 0 && ResumeIndex() != 0) {
    if ((result = ReadPosition(&now)) == 0) {
      Axes to = now;
      to[2] = target(2);
      result = MoveTo(now, to, setup_.z_rapid_mm_s);
    }
    SetResumeIndex(0);
  }
  c_.resumed = false;
  if (result == 0) result = link::Imm_OriginsKVX1(pass_origins_, setup_.reduction_ratio);
  if (result == 0) {
    result = link::Imm_ResumePointKVX1(c_.lastFeedWord, last_position_, setup_.reduction_ratio);
  }
  if (result == 0) result = link::Imm_OverrideKVX1(c_.currentOverride);
  if (result == 0) c_.approachPending = false;
  RenewTimestamp();
  return result;
}

Next Worker::EndOfPass() {
  c_.runActive = false;
  if (error_ != 0) {
    // A board that no longer answers cannot be paused: asking it would only delay the report.
    if (!IsLineFailure(error_)) KVX1PauseOrFinish(true, true);
  } else if (c_.sendingEnabled && c_.stopRequested) {
    error_ = KVX1PauseOrFinish(true, true);
  }
  if (job_.mode == RunMode::kMachiningAndSimulation && error_ == 0 && pass_finished_) {
    int last_order = 0;
    const link::FrameList& list = link::ProgramList();
    if (list.count > 0) last_order = list.frames[static_cast<std::size_t>(list.count - 1)].order_number;
    const auto lags = [&] { return !host_.SimulationRunning() && host_.SimulatedOrder() < last_order; };
    if (lags()) host_.StartSimulation(last_order);
    while (host_.SimulationRunning()) {
      DispatchOne();
      platform::SleepMs(kSimulationPollMs);
      // Still on its way to an earlier order when the pass ended: sent on to the last, unless
      // the operator stopped it meanwhile.
      if (lags() && !c_.stopSimulationRequested) host_.StartSimulation(last_order);
    }
  }
  c_.passFinished = pass_finished_;
  if (error_ != 0) return Next::kReport;
  if (c_.stopRequested || !pass_finished_) return Next::kEndOfRun;
  if ((plan_.automatic || plan_.repeat || plan_.duplicate) && NextPass(plan_, &counters_)) {
    ++c_.passNumber;
    return Next::kNextPass;
  }
  if (!plan_.automatic) return Next::kEndOfRun;
  int result = WithRetries([] { return link::Imm_SpindleKVX1(false); });
  if (result == 0 && setup_.parking_between_jobs) {
    result = link::KVX1Parking(link::kNoRackPosition, false, false, false);
  }
  if (result != 0) {
    error_ = result;
    return Next::kReport;
  }
  return Next::kWaitForStart;
}

Next Worker::Suspension() {
  if (ResumeIndex() == 0) error_ = KVX1PauseOrFinish(true, true);
  link::Imm_SpindleKVX1(false);
  if (job_.mode == RunMode::kMachiningAndSimulation && host_.SimulationRunning()) {
    platform::Ui().ShowMessage(shell::LoadString(kStringSimulationRunning),
                               shell::LoadString(kStringCaution), platform::MessageButtons::kOk,
                               platform::MessageIcon::kWarning);
    while (host_.SimulationRunning() &&
           shell::MessageBox(shell::LoadString(kStringSimulationNotFinished),
                             platform::MessageButtons::kOkCancel) == platform::MessageAnswer::kOk) {
    }
    if (host_.SimulationRunning()) {
      if (!host_.HomingCheck(plan_.automatic) && error_ == 0) error_ = err::kConditionsNotMet;
      shell::MessageBox(shell::LoadString(kStringSuspendedUnfinished));
    } else {
      shell::MessageBox(shell::LoadString(kStringSuspended));
    }
  }
  Log("DesirDeSuspendre11");
  if (error_ != 0) return Next::kNextPass;  // the pass ends with the error
  c_.runActive = false;
  self_.Suspend(0);  // asked before the owner hears of it, so that an early resume is not lost
  host_.OwnerQueue().Post({kMsgRunEnded, 1, 0, {}});
  self_.SuspendPoint();
  return Next::kSuspended;
}

void Worker::EndOfRun() {
  int result = WithRetries([] { return link::Imm_SpindleKVX1(false); });
  if (result == err::kControllerFault) result = 0;
  if (result == 0) result = link::KVX1Parking(link::kNoRackPosition, false, false, false);
  if (result == 0 && pass_finished_ && setup_.dental_correction && setup_.changer_active &&
      host_.HomingCheck(plan_.automatic)) {
    result = host_.DepositTool();
  }
  error_ = result;
  if (pass_finished_ && error_ == 0) {
    const shell::TimeSpanParts time = shell::SplitTimeSpan(c_.elapsed_s);
    shell::MessageBox(shell::FormatString(kStringMachiningFinished,
                                          {time.days, time.hours, time.minutes, time.seconds}),
                      platform::MessageButtons::kOk, platform::MessageIcon::kInformation);
  }
}

void Worker::Report() {
  c_.stopRequested = false;
  SetResumeIndex(0);
  const link::FrameList& list = link::ProgramList();
  const std::string statistics = FormatRunStatistics(statistics_, list.count, list.send_index,
                                                     list.send_index - last_pending_, error_);
  WriteRunReport(statistics, indications_);
  if (error_ != 0 && error_ != kQuietEnd) shell::TexteErreur(error_, true);
  c_.lastError = error_;
  c_.runActive = false;
  if (pass_finished_ && error_ == 0) c_.remaining_s = 0;
  host_.OwnerQueue().Post({kMsgRunEnded, 0, 0, {}});
}

void Worker::RequestToolChange(int spindle_speed) {
  host_.OwnerQueue().Send({kMsgToolChange, c_.currentTool, spindle_speed, {}});
  self_.SuspendPoint();  // the owner parks the worker while the tool is changed
}

int Worker::SetSpindleSpeed(int rpm) {
  const int result = link::KVX1SetSpindleSpeed(rpm);
  if (result == 0) c_.currentSpindleSpeed = rpm;
  return result;
}

int Worker::MoveTo(const Axes& from, const Axes& to, double feed_mm_s) {
  link::MoveOptions options;
  options.wait = true;
  options.rotary_speed_factor = setup_.rotary_rad_s;
  return link::KVX1MoveTo(from, to, feed_mm_s, options);
}

void Worker::LogIndication(const std::string& text) { indications_ += text; }

}  // namespace

void ExecCommande(RunHost& host, const RunJob& job, platform::WorkerThread& self) {
  RunState& state = State();
  Worker worker(host, job, self);
  {
    std::lock_guard lock(state.worker_queue_mutex);
    state.worker_queue = &worker.queue();
  }
  worker.Run();
  std::lock_guard lock(state.worker_queue_mutex);
  state.worker_queue = nullptr;
}

bool PostToWorker(std::uint32_t message) {
  RunState& state = State();
  std::lock_guard lock(state.worker_queue_mutex);
  if (state.worker_queue == nullptr) return false;
  return state.worker_queue->Post({message, 0, 0, {}}) == 0;
}

}  // namespace kovrane::run
