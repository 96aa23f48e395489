/*
 * Settles which parameter block the session works with at start-up, then readies the machine for
 * it. With a controller, ValidateParameters reads its block, turns to the last good file and the
 * settings dialog when that is unusable, and updates older versions. LoadParametersWithoutMachine
 * relies on the file and the dialog instead. Both leave the block in the shared link session,
 * whose connected flag is cleared when the operator goes on without the machine.
 */
#include "app/parameter_validation.h"

#include <cstdio>

#include "config/machine_params.h"
#include "config/password.h"
#include "config/settings.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/message_queue.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::app {
namespace {

constexpr int kQuitExitCode = 18;
constexpr int kStringDefineParameters = 171;
constexpr int kStringClockAndDirection = 173;
constexpr int kStringDetected = 567;
constexpr int kStringInitialisationFailed = 601;
constexpr int kStringUseWithoutMachine = 604;
constexpr int kStringBadParameters = 649;
constexpr int kStringNotLoaded = 652;
constexpr int kStringKeepParameters = 662;
constexpr int kCurrentParamVersion = 5;
constexpr int kDriverPp = 1, kDriverQuad = 4, kDriverClockDirection = 8;
const char kLastMachineQuoted[] = "\"LastMachine.qmp\"";

platform::MessageAnswer Ask(const std::string& text, platform::MessageButtons buttons,
                            platform::MessageIcon icon = platform::MessageIcon::kQuestion) {
  return shell::MessageBox(text, buttons, icon);
}

void Tell(const std::string& text, platform::MessageIcon icon = platform::MessageIcon::kWarning) {
  Ask(text, platform::MessageButtons::kOk, icon);
}

bool Yes(const std::string& text) {
  // Only kYes counts; whatever else the box returns is taken as no.
  return Ask(text, platform::MessageButtons::kYesNo) == platform::MessageAnswer::kYes;
}

// The machine the program works with, named to the operator.
void Announce(const std::string& model, const ValidationHooks& hooks) {
  if (hooks.set_title) hooks.set_title(model);
  shell::ChangeIndication(shell::LoadString(kStringDetected) + model);
}

// Step 1's question: YES goes on without the machine, NO quits.
int AskWithoutMachine() {
  if (Yes(shell::LoadString(kStringUseWithoutMachine))) {
    link::Session().connected = false;
    return 0;
  }
  // The quit message is only posted, so control comes back here; kCancelled makes
  // ValidateParameters return before the machine is readied.
  platform::PostQuitMessage(kQuitExitCode);
  return err::kCancelled;
}

// Step 1's failure branch: the parameters could not be had from the controller.
int NotLoaded(int error) {
  Tell(shell::LoadString(kStringNotLoaded));
  shell::TexteErreur(error, true);
  return AskWithoutMachine();
}

int ReadControllerBlock(int* version) {
  // Cleared before the read, so that the bit ReadyTheMachine tests later does not date from an
  // earlier exchange.
  link::ClearFaultWord();
  if (const int error = link::Imm_ParamVersionKVX1(version)) return error;
  return link::KVX1ReadParameters(*version);
}

// The last good file when it reads and holds; otherwise zeros, and the reason shown.
void FallBackOnLastGoodFile(config::MachineParams* block) {
  config::MachineParams last;
  const int error = config::ReadParameterFile(config::kLastMachineFile, true, &last);
  if (error == 0 && config::CheckUsableBlock(last) == 0) {
    *block = last;
    return;
  }
  *block = config::MachineParams();
  if (error) Tell(shell::TexteErreur(error) + kLastMachineQuoted);
}

// Step 7: blocks of older controllers get what they lack, then go back to the controller.
int BringUpToDate(int version, config::MachineParams* block) {
  const link::SessionState& session = link::Session();
  const int board = session.board_type();
  // 0 leaves the stored driver kinds alone. A version 0 block on a board other than 1004 gets kind
  // 1 on every axis. On board 1004, a version 0 block, or one whose axis 0 has kind 1, makes the
  // operator choose between 8 (yes) and 4 (no); a version 3 block with kind 4 there keeps its
  // kinds.
  int kind = 0;
  if (version == 0 && board != 1004) {
    kind = kDriverPp;
  } else if (board == 1004 && (version == 0 || block->DriverKind(0) == kDriverPp)) {
    kind = Yes(shell::LoadString(kStringClockAndDirection)) ? kDriverClockDirection : kDriverQuad;
  }
  if (kind) {
    for (int axis = 0; axis < config::kAxisCount; ++axis) block->SetDriverKind(axis, kind);
  }
  // Blocks of versions 0 and 1 are marked as validated, so ReadyTheMachine does not ask for a
  // driver check on their account; force_driver_check still can.
  if (version <= 1) block->SetOptions(block->Options() | config::kOptionDriversValidated);
  return link::KVX1SendParameters();
}

// Steps 10 to 12: the machine is made ready.
void ReadyTheMachine(bool second_pass, bool force_driver_check, const ValidationHooks& hooks) {
  // Errors in these steps are shown but stop nothing: the later steps still run and
  // ValidateParameters returns 0.
  link::SessionState& session = link::Session();
  if (second_pass && !(link::FaultWord() & (1 << 9))) {
    // The check is due until the block carries the validated option, or when the caller forces it.
    // The same flag tells the hook to keep the motors unpowered.
    const bool check = !(session.params.Options() & config::kOptionDriversValidated) ||
                       force_driver_check;
    int error = 0;
    if (hooks.initialise_motion) {
      error = hooks.initialise_motion(check);
    } else {
      error = link::Imm_InitKVX1();
    }
    if (!error) error = link::Imm_ZonesKVX1(255);
    if (error) shell::TexteErreur(error, true);
    if (check && config::AskSettingsPassword()) {
      if (hooks.driver_check_dialog) {
        hooks.driver_check_dialog();
      } else {
        LogNote(hooks, "the motor-driver check needs the inputs/outputs dialog, not available yet");
      }
      // Read again because the dialog may have set the option since check was computed.
      if (!(session.params.Options() & config::kOptionDriversValidated)) {
        Tell("Vous n'avez pas validé les drivers...");
      }
    }
  }
  if (session.params.Options() & config::kOptionSpindleRegulation) {
    const int rpm = config::ReadInt(config::settings::kVitesseParDefaut);
    const int error = hooks.set_spindle_speed ? hooks.set_spindle_speed(rpm)
                                              : link::KVX1SetSpindleSpeed(rpm);
    if (error) shell::TexteErreur(error, true);
  }
  if (hooks.homing_gate) {
    hooks.homing_gate();
  } else {
    LogNote(hooks, "no homing gate yet: the machine was not homed at start-up");
  }
  if (hooks.tool_changer_rest) {
    config::WriteInt(config::settings::kActif, hooks.tool_changer_rest() ? 1 : 0);
  } else {
    LogNote(hooks, "no tool changer handling yet: its state was left as stored");
  }
}

}  // namespace

