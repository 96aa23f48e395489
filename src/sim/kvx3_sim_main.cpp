// kvx3-sim: the simulated KVX3 board as a program of its own. It prints the path of the
// terminal to open and serves on it until it is interrupted, so that kovrane, kovrane-cli or a
// terminal program can be tried against it without a machine.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/kvx3_simulator.h"

namespace {

using kovrane::sim::FaultRule;
using kovrane::sim::IdentAnswer;
using kovrane::sim::Kvx3Options;

constexpr const char* kUsage =
    "Usage: kvx3-sim [OPTIONS]\n"
    "Serves a simulated KVX3 board on a pseudo-terminal until interrupted.\n"
    "\n"
    "  --ident A|B|C          answer to identification: bootloader only, short or long block\n"
    "                         (default C)\n"
    "  --board N              board type word: 1002 (default) or 1004\n"
    "  --speed F              execution speed: 1 real time (default), 10 ten times faster,\n"
    "                         0 every frame at once\n"
    "  --pace                 pace every byte at the line's rate\n"
    "  --baud N               the line's rate for --pace (default 38400)\n"
    "  --param-version N      machine-parameter version, 0 to 5 (default 5)\n"
    "  --fault RULE           inject a fault (repeatable): KIND[=VALUE][@key=value,...]\n"
    "                         kinds: nak=CODE, fault=WORD, silence, broken=N, wrongsum,\n"
    "                         stuckfull, door, vanish; keys: command=, frame=, p=, seed=, count=\n"
    "                         e.g. nak=0x82@frame=100  silence@command=0x1d,p=0.01,seed=3\n"
    "  --help                 this text\n";

int BadUsage(const std::string& message) {
  std::fprintf(stderr, "kvx3-sim: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool ParseLong(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseSpeed(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(parsed >= 0.0) || parsed > 1e9) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Kvx3Options options;
  std::vector<FaultRule> rules;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = name.find('=');
        name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    long number = 0;
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (name == "--pace") {
      if (has_value) return BadUsage("--pace takes no value");
      options.pace = true;
    } else if (name == "--ident") {
      if (!take_value()) return BadUsage("--ident needs A, B or C");
      if (value == "A") {
        options.ident = IdentAnswer::kBootloaderOnly;
      } else if (value == "B") {
        options.ident = IdentAnswer::kShort;
      } else if (value == "C") {
        options.ident = IdentAnswer::kLong;
      } else {
        return BadUsage("--ident needs A, B or C, not \"" + value + "\"");
      }
    } else if (name == "--board") {
      if (!take_value() || !ParseLong(value, 0, 0xFFFF, &number)) {
        return BadUsage("--board needs a board type word (1002 or 1004)");
      }
      options.board_type = static_cast<std::uint16_t>(number);
      // The FPGA identification names the board too: code 1 for 1004, 2 for 1002.
      const std::uint32_t board_code = number == 1004 ? 1 : number == 1002 ? 2 : 0;
      options.fpga_ident = (options.fpga_ident & ~(3u << 10)) | (board_code << 10);
    } else if (name == "--speed") {
      if (!take_value() || !ParseSpeed(value, &options.speed_factor)) {
        return BadUsage("--speed needs a factor of 0 or more");
      }
    } else if (name == "--baud") {
      if (!take_value() || !ParseLong(value, 1, 10'000'000, &number)) {
        return BadUsage("--baud needs a positive rate");
      }
      options.baud = static_cast<int>(number);
    } else if (name == "--param-version") {
      if (!take_value() || !ParseLong(value, 0, 5, &number)) {
        return BadUsage("--param-version needs a version from 0 to 5");
      }
      options.parameter_version = static_cast<int>(number);
    } else if (name == "--fault") {
      if (!take_value()) return BadUsage("--fault needs a rule");
      FaultRule rule;
      std::string error;
      if (kovrane::sim::ParseFaultRule(value, &rule, &error) != 0) {
        return BadUsage("--fault: " + error);
      }
      rules.push_back(rule);
    } else {
      return BadUsage("unknown option \"" + arguments[i] + "\"");
    }
  }

  // Wait for the signals on this thread only: the board's thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kovrane::sim::Kvx3Simulator board;
  for (FaultRule& rule : rules) board.Inject(rule);
  if (const int error = board.Start(options); error != 0) {
    std::fprintf(stderr, "kvx3-sim: cannot open a pseudo-terminal: %s\n", std::strerror(error));
    return 1;
  }
  std::printf("kvx3-sim: serving on %s\n", board.device_path().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  board.Stop();
  return 0;
}
