/*
 * Plans a move around the restriction zones, turns it into frames and has the board run them.
 * KVX1MoveTo copies what it needs of the session, scales A and hands over to a Mover, which takes
 * the zones in use in turn: one that lies in the way makes it send detour legs through its own
 * Move and shifts the start point past the zone. What remains goes out as a straight piece. The
 * legs pass through one shared list, refilled for each, so the idle wait has to come before the
 * first leg and the single start command after the last.
 */
#include "link/positioning.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "config/settings.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "shell/error_codes.h"

namespace kovrane::link {
namespace {

using namespace kvx3;

constexpr double kStartClearanceMm = 0.05;  // a start nearer than this to a zone is refused
constexpr double kEndSnapMm = 0.1;          // an end nearer than this is moved out, or refused
constexpr double kOutsideMm = 0.101;        // how far outside a zone the legs and ends go
constexpr double kInteriorMm = 1e-6;        // a path along a zone's side is not inside it
constexpr double kRotarySpeedTolerance = 1.05;
constexpr int kModePollMs = 20;
// A full buffer is retried while the board drains it; a board that never does is reported.
constexpr int kBufferFullRetryMs = 10'000;

enum Side { kXLow, kXHigh, kYLow, kYHigh };

// What a move needs of the session, read once under MachineLock.
struct MoveContext {
  config::MachineParams params;
  double a_radius_mm = 0;
  std::uint8_t zone_mask = 255;
};

bool OnTravel(const ZoneRectangle& zone, Side side) {
  switch (side) {
    case kXLow: return zone.x_low_on_travel;
    case kXHigh: return zone.x_high_on_travel;
    case kYLow: return zone.y_low_on_travel;
    case kYHigh: return zone.y_high_on_travel;
  }
  return true;
}

bool Inside(const ZoneRectangle& zone, double x, double y) {
  return x >= zone.x_low && x <= zone.x_high && y >= zone.y_low && y <= zone.y_high;
}

// Distance from the point to each side's segment, and the nearest side.
Side NearestSide(const ZoneRectangle& zone, double x, double y, double* distance) {
  // Beyond the ends of a side the distance is taken to its end point. For a zone of 0 to 100 in X
  // and 0 to 50 in Y, (99.95, 20) is 0.05 from the high X side and at least 20 from the others.
  auto segment = [](double along, double low, double high, double across, double line) {
    const double outside = along < low ? low - along : along > high ? along - high : 0.0;
    return std::hypot(outside, across - line);
  };
  const double distances[4] = {
      segment(y, zone.y_low, zone.y_high, x, zone.x_low),
      segment(y, zone.y_low, zone.y_high, x, zone.x_high),
      segment(x, zone.x_low, zone.x_high, y, zone.y_low),
      segment(x, zone.x_low, zone.x_high, y, zone.y_high),
  };
  int nearest = 0;
  for (int side = 1; side < 4; ++side) {
    if (distances[side] < distances[nearest]) nearest = side;
  }
  *distance = distances[nearest];
  return static_cast<Side>(nearest);
}

// Moves the point `kOutsideMm` outside the zone across `side`.
void PushOut(const ZoneRectangle& zone, Side side, double* x, double* y) {
  switch (side) {
    case kXLow: *x = zone.x_low - kOutsideMm; break;
    case kXHigh: *x = zone.x_high + kOutsideMm; break;
    case kYLow: *y = zone.y_low - kOutsideMm; break;
    case kYHigh: *y = zone.y_high + kOutsideMm; break;
  }
}

// Where the straight path from (x0, y0) to (x1, y1) meets the zone: the parameters of entry and
// exit along the path and the sides crossed. False when the path does not pass through the
// zone's interior.
struct Crossing {
  double enter = 0, leave = 1;
  Side entry_side = kXLow, exit_side = kXLow;
  bool leaves = false;  // false: the path ends inside
};

bool FindCrossing(const ZoneRectangle& zone, double x0, double y0, double x1, double y1,
                  Crossing* crossing) {
  const double dx = x1 - x0, dy = y1 - y0;
  double enter = 0, leave = 1;
  Side entry_side = kXLow, exit_side = kXLow;
  bool entered = false, left = false;
  // Each side bounds the parameter from one direction (Liang-Barsky).
  const struct {
    double p, q;
    Side side;
  } bounds[4] = {
      {-dx, x0 - zone.x_low, kXLow},
      {dx, zone.x_high - x0, kXHigh},
      {-dy, y0 - zone.y_low, kYLow},
      {dy, zone.y_high - y0, kYHigh},
  };
  for (const auto& bound : bounds) {
    if (bound.p == 0) {
      if (bound.q < 0) return false;  // parallel and outside
      continue;
    }
    // A negative p means the path crosses this side inward, so the latest such t is the entry; a
    // positive p means outward, and the earliest is the exit. From (-50, 25) to (150, 25) with X 0
    // to 100 and Y 0 to 50, -50 / -200 gives entry 0.25 and 150 / 200 gives exit 0.75.
    const double t = bound.q / bound.p;
    if (bound.p < 0) {
      if (t > enter) {
        enter = t;
        entry_side = bound.side;
        entered = true;
      }
    } else if (t < leave) {
      leave = t;
      exit_side = bound.side;
      left = true;
    }
  }
  // A path that starts within the zone has no entry and counts as no crossing, so AvoidZone has to
  // test the start point first.
  if (enter >= leave || !entered) return false;
  // The rectangle is convex, so when the middle of the crossed stretch lies on a border, none of
  // the stretch is in the interior.
  const double middle = (enter + leave) / 2;
  const double mx = x0 + dx * middle, my = y0 + dy * middle;
  if (mx <= zone.x_low + kInteriorMm || mx >= zone.x_high - kInteriorMm ||
      my <= zone.y_low + kInteriorMm || my >= zone.y_high - kInteriorMm) {
    return false;  // along a side or through a corner only
  }
  *crossing = {enter, leave, entry_side, exit_side, left};
  return true;
}

// Sends the positioning list from its first frame, again on a full buffer.
int SendPositioningList() {
  LinkGuard guard;
  FrameList& list = PositioningList();
  std::uint8_t reply[kReplyBufferSize];
  const std::int64_t full_since_none = -1;
  std::int64_t full_since = full_since_none;
  for (list.send_index = 0; list.send_index < list.count;) {
    const int error = KVX1Exchange(nullptr, reply, true);
    if (error == err::kBufferFull) {
      const std::int64_t now = platform::TickMs();
      // The clock starts at the first refusal and is reset by an accepted frame, so the 10 s limit
      // applies to one frame and not to the whole list.
      if (full_since == full_since_none) full_since = now;
      if (now - full_since > kBufferFullRetryMs) return error;
      platform::SleepMs(kModePollMs);
      continue;
    }
    if (error) return error;
    full_since = full_since_none;
    ++list.send_index;
  }
  return 0;
}

class Mover {
 public:
  explicit Mover(MoveContext context) : context_(std::move(context)) {}

