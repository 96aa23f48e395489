// Where the simulated KVX3 board lets the machine go, as its flash says: the travel range of
// each active axis, the restriction zones, and the tool sensor that stops an armed probe; and
// where a straight move must end short because of them. Everything is in machine coordinates
// (mm and radians: X from 0 upward, Y from 0 downward over the table, Z from 0 at the top
// downward).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/kvx3_frame_buffer.h"

namespace kovrane::sim {

inline constexpr double kToolSensorRadiusMm = 5.0;

struct Kvx3Travel {
  struct Axis {
    bool limited = false;  // active, with limits that are not both 0
    double min = 0;
    double max = 0;
  };
  // A rectangle in XY, enabled by its option bit; it is in use when the zone mask agrees.
  struct Zone {
    bool enabled = false;
    double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  };
  std::array<Axis, 5> axes{};
  std::array<Zone, 4> zones{};
  bool has_tool_sensor = false;
  double tool_sensor_x = 0;
  double tool_sensor_y = 0;
};

// Reads the travel from a 1056-byte block in controller units; zone corners in motor pulses are
// converted with `pulses_per_unit`. A block whose checksum does not hold (an erased flash)
// limits nothing and has no tool sensor.
Kvx3Travel ReadTravel(const std::uint8_t* block, const std::array<double, 5>& pulses_per_unit);

// What the board holds when a move begins.
struct PathRules {
  bool enforce_limits = true;  // travel limits and restriction zones
  std::uint8_t zone_mask = 255;
  bool probe_armed = false;
  double tool_sensor_z = -80;  // mm: the sensor is pressed at and below this height
  std::array<double, 5> pulses_per_unit{};
};

// The first point of the straight path `from` -> `to` where the board must stop, if any: where
// it meets a travel limit (going out), where it enters the interior of a zone in use (a path
// along a zone's border, or one that starts inside and leaves, is not stopped), or where an
// armed probe is pressed on the tool sensor (at the sensor's height exactly). On a tie the
// fault wins over the probe.
std::optional<StopPoint> FirstStop(const Kvx3Travel& travel, const PathRules& rules,
                                   const std::array<double, 5>& from,
                                   const std::array<double, 5>& to);

// Whether the tool sensor is pressed at `position`: Z at or below its height, within its radius.
bool ToolSensorPressed(const Kvx3Travel& travel, double tool_sensor_z,
                       const std::array<double, 5>& pulses_per_unit,
                       const std::array<double, 5>& position);

}  // namespace kovrane::sim
