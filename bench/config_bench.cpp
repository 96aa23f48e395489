// What a settings read costs: every read goes to the store (another window, another process may
// have written), so reading an unchanged store must stay in the microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/settings.h"
#include "config/settings_store.h"

namespace {

using namespace kovrane::config;

// A store of a realistic size in a folder of its own.
class Store {
 public:
  Store() {
    folder_ = std::filesystem::temp_directory_path() / ("kovrane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv(kSettingsFileVariable, (folder_ / "registry.reg").c_str(), 1);
    ForgetStoreCache();
    for (int i = 1; i <= 20; ++i) WriteInt(settings::kOutilPresent, i % 2, i);
    for (int axis = 0; axis < 5; ++axis) WriteReal(settings::kOriginePieceAxe, axis * 1.5, axis);
    WriteInt(settings::kModeMetrique, 1);
  }
  ~Store() {
    ForgetStoreCache();
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
};

void BM_ReadIntUnchangedStore(benchmark::State& state) {
  Store store;
  for (auto _ : state) benchmark::DoNotOptimize(ReadInt(settings::kModeMetrique));
}
BENCHMARK(BM_ReadIntUnchangedStore);

void BM_ReadRealUnchangedStore(benchmark::State& state) {
  Store store;
  for (auto _ : state) benchmark::DoNotOptimize(ReadReal(settings::kOriginePieceAxe, 3));
}
BENCHMARK(BM_ReadRealUnchangedStore);

void BM_WriteInt(benchmark::State& state) {
  Store store;
  int value = 0;
  for (auto _ : state) WriteInt(settings::kPortCom, ++value % 10);
}
BENCHMARK(BM_WriteInt)->Unit(benchmark::kMicrosecond);

}  // namespace