  // `from` and `to` have A already multiplied by the reduction ratio.
  int Move(const Axes& from, Axes to, double feed_mm_s, const MoveOptions& options) {
    Axes delta = Delta(from, to);
    if (std::all_of(delta.begin(), delta.end(), [](double d) { return d == 0; })) return 0;
    if (delta[3] != 0 && delta[4] != 0) return err::kBothRotaryAxes;
    // Nested legs come with no_stop set: ending the board between them would run the detour in
    // pieces or drop it.
    if (!options.no_stop) {
      if (const int error = WaitUntilIdle()) return error;
    }

    Axes start = from;
    int result = 0;
    if (delta[0] != 0 || delta[1] != 0) {
      for (int zone = 1; zone <= 4 && result == 0; ++zone) {
        if (!ZoneInUse(context_.params, context_.zone_mask, zone)) continue;
        result = AvoidZone(zone, feed_mm_s, options, &start, &to);
      }
    }
    if (result == 0) result = SendStraight(start, to, feed_mm_s, options.rotary_speed_factor);

    // A stop at a zone's entry has its leg loaded and is run, yet 376 is still returned so the
    // caller knows the end was not reached. After other errors nothing is started here.
    const bool go = result == 0 || (result == err::kZoneStoppedAtEntry && options.adjust_end);
    if (!options.no_stop && go) {
      if (const int error = Imm_StartKVX1()) return error;
    }
    if (options.wait && go) {
      if (const int error = WaitUntilIdle()) return error;
    }
    return result;
  }

