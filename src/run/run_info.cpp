/*
 * Tracks how far a buffered run has got and brings it to a pause or an end. The board reports how
 * many frames are pending; KVX1UpdateRunInfo sets that against the program list's send index,
 * stores the result in RunState and can save the stage to a file. KVX1PauseOrFinish relies on the
 * same query to see whether the machine still moves, then records the resume index and axis
 * deviations. Where both locks are held, the machine guard is taken before the state mutex.
 */
#include "run/run_info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "platform/program_dir.h"
#include "platform/trace.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/format.h"

namespace kovrane::run {
namespace {

constexpr int kPollMs = 20;
constexpr int kAbortTries = 10;
constexpr int kAbortPauseMs = 500;

std::string LastStagePath() { return platform::ProgramDirectory() + kLastStageFile; }

// Cumulative time of the last frame. An empty list gives 0, which callers take as nothing to ask
// the board about.
int TotalTimeMs(const link::FrameList& list) {
  return list.count > 0 ? list.frames[static_cast<std::size_t>(list.count - 1)].cumulative_ms : 0;
}

// Steps 2 to 5 of a pause or finish, under MachineLock.
int StopBufferedExecution(bool pause, bool retract) {
  link::MachineGuard guard("KVX1PauseOrFinish");
  if (!guard.held()) return err::kCancelled;
  const link::SessionState& session = link::Session();
  if (session.connected && TotalTimeMs(link::ProgramList()) != 0) {
    // A pause polls every 20 ms until the motion stops. A finish asks once and returns
    // kNotFinished while frames are pending, so its caller has to call again.
    for (;;) {
      bool moving = false;
      if (const int error = QueryRunInfo(true, &moving)) return error;
      if (pause) {
        if (moving) {
          platform::SleepMs(kPollMs);
          continue;
        }
        RunState& state = State();
        // Taken after QueryRunInfo, which locks the same mutex itself.
        std::lock_guard lock(state.mutex);
        state.resume_index = state.info.executing_index;
      } else {
        RunState& state = State();
        std::lock_guard lock(state.mutex);
        if (moving && state.info.pending_frames > 0) return err::kNotFinished;
      }
      break;
    }
  }
  if (const int error = link::WaitUntilIdle()) return error;

  std::array<double, 5> position{};
  if (const int error = link::KVX1ReadPositions(&position)) return error;
  {
    RunState& state = State();
    std::lock_guard lock(state.mutex);
    for (int axis = 0; axis < 5; ++axis) {
      // Position relative to the stored origin: 120.5 with an origin of 100 gives 20.5.
      state.pause_deviations[axis] = position[axis] - session.stored_origins[axis];
    }
  }
  return retract ? link::RaiseToTop(position, position) : 0;
}

}  // namespace

int KVX1UpdateRunInfo(int pending_frames, bool write_last_stage) {
  const link::FrameList& list = link::ProgramList();
  RunInfo info;
  info.pending_frames = pending_frames;
  // With 50 frames sent and 8 pending, frame 42 is executing. The range check below keeps a
  // negative or past-the-end result away from the array.
  info.executing_index = list.send_index - pending_frames;
  info.total_time_ms = TotalTimeMs(list);
  if (info.executing_index >= 0 && info.executing_index < list.count) {
    const link::FrameRecord& frame = list.frames[static_cast<std::size_t>(info.executing_index)];
    info.executing_duration_ms = frame.duration_ms;
    info.executed_time_ms = frame.cumulative_ms;
    info.executing_order = frame.order_number;
  }
  if (list.send_index > 0 && list.send_index <= list.count) {
    const int sent_ms = list.frames[static_cast<std::size_t>(list.send_index - 1)].cumulative_ms;
    // Time sent ahead of the executing frame: 9000 ms sent against 6500 ms executed leaves 2500
    // ms.
    info.DureeBuffuriser_ms = sent_ms - info.executed_time_ms;
  }
  {
    // The record is built locally and stored in one step, so readers never see it half filled.
    RunState& state = State();
    std::lock_guard lock(state.mutex);
    state.info = info;
  }
  platform::Trace(shell::FormatText("run_info.DureeBuffuriser_ms : %i\t\tNbTramesNonTraitees : %i\n",
                                    {info.DureeBuffuriser_ms, pending_frames}));
  // Saves the frame before the executing one: 41 while 42 runs. For frame 0 this passes -1, which
  // WriteLastStage stores as 0.
  return write_last_stage ? WriteLastStage(info.executing_index - 1) : 0;
}

int QueryRunInfo(bool write_last_stage, bool* moving) {
  int pending = 0;
  if (const int error = link::Imm_RunInfoKVX1(&pending, moving)) return error;
  return KVX1UpdateRunInfo(pending, write_last_stage);
}

// Here query decides whether the last stage is written; the board is asked either way if connected
// with a timed program. After a failed query *info still receives the last stored record, but a
// cancelled guard leaves it untouched.
int KVX1GetRunInfo(bool query, RunInfo* info) {
  int result = 0;
  bool connected = false;
  {
    link::MachineGuard guard("KVX1GetRunInfo");
    if (!guard.held()) return err::kCancelled;
    connected = link::Session().connected;
  }
  if (connected && TotalTimeMs(link::ProgramList()) != 0) {
    bool moving = false;
    result = QueryRunInfo(query, &moving);
  }
  *info = CurrentRunInfo();
  return result;
}

RunInfo CurrentRunInfo() {
  RunState& state = State();
  std::lock_guard lock(state.mutex);
  return state.info;
}

int WriteLastStage(int index) {
  const std::int32_t value = std::max(index, 0);
  // Lowest byte first, whatever the host's byte order: 300 is stored as 44, 1, 0, 0.
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  std::FILE* file = std::fopen(LastStagePath().c_str(), "wb");
  if (file == nullptr) return err::kFileCannotOpenOrCreate;
  const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  // Closing flushes the buffer, so a write error may show up only here.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : err::kFileWrite;
}

// Leaves *index unchanged on failure, including a file shorter than four bytes.
int ReadLastStage(int* index) {
  std::FILE* file = std::fopen(LastStagePath().c_str(), "rb");
  if (file == nullptr) return err::kFileCannotOpenOrCreate;
  std::uint8_t bytes[4] = {};
  const bool read = std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  std::fclose(file);
  if (!read) return err::kFileRead;
  *index = static_cast<std::int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[3]) << 24));
  return 0;
}

