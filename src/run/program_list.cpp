#include "run/program_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "link/protocol.h"
#include "link/session.h"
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
constexpr int kErrorNoExitSpeed = 7;
constexpr int kErrorBothRotary = 8;
constexpr int kErrorStartUnknown = 410;
constexpr int kErrorRotationTooLarge = 393;
constexpr int kErrorRadiusTooSmall = 394;
constexpr int kErrorASpeed = 744;
constexpr int kErrorCSpeed = 745;
constexpr int kErrorANoSpeed = 746;
constexpr int kErrorCNoSpeed = 747;
constexpr int kErrorNoMemory = 208;

// The session's values for a whole load, read when the list is reset.
struct LoadContext {
  double xy_rapid_mm_min = 0;
  double z_rapid_mm_min = 0;
  double a_radius_mm = 0;
  double a_max_rad_s = 0;
  double c_max_rad_s = 0;
  std::uint32_t internal_frequency_hz = 0;
};
LoadContext g_context;

int Append(const FrameSource& frame, int duration_ms) {
  return link::KVX1BuildFrame(frame, &link::ProgramList(), Builder().order_number, duration_ms,
                              false);
}

int AppendValue(std::uint8_t code, std::uint32_t value, int duration_ms = 0) {
  FrameSource frame;
  frame.code = code;
  frame.value = value;
  return Append(frame, duration_ms);
}

}  // namespace

SegmentBuilder& Builder() {
  static SegmentBuilder builder;
  return builder;
}

int KVX1ResetProgramList(int capacity) {
  {
    link::MachineGuard guard("KVX1ResetProgramList");
    if (!guard.held()) return -1;
    const link::SessionState& session = link::Session();
    g_context.xy_rapid_mm_min = session.speeds.xy_rapid_mm_min;
    g_context.z_rapid_mm_min = session.speeds.z_rapid_mm_min;
    g_context.a_radius_mm = session.speeds.a_radius_mm;
    g_context.a_max_rad_s = session.params.MaxSpeed(3);
    g_context.c_max_rad_s = session.params.MaxSpeed(4);
    const float frequency = session.params.InternalFrequencyHz();
    g_context.internal_frequency_hz =
        frequency > 0 ? static_cast<std::uint32_t>(std::min(frequency, 4e9f)) : 0;
  }
  link::FrameList& list = link::ProgramList();
  list.Clear();
  const auto room = static_cast<std::size_t>(std::max(capacity, 1));
  if (list.frames.size() != room && !list.frames.Resize(room)) return kErrorNoMemory;
  SegmentBuilder& builder = Builder();
  builder = SegmentBuilder();
  builder.target.fill(kUnknownCoordinate);
  builder.previous.fill(kUnknownCoordinate);
  return 0;
}

