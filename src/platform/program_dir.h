// The program directory: where every working file of the program lives (reports, TLX working
// files, "LastMachine.qmp"), and the current directory once the program has started.
//
// It is the executable's folder when that folder is writable, else the user's data folder
// ($XDG_DATA_HOME/kovrane, by default ~/.local/share/kovrane). An option or the environment
// variable KOVRANE_PROGRAM_DIR names another. It always ends with "/".
#pragma once

#include <string>

namespace kovrane::platform {

inline constexpr const char* kProgramDirVariable = "KOVRANE_PROGRAM_DIR";

// The folder holding the running executable, with a trailing "/".
std::string ExecutableDirectory();

// The program directory as chosen above (created when missing).
std::string ProgramDirectory();

// Names the program directory for the rest of the process (an empty path restores the choice
// above). Returns 0, or an errno value when the folder cannot be created.
int SetProgramDirectory(const std::string& path);

// Creates the program directory when needed and makes it the current directory.
// Returns 0 or an errno value.
int EnterProgramDirectory();

// `path` with a single trailing "/".
std::string WithTrailingSlash(std::string path);

}  // namespace kovrane::platform
