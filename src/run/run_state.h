// What the run library keeps per controller: the run information the streaming thread writes and
// the windows read, and the program list builder's state for a load. The controller owns it
// (link::ControllerExtension), so a fresh controller starts with a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "link/controller.h"
#include "platform/message_queue.h"
#include "run/program_list.h"
#include "run/run_info.h"
#include "run/run_loop.h"

namespace kovrane::run {

// The session's values for a whole load, read when the list is reset.
struct LoadContext {
  double xy_rapid_mm_min = 0;
  double z_rapid_mm_min = 0;
  double a_radius_mm = 0;
  double a_max_rad_s = 0;
  double c_max_rad_s = 0;
  std::uint32_t internal_frequency_hz = 0;
};

struct RunState : link::ControllerExtension {
  std::mutex mutex;  // guards info, resume_index and pause_deviations
  RunInfo info;
  int resume_index = 0;
  std::array<double, 5> pause_deviations{};

  RunControl control;
  std::mutex worker_queue_mutex;  // guards worker_queue
  platform::MessageQueue* worker_queue = nullptr;  // the running worker's thread queue

  // Used on the loading thread only.
  LoadContext load;
  SegmentBuilder builder;
};

RunState& MakeState(link::Controller& controller);

// The current controller's run state. Inline: the segment builder asks for it per segment.
inline RunState& State() {
  link::Controller& controller = link::CurrentController();
  link::ControllerExtension* state = controller.run_state_view.load(std::memory_order_acquire);
  return state ? static_cast<RunState&>(*state) : MakeState(controller);
}

// The run control block of the current controller.
inline RunControl& Control() { return State().control; }

}  // namespace kovrane::run
