// The machine control panel open on the simulated board (machine time, the demo machine): idle
// for 10 s, a continuous X jog held for 5 s, then an increment of 100 mm. Reports the process's
// CPU time in percent of one core over each phase, and how often the spindle position was shown
// again during the jog (its timer asks every 200 ms). The window is 1240x680 on the offscreen platform unless
// QT_QPA_PLATFORM names another; the door is not polled, as while the program shows the panel.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <string>

#include "board_session.h"
#include "gui/dashboard_window.h"
#include "gui/wait_bar_widget.h"
#include "link/machine_ops.h"
#include "platform/clock.h"
#include "sim/kvx3_simulator.h"

namespace {

using namespace kovrane;
namespace d = operation::dashboard;

constexpr int kIdleMs = 10000;
constexpr int kJogMs = 5000;

// Connects the session as the program's start-up leaves it, homes, and stops polling the door
// (the dashboard's gates ask for a read when they need one). Returns 0 or the error.
int Connect(const sim::Kvx3Simulator& board) {
  if (const int error = bench::ConnectDemoSession(board.device_path())) return error;
  if (const int error = link::KVX1Homing(false)) return error;
  link::Door().PausePolling();
  return 0;
}

// Serves the window's events for `ms`; the process's CPU time meanwhile, in percent of one core.
double CpuPercentOver(int ms) {
  const double cpu = bench::CpuSeconds();
  const std::int64_t start = platform::TickMs();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  const auto elapsed_ms = static_cast<double>(platform::TickMs() - start);
  return 100 * (bench::CpuSeconds() - cpu) * 1000 / elapsed_ms;
}

void BM_DashboardIdleThenJog(benchmark::State& state) {
  for (auto _ : state) {
    bench::BoardWorkspace workspace("dashboard-bench", true);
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
    const double step_start_cpu = bench::CpuSeconds();
    const std::int64_t step_start = platform::TickMs();
    window.logic().OnJogPress(d::kJogXMinus);
    const auto step_ms = static_cast<double>(platform::TickMs() - step_start);
    const double step_cpu = 100 * (bench::CpuSeconds() - step_start_cpu) * 1000 / step_ms;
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
