// The machine control panel open on the simulated board (machine time, the demo machine): idle
// for 10 s, a continuous X jog held for 5 s, then an increment of 100 mm. Reports the process's
// CPU time in percent of one core over each phase, and how often the spindle position was shown
// again during the jog (its timer asks every 200 ms). The window is 1240x680 on the offscreen platform unless
// QT_QPA_PLATFORM names another; the door is not polled, as while the program shows the panel.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <string>

#include "config/machine_params.h"
#include "config/settings_store.h"
#include "gui/dashboard_window.h"
#include "gui/wait_bar_widget.h"
#include "kernel/kernel.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/door_watch.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "sim/kvx3_simulator.h"

namespace {

using namespace kovrane;
namespace d = operation::dashboard;

constexpr int kIdleMs = 10000;
constexpr int kJogMs = 5000;

// The settings store and program directory in a folder of the bench's own, a fresh controller,
// an operator who answers nothing, and the display kernel started.
class Workspace {
 public:
  Workspace()
      : folder_(std::filesystem::temp_directory_path() /
                ("kovrane-dashboard-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    setenv(config::kSettingsFileVariable, (folder_ / "registry.reg").c_str(), 1);
    config::ForgetStoreCache();
    platform::SetProgramDirectory(folder_.string());
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
  }
  ~Workspace() {
    link::Door().Stop();
    kernel::Global().endgraph();
    link::ComClose();
    platform::SetProgramDirectory("");
    config::ForgetStoreCache();
    unsetenv(config::kSettingsFileVariable);
    std::filesystem::remove_all(folder_);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

 private:
  std::filesystem::path folder_;
  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

// Connects the session to the board as the program's start-up leaves it, with the board's own
// parameters, homes, and stops polling the door. Returns 0 or the error.
int Connect(const sim::Kvx3Simulator& board) {
  link::SetComDevicePath(1, board.device_path());
  if (const int error =
          link::ComOpen(1, 38400, 8, link::kTwoStopBits, link::kNoParity, false, false)) {
    return error;
  }
  bool unprogrammed = false;
  if (const int error = link::Imm_IdentKVX1(&unprogrammed)) return error;
  std::uint8_t ident[12] = {};
  int length = 0;
  if (const int error = link::Imm_ReadIdentKVX1(ident, &length)) return error;
  link::SessionState& session = link::Session();
  std::copy(ident, ident + 12, session.ident.begin());
  session.ident_length = length;
  session.connected = true;
  config::MachineParams params;
  const std::vector<std::uint8_t> block = board.flash_block();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);
  link::LoadStoredOrigins(0);
  if (const int error = link::Imm_ZonesKVX1(255)) return error;
  if (const int error = link::Door().Start()) return error;
  if (const int error = link::KVX1Homing(false)) return error;
  link::Door().PausePolling();
  return 0;
}

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Serves the window's events for `ms`; the process's CPU time meanwhile, in percent of one core.
double CpuPercentOver(int ms) {
  const double cpu = CpuSeconds();
  const std::int64_t start = platform::TickMs();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  const auto elapsed_ms = static_cast<double>(platform::TickMs() - start);
  return 100 * (CpuSeconds() - cpu) * 1000 / elapsed_ms;
}

void BM_DashboardIdleThenJog(benchmark::State& state) {
  for (auto _ : state) {
    Workspace workspace;
    sim::Kvx3Simulator board;
    sim::Kvx3Options options;
    options.homing_ms = 0;  // the jog in machine time; the homing before it at once
    if (board.Start(options) != 0 || Connect(board) != 0) {
      state.SkipWithError("no session with the simulated board");
      return;
    }
    gui::DashboardWindow window;
    window.show();
    window.logic().OnInitDialog();
    if (window.ended()) {
      state.SkipWithError("the dashboard did not open");
      return;
    }
    int refreshes = 0;
    auto* spindle_x = qobject_cast<QLineEdit*>(window.Control(d::kSpindleRow[0]));
    QObject::connect(spindle_x, &QLineEdit::textChanged, [&refreshes] { ++refreshes; });

    const double idle_cpu = CpuPercentOver(kIdleMs);
    const double start_x = board.state().position[0];
    refreshes = 0;
    window.logic().OnJogPress(d::kJogXPlus);
    const double jog_cpu = CpuPercentOver(kJogMs);
    const int jog_refreshes = refreshes;
    window.logic().OnJogRelease(d::kJogXPlus);
    if (board.state().moving || board.state().position[0] <= start_x) {
      state.SkipWithError("the jog did not run and stop");
      return;
    }
    const double jog_mm = board.state().position[0] - start_x;
    // A long increment: the window handles its events while the move lasts, without spinning.
    window.SetChecked(d::kJogModeRadios[d::kJogIncrements], true);
    window.SetText(d::kXYIncrement, "100");
    const double step_start_cpu = CpuSeconds();
    const std::int64_t step_start = platform::TickMs();
    window.logic().OnJogPress(d::kJogXMinus);
    const auto step_ms = static_cast<double>(platform::TickMs() - step_start);
    const double step_cpu = 100 * (CpuSeconds() - step_start_cpu) * 1000 / step_ms;
    window.logic().OnJogRelease(d::kJogXMinus);
    state.counters["idle_cpu_percent"] = idle_cpu;
    state.counters["jog_cpu_percent"] = jog_cpu;
    state.counters["jog_refreshes_per_s"] = jog_refreshes * 1000.0 / kJogMs;
    state.counters["jog_mm"] = jog_mm;
    state.counters["step_s"] = step_ms / 1000;
    state.counters["step_cpu_percent"] = step_cpu;
    window.logic().OnCommand(d::kCancel);
  }
}
BENCHMARK(BM_DashboardIdleThenJog)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::InstallWaitBarEventLoop();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
