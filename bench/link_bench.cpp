// Streaming a program to the simulated board: how close to the line's ceiling the exchange
// comes when bytes are paced as on a real 38400 bit/s line, and how many exchanges per second
// it manages when nothing paces them (our own cost per frame).
#include <benchmark/benchmark.h>

#include "link/com.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "sim/kvx3_simulator.h"

namespace {

using namespace kovrane;
using namespace kovrane::kvx3;

// A typical contour step: X, Y, Z targets, feed and exit speed (19 bytes).
void BuildProgram(int frames) {
  link::FrameList& list = link::ProgramList();
  list.Clear();
  for (int i = 0; i < frames; ++i) {
    link::FrameSource move;
    move.code = kFrameMove;
    move.mask = kMaskX | kMaskY | kMaskZ | kMaskFeed | kMaskExit;
    move.wide[0] = link::ToFixed((i % 200) * 0.05, kPositionShift);
    move.wide[1] = link::ToFixed((i % 150) * -0.05, kPositionShift);  // Y runs negative
    move.wide[2] = link::ToFixed(-1.0, kPositionShift);
    move.narrow[0] = static_cast<std::uint16_t>(link::ToFixed(40.0, kFeedShift));
    move.narrow[1] = static_cast<std::uint16_t>(link::ToFixed(20.0, kExitShift));
    link::KVX1BuildFrame(move, &list, i + 1, 1, false);
  }
}

// Streams the program list; returns the seconds it took, or a negative value on failure.
double Stream(benchmark::State& state, const sim::Kvx3Options& options, int frames) {
  sim::Kvx3Simulator board;
  if (board.Start(options) != 0) {
    state.SkipWithError("the simulated board did not start");
    return -1;
  }
  link::SetComDevicePath(1, board.device_path());
  if (link::ComOpen(1, options.baud, 8, link::kTwoStopBits, link::kNoParity, false, false) != 0 ||
      link::Imm_StartKVX1() != 0) {
    state.SkipWithError("the line did not open");
    return -1;
  }
  BuildProgram(frames);
  link::FrameList& list = link::ProgramList();
  std::uint8_t reply[link::kReplyBufferSize];
  const std::int64_t start = platform::TickMs();
  while (list.send_index < list.count) {
    const int result = link::KVX1Exchange(nullptr, reply, false);
    if (result == 265) continue;  // full: offer the frame again
    if (result != 0) {
      state.SkipWithError(("exchange failed: " + std::to_string(result)).c_str());
      break;
    }
    ++list.send_index;
  }
  const double seconds = (platform::TickMs() - start) / 1000.0;
  link::ComClose();
  return seconds;
}

void BM_StreamPaced38400(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  sim::Kvx3Options options;
  options.pace = true;
  options.baud = 38400;
  options.bits_per_byte = 11;
  options.speed_factor = 0;  // the board empties its buffer at once: the line is the limit
  for (auto _ : state) {
    const double seconds = Stream(state, options, frames);
    if (seconds <= 0) return;
    const int frame_bytes = link::ProgramList().frames[0].length;
    const double ceiling = 38400.0 / (11.0 * (frame_bytes + 4));
    const double rate = frames / seconds;
    state.counters["frame_bytes"] = frame_bytes;
    state.counters["frames_per_s"] = rate;
    state.counters["ceiling_per_s"] = ceiling;
    state.counters["fraction_of_ceiling"] = rate / ceiling;
  }
}
BENCHMARK(BM_StreamPaced38400)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_StreamUnpaced(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  sim::Kvx3Options options;
  options.speed_factor = 0;
  for (auto _ : state) {
    const double seconds = Stream(state, options, frames);
    if (seconds <= 0) return;
    state.counters["exchanges_per_s"] = frames / seconds;
  }
}
BENCHMARK(BM_StreamUnpaced)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
