/*
 * Creates a controller's run state on first use, once even when several threads ask for it
 * together.
 */
#include "run/run_state.h"

namespace kovrane::run {

RunState& MakeState(link::Controller& controller) {
  std::call_once(controller.run_state_made, [&] {
    controller.run_state = std::make_unique<RunState>();
    // The release store pairs with the acquire load in State(), so a reader that sees the pointer
    // sees a finished object.
    controller.run_state_view.store(controller.run_state.get(), std::memory_order_release);
  });
  return static_cast<RunState&>(*controller.run_state);
}

}  // namespace kovrane::run
