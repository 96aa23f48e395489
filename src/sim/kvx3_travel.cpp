#include "sim/kvx3_travel.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "sim/kvx3_default_machine.h"

namespace kovrane::sim {
namespace {

// A path that only grazes a zone's border (or ends on it) has not entered the zone: the program
// pushes its end points a tenth of a millimetre out, far more than this.
constexpr double kZoneBorderMm = 0.003;
// Limits pulled in for the zones, and what an unlimited axis gives a zone instead.
constexpr double kZoneInsetMm = 1.0;
constexpr double kFarMm = 1e9;

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

float ReadFloat(const std::uint8_t* p) { return std::bit_cast<float>(Read32(p)); }

double HalfPulse(const std::array<double, 5>& pulses_per_unit, int axis) {
  return pulses_per_unit[axis] > 0 ? 0.5 / pulses_per_unit[axis] : 1e-6;
}

// One candidate stop along the path, at `t` (0 the start, 1 the target).
struct Candidate {
  double t = 2;  // beyond the path: none
  MoveStop reason = MoveStop::kNone;
  int exact_axis = -1;  // an axis that stops exactly on `exact_value`
  double exact_value = 0;

  void Offer(double at, MoveStop why, int axis = -1, double value = 0) {
    if (at < t) *this = Candidate{at, why, axis, value};
  }
};

// The part [t_in, t_out] of the segment from p0 along d (t in 0..1) inside the closed rectangle,
// by clipping against each side in turn. False when the segment misses it.
bool Clip(double x0, double y0, double dx, double dy, double x_min, double x_max, double y_min,
          double y_max, double* t_in, double* t_out) {
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - x_min, x_max - x0, y0 - y_min, y_max - y0};
  double low = 0, high = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) {
      low = std::max(low, r);
    } else {
      high = std::min(high, r);
    }
  }
  if (low > high) return false;
  *t_in = low;
  *t_out = high;
  return true;
}

void TravelStops(const Kvx3Travel& travel, const PathRules& rules,
                 const std::array<double, 5>& from, const std::array<double, 5>& to,
                 Candidate* stop) {
  for (int axis = 0; axis < 5; ++axis) {
    const Kvx3Travel::Axis& range = travel.axes[axis];
    if (!range.limited) continue;
    const double tolerance = HalfPulse(rules.pulses_per_unit, axis);
    const double d = to[axis] - from[axis];
    // Only a path going out is stopped: one that starts beyond a limit may come back.
    if (d > 0 && to[axis] > range.max + tolerance) {
      if (from[axis] >= range.max) {
        stop->Offer(0, MoveStop::kTravelLimit);
      } else {
        stop->Offer((range.max - from[axis]) / d, MoveStop::kTravelLimit, axis, range.max);
      }
    } else if (d < 0 && to[axis] < range.min - tolerance) {
      if (from[axis] <= range.min) {
        stop->Offer(0, MoveStop::kTravelLimit);
      } else {
        stop->Offer((range.min - from[axis]) / d, MoveStop::kTravelLimit, axis, range.min);
      }
    }
  }
}

void ZoneStops(const Kvx3Travel& travel, const PathRules& rules,
               const std::array<double, 5>& from, const std::array<double, 5>& to,
               Candidate* stop) {
  const double dx = to[0] - from[0], dy = to[1] - from[1];
  if (dx == 0 && dy == 0) return;  // no XY path to enter anything
  for (int z = 0; z < kZoneCount; ++z) {
    const Kvx3Travel::Zone& zone = travel.zones[z];
    if (!zone.enabled || !(rules.zone_mask & (1 << z))) continue;
    const double b = kZoneBorderMm;
    if (zone.x_max - zone.x_min <= 2 * b || zone.y_max - zone.y_min <= 2 * b) continue;
    const bool starts_inside = from[0] > zone.x_min + b && from[0] < zone.x_max - b &&
                               from[1] > zone.y_min + b && from[1] < zone.y_max - b;
    // A path that starts inside (the mask was cleared to get there) may leave: a straight
    // path cannot come back into a rectangle it leaves.
    if (starts_inside) continue;
    double in = 0, out = 0;
    if (!Clip(from[0], from[1], dx, dy, zone.x_min + b, zone.x_max - b, zone.y_min + b,
              zone.y_max - b, &in, &out)) {
      continue;
    }
    // It reaches the interior: stop where it crosses the border itself.
    double entry = in;
    double unused = 0;
    if (Clip(from[0], from[1], dx, dy, zone.x_min, zone.x_max, zone.y_min, zone.y_max, &entry,
             &unused)) {
      stop->Offer(entry, MoveStop::kRestrictionZone);
    }
  }
}

