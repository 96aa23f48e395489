/*
 * Dispatches the command line of kovrane-cli: a table ties each subcommand to its help texts and
 * handler, and Main walks from the words of argv to one handler call. Global options come first
 * and land either in locals or in the shared ControllerOptions that handlers read later through
 * Controller(). The order of setup matters: the program directory is set before the string table
 * and the settings defaults are looked up in it, and the console port is installed last, just
 * before the handler runs. The handler's return value becomes the exit status of the process.
 * Handlers in turn use FindCommand and UsageError to print their own usage from the same table.
 */
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/controller.h"
#include "config/settings.h"
#include "platform/console_ui_port.h"
#include "platform/program_dir.h"
#include "shell/string_table.h"
#include "sim/kvx3_options.h"

namespace kovrane::cli {
namespace {

// Fields in order: name, argument usage, summary, handler and, for some entries, a longer details
// text. Handlers look up their own entry by a literal name and dereference the result without a
// test, so renaming an entry here means changing the FindCommand call in its handler too. The
// table order is the order of the help.
const Command kCommands[] = {
    {"error", "CODE [--fault-word W] [--inputs WORD] [--piston-input N] [--fpga-error N]",
     "print the operator's text of an error code", RunErrorCommand},
    {"link", "ident|mode|pos|inputs|door",
     "run one immediate command on the controller and print its decoded reply", RunLinkCommand},
    {"sim", "[OPTIONS]", "serve the simulated KVX3 board in the foreground and print its device path",
     RunSimCommand, sim::kKvx3OptionsHelp},
    {"list", "IN.tlx [OUT.txt]",
     "write the text listing of a TLX program (default: TlxTexte.txt in the program directory)",
     RunListCommand},
    {"convert", "IN.iso OUT.tlx [--scale PERCENT] [--report PATH] [--accept-warnings]",
     "convert an ISO program into TLX with its report (default: RapportConversionIsoTlx.txt in "
     "the program directory)",
     RunConvertCommand,
     "  --scale PERCENT     scale of every coordinate (default: the setting\n"
     "                      PourcentageFacteurEchelle of PreferenceKVX3\\ConversionIsoPcp, 100)\n"
     "  --report PATH       where the conversion report goes\n"
     "  --accept-warnings   keep the TLX file when the report holds remarks or errors (without\n"
     "                      it the conversion is refused with error 389; the file is written)\n"},
    {"optimise", "IN.tlx OUT.tlx [--params FILE.qmp]",
     "optimise the speeds of a TLX program for a machine (default: LastMachine.qmp of the "
     "program directory, else the demo machine), with the corrections the settings ask for",
     RunOptimiseCommand},
    {"tlx", "dump IN.tlx", "print a TLX program one command a line", RunTlxCommand},
    {"settings",
     "get SECTION VALUE | set SECTION VALUE TEXT | list [SECTION] | import FILE | export FILE"
     " | set-password [--stdin]",
     "read and write the settings store (SECTION as PreferenceKVX3/Com or PreferenceKVX3\\Com)",
     RunSettingsCommand},
    {"params", "show|check FILE.qmp | read|upload FILE.qmp",
     "show or check a machine-parameter file; read or upload the controller's block "
     "(with --device or --sim)",
     RunParamsCommand},
    {"machine",
     "pos | home [--check] [--accept-sensors] | jog AXIS DIST [--rapid] | moveto X Y Z [A [C]] "
     "[--rapid] | park [--tool-change] | spindle on|off|speed RPM | inputs | output N on|off | "
     "measure-tool | check-travel [--box XLO XHI YLO YHI ZLO ZHI] [--prepare]",
     "machine operations on the controller (with --device or --sim): positions, homing, jogs, "
     "positioning, parking, spindle, inputs and outputs, tool measurement, travel check",
     RunMachineCommand, kMachineDetails},
    {"run",
     "FILE.tlx [--device PATH | --sim] [--baud N] [--speed F] [--sim-fault RULE ...] [--yes]",
     "machine a TLX program on the controller with a progress line, then print the machining "
     "report",
     RunRunCommand, kRunDetails},
    {"load", "FILE.iso|FILE.tlx [--params FILE.qmp]",
     "load a program as the program does (convert, optimise, walk) and print its frames, "
     "estimated time, extent, tools, thickness and machining length",
     RunLoadCommand},
    {"render", "FILE.tlx|FILE.iso --out PNG [--view top|front|side|iso] [--size WxH] "
     "[--simulate [--until PERCENT]] [--params FILE.qmp]",
     "load a program and draw its toolpath in one view, into a PNG image (default: iso, "
     "1280x800); with --simulate, the raw part cut by the whole program (or by the first "
     "PERCENT of its moves)",
     RunRenderCommand},
    {"lang", "check FILE.RCL",
     "read a language file of the tool-management dialog and print its texts, or the line "
     "where it is malformed",
     RunLangCommand},
    {"fourth-axis", "show | set NAME VALUE | activate | deactivate",
     "show or set the fourth-axis calibration values and switch the dental correction's "
     "calibration on or off, as the fourth-axis assistant does",
     RunFourthAxisCommand, kFourthAxisDetails},
};

// Help text only: the parser in Main has its own list of these options, so one added or renamed
// there has to be changed here by hand as well.
const char kGlobalUsage[] =
    "Global options (before the subcommand):\n"
    "  --program-dir DIR   folder of the working files (default: beside the program,\n"
    "                      or $KOVRANE_PROGRAM_DIR)\n"
    "  --strings FILE      translated string table to use over the built-in texts\n"
    "                      (default: Kovrane.strings in the program directory, when present)\n"
    "  --device PATH       serial device of the controller (a port, an adapter, a pseudo-terminal)\n"
    "  --sim               start the simulated board in this process and use it as controller\n"
    "  --baud N            line speed to the controller (default 38400)\n";

// Goes to standard output in both uses, when help is asked for and when no subcommand is given;
// the exit status is what tells the two apart. The details texts are left out here and appear only
// in a subcommand's own help.
void PrintHelp() {
  std::printf("Usage: kovrane-cli [GLOBAL OPTIONS] SUBCOMMAND [ARGUMENTS]\n\nSubcommands:\n");
  for (const Command& command : kCommands) {
    std::printf("  %s %s\n      %s\n", command.name, command.usage, command.summary);
  }
  std::printf("\n%s", kGlobalUsage);
}

// These are warnings: each goes to standard error and the command carries on. An empty list prints
// nothing, so callers need no test of their own.
void PrintProblems(const std::string& file, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "kovrane-cli: %s: %s\n", file.c_str(), problem.c_str());
  }
}

