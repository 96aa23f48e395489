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

// A measured point as the measurement files give it: x, y, z (the points' unit) and w, always
// 0. Floats, as measured.
using Record = std::array<float, 4>;

// The breakpoint table correcting axis `value_axis` (0 = X, 1 = Y, 2 = Z) along `key_axis`,
// from a measurement file's records: the first record, then every record whose value departs
// by more than `tolerance` from the last one kept, preceded by |floor(departure / tolerance)|
// evenly spaced points (their third axis 0), and the file's last record.
std::vector<Record> BuildTable(const std::vector<Record>& measures, int key_axis, int value_axis,
                               double tolerance);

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

 private:
  struct Table {
    int key_axis = 0;
    int value_axis = 0;
    std::vector<Record> records;
    bool keys_ascending = true;    // then the interpolation's search is a binary one
    std::vector<double> cut_keys;  // the keys sorted, without repeats
  };

  // The dental correction's parameters, in metres (DefautRx in degrees).
  struct Dental {
    double y_offset = 0, z_offset = 0;
    double tan_angle_xy = 0, tan_angle_xz = 0;
    double centre_rot_xy = 0, centre_rot_xz = 0;
    double default_rx_deg = 0;
    double origin_to_first_piece = 0, between_pieces = 0;  // shown by the debug box only
  };

  CorrectionState() = default;
  int LoadStraightness(const std::string& program_directory, double tolerance);
  void ComputeDental();
  // The contribution of `table` to its value axis at `key` on its key axis.
  static double Interpolate(const Table& table, double key);
  // The debug box's text for a point: its dental key, its A and what it became.
  std::string DebugText(const Point& key, double a, const Point& corrected) const;

  bool straightness_active_ = false;
  bool dental_active_ = false;
  bool debug_ = false;  // "CorrectionDentaleDebug", read once and cleared by a Cancel
  double origin_x_ = 0;  // the stored workpiece origin's X, metres
  std::array<Table, 6> tables_;
  Dental dental_;
};

}  // namespace kovrane::corrections
