// The tool change in the middle of a run: threadChangementOutil, the body of the thread the owner
// starts once the worker has parked at a tool frame, and the end of the change that runs on the
// owner's thread before the worker is resumed.
//
// The thread stops the spindle, passes the homing gate, parks the machine (unless the automatic
// changer does its own moves) and then has the tool put in: by the automatic changer, or by the
// operator, with the tool-button wait on machines that have the button, then the tool measure on
// machines with a tool sensor and the dashboard. Its errors are shown and stop the run at the
// worker's next frame; the worker goes on only once the end of the change agrees.
//
// What later parts provide (the changer's procedure, the tool-button watcher, the dashboard, the
// tool gauges) comes in through ToolChangeHooks; an unset hook is skipped.
#pragma once

#include <functional>
#include <string>

#include "run/run_loop.h"

namespace kovrane::run {

class ToolChanger {
 public:
  virtual ~ToolChanger() = default;
  // Puts `tool` in the spindle (and records it as the spindle's); 0 or an error code.
  virtual int ChangeTool(int tool, int spindle_speed) = 0;
};

struct ToolChangeHooks {
  ToolChanger* changer = nullptr;  // the automatic changer; used while it is active ("Actif")
  // The changer's tool-button watcher, running while the operator's message is up.
  std::function<void()> start_tool_button_watcher;
  std::function<void()> stop_tool_button_watcher;
  // The dashboard, modal: true when the operator left it with OK.
  std::function<bool()> dashboard;
  // The tool's gauge in the changer's information bar.
  std::function<void(int tool)> refresh_gauge;
};

struct ToolChangeRequest {
  int tool = 0;
  int spindle_speed = 0;  // rev/min of the tool's spindle-speed frame; 0: none follows
  std::string name;       // the tool's label in the loaded file's table
};

// The change's indication (501), put up from the owner's thread before the tool-change thread
// starts: the wait bar's window belongs to the thread that first shows it, and the tool-change
// thread ends with the change.
void ShowToolChangeIndication();
// The tool-change thread's body; `host` answers the homing gate.
void threadChangementOutil(const ToolChangeRequest& request, const ToolChangeHooks& hooks,
                           RunHost& host);

// The end of a change (WM_USER + 108), on the owner's thread: the operator's confirmation unless
// the automatic changer did it, the homing gate, the new tool's spindle speed and the approach.
// Refusals and errors stop the run.
void FinChangementOutil(const ToolChangeRequest& request, const ToolChangeHooks& hooks,
                        RunHost& host);

// The manual change on a machine with the tool button: refused while the automatic changer is
// active (752); waits for the spindle to stop where the machine can tell (115 when it does not
// within its stop delay), then shows `text` with the button watched. 0 or an error code.
int ManualToolChangeWait(const std::string& text, const ToolChangeHooks& hooks);

}  // namespace kovrane::run
