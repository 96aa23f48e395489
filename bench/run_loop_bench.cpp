// The machining run loop against the simulated board, through the headless owner as kovrane-cli
// runs it. Two questions: how close to the 38400 bit/s line's ceiling the loop streams a program
// of short moves when the board is never the one waiting (its flow control, pacing sleeps and
// run-information queries all cost line time), and how much CPU the worker burns while the
// board works through a well-filled buffer of long moves, with the board in a process of its
// own so that only our side is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board_session.h"
#include "link/protocol.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "run/program_list.h"
#include "run/run_owner.h"
#include "sim/kvx3_default_machine.h"
#include "sim/kvx3_simulator.h"

namespace {

using namespace kovrane;

constexpr int kBaud = 38400;
constexpr double kBitsPerByte = 11;
constexpr int kReplyBytes = 4;  // ACK, the pending count (two bytes), their sum

// `moves` cuts of `step_mm` along X at `feed_mm_min`, back and forth in rows 0.5 mm apart,
// after a rapid to the start. With `surface`, Y and Z also move by 0.01 mm at every cut, as on
// a finishing pass over a 3-D surface, so that every frame carries the three axes. Returns 0 or
// the builder's error.
int BuildProgram(int moves, float step_mm, float feed_mm_min, int steps_per_row,
                 bool surface = false) {
  if (const int error = run::KVX1ResetProgramList(moves + 16)) return error;
  run::SegmentBuilder& builder = run::Builder();
  bool first = true;
  builder.programmed_feed_mm_min = feed_mm_min;
  builder.target = {100, -100, -1, 0, 0};
  if (const int error = run::KVX1AddSegment(false, false, &first)) return error;
  builder.previous = builder.target;
  for (int i = 0; i < moves; ++i) {
    const int row = i / steps_per_row;
    const int step = i % steps_per_row + 1;
    const int along = row % 2 == 0 ? step : steps_per_row - step;
    builder.order_number = i + 1;
    builder.target[0] = 100 + static_cast<float>(along) * step_mm;
    builder.target[1] = -100 - static_cast<float>(row % 400) * 0.5f;
    if (surface) {
      builder.target[1] -= 0.01f * static_cast<float>(i % 2);
      builder.target[2] = -1 - 0.01f * static_cast<float>(i % 2);
    }
    if (const int error = run::KVX1AddSegment(true, true, &first)) return error;
    builder.previous = builder.target;
  }
  return 0;
}

// Starts the run and serves its owner to the end, calling `watch` with the progress every
// 5 ms. Empty, or what went wrong.
std::string Run(run::RunOwner& owner, const std::function<void(const run::RunProgress&)>& watch) {
  if (owner.Start(run::RunJob{}) != 0) return "the worker did not start";
  if (owner.Wait([&] { watch(owner.Progress()); }, 5) != run::RunOwner::Outcome::kEnded) {
    return "the run suspended itself";
  }
  if (owner.result() != 0) return "the run ended with " + std::to_string(owner.result());
  return "";
}

// (a) Short moves streamed on a paced line to a board in real time: each 0.05 mm cut at 20 mm/s
// lasts 2.5 ms, so the board could take 400 frames a second, above what the line carries. (A
// board running faster than real time would defeat the loop's pacing, which sleeps by the
// motion time the board holds.) Timed from the first frame sent to the last.
void BM_RunLoopPaced38400(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bench::BoardWorkspace workspace("run-bench");
    sim::Kvx3Simulator board;
    sim::Kvx3Options options;
    options.pace = true;
    options.baud = kBaud;
    options.bits_per_byte = static_cast<int>(kBitsPerByte);
    options.speed_factor = 1;
    if (board.Start(options) != 0 || bench::ConnectDemoSession(board.device_path()) != 0) {
      state.SkipWithError("no session with the simulated board");
      return;
    }
    if (BuildProgram(moves, 0.05f, 1200, 400, state.range(1) != 0) != 0) {
      state.SkipWithError("the program could not be built");
      return;
    }
    const link::FrameList& list = link::ProgramList();
    double request_bytes = 0;
    for (int i = 0; i < list.count; ++i) request_bytes += list.frames[i].length;
    request_bytes /= list.count;

    run::RunOwner owner;
    std::int64_t first_ms = -1;
    std::int64_t last_ms = -1;
    int first_sent = 0;
    const std::string failure = Run(owner, [&](const run::RunProgress& progress) {
      if (first_ms < 0 && progress.frames_sent > 0) {
        first_ms = platform::TickMs();
        first_sent = progress.frames_sent;
      }
      if (last_ms < 0 && progress.frames_sent == progress.frame_count) {
        last_ms = platform::TickMs();
      }
    });
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    const double seconds = static_cast<double>(last_ms - first_ms) / 1000.0;
    const double rate = (list.count - first_sent) / seconds;
    const double ceiling = kBaud / kBitsPerByte / (request_bytes + kReplyBytes);
    state.counters["frame_bytes"] = request_bytes;
    state.counters["frames_per_s"] = rate;
    state.counters["ceiling_per_s"] = ceiling;
    state.counters["fraction_of_ceiling"] = rate / ceiling;
  }
}
// Moves along X alone, and moves of the three axes.
BENCHMARK(BM_RunLoopPaced38400)
    ->Args({3000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// kvx3-sim started on its own pseudo-terminal; the destructor stops it.
class SimProcess : public platform::RunningProgram {
 public:
  // The device it serves, or empty when it did not start.
  std::string Start(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {KVX3_SIM_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    if (RunningProgram::Start(argv) != 0) return "";
    const std::string prefix = "kvx3-sim: serving on ";
    std::string line = ReadLine(10000);
    if (line.rfind(prefix, 0) != 0 || line.back() != '\n') return "";
    line.pop_back();
    return line.substr(prefix.size());
  }
};

// (b) Moves of 10 s each (100 mm at 10 mm/s) on a board in real time. Once the board runs, the
// loop tops the buffer up by one frame per pacing sleep (at most 100 ms), so filling all 511
// places would take close to a minute; the worker does the same at 100 frames pending, with
// 1000 s of motion buffered, as at 511. The window opens there and lasts `kWindowMs`; the run
// is then stopped. The CPU time of this process over the window, in percent of one core.
constexpr int kWindowPending = 100;
constexpr std::int64_t kWindowMs = 12000;

void BM_RunLoopDrainCpu(benchmark::State& state) {
  const int moves = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bench::BoardWorkspace workspace("run-bench");
    SimProcess sim;
    const std::string device =
        sim.Start({"--speed", "1", "--pace", "--baud", std::to_string(kBaud)});
    if (device.empty() || bench::ConnectDemoSession(device) != 0) {
      state.SkipWithError("no session with kvx3-sim");
      return;
    }
    if (BuildProgram(moves, 100, 600, 1) != 0) {
      state.SkipWithError("the program could not be built");
      return;
    }
    run::RunOwner owner;
    std::int64_t start_ms = -1;
    std::int64_t end_ms = -1;
    double start_cpu_s = 0;
    double end_cpu_s = 0;
    int pending_at_end = 0;
    const std::string failure = Run(owner, [&](const run::RunProgress& progress) {
      if (end_ms >= 0) return;
      const int pending = progress.frames_sent - progress.frames_done;
      if (start_ms < 0 && pending >= kWindowPending) {
        start_ms = platform::TickMs();
        start_cpu_s = bench::CpuSeconds();
      } else if (start_ms >= 0 && platform::TickMs() - start_ms >= kWindowMs) {
        end_ms = platform::TickMs();
        end_cpu_s = bench::CpuSeconds();
        pending_at_end = pending;
        owner.RequestStop();
      }
    });
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    if (end_ms < 0) {
      state.SkipWithError("the run ended before the window closed");
      return;
    }
    const double wall_s = static_cast<double>(end_ms - start_ms) / 1000.0;
    state.counters["window_s"] = wall_s;
    state.counters["pending_at_end"] = pending_at_end;
    state.counters["cpu_percent_of_core"] = 100.0 * (end_cpu_s - start_cpu_s) / wall_s;
  }
}
BENCHMARK(BM_RunLoopDrainCpu)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
