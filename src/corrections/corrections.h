// Geometric corrections of the programmed points, applied by the speed optimiser while it
// rewrites a machining file: the dental correction (the measured geometry of the fourth axis:
// its tilts, its rotation centre, a radius offset for the calibration tool, an angular defect)
// and the straightness correction (piecewise-linear tables built from the measurement files
// "Mesure_X.txt", "Mesure_Y.txt" and "Mesure_Z.txt" of the program directory).
//
// Points are in metres and radians.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/machine_params.h"

namespace kovrane::corrections {

struct Point {
  double x = 0, y = 0, z = 0, a = 0;
};

// What a correction pass starts from.
struct CorrectionInputs {
  std::string program_directory;  // ends with '/': where the measurement files are
  double accuracy_mm = 0;          // the machine's accuracy: the tables' breakpoint tolerance
  std::array<double, 4> stored_origin_mm{};  // workpiece origin X, Y, Z (mm) and A (rad)
};

class CorrectionState {
 public:
  // Reads the settings and, when "CorrectionDentale" or "CorrectionRectitude" is 1, the
  // measurement files and the dental parameters. *state is null when neither correction is
  // asked. Returns 0, or an error after showing the operator which file and line is malformed
  // (a malformed file is refused whole: no table is half applied).
  static int Create(const CorrectionInputs& inputs, std::unique_ptr<CorrectionState>* state);

  bool dental_active() const;
  bool straightness_active() const;
  bool active() const { return dental_active() || straightness_active(); }

  Point CorrectPoint(const Point& point);
  // The corrected points where the move from `start` to `end` crosses the straightness tables'
  // keys, in order from the start; empty without the straightness correction.
  std::vector<Point> CutMove(const Point& start, const Point& end);

  // ... (the implementation's own members)
};

}  // namespace kovrane::corrections