 private:
  static Axes Delta(const Axes& from, const Axes& to) {
    Axes delta{};
    for (int axis = 0; axis < 5; ++axis) delta[axis] = to[axis] - from[axis];
    return delta;
  }

  // Checks the move against one zone; sends the legs of a detour and moves *start past it.
  int AvoidZone(int zone_number, double feed_mm_s, const MoveOptions& options, Axes* start,
                Axes* to) {
    ZoneRectangle zone;
    if (const int error = BuildZoneRectangle(context_.params, zone_number, &zone)) return error;
    double& end_x = (*to)[0];
    double& end_y = (*to)[1];
    if (DistanceToZone(zone, (*start)[0], (*start)[1]) <= kStartClearanceMm) {
      return err::kZoneStartInside;
    }
    if (Inside(zone, end_x, end_y) && !options.adjust_end) return err::kZoneEndInside;
    double border = 0;
    const Side near = NearestSide(zone, end_x, end_y, &border);
    // The distance counts from inside as well: with a side at 100, an end at 99.95 is moved to
    // 100.101. Past a side on the travel there is just the 1 mm strip before the limit, so that
    // end is refused.
    if (border <= kEndSnapMm) {
      if (OnTravel(zone, near)) return err::kZoneEndNearFixedSide;
      if (!options.adjust_end) return err::kZoneEndInside;
      PushOut(zone, near, &end_x, &end_y);
    }

    Crossing crossing;
    if (!FindCrossing(zone, (*start)[0], (*start)[1], end_x, end_y, &crossing)) return 0;
    if (OnTravel(zone, crossing.entry_side)) return err::kZoneEntryOnTravel;

    const double x0 = (*start)[0], y0 = (*start)[1];
    // Gives the point at fraction t, shifted across the side to stand clear of the zone. x0 and y0
    // are saved copies because *start has already moved to the entry when the exit is computed.
    auto on_path = [&](double t, Side side) {
      double x = x0 + (end_x - x0) * t, y = y0 + (end_y - y0) * t;
      PushOut(zone, side, &x, &y);
      return std::pair{x, y};
    };
    MoveOptions leg = options;
    leg.no_stop = true;
    leg.wait = false;
    // The first leg takes Z, A and C to their targets on the way to the zone.
    Axes entry = *to;
    std::tie(entry[0], entry[1]) = on_path(crossing.enter, crossing.entry_side);
    if (const int error = Move(*start, entry, feed_mm_s, leg)) return error;
    *start = entry;
    if (!crossing.leaves) return err::kZoneStoppedAtEntry;
    if (OnTravel(zone, crossing.exit_side)) return err::kZoneExitOnTravel;

    // Around the free corner, where the two free sides meet.
    Axes corner = entry;
    // For zone 1 with its corner at (200, 300) the free sides are X high and Y low, so this point
    // is (200.101, 299.899), diagonally outside the corner.
    corner[0] = zone.x_low_on_travel ? zone.x_high + kOutsideMm : zone.x_low - kOutsideMm;
    corner[1] = zone.y_low_on_travel ? zone.y_high + kOutsideMm : zone.y_low - kOutsideMm;
    Axes exit = entry;
    std::tie(exit[0], exit[1]) = on_path(crossing.leave, crossing.exit_side);
    // Entry and exit lie on the two free sides, so going by way of the corner keeps both legs
    // outside the zone. They move X and Y alone, as the first leg has brought the other axes to
    // their targets.
    if (const int error = Move(entry, corner, feed_mm_s, leg)) return error;
    if (const int error = Move(corner, exit, feed_mm_s, leg)) return error;
    *start = exit;
    return 0;
  }

