// Lines by a DDA stepping whole pixels along the longer direction; triangles by edge functions on
// vertices snapped to 1/16 pixel, so that the inside test is exact integer arithmetic and two
// triangles sharing an edge evaluate it identically (the top-left rule then decides each centre
// on it once). Depth is interpolated by constant increments, with one division per primitive.

#include "kernel/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kovrane::kernel {
namespace {

constexpr int kSubpixelBits = 4;
constexpr std::int64_t kSubpixel = 1 << kSubpixelBits;
constexpr double kSubpixelScale = kSubpixel;
// Within +-2^24 pixels, snapped coordinates take 28 bits and an edge function's products 58: no
// overflow. A triangle reaching farther is first clipped to +-2^23 pixels, still far off-screen.
constexpr double kGuardPx = 1 << 24;
constexpr double kClipPx = 1 << 23;
// The far edges of the image belong to no pixel: points clipped onto them are moved just inside.
constexpr double kInsidePx = 1e-6;

inline void Plot(Image& image, int x, int y, double depth, std::uint32_t colour) {
  const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x;
  const float z = static_cast<float>(depth);
  if (z >= image.depth[at]) {
    image.depth[at] = z;
    image.pixels[at] = colour;
  }
}

// Clips the part t in [*t0, *t1] of p + t * d to [0, high) on one axis (Liang-Barsky).
bool ClipAxis(double p, double d, double high, double* t0, double* t1) {
  if (d == 0) return p >= 0 && p < high;
  double ta = -p / d, tb = (high - p) / d;
  if (ta > tb) std::swap(ta, tb);
  *t0 = std::max(*t0, ta);
  *t1 = std::min(*t1, tb);
  return *t0 <= *t1;
}

std::int64_t Snap(double value) {
  const double scaled = value * kSubpixelScale;
  return static_cast<std::int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
}

// Smallest i with i * kSubpixel + kSubpixel / 2 >= fixed, largest with <=: the pixels whose
// centre lies within a snapped extent.
int FirstPixelFrom(std::int64_t fixed) {
  const std::int64_t shifted = fixed - kSubpixel / 2;
  return static_cast<int>(shifted >= 0 ? (shifted + kSubpixel - 1) / kSubpixel
                                        : -((-shifted) / kSubpixel));
}
int LastPixelTo(std::int64_t fixed) {
  const std::int64_t shifted = fixed - kSubpixel / 2;
  return static_cast<int>(shifted >= 0 ? shifted / kSubpixel
                                       : -((-shifted + kSubpixel - 1) / kSubpixel));
}

struct Edge {
  std::int64_t at_start;  // the edge function at the first pixel of the box, bias included
  std::int64_t step_x, step_y;  // its change per pixel
};

// The edge from v0 to v1 of a triangle of positive area, its function positive on the inside. A
// centre exactly on it counts only for a top edge (horizontal, the inside below it: screen y
// grows downward) or a left edge (the inside to its right).
Edge MakeEdge(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
              std::int64_t px, std::int64_t py) {
  const std::int64_t a = y0 - y1, b = x1 - x0;
  const bool top_left = a > 0 || (a == 0 && b > 0);
  return {a * (px - x0) + b * (py - y0) - (top_left ? 0 : 1), a * kSubpixel, b * kSubpixel};
}

void RasterTriangle(Image& image, const ScreenPoint& a, ScreenPoint b, ScreenPoint c,
                    std::uint32_t colour) {
  std::int64_t ax = Snap(a.x), ay = Snap(a.y), bx = Snap(b.x), by = Snap(b.y);
  std::int64_t cx = Snap(c.x), cy = Snap(c.y);
  std::int64_t area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  if (area == 0) return;
  if (area < 0) {
    std::swap(b, c);
    std::swap(bx, cx);
    std::swap(by, cy);
    area = -area;
  }
  const int first_x = std::max(0, FirstPixelFrom(std::min({ax, bx, cx})));
  const int last_x = std::min(image.width - 1, LastPixelTo(std::max({ax, bx, cx})));
  const int first_y = std::max(0, FirstPixelFrom(std::min({ay, by, cy})));
  const int last_y = std::min(image.height - 1, LastPixelTo(std::max({ay, by, cy})));
  if (first_x > last_x || first_y > last_y) return;

  const std::int64_t px = first_x * kSubpixel + kSubpixel / 2;
  const std::int64_t py = first_y * kSubpixel + kSubpixel / 2;
  const std::array<Edge, 3> edges{MakeEdge(ax, ay, bx, by, px, py),
                                  MakeEdge(bx, by, cx, cy, px, py),
                                  MakeEdge(cx, cy, ax, ay, px, py)};
  // The depth plane through the three snapped vertices, per snapped unit.
  const double dzb = b.depth - a.depth, dzc = c.depth - a.depth;
  const double inverse_area = 1.0 / static_cast<double>(area);
  const double dz_dx = (dzb * static_cast<double>(cy - ay) - dzc * static_cast<double>(by - ay)) *
                       inverse_area;
  const double dz_dy = (dzc * static_cast<double>(bx - ax) - dzb * static_cast<double>(cx - ax)) *
                       inverse_area;
  const double z_step_x = dz_dx * kSubpixelScale, z_step_y = dz_dy * kSubpixelScale;

  std::int64_t row0 = edges[0].at_start, row1 = edges[1].at_start, row2 = edges[2].at_start;
  double row_z = a.depth + dz_dx * static_cast<double>(px - ax) +
                 dz_dy * static_cast<double>(py - ay);
  for (int y = first_y; y <= last_y; ++y) {
    std::int64_t e0 = row0, e1 = row1, e2 = row2;
    double z = row_z;
    for (int x = first_x; x <= last_x; ++x) {
      if ((e0 | e1 | e2) >= 0) Plot(image, x, y, z, colour);
      e0 += edges[0].step_x;
      e1 += edges[1].step_x;
      e2 += edges[2].step_x;
      z += z_step_x;
    }
    row0 += edges[0].step_y;
    row1 += edges[1].step_y;
    row2 += edges[2].step_y;
    row_z += z_step_y;
  }
}

// Sutherland-Hodgman against one side of the square +-kClipPx: `axis` 0 for x, 1 for y, `sign`
// +1 keeps coordinates up to kClipPx, -1 those down to -kClipPx.
int ClipPolygon(const ScreenPoint* in, int count, int axis, double sign, ScreenPoint* out) {
  const auto outside = [&](const ScreenPoint& p) {
    return sign * (axis == 0 ? p.x : p.y) - kClipPx;  // > 0 when outside
  };
  int written = 0;
  for (int k = 0; k < count; ++k) {
    const ScreenPoint& p = in[k];
    const ScreenPoint& q = in[(k + 1) % count];
    const double dp = outside(p), dq = outside(q);
    if (dp <= 0) out[written++] = p;
    if ((dp <= 0) != (dq <= 0)) {
      // From the same end whichever way the edge is walked, so that two triangles sharing it
      // cut it at the same point.
      const bool forward = dp < dq;
      const ScreenPoint& from = forward ? p : q;
      const ScreenPoint& to = forward ? q : p;
      const double d_from = forward ? dp : dq, d_to = forward ? dq : dp;
      const double t = d_from / (d_from - d_to);
      out[written++] = {from.x + t * (to.x - from.x), from.y + t * (to.y - from.y),
                        from.depth + t * (to.depth - from.depth)};
    }
  }
  return written;
}

}  // namespace

