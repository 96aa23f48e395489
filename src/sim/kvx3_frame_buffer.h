// The simulated KVX3 board's frame buffer and the machine it drives: buffered frames are queued
// as they arrive and executed in order against machine time, so that positions, the pending
// count and the moving flag evolve as the program expects from a real board. The buffer knows
// nothing of the line or of time sources; the simulator decides how much machine time elapses,
// and a check it installs decides where a move must end short of its target.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "link/kvx3_wire.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::sim {

// One buffered frame as decoded from the line. Move segments keep one field per mask bit, in
// bit order (absent bits are left 0); every other family keeps its single value in field[0].
// The bytes as received and the frame's number go with it into the log of executed frames.
struct Kvx3Frame {
  std::uint8_t code = 0;
  std::uint8_t mask = 0;
  std::array<std::int64_t, 8> field{};
  std::int64_t number = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kvx3::kMaxFrameBytes> bytes{};
};

// Why a move ended short of its target. The board then drops the rest of its buffer.
enum class MoveStop { kNone, kTravelLimit, kRestrictionZone, kProbe };

struct StopPoint {
  std::array<double, 5> at{};  // where the machine stops, on the move's path
  MoveStop reason = MoveStop::kNone;
};

// Looks at a move's straight path as it begins (positions in mm and radians): where it must
// end short, if anywhere.
using MoveCheck = std::function<std::optional<StopPoint>(const std::array<double, 5>& from,
                                                          const std::array<double, 5>& to)>;

class Kvx3FrameBuffer {
 public:
  explicit Kvx3FrameBuffer(std::uint32_t internal_frequency_hz = 10000);
  void set_internal_frequency(std::uint32_t hz) { internal_frequency_hz_ = hz > 0 ? hz : 1; }

  int pending() const { return count_; }
  bool full() const { return count_ == kvx3::kFrameBufferSize; }
  // A move or a dwell has started and is not finished.
  bool in_progress() const { return started_; }
  std::int64_t executed() const { return executed_; }
  // The frames executed to their end, oldest first; the oldest are dropped beyond kLogSize.
  static constexpr std::size_t kLogSize = 200'000;
  const std::deque<ExecutedFrame>& log() const { return log_; }
  // Machine time in seconds: it passes at the speed factor whatever the mode, and at speed
  // factor 0 only by what the frames executed take.
  double clock() const { return clock_; }
  // Machine time passing while the board does not execute.
  void Wait(double seconds) { clock_ += seconds; }

  // False when the buffer is full (nothing is stored then).
  bool Push(const Kvx3Frame& frame);
  // Drops every frame; a move in progress stops where it is.
  void Discard();
  // The feed that segments without a feed field use (the resume point sets it after a pause).
  void SetFeed(double mm_per_s) { feed_ = mm_per_s; }
  void set_move_check(MoveCheck check) { check_ = std::move(check); }

  // Executes frames for `seconds` of machine time (infinity: everything buffered), moving
  // state->position and applying the frames' other effects to *state. Returns why a move
  // ended short in this run (the buffer is empty then), or kNone.
  MoveStop Run(double seconds, Kvx3State* state);

 private:
  enum class Kind { kInstant, kMove, kDwell, kStopped };
  // Begins the front frame: applies an instantaneous frame, or sets up a move or dwell.
  Kind Begin(const Kvx3Frame& frame, Kvx3State* state);
  MoveStop Execute(double* budget, Kvx3State* state);
  // Logs the front frame as executed and drops it.
  void PopFront();

  double internal_frequency_hz_;  // dwell ticks per second
  std::array<Kvx3Frame, kvx3::kFrameBufferSize> ring_{};
  int head_ = 0;
  int count_ = 0;
  std::int64_t executed_ = 0;
  std::deque<ExecutedFrame> log_;
  double clock_ = 0;
  double started_at_ = 0;  // when the front frame began

  // The frame in progress (move or dwell).
  bool started_ = false;
  Kind kind_ = Kind::kInstant;
  std::array<double, 5> from_{};
  std::array<double, 5> to_{};
  double length_ = 0;      // mm along the path (rotations weighted by their radius)
  double done_ = 0;        // mm travelled so far
  double dwell_left_ = 0;  // seconds
  MoveStop stop_ = MoveStop::kNone;  // the move in progress ends short, for this reason
  MoveCheck check_;

  // Carried from segment to segment, as the board does: absent fields keep the last value.
  double feed_ = 0;            // mm/s
  double radius_squared_ = 5;  // mm^2, the smallest A radius the program ever sends
};

}  // namespace kovrane::sim
