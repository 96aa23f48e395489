// TLX reading and listing speed on a generated program of a million moves (about 10 MB): the
// reader alone against a plain scan of the same bytes, and the whole text listing to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "files/tlx_listing.h"
#include "platform/scripted_ui_port.h"
#include "shell/wait_bar.h"
#include "tlx/reader.h"
#include "tlx/writer.h"

namespace {

using namespace kovrane;

constexpr int kMoves = 1000000;

// A surfacing pass: zigzag lines in XY (most moves carry X and Y, one in 50 also Z), a feed
// change every 1000 moves, as a converter writes it.
const std::vector<std::uint8_t>& Program() {
  static const std::vector<std::uint8_t> program = [] {
    std::vector<std::uint8_t> out;
    tlx::Writer writer(&out);
    writer.NonStopStart();
    for (int i = 0; i < kMoves; ++i) {
      if (i % 1000 == 0) writer.FeedRate(static_cast<float>(600 + i % 7000));
      tlx::AxisBlock block;
      block.Set(tlx::kFieldX, static_cast<float>((i % 200) * 0.25));
      block.Set(tlx::kFieldY, static_cast<float>(std::sin(i * 0.001) * 40));
      if (i % 50 == 0) block.Set(tlx::kFieldZ, static_cast<float>(-(i % 7) * 0.1));
      writer.Move(tlx::kFeedMove, block);
    }
    writer.NonStopEnd();
    writer.EndOfProgram();
    return out;
  }();
  return program;
}

// The yardstick: every byte loaded and added once.
void BM_PlainMemoryScan(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::uint8_t byte : program) sum += byte;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_PlainMemoryScan)->Unit(benchmark::kMillisecond);

// The reader walking every command and decoding its operands.
void BM_ReaderWalk(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  for (auto _ : state) {
    tlx::Reader reader(program);
    tlx::Command command;
    double sum = 0;
    int commands = 0;
    while (!reader.AtEnd()) {
      if (reader.Next(&command) != 0) {
        state.SkipWithError("read error");
        break;
      }
      sum += command.block.Get(tlx::kFieldX);
      ++commands;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
  state.counters["commands/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (kMoves + 1003), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderWalk)->Unit(benchmark::kMillisecond);

// The same walk through ForEach, the cursor held in a register.
void BM_ReaderForEach(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  for (auto _ : state) {
    tlx::Reader reader(program);
    double sum = 0;
    int commands = 0;
    if (reader.ForEach([&](const tlx::Command& command) {
          sum += command.block.Get(tlx::kFieldX);
          ++commands;
          return 0;
        }) != 0) {
      state.SkipWithError("read error");
      break;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
  state.counters["commands/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * (kMoves + 1003), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderForEach)->Unit(benchmark::kMillisecond);

// The whole listing into a file, with a wait bar window on this thread as loading has one.
void BM_Listing(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  platform::ScriptedUiPort port;
  platform::ScopedUi scoped(port);
  shell::SetWaitBarTickPeriod(0);
  shell::ChangeIndication("Generation of the text listing...");
  shell::WaitBarStart();
  const std::string path = "/tmp/kovrane-tlx-bench-" + std::to_string(getpid()) + ".txt";
  for (auto _ : state) {
    if (files::ListTlxTo(program.data(), program.size(), "bench.tlx", path) != 0) {
      state.SkipWithError("listing failed");
      break;
    }
  }
  shell::WaitBarStop();
  shell::DeleterBarrePatientez(true);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

}  // namespace
