// Cost of turning codes into texts: paid on every message box and report line.
#include <benchmark/benchmark.h>

#include "shell/error_text.h"
#include "shell/format.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace {

void BM_TexteErreurCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kovrane::shell::TexteErreur(241));
}
BENCHMARK(BM_TexteErreurCatalogue);

void BM_TexteErreurComposite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kovrane::shell::TexteErreur(285));
}
BENCHMARK(BM_TexteErreurComposite);

void BM_FormatReportLine(benchmark::State& state) {
  const std::string format = kovrane::shell::LoadString(552);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kovrane::shell::FormatText(format, {'X', 12.5, 12.75}));
  }
}
BENCHMARK(BM_FormatReportLine);

void BM_ParseBuiltInTable(benchmark::State& state) {
  for (auto _ : state) {
    std::map<int, std::string> entries;
    kovrane::shell::ParseStringTable(kovrane::shell::BuiltInStringTable(), &entries, nullptr);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ParseBuiltInTable);

// Per element of a long loop (a million-line conversion): the percentage reaches the wait bar
// only when it changes, about once every total / 100 elements.
void BM_ProgressReporterUpdate(benchmark::State& state) {
  constexpr std::int64_t kTotal = 1000000;
  kovrane::shell::ProgressReporter reporter(kTotal);
  std::int64_t done = 0;
  for (auto _ : state) {
    reporter.Update(done);
    if (++done > kTotal) done = 0;
  }
}
BENCHMARK(BM_ProgressReporterUpdate);

}  // namespace