int KVX1AddSegment(bool is_g1, bool continuous, bool* first_move) {
  SegmentBuilder& b = Builder();
  const bool first = *first_move;
  if (!first && std::find(b.previous.begin(), b.previous.end(), kUnknownCoordinate) !=
                    b.previous.end()) {
    return kErrorStartUnknown;
  }
  std::array<double, 5> delta{};
  for (int axis = 0; axis < 5; ++axis) {
    if (b.previous[axis] == kUnknownCoordinate) {
      if (axis >= 3 && b.target[axis] == kUnknownCoordinate) b.target[axis] = 0;
      b.previous[axis] = b.target[axis];
    } else {
      delta[axis] = static_cast<double>(b.target[axis]) - b.previous[axis];
    }
  }
  const double dx = delta[0], dy = delta[1], dz = delta[2], da = delta[3], dc = delta[4];
  double radius_sq = is_g1 ? static_cast<double>(b.target[1]) * b.target[1] +
                                 static_cast<double>(b.target[2]) * b.target[2]
                           : g_context.a_radius_mm * g_context.a_radius_mm;

  int result = 0;
  if (da != 0 && dc != 0) {
    result = kErrorBothRotary;
  } else if (!first && (std::fabs(da) > 1 || std::fabs(dc) > 1)) {
    result = kErrorRotationTooLarge;
  }
  const double linear_sq = dx * dx + dy * dy + dz * dz;
  const double length = std::sqrt(radius_sq * da * da + linear_sq + kCRadiusSquared * dc * dc);
  if (result) return result;

  if (length == 0 && !first) {
    if (is_g1 && continuous && b.programmed_feed_mm_min != b.frame_feed_mm_min) {
      result = KVX1PatchExitSpeed(b.programmed_feed_mm_min / 60.0);
      if (result == kErrorNoExitSpeed) {
        const link::FrameList& list = link::ProgramList();
        shell::MessageBox(shell::FormatText(
            "Rank%i,bG1NotG0 %i,X %f,Y %f,Z %f,A %f,C %f,LSeg%f,VMmMin %f",
            {list.count, is_g1 ? 1 : 0, static_cast<double>(b.target[0]),
             static_cast<double>(b.target[1]), static_cast<double>(b.target[2]),
             b.target[3] * kRadiansToDegrees, b.target[4] * kRadiansToDegrees, length,
             static_cast<double>(b.frame_feed_mm_min)}));
      }
      return result;
    }
    return 0;
  }
  if (length != 0 && !first) b.path_length_mm += length;

  bool carries_feed = false;
  double speed_mm_min = 0;
  if (is_g1) {
    speed_mm_min = b.programmed_feed_mm_min;
    carries_feed = b.programmed_feed_mm_min != b.frame_feed_mm_min;
  } else {
    carries_feed = true;
    if (dz != 0 || first) {
      speed_mm_min = g_context.z_rapid_mm_min;
    } else if (dx != 0 || dy != 0) {
      speed_mm_min = g_context.xy_rapid_mm_min;
    } else if (da != 0) {
      speed_mm_min = g_context.a_max_rad_s * g_context.a_radius_mm * 60;
    } else if (dc != 0) {
      speed_mm_min = g_context.c_max_rad_s * kCAxisRadiusMm * 60;
    }
  }
  if (carries_feed) b.frame_feed_mm_min = static_cast<float>(speed_mm_min);
  const double duration = speed_mm_min > 0 ? length * kDurationMargin / speed_mm_min * 60000 : 0;
  const int duration_ms = static_cast<int>(std::min(duration, 2147483647.0));

  if (da != 0) {
    const double speed_mm_s = speed_mm_min / 60;
    if (g_context.a_max_rad_s == 0) {
      result = kErrorANoSpeed;
    } else if (speed_mm_s / std::sqrt(radius_sq * da * da + linear_sq) * std::fabs(da) >
               g_context.a_max_rad_s) {
      // A larger radius makes the board take the segment slowly enough for A.
      const double slowest = speed_mm_s / g_context.a_max_rad_s;
      radius_sq = slowest * slowest - linear_sq / (da * da);
      if (radius_sq > kCRadiusSquared) {
        result = kErrorASpeed;
      } else if (radius_sq < kMinRadiusSquared) {
        result = kErrorRadiusTooSmall;
      }
    }
  }
  if (dc != 0 && result == 0) {
    if (g_context.c_max_rad_s == 0) {
      result = kErrorCNoSpeed;
    } else if (speed_mm_min / 60 / std::sqrt(linear_sq + kCRadiusSquared * dc * dc) *
                   std::fabs(dc) >
               g_context.c_max_rad_s) {
      result = kErrorCSpeed;
    }
  }

  FrameSource frame;
  frame.code = kFrameMove;
  for (int axis = 0; axis < 5; ++axis) {
    if (delta[axis] == 0 && !first) continue;
    frame.mask |= static_cast<std::uint8_t>(1 << kAxisMaskBit[axis]);
    frame.wide[kAxisMaskBit[axis]] = link::ToFixed(b.target[axis], kPositionShift);
  }
  if (da != 0) {
    frame.mask |= kMaskRadiusSquared;
    frame.wide[4] = link::ToFixed(std::clamp(radius_sq, kMinRadiusSquared, kCRadiusSquared),
                                  kRadiusSquaredShift);
  }
  if (carries_feed) {
    frame.mask |= kMaskFeed;
    frame.narrow[0] = link::ToFixed16(speed_mm_min / 60, kFeedShift);
  }
  if (!is_g1 || !continuous) {
    frame.mask |= kMaskExit;
    frame.narrow[1] = 0;
  }
  if (const int error = Append(frame, duration_ms)) return error;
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
  return AppendValue(kFrameDwell, link::DwellTicks(g_context.internal_frequency_hz, duration_ms),
                     ms);
}

int KVX1AddFlag(bool on) { return AppendValue(kFrameFlag, on ? 1 : 0); }

int KVX1PatchExitSpeed(double speed_mm_s) {
  link::FrameList& list = link::ProgramList();
  if (list.count == 0) return kErrorNoExitSpeed;
  link::FrameRecord& last = list.frames[static_cast<std::size_t>(list.count - 1)];
  if (last.bytes[0] > 3 || (last.bytes[1] & kMaskExit)) return kErrorNoExitSpeed;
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
