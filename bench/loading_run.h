// What the loading benchmarks share: a temporary folder that is both the settings' home and the
// program directory (where loading writes its working TLX files), the demo machine's session,
// the process's kernel started, a UI port that answers every question Yes (so that a file over
// the large-file limit is still drawn) and stamps the wait bar's calls, one load of an ISO
// program timed end to end and step by step, and the benchmarks' main around the program.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "config/machine_params.h"
#include "files/loading.h"
#include "kernel/kernel.h"
#include "link/session.h"
#include "memory.h"
#include "platform/program_dir.h"
#include "platform/ui_port.h"
#include "shell/string_table.h"
#include "sim/kvx3_default_machine.h"
#include "surfacing_program.h"

namespace kovrane::bench {

using LoadClock = std::chrono::steady_clock;

inline double SecondsBetween(LoadClock::time_point from, LoadClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The wait bar's indications of the steps, as loading shows them.
inline constexpr int kIndicationConverting = 558;
inline constexpr int kIndicationOptimising = 560;
inline constexpr int kIndicationWalking = 561;

class LoadingUi : public platform::UiPort, private platform::WaitBarSink {
 public:
  struct Stamp {
    LoadClock::time_point at;
    std::string indication;  // empty: the progress bar hidden (a step's end)
  };

  platform::MessageAnswer ShowMessage(const std::string&, const std::string&,
                                      platform::MessageButtons buttons, platform::MessageIcon) override {
    return buttons == platform::MessageButtons::kYesNo ||
                   buttons == platform::MessageButtons::kYesNoCancel
               ? platform::MessageAnswer::kYes
               : platform::DefaultAnswer(buttons);
  }
  bool ChooseFileToOpen(const platform::FileRequest&, std::string*) override { return false; }
  bool ChooseFileToSave(const platform::FileRequest&, std::string*) override { return false; }
  bool AskPassword(const std::string&, std::string*) override { return false; }
  WaitBarSink& WaitBar() override { return *this; }

  std::vector<Stamp> TakeStamps() {
    std::lock_guard lock(mutex_);
    return std::move(stamps_);
  }

 private:
  void ShowWindow(bool) override {}
  void SetIndication(const std::string& text) override { Add(text); }
  void ShowProgress(bool show) override {
    if (!show) Add({});
  }
  void SetProgress(int) override {}
  void Add(std::string indication) {
    std::lock_guard lock(mutex_);
    stamps_.push_back({LoadClock::now(), std::move(indication)});
  }

  std::mutex mutex_;  // guards stamps_: the wait bar's calls come on its window's thread
  std::vector<Stamp> stamps_;
};

// Makes the folder, keeps the settings and the working files there, and opens the demo machine's
// session and the process's kernel. Returns "" on failure.
inline std::string PrepareLoading(const char* name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("kovrane-" + std::string(name) + "-XXXXXX"))
          .string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return {};
  }
  // The settings of this run only (the defaults: metric units), never the user's.
  setenv("KOVRANE_SETTINGS", (pattern + "/registry.reg").c_str(), 1);
  if (platform::SetProgramDirectory(pattern) != 0) return {};
  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);
  kernel::Global().initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
  return pattern;
}

// The main of a loading benchmark: writes the surfacing program of 10 million lines (--lines N
// for another size) into a fresh folder, runs `run` (named `name`) on it once, removes the folder.
inline int RunLoadingBenchmark(int argc, char** argv, const char* name,
                               void (*run)(benchmark::State&, const std::string& program)) {
  std::int64_t lines = 10000000;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
      lines = std::atoll(argv[++i]);
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  const std::string folder = PrepareLoading(name);
  if (folder.empty()) return 1;
  const std::string program = folder + "/surfacing.iso";
  const auto start = LoadClock::now();
  const bool written = WriteSurfacingProgram(program, lines);
  if (written) {
    std::fprintf(stderr, "generated %s: %lld lines, %.1f MB in %.2f s\n", program.c_str(),
                 static_cast<long long>(lines),
                 static_cast<double>(std::filesystem::file_size(program)) / 1e6,
                 SecondsBetween(start, LoadClock::now()));
    benchmark::RegisterBenchmark(name,
                                 [run, program](benchmark::State& state) { run(state, program); })
        ->Arg(lines)->ArgName("lines")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } else {
    std::fprintf(stderr, "cannot write %s\n", program.c_str());
  }
  std::filesystem::remove_all(folder);
  return written ? 0 : 1;
}

struct LoadFigures {
  int result = 0;
  LoadClock::time_point start, end;
  LoadClock::time_point walk_start;  // the walk's indication
  double convert_s = 0, optimise_s = 0, walk_s = 0, finish_s = 0;
  double peak_rss_mb = 0;
  int frames = 0, moves = 0;
};

// One load of `iso` through the whole pipeline, `ui` installed by the caller. The steps are told
// apart by the wait bar's indications: the conversion, the optimisation (with the reading of
// its result), the walk (to the bar hidden after it), then the fit and redraw that end the load.
inline LoadFigures TimedLoad(const std::string& iso, LoadingUi& ui) {
  LoadFigures figures;
  files::LoadedFile loaded;
  ui.TakeStamps();
  ResetPeakRss();
  figures.start = LoadClock::now();
  figures.result = files::KVX1ChargerFichier(iso, {}, &loaded);
  figures.end = LoadClock::now();
  figures.peak_rss_mb = PeakRssMb();
  figures.frames = loaded.frame_count;
  figures.moves = kernel::Global().channel(0).record_count();

  LoadClock::time_point converting = figures.start, optimising = figures.start;
  LoadClock::time_point walking = figures.start, walked = figures.end;
  for (const LoadingUi::Stamp& stamp : ui.TakeStamps()) {
    if (stamp.indication.empty()) {
      walked = stamp.at;  // the last step's end is the walk's
    } else if (stamp.indication == shell::LoadString(kIndicationConverting)) {
      converting = stamp.at;
    } else if (stamp.indication == shell::LoadString(kIndicationOptimising)) {
      optimising = stamp.at;
    } else if (stamp.indication == shell::LoadString(kIndicationWalking)) {
      walking = stamp.at;
    }
  }
  figures.walk_start = walking;
  figures.convert_s = SecondsBetween(converting, optimising);
  figures.optimise_s = SecondsBetween(optimising, walking);
  figures.walk_s = SecondsBetween(walking, walked);
  figures.finish_s = SecondsBetween(walked, figures.end);
  return figures;
}

inline void ReportLoad(benchmark::State& state, const LoadFigures& figures) {
  state.counters["seconds"] = SecondsBetween(figures.start, figures.end);
  state.counters["convert_s"] = figures.convert_s;
  state.counters["optimise_s"] = figures.optimise_s;
  state.counters["walk_s"] = figures.walk_s;
  state.counters["finish_s"] = figures.finish_s;
  state.counters["frames"] = figures.frames;
  state.counters["moves"] = figures.moves;
  state.counters["peak_RSS_MB"] = figures.peak_rss_mb;
}

}  // namespace kovrane::bench
