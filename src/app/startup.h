// The controller part of the program's start-up: the board found on the port the settings name
// (or on another), on a device path given on the command line, or the simulated board run inside
// the program; an unprogrammed board offered its programming; the firmware brought up to date;
// the machine parameters validated before and after the FPGA is loaded, with the controller's
// FPGA error handled in between; the stored work origins loaded and given to the board. Every
// failure on the way offers to work without the machine or to quit; without a machine (or in
// simulation only, where no controller is contacted) the last good machine parameters are used.
//
// The firmware loader comes in as a hook: start-up decides which loads it asks for and how
// (door warning, forced), the loader does the transfer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/parameter_validation.h"

namespace kovrane::sim {
class Kvx3Simulator;
}

namespace kovrane::app {

struct StartOptions {
  std::string device;                 // --device PATH: the controller's serial device
  bool simulated_controller = false;  // --simulated-controller
  bool simulation_only = false;       // mode 2 (/S): no controller is contacted
  bool driver_check = false;          // /T: the motor-driver check is forced
};

// The loader's firmware kinds.
inline constexpr int kFirmwareRamBootloader = 0;
inline constexpr int kFirmwareFlashBootloader = 1;
inline constexpr int kFirmwareDsp = 2;
inline constexpr int kFirmwareFpga = 3;

struct FirmwareHooks {
  // The automatic load of one kind of firmware, the newest file of the program directory (with
  // `force`, even when it is not newer than what the board runs); `door_warning`: the operator is
  // told to open the door first. Returns an error code, 0 also when there was nothing to load.
  // Unset: the load is skipped and the log says so.
  std::function<int(int type, bool door_warning, bool force)> load;
};

struct StartResult {
  bool quit = false;       // the operator chose to quit; the quit message (code 18) is posted
  bool connected = false;  // false: the program works without the machine until it ends
};

class Startup {
 public:
  Startup();
  ~Startup();  // stops the simulated board, if one runs
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  StartResult Run(const StartOptions& options, const ValidationHooks& hooks,
                  const FirmwareHooks& firmware = {});

 private:
  std::unique_ptr<sim::Kvx3Simulator> simulator_;
};

}  // namespace kovrane::app