void ProbeStop(const Kvx3Travel& travel, const PathRules& rules,
               const std::array<double, 5>& from, const std::array<double, 5>& to,
               Candidate* stop) {
  if (!travel.has_tool_sensor || !rules.probe_armed) return;
  // The times the path is within the sensor's radius in XY...
  const double ex = from[0] - travel.tool_sensor_x, ey = from[1] - travel.tool_sensor_y;
  const double dx = to[0] - from[0], dy = to[1] - from[1];
  const double a = dx * dx + dy * dy;
  const double c = ex * ex + ey * ey - kToolSensorRadiusMm * kToolSensorRadiusMm;
  double low = 0, high = 1;
  if (a == 0) {
    if (c > 0) return;
  } else {
    const double b = 2 * (ex * dx + ey * dy);
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) return;
    const double root = std::sqrt(discriminant);
    low = std::max(low, (-b - root) / (2 * a));
    high = std::min(high, (-b + root) / (2 * a));
  }
  // ...and at or below the sensor's height.
  const double height = rules.tool_sensor_z + HalfPulse(rules.pulses_per_unit, 2);
  const double dz = to[2] - from[2];
  if (dz == 0) {
    if (from[2] > height) return;
  } else if (dz < 0) {
    low = std::max(low, (height - from[2]) / dz);
  } else {
    high = std::min(high, (height - from[2]) / dz);
  }
  if (low > high) return;
  // Coming down onto the sensor, the machine stops on its height exactly.
  if (dz < 0) {
    const double at_height = (rules.tool_sensor_z - from[2]) / dz;
    if (at_height >= low && at_height <= high) {
      stop->Offer(at_height, MoveStop::kProbe, 2, rules.tool_sensor_z);
      return;
    }
  }
  stop->Offer(low, MoveStop::kProbe);
}

}  // namespace

Kvx3Travel ReadTravel(const std::uint8_t* block, const std::array<double, 5>& pulses_per_unit) {
  Kvx3Travel travel;
  if (Read16(block + kParameterChecksumOffset) != ParameterBlockSum(block)) return travel;

  for (int axis = 0; axis < 5; ++axis) {
    const std::uint8_t* record = block + kAxisRecordOffset + kAxisRecordSize * axis;
    const auto max = static_cast<std::int16_t>(Read16(record + kAxisTravelMaxOffset));
    const auto min = static_cast<std::int16_t>(Read16(record + kAxisTravelMinOffset));
    Kvx3Travel::Axis& range = travel.axes[axis];
    range.limited = (Read16(record + kAxisFlagsOffset) & 1) != 0 && (max != 0 || min != 0);
    range.max = max / 8.0;
    range.min = min / 8.0;
  }

  // Each zone spans from its corner to two travel limits pulled inside: zone 0 to X lower and
  // Y upper, 1 to X lower and Y lower, 2 to X upper and Y upper, 3 to X upper and Y lower.
  const Kvx3Travel::Axis& x = travel.axes[0];
  const Kvx3Travel::Axis& y = travel.axes[1];
  const double x_lower = x.limited ? x.min + kZoneInsetMm : -kFarMm;
  const double x_upper = x.limited ? x.max - kZoneInsetMm : kFarMm;
  const double y_lower = y.limited ? y.min + kZoneInsetMm : -kFarMm;
  const double y_upper = y.limited ? y.max - kZoneInsetMm : kFarMm;
  const std::uint16_t options = Read16(block + kOptionsOffset);
  for (int z = 0; z < kZoneCount; ++z) {
    if (!(options & (1 << (kFirstZoneOptionBit + z)))) continue;
    if (pulses_per_unit[0] <= 0 || pulses_per_unit[1] <= 0) continue;
    const std::uint8_t* corner = block + kZoneCornersOffset + 8 * z;
    const double corner_x = static_cast<std::int32_t>(Read32(corner)) / pulses_per_unit[0];
    const double corner_y = static_cast<std::int32_t>(Read32(corner + 4)) / pulses_per_unit[1];
    const double side_x = z < 2 ? x_lower : x_upper;
    const double side_y = z % 2 == 0 ? y_upper : y_lower;
    Kvx3Travel::Zone& zone = travel.zones[z];
    zone.enabled = true;
    zone.x_min = std::min(corner_x, side_x);
    zone.x_max = std::max(corner_x, side_x);
    zone.y_min = std::min(corner_y, side_y);
    zone.y_max = std::max(corner_y, side_y);
  }

  const float sensor_x = ReadFloat(block + kToolSensorXOffset);
  const float sensor_y = ReadFloat(block + kToolSensorYOffset);
  travel.has_tool_sensor = std::isfinite(sensor_x) && std::isfinite(sensor_y) &&
                           !(sensor_x == -1.0f && sensor_y == -1.0f);
  travel.tool_sensor_x = sensor_x;
  travel.tool_sensor_y = sensor_y;
  return travel;
}

std::optional<StopPoint> FirstStop(const Kvx3Travel& travel, const PathRules& rules,
                                   const std::array<double, 5>& from,
                                   const std::array<double, 5>& to) {
  Candidate stop;
  if (rules.enforce_limits) {
    TravelStops(travel, rules, from, to, &stop);
    ZoneStops(travel, rules, from, to, &stop);
  }
  ProbeStop(travel, rules, from, to, &stop);
  if (stop.reason == MoveStop::kNone) return std::nullopt;

  StopPoint point;
  point.reason = stop.reason;
  const double t = std::clamp(stop.t, 0.0, 1.0);
  for (int axis = 0; axis < 5; ++axis) point.at[axis] = from[axis] + (to[axis] - from[axis]) * t;
  if (stop.exact_axis >= 0) point.at[stop.exact_axis] = stop.exact_value;
  return point;
}

bool ToolSensorPressed(const Kvx3Travel& travel, double tool_sensor_z,
                       const std::array<double, 5>& pulses_per_unit,
                       const std::array<double, 5>& position) {
  if (!travel.has_tool_sensor) return false;
  if (position[2] > tool_sensor_z + HalfPulse(pulses_per_unit, 2)) return false;
  return std::hypot(position[0] - travel.tool_sensor_x, position[1] - travel.tool_sensor_y) <=
         kToolSensorRadiusMm;
}

}  // namespace kovrane::sim
