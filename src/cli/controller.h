// How kovrane-cli reaches a controller: a device path (--device), or the simulated board
// started in this process (--sim). Subcommands that talk to the controller call
// OpenControllerLine() and get the line open on port 1, as the program's session would, or
// StartSession() to have the session brought up as at the program's start.
#pragma once

#include <string>
#include <vector>

#include "sim/kvx3_simulator.h"

namespace kovrane::cli {

struct ControllerOptions {
  std::string device;  // --device PATH
  bool simulated = false;  // --sim
  int baud = 38400;        // --baud N
  // The simulated board's speed factor (0: every frame at once) and the faults it injects.
  double sim_speed = 0;
  std::vector<sim::FaultRule> sim_faults;
};

ControllerOptions& Controller();

// Starts the simulated board when asked, points port 1 at the device and opens it.
// Returns 0 or a catalogue code (306 when no device was named).
int OpenControllerLine();

// The device path of the in-process simulated board (empty when none runs).
std::string SimulatedDevicePath();

// Not a catalogue code: the board answered from its bootloader and has no program to move with.
inline constexpr int kBootloaderOnly = -100000;

// Opens the line and brings the session up the way the program's start-up does: the board
// identified, the session marked connected, the board's parameter block read and turned into
// working units (speeds, jog speeds, tool sensor), the stored origins loaded, every restriction
// zone on. A block that fails the check is refused before anything moves. Returns 0, a
// catalogue code or kBootloaderOnly.
int StartSession();

// Prints what the operator needs to know of `error` (a catalogue code or kBootloaderOnly) on
// standard error.
void PrintFailure(int error);

}  // namespace kovrane::cli
