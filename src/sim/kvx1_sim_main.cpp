// kvx1-sim: the simulated KVX1 board as a program of its own. It prints the path of the
// terminal to open and serves on it until it is interrupted, so that hosts of the KVX1 library,
// the library's console or a terminal program can be tried against it without a machine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/kvx1_options.h"

int main(int argc, char** argv) {
  using namespace kovrane::sim;
  const char* usage =
      "Usage: kvx1-sim [OPTIONS]\n"
      "Serves a simulated KVX1 board on a pseudo-terminal until interrupted.\n\n";
  Kvx1Options options;
  std::vector<Kvx1FaultRule> rules;
  bool help = false;
  std::string error;
  if (ParseKvx1Options(std::vector<std::string>(argv + 1, argv + argc), &options, &rules, &help,
                       &error) != 0) {
    std::fprintf(stderr, "kvx1-sim: %s\n%s%s", error.c_str(), usage, kKvx1OptionsHelp);
    return 2;
  }
  if (help) {
    std::printf("%s%s", usage, kKvx1OptionsHelp);
    return 0;
  }
  if (const int status = ServeKvx1UntilInterrupted(options, rules, "kvx1-sim")) {
    std::fprintf(stderr, "kvx1-sim: cannot serve on a pseudo-terminal: %s\n",
                 std::strerror(status));
    return 1;
  }
  return 0;
}
