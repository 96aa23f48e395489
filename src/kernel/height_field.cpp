// The height field: a grid of floats lowered by stamping the tool's precomputed footprint at
// steps of at most half a cell along each move, so that no cell the tool passes over is missed.

#include "kernel/height_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "shell/error_codes.h"

namespace kovrane::kernel {
namespace {

// Models milling on a grid of heights that cutting can only lower. Reset lays out the grid and
// SetTool stores the tool; whichever comes second triggers BuildFootprint, since the footprint
// needs both a cell size and a tool. Sweep clips a move to the neighbourhood of the field, walks
// what is left and calls Stamp at each new cell or lower height. Stamp takes the minimum of the
// old height and the tool's surface. An empty footprint is the sign that no usable tool is set,
// and Sweep then returns at once.
constexpr double kFinestCellMm = 0.01;
constexpr double kPi = 3.14159265358979323846;

// Counts in double, so that a huge box over a tiny cell cannot overflow an integer; anything
// beyond the cap comes back as kMaxCells + 1, which callers need only compare with kMaxCells.
std::size_t CellCount(double width_mm, double height_mm, double cell_mm) {
  const double count = std::ceil(width_mm / cell_mm) * std::ceil(height_mm / cell_mm);
  return count > static_cast<double>(kMaxCells) ? kMaxCells + 1 : static_cast<std::size_t>(count);
}

// Clips the part t in [*t0, *t1] of p + t * d to [low, high] on one axis (Liang-Barsky).
bool ClipAxis(double p, double d, double low, double high, double* t0, double* t1) {
  // A move with no travel on this axis cannot be divided by d: it is wholly inside or wholly
  // outside, and the range stays as it was.
  if (d == 0) return p >= low && p <= high;
  // For p = -10, d = 40 and limits 0 and 20, ta is 0.25 and tb 0.75: the middle half of the move
  // is kept.
  double ta = (low - p) / d, tb = (high - p) / d;
  if (ta > tb) std::swap(ta, tb);
  *t0 = std::max(*t0, ta);
  *t1 = std::min(*t1, tb);
  return *t0 <= *t1;
}

}  // namespace

bool IsValidTool(const ToolShape& tool) {
  // The finite test comes first because infinity would pass the test against 0.
  if (!std::isfinite(tool.diameter_mm) || tool.diameter_mm <= 0) return false;
  switch (tool.kind) {
    case ToolShape::Kind::kFlat:
    case ToolShape::Kind::kBall:
      return true;
    case ToolShape::Kind::kCornerRadius:
      return tool.corner_radius_mm >= 0 && tool.corner_radius_mm <= tool.diameter_mm / 2;
    case ToolShape::Kind::kPointed:
      return tool.included_angle_deg > 0 && tool.included_angle_deg < 180 &&
             tool.tip_diameter_mm >= 0 && tool.tip_diameter_mm <= tool.diameter_mm;
  }
  return false;
}

double ProfileHeight(const ToolShape& tool, double r_mm) {
  const double radius = tool.diameter_mm / 2;
  switch (tool.kind) {
    case ToolShape::Kind::kFlat:
      return 0;
    case ToolShape::Kind::kBall:
      // A ball of radius 5 at 3 mm from its axis gives 5 - 4 = 1. The max with 0 keeps rounding at
      // the rim from handing sqrt a negative number.
      return radius - std::sqrt(std::max(0.0, radius * radius - r_mm * r_mm));
    case ToolShape::Kind::kCornerRadius: {
      const double rc = tool.corner_radius_mm;
      // Distance past the flat centre. With diameter 10 and corner radius 2 the flat ends at 3 mm,
      // so r_mm = 4 is 1 mm into the rounding and lies about 0.27 mm above the tip.
      const double from_torus = r_mm - (radius - rc);
      if (from_torus <= 0) return 0;
      return rc - std::sqrt(std::max(0.0, rc * rc - from_torus * from_torus));
    }
    case ToolShape::Kind::kPointed:
      // Dividing by 360 rather than 180 halves the included angle while converting it to radians:
      // 90 degrees gives tan 45 = 1, a flank that rises as fast as it widens.
      return std::max(0.0, r_mm - tool.tip_diameter_mm / 2) /
             std::tan(tool.included_angle_deg * kPi / 360);
  }
  return 0;
}

double ChooseCellSize(double width_mm, double height_mm, int width_px, int height_px) {
  // The coarser axis decides: a 100 by 50 mm box in 1000 by 400 pixels gives max(0.1, 0.125) =
  // 0.125 mm.
  double cell_mm = std::max(width_mm / std::max(width_px, 1), height_mm / std::max(height_px, 1));
  // Written as a negated comparison so that NaN is replaced by the finest size too.
  if (!(cell_mm >= kFinestCellMm)) cell_mm = kFinestCellMm;
  // An infinite size is handed back as it is; Reset refuses it.
  if (!std::isfinite(cell_mm)) return cell_mm;
  // Rounding each side up to whole cells can still exceed the cap: widen until it holds.
  cell_mm = std::max(cell_mm, std::sqrt(width_mm * height_mm / static_cast<double>(kMaxCells)));
  while (CellCount(width_mm, height_mm, cell_mm) > kMaxCells) cell_mm *= 1.01;
  return cell_mm;
}

int HeightField::Reset(double x0, double y0, double x1, double y1, double top_z, double cell_mm) {
  // Emptied before any check, so that a refused call leaves no old field behind.
  columns_ = rows_ = 0;
  heights_.clear();
  footprint_.clear();
  const double width = x1 - x0, height = y1 - y0;
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(top_z) ||
      !std::isfinite(cell_mm) || width <= 0 || height <= 0 || cell_mm <= 0) {
    return err::kInternal;
  }
  if (CellCount(width, height, cell_mm) > kMaxCells) return err::kNoMemory;
  x0_ = x0;
  y0_ = y0;
  cell_mm_ = cell_mm;
  const int columns = static_cast<int>(std::ceil(width / cell_mm));
  const int rows = static_cast<int>(std::ceil(height / cell_mm));
  try {
    heights_.assign(static_cast<std::size_t>(columns) * rows, static_cast<float>(top_z));
  } catch (const std::bad_alloc&) {
    return err::kNoMemory;
  }
  // The dimensions are set only once the memory is there, since they bound every index into
  // heights_.
  columns_ = columns;
  rows_ = rows;
  return has_tool_ ? BuildFootprint() : 0;
}

