// The stock and the tool as shaded triangles. The light is fixed in view space and taken back
// into the model frame once per drawing, so a face's shade costs one dot product with its model
// normal. The field's vertices are projected once each, a row at a time.

#include "kernel/shaded.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kernel/raster.h"

namespace kovrane::kernel {
namespace {

constexpr double kAmbient = 0.3;  // the share of the ramp a face turned away from the light keeps
constexpr double kShankRamp = 2.0 / 3;
constexpr int kProfileSteps = 8;
constexpr int kToolSegments = 32;
constexpr double kDepthCue = 0.35;  // the share of the ramp the deepest cut loses
constexpr int kDepthLevels = 64;
constexpr double kPi = 3.14159265358979323846;

Point3 Minus(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 Cross(const Point3& a, const Point3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

class Shading {
 public:
  Shading(const View& view, std::span<const std::uint32_t> shades) : shades_(shades) {
    // From the viewer's upper left, in view space (right, up, toward the viewer); the rotation's
    // transpose takes it back to the model frame.
    const double right = -1 / std::sqrt(6.0), up = 1 / std::sqrt(6.0), toward = 2 / std::sqrt(6.0);
    const auto& r = view.rotation;
    light_ = {r[0] * right + r[3] * up + r[6] * toward, r[1] * right + r[4] * up + r[7] * toward,
              r[2] * right + r[5] * up + r[8] * toward};
  }

  // The shade of a face with `normal` (any length, either way), taken from the first `ramp` part
  // of the ramp.
  std::uint32_t Of(const Point3& normal, double ramp = 1) const {
    const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    const double lit =
        length > 0 ? std::abs(normal.x * light_.x + normal.y * light_.y + normal.z * light_.z) / length
                   : 0;
    const double last = static_cast<double>(shades_.size() - 1) * ramp;
    const auto index =
        static_cast<std::size_t>(last * (kAmbient + (1 - kAmbient) * std::min(lit, 1.0)) + 0.5);
    return shades_[std::min(index, shades_.size() - 1)];
  }

 private:
  std::span<const std::uint32_t> shades_;
  Point3 light_;
};

// The quads between consecutive points `top(k)` (k from 0 to count - 1) and the same points at
// `floor_z`: one side of the stock.
template <typename Top>
void DrawSide(Image& image, const View& view, int count, const Top& top, double floor_z,
              std::uint32_t colour) {
  const auto bottom_of = [floor_z](Point3 p) {
    p.z = floor_z;
    return p;
  };
  ScreenPoint last_top = view.Project(top(0)), last_bottom = view.Project(bottom_of(top(0)));
  for (int k = 1; k < count; ++k) {
    const Point3 point = top(k);
    const ScreenPoint next_top = view.Project(point), next_bottom = view.Project(bottom_of(point));
    FillTriangle(image, last_top, next_top, next_bottom, colour);
    FillTriangle(image, last_top, next_bottom, last_bottom, colour);
    last_top = next_top;
    last_bottom = next_bottom;
  }
}

}  // namespace

void DrawHeightField(Image& image, const View& view, const HeightField& field,
                     double floor_height, std::span<const std::uint32_t> shades) {
  const int columns = field.columns(), rows = field.rows();
  if (columns < 2 || rows < 2 || shades.empty()) return;
  const Shading shading(view, shades);
  const double cell = field.cell_mm();
  std::vector<double> xs(columns), ys(rows);
  for (int i = 0; i < columns; ++i) xs[i] = field.x0() + (i + 0.5) * cell;
  for (int j = 0; j < rows; ++j) ys[j] = field.y0() + (j + 0.5) * cell;
  xs.front() = field.x0();
  xs.back() = field.x0() + columns * cell;
  ys.front() = field.y0();
  ys.back() = field.y0() + rows * cell;
  const auto height_at = [&field, columns](int i, int j) {
    return static_cast<double>(field.heights()[static_cast<std::size_t>(j) * columns + i]);
  };

  // Depth cueing: what is cut deeper is drawn darker, so that a floor parallel to the top still
  // shows where the tool went.
  const float* heights = field.heights();
  const double top = *std::max_element(heights, heights + static_cast<std::size_t>(columns) * rows);
  const double depth_span = top - floor_height > 1e-9 ? top - floor_height : 1;
  const auto ramp_at = [&](double height) {
    return 1 - kDepthCue * std::clamp((top - height) / depth_span, 0.0, 1.0);
  };
  std::array<std::uint32_t, kDepthLevels + 1> flat{};
  for (int k = 0; k <= kDepthLevels; ++k) {
    flat[static_cast<std::size_t>(k)] = shading.Of({0, 0, 1}, 1 - kDepthCue * k / kDepthLevels);
  }

  std::vector<ScreenPoint> lower(columns), upper(columns);
  const auto project_row = [&](int j, std::vector<ScreenPoint>& out) {
    for (int i = 0; i < columns; ++i) out[i] = view.Project({xs[i], ys[j], -height_at(i, j)});
  };
  project_row(0, lower);
  for (int j = 0; j + 1 < rows; ++j) {
    project_row(j + 1, upper);
    const double dy = ys[j + 1] - ys[j];
    for (int i = 0; i + 1 < columns; ++i) {
      const double dx = xs[i + 1] - xs[i];
      const double z00 = -height_at(i, j), z10 = -height_at(i + 1, j);
      const double z01 = -height_at(i, j + 1), z11 = -height_at(i + 1, j + 1);
      const double ramp = ramp_at(-z00);
      std::uint32_t first =
          flat[static_cast<std::size_t>((1 - ramp) / kDepthCue * kDepthLevels + 0.5)];
      std::uint32_t second = first;
      // Normals (-dz/dx, -dz/dy, 1) scaled by dx dy, the square split along 00-11.
      if (z00 != z10 || z00 != z01 || z00 != z11) {
        first = shading.Of({-(z10 - z00) * dy, -(z11 - z10) * dx, dx * dy}, ramp);
        second = shading.Of({-(z11 - z01) * dy, -(z01 - z00) * dx, dx * dy}, ramp);
      }
      FillTriangle(image, lower[i], lower[i + 1], upper[i + 1], first);
      FillTriangle(image, lower[i], upper[i + 1], upper[i], second);
    }
    std::swap(lower, upper);
  }

  const double floor_z = -floor_height;
  const int last_i = columns - 1, last_j = rows - 1;
  const std::uint32_t across_y = shading.Of({0, 1, 0}), across_x = shading.Of({1, 0, 0});
  for (const int j : {0, last_j}) {
    DrawSide(image, view, columns,
             [&](int i) { return Point3{xs[i], ys[j], -height_at(i, j)}; }, floor_z, across_y);
  }
  for (const int i : {0, last_i}) {
    DrawSide(image, view, rows,
             [&](int j) { return Point3{xs[i], ys[j], -height_at(i, j)}; }, floor_z, across_x);
  }
  const ScreenPoint corners[] = {
      view.Project({xs[0], ys[0], floor_z}), view.Project({xs[last_i], ys[0], floor_z}),
      view.Project({xs[last_i], ys[last_j], floor_z}), view.Project({xs[0], ys[last_j], floor_z})};
  FillTriangle(image, corners[0], corners[1], corners[2], flat[0]);
  FillTriangle(image, corners[0], corners[2], corners[3], flat[0]);
}

void DrawTool(Image& image, const View& view, const ToolShape& tool, double cutting_height_mm,
              double holder_height_mm, const Point3& tip, std::span<const std::uint32_t> shades) {
  if (!IsValidTool(tool) || shades.empty()) return;
  const double radius = tool.diameter_mm / 2;
  const double profile_top = ProfileHeight(tool, radius);
  const double cutting = cutting_height_mm > 0 && cutting_height_mm >= profile_top
                             ? cutting_height_mm
                             : profile_top + 3 * tool.diameter_mm;
  const double holder = holder_height_mm > 0 && holder_height_mm >= cutting
                            ? holder_height_mm
                            : cutting + 3 * tool.diameter_mm;

  // Rings of the surface from the tip up; each carries the ramp of the band below it.
  struct Ring {
    double radius, height, ramp;
  };
  constexpr int kRings = kProfileSteps + 4;
  std::array<Ring, kRings> rings;
  for (int k = 0; k <= kProfileSteps; ++k) {
    const double r = radius * k / kProfileSteps;
    rings[k] = {r, ProfileHeight(tool, r), 1};
  }
  rings[kProfileSteps + 1] = {radius, cutting, 1};
  rings[kProfileSteps + 2] = {radius, holder, kShankRamp};
  rings[kProfileSteps + 3] = {0, holder, kShankRamp};

  std::array<Point3, kRings * kToolSegments> model;
  std::array<ScreenPoint, kRings * kToolSegments> screen;
  for (int s = 0; s < kToolSegments; ++s) {
    const double angle = 2 * kPi * s / kToolSegments;
    const double c = std::cos(angle), n = std::sin(angle);
    for (int k = 0; k < kRings; ++k) {
      const int at = k * kToolSegments + s;
      model[at] = {tip.x + rings[k].radius * c, tip.y + rings[k].radius * n,
                   tip.z - rings[k].height};
      screen[at] = view.Project(model[at]);
    }
  }
  const Shading shading(view, shades);
  for (int k = 1; k < kRings; ++k) {
    for (int s = 0; s < kToolSegments; ++s) {
      const int next = (s + 1) % kToolSegments;
      const int a = (k - 1) * kToolSegments + s, b = (k - 1) * kToolSegments + next;
      const int c = k * kToolSegments + next, d = k * kToolSegments + s;
      const auto face = [&](int p, int q, int r) {
        const Point3 normal = Cross(Minus(model[q], model[p]), Minus(model[r], model[p]));
        FillTriangle(image, screen[p], screen[q], screen[r], shading.Of(normal, rings[k].ramp));
      };
      face(a, b, c);
      face(a, c, d);
    }
  }
}

}  // namespace kovrane::kernel
