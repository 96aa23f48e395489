// The display kernel against its size and speed targets:
//   - BM_Putmove: ten million moves of a 3-D zigzag surfacing path (one tool) put into a fresh
//     kernel; the time per putmove, the resident memory gained and the bytes the link and
//     record tables hold, per record (the target: at most 32);
//   - BM_Redraw: a full wire redraw of those ten million records in a 1920x1080 window, in the
//     iso and the top view (the target: under 1 s);
//   - BM_SimulateSurfacing: the 5-million-line surfacing program (converted, optimised and loaded
//     as loading does, not timed) cut at 1 mm cells link by link, then one redraw of the stock
//     (the target: under 30 s).
// The programs are written into a temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/iso_converter.h"
#include "files/loading.h"
#include "files/optimiser.h"
#include "files/toolpath_drawing.h"
#include "files/whole_file.h"
#include "kernel/kernel.h"
#include "link/session.h"
#include "sim/kvx3_default_machine.h"
#include "memory.h"
#include "surfacing_program.h"

namespace {

using namespace kovrane;
using Clock = std::chrono::steady_clock;

constexpr kernel::Kernel::WindowHandle kWindow = 1;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::int64_t kZigzagMoves = 10000000;
constexpr std::int64_t kSurfacingLines = 5000000;

std::string g_folder;
// The kernel BM_Putmove filled, kept for BM_Redraw.
std::unique_ptr<kernel::Kernel> g_zigzag;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::unique_ptr<kernel::Kernel> StartedKernel() {
  auto display = std::make_unique<kernel::Kernel>();
  display->initgraph(0, 0, 0, 20, g_folder + "/Simulation/Velmo.dat");
  return display;
}

// Rows of 1000 feed moves 0.25 mm apart along X, alternately forward and back, 0.5 mm apart in
// Y, over a wavy surface 1 to 1.8 mm deep (model frame: Z downward); a rapid to the start first.
// Returns false when a move could not be stored.
bool PutZigzag(kernel::Kernel& display, std::int64_t moves) {
  constexpr int kRowMoves = 1000;
  display.clearlist(0);
  display.putfile(4);
  if (display.putmove(0, 0, 1, 0, 0, 0, -5) != 0) return false;
  for (std::int64_t move = 1; move < moves; ++move) {
    const std::int64_t row = (move - 1) / kRowMoves;
    const std::int64_t in_row = (move - 1) % kRowMoves;
    const std::int64_t i = row % 2 == 0 ? in_row : kRowMoves - 1 - in_row;
    const float x = static_cast<float>(i) * 0.25f;
    const float y = -static_cast<float>(row) * 0.5f;
    const float z = 1.0f + 0.4f * (1 + std::sin(static_cast<float>(i) * 0.02f) *
                                           std::cos(static_cast<float>(row) * 0.013f));
    if (display.putmove(0, static_cast<int>(move), 1, 1, x, y, z) != 0) return false;
  }
  return true;
}

void BM_Putmove(benchmark::State& state) {
  const std::int64_t moves = state.range(0);
  g_zigzag.reset();
  double seconds = 0, rss_gained_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g_zigzag.reset();
    auto display = StartedKernel();
    const double before_mb = bench::CurrentRssMb();
    state.ResumeTiming();
    const auto start = Clock::now();
    const bool stored = PutZigzag(*display, moves);
    seconds = Seconds(start);
    rss_gained_mb = bench::CurrentRssMb() - before_mb;
    if (!stored) {
      state.SkipWithError("putmove failed");
      return;
    }
    g_zigzag = std::move(display);
  }
  const kernel::Channel& channel = g_zigzag->channel(0);
  const double records = channel.record_count();
  const double table_bytes =
      static_cast<double>(channel.links.capacity() * sizeof(kernel::Link) +
                          channel.records.capacity() * sizeof(kernel::Record));
  state.counters["records"] = records;
  state.counters["links"] = channel.link_count();
  state.counters["ns_per_putmove"] = seconds * 1e9 / static_cast<double>(moves);
  state.counters["table_bytes_per_record"] = table_bytes / records;
  state.counters["rss_bytes_per_record"] = rss_gained_mb * 1024 * 1024 / records;
}

// Argument: the standard view.
void BM_Redraw(benchmark::State& state) {
  if (!g_zigzag) {
    g_zigzag = StartedKernel();
    if (!PutZigzag(*g_zigzag, kZigzagMoves)) {
      g_zigzag.reset();
      state.SkipWithError("putmove failed");
      return;
    }
  }
  kernel::Kernel& display = *g_zigzag;
  display.setwindow(kWindow, kWidth, kHeight, 1);
  display.stdview(static_cast<int>(state.range(0)));
  display.fitview(0, 0);
  for (auto _ : state) display.redraw();
  const double records = display.channel(0).record_count();
  state.counters["records"] = records;
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * records, benchmark::Counter::kIsRate);
}

