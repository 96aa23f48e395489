// `kovrane-cli sim [OPTIONS]`: the simulated KVX3 board in the foreground, for trying the
// program (or another terminal) against it from a second shell.
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "sim/kvx3_options.h"

namespace kovrane::cli {

int RunSimCommand(Arguments& arguments) {
  const Command& command = *FindCommand("sim");
  sim::Kvx3Options options;
  std::vector<sim::FaultRule> rules;
  bool help = false;
  std::string error;
  if (sim::ParseKvx3Options(arguments.words(), &options, &rules, &help, &error) != 0) {
    std::fprintf(stderr, "%s", sim::kKvx3OptionsHelp);
    return UsageError(command, error);
  }
  if (help) return kExitOk;  // answered by the generic "sim --help"
  if (!options.write_params_path.empty()) {
    return sim::WriteDefaultMachine(options.write_params_path, "kovrane-cli sim") == 0 ? kExitOk
                                                                                     : kExitFailed;
  }
  if (const int status = sim::ServeUntilInterrupted(options, rules, "kovrane-cli sim")) {
    std::fprintf(stderr, "kovrane-cli: cannot open a pseudo-terminal: %s\n", std::strerror(status));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kovrane::cli
