// The options of the simulated KVX3 board as a program (kvx3-sim, kovrane-cli sim): their
// parsing, their help text, and serving in the foreground until interrupted.
#pragma once

#include <string>
#include <vector>

#include "sim/kvx3_simulator.h"

namespace kovrane::sim {

// One line per option, for a program's --help.
extern const char kKvx3OptionsHelp[];

// Parses the options. Returns 0 (with *help set when --help was among them), or EINVAL with
// *error saying what is wrong.
int ParseKvx3Options(const std::vector<std::string>& arguments, Kvx3Options* options,
                     std::vector<FaultRule>* rules, bool* help, std::string* error);

// Starts a board, prints "<name>: serving on PATH" on standard output and serves until SIGINT
// or SIGTERM. Returns 0, or an errno value when the pseudo-terminal cannot be opened.
// With options.write_params_path set it only does what WriteDefaultMachine does.
int ServeUntilInterrupted(const Kvx3Options& options, const std::vector<FaultRule>& rules,
                          const char* name);

// Writes the demo machine's parameter block to `path`. Returns 0, or an errno value after
// printing "<name>: cannot write PATH: REASON" on standard error.
int WriteDefaultMachine(const std::string& path, const char* name);

}  // namespace kovrane::sim