// The optimised TLX program walked as loading walks it (frames, tool table, the process's kernel)
// for the demo machine; the program's tool, when it has no definition, is a 6 mm flat cutter.
// Returns 0 or the walk's error.
int LoadProgram(const std::vector<std::uint8_t>& bytes, kernel::Kernel& display) {
  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);
  files::LoadedFile loaded;
  const int walked = files::WalkTlxProgram(bytes.data(), bytes.size(), true, &loaded);
  files::ToolpathDrawing drawing(display);
  if (walked == 0) drawing.Finish(files::DisplayBox(loaded));
  drawing.End();  // the machine state is then at the first link, after the tool change
  const int tool = display.machine_state().tool;
  if (display.FindTool(tool) == nullptr) {
    const double flat_6mm[] = {6, 0, 20, 30};  // diameter, corner radius, heights
    display.puttool(tool, -1, kernel::kToolCutter, flat_6mm);
  }
  return walked;
}

void BM_SimulateSurfacing(benchmark::State& state) {
  g_zigzag.reset();
  const std::string iso = g_folder + "/surfacing-5M.iso", tlx = g_folder + "/surfacing.tlx";
  const std::string optimised = g_folder + "/surfacing-optimised.tlx";
  files::IsoConversionOptions options;
  options.report_path = g_folder + "/report.txt";
  files::IsoConversionSummary summary;
  files::OptimiserReport report;
  std::vector<std::uint8_t> bytes;
  auto start = Clock::now();
  if (!bench::WriteSurfacingProgram(iso, kSurfacingLines) ||
      files::ConvertIsoToTlx(iso, tlx, options, &summary) != 0 || summary.lines != kSurfacingLines ||
      files::Optimise(tlx, optimised, bench::DemoPlannerSettings(), {}, &report) != 0 ||
      files::ReadWholeFile(optimised, &bytes) != 0) {
    state.SkipWithError("the program could not be made");
    return;
  }
  std::filesystem::remove(iso);
  std::filesystem::remove(tlx);
  const double prepare_s = Seconds(start);
  start = Clock::now();
  // Loading draws into the process's kernel.
  kernel::Kernel& display = kernel::Global();
  display.endgraph();
  display.initgraph(0, 0, 0, 20, g_folder + "/Simulation/Velmo.dat");
  display.setwindow(kWindow, kWidth, kHeight, 1);
  if (LoadProgram(bytes, display) != 0) {
    state.SkipWithError("the program could not be loaded");
    return;
  }
  const double load_s = Seconds(start);
  bytes = {};
  const kernel::Box& box = display.box(0);
  // One pixel per mm of the box, rounded up: cells of 1 mm, or just under.
  const kernel::PixelRect rect{0, 0, static_cast<int>(std::ceil(box.max[0] - box.min[0])),
                               static_cast<int>(std::ceil(box.max[1] - box.min[1]))};
  const int links = display.channel(0).link_count();
  double initsimul_s = 0, simulink_s = 0, redraw_s = 0;
  for (auto _ : state) {
    start = Clock::now();
    if (display.initsimul(0, 0, rect) != 0) {
      state.SkipWithError("initsimul failed");
      return;
    }
    initsimul_s = Seconds(start);
    start = Clock::now();
    for (int link = 0; link < links; ++link) display.simulink(0, link);
    simulink_s = Seconds(start);
    start = Clock::now();
    display.redraw();
    redraw_s = Seconds(start);
  }
  const kernel::HeightField& stock = display.stock();
  state.counters["links"] = links;
  state.counters["moves_in"] = static_cast<double>(report.moves_in);
  state.counters["moves_out"] = static_cast<double>(report.moves_out);
  state.counters["cells"] = static_cast<double>(stock.columns()) * stock.rows();
  state.counters["columns"] = stock.columns();
  state.counters["rows"] = stock.rows();
  state.counters["cell_um"] = stock.cell_mm() * 1000;
  state.counters["initsimul_s"] = initsimul_s;
  state.counters["simulink_s"] = simulink_s;
  state.counters["redraw_s"] = redraw_s;
  state.counters["prepare_s"] = prepare_s;  // not timed: generate, convert, optimise
  state.counters["load_s"] = load_s;        // not timed: the walk into the kernel
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kovrane-kernel-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("kernel_bench: mkdtemp");
    return 1;
  }
  g_folder = pattern;
  // The settings of this run only (the defaults: metric units), never the user's.
  setenv("KOVRANE_SETTINGS", (g_folder + "/registry.reg").c_str(), 1);

  benchmark::RegisterBenchmark("BM_Putmove", BM_Putmove)->Arg(kZigzagMoves)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_Redraw", BM_Redraw)->Arg(kernel::kViewIso)
      ->Arg(kernel::kViewTop)->ArgName("view")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SimulateSurfacing", BM_SimulateSurfacing)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_zigzag.reset();
  std::filesystem::remove_all(g_folder);
  return 0;
}
