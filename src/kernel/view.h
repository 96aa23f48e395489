// A view: how model points (mm) become pixels. A point p is drawn at
//   x = scale * (row 1 . p) + x_offset,  y = y_offset - scale * (row 2 . p),
// and (row 3 . p) is its depth, growing toward the viewer.
//
// The model frame is the one the loading walk hands over: the machine's X, with Y and Z reversed,
// so that z grows downward into the material and the tool's axis points toward -z.
#pragma once

#include <array>
#include <cstdint>

namespace kovrane::kernel {

struct Point3 {
  double x = 0, y = 0, z = 0;
};

struct ScreenPoint {
  double x = 0, y = 0, depth = 0;
};

enum class FitMode : std::uint8_t {
  kAutomatic = 1,  // refitted to the model and the window by fitview
  kUser = 2,       // zoomed, panned or turned by the user: fitview only shifts it
};

struct View {
  FitMode fit_mode = FitMode::kAutomatic;
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // rows first
  float scale = 1;  // pixels per mm
  float x_offset = 0;
  float y_offset = 0;
  float reserved = 0;

  ScreenPoint Project(const Point3& p) const {
    const auto& r = rotation;
    return {scale * (r[0] * p.x + r[1] * p.y + r[2] * p.z) + x_offset,
            y_offset - scale * (r[3] * p.x + r[4] * p.y + r[5] * p.z),
            r[6] * p.x + r[7] * p.y + r[8] * p.z};
  }
};

}  // namespace kovrane::kernel
