// kovrane-cli: the program's logic without a window. Each subcommand prints the operator's
// texts, answers questions from its options, and exits with 0 on success, 1 with the error's
// text when the operation fails, and 2 when the command line itself is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/parse_number.h"

namespace kovrane::files {
struct LoadedFile;
}

namespace kovrane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The words of one subcommand after its name, with its options taken out as they are asked for.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

  // Takes "--name VALUE" (or "--name=VALUE"); false when absent. A missing value is an error.
  bool TakeOption(const std::string& name, std::string* value);
  bool TakeFlag(const std::string& name);
  // What is left: the positional words, in order. Fails on a leftover "--option".
  bool Positionals(std::vector<std::string>* positionals);
  // Every word left, options included, for a subcommand that parses its own.
  const std::vector<std::string>& words() const { return words_; }

  const std::string& error() const { return error_; }

 private:
  std::vector<std::string> words_;
  std::string error_;
};

using platform::ParseInteger;

struct Command {
  const char* name;
  const char* usage;    // the words after the name
  const char* summary;  // one line for --help
  int (*run)(Arguments& arguments);
  const char* details = nullptr;  // more for "SUBCOMMAND --help"
};

// Subcommands, one function each.
int RunErrorCommand(Arguments& arguments);
int RunLinkCommand(Arguments& arguments);
int RunSimCommand(Arguments& arguments);
int RunListCommand(Arguments& arguments);
int RunConvertCommand(Arguments& arguments);
int RunOptimiseCommand(Arguments& arguments);
int RunTlxCommand(Arguments& arguments);
int RunSettingsCommand(Arguments& arguments);
int RunParamsCommand(Arguments& arguments);
int RunMachineCommand(Arguments& arguments);
int RunRunCommand(Arguments& arguments);
int RunRenderCommand(Arguments& arguments);
int RunLoadCommand(Arguments& arguments);
int RunLangCommand(Arguments& arguments);
int RunFourthAxisCommand(Arguments& arguments);
extern const char kRunDetails[];  // the options of "run --help"
extern const char kMachineDetails[];  // the output formats of "machine --help"
extern const char kFourthAxisDetails[];  // the actions of "fourth-axis --help"

// Makes the machine of `params_path` (empty: the last good block of the program directory, else
// the demo machine) the session's, with the stored origins, as start-up does without a board;
// prints the error and returns kExitFailed when its block cannot be used.
int UseMachine(std::string params_path);

// Loads `path` as the program does (UseMachine, then the loading pipeline into the process's
// display kernel): kExitOk, or kExitFailed (or a UseMachine failure) with the reason printed.
int LoadForCommand(const std::string& params_path, const std::string& path,
                   files::LoadedFile* loaded);

// Prints "kovrane-cli: <what>" and the usage of `command` to stderr; returns kExitUsage.
int UsageError(const Command& command, const std::string& what);
const Command* FindCommand(const std::string& name);

}  // namespace kovrane::cli
