// kvx3-sim: the simulated KVX3 board as a program of its own. It prints the path of the
// terminal to open and serves on it until it is interrupted, so that kovrane, kovrane-cli or a
// terminal program can be tried against it without a machine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/kvx3_options.h"

int main(int argc, char** argv) {
  using namespace kovrane::sim;
  const char* usage =
      "Usage: kvx3-sim [OPTIONS]\n"
      "Serves a simulated KVX3 board on a pseudo-terminal until interrupted.\n\n";
  Kvx3Options options;
  std::vector<FaultRule> rules;
  bool help = false;
  std::string error;
  if (ParseKvx3Options(std::vector<std::string>(argv + 1, argv + argc), &options, &rules, &help,
                       &error) != 0) {
    std::fprintf(stderr, "kvx3-sim: %s\n%s%s", error.c_str(), usage, kKvx3OptionsHelp);
    return 2;
  }
  if (help) {
    std::printf("%s%s", usage, kKvx3OptionsHelp);
    return 0;
  }
  if (!options.write_params_path.empty()) {
    return WriteDefaultMachine(options.write_params_path, "kvx3-sim") == 0 ? 0 : 1;
  }
  if (const int status = ServeUntilInterrupted(options, rules, "kvx3-sim")) {
    std::fprintf(stderr, "kvx3-sim: cannot open a pseudo-terminal: %s\n", std::strerror(status));
    return 1;
  }
  return 0;
}
