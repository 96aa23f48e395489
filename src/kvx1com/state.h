// The library's global state, one instance per process: settings the host sets through the
// exports, the times of the last exchange, the run information, and the flags through which
// the streaming thread is started, paused and stopped. Channels live in the serial layer.
//
// Flags shared between threads are atomics polled by their readers (the streamer every
// millisecond); nothing here waits. Everything is constant-initialised and trivially
// destructible, so it is valid before the library's load entry runs and after it unloads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kvx1com/kvx1com.h"

namespace kvx1com {

// The host's records are sixteen and nine 4-byte fields with nothing between them.
static_assert(sizeof(Kvx1UserParams) == 16 * 4);
static_assert(sizeof(Kvx1RunInfo) == 9 * 4);

inline constexpr std::int32_t kDefaultTimeOutFactor = 100;

inline constexpr Kvx1UserParams kDefaultUserParams{
    3000.0f, 250.0f, 300.0f,  // vmax mm/min, accmax mm/s², ss_speed mm/min
    0.0f,    0.0f,   0.0f,    // start position, mm
    0.0f,    0.0f,   0.0f,    // offsets, mm
    5,       1600,            // X: mm and steps per revolution
    5,       1600,            // Y
    5,       1600,            // Z
    0};                       // t_broche, ms

// Debug-map bits.
inline constexpr std::int32_t kDebugStatistics = 1 | 2 | 4 | 8;  // any of them: dry runs
inline constexpr std::int32_t kDebugTrace = 2;
inline constexpr std::int32_t kDebugRawLog = 4;
inline constexpr std::int32_t kDebugEchoSent = 16;
inline constexpr std::int32_t kDebugEchoReceived = 32;

// The pause handshake between an immediate command and the streamer.
inline constexpr int kPauseNone = 0;       // streaming
inline constexpr int kPauseRequested = 1;  // set by the command
inline constexpr int kPauseGranted = 2;    // set by the streamer between two exchanges

struct StreamingFlags {
  std::atomic<int> streaming{0};  // 1 while streaming is wanted
  std::atomic<int> stop{0};       // 1 asks the streamer to leave its loop
  std::atomic<int> pause{kPauseNone};
};

struct LibraryState {
  std::atomic<void*> module_instance{nullptr};
  std::atomic<std::int32_t> last_port{0};
  std::atomic<std::int32_t> time_out_factor{kDefaultTimeOutFactor};
  std::atomic<std::int32_t> last_process_time_ms{0};
  std::atomic<std::int32_t> last_dialog_time_ms{0};
  std::atomic<std::int32_t> debug_map{0};
  StreamingFlags streaming;

  // Set and read on the host's thread (the conversion runs there too).
  Kvx1UserParams user_params = kDefaultUserParams;

  std::mutex run_info_mutex;  // guards run_info: written by the streamer, read by the host
  Kvx1RunInfo run_info{};
};

LibraryState& State();

// The parameters as the library stores them: vmax at least 1, accmax at least 10, no axis with
// 0 millimetres or steps per revolution.
Kvx1UserParams LimitUserParams(const Kvx1UserParams& params);
// The message listing of vq_Set_User_Param, one "name value" per line.
std::string UserParamsListing(const Kvx1UserParams& params);

// Process attach: every setting back to its default.
void ResetState(void* module_instance);

// Asks the streamer to leave its loop: stop flag set, streaming flag cleared, and the pause
// marked as granted so that no immediate command waits for a streamer that has gone.
void RequestStreamerStop();

Kvx1RunInfo RunInfoSnapshot();

// Milliseconds of the steady clock, the time base of every duration the library measures.
std::int64_t TickMs();

}  // namespace kvx1com
