// The start of a session with the controller for the program's window: the board on the port
// the settings name (or found on another), on a device path given on the command line, or the
// simulated board run inside the program; then the machine parameters validated, the stored
// origins loaded. Without a board, the last good machine parameters.
#pragma once

#include <memory>
#include <string>

#include "app/parameter_validation.h"

namespace kovrane::sim {
class Kvx3Simulator;
}

namespace kovrane::app {

struct StartOptions {
  std::string device;               // --device PATH: the controller's serial device
  bool simulated_controller = false;  // --simulated-controller
};

class ControllerStart {
 public:
  ControllerStart();
  ~ControllerStart();  // stops the simulated board, if one runs
  ControllerStart(const ControllerStart&) = delete;
  ControllerStart& operator=(const ControllerStart&) = delete;

  // Returns 0, or -1 when the operator chose to quit.
  int Run(const StartOptions& options, const ValidationHooks& hooks);

 private:
  std::unique_ptr<sim::Kvx3Simulator> simulator_;
};

}  // namespace kovrane::app
