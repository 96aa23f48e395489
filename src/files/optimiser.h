// The speed optimiser: rewrites a TLX program so that every move carries a feed the machine
// can hold — within its acceleration, the speed jumps of its axes at corners, the speed of its
// rotary axis and its rapid speeds — with arcs turned into chords within the machine's accuracy,
// large rotations of the fourth axis split, redundant points removed, and the geometric
// corrections applied. Moves of a non-stop section are planned together as one chain; any other
// move is planned alone. The output starts with command 200.
//
// No recursion and no pass over the whole program in memory: time is linear in the program's
// length and memory bounded by its longest chain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/machine_params.h"

namespace kovrane::corrections {
class CorrectionState;
}

namespace kovrane::files {

inline constexpr const char* kOptimisedFile = "OptiTlxFile.tlx";

// The planner's settings, in metres, seconds and radians.
struct PlannerSettings {
  double acceleration = 0;          // A, m/s^2
  double reduced_acceleration = 0;  // RA, for moves shorter than reduced_max_length
  double reduced_max_length = 0;    // m
  double jump[4] = {};              // speed jumps of X, Y, Z (m/s) and A (rad/s)
  double stop_speed = 0;            // m/s
  double accuracy = 0;              // m
  double z_rapid = 0;               // m/s
  double xy_rapid = 0;              // m/s
  double a_max_speed = 0;           // rad/s
  double a_only_rapid = 0;          // m/s
  double initial_feed_mm_min = 0;
  double reduction_ratio = 1;       // R, "RapportReduction4emeAxe"
};

// From the machine-parameter block in working units, the session's A radius (mm) and the
// reduction ratio.
PlannerSettings ReadPlannerSettings(const config::MachineParams& working, double a_radius_mm,
                                    double reduction_ratio);

// "RapportReduction4emeAxe" as a decimal number.
double ReductionRatioSetting();

struct OptimiserReport {
  long long moves_in = 0;        // moves and arcs read
  long long moves_out = 0;       // moves written
  long long chains = 0;
  long long longest_chain = 0;   // nodes
  double machining_time_s = 0;   // of the moves written, at their feeds
};

// Optimises `size` bytes of TLX into `out` (replaced). `corrections` may be null. Returns 0 or
// the first error's code.
int OptimiseTlx(const std::uint8_t* data, std::size_t size, const PlannerSettings& settings,
                corrections::CorrectionState* corrections, std::vector<std::uint8_t>* out,
                OptimiserReport* report = nullptr);

// The file form the loading pipeline and kovrane-cli use: reads `input`, writes `output`,
// progress to the wait bar; the corrections are created from the settings (with the program
// directory's measurement files) when asked. Errors as the optimiser reports them (217, 221,
// 222, 223, 236, ...).
int Optimise(const std::string& input, const std::string& output, const PlannerSettings& settings,
             const std::array<double, 4>& stored_origin_mm, OptimiserReport* report = nullptr);

}  // namespace kovrane::files
