#include "cli/controller.h"

#include <memory>

#include "link/com.h"
#include "link/fault_source.h"
#include "shell/error_codes.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::cli {
namespace {

constexpr int kControllerPort = 1;

std::unique_ptr<sim::Kvx3Simulator>& Simulator() {
  static std::unique_ptr<sim::Kvx3Simulator> simulator;
  return simulator;
}

}  // namespace

ControllerOptions& Controller() {
  static ControllerOptions options;
  return options;
}

std::string SimulatedDevicePath() {
  return Simulator() ? Simulator()->device_path() : std::string();
}

int OpenControllerLine() {
  ControllerOptions& options = Controller();
  std::string device = options.device;
  if (options.simulated) {
    if (!Simulator()) {
      auto simulator = std::make_unique<sim::Kvx3Simulator>();
      sim::Kvx3Options board;
      board.speed_factor = 0;  // a technician's query need not wait for the board's motions
      if (simulator->Start(board) != 0) return err::kPortOpen;
      Simulator() = std::move(simulator);
    }
    device = Simulator()->device_path();
  }
  if (device.empty()) return err::kPortOpen;
  link::SetComDevicePath(kControllerPort, device);
  link::InstallLinkFaultSource();
  return link::ComOpen(kControllerPort, options.baud, 8, link::kTwoStopBits, link::kNoParity,
                       false, false);
}

}  // namespace kovrane::cli
