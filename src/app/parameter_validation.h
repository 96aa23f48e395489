// Validation of the machine parameters at start-up: it decides between the controller's block,
// the last good file ("LastMachine.qmp") and the operator's dialog, brings old blocks up to date,
// and readies the machine (motion system, motor-driver check, spindle speed, homing, tool
// changer). A controller block with a wrong checksum never reaches the working copy without
// going through the last good file or the operator's dialog.
//
// The windows and operations this needs that other parts of the program provide come in as
// hooks; an unset hook does the least that is safe and says so in the log.
#pragma once

#include <functional>
#include <string>

namespace kovrane::app {

struct ValidationHooks {
  // The machine-settings dialog, told whether the parameters are saved; returns an error code.
  std::function<int(bool saved)> settings_dialog;
  // The inputs/outputs dialog for the motor-driver check (after the password was accepted).
  std::function<void()> driver_check_dialog;
  // The controller's motion system is initialised; motors stay unpowered during a driver check.
  std::function<int(bool motors_unpowered)> initialise_motion;
  // The spindle speed in rev/min (default: KVX1SetSpindleSpeed).
  std::function<int(int rpm)> set_spindle_speed;
  // The homing gate: false when homing was refused.
  std::function<bool()> homing_gate;
  // Brings the tool changer to its rest state; returns whether it stays active.
  std::function<bool()> tool_changer_rest;
  // The main window's title.
  std::function<void(const std::string& title)> set_title;
  // Where "not available yet" notes go (default: standard error).
  std::function<void(const std::string& note)> log;
};

// Validates the parameters of a connected controller (under MachineLock). Returns 0 (also when
// the operator chose to go on without the machine), -1 when the program is quitting, or an error
// code already shown to the operator.
int ValidateParameters(bool force_dialog, bool second_pass, bool force_driver_check,
                       const ValidationHooks& hooks);

// Without a machine: the last good file, or a zero block and the question whether to define the
// parameters (string 171); then the model's name as title and indication. Returns 0.
int LoadParametersWithoutMachine(const ValidationHooks& hooks);

// A note for the log of what is not available yet (default: standard error).
void LogNote(const ValidationHooks& hooks, const std::string& text);

}  // namespace kovrane::app
