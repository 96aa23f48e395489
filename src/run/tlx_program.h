// The program frame list of a TLX program held in memory: the loading walk over its commands,
// one frame per machining step through the segment builders, without the toolpath display and
// the tool dialogs. kovrane-cli runs a file with it until the whole loading pipeline (optimiser,
// display, tool table) takes its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovrane::run {

// What the walk found, for the run that follows.
struct TlxProgram {
  int frame_count = 0;
  int first_tool = 0;            // 0: the file names none
  int first_spindle_speed = 0;   // rev/min; 0: the file names none
  double pass_estimate_s = 0;    // the list's cumulative time, one pass
  std::size_t error_offset = 0;  // of the command the walk stopped on, when it failed
};

// Empties the program list and fills it from the `size` bytes at `data`. Moves take the
// session's speeds, the feed starts at 30 mm/min, the A axis turns by the fourth-axis reduction
// ratio of the settings. Returns 0, or the catalogue code of the first command that cannot be
// machined (the list then holds the frames before it): 1 or 2 (the file cannot be read), 6
// (tool 0), 605 (an arc), 606 (a rapid inside a non-stop section), 607 (a point series), or an
// error of the segment builders. An undefined command is shown (string 524) and passed over.
int BuildTlxProgram(const std::uint8_t* data, std::size_t size, TlxProgram* program);

}  // namespace kovrane::run
