// The machine-level operations the dashboard, the tool changer, the control panel and the run
// loop combine: positions, inputs and outputs, spindle speed and feed override, jogs and axis
// positioning, parking, homing with the check of the origin sensors, the tool sensor and the
// tool measurement, and the check of a machining volume against the machine.
//
// Each operation holds MachineLock for its whole sequence, waits included, so that a dashboard
// action, the door watch and a tool change never interleave their commands. Without a board
// (the session not connected) the operations that need it return 0 and do nothing. Operations
// that clear the restriction mask set it back to 255 on every path.
//
// Machine coordinates as the board reports them (positioning.h). Axis masks: X 1, Y 2, Z 4,
// A 8, C 16; a direction mask has the same bits, set for the positive direction.
#pragma once

#include <array>
#include <cstdint>

#include "link/positioning.h"

namespace kovrane::link {

inline constexpr int kNoRackPosition = 0;

// Positions per axis: machine (X, A, C: reference + read value; Y, Z: reference - read value),
// and relative to the stored and to the new work origin.
struct AxisPositions {
  Axes machine{};
  Axes from_stored_origin{};
  Axes from_new_origin{};
};
int KVX1GetPositions(AxisPositions* positions);
// One axis (0 to 4); a larger number gives the values of the last call.
int KVX1GetAxisPosition(int axis, double* machine, double* from_stored_origin,
                        double* from_new_origin);

// Inputs from 6 (active low), outputs from 1; -1 and 255 mean not configured: done at once.
// Polls every 100 ms, `tries` reads at most: -299 when the input never reaches `wanted`.
// With `tolerate_door`, a fault report of the open door alone (285, fault word 1) is no error.
int KVX1WaitInput(int input, bool wanted, int tries, bool tolerate_door);
int KVX1GetInput(int input, bool* active);
// Waits for the changer's piston to be inside on a machine with the piston (at once otherwise),
// `tries` reads at most: 135 when it never is.
int KVX1WaitPistonInside(int tries);
int KVX1SetOutput(int output, bool on);

// The speed word of a spindle speed: the fraction of the machine's speed range mapped through
// the drive's curve to a percentage, x 7.5 on board type 1004 and x 9.37 on the others.
std::uint16_t SpindleSpeedWord(double rpm, double min_rpm, double max_rpm, bool board_1004);
int KVX1SetSpindleSpeed(double rpm);
int KVX1SetOverride(double ratio);
void KVX1SetAngularSpeed(double rad_s);

// Continuous jog to the travel limits (`unlimited`: 2000 mm or 7 rad away, still within them);
// does not wait for the end.
int KVX1JogStart(int axis_mask, int direction_mask, bool rapid, bool unlimited);
int KVX1JogStep(int axis_mask, int direction_mask, bool rapid, double distance);
int KVX1JogStop();
// Moves the masked axes to `targets`, kept within the travels; waits for the end.
int KVX1MoveAxes(const Axes& targets, int axis_mask, bool rapid);

// Moves from `now` to `to` with Z at the top (0), at the XY rapid speed when Z is there already,
// else at the Z rapid speed, and waits: the retract of a pause, the tool sensor's moves.
int RaiseToTop(const Axes& now, Axes to);

// Parking, or tool-change parking at a rack position (1 to 20, or kNoRackPosition).
int KVX1Parking(int rack_position, bool tool_change, bool skip_xy, bool then_a);
int KVX1Homing(bool check_sensors);
int KVX1ToolSensorApproach(bool skip_changer_part);
int KVX1MesureCapteurOutil(bool measure_allowed);

// The volume a loaded machining file sweeps, in its own coordinates (mm, rad); the loading
// pipeline sets it. Without one the travel check has nothing to compare.
struct MachiningBox {
  bool valid = false;
  Axes low{};
  Axes high{};
};
void SetMachiningBox(const MachiningBox& box);
MachiningBox GetMachiningBox();
// The machining volume against the travels (289 to 294, 324 to 327) and the restriction zones in
// use (382 to 385); without `check_only`, then prepares the machine for machining.
int KVX1CheckTravel(bool check_only);

}  // namespace kovrane::link
