// Building the program frame list of a long machining file: the segment builder called once per
// move as the loading pipeline calls it, on a zig-zag pocket with a change of feed now and then.
// What matters is the time per million segments and that the list costs the memory of its
// records and little more: it grows by doubling without copying what it holds (the goal is
// within 10 % of count x record size).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "config/machine_params.h"
#include "link/protocol.h"
#include "link/session.h"
#include "run/program_list.h"
#include "sim/kvx3_default_machine.h"
#include "memory.h"

namespace {

using namespace kovrane;

constexpr float kStepMm = 0.5f;
constexpr int kStepsPerPass = 400;       // 200 mm of X per pass
constexpr int kSegmentsPerFeed = 997;    // prime, so feed changes fall all over the passes

// The demo machine's block in working units, as the session holds it once connected.
void SetUpSession() {
  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);
}

// Appends `segments` moves; false (with the error) when the builder refuses one.
bool BuildList(int segments, int* error) {
  if ((*error = run::KVX1ResetProgramList(run::kLoadingCapacity)) != 0) return false;
  run::SegmentBuilder& builder = run::Builder();
  builder.target = {0, 0, -1, 0, 0};
  builder.programmed_feed_mm_min = 1200;
  bool first = true;
  for (int i = 0; i < segments; ++i) {
    const int pass = i / kStepsPerPass;
    const int step = i % kStepsPerPass;
    const int along = pass % 2 == 0 ? step + 1 : kStepsPerPass - step - 1;
    builder.order_number = i + 1;
    builder.target[0] = static_cast<float>(along) * kStepMm;
    builder.target[1] = -static_cast<float>(pass % 800) * kStepMm;  // rows down the table
    if (i % kSegmentsPerFeed == 0) {
      const int feed_step = (i / kSegmentsPerFeed) % 5;
      builder.programmed_feed_mm_min = 600.0f + static_cast<float>(feed_step) * 300;
    }
    if ((*error = run::KVX1AddSegment(true, true, &first)) != 0) return false;
    builder.previous = builder.target;
  }
  return true;
}

void BM_BuildProgramList(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  SetUpSession();
  // Baseline: the list emptied to its loading room, as a load starts.
  if (run::KVX1ResetProgramList(run::kLoadingCapacity) != 0) {
    state.SkipWithError("no memory for the list");
    return;
  }
  const double rss_empty_mb = bench::CurrentRssMb();
  const double max_rss_before_mb = bench::MaxRssMb();
  int error = 0;
  for (auto _ : state) {
    if (!BuildList(segments, &error)) {
      state.SkipWithError(("the builder refused a segment: " + std::to_string(error)).c_str());
      return;
    }
    benchmark::DoNotOptimize(link::ProgramList().count);
  }
  const link::FrameList& list = link::ProgramList();
  const double records_mb =
      static_cast<double>(list.count) * sizeof(link::FrameRecord) / (1 << 20);
  const double max_rss_after_mb = bench::MaxRssMb();
  state.counters["frames"] = list.count;
  state.counters["records_MB"] = records_mb;
  state.counters["maxrss_before_MB"] = max_rss_before_mb;
  state.counters["maxrss_after_MB"] = max_rss_after_mb;
  // The peak the list added over the emptied list. ru_maxrss never comes down, and the library
  // may run a case more than once (maxrss_before then already holds the case's own peak); the
  // sizes run smallest first, so the peak after a case is that case's own.
  state.counters["peak_over_records"] = (max_rss_after_mb - rss_empty_mb) / records_mb;
  state.counters["segments_per_s"] =
      benchmark::Counter(segments, benchmark::Counter::kIsIterationInvariantRate);
  run::KVX1ResetProgramList(run::kLoadingCapacity);  // give the memory back for the next case
}
BENCHMARK(BM_BuildProgramList)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
