// The positioning move: one straight move of the machine to a point (approach, retract,
// parking, jogs, tool-change and tool-sensor moves), built as a small frame list in the
// positioning list, sent to the board's buffer and run. Moves in the XY plane go around the
// restriction zones: rectangles of the table the spindle must not enter (clamps, a tool rack),
// each spanning from a corner point given by the machine parameters to two travel limits. A
// zone can be left or entered only through its two free sides, the ones meeting at the corner;
// a path crossing it is replaced by legs around the corner, 0.101 mm outside the zone.
//
// Coordinates are machine coordinates, as the board reports them: mm for X, Y, Z, radians for
// A and C (A before the fourth-axis reduction ratio, which is applied here).
#pragma once

#include <array>
#include <cstdint>

#include "config/machine_params.h"

namespace kovrane::link {

using Axes = std::array<double, 5>;

// A restriction zone's rectangle in machine coordinates and which of its sides lie on the
// travel limits (the other two are its free sides).
struct ZoneRectangle {
  double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
  bool x_low_on_travel = false, x_high_on_travel = false;
  bool y_low_on_travel = false, y_high_on_travel = false;
};

// Builds zone 1 to 4 of `params` (working units). 381 for another zone number.
int BuildZoneRectangle(const config::MachineParams& params, int zone, ZoneRectangle* rectangle);
// Whether zone 1 to 4 is in use: enabled in the machine options and set in `mask`.
bool ZoneInUse(const config::MachineParams& params, std::uint8_t mask, int zone);
// Distance from a point to the rectangle (0 inside).
double DistanceToZone(const ZoneRectangle& zone, double x, double y);

struct MoveOptions {
  bool wait = false;                 // return once the move has ended
  double rotary_speed_factor = 0;    // rad/s of a pure rotation
  bool no_stop = false;              // the board is idle: neither ended before nor started after
  bool adjust_end = false;           // an end point in or near a zone may be moved out of it
};

// Moves from `from` to `to` at `feed_mm_s`. Returns 0, 8 (A and C together), 744 or 745 (a
// rotary axis too fast), 375 to 381 (restriction zones: 376 means the machine went to the
// entry of the zone holding the end point), or a line error. Without a board (not connected)
// nothing is done and 0 is returned.
int KVX1MoveTo(const Axes& from, const Axes& to, double feed_mm_s, const MoveOptions& options);

// Reads the board's mode every 20 ms until it is idle.
int WaitForIdleMode();
// Sends Imm_EndKVX1 (the board runs what it holds, or drops it when holding) and waits until
// the board is idle.
int WaitUntilIdle();

}  // namespace kovrane::link
