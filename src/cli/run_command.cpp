// `kovrane-cli run FILE.tlx`: machines a TLX program on the controller (--device) or the
// simulated board (--sim), as the machining control dialog runs it: the session brought up,
// the program list built from the file, the run loop's worker streaming it, the operator's
// questions answered on the terminal or from --yes, and the machining report printed at the
// end.
//
// The main thread serves the worker's messages (RunOwner::Wait) and draws the progress line
// between them. Ctrl-C only sets a flag; the next tick turns it into a suspension request, so
// nothing but that flag is touched from the signal handler.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/controller.h"
#include "files/loading.h"
#include "files/tool_table.h"
#include "link/com.h"
#include "platform/clock.h"
#include "platform/console_ui_port.h"
#include "platform/program_dir.h"
#include "run/run_loop.h"
#include "run/run_owner.h"
#include "run/run_report.h"

namespace kovrane::cli {
namespace {

constexpr int kTickMs = 200;          // the progress line is redrawn at most 5 times a second
constexpr double kDefaultSimSpeed = 1;  // a simulated run takes the machine's own time

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

// Ctrl-C for the length of a run, without SA_RESTART: a read of the suspension's question is
// interrupted too, which answers it with a stop.
class InterruptHandler {
 public:
  InterruptHandler() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptHandler() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

  static bool Take() {
    if (!g_interrupted) return false;
    g_interrupted = 0;
    return true;
  }

 private:
  struct sigaction previous_ {};
};

std::string Duration(double seconds) {
  const long total = std::max(0L, static_cast<long>(seconds + 0.5));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// The one-line progress display on a terminal, redrawn in place with '\r'. Messages of the
// run (printed from the worker's threads) start on a line of their own, and the line is not
// redrawn while a question waits for its answer.
class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}

  void Draw(const run::RunProgress& p) {
    if (!terminal_ || held_) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%3d %% | frames %d sent, %d done of %d | %s left | %.1f mm/s | pass %d/%d",
                  p.percent, p.frames_sent, p.frames_done, p.frame_count,
                  Duration(p.remaining_s).c_str(), p.feed_mm_s, p.pass_number, p.pass_count);
    std::lock_guard lock(mutex_);
    const std::size_t length = std::strlen(text);
    // Blanks over what a longer line before it left.
    std::printf("\r%s%*s", text, static_cast<int>(drawn_ > length ? drawn_ - length : 0), "");
    std::fflush(stdout);
    drawn_ = length;
  }

  // Ends the drawn line, so that what follows starts below it.
  void Break() {
    std::lock_guard lock(mutex_);
    if (drawn_ == 0) return;
    std::printf("\n");
    std::fflush(stdout);
    drawn_ = 0;
  }
  // A message and its question, from Break() to Release().
  void Hold() {
    Break();
    held_ = true;
  }
  void Release() { held_ = false; }

 private:
  const bool terminal_;
  std::mutex mutex_;  // guards drawn_ and the order of what reaches the terminal
  std::size_t drawn_ = 0;  // characters of the line on screen; 0: none
  std::atomic<bool> held_{false};
};

// The console port, with the progress line ended before each message.
class RunConsole : public platform::UiPort {
 public:
  RunConsole(platform::ConsoleUiPort& console, ProgressLine& progress)
      : console_(console), progress_(progress) {}
  platform::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                      platform::MessageButtons buttons,
                                      platform::MessageIcon icon) override {
    progress_.Hold();
    const platform::MessageAnswer answer = console_.ShowMessage(text, caption, buttons, icon);
    progress_.Release();
    return answer;
  }
  bool ChooseFileToOpen(const platform::FileRequest& request, std::string* path) override {
    return console_.ChooseFileToOpen(request, path);
  }
  bool ChooseFileToSave(const platform::FileRequest& request, std::string* path) override {
    return console_.ChooseFileToSave(request, path);
  }
  bool AskPassword(const std::string& prompt, std::string* password) override {
    progress_.Hold();
    const bool confirmed = console_.AskPassword(prompt, password);
    progress_.Release();
    return confirmed;
  }
  platform::WaitBarSink& WaitBar() override { return console_.WaitBar(); }

 private:
  platform::ConsoleUiPort& console_;
  ProgressLine& progress_;
};

// After a suspension: true to resume. Unattended (--yes) or without an answer: stop.
bool AskResume(bool unattended) {
  if (unattended) {
    std::printf("Machining suspended: stopped\n");
    return false;
  }
  for (;;) {
    std::printf("Machining suspended: (r)esume or (s)top? ");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cin.clear();
      std::printf("\n");
      return false;
    }
    if (!line.empty() && (line[0] == 'r' || line[0] == 'R')) return true;
    if (!line.empty() && (line[0] == 's' || line[0] == 'S')) return false;
  }
}

