#include "sim/kvx3_options.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/kvx3_default_machine.h"

namespace kovrane::sim {
namespace {

int Bad(std::string* error, const std::string& message) {
  *error = message;
  return EINVAL;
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

// A finite number, negative ones too (heights, errors).
bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

constexpr long kFirstInput = 6;
constexpr long kLastInput = 37;

// "N" or "N@MS": a number from `low` to `high` and an optional delay in ms.
bool ParseWithDelay(const std::string& text, long low, long high, long* number, long* delay_ms) {
  const std::size_t at = text.find('@');
  *delay_ms = 0;
  if (at != std::string::npos && !ParseLong(text.substr(at + 1), 0, 3'600'000, delay_ms)) {
    return false;
  }
  return ParseLong(text.substr(0, at), low, high, number);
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

const char kKvx3OptionsHelp[] =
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
    "                         stuckfull, door, vanish, refusepage=CODE (parameter upload);\n"
    "                         keys: command=, frame=, page=, p=, seed=, count=\n"
    "                         e.g. nak=0x82@frame=100  silence@command=0x1d,p=0.01,seed=3\n"
    "                         refusepage=0x78@page=2\n"
    "  --write-params FILE    write the demo machine's parameter block (1056 bytes) to FILE\n"
    "                         and exit instead of serving\n"
    "  --no-limits            let moves leave the travel limits and enter restriction zones\n"
    "                         (by default they stop there with fault bit 10 or 13)\n"
    "  --tool-sensor-z MM     height of the tool sensor's top, machine coordinates\n"
    "                         (default -80); its X and Y are the flash's\n"
    "  --sensor-error AXIS=V  where homing variant 1 finds the origin sensor of AXIS\n"
    "                         (X, Y, Z, A or C), in mm or rad off 0 (repeatable)\n"
    "  --input N=on|off       initial state of input N, 6 to 37 (repeatable)\n"
    "  --follow IN=OUT[@MS]   input IN is active while output OUT (1 to 16) is on, MS ms\n"
    "                         after it came on (repeatable)\n"
    "  --follow-spindle IN[@MS]\n"
    "                         input IN is active while the spindle is off, MS ms after it\n"
    "                         went off (repeatable)\n"
    "  --help                 this text\n";

int ParseKvx3Options(const std::vector<std::string>& arguments, Kvx3Options* options,
                     std::vector<FaultRule>* rules, bool* help, std::string* error) {
  *help = false;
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
      *help = true;
    } else if (name == "--pace") {
      if (has_value) return Bad(error, "--pace takes no value");
      options->pace = true;
    } else if (name == "--ident") {
      if (!take_value()) return Bad(error, "--ident needs A, B or C");
      if (value == "A") {
        options->ident = IdentAnswer::kBootloaderOnly;
      } else if (value == "B") {
        options->ident = IdentAnswer::kShort;
      } else if (value == "C") {
        options->ident = IdentAnswer::kLong;
      } else {
        return Bad(error, "--ident needs A, B or C, not \"" + value + "\"");
      }
    } else if (name == "--board") {
      if (!take_value() || !ParseLong(value, 0, 0xFFFF, &number)) {
        return Bad(error, "--board needs a board type word (1002 or 1004)");
      }
      options->board_type = static_cast<std::uint16_t>(number);
      // The FPGA identification names the board too: code 1 for 1004, 2 for 1002.
      const std::uint32_t board_code = number == 1004 ? 1 : number == 1002 ? 2 : 0;
      options->fpga_ident = (options->fpga_ident & ~(3u << 10)) | (board_code << 10);
    } else if (name == "--speed") {
      if (!take_value() || !ParseSpeed(value, &options->speed_factor)) {
        return Bad(error, "--speed needs a factor of 0 or more");
      }
    } else if (name == "--baud") {
      if (!take_value() || !ParseLong(value, 1, 10'000'000, &number)) {
        return Bad(error, "--baud needs a positive rate");
      }
      options->baud = static_cast<int>(number);
    } else if (name == "--param-version") {
      if (!take_value() || !ParseLong(value, 0, 5, &number)) {
        return Bad(error, "--param-version needs a version from 0 to 5");
      }
      options->parameter_version = static_cast<int>(number);
    } else if (name == "--write-params") {
      if (!take_value() || value.empty()) return Bad(error, "--write-params needs a file");
      options->write_params_path = value;
    } else if (name == "--no-limits") {
      if (has_value) return Bad(error, "--no-limits takes no value");
      options->enforce_limits = false;
    } else if (name == "--tool-sensor-z") {
      if (!take_value() || !ParseReal(value, &options->tool_sensor_z)) {
        return Bad(error, "--tool-sensor-z needs a height in mm");
      }
    } else if (name == "--sensor-error") {
      const std::string axes = "XYZAC";
      const std::size_t axis = take_value() && value.size() > 2 && value[1] == '='
                                   ? axes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))))
                                   : std::string::npos;
      double deviation = 0;
      if (axis == std::string::npos || !ParseReal(value.substr(2), &deviation)) {
        return Bad(error, "--sensor-error needs AXIS=VALUE, AXIS one of X Y Z A C");
      }
      options->origin_sensor_error[axis] = deviation;
    } else if (name == "--input") {
      const std::size_t eq = take_value() ? value.find('=') : std::string::npos;
      const std::string state = eq == std::string::npos ? "" : value.substr(eq + 1);
      if (eq == std::string::npos ||
          !ParseLong(value.substr(0, eq), kFirstInput, kLastInput, &number) ||
          (state != "on" && state != "off")) {
        return Bad(error, "--input needs N=on or N=off, N from 6 to 37");
      }
      const std::uint32_t bit = 1u << (number - kFirstInput);
      options->inputs = state == "on" ? (options->inputs & ~bit) : (options->inputs | bit);
    } else if (name == "--follow") {
      const std::size_t eq = take_value() ? value.find('=') : std::string::npos;
      long input = 0, output = 0, delay_ms = 0;
      if (eq == std::string::npos ||
          !ParseLong(value.substr(0, eq), kFirstInput, kLastInput, &input) ||
          !ParseWithDelay(value.substr(eq + 1), 1, 16, &output, &delay_ms)) {
        return Bad(error, "--follow needs IN=OUT[@MS], IN from 6 to 37, OUT from 1 to 16");
      }
      InputRule rule;
      rule.input = static_cast<int>(input);
      rule.output = static_cast<int>(output);
      rule.delay_ms = static_cast<int>(delay_ms);
      options->input_rules.push_back(rule);
    } else if (name == "--follow-spindle") {
      long input = 0, delay_ms = 0;
      if (!take_value() || !ParseWithDelay(value, kFirstInput, kLastInput, &input, &delay_ms)) {
        return Bad(error, "--follow-spindle needs IN[@MS], IN from 6 to 37");
      }
      InputRule rule;
      rule.input = static_cast<int>(input);
      rule.spindle_stopped = true;
      rule.delay_ms = static_cast<int>(delay_ms);
      options->input_rules.push_back(rule);
    } else if (name == "--fault") {
      if (!take_value()) return Bad(error, "--fault needs a rule");
      FaultRule rule;
      std::string why;
      if (ParseFaultRule(value, &rule, &why) != 0) {
        return Bad(error, "--fault: " + why);
      }
      rules->push_back(rule);
    } else {
      return Bad(error, "unknown option \"" + arguments[i] + "\"");
    }
  }

  return 0;
}

int WriteDefaultMachine(const std::string& path, const char* name) {
  const int error = WriteParameterFile(path, DefaultMachineBlock());
  if (error != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", name, path.c_str(), std::strerror(error));
  }
  return error;
}

int ServeUntilInterrupted(const Kvx3Options& options, const std::vector<FaultRule>& rules,
                          const char* name) {
  if (!options.write_params_path.empty()) {
    return WriteDefaultMachine(options.write_params_path, name);
  }

  // Wait for the signals on this thread only: the board's thread inherits the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Kvx3Simulator board;
  for (const FaultRule& rule : rules) board.Inject(rule);
  if (const int error = board.Start(options); error != 0) return error;
  std::printf("%s: serving on %s\n", name, board.device_path().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  board.Stop();
  return 0;
}

}  // namespace kovrane::sim
