// Millisecond time from a steady clock: the stand-in for tick counts and Sleep. Every time-out
// of the program is measured with it, never with the wall clock, which the operator may change.
#pragma once

#include <cstdint>

namespace kovrane::platform {

// Milliseconds since an arbitrary fixed point; never goes backwards.
std::int64_t TickMs();

void SleepMs(std::int64_t ms);

}  // namespace kovrane::platform