int ValidateParameters(bool force_dialog, bool second_pass, bool force_driver_check,
                       const ValidationHooks& hooks) {
  // Held until the function returns, so the dialogs and hooks below run while the machine lock is
  // taken.
  link::MachineGuard guard("ValidateParameters");
  if (!guard.held()) return err::kCancelled;
  link::SessionState& session = link::Session();
  config::MachineParams& block = session.params;
  int error = 0;
  // An updated block is validated again; a controller that keeps an old version after its
  // update is not asked forever.
  for (int round = 0; round < 3; ++round) {
    int version = 0;
    if (const int failed = ReadControllerBlock(&version)) return NotLoaded(failed);
    // A block the machine cannot move with (a half-written flash whose checksum happens to
    // hold) is as bad as one whose checksum fails.
    const int unusable = config::CheckUsableBlock(block);
    if (unusable || force_dialog) {
      bool saved = true;
      if (!unusable) {
        saved = Yes(shell::LoadString(kStringKeepParameters));
      } else {
        std::string text = shell::LoadString(kStringBadParameters);
        if (unusable != err::kChecksum) text += "\n\n" + shell::TexteErreur(unusable);
        Tell(text);
        saved = false;
        FallBackOnLastGoodFile(&block);
      }
      config::ToWorkingUnits(&block);
      if (hooks.settings_dialog) {
        error = hooks.settings_dialog(saved);
      } else {
        LogNote(hooks, "the machine-settings dialog is not available yet: the parameters were "
                       "not checked by the operator");
      }
      // A forced dialog opens once; the round after an update shows it again only for an unusable
      // block.
      force_dialog = false;
      // What counts is the block the controller holds after the dialog, not the session's edited
      // copy. The new read also undoes the unit conversion made for the dialog, so the one below
      // is not applied twice.
      if (const int failed = ReadControllerBlock(&version)) return NotLoaded(failed);
    }
    if (config::CheckUsableBlock(block)) return AskWithoutMachine();
    // Written before the conversion to working units, because LoadParametersWithoutMachine
    // converts after reading the file. A failed write is shown and does not stop the start-up.
    if (const int failed = config::WriteParameterFile(config::kLastMachineFile, true, block)) {
      shell::TexteErreur(failed, true);
    }
    config::ToWorkingUnits(&block);
    // Updates happen in rounds 0 and 1 only. A version 1 block is updated and read again: if it
    // now reads 5 the loop ends; if it still reads 1 it is updated once more, then accepted as it
    // is in round 2. A dialog error skips the update and leads to the question below.
    if (version < kCurrentParamVersion && round < 2 && !error) {
      error = BringUpToDate(version, &block);
      if (!error) continue;
    }
    break;
  }

  if (!error) {
    link::SetSessionParameters(block);  // speeds, jog speeds, tool sensor
    Announce(block.ModelName(), hooks);
  } else {
    shell::TexteErreur(error, true);
    // The answers are the reverse of those in AskWithoutMachine: yes quits, no goes on without the
    // machine.
    if (Yes(shell::LoadString(kStringInitialisationFailed))) {
      platform::PostQuitMessage(kQuitExitCode);
      return err::kCancelled;
    }
    session.connected = false;
    return 0;
  }
  ReadyTheMachine(second_pass, force_driver_check, hooks);
  return 0;
}

