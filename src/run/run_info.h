// Where a run of the program list stands: which frame the board executes, how much motion it
// still holds, and the last-stage file that lets an interrupted job be resumed. Also the
// pause/finish operation, which stops (pause) or completes (finish) what the board holds and
// leaves it idle, with the positions where the pause left the machine.
//
// The run information is written by the thread that streams the list and read by the windows:
// it is kept under its own lock and read as a snapshot.
#pragma once

#include <array>
#include <string>

namespace kovrane::run {

inline constexpr const char* kLastStageFile = "DernierBloc";

struct RunInfo {
  int pending_frames = 0;        // received by the board and not yet executed
  int executing_index = 0;       // send index - pending frames (below 0: nothing sent yet)
  int executing_duration_ms = 0;
  int executed_time_ms = 0;      // cumulative time at the executing frame
  int DureeBuffuriser_ms = 0;    // motion still buffered in the board
  int executing_order = 0;       // order number of the executing frame
  int total_time_ms = 0;         // cumulative time of the whole list
};

// Recomputes the run information from the program list; with `write_last_stage` also rewrites
// the last-stage file in the program directory (221 cannot be opened, 223 write failed).
int KVX1UpdateRunInfo(int pending_frames, bool write_last_stage);
// A snapshot; with a board and a list that has a duration, asks the board first (and rewrites
// the last-stage file when `query` is set).
int KVX1GetRunInfo(bool query, RunInfo* info);
// The run information as last updated, without asking the board.
RunInfo CurrentRunInfo();
// Asks the board for its pending frames and motion, then updates the run information.
int QueryRunInfo(bool write_last_stage, bool* moving);

// Reads the last-stage file: the index the next run starts sending from.
int ReadLastStage(int* index);
// Writes it (a negative index as 0): 0, 221 (cannot be created) or 223 (write failed).
int WriteLastStage(int index);

// Stops (pause) or completes (finish) the board's buffered execution. Finish returns 600 while
// the board still moves with frames pending (call again later). With `retract` Z goes to the top
// afterwards. Any error other than 600 falls back to aborting and stopping the spindle.
int KVX1PauseOrFinish(bool pause, bool retract);

// Where the run loop resumes after a pause, and the positions the pause left (machine position
// minus the work origin sent, per axis).
int ResumeIndex();
void SetResumeIndex(int index);
std::array<double, 5> PauseDeviations();

}  // namespace kovrane::run
