#include "app/startup.h"

#include <array>
#include <cstdint>

#include "config/password.h"
#include "config/settings.h"
#include "link/com.h"
#include "link/fault_source.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/message_queue.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::app {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

constexpr int kQuitExitCode = 18;
constexpr int kStringNcDamaged = 165;
constexpr int kStringFpgaCorrupted = 166;
constexpr int kStringInitialisationFailed = 167;
constexpr int kStringUnprogrammed = 203;
constexpr int kStringWithoutMachine = 204;
constexpr int kStringCaution = 511;
constexpr std::uint16_t kFaultFpga = 1 << 9;
constexpr int kFirstFlashBootloaderBoard = 1000;  // board type words below: an old bootloader

void GoOnWithoutMachine() {
  link::MachineGuard guard("Startup");
  if (guard.held()) link::Session().connected = false;
}

int Quit() {
  if (platform::RequestedQuitCode() != kQuitExitCode) platform::PostQuitMessage(kQuitExitCode);
  return err::kCancelled;
}

bool YesToCaution(const std::string& text) {
  return platform::Ui().ShowMessage(text, shell::LoadString(kStringCaution),
                                    MessageButtons::kYesNo,
                                    MessageIcon::kWarning) == MessageAnswer::kYes;
}

// A failure of the controller's start: its text and the question whether to go on without the
// machine. 0 without the machine, -1 quitting.
int OfferWithoutMachine(int error) {
  if (!YesToCaution(shell::TexteErreur(error) + shell::LoadString(kStringInitialisationFailed))) {
    return Quit();
  }
  GoOnWithoutMachine();
  return 0;
}

// What the board said of itself when it was identified.
struct Identification {
  std::array<std::uint8_t, 12> ident{};
  int length = 0;
};

std::uint16_t IdentWord(const Identification& board, int word) {
  return static_cast<std::uint16_t>(board.ident[2 * word] | board.ident[2 * word + 1] << 8);
}

struct DspLoad {
  bool door_warning = false;
  bool force = false;
};

// Words 2 and 3 of the identification name the DSP program the board runs. A board that names
// none, or answers only the short identification of the older boards, gets the newest program
// whatever version it claims; stopping a board that runs a program needs the door open first.
DspLoad DspLoadFor(const Identification& board) {
  const std::uint32_t program = IdentWord(board, 2) | std::uint32_t{IdentWord(board, 3)} << 16;
  const bool short_ident = board.length == 6;
  return {program != 0 || (short_ident && IdentWord(board, 1) != 0),
          program == 0 || short_ident};
}

class ControllerSteps {
 public:
  ControllerSteps(const StartOptions& options, const ValidationHooks& hooks,
                  const FirmwareHooks& firmware)
      : options_(options), hooks_(hooks), firmware_(firmware) {}

  // On a connected board, from its programming to the second validation. Returns 0 (connected,
  // or the operator chose to go on without the machine), -1 when quitting, or the error that
  // stopped the steps (not shown yet).
  int Run(int port, bool port_is_stand_in, bool unprogrammed) {
    bool programmed_now = false;
    if (unprogrammed) {
      if (const int result = OfferProgramming()) return result;
      if (!link::IsConnected()) return 0;
      programmed_now = true;
    }
    // Only a board that runs a program vouches for the port: one that answers from its
    // bootloader may be something else on a wrong port.
    if (!port_is_stand_in) config::WriteInt(config::settings::kPortCom, port);

    if (IdentWord(Board(), 0) < kFirstFlashBootloaderBoard) {
      if (const int error = Load(kFirmwareFlashBootloader, false, true)) return error;
    }
    const DspLoad dsp = DspLoadFor(Board());  // as the flash bootloader's load left it
    if (const int error = Load(kFirmwareDsp, dsp.door_warning, dsp.force)) return error;

    if (const int result = ValidateParameters(programmed_now, false, false, hooks_)) return result;
    if (!link::IsConnected()) return 0;
    bool reprogram_fpga = false;
    if (FpgaErrorReported()) {
      if (const int result = HandleFpgaError(&reprogram_fpga)) return result;
      if (!link::IsConnected()) return 0;
    }
    if (const int error = Load(kFirmwareFpga, false, reprogram_fpga)) return error;
    return ValidateParameters(false, true, options_.driver_check, hooks_);
  }

 private:
  static Identification Board() {
    link::MachineGuard guard("Startup");
    if (!guard.held()) return {};
    return {link::Session().ident, link::Session().ident_length};
  }

  static bool FpgaErrorReported() {
    link::MachineGuard guard("Startup");
    return guard.held() && (link::FaultWord() & kFaultFpga);
  }