// The guard is released before the board is commanded, and StopBufferedExecution takes it again
// for the rest.
int KVX1PauseOrFinish(bool pause, bool retract) {
  {
    link::MachineGuard guard("KVX1PauseOrFinish");
    if (!guard.held()) return err::kCancelled;
    if (!link::Session().connected) return 0;
  }
  int result = pause ? link::Imm_PauseKVX1() : link::Imm_StartKVX1();
  if (result == 0) result = StopBufferedExecution(pause, retract);
  // kNotFinished is a normal answer to a finish; going on from here would abort a run that is
  // still working.
  if (result == 0 || result == err::kNotFinished) return result;
  // Whatever went wrong, the board must not go on moving on its own.
  for (int attempt = 0; attempt < kAbortTries; ++attempt) {
    const int aborted = link::Imm_AbortKVX1();
    platform::SleepMs(kAbortPauseMs);
    if (aborted == 0) {
      link::Imm_SpindleKVX1(false);
      break;
    }
  }
  return result;
}

int ResumeIndex() {
  RunState& state = State();
  std::lock_guard lock(state.mutex);
  return state.resume_index;
}

void SetResumeIndex(int index) {
  RunState& state = State();
  std::lock_guard lock(state.mutex);
  state.resume_index = index;
}

// Copies all five axes under one lock, so they belong to the same pause.
std::array<double, 5> PauseDeviations() {
  RunState& state = State();
  std::lock_guard lock(state.mutex);
  return state.pause_deviations;
}

}  // namespace kovrane::run
