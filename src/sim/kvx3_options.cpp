// kvx3-sim's command line (also kovrane-cli sim): options, their help text, and serving in the
// foreground. Numbers are decimal or 0x hexadecimal.
#include "sim/kvx3_options.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/kvx3_default_machine.h"
#include "sim/option_parsing.h"

namespace kovrane::sim {
namespace {

// Inputs 6 to 37 are exactly 32, one for each bit of the 32-bit input mask: input 6 is bit 0 and
// input 37 is bit 31. A wider range would shift past the end of that mask in the --input branch.
constexpr std::int64_t kFirstInput = 6;
constexpr std::int64_t kLastInput = 37;

// "N" or "N@MS": a number from `low` to `high` and an optional delay in ms.
bool ParseWithDelay(const std::string& text, std::int64_t low, std::int64_t high,
                    std::int64_t* number, std::int64_t* delay_ms) {
  // Without an '@' the position is npos, so the substr(0, at) below takes the whole text as the
  // number and the delay stays 0. "12@250" gives number 12 and delay 250.
  const std::size_t at = text.find('@');
  *delay_ms = 0;
  // The delay is capped at one hour, 3,600,000 ms, which lets callers narrow it to int without
  // loss. An '@' with nothing valid after it fails the whole text instead of counting as no delay.
  if (at != std::string::npos && !ParseInteger(text.substr(at + 1), 0, 3'600'000, delay_ms)) {
    return false;
  }
  return ParseInteger(text.substr(0, at), low, high, number);
}

}  // namespace

// The ranges and defaults quoted here are plain text, repeated from the checks in ParseKvx3Options
// and the option defaults, so a change to either has to be made in both places.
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
    "  --auto-spindle         set bit 6 of system word 1 (start the spindle automatically)\n"
    "  --press start|stop[@MS]\n"
    "                         press the start or stop button MS ms after the start (board\n"
    "                         time); it stays down until word 3 has been read (repeatable)\n"
    "  --help                 this text\n";

// Works through the arguments in order and writes straight into *options, so whatever the caller
// put there stands as the default. A repeated single-valued option overwrites the earlier one,
// while rules and button presses accumulate. The first bad argument ends the parse with
// OptionError's result, and the options before it stay applied. --help only raises its flag:
// parsing goes on, so a later mistake is still reported.
int ParseKvx3Options(const std::vector<std::string>& arguments, Kvx3Options* options,
                     std::vector<FaultRule>* rules, bool* help, std::string* error) {
  *help = false;
  OptionReader reader(arguments);
  while (reader.Next()) {
    const std::string& name = reader.name();
    // Bound before any value has been taken. The branches that need a value therefore call
    // TakeValue first and rely on short-circuit evaluation before they look at it.
    const std::string& value = reader.value();
    std::int64_t number = 0;
    if (name == "--help") {
      *help = true;
    } else if (name == "--pace") {
      if (reader.has_value()) return OptionError(error, "--pace takes no value");
      options->pace = true;
    } else if (name == "--ident") {
      if (!reader.TakeValue()) return OptionError(error, "--ident needs A, B or C");
      if (value == "A") {
        options->ident = IdentAnswer::kBootloaderOnly;
      } else if (value == "B") {
        options->ident = IdentAnswer::kShort;
      } else if (value == "C") {
        options->ident = IdentAnswer::kLong;
      } else {
        return OptionError(error, "--ident needs A, B or C, not \"" + value + "\"");
      }
    } else if (name == "--board") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 0xFFFF, &number)) {
        return OptionError(error, "--board needs a board type word (1002 or 1004)");
      }
      options->board_type = static_cast<std::uint16_t>(number);
      // The FPGA identification names the board too: code 1 for 1004, 2 for 1002.
      const std::uint32_t board_code = number == 1004 ? 1 : number == 1002 ? 2 : 0;
      // Replaces only bits 10 and 11 and keeps the rest of the word: 1004 puts 0x400 there, 1002
      // puts 0x800, and any other board type leaves the two bits 0.
      options->fpga_ident = (options->fpga_ident & ~(3u << 10)) | (board_code << 10);
    } else if (name == "--speed") {
      if (!reader.TakeValue() || !ParseReal(value, 0.0, 1e9, &options->speed_factor)) {
        return OptionError(error, "--speed needs a factor of 0 or more");
      }
    } else if (name == "--baud") {
      if (!reader.TakeValue() || !ParseInteger(value, 1, 10'000'000, &number)) {
        return OptionError(error, "--baud needs a positive rate");
      }
      options->baud = static_cast<int>(number);
    } else if (name == "--param-version") {
      if (!reader.TakeValue() || !ParseInteger(value, 0, 5, &number)) {
        return OptionError(error, "--param-version needs a version from 0 to 5");
      }
      options->parameter_version = static_cast<int>(number);
    } else if (name == "--write-params") {
      // An empty path is refused because ServeUntilInterrupted takes an empty write_params_path to
      // mean that it should serve.
      if (!reader.TakeValue() || value.empty()) {
        return OptionError(error, "--write-params needs a file");
      }
      options->write_params_path = value;
    } else if (name == "--no-limits") {
      if (reader.has_value()) return OptionError(error, "--no-limits takes no value");
      options->enforce_limits = false;
    } else if (name == "--tool-sensor-z") {
      if (!reader.TakeValue() || !ParseReal(value, &options->tool_sensor_z)) {
        return OptionError(error, "--tool-sensor-z needs a height in mm");
      }
    } else if (name == "--sensor-error") {
      const std::string axes = "XYZAC";
      // The index in "XYZAC" is also the index into origin_sensor_error, so the letters must keep
      // the axis order. "a=0.5" gives index 3 and deviation 0.5. The size test makes value[1]
      // valid and demands at least one character after the '='. The cast to unsigned char is
      // needed because toupper is undefined for negative char values.
      const std::size_t axis =
          reader.TakeValue() && value.size() > 2 && value[1] == '='
              ? axes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(value[0]))))
              : std::string::npos;
      double deviation = 0;
      if (axis == std::string::npos || !ParseReal(value.substr(2), &deviation)) {
        return OptionError(error, "--sensor-error needs AXIS=VALUE, AXIS one of X Y Z A C");
      }
      options->origin_sensor_error[axis] = deviation;
    } else if (name == "--input") {
      const std::size_t eq = reader.TakeValue() ? value.find('=') : std::string::npos;
      // The test for npos matters: npos + 1 wraps to 0, and substr would then return the whole
      // value as the state.
      const std::string state = eq == std::string::npos ? "" : value.substr(eq + 1);
      if (eq == std::string::npos ||
          !ParseInteger(value.substr(0, eq), kFirstInput, kLastInput, &number) ||
          (state != "on" && state != "off")) {
        return OptionError(error, "--input needs N=on or N=off, N from 6 to 37");
      }
      const std::uint32_t bit = 1u << (number - kFirstInput);
      // The mask is active low: "on" clears the input's bit and "off" sets it. For example, 8=on
      // clears bit 2, mask 0x4.
      options->inputs = state == "on" ? (options->inputs & ~bit) : (options->inputs | bit);
    } else if (name == "--follow") {
      const std::size_t eq = reader.TakeValue() ? value.find('=') : std::string::npos;
      std::int64_t input = 0, output = 0, delay_ms = 0;
      // The '=' is checked first, since substr(0, npos) would otherwise pass the whole value off
      // as the input number. "7=3@200" makes input 7 follow output 3 after 200 ms.
      if (eq == std::string::npos ||
          !ParseInteger(value.substr(0, eq), kFirstInput, kLastInput, &input) ||
          !ParseWithDelay(value.substr(eq + 1), 1, 16, &output, &delay_ms)) {
        return OptionError(error, "--follow needs IN=OUT[@MS], IN from 6 to 37, OUT from 1 to 16");
      }
      InputRule rule;
      rule.input = static_cast<int>(input);
      rule.output = static_cast<int>(output);
      rule.delay_ms = static_cast<int>(delay_ms);
      options->input_rules.push_back(rule);
    } else if (name == "--follow-spindle") {
      std::int64_t input = 0, delay_ms = 0;
      if (!reader.TakeValue() ||
          !ParseWithDelay(value, kFirstInput, kLastInput, &input, &delay_ms)) {
        return OptionError(error, "--follow-spindle needs IN[@MS], IN from 6 to 37");
      }
      InputRule rule;
      rule.input = static_cast<int>(input);
      // This flag ties the rule to the spindle; the output number keeps its default, as no output
      // is involved.
      rule.spindle_stopped = true;
      rule.delay_ms = static_cast<int>(delay_ms);
      options->input_rules.push_back(rule);
    } else if (name == "--auto-spindle") {
      if (reader.has_value()) return OptionError(error, "--auto-spindle takes no value");
      options->auto_spindle = true;
    } else if (name == "--press") {
      const std::size_t at = reader.TakeValue() ? value.find('@') : std::string::npos;
      const std::string button = value.substr(0, at);
      std::int64_t delay_ms = 0;
      // The delay is parsed only when an '@' was found, because without one substr(at + 1) would
      // hand the button's name to ParseInteger. "stop@1500" presses stop after 1500 ms, plain
      // "stop" after 0.
      if ((button != "start" && button != "stop") ||
          (at != std::string::npos &&
           !ParseInteger(value.substr(at + 1), 0, 3'600'000, &delay_ms))) {
        return OptionError(error, "--press needs start or stop, then @MS if delayed");
      }
      options->button_presses.push_back(
          {button == "start" ? Button::kStart : Button::kStop, static_cast<int>(delay_ms)});
    } else if (name == "--fault") {
      if (!reader.TakeValue()) return OptionError(error, "--fault needs a rule");
      FaultRule rule;
      std::string why;
      // The rule joins the list only once its whole text has parsed, so a half-filled rule is
      // never kept. "nak=0x82@frame=100" yields kind kNak, code 0x82 and on_frame 100.
      if (ParseFaultRule(value, &rule, &why) != 0) {
        return OptionError(error, "--fault: " + why);
      }
      rules->push_back(rule);
    } else {
      return OptionError(error, "unknown option \"" + reader.argument() + "\"");
    }
  }

  return 0;
}

// Returns 0 or the errno value from WriteParameterFile, which is what makes strerror applicable to
// it. The block is the full demo machine whatever the other options say; --param-version does not
// shorten the file.
int WriteDefaultMachine(const std::string& path, const char* name) {
  const int error = WriteParameterFile(path, DefaultMachineBlock());
  if (error != 0) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", name, path.c_str(), std::strerror(error));
  }
  return error;
}

int ServeUntilInterrupted(const Kvx3Options& options, const std::vector<FaultRule>& rules,
                          const char* name) {
  // Writing the file replaces serving: no simulator is started, the fault rules go unused, and the
  // write's errno value becomes the result.
  if (!options.write_params_path.empty()) {
    return WriteDefaultMachine(options.write_params_path, name);
  }
  return ServeBoardUntilInterrupted<Kvx3Simulator>(options, rules, name);
}

}  // namespace kovrane::sim
