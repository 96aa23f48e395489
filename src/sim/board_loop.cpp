// The serving thread of a simulated board.
#include "sim/board_loop.h"

#include <sys/prctl.h>

#include <cerrno>

namespace kovrane::sim {

BoardLoop::~BoardLoop() { Stop(); }

int BoardLoop::Start(std::mutex* board_mutex, Nanos byte_ns, Step step) {
  if (serving_) return EBUSY;
  if (const int error = line_.Open(byte_ns); error != 0) return error;
  path_ = line_.device_path();
  board_mutex_ = board_mutex;
  step_ = std::move(step);
  stop_requested_ = false;
  if (const int error = thread_.Start([this](platform::WorkerThread&) { Serve(); }); error != 0) {
    line_.Close();
    return error;
  }
  serving_ = true;
  return 0;
}

void BoardLoop::Stop() {
  if (!serving_) return;
  stop_requested_ = true;
  line_.Wake();
  thread_.Join();
  line_.Close();
  serving_ = false;
}

void BoardLoop::Serve() {
  // Byte times at the usual baud rates are a fraction of a millisecond: keep the kernel from
  // stretching our sleeps by its default slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  while (!stop_requested_.load(std::memory_order_relaxed)) {
    const Nanos now = NowNs();
    std::optional<Nanos> wake;
    {
      std::lock_guard lock(*board_mutex_);
      wake = step_(now);
    }
    if (!wake) return;
    line_.Wait(*wake);
  }
}

}  // namespace kovrane::sim
