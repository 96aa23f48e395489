// Waiting for something another thread or process brings about: polled against a deadline
// generous enough for a loaded machine, instead of a sleep that bets on how long it takes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kovrane::test {

// True once `condition` holds; false when it still does not after `patience`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kovrane::test
