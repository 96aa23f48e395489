#include "run/run_state.h"

namespace kovrane::run {

RunState& State() {
  link::Controller& controller = link::CurrentController();
  std::call_once(controller.run_state_made,
                 [&] { controller.run_state = std::make_unique<RunState>(); });
  return static_cast<RunState&>(*controller.run_state);
}

}  // namespace kovrane::run