  // Builds the frames of a straight move and sends them.
  int SendStraight(const Axes& from, const Axes& to, double feed_mm_s, double rotary_factor) {
    const Axes delta = Delta(from, to);
    const bool linear = delta[0] != 0 || delta[1] != 0 || delta[2] != 0;
    const bool a_moves = delta[3] != 0, c_moves = delta[4] != 0;
    if (!linear && !a_moves && !c_moves) return 0;

    // Splits a rotation so that no frame turns more than 1 rad: 2.5 rad gives 3 pieces, 0.4 rad
    // gives 1. The linear axes are divided in the same proportion.
    int pieces = 1;
    if (std::fabs(delta[3]) > 1 || c_moves) {
      pieces = static_cast<int>(std::floor(std::max(std::fabs(delta[3]), std::fabs(delta[4])))) + 1;
    }
    const double radius = context_.a_radius_mm;
    // The frame carries a path speed in mm/s. A pure rotation is given in rad/s, so it is
    // converted to the speed at the axis's radius.
    const double speed = linear    ? feed_mm_s
                         : a_moves ? rotary_factor * radius
                                   : rotary_factor * kCAxisRadiusMm;
    const double linear_sq = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
    if (a_moves) {
      // The path length counts the rotation as an arc. With a radius of 20 mm, 2 rad of A and 30
      // mm of X the length is 50 mm; at 100 mm/s that takes 0.5 s, so A turns at 4 rad/s.
      const double length = std::sqrt(radius * radius * delta[3] * delta[3] + linear_sq);
      if (speed / length * std::fabs(delta[3]) >
          kRotarySpeedTolerance * context_.params.MaxSpeed(3)) {
        return err::kSpeedATooFast;
      }
    }
    if (c_moves) {
      const double length =
          std::sqrt(linear_sq + kCAxisRadiusMm * kCAxisRadiusMm * delta[4] * delta[4]);
      if (speed / length * std::fabs(delta[4]) >
          kRotarySpeedTolerance * context_.params.MaxSpeed(4)) {
        return err::kSpeedCTooFast;
      }
    }

    FrameList& list = PositioningList();
    list.Clear();
    for (int piece = 1; piece <= pieces; ++piece) {
      FrameSource frame;
      frame.code = kFrameMove;
      for (int axis = 0; axis < 5; ++axis) {
        if (delta[axis] == 0) continue;
        // The last piece takes the target itself, so rounding in the division cannot leave the
        // machine short of it.
        const double target =
            piece == pieces ? to[axis] : from[axis] + delta[axis] * piece / pieces;
        frame.mask |= static_cast<std::uint8_t>(1 << kAxisMaskBit[axis]);
        frame.wide[kAxisMaskBit[axis]] = ToFixed(target, kPositionShift);
      }
      if (piece == 1) {
        if (a_moves) {
          frame.mask |= kMaskRadiusSquared;
          frame.wide[4] = ToFixed(radius * radius, kRadiusSquaredShift);
        }
        frame.mask |= kMaskFeed;
        frame.narrow[0] = ToFixed16(speed, kFeedShift);
      }
      if (piece == pieces) {
        frame.mask |= kMaskExit;
        frame.narrow[1] = 0;
      }
      if (const int error = KVX1BuildFrame(frame, &list, 0, 0, false)) return error;
    }
    return SendPositioningList();
  }

