// The material-removal height field against what a machinist would measure on the cut stock:
// depths and widths of plunges, slots and grooves, each within one cell of the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/height_field.h"
#include "shell/error_codes.h"

namespace kovrane::kernel {
namespace {

using Kind = ToolShape::Kind;

// Stock 50 x 40 mm, top at Z 0, cells of 0.1 mm. Probes near an edge stand 1.5 cells from it,
// so that the tool's snap to a cell and the cell's own extent (half a cell each) cannot reach it.
constexpr double kCellMm = 0.1;

struct Probe {
  double x, y, z, tolerance;
};

struct Cut {
  std::string name;
  ToolShape tool;
  std::vector<TipPoint> path;  // moves from each point to the next
  std::vector<Probe> probes;
};

TEST(HeightField, CutsLeaveTheToolsShape) {
  const double d45 = std::sqrt(0.5);  // a radius split along the diagonal
  const Cut cuts[] = {
      {"flat plunge: a disc of the tool's radius at the depth",
       {Kind::kFlat, 6},
       {{25, 20, 5}, {25, 20, -2}},
       {{25, 20, -2, 0},
        {25 + 2.85, 20, -2, 0},
        {25, 20 - 2.85, -2, 0},
        {25 - 2.85 * d45, 20 + 2.85 * d45, -2, 0},
        {25 + 3.15, 20, 0, 0},
        {25, 20 + 3.15, 0, 0},
        {25 + 3.15 * d45, 20 - 3.15 * d45, 0, 0}}},
      {"flat slot: the tool's width at the depth, round ends",
       {Kind::kFlat, 6},
       {{10, 20, 5}, {10, 20, -1.5}, {40, 20, -1.5}, {40, 20, 5}},
       {{25, 20, -1.5, 0},
        {25, 22.85, -1.5, 0},
        {25, 17.15, -1.5, 0},
        {25, 23.15, 0, 0},
        {25, 16.85, 0, 0},
        {7.15, 20, -1.5, 0},
        {6.85, 20, 0, 0},
        {42.85, 20, -1.5, 0},
        {43.15, 20, 0, 0}}},
      {"ball plunge: the ball's radius profile",
       {Kind::kBall, 10},
       {{25, 20, -4}},
       // R = 5, tip at -4: z = -4 + 5 - sqrt(25 - r^2); tolerance: the slope over 1.5 cells.
       {{25, 20, -4, 0.005},
        {28, 20, -3, 0.15},
        {25, 16, -2, 0.25},
        {25 + 3 * d45, 20 + 3 * d45, -3, 0.15},
        {30.2, 20, 0, 0}}},
      {"corner radius plunge: flat bottom, then the torus",
       {Kind::kCornerRadius, 10, 2},
       {{25, 20, -3}},
       // Flat to r = 3; at r = 4, 1 mm into the 2 mm corner: 2 - sqrt(3) above the tip.
       {{25, 20, -3, 0},
        {27.85, 20, -3, 0},
        {29, 20, -3 + 2 - std::sqrt(3.0), 0.12},
        {25, 14.8, 0, 0}}},
      {"90 degree V groove 2 mm deep: 4 mm wide at the top",
       {Kind::kPointed, 10, 0, 90},
       {{10, 20, -2}, {40, 20, -2}},
       {{25, 20, -2, 0.15},
        {25, 21, -1, 0.15},
        {25, 18.25, -0.25, 0.15},
        {25, 22.15, 0, 0},
        {25, 17.85, 0, 0}}},
      {"truncated 90 degree cone with a 4 mm flat, plunged 2 mm",
       {Kind::kPointed, 10, 0, 90, 4},
       {{25, 20, -2}},
       {{26.5, 20, -2, 0.15}, {28, 20, -1, 0.15}, {25, 23, -1, 0.15}, {29.15, 20, 0, 0}}},
      {"ramp: each cell at the lowest the tool's flat bottom reached over it",
       {Kind::kFlat, 2},
       {{10, 30, 0}, {40, 30, -3}},
       // At x = 25 the lowest pass is the tool centred at 26, tip at -1.6.
       {{25, 30, -1.6, 0.02}, {25, 32, 0, 0}}},
      {"moves partly and wholly outside the field: the inside part cut, nothing else",
       {Kind::kFlat, 6},
       {{-20, 1, -1}, {20, 1, -1}, {20, 1, 5}, {60, -10, 5}, {60, -10, -1}, {100, 100, -1}},
       {{0.05, 0.05, -1, 0}, {19, 3.85, -1, 0}, {19, 4.15, 0, 0}, {23.15, 1, 0, 0}}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    HeightField field;
    ASSERT_EQ(field.Reset(0, 0, 50, 40, 0, kCellMm), 0);
    ASSERT_EQ(field.SetTool(cut.tool), 0);
    if (cut.path.size() == 1) field.Sweep(cut.path[0], cut.path[0]);
    for (std::size_t i = 1; i < cut.path.size(); ++i) field.Sweep(cut.path[i - 1], cut.path[i]);
    for (const Probe& probe : cut.probes) {
      EXPECT_NEAR(field.HeightAt(probe.x, probe.y), probe.z, probe.tolerance + 1e-6)
          << "at " << probe.x << ", " << probe.y;
    }
  }
}

TEST(HeightField, NarrowSlotsHaveNoGapsAtAnyAngle) {
  const TipPoint ends[] = {{45, 35, -1}, {45, 6, -1}, {6, 35, -1}, {5.2, 38, -1}};
  for (const TipPoint& end : ends) {
    HeightField field;
    ASSERT_EQ(field.Reset(0, 0, 50, 40, 0, kCellMm), 0);
    ASSERT_EQ(field.SetTool({Kind::kFlat, 0.3}), 0);  // 3 cells wide
    field.Sweep({5, 5, -1}, end);
    for (double t = 0; t <= 1; t += 0.001) {
      const double x = 5 + t * (end.x - 5), y = 5 + t * (end.y - 5);
      ASSERT_EQ(field.HeightAt(x, y), -1) << "towards " << end.x << ", " << end.y << " at " << t;
    }
  }
  // A tool no wider than a cell cuts only the cell under it: the steps along the move must be
  // short enough to visit every cell in turn.
  HeightField field;
  ASSERT_EQ(field.Reset(0, 0, 50, 40, 0, kCellMm), 0);
  ASSERT_EQ(field.SetTool({Kind::kFlat, 0.1}), 0);
  field.Sweep({5.05, 5.05, -1}, {45.05, 5.05, -1});
  for (int cell = 0; cell <= 400; ++cell) {
    ASSERT_EQ(field.HeightAt(5.05 + cell * kCellMm, 5.05), -1) << cell;
  }
}

TEST(HeightField, GridFollowsTheBoxAndRefusesWhatCannotBeHad) {
  HeightField field;
  ASSERT_EQ(field.Reset(-10, 5, 20.05, 25, 3, 0.5), 0);
  EXPECT_EQ(field.columns(), 61);  // 30.05 mm: the last column reaches past the box
  EXPECT_EQ(field.rows(), 40);
  EXPECT_EQ(field.heights()[61 * 40 - 1], 3.0f);
  EXPECT_EQ(field.HeightAt(-10, 5), 3.0);
  EXPECT_TRUE(std::isnan(field.HeightAt(-10.01, 10)));
  EXPECT_TRUE(std::isnan(field.HeightAt(0, 25.01)));

  struct Case {
    double x0, y0, x1, y1, cell_mm;
    int error;
  } const refused[] = {
      {0, 0, 0, 10, 0.1, err::kInternal},       // no width
      {0, 10, 10, 0, 0.1, err::kInternal},      // corners swapped
      {0, 0, 10, 10, 0, err::kInternal},        // no cell size
      {0, 0, NAN, 10, 0.1, err::kInternal},
      {0, 0, 1000, 1000, 0.01, err::kNoMemory},  // 10^10 cells
      {0, 0, 2049, 2048, 1, err::kNoMemory},     // just over the cap
  };
  for (const Case& c : refused) {
    EXPECT_EQ(field.Reset(c.x0, c.y0, c.x1, c.y1, 0, c.cell_mm), c.error) << c.x1 << " " << c.cell_mm;
    EXPECT_EQ(field.columns() * field.rows(), 0);
  }
  EXPECT_EQ(field.Reset(0, 0, 2048, 2048, 0, 1), 0);
}

TEST(HeightField, RefusedToolsCutNothing) {
  const ToolShape refused[] = {
      {Kind::kFlat, 0},
      {Kind::kBall, NAN},
      {Kind::kCornerRadius, 6, 3.5},  // corner wider than the radius
      {Kind::kPointed, 6, 0, 180},
      {Kind::kPointed, 6, 0, 0},
      {Kind::kPointed, 6, 0, 90, 7},  // a flat wider than the tool
  };
  for (const ToolShape& tool : refused) {
    HeightField field;
    ASSERT_EQ(field.Reset(0, 0, 10, 10, 0, 0.1), 0);
    ASSERT_EQ(field.SetTool({Kind::kFlat, 2}), 0);
    EXPECT_EQ(field.SetTool(tool), err::kInternal);
    field.Sweep({5, 5, -1}, {5, 5, -1});
    EXPECT_EQ(field.HeightAt(5, 5), 0);
  }
  HeightField field;  // a tool whose footprint exceeds the cap
  ASSERT_EQ(field.SetTool({Kind::kFlat, 100}), 0);
  EXPECT_EQ(field.Reset(0, 0, 10, 10, 0, 0.01), err::kNoMemory);
}

TEST(HeightField, CellSizeFollowsTheWindowWithinBounds) {
  struct Case {
    double width_mm, height_mm;
    int width_px, height_px;
    double cell_mm;
  } const cases[] = {
      {400, 200, 800, 800, 0.5},     // width limits the fit
      {100, 300, 1000, 600, 0.5},    // height does
      {5, 5, 1000, 1000, 0.01},      // never finer than 0.01 mm
      {4000, 4000, 4000, 4000, 0},   // 16 M pixels: capped
  };
  for (const Case& c : cases) {
    const double cell_mm = ChooseCellSize(c.width_mm, c.height_mm, c.width_px, c.height_px);
    HeightField field;
    EXPECT_EQ(field.Reset(0, 0, c.width_mm, c.height_mm, 0, cell_mm), 0) << c.width_mm;
    if (c.cell_mm > 0) {
      EXPECT_DOUBLE_EQ(cell_mm, c.cell_mm) << c.width_mm;
    } else {  // capped, but no coarser than the cap needs
      EXPECT_GE(field.columns() * field.rows(), 3 * 1024 * 1024);
    }
  }
}

}  // namespace
}  // namespace kovrane::kernel
