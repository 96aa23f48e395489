#include "app/startup.h"

#include "config/settings.h"
#include "link/com.h"
#include "link/fault_source.h"
#include "link/session.h"
#include "shell/error_codes.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::app {

ControllerStart::ControllerStart() = default;

ControllerStart::~ControllerStart() {
  if (simulator_) {
    link::ComClose();
    simulator_->Stop();
  }
}

int ControllerStart::Run(const StartOptions& options, const ValidationHooks& hooks) {
  link::InstallLinkFaultSource();
  int port = config::ReadInt(config::settings::kPortCom);
  std::string device = options.device;
  if (options.simulated_controller) {
    simulator_ = std::make_unique<sim::Kvx3Simulator>();
    if (simulator_->Start() == 0) device = simulator_->device_path();
  }
  if (!device.empty()) {
    port = 1;
    link::SetComDevicePath(port, device);
  }
  bool unprogrammed = false;
  const int baud = config::ReadInt(config::settings::kAutoBaudRate);
  if (link::KVX1InitCom(baud, &port, &unprogrammed) != 0) return err::kCancelled;

  bool connected = false;
  {
    link::MachineGuard guard("ControllerStart::Run");
    if (!guard.held()) return err::kCancelled;
    connected = link::Session().connected;
  }
  const int result = connected && !unprogrammed
                         ? ValidateParameters(false, false, false, hooks)
                         : LoadParametersWithoutMachine(hooks);
  if (result == err::kCancelled) return err::kCancelled;
  link::MachineGuard guard("ControllerStart::Run");
  if (!guard.held()) return err::kCancelled;
  link::LoadStoredOrigins(link::Session().params.HomingPosition(2));
  return 0;
}

}  // namespace kovrane::app