void DrawLine(Image& image, const ScreenPoint& a, const ScreenPoint& b, std::uint32_t colour) {
  if (!std::isfinite(a.x + a.y + a.depth + b.x + b.y + b.depth)) return;
  if (image.width <= 0 || image.height <= 0) return;
  const double width = image.width, height = image.height;
  double x0 = a.x, y0 = a.y, z0 = a.depth, x1 = b.x, y1 = b.y, z1 = b.depth;
  const bool inside = x0 >= 0 && x0 < width && y0 >= 0 && y0 < height && x1 >= 0 &&
                      x1 < width && y1 >= 0 && y1 < height;
  if (!inside) {
    const double dx = x1 - x0, dy = y1 - y0, dz = z1 - z0;
    double t0 = 0, t1 = 1;
    if (!ClipAxis(x0, dx, width, &t0, &t1) || !ClipAxis(y0, dy, height, &t0, &t1)) return;
    x1 = std::clamp(x0 + t1 * dx, 0.0, width - kInsidePx);
    y1 = std::clamp(y0 + t1 * dy, 0.0, height - kInsidePx);
    z1 = z0 + t1 * dz;
    x0 = std::clamp(x0 + t0 * dx, 0.0, width - kInsidePx);
    y0 = std::clamp(y0 + t0 * dy, 0.0, height - kInsidePx);
    z0 = z0 + t0 * dz;
  }
  const int ix0 = static_cast<int>(x0), iy0 = static_cast<int>(y0);
  const int ix1 = static_cast<int>(x1), iy1 = static_cast<int>(y1);
  const int steps = std::max(std::abs(ix1 - ix0), std::abs(iy1 - iy0));
  if (steps == 0) {
    Plot(image, ix0, iy0, std::max(z0, z1), colour);
    return;
  }
  // The longer direction steps whole pixels; the other moves less than one pixel a step, and,
  // sampled at the same fractions of the segment, reaches the end pixel exactly.
  const double per_step = 1.0 / steps;
  const double dz = (z1 - z0) * per_step;
  double z = z0;
  if (std::abs(ix1 - ix0) == steps) {
    const int sx = ix1 > ix0 ? 1 : -1;
    const double dy = (y1 - y0) * per_step;
    double y = y0;
    for (int k = 0, x = ix0; k <= steps; ++k, x += sx, y += dy, z += dz) {
      Plot(image, x, std::min(static_cast<int>(y), image.height - 1), z, colour);
    }
  } else {
    const int sy = iy1 > iy0 ? 1 : -1;
    const double dx = (x1 - x0) * per_step;
    double x = x0;
    for (int k = 0, y = iy0; k <= steps; ++k, y += sy, x += dx, z += dz) {
      Plot(image, std::min(static_cast<int>(x), image.width - 1), y, z, colour);
    }
  }
}

void FillTriangle(Image& image, const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c,
                  std::uint32_t colour) {
  if (!std::isfinite(a.x + a.y + a.depth + b.x + b.y + b.depth + c.x + c.y + c.depth)) return;
  if (image.width <= 0 || image.height <= 0) return;
  const auto near = [](const ScreenPoint& p) {
    return std::abs(p.x) <= kGuardPx && std::abs(p.y) <= kGuardPx;
  };
  if (near(a) && near(b) && near(c)) {
    RasterTriangle(image, a, b, c, colour);
    return;
  }
  // Clipped to the guard square, the triangle becomes a convex polygon of up to 7 vertices,
  // drawn as a fan; the fan's inner edges are shared, so the rule still draws each pixel once.
  std::array<ScreenPoint, 8> polygon{a, b, c}, other;
  int count = 3;
  for (int side = 0; side < 4 && count > 0; ++side) {
    count = ClipPolygon(polygon.data(), count, side / 2, side % 2 == 0 ? 1.0 : -1.0, other.data());
    polygon = other;
  }
  for (int k = 1; k + 1 < count; ++k) {
    RasterTriangle(image, polygon[0], polygon[k], polygon[k + 1], colour);
  }
}

}  // namespace kovrane::kernel
