/*
 * Reads the steady clock in whole milliseconds and sleeps for a given span, returning at once for
 * zero or less.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace kovrane::platform {

std::int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kovrane::platform