int Main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string program_dir, strings_file, baud;
  // A reference to the shared options, not a copy: what is parsed below is what a handler sees
  // when it opens the controller's line.
  ControllerOptions& controller = Controller();
  std::size_t i = 0;
  // Stops at the first word that does not begin with two dashes, which is the subcommand. With
  // "--baud 9600 link ident", the body steps over 9600 and the loop over the option, so i ends at
  // 2, on "link". Options after that point belong to the handler.
  for (; i < words.size() && words[i].rfind("--", 0) == 0; ++i) {
    const std::string& option = words[i];
    if (option == "--help" || option == "-h") {
      PrintHelp();
      return kExitOk;
    }
    if (option == "--sim") {
      controller.simulated = true;
      continue;
    }
    // Picks where the option's value goes; null marks an unknown option. The test below relies on
    // that to choose its message, and also catches an option that is the last word and so has no
    // value to take.
    std::string* target = option == "--program-dir" ? &program_dir
                          : option == "--strings"    ? &strings_file
                          : option == "--device"     ? &controller.device
                          : option == "--baud"       ? &baud
                                                     : nullptr;
    if (!target || i + 1 == words.size()) {
      std::fprintf(stderr, "kovrane-cli: %s %s\n", target ? "missing value for" : "unknown option",
                   option.c_str());
      return kExitUsage;
    }
    *target = words[++i];
  }
  // The speed is kept as text until the loop is over, then checked once. Without the option,
  // controller.baud keeps the value it already had. The upper bound also keeps the cast to int
  // within range.
  if (!baud.empty()) {
    std::int64_t value = 0;
    if (!ParseInteger(baud, 1, 4000000, &value)) {
      std::fprintf(stderr, "kovrane-cli: bad value for --baud: %s\n", baud.c_str());
      return kExitUsage;
    }
    controller.baud = static_cast<int>(value);
  }
  // Options alone, or an empty command line, count as a usage error even though the full help is
  // printed.
  if (i == words.size()) {
    PrintHelp();
    return kExitUsage;
  }
  // Looked up before any setup, so a misspelt subcommand fails without the program directory being
  // changed or the settings defaults imported.
  const Command* command = FindCommand(words[i]);
  if (!command) {
    std::fprintf(stderr, "kovrane-cli: unknown subcommand %s (see --help)\n", words[i].c_str());
    return kExitUsage;
  }

  // Has to come before the calls to ProgramDirectory() below; otherwise the translation and the
  // defaults file would be looked for in the default folder.
  if (!program_dir.empty()) {
    if (const int error = platform::SetProgramDirectory(program_dir)) {
      std::fprintf(stderr, "kovrane-cli: cannot use %s as program directory: %s\n",
                   program_dir.c_str(), std::strerror(error));
      return kExitFailed;
    }
  }
  std::vector<std::string> problems;
  if (!strings_file.empty()) {
    // A file named by the user must load, so an error ends the program here. The message number is
    // the error plus 30000: error 2 would print string 30002, with the file name filled in.
    if (const int error = shell::LoadTranslation(strings_file, &problems)) {
      std::fprintf(stderr, "%s\n", shell::FormatString(30000 + error, {strings_file}).c_str());
      return kExitFailed;
    }
    PrintProblems(strings_file, problems);
  } else {
    // Nobody asked for this file by name, so its absence is no error, and only problems found in
    // it are reported.
    shell::LoadTranslationIfPresent(platform::ProgramDirectory(), &problems);
    PrintProblems(shell::kTranslationFileName, problems);
  }

  // As at every start of the program: the defaults file beside it, until it has been applied.
  std::vector<std::string> regconf_problems;
  // Runs before the handler, so that settings read by a subcommand already include the imported
  // defaults. Problems are printed but do not stop the command.
  config::ImportRegconfIfNeeded(platform::ProgramDirectory(), &regconf_problems);
  PrintProblems("regconf", regconf_problems);

  platform::ConsoleUiPort console(stdout, stderr, /*interactive=*/true);
  // Declared after the console it refers to, so it is destroyed first, when Main returns. Both
  // live through the handler call; a handler may install a port of its own on top, as the run
  // command does.
  platform::ScopedUi ui(console);
  // The words after the subcommand, without its name. With i at 2, the copy starts at words[3];
  // when the subcommand is the last word the list is empty.
  Arguments arguments(std::vector<std::string>(words.begin() + static_cast<long>(i) + 1,
                                               words.end()));
  // Help for one subcommand, tested after the setup above, so a program directory that cannot be
  // used is reported instead of the help. The details pointer is null for entries that give none,
  // hence the empty string.
  if (arguments.TakeFlag("--help")) {
    std::printf("Usage: kovrane-cli %s %s\n  %s\n%s", command->name, command->usage,
                command->summary, command->details ? command->details : "");
    return kExitOk;
  }
  return command->run(arguments);
}

}  // namespace

// Matches the whole name, with case, and returns null when there is none. The pointer leads into
// the static table, so it stays valid for the life of the program and must not be freed.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Returns the exit code as well as printing, so that a handler can leave with a single return
// statement.
int UsageError(const Command& command, const std::string& what) {
  std::fprintf(stderr, "kovrane-cli: %s\nUsage: kovrane-cli %s %s\n", what.c_str(), command.name,
               command.usage);
  return kExitUsage;
}

}  // namespace kovrane::cli

int main(int argc, char** argv) { return kovrane::cli::Main(argc, argv); }
