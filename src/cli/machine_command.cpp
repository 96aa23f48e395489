// `kovrane-cli machine SUB ...`: the machine operations of the dashboard from a shell, against
// a controller (--device) or the simulated board (--sim): positions, homing, jogs, positioning,
// parking, the spindle, inputs and outputs, the tool measurement and the travel check. Each
// invocation first brings the session up as the program does at start-up, so that an operation
// sees the same parameters, speeds, origins and restriction zones as on the machine.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/controller.h"
#include "config/machine_params.h"
#include "config/settings.h"
#include "link/com.h"
#include "link/kvx3_wire.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/console_ui_port.h"
#include "shell/error_codes.h"

namespace kovrane::cli {
namespace {

// Turns the words of one command line into one operation on the machine. RunMachineCommand takes
// the options out, finds the subcommand in kSubcommands and lets its reader check the remaining
// words and store their values in a Request. Only then does it start the session, hand the Request
// to the subcommand's run function and close the line. Run functions print their own results and
// return 0 or an error code, which becomes the failure text and exit code. They use the session's
// parameters and line, so they must come after StartSession. Axes are indexed in the order of
// these letters, in arrays and in bit masks alike.
constexpr char kAxisLetters[] = "XYZAC";

int BoardType() { return link::Session().board_type(); }

// The first three axes are lengths and the last two angles, so the format changes at index 3. The
// separator is written before each part except the first, which leaves no trailing comma.
std::string AxesText(const link::Axes& values) {
  std::string text;
  char part[48];
  for (int axis = 0; axis < 5; ++axis) {
    std::snprintf(part, sizeof part, axis < 3 ? "%s%c %.3f mm" : "%s%c %.4f rad",
                  axis ? ", " : "", kAxisLetters[axis], values[axis]);
    text += part;
  }
  return text;
}

// The board's coordinates (what jog and moveto take, and the travels bound: Y negative over
// the table, Z negative downward), then the machine position as the dashboard shows it (Y and Z
// counted the other way from their references) and, for `pos`, from the stored origin.
int PrintPositions(bool with_origin) {
  link::Axes board{};
  if (const int error = link::KVX1ReadPositions(&board)) return error;
  link::AxisPositions positions;
  // Both readings are finished before the first line is printed, so a failure in either one leaves
  // no partial report on stdout.
  if (const int error = link::KVX1GetPositions(&positions)) return error;
  std::printf("Board coordinates:  %s\n", AxesText(board).c_str());
  std::printf("Machine position:   %s\n", AxesText(positions.machine).c_str());
  if (with_origin) {
    std::printf("From stored origin: %s\n", AxesText(positions.from_stored_origin).c_str());
  }
  return 0;
}

// Whole-text real number.
bool ParseReal(const std::string& text, double* value) {
  // On an empty text strtod converts nothing and leaves end on the terminating null, so without
  // this test it would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // Anything left after the number refuses the whole text, so "12mm" fails. The finite test also
  // stops "nan", "inf" and values too large for a double, such as "1e999". On failure the caller's
  // value is left untouched.
  if (*end != '\0' || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Gives the axis index for a single letter of either case, so "y" and "Y" both give 1, and -1 for
// anything else, including longer words.
int AxisIndex(const std::string& word) {
  if (word.size() != 1) return -1;
  for (int axis = 0; axis < 5; ++axis) {
    if (word[0] == kAxisLetters[axis] || word[0] == kAxisLetters[axis] + ('a' - 'A')) return axis;
  }
  return -1;
}

// The homing check's questions as --accept-sensors answers them: go on despite the deviation
// (Yes), then no new homing (No): the positions measured become the ones accepted. Answering
// Yes to both would home again and again on a sensor that has really moved.
class AcceptSensorsPort : public platform::UiPort {
 public:
  // Keeps only a reference, so the console must outlive this port. Apart from ShowMessage, calls
  // are passed on to it unchanged.
  explicit AcceptSensorsPort(platform::ConsoleUiPort& console) : console_(console) {}
  platform::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                      platform::MessageButtons buttons,
                                      platform::MessageIcon icon) override {
    if (buttons == platform::MessageButtons::kYesNo) {
      platform::ConsoleUiPort::Answers answers;
      // Only Yes/No questions advance the count, so other messages in between do not upset the
      // alternation. The first such question gets Yes, the second No, and a third would get Yes
      // again. The answer is set on the console just before it shows the message, so the question
      // still appears in the output.
      answers.yes = yes_no_asked_++ % 2 == 0;
      console_.SetAnswers(answers);
    }
    return console_.ShowMessage(text, caption, buttons, icon);
  }
  bool ChooseFileToOpen(const platform::FileRequest& request, std::string* path) override {
    return console_.ChooseFileToOpen(request, path);
  }
  bool ChooseFileToSave(const platform::FileRequest& request, std::string* path) override {
    return console_.ChooseFileToSave(request, path);
  }
  bool AskPassword(const std::string& prompt, std::string* password) override {
    return console_.AskPassword(prompt, password);
  }
  platform::WaitBarSink& WaitBar() override { return console_.WaitBar(); }

 private:
  platform::ConsoleUiPort& console_;
  int yes_no_asked_ = 0;
};

// The options each subcommand accepts, as bits.
enum : unsigned {
  kRapidOption = 1u << 0,       // --rapid
  kHomingOptions = 1u << 1,     // --check, --accept-sensors
  kToolChangeOption = 1u << 2,  // --tool-change
  kTravelOptions = 1u << 3,     // --box, --prepare
};

// Carries everything a run function needs. RunMachineCommand fills the options and the words, the
// subcommand's reader fills the values taken from the words, and the run function then gets it as
// const. Fields that a subcommand does not read keep their defaults.
struct Request {
  std::vector<std::string> words;  // positionals after SUB
  bool rapid = false;
  bool check = false;
  bool accept_sensors = false;
  bool tool_change = false;
  bool prepare = false;
  bool has_box = false;
  link::MachiningBox box;
  // The words once read: jog's axis and distance, moveto's targets, the spindle's speed, the
  // output and its state.
  int axis = -1;
  // How many leading entries of targets were given, from 3 to 5; MoveTo builds its axis mask from
  // it.
  int axis_count = 0;
  // Signed: Jog takes the direction from the sign and passes on the magnitude.
  double distance = 0;
  double rpm = 0;
  link::Axes targets{};
  int output = 0;
  bool on = false;
};

int Home(const Request& request) {
  platform::ConsoleUiPort console(stdout, stderr, /*interactive=*/false);
  AcceptSensorsPort accepting(console);
  // Left empty unless --accept-sensors was given, so the port in force stays in place by default.
  // It is declared after the two ports, so it is destroyed before them and never outlives what it
  // refers to.
  std::optional<platform::ScopedUi> scoped;
  if (request.accept_sensors) scoped.emplace(accepting);
  if (const int error = link::KVX1Homing(request.check)) return error;
  std::printf(request.check ? "Homing done, origin sensors checked\n" : "Homing done\n");
  return PrintPositions(false);
}

int Jog(const Request& request) {
  // One bit per axis, so Z is 1 << 2 = 4. The second argument below repeats that bit for a
  // positive distance and is 0 otherwise: a distance of -2.5 on Z is sent as mask 4, direction 0,
  // magnitude 2.5.
  const int mask = 1 << request.axis;
  if (const int error = link::KVX1JogStep(mask, request.distance > 0 ? mask : 0, request.rapid,
                                          std::fabs(request.distance))) {
    return error;
  }
  return PrintPositions(false);
}

int MoveTo(const Request& request) {
  // The mask covers the leading axes that were given: three coordinates make (1 << 3) - 1 = 7,
  // five make 31. Axes not given still hold 0 in targets, and only their absence from the mask
  // tells them apart from a real target of 0.
  if (const int error =
          link::KVX1MoveAxes(request.targets, (1 << request.axis_count) - 1, request.rapid)) {
    return error;
  }
  return PrintPositions(false);
}

int Park(const Request& request) {
  // Only the tool-change choice comes from the command line; the remaining arguments are fixed,
  // with no rack position named.
  if (const int error =
          link::KVX1Parking(link::kNoRackPosition, request.tool_change, false, false)) {
    return error;
  }
  return PrintPositions(false);
}

int Spindle(const Request& request) {
  const std::string& action = request.words[0];
  const double rpm = request.rpm;
  // Held until the function returns, so it covers the command and the lines printed after it. When
  // it is not obtained, nothing is sent and the operation ends as cancelled.
  link::MachineGuard guard("machine spindle");
  if (!guard.held()) return err::kCancelled;
  // Only the first word is tested here, because ReadSpindle has already limited the words to on,
  // off, or speed with a value. Whatever gets past this branch is therefore a speed request with
  // rpm set.
  if (action == "on" || action == "off") {
    if (const int error = link::Imm_SpindleKVX1(action == "on")) return error;
    std::printf("Spindle %s\n", action.c_str());
    return 0;
  }
  const config::MachineParams& params = link::Session().params;
  const bool board_1004 = BoardType() == kvx3::kBoardKvx3V2;
  // The speed word is worked out here only so that it can be printed; the call that sets the speed
  // is given rpm itself. The word depends on the range in the parameters and on the board type,
  // which is why both are printed beside it.
  const std::uint16_t word =
      link::SpindleSpeedWord(rpm, params.SpindleMinRpm(), params.SpindleMaxRpm(), board_1004);
  if (const int error = link::KVX1SetSpindleSpeed(rpm)) return error;
  std::printf("Spindle speed %.0f rev/min: speed word %u (range %.0f to %.0f rev/min, board %d)\n",
              rpm, word, static_cast<double>(params.SpindleMinRpm()),
              static_cast<double>(params.SpindleMaxRpm()), BoardType());
  return 0;
}

int Inputs() {
  // Stays held through the named inputs further down, not just for the first reading of the word.
  link::MachineGuard guard("machine inputs");
  if (!guard.held()) return err::kCancelled;
  std::uint32_t word = 0;
  if (const int error = link::Imm_InputsKVX1(&word)) return error;
  std::string active;
  for (int bit = 0; bit < 32; ++bit) {
    // Inputs are active when their bit is cleared, and bit 0 is input 6, which makes bit 31 input
    // 37. For example 0xFFFFFFF5 has bits 1 and 3 cleared and lists 7 and 9.
    if (!(word & (1u << bit))) active += " " + std::to_string(bit + 6);
  }
  std::printf("Input word: 0x%08X\nActive inputs:%s\n", word,
              active.empty() ? " none" : active.c_str());

  struct Named {
    const char* name;
    int input;
  };
  const config::MachineParams& params = link::Session().params;
  using config::ChangerPort;
  // Built on each call, because the input numbers come from the session's parameters and are not
  // known before the session is up.
  const Named named[] = {
      {"Brush up", params.ToolChangerPort(ChangerPort::kBrushUpInput)},
      {"Cover opened", params.ToolChangerPort(ChangerPort::kCoverOpenedInput)},
      {"Cover closed", params.ToolChangerPort(ChangerPort::kCoverClosedInput)},
      {"Spindle stopped", params.ToolChangerPort(ChangerPort::kSpindleStoppedInput)},
      {"Piston outside", params.ToolChangerPort(ChangerPort::kPistonOutsideInput)},
      {"Piston inside", params.ToolChangerPort(ChangerPort::kPistonInsideInput)},
      {"Tool present", params.ToolChangerPort(ChangerPort::kToolPresentInput)},
      {"Tool button", params.ToolChangerPort(ChangerPort::kToolButtonInput)},
      {"Rack positioned", params.ToolChangerPort(ChangerPort::kRackPositionedInput)},
      {"Changer door", params.ChangerDoorInput()},
  };
  bool any = false;
  for (const Named& input : named) {
    // An input the machine does not have must be skipped before the read, since kNotConfigured is
    // a marker and not an input number.
    if (input.input == config::kNotConfigured) continue;
    bool on = false;
    // An error here ends the command after the word and any earlier named inputs have already been
    // printed.
    if (const int error = link::KVX1GetInput(input.input, &on)) return error;
    std::printf("%s (input %d): %s\n", input.name, input.input, on ? "active" : "inactive");
    any = true;
  }
  if (!any) std::printf("Changer inputs: none configured\n");
  return 0;
}

int MeasureTool() {
  // The approach has to succeed before the measurement is started; if it fails, the function
  // returns without measuring.
  if (const int error = link::KVX1ToolSensorApproach(false)) return error;
  if (const int error = link::KVX1MesureCapteurOutil(true)) return error;
  // The measuring call returns only an error code, so the position shown is read from the
  // kPositionOutil setting, and only once the measurement has reported success.
  std::printf("Tool position: %.3f mm\n", config::ReadReal(config::settings::kPositionOutil));
  return PrintPositions(false);
}

int CheckTravel(const Request& request) {
  link::SetMachiningBox(request.box);  // without --box: nothing loaded, nothing to compare
  // The argument is the opposite of --prepare: it is true for a plain check and false when the
  // machine is also to be prepared. The box has to be set beforehand. Any error returns here, so
  // the lines below are printed only after the check has passed.
  if (const int error = link::KVX1CheckTravel(!request.prepare)) return error;
  if (request.has_box) {
    const link::MachiningBox& box = request.box;
    std::printf("Machining volume X %.3f to %.3f mm, Y %.3f to %.3f mm, Z %.3f to %.3f mm: "
                "within the travels and the restriction zones\n",
                box.low[0], box.high[0], box.low[1], box.high[1], box.low[2], box.high[2]);
  } else {
    std::printf("No machining volume loaded: nothing to compare with the travels\n");
  }
  if (request.prepare) std::printf("The machine is ready for machining\n");
  return 0;
}

int SetOutput(const Request& request) {
  if (const int error = link::KVX1SetOutput(request.output, request.on)) return error;
  std::printf("Output %d %s\n", request.output, request.on ? "on" : "off");
  return 0;
}

// The words' readers run before any line is opened, so a usage error never moves the machine.
// Each returns false when the words do not fit; `problem` then says why, or stays empty for the
// subcommand's usage.

bool ReadNoWords(Request* request, std::string*) { return request->words.empty(); }

// A wrong number of words leaves problem empty, which makes RunMachineCommand show the usage text;
// a word that cannot be read gets its own message naming it.
bool ReadJog(Request* request, std::string* problem) {
  const std::vector<std::string>& w = request->words;
  if (w.size() != 2) return false;
  request->axis = AxisIndex(w[0]);
  if (request->axis < 0) {
    *problem = "unknown axis " + w[0] + " (X, Y, Z, A or C)";
    return false;
  }
  if (!ParseReal(w[1], &request->distance)) {
    *problem = "bad distance " + w[1];
    return false;
  }
  return true;
}

bool ReadMoveTo(Request* request, std::string* problem) {
  const std::vector<std::string>& w = request->words;
  // The upper limit also keeps the loop below inside the five axes of targets.
  if (w.size() < 3 || w.size() > 5) return false;
  request->axis_count = static_cast<int>(w.size());
  for (std::size_t n = 0; n < w.size(); ++n) {
    if (!ParseReal(w[n], &request->targets[n])) {
      *problem = "bad coordinate " + w[n];
      return false;
    }
  }
  return true;
}

// Accepts two shapes: a lone on or off, or speed followed by a number. Anything else, such as
// speed without its value, returns false with problem empty and so shows the usage text.
bool ReadSpindle(Request* request, std::string* problem) {
  const std::vector<std::string>& w = request->words;
  const bool switching = w.size() == 1 && (w[0] == "on" || w[0] == "off");
  const bool speed = w.size() == 2 && w[0] == "speed";
  if (!switching && !speed) return false;
  // The value is compared with 0 only after it has been parsed. A speed of 0 is accepted; a
  // negative one is refused with its own message. The upper limit is not checked here, as the
  // machine's range is known only once the session is up.
  if (speed && (!ParseReal(w[1], &request->rpm) || request->rpm < 0)) {
    *problem = "bad spindle speed " + w[1];
    return false;
  }
  return true;
}

bool ReadOutput(Request* request, std::string*) {
  const std::vector<std::string>& w = request->words;
  std::int64_t output = 0;
  // The size test must come first, since the later tests index both words. Every misfit, including
  // an output number outside 1 to 16, leads to the usage text because no problem is set.
  if (w.size() != 2 || !ParseInteger(w[0], 1, 16, &output) || (w[1] != "on" && w[1] != "off")) {
    return false;
  }
  request->output = static_cast<int>(output);
  request->on = w[1] == "on";
  return true;
}

// Ties a reader to the run function that relies on it: run does not check the words again, so a
// new entry needs a reader that refuses whatever its run function cannot handle.
struct MachineSubcommand {
  const char* name;
  const char* usage;  // what its words must be, as the usage error says it after the name
  unsigned options;   // the options it accepts
  bool (*read)(Request* request, std::string* problem);
  int (*run)(const Request& request);
};

// The lambdas adapt functions that take no Request or a different argument; they capture nothing,
// so they convert to the plain function pointers the table holds.
const MachineSubcommand kSubcommands[] = {
    {"pos", "takes no values", 0, ReadNoWords,
     [](const Request&) { return PrintPositions(true); }},
    {"home", "takes no values", kHomingOptions, ReadNoWords, Home},
    {"jog", "needs AXIS and DIST", kRapidOption, ReadJog, Jog},
    {"moveto", "needs X Y Z [A [C]]", kRapidOption, ReadMoveTo, MoveTo},
    {"park", "takes no values", kToolChangeOption, ReadNoWords, Park},
    {"spindle", "on|off|speed RPM", 0, ReadSpindle, Spindle},
    {"inputs", "takes no values", 0, ReadNoWords, [](const Request&) { return Inputs(); }},
    {"output", "N on|off, N from 1 to 16", 0, ReadOutput, SetOutput},
    {"measure-tool", "takes no values", 0, ReadNoWords,
     [](const Request&) { return MeasureTool(); }},
    {"check-travel", "takes no values", kTravelOptions, ReadNoWords, CheckTravel},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name,
// which the caller must test before use.
const MachineSubcommand* FindSubcommand(const std::string& name) {
  for (const MachineSubcommand& subcommand : kSubcommands) {
    if (name == subcommand.name) return &subcommand;
  }
  return nullptr;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; extern makes it
// reachable from others. The conversions such as %.3f are part of the help text, so it has to be
// printed as data and not used as a format string.
extern const char kMachineDetails[] =
    "  Every subcommand needs --device PATH or --sim. The session is brought up as at the\n"
    "  program's start: identification, the board's parameters, stored origins, every\n"
    "  restriction zone on. Lengths in mm (3 decimals), angles in rad (4 decimals).\n"
    "  pos                 Board coordinates:  X %.3f mm, Y %.3f mm, Z %.3f mm, A %.4f rad,\n"
    "                                          C %.4f rad   (one line)\n"
    "                      Machine position:   (the same five values)\n"
    "                      From stored origin: (the same five values)\n"
    "                      Board coordinates are those jog and moveto take and the travels\n"
    "                      bound (Y negative over the table, Z negative downward); the machine\n"
    "                      position is the dashboard's: X, A, C = reference + board value,\n"
    "                      Y, Z = reference - board value; from stored origin = machine\n"
    "                      position - stored origin.\n"
    "  After a motion the Board coordinates and Machine position lines are printed.\n"
    "  home [--check] [--accept-sensors]\n"
    "                      homing; --check also measures the origin sensors. A deviation asks\n"
    "                      whether to go on (declined unless asked on a terminal);\n"
    "                      --accept-sensors goes on and accepts the positions measured.\n"
    "                      Prints \"Homing done\" (\", origin sensors checked\")\n"
    "  jog AXIS DIST [--rapid]\n"
    "                      moves AXIS (X Y Z A C) by DIST (signed, mm or rad), kept within\n"
    "                      the travels\n"
    "  moveto X Y Z [A [C]] [--rapid]\n"
    "                      moves the given axes to board coordinates, kept within the\n"
    "                      travels\n"
    "  park [--tool-change]\n"
    "                      parking (Z first)\n"
    "  spindle on|off      Spindle on|off\n"
    "  spindle speed RPM   Spindle speed %.0f rev/min: speed word %u (range %.0f to %.0f\n"
    "                      rev/min, board %d)\n"
    "  inputs              Input word: 0x%08X\n"
    "                      Active inputs: N N ... | none\n"
    "                      NAME (input N): active|inactive, per configured changer input, or\n"
    "                      Changer inputs: none configured\n"
    "  output N on|off     Output N on|off   (N from 1 to 16). The board takes the 16 outputs\n"
    "                      as one word, and each run of kovrane-cli starts its copy of it at\n"
    "                      0: outputs an earlier run switched on go off.\n"
    "  measure-tool        goes above the tool sensor and measures the tool:\n"
    "                      Tool position: %.3f mm (board's Z)\n"
    "  check-travel [--box XLO XHI YLO YHI ZLO ZHI] [--prepare]\n"
    "                      the machining volume (its own coordinates, from the stored origin)\n"
    "                      against the travels and the restriction zones: Machining volume X\n"
    "                      %.3f to %.3f mm, Y ..., Z ...: within the travels and the\n"
    "                      restriction zones (without --box: No machining volume loaded:\n"
    "                      nothing to compare with the travels). --prepare then prepares the\n"
    "                      machine for machining (every restriction zone on, the changer's\n"
    "                      cover closed, piston and tool checked): The machine is ready for\n"
    "                      machining\n"
    "  An operation that fails prints its error's text on stderr and exits with 1.\n";

int RunMachineCommand(Arguments& arguments) {
  const Command& command = *FindCommand("machine");
  Request request;
  // --box takes six values, negative ones among them: taken here before the generic parsing.
  std::vector<std::string> words = arguments.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--box") continue;
    // The last value sits at i + 6, which must be a valid index. With --box at index 1 and six
    // values there are 8 words and 7 is in range; with five values there are 7 words and the
    // command is refused.
    if (i + 6 >= words.size()) return UsageError(command, "--box needs six values");
    double values[6];
    for (int n = 0; n < 6; ++n) {
      if (!ParseReal(words[i + 1 + n], &values[n])) {
        return UsageError(command, "bad --box value " + words[i + 1 + n]);
      }
    }
    request.has_box = true;
    request.box.valid = true;
    // The values come in low, high pairs, so Y, axis 1, takes values[2] and values[3]. Equal
    // bounds are accepted, which allows a flat volume.
    for (int axis = 0; axis < 3; ++axis) {
      request.box.low[axis] = values[2 * axis];
      request.box.high[axis] = values[2 * axis + 1];
      if (request.box.low[axis] > request.box.high[axis]) {
        return UsageError(command, "--box: each low value must not exceed its high value");
      }
    }
    // Removes seven words, the option and its six values, so that a negative value is not left for
    // the generic parsing. The erase shifts the words after it, and the loop stops there: only the
    // first --box is handled here.
    words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 7);
    break;
  }
  // Built from the shortened copy, leaving the caller's arguments as they were. The known flags
  // are taken out before the positionals are asked for, so they can stand anywhere on the line.
  Arguments rest(words);
  request.rapid = rest.TakeFlag("--rapid");
  request.check = rest.TakeFlag("--check");
  request.accept_sensors = rest.TakeFlag("--accept-sensors");
  request.tool_change = rest.TakeFlag("--tool-change");
  request.prepare = rest.TakeFlag("--prepare");
  std::vector<std::string> positionals;
  if (!rest.Positionals(&positionals)) return UsageError(command, rest.error());
  if (positionals.empty()) return UsageError(command, "expected a machine subcommand");
  const std::string& name = positionals[0];
  request.words.assign(positionals.begin() + 1, positionals.end());

  // Options only where they mean something (an unknown subcommand accepts none).
  const MachineSubcommand* subcommand = FindSubcommand(name);
  // Options that belong together share one bit, so --check and --accept-sensors are accepted or
  // refused alike. For jog with --check, given is 2 and the accepted mask is 1, so 2 & ~1 is not
  // zero and the command is refused.
  const unsigned given = (request.rapid ? kRapidOption : 0u) |
                         (request.check || request.accept_sensors ? kHomingOptions : 0u) |
                         (request.tool_change ? kToolChangeOption : 0u) |
                         (request.has_box || request.prepare ? kTravelOptions : 0u);
  if (given & ~(subcommand ? subcommand->options : 0u)) {
    return UsageError(command, "option not accepted by machine " + name);
  }
  // Comes after the option test, so an unknown name given with an option is reported as a refused
  // option. From here on subcommand is not null.
  if (!subcommand) return UsageError(command, "unknown machine subcommand " + name);
  std::string problem;
  if (!subcommand->read(&request, &problem)) {
    return UsageError(command, problem.empty()
                                   ? "machine " + name + " " + subcommand->usage
                                   : problem);
  }
  // Tested after the words, so a mistyped command is reported as such even when no controller was
  // named.
  if (Controller().device.empty() && !Controller().simulated) {
    return UsageError(command, "no controller: give --device PATH or --sim");
  }

  int result = StartSession();
  // Runs only when the session came up; a failed start keeps its own error code and goes straight
  // on to the closing steps.
  if (result == 0) result = subcommand->run(request);
  // Stdout may be buffered while the failure text goes to stderr, so flushing first keeps the
  // results ahead of the error when both go to the same place.
  std::fflush(stdout);
  link::ComClose();
  if (result) {
    PrintFailure(result);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kovrane::cli
