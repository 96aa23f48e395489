/*
 * Holds the one state object shared by the host's thread and the streamer, with the operations
 * that treat several of its fields as a unit. Most fields are atomics reached directly through
 * State(); run_info is copied or reset under its mutex. RequestStreamerStop only changes flags, so
 * a caller that needs the thread gone must join it afterwards.
 */
#include "kvx1com/state.h"

#include <charconv>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

namespace kvx1com {
namespace {

constinit LibraryState g_state;
// Nothing to destroy: the library's threads and its unload may still read it at process exit.
static_assert(std::is_trivially_destructible_v<LibraryState>);

// The shortest text that reads back as the same value.
template <typename T>
std::string ShortestText(T value) {
  char buffer[32];
  // No terminator is written, so the length comes from result.ptr: 3000.0f gives the four
  // characters "3000". The buffer exceeds the longest float or 32-bit integer text, so the call
  // cannot run out of room.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

LibraryState& State() { return g_state; }

Kvx1UserParams LimitUserParams(const Kvx1UserParams& params) {
  Kvx1UserParams limited = params;
  // Written as "not at least" so that a NaN takes the limit too.
  if (!(limited.vmax >= 1.0f)) limited.vmax = 1.0f;
  if (!(limited.accmax >= 10.0f)) limited.accmax = 10.0f;
  for (std::int32_t* per_revolution : {&limited.xmm, &limited.xps, &limited.ymm, &limited.yps,
                                       &limited.zmm, &limited.zps}) {
    // Only zero is replaced; negative values pass through unchanged.
    if (*per_revolution == 0) *per_revolution = 1;
  }
  return limited;
}

std::string UserParamsListing(const Kvx1UserParams& params) {
  const std::pair<const char*, float> reals[] = {
      {"vmax", params.vmax},       {"accmax", params.accmax},   {"ss_speed", params.ss_speed},
      {"xstart", params.xstart},   {"ystart", params.ystart},   {"zstart", params.zstart},
      {"xoffset", params.xoffset}, {"yoffset", params.yoffset}, {"zoffset", params.zoffset}};
  const std::pair<const char*, std::int32_t> integers[] = {
      {"xmm", params.xmm}, {"xps", params.xps}, {"ymm", params.ymm},
      {"yps", params.yps}, {"zmm", params.zmm}, {"zps", params.zps},
      {"t_broche", params.t_broche}};
  std::string text;
  for (const auto& [name, value] : reals) {
    text += std::string(name) + " " + ShortestText(value) + "\n";
  }
  for (const auto& [name, value] : integers) {
    text += std::string(name) + " " + ShortestText(value) + "\n";
  }
  // Drops the last line break; both arrays are non-empty, so text is too.
  text.pop_back();
  return text;
}

void ResetState(void* module_instance) {
  LibraryState& s = g_state;
  s.module_instance = module_instance;
  s.last_port = 0;
  s.time_out_factor = kDefaultTimeOutFactor;
  s.last_process_time_ms = 0;
  s.last_dialog_time_ms = 0;
  s.debug_map = 0;
  s.streaming.streaming = 0;
  s.streaming.stop = 0;
  s.streaming.pause = kPauseNone;
  s.user_params = kDefaultUserParams;
  std::lock_guard lock(s.run_info_mutex);
  s.run_info = Kvx1RunInfo{};
}

void RequestStreamerStop() {
  StreamingFlags& flags = g_state.streaming;
  // Both flags are needed: a thread just starting sets stop back to 0, and then the cleared
  // streaming flag still keeps it out of its loop.
  flags.stop = 1;
  flags.streaming = 0;
  flags.pause = kPauseGranted;
}

Kvx1RunInfo RunInfoSnapshot() {
  // The return value is copied before the lock is released, so its fields belong together.
  std::lock_guard lock(g_state.run_info_mutex);
  return g_state.run_info;
}

std::int64_t TickMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace kvx1com
