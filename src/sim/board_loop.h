// The life cycle both simulated boards share: Start opens the paced line on a new
// pseudo-terminal and starts one serving thread; each turn of that thread runs the board's step
// under the board's lock, then sleeps on the line until the time the step asked for (or until
// bytes arrive or another thread wakes it); Stop wakes and joins the thread and closes the
// terminal. The board keeps its own state and lock; the line belongs to the serving thread
// while it runs (see paced_line.h).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/thread.h"
#include "sim/paced_line.h"

namespace kovrane::sim {

class BoardLoop {
 public:
  // One turn, under the board's lock: returns when to wake next, or nothing to stop serving
  // (the device has vanished).
  using Step = std::function<std::optional<Nanos>(Nanos now)>;

  BoardLoop() = default;
  ~BoardLoop();  // stops
  BoardLoop(const BoardLoop&) = delete;
  BoardLoop& operator=(const BoardLoop&) = delete;

  // Returns 0, EBUSY while serving, or an errno value (nothing left open then).
  int Start(std::mutex* board_mutex, Nanos byte_ns, Step step);
  void Stop();
  bool serving() const { return serving_; }

  PacedLine& line() { return line_; }
  // The terminal's path, kept after Stop.
  const std::string& device_path() const { return path_; }

 private:
  void Serve();

  PacedLine line_;
  platform::WorkerThread thread_;
  std::atomic<bool> stop_requested_{false};
  bool serving_ = false;
  std::string path_;
  std::mutex* board_mutex_ = nullptr;
  Step step_;
};

}  // namespace kovrane::sim