// Serves the run to its end and sets *result to the run's error, and *stopped when the operator
// ended it early. The first Ctrl-C suspends the run; another before the worker has suspended
// itself stops it. False when the run could not start (said on standard error).
bool Machine(const run::RunJob& job, bool unattended, int* result, bool* stopped) {
  ProgressLine progress(isatty(STDOUT_FILENO) != 0);
  platform::ConsoleUiPort console(stdout, stderr, /*interactive=*/!unattended);
  if (unattended) {
    platform::ConsoleUiPort::Answers answers;
    answers.yes = true;
    answers.ok = true;
    console.SetAnswers(answers);
  }
  RunConsole port(console, progress);
  platform::ScopedUi scoped(port);

  run::RunOwner owner;
  if (const int error = owner.Start(job)) {
    std::fprintf(stderr, "kovrane-cli: cannot start the run: %s\n", std::strerror(error));
    return false;
  }
  InterruptHandler interrupt;
  bool suspending = false;
  std::int64_t drawn_ms = -kTickMs;
  const auto tick = [&] {
    if (InterruptHandler::Take()) {
      progress.Break();
      if (suspending) {
        std::printf("Stopping...\n");
        owner.RequestStop();
        *stopped = true;
      } else {
        std::printf("Suspending...\n");
        owner.RequestSuspend();
        suspending = true;
      }
      std::fflush(stdout);
    }
    const std::int64_t now = platform::TickMs();
    if (now - drawn_ms >= kTickMs) {
      progress.Draw(owner.Progress());
      drawn_ms = now;
    }
  };
  while (owner.Wait(tick, kTickMs) == run::RunOwner::Outcome::kSuspended) {
    progress.Break();
    suspending = false;
    if (AskResume(unattended)) {
      owner.Resume();
    } else {
      owner.Abandon();
      *stopped = true;
    }
  }
  progress.Break();
  *result = owner.result();
  return true;
}

// The machining report the run wrote, as it stands.
void PrintReport() {
  std::ifstream file(platform::ProgramDirectory() + run::kRunReportFile);
  if (!file) return;
  std::ostringstream text;
  text << file.rdbuf();
  const std::string report = text.str();
  // The event log that ends it has no line end of its own.
  std::printf("%s%s", report.c_str(), report.empty() || report.back() == '\n' ? "" : "\n");
}

}  // namespace

extern const char kRunDetails[] =
    "  --device PATH, --sim, --baud N\n"
    "                      the controller, as the global options (which may also come first)\n"
    "  --speed F           the simulated board's speed factor: 1 its own time (the default),\n"
    "                      10 ten times faster, 0 every frame at once\n"
    "  --sim-fault RULE    a fault of the simulated board, as kvx3-sim --fault; repeatable\n"
    "  --yes               answers the run's questions (homing, tool changes) with OK and Yes,\n"
    "                      and stops a suspended run instead of asking\n"
    "  The program list is built from the file as loading builds it (no arcs: optimise first).\n"
    "  On a terminal one line shows the progress: per cent, frames sent and done of the\n"
    "  total, time left, feed, pass k/n. Ctrl-C suspends the run and asks (r)esume or\n"
    "  (s)top; a second Ctrl-C before the suspension stops it. At the end the statistics of\n"
    "  the machining report (RapportUsinage.txt in the program directory) are printed.\n";

int RunRunCommand(Arguments& arguments) {
  const Command& command = *FindCommand("run");
  ControllerOptions& controller = Controller();
  // The controller's options may also follow the subcommand.
  if (arguments.TakeFlag("--sim")) controller.simulated = true;
  arguments.TakeOption("--device", &controller.device);
  std::string text;
  if (arguments.TakeOption("--baud", &text)) {
    std::int64_t baud = 0;
    if (!ParseInteger(text, 1, 4000000, &baud)) return UsageError(command, "bad --baud " + text);
    controller.baud = static_cast<int>(baud);
  }
  controller.sim_speed = kDefaultSimSpeed;
  const bool sim_options = arguments.TakeOption("--speed", &text);
  if (sim_options) {
    char* end = nullptr;
    controller.sim_speed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(controller.sim_speed >= 0)) {
      return UsageError(command, "bad --speed " + text + " (a factor, 0 or more)");
    }
  }
  bool faults = false;
  while (arguments.TakeOption("--sim-fault", &text)) {
    sim::FaultRule rule;
    std::string problem;
    if (sim::ParseFaultRule(text, &rule, &problem) != 0) {
      return UsageError(command, "bad --sim-fault " + text + ": " + problem);
    }
    controller.sim_faults.push_back(rule);
    faults = true;
  }
  const bool unattended = arguments.TakeFlag("--yes");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one TLX file");
  if ((sim_options || faults) && !controller.simulated) {
    return UsageError(command, "--speed and --sim-fault go with --sim");
  }
  if (controller.device.empty() && !controller.simulated) {
    return UsageError(command, "no controller: give --device PATH or --sim");
  }
  const std::string& path = positionals[0];

  int result = StartSession();
  files::LoadedFile program;
  if (result == 0) result = files::KVX1ChargerFichier(path, files::LoadOptions(), &program);
  if (result == 0) {
    std::printf("%s: %d frames, %s a pass\n", path.c_str(), program.frame_count,
                Duration(program.pass_estimate_s).c_str());
    std::fflush(stdout);
    run::RunJob job;
    job.pass_estimate_s = program.pass_estimate_s;
    job.first_tool = program.first_tool;
    job.first_spindle_speed = program.first_spindle_speed;
    job.find_tool = files::FindProgramTool;
    bool stopped = false;
    const bool started = Machine(job, unattended, &result, &stopped);
    if (started) PrintReport();
    std::fflush(stdout);
    link::ComClose();
    // The run has shown its own error to the operator, as it does in the program.
    if (started && stopped) {
      std::fprintf(stderr, "kovrane-cli: machining stopped before its end\n");
      return kExitFailed;
    }
    return started && result == 0 ? kExitOk : kExitFailed;
  }
  link::ComClose();
  if (result != -1) PrintFailure(result);  // -1: the load has said why
  return kExitFailed;
}

}  // namespace kovrane::cli
