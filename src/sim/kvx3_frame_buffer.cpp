#include "sim/kvx3_frame_buffer.h"

#include <cmath>

namespace kovrane::sim {
namespace {

namespace w = kovrane::kvx3;

constexpr double kPositionScale = 1.0 / (1 << w::kPositionShift);
constexpr double kFeedScale = 1.0 / (1 << w::kFeedShift);
constexpr double kRadiusSquaredScale = 1.0 / (1 << w::kRadiusSquaredShift);

// Families of frame codes (code / 4).
constexpr int kFamilyMove = 0;
constexpr int kFamilySpindleSpeed = 1;
constexpr int kFamilyTool = 2;
constexpr int kFamilyDwell = 3;
constexpr int kFamilyReturnToZero = 8;

constexpr int kRadiusBit = 4;
constexpr int kFeedBit = 6;

}  // namespace

Kvx3FrameBuffer::Kvx3FrameBuffer(std::uint32_t internal_frequency_hz)
    : internal_frequency_hz_(internal_frequency_hz > 0 ? internal_frequency_hz : 1) {}

bool Kvx3FrameBuffer::Push(const Kvx3Frame& frame) {
  if (full()) return false;
  ring_[(head_ + count_) % w::kFrameBufferSize] = frame;
  ++count_;
  return true;
}

void Kvx3FrameBuffer::Discard() {
  head_ = 0;
  count_ = 0;
  started_ = false;
  stop_ = MoveStop::kNone;
}

void Kvx3FrameBuffer::PopFront() {
  const Kvx3Frame& frame = ring_[head_];
  if (log_.size() == kLogSize) log_.pop_front();
  ExecutedFrame& entry = log_.emplace_back();
  entry.number = frame.number;
  entry.length = frame.length;
  entry.bytes = frame.bytes;
  entry.started_s = started_at_;
  entry.finished_s = clock_;
  head_ = (head_ + 1) % w::kFrameBufferSize;
  --count_;
  ++executed_;
  started_ = false;
}

Kvx3FrameBuffer::Kind Kvx3FrameBuffer::Begin(const Kvx3Frame& frame, Kvx3State* state) {
  switch (frame.code / 4) {
    case kFamilyMove: {
      if (frame.mask & (1 << kRadiusBit)) {
        radius_squared_ = static_cast<double>(frame.field[kRadiusBit]) * kRadiusSquaredScale;
      }
      if (frame.mask & (1 << kFeedBit)) {
        feed_ = static_cast<double>(frame.field[kFeedBit]) * kFeedScale;
      }
      from_ = state->position;
      to_ = from_;
      for (int axis = 0; axis < 5; ++axis) {
        const int bit = w::kAxisMaskBit[axis];
        if (frame.mask & (1 << bit)) {
          to_[axis] = static_cast<double>(frame.field[bit]) * kPositionScale;
        }
      }
      stop_ = MoveStop::kNone;
      if (check_) {
        if (const std::optional<StopPoint> stop = check_(from_, to_)) {
          to_ = stop->at;
          stop_ = stop->reason;
        }
      }
      const double dx = to_[0] - from_[0], dy = to_[1] - from_[1], dz = to_[2] - from_[2];
      const double da = to_[3] - from_[3], dc = to_[4] - from_[4];
      length_ = std::sqrt(radius_squared_ * da * da + dx * dx + dy * dy + dz * dz +
                          w::kCAxisRadiusMm * w::kCAxisRadiusMm * dc * dc);
      done_ = 0;
      // A segment without length, or without any feed yet, cannot be timed: it is reached at once.
      if (length_ <= 0 || feed_ <= 0) {
        state->position = to_;
        return stop_ == MoveStop::kNone ? Kind::kInstant : Kind::kStopped;
      }
      return Kind::kMove;
    }
    case kFamilySpindleSpeed:
      state->spindle_speed = static_cast<int>(frame.field[0]);
      state->spindle_rpm = state->spindle_speed;
      return Kind::kInstant;
    case kFamilyTool:
      state->tool = static_cast<int>(frame.field[0]);
      return Kind::kInstant;
    case kFamilyDwell:
      dwell_left_ = static_cast<double>(frame.field[0]) / internal_frequency_hz_;
      return dwell_left_ > 0 ? Kind::kDwell : Kind::kInstant;
    case kFamilyReturnToZero:
      // Mask bit 0 X, 1 Y, 2 Z, 3 A, 4 C.
      for (int axis = 0; axis < 5; ++axis) {
        if (frame.field[0] & (1 << axis)) state->position[axis] = 0;
      }
      return Kind::kInstant;
    default:
      // The on/off flag and the reserved family change nothing the board reports.
      return Kind::kInstant;
  }
}

MoveStop Kvx3FrameBuffer::Run(double seconds, Kvx3State* state) {
  double budget = seconds;
  const MoveStop stop = Execute(&budget, state);
  // What the frames did not use passes all the same (the buffer ran dry, or an override of 0
  // holds the machine); an unbounded budget is only what the frames take.
  if (std::isfinite(budget) && budget > 0) clock_ += budget;
  return stop;
}

// Executes frames while `*budget` seconds last, taking from it and adding to the clock what each
// step uses.
MoveStop Kvx3FrameBuffer::Execute(double* budget_left, Kvx3State* state) {
  double& budget = *budget_left;
  while (count_ > 0) {
    if (!started_) {
      started_at_ = clock_;
      kind_ = Begin(ring_[head_], state);
      if (kind_ == Kind::kStopped) {
        const MoveStop reason = stop_;
        Discard();
        return reason;
      }
      if (kind_ == Kind::kInstant) {
        PopFront();
        continue;
      }
      started_ = true;
    }
    if (budget <= 0) break;
    if (kind_ == Kind::kDwell) {
      if (dwell_left_ <= budget) {
        budget -= dwell_left_;
        clock_ += dwell_left_;
        PopFront();
        continue;
      }
      dwell_left_ -= budget;
      break;
    }
    // A move: the override scales the feed at every instant, so it acts on the rest of a move.
    const double speed = feed_ * state->override_byte / 255.0;
    if (speed <= 0) break;  // override 0: the machine stands still mid-move
    const double needed = (length_ - done_) / speed;
    if (needed <= budget) {
      budget -= needed;
      clock_ += needed;
      state->position = to_;
      if (stop_ != MoveStop::kNone) {
        const MoveStop reason = stop_;
        Discard();
        return reason;
      }
      PopFront();
      continue;
    }
    done_ += speed * budget;
    const double fraction = done_ / length_;
    for (int axis = 0; axis < 5; ++axis) {
      state->position[axis] = from_[axis] + (to_[axis] - from_[axis]) * fraction;
    }
    break;
  }
  return MoveStop::kNone;
}

}  // namespace kovrane::sim
