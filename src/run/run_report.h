// The statistics of one run of the program list and the machining report written from them at
// the end of the run ("RapportUsinage.txt" in the program directory): how many frames the list
// held, were sent and were done, the run's error, the board's refusals in a row and over the
// run, broken replies, and how full the board's buffer was after each accepted frame; then the
// run's event log. The run loop counts; the report is formatted and written here.
#pragma once

#include <array>
#include <string>

namespace kovrane::run {

inline constexpr const char* kRunReportFile = "RapportUsinage.txt";
// The run's event log, appended to the report, starts with this word.
inline constexpr const char* kIndicationsStart = "Indications";

struct RunStatistics {
  // Refusals of a frame by the board, by their codes 273, 269, 270 and 272.
  struct Refusals {
    int unknown_error = 0;
    int checksum = 0;
    int time_out = 0;
    int unknown_order = 0;
  };
  Refusals consecutive;  // since the last accepted frame
  Refusals cumulative;   // over the run
  int broken_replies = 0;         // frame exchanges that ended with -299
  int reply_checksum_errors = 0;  // frame replies whose sum byte was wrong
  // After each accepted frame, by the frames pending in the board: 0, 1, 2, 3, 4, 5 to 10,
  // 11 to 50, 51 to 450, 451 to 511.
  std::array<int, 9> buffer_histogram{};

  // Counts a refusal (other codes are not refusals and count nothing).
  void CountRefusal(int code);
  // Counts an accepted frame: the refusals in a row start again from 0.
  void CountAccepted(int pending_frames);
};

// The report's statistics part, exactly as the machining report has always shown it.
std::string FormatRunStatistics(const RunStatistics& statistics, int frame_count, int frames_sent,
                                int frames_done, int error);

// Writes the statistics followed by the event log to the report file, replacing it. A failure
// is shown to the operator (the file's path when it cannot be opened, its name when it cannot
// be written or closed) and returned: 221 or 223.
int WriteRunReport(const std::string& statistics, const std::string& indications);

}  // namespace kovrane::run
