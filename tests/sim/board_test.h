// A simulated KVX3 board with the program's end of its line open, and the requests the tests
// send most.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "sim/kvx3_simulator.h"
#include "terminal.h"

namespace kovrane::sim::testing {

inline const Bytes kReadMode = {0x11, 0x00, 0x11};
inline const Bytes kRunInfo = {0x15, 0x00, 0x15};
inline const Bytes kDoor = {0x19, 0x00, 0x19};
inline const Bytes kPos = {0x1D, 0x00, 0x1D};
inline const Bytes kHomingNeeded = {0x21, 0x00, 0x21};
inline const Bytes kStart = {0x0D, 0x01, 0x0E};
inline const Bytes kPause = {0x0D, 0x02, 0x0F};
inline const Bytes kAbort = {0x0D, 0x0C, 0x19};

// ACK, the code echoed, the data and their sum.
inline Bytes Ack(std::uint8_t code, const Bytes& data) {
  Bytes reply = {0x06, code};
  reply.insert(reply.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t b : data) sum += b;
  reply.push_back(static_cast<std::uint8_t>(sum));
  return reply;
}

// Everything at once unless a test needs the clock.
inline Kvx3Options Instant() {
  Kvx3Options options;
  options.speed_factor = 0;
  return options;
}

// A move segment with the given mask and fields in mask-bit order (targets and the square of
// the radius are already scaled; feed and exit speed are 16-bit).
inline Bytes Move(std::uint8_t mask, const std::vector<std::int64_t>& fields) {
  Bytes frame = {0x02, mask};
  std::size_t next = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(mask & (1 << bit))) continue;
    if (bit < 6) {
      Append32(&frame, fields.at(next++));
    } else {
      Append16(&frame, static_cast<std::uint32_t>(fields.at(next++)));
    }
  }
  return WithSum(frame);
}

inline std::int64_t Mm(double mm) { return static_cast<std::int64_t>(mm * (1 << 19)); }
inline std::int64_t Feed(double mm_per_s) { return static_cast<std::int64_t>(mm_per_s * 64); }

// A dwell of `ticks` controller ticks.
inline Bytes Dwell(std::uint32_t ticks) {
  Bytes frame = {0x0E};
  Append32(&frame, ticks);
  return WithSum(frame);
}

// The board of a case, with its own line.
struct Board {
  explicit Board(const Kvx3Options& options) {
    started = sim.Start(options) == 0;
    if (started) line = std::make_unique<Terminal>(sim.device_path());
  }
  Kvx3Simulator sim;
  bool started = false;
  std::unique_ptr<Terminal> line;
};

class BoardTest : public ::testing::Test {
 protected:
  void StartBoard(const Kvx3Options& options = Instant()) {
    ASSERT_EQ(board.Start(options), 0);
    line = std::make_unique<Terminal>(board.device_path());
    ASSERT_TRUE(line->is_open()) << board.device_path();
  }

  Bytes Exchange(const Bytes& request, std::size_t reply_length) {
    return line->Exchange(request, reply_length);
  }

  // The X position read back, in motor pulses.
  std::int32_t PosX() {
    const Bytes reply = Exchange(kPos, 23);
    if (reply.size() != 23) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(reply[2] | (reply[3] << 8) | (reply[4] << 16) |
                                     (static_cast<std::uint32_t>(reply[5]) << 24));
  }

  Kvx3Simulator board;
  std::unique_ptr<Terminal> line;
};

}  // namespace kovrane::sim::testing
