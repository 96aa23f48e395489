// kovrane: the operator's program with its windows. A second start hands its command line to
// the running program and ends. It installs the Qt UI port (message boxes, file choosers, the
// password prompt and the wait bar) and the conversion report window, opens the session with the
// controller (or goes on without a machine), starts the display kernel and shows the main window
// with the file the command line names.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "config/settings.h"
#include "files/iso_converter.h"
#include "files/loading.h"
#include "gui/fourth_axis_dialogs.h"
#include "gui/iso_report_window.h"
#include "gui/main_window.h"
#include "gui/qt_ui_port.h"
#include "gui/control_dialog_window.h"
#include "gui/dashboard_window.h"
#include "gui/tool_selection_dialog.h"
#include "kernel/kernel.h"
#include "link/door_watch.h"
#include "platform/message_queue.h"
#include "platform/program_dir.h"
#include "platform/single_instance.h"
#include "run/run_owner.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace {

constexpr int kQuitExitCode = 18;

constexpr const char kUsage[] =
    "usage: kovrane [--device PATH | --simulated-controller] [--program-dir DIR] [/T]\n"
    "               [FILE [/U|/D|/S]]\n"
    "       kovrane --version | --help\n"
    "  --device PATH           the controller's serial device (default: the port of the\n"
    "                          settings, or the first port where a board answers)\n"
    "  --simulated-controller  run the simulated board inside the program and use it\n"
    "  --program-dir DIR       folder of the working files (default: beside the program)\n"
    "  FILE                    a machining file (.tlx or .iso) to load once the program is up;\n"
    "                          /U, /D or /S after it: machining, machining and simulation,\n"
    "                          simulation only (the program ends with the simulation)\n"
    "  /T                      check the motor drivers at start-up (after the settings\n"
    "                          password)\n"
    "  F1 in the program opens the operator's guide. The exit status is 18 when the operator\n"
    "  chose to quit during start-up.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kovrane;
  app::StartOptions options;
  std::string program_dir;
  std::string words;  // the rest of the command line, as the program reads it (app/command_line.h)
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--version") {
      std::printf("Kovrane %s\n", KOVRANE_VERSION);
      return 0;
    }
    if (word == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (word == "--simulated-controller") {
      options.simulated_controller = true;
    } else if ((word == "--device" || word == "--program-dir") && i + 1 < argc) {
      (word == "--device" ? options.device : program_dir) = argv[++i];
    } else if (word == "-platform" || word == "-style") {
      ++i;  // Qt's own, with its value
    } else if (word.rfind("--", 0) == 0 || (word.rfind("-", 0) == 0 && word.size() > 1)) {
      std::fprintf(stderr, "kovrane: unknown option %s\n%s", word.c_str(), kUsage);
      return 2;
    } else {
      // A path with blanks keeps them inside quotes, as on the command line it came from.
      const bool quote = word.find_first_of(" \t") != std::string::npos;
      words += (words.empty() ? "" : " ") + (quote ? "\"" + word + "\"" : word);
    }
  }

  // One program per user: a second start hands its command line to the first and ends.
  const std::string instance_path = platform::InstanceSocketPath();
  if (platform::HandToRunningInstance(instance_path, words) == 0) {
    std::printf("kovrane: handed to the program already running\n");
    return 0;
  }
  platform::InstanceServer instance;
  if (const int error = instance.Listen(instance_path)) {
    std::fprintf(stderr, "kovrane: %s: %s; a second start will run on its own\n",
                 instance_path.c_str(), std::strerror(error));
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kovrane"));
  QApplication::setApplicationVersion(QStringLiteral(KOVRANE_VERSION));
  if (!program_dir.empty()) platform::SetProgramDirectory(program_dir);
  platform::EnterProgramDirectory();
  std::vector<std::string> problems;
  shell::LoadTranslationIfPresent(platform::ProgramDirectory(), &problems);
  config::ImportRegconfIfNeeded(platform::ProgramDirectory(), &problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "kovrane: %s\n", problem.c_str());

  gui::QtUiPort port;
  platform::ScopedUi scoped(port);
  gui::InstallWaitBarEventLoop();
  // A load's walk keeps the windows painting; what the operator types or clicks waits for its end.
  shell::SetEventLoopPump(
      [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });

  gui::MainWindow window;
  port.SetParentWindow(&window);
  gui::InstallToolSelectionDialog(&window);
  gui::QtIsoReportReviewer reviewer(&window);
  files::SetIsoReportReviewer(&reviewer);
  app::ValidationHooks hooks;
  hooks.set_title = [&window](const std::string& title) {
    window.setWindowTitle(QString::fromStdString(title));
  };
  // From now on a second start is answered (with string 136 while the program is still busy).
  std::unique_ptr<QSocketNotifier> second_starts;
  if (instance.fd() >= 0) {
    second_starts = std::make_unique<QSocketNotifier>(instance.fd(), QSocketNotifier::Read);
    QObject::connect(second_starts.get(), &QSocketNotifier::activated, &window, [&] {
      std::string handed;
      while (instance.Accept(&handed)) {
        window.showMaximized();
        window.raise();
        window.activateWindow();
        window.logic().OnHandedCommandLine(handed);
      }
    });
  }
  const app::CommandLine line = app::ParseCommandLine(words);
  window.logic().SetCommandLine(line);
  options.simulation_only = line.mode == 2;
  options.driver_check = line.driver_check;
  // The door is watched from the start: the homing that start-up may do passes its gate.
  if (const int error = link::Door().Start()) {
    shell::TexteErreur(error, true);
    return kQuitExitCode;
  }
  hooks.homing_gate = [] {
    bool homed = false;
    return link::TraitePOMNecessaire(&homed, true, false);
  };
  app::MainViewHooks view_hooks;
  view_hooks.fourth_axis_assistant = [&window] { gui::RunFourthAxisAssistant(&window); };
  // The run lives as long as the program: a suspended run resumes when the dialog opens again.
  run::RunOwner run_owner;
  view_hooks.control_dialog = [&window, &run_owner](int dialog_mode) {
    const int operating_mode = dialog_mode >= app::kDialogMachiningAndSimulation
                                   ? app::kDialogMachining - dialog_mode
                                   : 0;
    gui::RunControlDialog(&window, run_owner, static_cast<run::ControlMode>(dialog_mode),
                          window.logic().Job(operating_mode));
    return false;
  };
  // The handwheel and the maintenance panel are not there yet: their buttons do nothing.
  view_hooks.dashboard = [&window] { gui::RunDashboard(&window); };
  window.logic().SetHooks(view_hooks);
  // A manual tool change offers the dashboard from the tool-change thread: it runs on this one,
  // the thread waiting for the operator to leave it.
  run::ToolChangeHooks change_hooks = run_owner.tool_change_hooks();
  change_hooks.dashboard = [&window] {
    bool ok = false;
    QMetaObject::invokeMethod(
        qApp, [&window, &ok] { ok = gui::RunDashboard(&window); }, Qt::BlockingQueuedConnection);
    return ok;
  };
  run_owner.SetToolChangeHooks(change_hooks);

  app::Startup startup;
  int exit_code = 0;
  if (startup.Run(options, hooks).quit) {
    exit_code = platform::RequestedQuitCode();
  } else {
    kernel::Global().initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
    window.logic().Initialise();
    window.logic().SetBusy(true);
    if (line.mode == 2) {
      shell::DeleterBarrePatientez();
      window.showMinimized();
      QTimer::singleShot(0, &window, [&window] { window.logic().LanceSimulation(); });
    } else {
      window.showMaximized();
      QTimer::singleShot(0, &window, [&window] { window.logic().FinishKovraneInit(); });
    }
    exit_code = QApplication::exec();
  }
  // The door thread ends before what it reports through goes away.
  link::Door().Stop();
  kernel::Global().endgraph();
  // The wait bar's window goes with the main view, while the port that draws it is installed.
  shell::DeleterBarrePatientez(true);
  files::SetIsoReportReviewer(nullptr);
  shell::SetEventLoopPump(nullptr);
  return exit_code;
}
