// The material-removal height field of the realistic simulation: the stock's box seen from above
// as a grid of square cells, each holding the height of the material left there, lowered by the
// tool's shape swept along each move. The tool's footprint (each covered cell's offset from the
// tool's cell and its height above the tip) is computed once per tool and cell size, so a move
// costs its length in cells times the footprint, whatever the size of the field.
//
// Units: mm. A cell (column i, row j) stands for the point at its centre,
// (x0 + (i + 0.5) * cell, y0 + (j + 0.5) * cell); rows run from y0 upwards.
#pragma once

#include <cstddef>
#include <vector>

namespace kovrane::kernel {

struct ToolShape {
  enum class Kind { kFlat, kBall, kCornerRadius, kPointed };
  Kind kind = Kind::kFlat;
  double diameter_mm = 0;
  double corner_radius_mm = 0;    // kCornerRadius only, from 0 to half the diameter
  double included_angle_deg = 0;  // kPointed only, above 0 and below 180
  double tip_diameter_mm = 0;     // kPointed only: the flat of a truncated cone, 0 for a point
};

// Whether `tool` describes a tool that can cut: a finite diameter above 0 and, for its kind, a
// corner radius or angle in range.
bool IsValidTool(const ToolShape& tool);
// Height of the tool's surface above its tip at `r_mm` from its axis, for 0 <= r_mm <= half the
// diameter (outside it the tool does not cut).
double ProfileHeight(const ToolShape& tool, double r_mm);

// Largest number of cells a field (and a tool's footprint) may have.
inline constexpr std::size_t kMaxCells = 4u * 1024 * 1024;
// A cell size giving about one cell per pixel of a box of `width_mm` by `height_mm` fitted into a
// window of `width_px` by `height_px`, never finer than 0.01 mm nor more than kMaxCells cells.
double ChooseCellSize(double width_mm, double height_mm, int width_px, int height_px);

struct TipPoint {
  double x = 0, y = 0, z = 0;
};

class HeightField {
 public:
  // Fills the box [x0, x1] x [y0, y1] with material up to `top_z`, in cells of `cell_mm` (the
  // last column and row may reach past x1 and y1). Returns 0; 9 (kInternal) for a box or cell
  // size that is not finite or not above 0; 208 (kNoMemory) beyond kMaxCells cells or when the
  // memory cannot be had, the field then being empty.
  int Reset(double x0, double y0, double x1, double y1, double top_z, double cell_mm);
  // Returns 0; 9 for a tool IsValidTool refuses; 208 for a footprint beyond kMaxCells cells. The
  // tool is then unset and sweeps cut nothing.
  int SetTool(const ToolShape& tool);

  // Lowers every cell under the tool's surface as its tip moves straight from `from` to `to`. A
  // vertical move cuts once, at its lowest point. Parts of the tool outside the field are skipped.
  void Sweep(const TipPoint& from, const TipPoint& to);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  double cell_mm() const { return cell_mm_; }
  // The corner of the first cell (column 0, row 0).
  double x0() const { return x0_; }
  double y0() const { return y0_; }
  // Height of the cell holding (x, y); NaN outside the field.
  double HeightAt(double x, double y) const;
  // columns() * rows() heights, row by row from y0.
  const float* heights() const { return heights_.data(); }

 private:
  struct FootprintCell {
    int di, dj;
    float dz;  // height of the tool's surface above its tip
  };
  int BuildFootprint();
  void Stamp(int ci, int cj, double tip_z);

  double x0_ = 0, y0_ = 0, cell_mm_ = 0;
  int columns_ = 0, rows_ = 0;
  std::vector<float> heights_;
  bool has_tool_ = false;
  ToolShape tool_;
  std::vector<FootprintCell> footprint_;
};

}  // namespace kovrane::kernel
