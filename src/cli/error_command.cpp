// `kovrane-cli error CODE`: the operator's text of an error code. For the controller's fault
// report (285) the fault word, the input word and the FPGA error number come from the options,
// standing in for what the controller would report.
#include <cstdio>

#include "cli/cli.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"

namespace kovrane::cli {
namespace {

class OptionsFaultSource : public shell::ControllerFaultSource {
 public:
  std::uint16_t fault_word = 0;
  int piston_input = 255;
  std::optional<std::uint32_t> inputs;  // unset: the input query fails
  int fpga_error = 0;

  std::uint16_t FaultWord() override { return fault_word; }
  int PistonInput() override { return piston_input; }
  int ReadInputWord(std::uint32_t* word) override {
    if (!inputs) return err::kReceptionTimeOut;  // as a controller that never answered the query
    *word = *inputs;
    return 0;
  }
  int ReadFpgaError(int* number) override {
    *number = fpga_error;
    return 0;
  }
};

}  // namespace

int RunErrorCommand(Arguments& arguments) {
  const Command& command = *FindCommand("error");
  std::optional<std::int64_t> fault_word, inputs, piston_input, fpga_error;
  struct NumericOption {
    const char* name;
    std::int64_t min, max;
    std::optional<std::int64_t>* value;
  };
  const NumericOption options[] = {{"--fault-word", 0, 0xFFFF, &fault_word},
                                   {"--inputs", 0, 0xFFFFFFFF, &inputs},
                                   {"--piston-input", 0, 255, &piston_input},
                                   {"--fpga-error", INT32_MIN, INT32_MAX, &fpga_error}};
  for (const NumericOption& option : options) {
    std::string text;
    std::int64_t value = 0;
    if (!arguments.TakeOption(option.name, &text)) {
      if (!arguments.error().empty()) return UsageError(command, arguments.error());
      continue;
    }
    if (!ParseInteger(text, option.min, option.max, &value)) {
      return UsageError(command, std::string("bad value for ") + option.name + ": " + text);
    }
    *option.value = value;
  }

  std::vector<std::string> positionals;
  std::int64_t code = 0;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one error code");
  if (!ParseInteger(positionals[0], INT32_MIN, INT32_MAX, &code)) {
    return UsageError(command, "bad error code: " + positionals[0]);
  }

  OptionsFaultSource source;
  source.fault_word = static_cast<std::uint16_t>(fault_word.value_or(0));
  if (inputs) source.inputs = static_cast<std::uint32_t>(*inputs);
  source.piston_input = static_cast<int>(piston_input.value_or(255));
  source.fpga_error = static_cast<int>(fpga_error.value_or(0));
  shell::ControllerFaultSource* previous = shell::SetControllerFaultSource(&source);
  const std::string message = shell::TexteErreur(static_cast<int>(code));
  shell::SetControllerFaultSource(previous);
  std::printf("%s\n", message.c_str());
  return kExitOk;
}

}  // namespace kovrane::cli
