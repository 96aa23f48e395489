// What the machining control dialog asks of the toolpath simulation: its own buttons and sliders
// in the simulation modes, and, in machining and simulation mode, the simulation that follows
// the frames the board executes. The display side implements it; without one the dialog and the
// run work with every call a no-op, so the run needs no display.
#pragma once

#include "platform/scroll_action.h"

namespace kovrane::run {

using platform::ScrollAction;

class SimulationControls {
 public:
  virtual ~SimulationControls() = default;
  virtual void Prepare() {}  // the dialog opens in a mode with the simulation view
  virtual void Start() {}
  virtual void Pause() {}    // stops the simulation's timer
  virtual void Stop() {}
  // A view or rendering button, by its control number.
  virtual void Press(int control) { (void)control; }
  // A simulation slider or view scroll bar.
  virtual void Scroll(int control, ScrollAction action, int position) {
    (void)control, (void)action, (void)position;
  }
  // Where the simulation stands along the toolpath, in the same unit as Length().
  virtual double Position() { return 0; }
  virtual double Length() { return 0; }

  // The simulation that accompanies machining.
  virtual void Reset() {}
  virtual void Refresh() {}  // WM_USER + 110
  virtual bool Running() { return false; }
  virtual int SimulatedOrder() { return 0; }
  virtual void StartAt(int target_order) { (void)target_order; }
  virtual void WaitUntilIdle() {}  // before the worker is parked for a tool change
};

}  // namespace kovrane::run
