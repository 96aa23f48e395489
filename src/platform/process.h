// Starting other programs (the text viewer for a listing, the surfacing program) with an
// argument vector. No shell is ever involved, so a file name with blanks, quotes or ";" reaches
// the program as one argument and cannot become a command.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovrane::platform {

// Starts argv[0] (searched in PATH when it has no "/") and returns without waiting.
// Returns 0 with *pid set, or an errno value (ENOENT when the program does not exist).
int StartProgram(const std::vector<std::string>& argv, pid_t* pid = nullptr);

// Runs argv to its end, collecting its standard output (and, when `error_output` is given, its
// standard error). *exit_status is the program's exit code, or 128 + signal number when a
// signal ended it. Returns 0, or an errno value when it could not be run.
int RunProgram(const std::vector<std::string>& argv, std::string* output, int* exit_status,
               std::string* error_output = nullptr);

// A program left running with its standard output on a pipe: for tools that print something
// (a device path, a port) and then serve until told to stop. The destructor kills what still runs.
class RunningProgram {
 public:
  RunningProgram() = default;
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Returns 0, or an errno value when it could not be started.
  int Start(const std::vector<std::string>& argv);
  // The next line of its output, newline included; what came before `timeout_ms` ran out, or
  // before the program closed its output, when no whole line came.
  std::string ReadLine(int timeout_ms);
  // Sends `signal_number`, waits for the end, and returns the exit status (128 + signal number
  // when a signal ended it).
  int Stop(int signal_number);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace kovrane::platform