  int Load(int type, bool door_warning, bool force) const {
    if (firmware_.load) return firmware_.load(type, door_warning, force);
    LogNote(hooks_, "no firmware loader yet: the automatic load of firmware type " +
                        std::to_string(type) + " was skipped");
    return 0;
  }

  // A board that answers only from its bootloader is never taken for a machine, not even on the
  // way out: it stays connected only once the RAM bootloader made it identify as a programmed
  // board.
  int OfferProgramming() const {
    bool programmed = false;
    const int result = ProgramOrAsk(&programmed);
    if (!programmed) GoOnWithoutMachine();
    return result;
  }

  int ProgramOrAsk(bool* programmed) const {
    if (shell::MessageBox(shell::LoadString(kStringUnprogrammed), MessageButtons::kYesNo) ==
            MessageAnswer::kYes &&
        config::AskSettingsPassword()) {
      if (const int error = Load(kFirmwareRamBootloader, false, true)) return error;
      bool unprogrammed = true;
      if (const int error = link::KVX1Identify(&unprogrammed)) return error;
      *programmed = !unprogrammed;
      if (*programmed) return 0;
    }
    if (shell::MessageBox(shell::LoadString(kStringWithoutMachine), MessageButtons::kYesNo,
                          MessageIcon::kQuestion) != MessageAnswer::kYes) {
      return Quit();
    }
    return 0;
  }

  // The FPGA error number the board reports decides: reprogram the FPGA whatever its version,
  // give up on the board, or ask.
  static int HandleFpgaError(bool* reprogram) {
    int number = 0;
    if (const int error = link::Imm_FpgaErrorKVX1(&number)) return error;
    auto ask = [](int question) {
      return YesToCaution(shell::TexteErreur(err::kControllerFault) + shell::LoadString(question));
    };
    switch (number) {
      case 1:
      case 7:
        *reprogram = true;
        return 0;
      case 9:
        return err::kFpgaNotInitialised;
      case 2:
      case 3:
        if (!ask(kStringNcDamaged)) return Quit();
        GoOnWithoutMachine();
        return 0;
      default:
        if (ask(kStringFpgaCorrupted)) {
          *reprogram = true;
        } else {
          GoOnWithoutMachine();
        }
        return 0;
    }
  }

  const StartOptions& options_;
  const ValidationHooks& hooks_;
  const FirmwareHooks& firmware_;
};

// The stored work origins into the session; a connected board is given them as a run gives them
// before its first pass.
int LoadAndSendOrigins(bool connected) {
  link::MachineGuard guard("Startup");
  if (!guard.held()) return err::kCancelled;
  const link::SessionState& session = link::Session();
  link::LoadStoredOrigins(session.params.HomingPosition(2));
  if (!connected) return 0;
  return link::SendStoredOrigins();
}

}  // namespace

Startup::Startup() = default;

Startup::~Startup() {
  if (simulator_) {
    link::ComClose();
    simulator_->Stop();
  }
}

StartResult Startup::Run(const StartOptions& options, const ValidationHooks& hooks,
                         const FirmwareHooks& firmware) {
  const StartResult quit{true, false};
  link::InstallLinkFaultSource();
  if (!options.simulation_only) {
    int port = config::ReadInt(config::settings::kPortCom);
    std::string device = options.device;
    if (options.simulated_controller) {
      simulator_ = std::make_unique<sim::Kvx3Simulator>();
      if (simulator_->Start() == 0) device = simulator_->device_path();
    }
    // A device named here is reached as port 1, a number that stands for nothing in the
    // settings.
    const bool port_is_stand_in = !device.empty();
    if (port_is_stand_in) {
      port = 1;
      link::SetComDevicePath(port, device);
    }
    bool unprogrammed = false;
    const int baud = config::ReadInt(config::settings::kAutoBaudRate);
    if (link::KVX1InitCom(baud, &port, &unprogrammed) != 0) return quit;
    if (link::IsConnected()) {
      int result = ControllerSteps(options, hooks, firmware).Run(port, port_is_stand_in,
                                                                 unprogrammed);
      if (result != 0 && result != err::kCancelled) result = OfferWithoutMachine(result);
      if (result == err::kCancelled) {
        Quit();
        return quit;
      }
    }
  }

  const bool connected = link::IsConnected();
  if (!connected && LoadParametersWithoutMachine(hooks) == err::kCancelled) return quit;
  if (const int error = LoadAndSendOrigins(connected)) {
    // The validated parameters stay: only the board is given up.
    if (error == err::kCancelled || OfferWithoutMachine(error) == err::kCancelled) {
      Quit();
      return quit;
    }
  }
  return {false, link::IsConnected()};
}

}  // namespace kovrane::app