  MoveContext context_;
};

}  // namespace

int BuildZoneRectangle(const config::MachineParams& params, int zone, ZoneRectangle* rectangle) {
  if (zone < 1 || zone > 4) return err::kZoneNumber;
  // The corner is stored in pulses, the travels below in eighths of a mm: 8000 eighths are 1000
  // mm, or 999 after the margin.
  const double corner_x = params.ZoneXLimit(zone - 1) * static_cast<double>(params.UnitsPerPulse(0));
  const double corner_y = params.ZoneYLimit(zone - 1) * static_cast<double>(params.UnitsPerPulse(1));
  // The travel limits, pulled 1 mm inside.
  const double x_min = params.TravelMinEighths(0) * 0.125 + 1;
  const double x_max = params.TravelMaxEighths(0) * 0.125 - 1;
  const double y_min = params.TravelMinEighths(1) * 0.125 + 1;
  const double y_max = params.TravelMaxEighths(1) * 0.125 - 1;
  // Zones 1 and 2 lie at the low X end, 3 and 4 at the high one; 1 and 3 reach the high Y limit, 2
  // and 4 the low one. One X side and one Y side are thus on the travel, which AvoidZone's corner
  // relies on.
  const bool toward_x_min = zone <= 2;
  const bool toward_y_max = zone == 1 || zone == 3;
  ZoneRectangle& r = *rectangle;
  r = ZoneRectangle();
  r.x_low = toward_x_min ? x_min : corner_x;
  r.x_high = toward_x_min ? corner_x : x_max;
  r.y_low = toward_y_max ? corner_y : y_min;
  r.y_high = toward_y_max ? y_max : corner_y;
  r.x_low_on_travel = toward_x_min;
  r.x_high_on_travel = !toward_x_min;
  r.y_high_on_travel = toward_y_max;
  r.y_low_on_travel = !toward_y_max;
  return 0;
}

bool ZoneInUse(const config::MachineParams& params, std::uint8_t mask, int zone) {
  return zone >= 1 && zone <= 4 && params.ZoneEnabled(zone - 1) && ((mask >> (zone - 1)) & 1);
}

double DistanceToZone(const ZoneRectangle& zone, double x, double y) {
  const double dx = x < zone.x_low ? zone.x_low - x : x > zone.x_high ? x - zone.x_high : 0.0;
  const double dy = y < zone.y_low ? zone.y_low - y : y > zone.y_high ? y - zone.y_high : 0.0;
  return std::hypot(dx, dy);
}

int WaitForIdleMode() {
  for (;;) {
    std::uint8_t mode = 0;
    if (const int error = Imm_ReadModeKVX1(&mode)) return error;
    if (mode == kModeIdle) return 0;
    platform::SleepMs(kModePollMs);
  }
}

int WaitUntilIdle() {
  if (const int error = Imm_EndKVX1()) return error;
  return WaitForIdleMode();
}

int KVX1MoveTo(const Axes& from, const Axes& to, double feed_mm_s, const MoveOptions& options) {
  MoveContext context;
  {
    MachineGuard guard("KVX1MoveTo");
    if (!guard.held()) return err::kCancelled;
    const SessionState& session = Session();
    if (!session.connected) return 0;
    context.params = session.params;
    context.a_radius_mm = session.speeds.a_radius_mm;
  }
  context.zone_mask = RestrictionMaskCopy();
  const double ratio = config::ReadReal(config::settings::kRapportReduction4emeAxe);
  Axes start = from, target = to;
  // Both ends are scaled, so A's difference, speed check and frame values share one scale: with a
  // ratio of 3, 1 to 2 rad is planned as 3 to 6.
  start[3] *= ratio;
  target[3] *= ratio;
  return Mover(std::move(context)).Move(start, target, feed_mm_s, options);
}

}  // namespace kovrane::link
