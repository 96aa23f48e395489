// How kovrane-cli reaches a controller: a device path (--device), or the simulated board
// started in this process (--sim). Subcommands that talk to the controller call
// OpenControllerLine() and get the line open on port 1, as the program's session would.
#pragma once

#include <string>

namespace kovrane::cli {

struct ControllerOptions {
  std::string device;  // --device PATH
  bool simulated = false;  // --sim
  int baud = 38400;        // --baud N
};

ControllerOptions& Controller();

// Starts the simulated board when asked, points port 1 at the device and opens it.
// Returns 0 or a catalogue code (306 when no device was named).
int OpenControllerLine();

// The device path of the in-process simulated board (empty when none runs).
std::string SimulatedDevicePath();

}  // namespace kovrane::cli
