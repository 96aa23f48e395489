// What loading hands the display kernel: each tool profile's kernel shape, the display boxes,
// the redraws at doubling counts of points, and the moves in the display's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "files/toolpath_drawing.h"

namespace kovrane::files {
namespace {

TEST(ToolpathDrawing, EachProfileGivesItsKernelTool) {
  struct Case {
    int profile;
    float angle_or_radius;
    KernelTool expected;
  };
  // Diameter 10, cutting height 20, usable height 30.
  const double tan80 = std::tan(80 * 3.14159265358979323846 / 180);
  const Case cases[] = {
      {tlx::kProfileCylindrical, 0, {kernel::kToolCutter, {10, 0, 20, 30}}},
      {tlx::kProfileCornerRadius, 2, {kernel::kToolCutter, {10, 2, 20, 30}}},
      {tlx::kProfileHemispherical, 0, {kernel::kToolCutter, {10, 5, 20, 30}}},
      {tlx::kProfileConical, 30, {kernel::kToolPointed, {10, 0, 120, 20, 30}}},
      {tlx::kProfileTruncatedCone, 80, {kernel::kToolPointed, {10, 10 - 40 / tan80, 20, 20, 30}}},
      {tlx::kProfileTruncatedCone, 0, {kernel::kToolPointed, {10, 0, 180, 20, 30}}},
      {tlx::kProfileDrill, 0, {kernel::kToolPointed, {10, 0, 118, 20, 30}}},
      {9, 0, {0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    tlx::ToolDefinition tool;
    tool.profile = static_cast<std::uint8_t>(c.profile);
    tool.diameter_mm = 10;
    tool.cutting_height_mm = 20;
    tool.max_usable_height_mm = 30;
    tool.angle_or_radius = c.angle_or_radius;
    const KernelTool got = KernelToolFor(tool);
    EXPECT_EQ(got.kind, c.expected.kind);
    ASSERT_EQ(got.values.size(), c.expected.values.size());
    for (std::size_t i = 0; i < got.values.size(); ++i) {
      EXPECT_NEAR(got.values[i], c.expected.values[i], 1e-4) << i;
    }
  }
}

TEST(ToolpathDrawing, BoxesSurroundThePartInTheDisplaysFrame) {
  tlx::RawPartDefinition raw_part;
  raw_part.size_x_mm = 60;
  raw_part.size_y_mm = 40;
  raw_part.size_z_mm = 10;
  raw_part.origin_x_mm = 10;
  raw_part.origin_y_mm = 5;
  // Machine X -10..50, Y -5..35 (reversed: -35..5), Z downward from the top 0..10.
  EXPECT_EQ(RawPartBox(raw_part), (std::array<float, 6>{-10, -35, 0, 50, 5, 10}));
  // Without a raw part: the moves' extent as the display has it, 2 mm more in Z each way.
  EXPECT_EQ(PathBox({0, -30, -5, 0, 0, 20, -1, 3, 0, 0}),
            (std::array<float, 6>{0, -30, -7, 20, -1, 5}));
}

TEST(ToolpathDrawing, MovesGoInReversedAndRedrawsDoubleTheirInterval) {
  kernel::Kernel kernel;
  kernel.SetMessageSink([](const std::string&) {});
  kernel.initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  kernel.setwindow(1, 64, 48, 1);
  std::vector<long long> redraws_at;
  ToolpathDrawing drawing(kernel);
  kernel.SetPresenter(1, [&](const kernel::Image&) { redraws_at.push_back(drawing.moves()); });
  drawing.Clear();
  drawing.Begin();
  for (int i = 0; i < 40000; ++i) drawing.Move(i, 1, i % 2, i * 0.01, 2, 3);
  EXPECT_EQ(redraws_at, (std::vector<long long>{0, 10000, 20000, 40000}));
  const kernel::Channel& channel = kernel.channel(0);
  const kernel::Record& last = channel.records[channel.records.size() - 1];
  EXPECT_FLOAT_EQ(last.x, 399.99f);
  EXPECT_EQ(last.y, -2);
  EXPECT_EQ(last.z, -3);
}

}  // namespace
}  // namespace kovrane::files
