/*
 * Opens the line to a real device or an in-process simulated board, then brings the session up
 * over it in a fixed order: identification, parameters, origins, zones, door watch. The first step
 * to fail ends the sequence and its code is returned, leaving what earlier steps did in place.
 * Options and simulator are process-wide, so they must be filled in before the line is opened.
 */
#include "cli/controller.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "config/machine_params.h"
#include "link/door_watch.h"
#include "link/com.h"
#include "link/fault_source.h"
#include "link/protocol.h"
#include "link/session.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/string_table.h"

namespace kovrane::cli {
namespace {

constexpr int kControllerPort = 1;
constexpr std::uint8_t kAllZones = 255;
constexpr int kStringBadParameters = 649;

// Held in a static so that the board outlives the call that started it and its device path can
// still be asked for.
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
    // A board already running is reused: sim_speed and sim_faults take effect only when it is
    // first started.
    if (!Simulator()) {
      auto simulator = std::make_unique<sim::Kvx3Simulator>();
      sim::Kvx3Options board;
      // By default at once: a technician's query need not wait for the board's motions.
      board.speed_factor = options.sim_speed;
      if (simulator->Start(board) != 0) return err::kPortOpen;
      for (const sim::FaultRule& rule : options.sim_faults) simulator->Inject(rule);
      // Stored only after a successful start, so a failed one leaves the pointer empty and the
      // next call tries again.
      Simulator() = std::move(simulator);
    }
    device = Simulator()->device_path();
  }
  if (device.empty()) return err::kPortOpen;
  // ComOpen is given just the port number, so the path has to be tied to it beforehand.
  link::SetComDevicePath(kControllerPort, device);
  link::InstallLinkFaultSource();
  return link::ComOpen(kControllerPort, options.baud, 8, link::kTwoStopBits, link::kNoParity,
                       false, false);
}

int StartSession() {
  if (const int error = OpenControllerLine()) return error;
  bool unprogrammed = false;
  if (const int error = link::Imm_IdentKVX1(&unprogrammed)) return error;
  // Leaves before the session is marked connected, since the board has no program to move with.
  if (unprogrammed) return kBootloaderOnly;
  std::uint8_t ident[12] = {};
  int length = 0;
  if (const int error = link::Imm_ReadIdentKVX1(ident, &length)) return error;
  {
    // The guard covers just this write to the shared session and is released at the end of the
    // block, before the next query.
    link::MachineGuard guard("StartSession");
    if (!guard.held()) return err::kCancelled;
    link::SessionState& session = link::Session();
    std::copy(ident, ident + 12, session.ident.begin());
    session.ident_length = length;
    session.connected = true;
  }
  int version = 0;
  if (const int error = link::Imm_ParamVersionKVX1(&version)) return error;
  if (const int error = link::KVX1ReadParameters(version)) return error;
  // Checked and converted as a copy: the working units reach the session only through
  // SetSessionParameters, once the block has passed.
  config::MachineParams working = link::Session().params;
  const int unusable = config::CheckUsableBlock(working);
  if (unusable == err::kChecksum) {
    // As at start-up, such a block never becomes the working one; without the settings dialog
    // to mend it, the operator is told how.
    std::fprintf(stderr, "kovrane-cli: %s: upload a good block first (params upload FILE.qmp, "
                         "%s of the program directory holds the last good one)\n",
                 shell::LoadString(kStringBadParameters).c_str(), config::kLastMachineFile);
  }
  if (unusable) return unusable;
  config::ToWorkingUnits(&working);
  link::SetSessionParameters(working);
  link::LoadStoredOrigins(working.HomingPosition(2));
  if (const int error = link::Imm_ZonesKVX1(kAllZones)) return error;
  // Motions pass the door gate here as in the program: the door is read when one asks.
  return link::Door().watching() ? 0 : link::Door().Start();
}

void PrintFailure(int error) {
  if (error == kBootloaderOnly) {
    std::fprintf(stderr, "kovrane-cli: the controller runs its bootloader only: program its "
                         "firmware first\n");
  } else {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(error).c_str());
  }
}

}  // namespace kovrane::cli