int LoadParametersWithoutMachine(const ValidationHooks& hooks) {
  config::MachineParams last;
  int error = config::ReadParameterFile(config::kLastMachineFile, true, &last);
  if (error == 0) error = config::CheckUsableBlock(last);
  if (error == 0) {
    config::ToWorkingUnits(&last);
    link::SetSessionParameters(last);
  } else {
    // Set before the question, so the session holds a zero block even when the operator declines.
    link::SetSessionParameters(config::MachineParams());
    if (Yes(shell::TexteErreur(error) + kLastMachineQuoted +
            shell::LoadString(kStringDefineParameters))) {
      if (hooks.settings_dialog) {
        hooks.settings_dialog(false);
      } else {
        LogNote(hooks, "the machine-settings dialog is not available yet");
      }
    }
  }
  std::string model;
  {
    // The name is read back from the session because the dialog may have changed it; the lock is
    // released before Announce runs.
    link::MachineGuard guard("LoadParametersWithoutMachine");
    if (!guard.held()) return err::kCancelled;
    model = link::Session().params.ModelName();
  }
  Announce(model, hooks);
  return 0;
}

void LogNote(const ValidationHooks& hooks, const std::string& text) {
  if (hooks.log) {
    hooks.log(text);
  } else {
    std::fprintf(stderr, "kovrane: %s\n", text.c_str());
  }
}

}  // namespace kovrane::app
