// Cost of turning codes into texts: paid on every message box and report line.
#include <benchmark/benchmark.h>

#include "shell/error_text.h"
#include "shell/format.h"
#include "shell/string_table.h"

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

}  // namespace
