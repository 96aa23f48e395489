// ISO to TLX conversion speed and memory on generated surfacing programs of one and five
// million lines (ten million with --iso-10m), beside `wc -l` reading the same file:
//   - BM_WcLines: `wc -l` on the file, the floor of any line-by-line reader;
//   - BM_IsoEngine: the conversion alone (output thrown away), without and with the progress;
//   - BM_IsoConvert: the converter in this process (file in, TLX file and report out);
//   - BM_IsoConvertWithWaitBar: the same with a live wait-bar window whose timer ticks, the way
//     loading runs it, to show what progress reporting costs;
//   - BM_IsoConvertProcess: `kovrane-cli convert` as a process, for its peak resident memory
//     (which must not grow with the file: the converter streams);
//   - BM_Optimise: the speed optimiser on the converted program (one non-stop section of every
//     row and arc), with the demo machine's planner settings, file in and file out; its peak
//     memory above what the process held before, per node of the longest chain.
// The programs are written at start into a temporary folder, removed at the end.
//
// `iso_bench --generate PATH LINES` only writes a program (the same one) and exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/iso_converter.h"
#include "files/iso_engine.h"
#include "files/optimiser.h"
#include "memory.h"
#include "platform/scripted_ui_port.h"
#include "shell/wait_bar.h"
#include "surfacing_program.h"

extern char** environ;

