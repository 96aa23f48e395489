// The program's own reading of its command line: a machining file to load, the operating mode a
// switch after it asks for (/U machining, /D machining and simulation, /S simulation only), and
// /T, the motor-driver check at start-up. The same rules read the command line a second start
// hands to the running program.
#pragma once

#include <optional>
#include <string>

namespace kovrane::app {

struct CommandLine {
  bool driver_check = false;  // "/T"
  std::string path;           // empty: no file named
  std::optional<int> mode;    // 0 /U, 1 /D, 2 /S; none: the mode stays as it is
};

// `raw`: the command line as one text, with or without the program's name before it.
CommandLine ParseCommandLine(std::string raw);

}  // namespace kovrane::app