int HeightField::SetTool(const ToolShape& tool) {
  has_tool_ = false;
  footprint_.clear();
  if (!IsValidTool(tool)) return err::kInternal;
  tool_ = tool;
  has_tool_ = true;
  // Without a field there is no cell size to divide by, so the footprint waits for Reset.
  return columns_ > 0 ? BuildFootprint() : 0;
}

int HeightField::BuildFootprint() {
  footprint_.clear();
  const double radius = tool_.diameter_mm / 2;
  const double reach = std::floor(radius / cell_mm_);
  // The bounding square is checked in double, before reach is narrowed to int and before the loops
  // run over it.
  if ((2 * reach + 1) * (2 * reach + 1) > static_cast<double>(kMaxCells)) {
    has_tool_ = false;
    return err::kNoMemory;
  }
  const int cells = static_cast<int>(reach);
  try {
    for (int dj = -cells; dj <= cells; ++dj) {
      for (int di = -cells; di <= cells; ++di) {
        const double r = std::hypot(di, dj) * cell_mm_;
        // Drops the square's corners: with radius 5 and cells of 2, reach is 2; offset (2, 2) lies
        // 5.66 mm out and is left out, (2, 1) at 4.47 mm is kept. Offset (0, 0) is at distance 0,
        // so a built footprint has at least one cell.
        if (r > radius) continue;
        footprint_.push_back({di, dj, static_cast<float>(ProfileHeight(tool_, r))});
      }
    }
  } catch (const std::bad_alloc&) {
    footprint_.clear();
    has_tool_ = false;
    return err::kNoMemory;
  }
  return 0;
}

void HeightField::Stamp(int ci, int cj, double tip_z) {
  for (const FootprintCell& cell : footprint_) {
    const int i = ci + cell.di, j = cj + cell.dj;
    // Tested cell by cell, so a tool hanging over the edge still cuts with the part inside.
    if (i < 0 || i >= columns_ || j < 0 || j >= rows_) continue;
    float& height = heights_[static_cast<std::size_t>(j) * columns_ + i];
    height = std::min(height, static_cast<float>(tip_z + cell.dz));
  }
}

void HeightField::Sweep(const TipPoint& from, const TipPoint& to) {
  if (footprint_.empty()) return;
  const double dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
  // One infinite or NaN coordinate makes the whole sum non-finite, so a single test covers them
  // all.
  if (!std::isfinite(from.x + from.y + from.z + dx + dy + dz)) return;
  // Only the part of the move whose footprint can reach the field is walked.
  const double margin = tool_.diameter_mm / 2 + cell_mm_;
  double t0 = 0, t1 = 1;
  if (!ClipAxis(from.x, dx, x0_ - margin, x0_ + columns_ * cell_mm_ + margin, &t0, &t1) ||
      !ClipAxis(from.y, dy, y0_ - margin, y0_ + rows_ * cell_mm_ + margin, &t0, &t1)) {
    return;
  }
  const double length_cells = std::hypot(dx, dy) * (t1 - t0) / cell_mm_;
  const auto cell_of = [this](double value, double origin) {
    // floor rather than a plain cast, which would round -0.5 to 0 and pull a tip just outside the
    // field into its first cell.
    return static_cast<int>(std::floor((value - origin) / cell_mm_));
  };
  // No sideways travel is left, so one stamp at the lower end does the work of the whole plunge.
  if (length_cells == 0) {
    const double z = std::min(from.z + t0 * dz, from.z + t1 * dz);
    Stamp(cell_of(from.x + t0 * dx, x0_), cell_of(from.y + t0 * dy, y0_), z);
    return;
  }
  // Two steps per cell, rounded up: 3.2 cells make 7 steps, hence 8 positions with both ends.
  const long steps = static_cast<long>(std::ceil(2 * length_cells));
  int last_i = 0, last_j = 0;
  // Starting at infinity makes the first position stamp even when it falls in cell (0, 0), the
  // initial value of last_i and last_j.
  double last_z = std::numeric_limits<double>::infinity();
  for (long step = 0; step <= steps; ++step) {
    const double t = t0 + (t1 - t0) * static_cast<double>(step) / static_cast<double>(steps);
    const int i = cell_of(from.x + t * dx, x0_), j = cell_of(from.y + t * dy, y0_);
    const double z = from.z + t * dz;
    // The same footprint at the same cell and no lower would change nothing; a descent within one
    // cell still stamps.
    if (i == last_i && j == last_j && z >= last_z) continue;
    Stamp(i, j, z);
    last_i = i;
    last_j = j;
    last_z = z;
  }
}

double HeightField::HeightAt(double x, double y) const {
  const double i = std::floor((x - x0_) / cell_mm_), j = std::floor((y - y0_) / cell_mm_);
  // Compared as doubles before the casts to an index; the negated form also sends NaN coordinates
  // to the NaN result.
  if (!(i >= 0 && i < columns_ && j >= 0 && j < rows_)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return heights_[static_cast<std::size_t>(j) * columns_ + static_cast<std::size_t>(i)];
}

}  // namespace kovrane::kernel
