// The session's machine the program-list tests build frames for: the rotary axes' maximum
// speeds, the internal frequency of the dwells, the rapid speeds and the A radius.
#pragma once

#include "config/machine_params.h"
#include "link/session.h"

namespace kovrane::run {

inline void UseListTestMachine() {
  link::SessionState& session = link::Session();
  session.params.SetF32(config::MachineParams::SpeedRecord(3), 6.0f);  // A max, rad/s
  session.params.SetF32(config::MachineParams::SpeedRecord(4), 3.0f);  // C max
  session.params.SetF32(20, 10000.0f);                                 // internal frequency
  session.speeds.xy_rapid_mm_min = 6000;
  session.speeds.z_rapid_mm_min = 3000;
  session.speeds.a_radius_mm = 10;
}

}  // namespace kovrane::run
