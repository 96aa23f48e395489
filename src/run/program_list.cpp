#include "run/program_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "link/protocol.h"
#include "link/session.h"
#include "run/run_state.h"
#include "shell/error_codes.h"
#include "shell/format.h"
#include "shell/message_box.h"

namespace kovrane::run {
namespace {

using namespace kvx3;
using link::FrameSource;

constexpr double kCRadiusSquared = kCAxisRadiusMm * kCAxisRadiusMm;  // 52900 mm^2
constexpr double kMinRadiusSquared = 5;
constexpr double kDurationMargin = 1.1;    // the board never reaches the feed at once
constexpr double kRadiansToDegrees = 57.29577951308232;

int Append(const FrameSource& frame, int order_number, int duration_ms) {
  return link::KVX1BuildFrame(frame, &link::ProgramList(), order_number, duration_ms, false);
}

int AppendValue(std::uint8_t code, std::uint32_t value, int duration_ms = 0) {
  FrameSource frame;
  frame.code = code;
  frame.value = value;
  return Append(frame, Builder().order_number, duration_ms);
}

// A segment's geometry.
//
// The feed applies along the path: the linear axes' distance, a turn of A counted along a
// circle of radius r about the A axis and a turn of C along the table's 230 mm radius:
//   length = sqrt(dx² + dy² + dz² + r²·da² + 230²·dc²)
// with r² = Y² + Z² of the target for a G1 (the tool's distance from the A axis) and the
// session's A radius for a G0. The board derives A's speed from the same r², which the frame
// carries.
struct Segment {
  std::array<double, 5> delta{};  // target - previous, per axis
  double linear_sq = 0;           // dx² + dy² + dz²
  double radius_sq = 0;           // r²
  double length = 0;
};

// Where the move starts: on the first move an unknown coordinate starts at the target (A and C
// at 0 when the target does not know them either). Then the segment's geometry. 410 when a
// coordinate is still unknown after the first move; 8 when A and C turn together; 393 when one
// turns more than a radian (one segment cannot carry it).
int Measure(SegmentBuilder& b, bool first, bool is_g1, const LoadContext& load, Segment* s) {
  if (!first && std::find(b.previous.begin(), b.previous.end(), kUnknownCoordinate) !=
                    b.previous.end()) {
    return err::kStartPointUnknown;
  }
  for (int axis = 0; axis < 5; ++axis) {
    if (b.previous[axis] == kUnknownCoordinate) {
      if (axis >= 3 && b.target[axis] == kUnknownCoordinate) b.target[axis] = 0;
      b.previous[axis] = b.target[axis];
    } else {
      s->delta[axis] = static_cast<double>(b.target[axis]) - b.previous[axis];
    }
  }
  const double dx = s->delta[0], dy = s->delta[1], dz = s->delta[2];
  const double da = s->delta[3], dc = s->delta[4];
  if (da != 0 && dc != 0) return err::kBothRotaryAxes;
  if (!first && (std::fabs(da) > 1 || std::fabs(dc) > 1)) return err::kRotationTooLarge;
  s->radius_sq = is_g1 ? static_cast<double>(b.target[1]) * b.target[1] +
                             static_cast<double>(b.target[2]) * b.target[2]
                       : load.a_radius_mm * load.a_radius_mm;
  s->linear_sq = dx * dx + dy * dy + dz * dz;
  s->length = std::sqrt(s->radius_sq * da * da + s->linear_sq + kCRadiusSquared * dc * dc);
  return 0;
}

// A G1 that does not move but changes the feed in continuous mode: the previous segment leaves
// at the new feed (7, with the debugging message, when it cannot).
int ChangeFeedWithoutMove(const SegmentBuilder& b) {
  if (b.programmed_feed_mm_min == b.frame_feed_mm_min) return 0;
  const int result = KVX1PatchExitSpeed(b.programmed_feed_mm_min / 60.0);
  if (result == err::kNoExitSpeed) {
    shell::MessageBox(shell::FormatText(
        "Rank%i,bG1NotG0 %i,X %f,Y %f,Z %f,A %f,C %f,LSeg%f,VMmMin %f",
        {link::ProgramList().count, 1, static_cast<double>(b.target[0]),
         static_cast<double>(b.target[1]), static_cast<double>(b.target[2]),
         b.target[3] * kRadiansToDegrees, b.target[4] * kRadiansToDegrees, 0.0,
         static_cast<double>(b.frame_feed_mm_min)}));
  }
  return result;
}

// The frame's feed in mm/min: a G1's programmed feed (carried only when it changed); a G0 at
// the Z rapid when Z moves (or on the first move), else the XY rapid, else A's or C's maximum
// speed on its radius (always carried).
double SegmentFeed(const SegmentBuilder& b, const Segment& s, bool is_g1, bool first,
                   const LoadContext& load, bool* carries_feed) {
  if (is_g1) {
    *carries_feed = b.programmed_feed_mm_min != b.frame_feed_mm_min;
    return b.programmed_feed_mm_min;
  }
  *carries_feed = true;
  if (s.delta[2] != 0 || first) return load.z_rapid_mm_min;
  if (s.delta[0] != 0 || s.delta[1] != 0) return load.xy_rapid_mm_min;
  if (s.delta[3] != 0) return load.a_max_rad_s * load.a_radius_mm * 60;
  if (s.delta[4] != 0) return load.c_max_rad_s * kCAxisRadiusMm * 60;
  return 0;
}

// The rotary axes' speed at that feed. A turns at feed / length × |da|; when that exceeds its
// maximum, a larger r² is sent instead, r² = (feed / A max)² − linear² / da², so that the board
// takes the segment slowly enough for A: 744 when that radius is beyond the C circle, 394 when
// it is under √5 mm. C cannot be slowed that way: too fast is 745. 746/747: no maximum speed.
int CheckRotarySpeed(double feed_mm_min, const LoadContext& load, Segment* s) {
  const double da = s->delta[3], dc = s->delta[4];
  const double feed_mm_s = feed_mm_min / 60;
  if (da != 0) {
    if (load.a_max_rad_s == 0) return err::kMaxSpeedANull;
    if (feed_mm_s / std::sqrt(s->radius_sq * da * da + s->linear_sq) * std::fabs(da) >
        load.a_max_rad_s) {
      const double slowest = feed_mm_s / load.a_max_rad_s;
      s->radius_sq = slowest * slowest - s->linear_sq / (da * da);
      if (s->radius_sq > kCRadiusSquared) return err::kSpeedATooFast;
      if (s->radius_sq < kMinRadiusSquared) return err::kRadiusTooSmall;
    }
  }
  if (dc != 0) {
    if (load.c_max_rad_s == 0) return err::kMaxSpeedCNull;
    if (feed_mm_s / std::sqrt(s->linear_sq + kCRadiusSquared * dc * dc) * std::fabs(dc) >
        load.c_max_rad_s) {
      return err::kSpeedCTooFast;
    }
  }
  return 0;
}

// The move frame: the axes that move (all of them on the first move), r² when A turns, the
// feed when it is carried, and an exit speed of 0 where the machine must stop.
FrameSource MoveFrame(const SegmentBuilder& b, const Segment& s, bool first, bool stops,
                      bool carries_feed, double feed_mm_min) {
  FrameSource frame;
  frame.code = kFrameMove;
  for (int axis = 0; axis < 5; ++axis) {
    if (s.delta[axis] == 0 && !first) continue;
    frame.mask |= static_cast<std::uint8_t>(1 << kAxisMaskBit[axis]);
    frame.wide[kAxisMaskBit[axis]] = link::ToFixed(b.target[axis], kPositionShift);
  }
  if (s.delta[3] != 0) {
    frame.mask |= kMaskRadiusSquared;
    frame.wide[4] = link::ToFixed(std::clamp(s.radius_sq, kMinRadiusSquared, kCRadiusSquared),
                                  kRadiusSquaredShift);
  }
  if (carries_feed) {
    frame.mask |= kMaskFeed;
    frame.narrow[0] = link::ToFixed16(feed_mm_min / 60, kFeedShift);
  }
  if (stops) {
    frame.mask |= kMaskExit;
    frame.narrow[1] = 0;
  }
  return frame;
}

}  // namespace

SegmentBuilder& Builder() { return State().builder; }

int KVX1ResetProgramList(int capacity) {
  RunState& state = State();
  {
    link::MachineGuard guard("KVX1ResetProgramList");
    if (!guard.held()) return err::kCancelled;
    const link::SessionState& session = link::Session();
    LoadContext& load = state.load;
    load.xy_rapid_mm_min = session.speeds.xy_rapid_mm_min;
    load.z_rapid_mm_min = session.speeds.z_rapid_mm_min;
    load.a_radius_mm = session.speeds.a_radius_mm;
    load.a_max_rad_s = session.params.MaxSpeed(3);
    load.c_max_rad_s = session.params.MaxSpeed(4);
    const float frequency = session.params.InternalFrequencyHz();
    load.internal_frequency_hz =
        frequency > 0 ? static_cast<std::uint32_t>(std::min(frequency, 4e9f)) : 0;
  }
  link::FrameList& list = link::ProgramList();
  list.Clear();
  const auto room = static_cast<std::size_t>(std::max(capacity, 1));
  if (list.frames.size() != room && !list.frames.Resize(room)) return err::kNoMemory;
  SegmentBuilder& builder = state.builder;
  builder = SegmentBuilder();
  builder.target.fill(kUnknownCoordinate);
  builder.previous.fill(kUnknownCoordinate);
  return 0;
}

int KVX1AddSegment(bool is_g1, bool continuous, bool* first_move) {
  RunState& state = State();
  SegmentBuilder& b = state.builder;
  const bool first = *first_move;
  Segment segment;
  if (const int error = Measure(b, first, is_g1, state.load, &segment)) return error;
  if (segment.length == 0 && !first) {
    return is_g1 && continuous ? ChangeFeedWithoutMove(b) : 0;
  }
  if (!first) b.path_length_mm += segment.length;

  bool carries_feed = false;
  const double feed_mm_min = SegmentFeed(b, segment, is_g1, first, state.load, &carries_feed);
  if (carries_feed) b.frame_feed_mm_min = static_cast<float>(feed_mm_min);
  const double duration =
      feed_mm_min > 0 ? segment.length * kDurationMargin / feed_mm_min * 60000 : 0;
  const int duration_ms = static_cast<int>(std::min(duration, 2147483647.0));
  // A segment too fast for a rotary axis is still appended; the caller stops on the error.
  const int result = CheckRotarySpeed(feed_mm_min, state.load, &segment);
  const FrameSource frame =
      MoveFrame(b, segment, first, !is_g1 || !continuous, carries_feed, feed_mm_min);
  if (const int error = Append(frame, b.order_number, duration_ms)) return error;
  *first_move = false;
  return result;
}

int KVX1AddSpindleSpeed(double rpm) {
  return AppendValue(kFrameSpindleSpeed, link::ToFixed16(rpm, 0));
}

int KVX1AddTool(int tool) { return AppendValue(kFrameTool, static_cast<std::uint8_t>(tool)); }

int KVX1AddReturnToZero(int axis_mask) {
  return AppendValue(kFrameReturnToZero, static_cast<std::uint8_t>(axis_mask));
}

int KVX1AddDwell(double duration_ms) {
  const int ms = static_cast<int>(std::clamp(duration_ms, 0.0, 2147483647.0));
  return AppendValue(kFrameDwell, link::DwellTicks(State().load.internal_frequency_hz, duration_ms),
                     ms);
}

int KVX1AddFlag(bool on) { return AppendValue(kFrameFlag, on ? 1 : 0); }

int KVX1PatchExitSpeed(double speed_mm_s) {
  link::FrameList& list = link::ProgramList();
  if (list.count == 0) return err::kNoExitSpeed;
  link::FrameRecord& last = list.frames[static_cast<std::size_t>(list.count - 1)];
  if (last.bytes[0] > 3 || (last.bytes[1] & kMaskExit)) return err::kNoExitSpeed;
  // The exit field comes last: it takes the checksum's place and the checksum follows it.
  const std::uint16_t value = link::ToFixed16(speed_mm_s, kExitShift);
  const int at = last.length - 1;
  last.bytes[1] |= kMaskExit;
  last.bytes[at] = static_cast<std::uint8_t>(value);
  last.bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  last.length += 2;
  last.bytes[last.length - 1] = Checksum(last.bytes, last.length - 1);
  return 0;
}

}  // namespace kovrane::run
