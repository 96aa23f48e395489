// Streaming with the machining control dialog open: a loaded program of short three-axis moves
// machined twice on the simulated board on a paced 38400 bit/s line, once through
// the headless owner (as kovrane-cli runs it) and once from the control dialog's window in
// machining-and-simulation mode, its progress timer running and the simulation following the
// board in a 1280x800 window (the offscreen platform unless QT_QPA_PLATFORM names another). Both
// rates are reported as fractions of the line's ceiling, and the dialog's against the headless
// run's, with the process's CPU time over each. Timed from the first frame sent to the last.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "board_session.h"
#include "files/loading.h"
#include "gui/control_dialog_window.h"
#include "gui/wait_bar_widget.h"
#include "platform/clock.h"
#include "run/run_owner.h"
#include "sim/kvx3_simulator.h"

namespace {

using namespace kovrane;

constexpr int kBaud = 38400;
constexpr double kBitsPerByte = 11;
constexpr int kReplyBytes = 4;  // ACK, the pending count (two bytes), their sum

// `moves` cuts of 0.05 mm along X at 20 mm/s, in rows of 400, Y and Z stepping 0.01 mm at every cut as on a finishing pass, so that
// no two cuts are aligned and every frame carries the three axes. Board coordinates, origins 0.
bool WriteProgram(const std::string& path, int moves) {
  std::ofstream out(path);
  out << "N1 G90\nN2 S12000 M3\nN3 G0 X100. Y-100. Z-5.\nN4 G1 Z-7. F1200\n";
  char line[96];
  for (int i = 0; i < moves; ++i) {
    const int row = i / 400, step = i % 400 + 1;
    const int along = row % 2 == 0 ? step : 400 - step;
    const int wave = i % 2;
    std::snprintf(line, sizeof line, "N%d X%.3f Y%.3f Z%.3f\n", i + 5, 100 + along * 0.05,
                  -100 - row * 0.5 - wave * 0.01, -7 - wave * 0.01);
    out << line;
  }
  out << "G0 Z-5.\nM5\nM2\n";
  return static_cast<bool>(out);
}

struct Stream {
  std::int64_t first_ms = -1, last_ms = -1;
  int first_sent = 0;
  double first_cpu_s = 0, last_cpu_s = 0;

  void Watch(const run::RunProgress& progress) {
    if (first_ms < 0 && progress.frames_sent > 0) {
      first_ms = platform::TickMs();
      first_cpu_s = bench::CpuSeconds();
      first_sent = progress.frames_sent;
    }
    if (last_ms < 0 && progress.frames_sent == progress.frame_count) {
      last_ms = platform::TickMs();
      last_cpu_s = bench::CpuSeconds();
    }
  }
  // The process's CPU time over the stream, in percent of one core.
  double CpuPercent() const {
    if (first_ms < 0 || last_ms <= first_ms) return 0;
    return 100 * (last_cpu_s - first_cpu_s) * 1000 / static_cast<double>(last_ms - first_ms);
  }
  // Frames a second, or 0 when the run was not seen from its first frame to its last.
  double Rate(int frame_count) const {
    if (first_ms < 0 || last_ms <= first_ms) return 0;
    return (frame_count - first_sent) * 1000.0 / static_cast<double>(last_ms - first_ms);
  }
};

// The run from the headless owner. Empty, or what went wrong.
std::string RunHeadless(const run::RunJob& job, Stream* stream) {
  run::RunOwner owner;
  if (owner.Start(job) != 0) return "the worker did not start";
  if (owner.Wait([&] { stream->Watch(owner.Progress()); }, 5) != run::RunOwner::Outcome::kEnded) {
    return "the run suspended itself";
  }
  return owner.result() == 0 ? "" : "the run ended with " + std::to_string(owner.result());
}

// The run from the control dialog, the window served by Qt's event loop until it closes.
std::string RunWithDialog(const run::RunJob& job, Stream* stream) {
  run::RunOwner owner;
  gui::ControlDialogWindow window(owner, run::ControlMode::kMachiningAndSimulation, job);
  window.resize(1280, 800);
  window.show();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] { stream->Watch(owner.Progress()); });
  watch.start(5);
  window.logic().OnInitDialog();
  while (!window.logic().closed()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return owner.result() == 0 ? "" : "the run ended with " + std::to_string(owner.result());
}

void BM_StreamWithControlDialog(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bench::BoardWorkspace workspace("dialog-bench", true);
    sim::Kvx3Simulator board;
    sim::Kvx3Options options;
    options.pace = true;
    options.baud = kBaud;
    options.bits_per_byte = static_cast<int>(kBitsPerByte);
    // The optimiser slows these zigzag cuts at every corner, below what the line carries: the
    // board runs at four times machine time so that the line, not the program's feeds, limits
    // the stream (the buffer never holds enough for the loop's pacing sleeps to start).
    options.speed_factor = 4;
    if (board.Start(options) != 0 || bench::ConnectDemoSession(board.device_path()) != 0) {
      state.SkipWithError("no session with the simulated board");
      return;
    }
    const std::string program = workspace.Path("finishing.iso");
    files::LoadedFile loaded;
    if (!WriteProgram(program, moves) ||
        files::KVX1ChargerFichier(program, files::LoadOptions(), &loaded) != 0) {
      state.SkipWithError("the program could not be loaded");
      return;
    }
    const link::FrameList& list = link::ProgramList();
    double request_bytes = 0;
    for (int i = 0; i < list.count; ++i) request_bytes += list.frames[i].length;
    request_bytes /= list.count;
    const double ceiling = kBaud / kBitsPerByte / (request_bytes + kReplyBytes);

    const run::RunJob job = files::RunJobFor(loaded);
    Stream headless, dialog;
    std::string failure = RunHeadless(job, &headless);
    if (failure.empty()) failure = RunWithDialog(job, &dialog);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const double headless_rate = headless.Rate(list.count);
    const double dialog_rate = dialog.Rate(list.count);
    state.counters["frames"] = list.count;
    state.counters["frame_bytes"] = request_bytes;
    state.counters["ceiling_per_s"] = ceiling;
    state.counters["headless_of_ceiling"] = headless_rate / ceiling;
    state.counters["dialog_of_ceiling"] = dialog_rate / ceiling;
    state.counters["headless_cpu_percent"] = headless.CpuPercent();
    state.counters["dialog_cpu_percent"] = dialog.CpuPercent();
    state.counters["dialog_of_headless"] = headless_rate > 0 ? dialog_rate / headless_rate : 0;
  }
}
BENCHMARK(BM_StreamWithControlDialog)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::InstallWaitBarEventLoop();  // as the program does: the run's indications reach the bar
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
