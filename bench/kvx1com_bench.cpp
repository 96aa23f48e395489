// KVX1COM's TLX conversion on a generated program of a million moves: the host's path
// (pre-count, table sized for the program, conversion) and the conversion alone into a table
// already sized, in packets per second, with the resident memory the table adds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvx1com/converter.h"
#include "kvx1com/packet_table.h"
#include "kvx1com/state.h"
#include "tlx/writer.h"
#include "memory.h"

namespace {

namespace tlx = kovrane::tlx;

constexpr int kMoves = 1000000;

// A surfacing zig-zag: 40 mm passes along X (trapezoids), 0.5 mm steps in Y between them (too
// short to reach the feed: triangles), a rapid retract now and then, the feed changing every
// 1000 moves.
const std::vector<std::uint8_t>& Program() {
  static const std::vector<std::uint8_t> program = [] {
    std::vector<std::uint8_t> out;
    tlx::Writer writer(&out);
    float y_mm = 0;
    for (int i = 0; i < kMoves; ++i) {
      if (i % 1000 == 0) writer.FeedRate(static_cast<float>(600 + (i / 1000) % 20 * 150));
      tlx::AxisBlock block;
      if (i % 2 == 0) {
        block.Set(tlx::kFieldX, (i / 2) % 2 == 0 ? 40.0f : 0.0f);
      } else {
        y_mm += 0.5f;
        if (y_mm > 100) y_mm = 0;
        block.Set(tlx::kFieldY, y_mm);
      }
      if (i % 500 == 499) block.Set(tlx::kFieldZ, (i / 500) % 2 == 0 ? -5.0f : 0.0f);
      writer.Move(i % 500 == 499 ? tlx::kRapidMove : tlx::kFeedMove, block);
    }
    writer.EndOfProgram();
    return out;
  }();
  return program;
}

void Report(benchmark::State& state, std::int32_t packets, double rss_before_mb) {
  const double table_mb = static_cast<double>(kvx1com::Packets().entries.size()) *
                          sizeof(kvx1com::PacketEntry) / (1024.0 * 1024.0);
  state.counters["packets"] = packets;
  state.counters["packets_per_s"] = benchmark::Counter(
      static_cast<double>(packets), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["moves_per_s"] =
      benchmark::Counter(kMoves, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["program_MB"] = static_cast<double>(Program().size()) / (1024.0 * 1024.0);
  state.counters["table_MB"] = table_mb;
  state.counters["rss_added_MB"] = kovrane::bench::CurrentRssMb() - rss_before_mb;
  state.counters["maxrss_MB"] = kovrane::bench::MaxRssMb();
}

// What a host does: vq_Precomp.
void BM_PrecompileMillionMoves(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  kvx1com::Packets().Reset(kvx1com::kInitialPacketRoom);
  kvx1com::Packets().entries.shrink_to_fit();
  const double rss_before_mb = kovrane::bench::CurrentRssMb();
  std::int32_t packets = 0;
  for (auto _ : state) {
    packets = kvx1com::PrecompileTlx(program.data(), program.size(), false);
    if (packets < 0) {
      state.SkipWithError(("conversion failed: " + std::to_string(packets)).c_str());
      return;
    }
  }
  Report(state, packets, rss_before_mb);
}
BENCHMARK(BM_PrecompileMillionMoves)->Unit(benchmark::kMillisecond);

// The conversion alone, into a table sized beforehand.
void BM_ConvertMillionMoves(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  const double rss_before_mb = kovrane::bench::CurrentRssMb();
  const std::int64_t room = kvx1com::PrecountPackets(program.data(), program.size(), false);
  kvx1com::Packets().Reset(static_cast<int>(room) + 1);
  std::int32_t packets = 0;
  for (auto _ : state) {
    packets = kvx1com::ConvertTlx(program.data(), program.size(), false);
    if (packets < 0) {
      state.SkipWithError(("conversion failed: " + std::to_string(packets)).c_str());
      return;
    }
  }
  Report(state, packets, rss_before_mb);
}
BENCHMARK(BM_ConvertMillionMoves)->Unit(benchmark::kMillisecond);

// The pre-count alone: one walk, no packets.
void BM_PrecountMillionMoves(benchmark::State& state) {
  const std::vector<std::uint8_t>& program = Program();
  std::int64_t count = 0;
  for (auto _ : state) {
    count = kvx1com::PrecountPackets(program.data(), program.size(), false);
    benchmark::DoNotOptimize(count);
  }
  state.counters["moves_per_s"] =
      benchmark::Counter(kMoves, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["count"] = static_cast<double>(count);
}
BENCHMARK(BM_PrecountMillionMoves)->Unit(benchmark::kMillisecond);

}  // namespace
