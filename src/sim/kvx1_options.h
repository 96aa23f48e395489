// The options of the simulated KVX1 board as a program (kvx1-sim): their parsing, the text
// form of its fault rules, the help text, and serving in the foreground until interrupted.
#pragma once

#include <string>
#include <vector>

#include "sim/kvx1_simulator.h"

namespace kovrane::sim {

// One line per option, for a program's --help.
extern const char kKvx1OptionsHelp[];

// Parses the options. Returns 0 (with *help set when --help was among them), or EINVAL with
// *error saying what is wrong.
int ParseKvx1Options(const std::vector<std::string>& arguments, Kvx1Options* options,
                     std::vector<Kvx1FaultRule>* rules, bool* help, std::string* error);

// Parses one fault rule: KIND[=VALUE][@key=value,...], for example "nak=2@packet=5",
// "nak=3@command=I,count=-1", "silence@command=P,p=0.1,seed=3" or "status=255@packet=10".
// Returns 0, or EINVAL with *error describing what is wrong.
int ParseKvx1FaultRule(const std::string& text, Kvx1FaultRule* rule, std::string* error);

// Starts a board, prints "<name>: serving on PATH" on standard output and serves until SIGINT
// or SIGTERM. Returns 0, or an errno value when the board cannot start.
int ServeKvx1UntilInterrupted(const Kvx1Options& options, const std::vector<Kvx1FaultRule>& rules,
                              const char* name);

}  // namespace kovrane::sim
