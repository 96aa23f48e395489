// Pieces both simulated boards keep the same way: a fault rule with its own random sequence (so
// a seed replays the same faults), and the log of the last requests tests read back, with the
// time each arrived.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovrane::sim {

// A fault rule as the board holds it, with the generator its probability draws from.
template <typename Rule>
struct RuleSlot {
  Rule rule;
  std::uint64_t generator;

  // The next number in [0, 1) of the rule's sequence (splitmix64).
  double Draw() {
    std::uint64_t z = (generator += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
};

// A request as the board received it: its number (1 = the first since the board started, so a
// gap shows that older ones fell out of the log) and when it was complete.
struct TimedRequest {
  std::int64_t number = 0;
  std::chrono::steady_clock::time_point received;
  std::vector<std::uint8_t> bytes;
};

// The last kSize requests received, whole, oldest first.
class RequestLog {
 public:
  static constexpr std::size_t kSize = 1000;

  void Add(const std::uint8_t* bytes, std::size_t count) {
    TimedRequest& entry = entries_[next_];
    entry.number = ++received_;
    entry.received = std::chrono::steady_clock::now();
    entry.bytes.assign(bytes, bytes + count);
    next_ = (next_ + 1) % kSize;
    count_ = std::min(count_ + 1, kSize);
  }

  std::vector<std::vector<std::uint8_t>> Entries() const {
    std::vector<std::vector<std::uint8_t>> result;
    result.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) result.push_back(At(i).bytes);
    return result;
  }

  // Those numbered above `after`.
  std::vector<TimedRequest> TimedEntries(std::int64_t after) const {
    std::vector<TimedRequest> result;
    for (std::size_t i = 0; i < count_; ++i) {
      if (At(i).number > after) result.push_back(At(i));
    }
    return result;
  }

  std::int64_t received() const { return received_; }

 private:
  const TimedRequest& At(std::size_t i) const {
    return entries_[(next_ + kSize - count_ + i) % kSize];
  }

  std::array<TimedRequest, kSize> entries_;
  std::size_t next_ = 0;
  std::size_t count_ = 0;
  std::int64_t received_ = 0;
};

}  // namespace kovrane::sim