namespace {

using namespace kovrane;
using bench::WriteSurfacingProgram;

// --- The programs ---

struct Program {
  std::int64_t lines;
  std::string path;
  std::int64_t bytes;
};

std::string g_folder;
std::vector<Program> g_programs;

const Program& ProgramOf(std::int64_t lines) {
  for (const Program& program : g_programs) {
    if (program.lines == lines) return program;
  }
  std::abort();
}

void SetCounters(benchmark::State& state, const Program& program) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["lines/s"] =
      benchmark::Counter(runs * static_cast<double>(program.lines), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(runs * static_cast<double>(program.bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Runs `arguments` with its standard streams on /dev/null; returns its exit status and its
// peak resident memory in KiB.
int Spawn(const std::vector<std::string>& arguments, long* peak_rss_kib) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  *peak_rss_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_WcLines(benchmark::State& state) {
  const Program& program = ProgramOf(state.range(0));
  for (auto _ : state) {
    long rss = 0;
    if (Spawn({"/usr/bin/wc", "-l", program.path}, &rss) != 0) state.SkipWithError("wc failed");
  }
  SetCounters(state, program);
}

void ConvertLoop(benchmark::State& state, const Program& program) {
  files::IsoConversionOptions options;
  options.report_path = g_folder + "/report.txt";
  const std::string tlx = g_folder + "/out.tlx";
  for (auto _ : state) {
    files::IsoConversionSummary summary;
    if (files::ConvertIsoToTlx(program.path, tlx, options, &summary) != 0 ||
        summary.lines != program.lines || summary.remarks + summary.errors != 0) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  SetCounters(state, program);
  struct stat status {};
  if (stat(tlx.c_str(), &status) == 0) {
    state.counters["TLX_MB"] = static_cast<double>(status.st_size) / 1e6;
  }
}

void BM_IsoConvert(benchmark::State& state) { ConvertLoop(state, ProgramOf(state.range(0))); }

void BM_IsoConvertWithWaitBar(benchmark::State& state) {
  platform::ScriptedUiPort port;
  platform::ScopedUi scoped(port);
  shell::ChangeIndication(558);
  shell::WaitBarStart();
  ConvertLoop(state, ProgramOf(state.range(0)));
  shell::WaitBarStop();
  shell::DeleterBarrePatientez(true);
  std::int64_t shown = 0;
  for (const std::string& line : port.wait_bar()) shown += line.rfind("progress ", 0) == 0;
  state.counters["bar_updates"] = static_cast<double>(shown);
}

// The conversion alone, TLX and report thrown away, with and without the progress (second
// argument 1 or 0): what the percentage and the message pumping cost, measured apart.
class FdInput : public files::IsoInput {
 public:
  explicit FdInput(const std::string& path) : fd_(open(path.c_str(), O_RDONLY)) {}
  ~FdInput() override {
    if (fd_ >= 0) close(fd_);
  }
  int Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count) override {
    const ssize_t got = read(fd_, buffer, capacity);
    if (got < 0) return 222;
    *count = static_cast<std::size_t>(got);
    return 0;
  }

 private:
  int fd_;
};

class NullOutput : public files::ByteOutput {
 public:
  int Write(const char*, std::size_t size) override {
    bytes += size;
    return 0;
  }
  std::int64_t bytes = 0;
};

void BM_IsoEngine(benchmark::State& state) {
  const Program& program = ProgramOf(state.range(0));
  files::IsoEngineSettings settings;
  settings.input_size = state.range(1) != 0 ? program.bytes : 0;
  for (auto _ : state) {
    FdInput input(program.path);
    NullOutput tlx, report;
    files::IsoEngineResult result;
    files::RunIsoEngine(input, tlx, report, settings, &result);
    if (result.fatal != 0 || result.line_number != program.lines) {
      state.SkipWithError("conversion failed");
      break;
    }
  }
  SetCounters(state, program);
}

void BM_IsoConvertProcess(benchmark::State& state) {
  const Program& program = ProgramOf(state.range(0));
  long peak = 0;
  for (auto _ : state) {
    if (Spawn({KOVRANE_CLI_PATH, "--program-dir", g_folder, "convert", program.path,
               g_folder + "/cli.tlx"},
              &peak) != 0) {
      state.SkipWithError("kovrane-cli convert failed");
      break;
    }
  }
  SetCounters(state, program);
  state.counters["peak_RSS_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_Optimise(benchmark::State& state) {
  const Program& program = ProgramOf(state.range(0));
  const std::string tlx = g_folder + "/optimise-in.tlx";
  const std::string optimised = g_folder + "/optimise-out.tlx";
  files::IsoConversionOptions options;
  options.report_path = g_folder + "/report.txt";
  files::IsoConversionSummary summary;
  if (files::ConvertIsoToTlx(program.path, tlx, options, &summary) != 0) {
    state.SkipWithError("conversion failed");
    return;
  }
  const files::PlannerSettings settings = bench::DemoPlannerSettings();
  bench::ResetPeakRss();
  const double before_mb = bench::CurrentRssMb();
  files::OptimiserReport report;
  for (auto _ : state) {
    report = files::OptimiserReport{};
    if (files::Optimise(tlx, optimised, settings, {}, &report) != 0) {
      state.SkipWithError("optimisation failed");
      break;
    }
  }
  SetCounters(state, program);
  state.counters["moves_in"] = static_cast<double>(report.moves_in);
  state.counters["moves_out"] = static_cast<double>(report.moves_out);
  state.counters["longest_chain"] = static_cast<double>(report.longest_chain);
  const double peak_mb = bench::PeakRssMb() - before_mb;
  state.counters["peak_above_MB"] = peak_mb;
  if (report.longest_chain > 0) {
    state.counters["bytes_per_node"] =
        peak_mb * 1024 * 1024 / static_cast<double>(report.longest_chain);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments;
  bool ten_million = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--generate") == 0 && i + 2 < argc) {
      return WriteSurfacingProgram(argv[i + 1], std::atoll(argv[i + 2])) ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--iso-10m") == 0) {
      ten_million = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }

  std::string pattern =
      (std::filesystem::temp_directory_path() / "kovrane-iso-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("iso_bench: mkdtemp");
    return 1;
  }
  g_folder = pattern;
  // The settings of this run only (the defaults: metric units), never the user's.
  setenv("KOVRANE_SETTINGS", (g_folder + "/registry.reg").c_str(), 1);

  std::vector<std::int64_t> sizes = {1000000, 5000000};
  if (ten_million) sizes.push_back(10000000);
  int status = 0;
  for (const std::int64_t lines : sizes) {
    const std::string path = g_folder + "/surfacing-" + std::to_string(lines / 1000000) + "M.iso";
    const auto start = std::chrono::steady_clock::now();
    if (!WriteSurfacingProgram(path, lines)) {
      std::fprintf(stderr, "iso_bench: cannot write %s\n", path.c_str());
      status = 1;
      break;
    }
    const std::int64_t bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    std::fprintf(stderr, "generated %s: %lld lines, %.1f MB in %.2f s\n", path.c_str(),
                 static_cast<long long>(lines), static_cast<double>(bytes) / 1e6,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    g_programs.push_back({lines, path, bytes});
  }

  if (status == 0) {
    for (const Program& program : g_programs) {
      const std::int64_t lines = program.lines;
      benchmark::RegisterBenchmark("BM_WcLines", BM_WcLines)->Arg(lines)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark("BM_IsoEngine", BM_IsoEngine)->Args({lines, 0})
          ->Args({lines, 1})->ArgNames({"lines", "progress"})->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_IsoConvert", BM_IsoConvert)->Arg(lines)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark("BM_IsoConvertWithWaitBar", BM_IsoConvertWithWaitBar)
          ->Arg(lines)->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark("BM_IsoConvertProcess", BM_IsoConvertProcess)->Arg(lines)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      benchmark::RegisterBenchmark("BM_Optimise", BM_Optimise)->Arg(lines)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::filesystem::remove_all(g_folder);
  return status;
}
