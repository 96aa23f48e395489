// A whole load against its targets: BM_LoadIso loads the surfacing program of ten million lines
// (--lines N for another size) as the operator's Load does (conversion, speed optimisation, the
// walk into the kernel and the frame list, the fit and redraw at 1920x1080), for the demo
// machine; the target is under 10 s and a peak resident size under 2 GB. It reports the time of
// each step, the frames and moves made, and the process's peak during the load.
// The program is written at start (not timed) into a temporary folder, removed at the end.
#include "loading_run.h"

#include <benchmark/benchmark.h>

#include <string>

#include "kernel/kernel.h"
#include "platform/ui_port.h"

namespace {

using namespace kovrane;

constexpr kernel::Kernel::WindowHandle kWindow = 1;
constexpr int kWidth = 1920, kHeight = 1080;

void BM_LoadIso(benchmark::State& state, const std::string& program) {
  bench::LoadingUi ui;
  platform::ScopedUi scoped(ui);
  kernel::Global().setwindow(kWindow, kWidth, kHeight, 1);
  bench::LoadFigures figures;
  for (auto _ : state) {
    figures = bench::TimedLoad(program, ui);
    if (figures.result != 0) {
      state.SkipWithError(("the load failed: " + std::to_string(figures.result)).c_str());
      return;
    }
  }
  bench::ReportLoad(state, figures);
}

}  // namespace

int main(int argc, char** argv) {
  return kovrane::bench::RunLoadingBenchmark(argc, argv, "BM_LoadIso", BM_LoadIso);
}
