// The kernel's drawing against what a viewer would see: which pixels a line or a triangle covers,
// which of two crossing primitives shows, where the stock and the tool appear in a standard view
// and how their faces are shaded, and images surviving a round trip through a PNG file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/height_field.h"
#include "kernel/image.h"
#include "kernel/png_file.h"
#include "kernel/raster.h"
#include "kernel/shaded.h"
#include "kernel/view.h"
#include "shell/error_codes.h"
#include "support/temp_folder.h"

namespace kovrane::kernel {
namespace {

constexpr std::uint32_t kBackground = PackRgb(0, 0, 0);
constexpr std::uint32_t kRed = PackRgb(255, 0, 0);
constexpr std::uint32_t kBlue = PackRgb(0, 0, 255);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Pixels = std::set<std::pair<int, int>>;

Pixels Covered(const Image& image) {
  Pixels covered;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.At(x, y) != kBackground) covered.insert({x, y});
    }
  }
  return covered;
}

Image Blank(int width, int height) {
  Image image;
  image.Reset(width, height, kBackground);
  return image;
}

TEST(Raster, LinesCoverTheirPixels) {
  const auto row = [](int y, int from, int to) {
    Pixels pixels;
    for (int x = from; x <= to; ++x) pixels.insert({x, y});
    return pixels;
  };
  const auto column = [](int x, int from, int to) {
    Pixels pixels;
    for (int y = from; y <= to; ++y) pixels.insert({x, y});
    return pixels;
  };
  struct Case {
    std::string name;
    ScreenPoint a, b;
    Pixels expected;
  };
  const Case cases[] = {
      {"horizontal", {2.5, 3.5, 0}, {6.5, 3.5, 0}, row(3, 2, 6)},
      {"horizontal, drawn backwards", {6.9, 3.1, 0}, {2.1, 3.9, 0}, row(3, 2, 6)},
      {"vertical", {4.5, 1.5, 0}, {4.5, 5.5, 0}, column(4, 1, 5)},
      // Six steps down, two across: one pixel a row, moving over a third of a pixel a step.
      {"steep",
       {1.5, 1.5, 0},
       {3.5, 7.5, 0},
       {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}}},
      {"a single pixel", {5.2, 5.7, 0}, {5.8, 5.1, 0}, {{5, 5}}},
      {"clipped at both ends", {-100.5, 2.5, 0}, {100.5, 2.5, 0}, row(2, 0, 9)},
      {"clipped from afar", {3.5, -1e7, 0}, {3.5, 1e7, 0}, column(3, 0, 7)},
      {"clipped from afar, across", {-1e7, 4.5, 0}, {1e7, 4.5, 0}, row(4, 0, 9)},
      {"along the right edge, outside", {10, 0, 0}, {10, 8, 0}, {}},
      {"wholly outside", {-5, -5, 0}, {-1, 20, 0}, {}},
      {"a NaN end", {kNaN, 2.5, 0}, {5.5, 2.5, 0}, {}},
      {"a NaN depth", {1.5, 2.5, 0}, {5.5, 2.5, kNaN}, {}},
  };
  for (const Case& c : cases) {
    Image image = Blank(10, 8);
    DrawLine(image, c.a, c.b, kRed);
    EXPECT_EQ(Covered(image), c.expected) << c.name;
  }
}

// Whatever the order drawn, the nearer primitive shows where two cross; the depth is interpolated
// along each, so a sloping one is hidden at one crossing and shows at the other.
TEST(Raster, NearerHidesFarther) {
  // Flat at depth 5, and sloping from depth 0 on the left to 10 on the right, both across.
  const auto draw_lines = [](Image& image, bool flat_first) {
    const auto flat = [&] {
      DrawLine(image, {2.5, 0.5, 5}, {2.5, 9.5, 5}, kRed);
      DrawLine(image, {8.5, 0.5, 5}, {8.5, 9.5, 5}, kRed);
    };
    if (flat_first) flat();
    DrawLine(image, {0.5, 4.5, 0}, {10.5, 4.5, 10}, kBlue);
    if (!flat_first) flat();
  };
  const auto draw_triangles = [](Image& image, bool flat_first) {
    const auto flat = [&] { FillTriangle(image, {0, 0, 5}, {20, 0, 5}, {0, 20, 5}, kRed); };
    if (flat_first) flat();
    FillTriangle(image, {0, 0, 0}, {10, 10, 10}, {0, 10, 0}, kBlue);
    if (!flat_first) flat();
  };
  for (const bool flat_first : {true, false}) {
    Image lines = Blank(11, 10);
    draw_lines(lines, flat_first);
    EXPECT_EQ(lines.At(2, 4), kRed) << flat_first;
    EXPECT_EQ(lines.At(8, 4), kBlue) << flat_first;
    EXPECT_EQ(lines.At(5, 4), kBlue) << flat_first;
    EXPECT_EQ(lines.At(2, 6), kRed) << flat_first;

    // The sloping triangle's depth is its x: behind the flat one left of x = 5, in front right.
    Image triangles = Blank(10, 10);
    draw_triangles(triangles, flat_first);
    EXPECT_EQ(triangles.At(2, 8), kRed) << flat_first;
    EXPECT_EQ(triangles.At(8, 9), kBlue) << flat_first;
    EXPECT_EQ(triangles.At(8, 2), kRed) << flat_first;
  }
}

// A quad split into two triangles along either diagonal, either winding: each pixel of it
// drawn exactly once, and the same pixels whichever diagonal.
TEST(Raster, TrianglesSharingAnEdgeLeaveNoGapNorOverlap) {
  struct Case {
    std::string name;
    ScreenPoint a, b, c, d;  // the quad's corners in order around it
    int expected_pixels;     // -1: not counted
  };
  const Case cases[] = {
      // The edges on pixel boundaries, the diagonals through pixel centres.
      {"square on pixel corners", {2, 2, 0}, {12, 2, 0}, {12, 12, 0}, {2, 12, 0}, 100},
      {"the same, other winding", {2, 2, 0}, {2, 12, 0}, {12, 12, 0}, {12, 2, 0}, 100},
      // Every edge through pixel centres: the left and top ones keep theirs.
      {"square on pixel centres", {2.5, 2.5, 0}, {11.5, 2.5, 0}, {11.5, 11.5, 0},
       {2.5, 11.5, 0}, 81},
      {"skewed quad", {1.3, 2.7, 0}, {17.9, 0.2, 0}, {15.1, 13.6, 0}, {3.2, 17.4, 0}, -1},
      {"thin sliver", {0.5, 0.5, 0}, {19.5, 3.5, 0}, {19.5, 4.0, 0}, {0.5, 1.5, 0}, -1},
      // Corners beyond the guard band, both diagonals crossing the image through pixel centres.
      {"clipped, far outside", {-3e7, -3e7, 0}, {3e7, -3e7 + 20, 0}, {3e7, 3e7, 0},
       {-3e7, 3e7 + 20, 0}, 400},
  };
  for (const Case& c : cases) {
    for (const bool first_diagonal : {true, false}) {
      Image first = Blank(20, 20), second = Blank(20, 20);
      if (first_diagonal) {
        FillTriangle(first, c.a, c.b, c.c, kRed);
        FillTriangle(second, c.a, c.c, c.d, kBlue);
      } else {
        FillTriangle(first, c.a, c.b, c.d, kRed);
        FillTriangle(second, c.b, c.c, c.d, kBlue);
      }
      const Pixels red = Covered(first), blue = Covered(second);
      Pixels both;
      for (const auto& pixel : red) {
        if (blue.count(pixel)) both.insert(pixel);
      }
      EXPECT_TRUE(both.empty()) << c.name << ": " << both.size() << " drawn twice";
      EXPECT_FALSE(red.empty() || blue.empty()) << c.name;
      if (c.expected_pixels >= 0) {
        EXPECT_EQ(red.size() + blue.size(), static_cast<std::size_t>(c.expected_pixels)) << c.name;
      }
      // The union does not depend on the diagonal: against a reference drawn as one polygon
      // split the other way.
      Image other = Blank(20, 20);
      if (first_diagonal) {
        FillTriangle(other, c.a, c.b, c.d, kRed);
        FillTriangle(other, c.b, c.c, c.d, kRed);
      } else {
        FillTriangle(other, c.a, c.b, c.c, kRed);
        FillTriangle(other, c.a, c.c, c.d, kRed);
      }
      Pixels together = red;
      together.insert(blue.begin(), blue.end());
      EXPECT_EQ(together, Covered(other)) << c.name;
    }
  }
}

TEST(Raster, TrianglesClipAndSkipBadPoints) {
  struct Case {
    std::string name;
    ScreenPoint a, b, c;
    std::size_t expected_pixels;
  };
  const Case cases[] = {
      {"covering the image from 1e7 away", {-1e7, -1e7, 0}, {1e7, -1e7, 0}, {0, 1e7, 0}, 200},
      {"covering the image from 1e12 away", {-1e12, -1e12, 0}, {1e12, -1e12, 0}, {0, 1e12, 0},
       200},
      {"outside", {-5, -5, 0}, {-1, -5, 0}, {-1, 30, 0}, 0},
      {"flat", {1, 1, 0}, {5, 5, 0}, {9, 9, 0}, 0},
      {"a NaN corner", {1, 1, 0}, {kNaN, 5, 0}, {9, 1, 0}, 0},
      {"an infinite depth", {1, 1, 0}, {9, 5, 0}, {9, 1, -std::numeric_limits<double>::infinity()},
       0},
  };
  for (const Case& c : cases) {
    Image image = Blank(20, 10);
    FillTriangle(image, c.a, c.b, c.c, kRed);
    EXPECT_EQ(Covered(image).size(), c.expected_pixels) << c.name;
  }
}

// Shade k of the ramp is grey 12 k, so that a pixel tells its shade.
std::vector<std::uint32_t> GreyRamp() {
  std::vector<std::uint32_t> shades;
  for (int k = 0; k < 20; ++k) shades.push_back(PackRgb(12 * k, 12 * k, 12 * k));
  return shades;
}

View MakeView(std::array<float, 9> rotation, float scale, float x_offset, float y_offset) {
  View view;
  view.rotation = rotation;
  view.scale = scale;
  view.x_offset = x_offset;
  view.y_offset = y_offset;
  return view;
}

TEST(Shaded, FlatStockFillsItsRectangleFromAbove) {
  HeightField field;
  ASSERT_EQ(field.Reset(0, 0, 20, 10, 10, 0.5), 0);
  // 4 pixels a mm: the box spans pixels [10, 90) x [8, 48) exactly.
  const View top = MakeView({1, 0, 0, 0, -1, 0, 0, 0, -1}, 4, 10, 8);
  Image image = Blank(100, 60);
  const auto shades = GreyRamp();
  DrawHeightField(image, top, field, 0, shades);

  const std::uint32_t surface = image.At(50, 30);
  EXPECT_NE(surface, kBackground);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= 10 && x < 90 && y >= 8 && y < 48;
      ASSERT_EQ(image.At(x, y), inside ? surface : kBackground) << x << ", " << y;
    }
  }
  // The top, at height 10, is what shows, not the bottom.
  EXPECT_FLOAT_EQ(image.depth[30 * image.width + 50], 10);
}

TEST(Shaded, WallsOfCutsTakeTheirOwnShades) {
  HeightField field;
  ASSERT_EQ(field.Reset(0, 0, 40, 40, 0, 0.5), 0);
  ASSERT_EQ(field.SetTool({ToolShape::Kind::kFlat, 10}), 0);
  // Two slots 5 deep, one along x and one along y; their sides stand half a cell beyond the last
  // cut cell centre, 5 mm from the tool's path.
  field.Sweep({8.25, 12.25, -5}, {32.25, 12.25, -5});
  field.Sweep({20.25, 20.25, -5}, {20.25, 34.25, -5});

  const float s2 = 1 / std::sqrt(2.0f), s6 = 1 / std::sqrt(6.0f), s3 = 1 / std::sqrt(3.0f);
  View iso = MakeView({s2, s2, 0, s6, -s6, -2 * s6, -s3, s3, -s3}, 6, 0, 0);
  // Offsets that bring the stock (z from 0 down to 20) into the image with a margin.
  double left = 1e9, top = 1e9;
  for (const double x : {0.0, 40.0}) {
    for (const double y : {0.0, 40.0}) {
      for (const double z : {0.0, 20.0}) {
        const ScreenPoint p = iso.Project({x, y, z});
        left = std::min(left, p.x);
        top = std::min(top, p.y);
      }
    }
  }
  iso.x_offset = static_cast<float>(10 - left);
  iso.y_offset = static_cast<float>(10 - top);
  Image image = Blank(400, 400);
  const auto shades = GreyRamp();
  DrawHeightField(image, iso, field, -20, shades);

  const auto shade_at = [&](const Point3& p) {
    const ScreenPoint s = iso.Project(p);
    return RedOf(image.At(static_cast<int>(s.x), static_cast<int>(s.y))) / 12;
  };
  // Model z is minus the height: the slots' sides halfway down are at z = 2.5.
  const int surface = shade_at({4, 36, 0});
  const int side_of_x_slot = shade_at({20.25, 7.0, 2.5});
  const int side_of_y_slot = shade_at({25.5, 27.25, 2.5});
  EXPECT_EQ(shade_at({36, 4, 0}), surface);
  EXPECT_LT(side_of_x_slot, surface);
  EXPECT_LT(side_of_y_slot, surface);
  EXPECT_NE(side_of_x_slot, side_of_y_slot);
  // The stock's own sides, upright, lit within a shade of the slots' sides (sloping over one
  // cell) facing the same way.
  EXPECT_NEAR(shade_at({20, 40, 10}), side_of_x_slot, 1);
  EXPECT_NEAR(shade_at({0, 20, 10}), side_of_y_slot, 1);
}

TEST(Shaded, ToolStandsOnItsTip) {
  // Front view, 2 pixels a mm: the tip is drawn at (50.5, 100), on the centre of column 50, the
  // tool rising toward the top of the image (toward -z).
  const View front = MakeView({1, 0, 0, 0, 0, -1, 0, 1, 0}, 2, 30, 100);
  const Point3 tip{10.25, 0, 0};
  const auto shades = GreyRamp();
  struct Case {
    std::string name;
    ToolShape tool;
    double cutting_mm, holder_mm;
    double top_mm;  // the holder's height above the tip
  };
  const Case cases[] = {
      {"flat", {ToolShape::Kind::kFlat, 6}, 12, 20, 20},
      {"ball", {ToolShape::Kind::kBall, 6}, 12, 20, 20},
      {"pointed", {ToolShape::Kind::kPointed, 6, 0, 90}, 12, 20, 20},
      {"flat, default heights: 3 diameters each", {ToolShape::Kind::kFlat, 6}, 0, 0, 36},
      {"ball, lengths shorter than its profile", {ToolShape::Kind::kBall, 6}, 1, 2, 39},
  };
  for (const Case& c : cases) {
    Image image = Blank(100, 110);
    DrawTool(image, front, c.tool, c.cutting_mm, c.holder_mm, tip, shades);
    const int holder_y = 100 - static_cast<int>(2 * c.top_mm);
    EXPECT_NE(image.At(50, 99), kBackground) << c.name << ": just above the tip";
    EXPECT_EQ(image.At(50, 101), kBackground) << c.name << ": below the tip";
    EXPECT_NE(image.At(45, 90), kBackground) << c.name << ": within the diameter";
    EXPECT_EQ(image.At(42, 80), kBackground) << c.name << ": beside it";
    EXPECT_NE(image.At(50, holder_y + 1), kBackground) << c.name << ": at the holder";
    EXPECT_EQ(image.At(50, holder_y - 2), kBackground) << c.name << ": above the holder";
    // The shank, from the cutting height up, is darker than the cutting part.
    if (c.cutting_mm == 12) {
      EXPECT_LT(RedOf(image.At(50, 68)), RedOf(image.At(50, 80))) << c.name;
    }
  }

  Image image = Blank(100, 110);
  DrawTool(image, front, {ToolShape::Kind::kFlat, 0}, 12, 20, tip, shades);
  DrawTool(image, front, {ToolShape::Kind::kPointed, 6, 0, 180}, 12, 20, tip, shades);
  EXPECT_TRUE(Covered(image).empty());
}

TEST(PngFile, RoundTripKeepsEveryPixel) {
  test::TempFolder folder;
  Image image = Blank(37, 23);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto alpha = static_cast<std::uint32_t>((x * 7 + y) % 256) << 24;
      image.pixels[y * image.width + x] = (PackRgb(x * 6, y * 11, x * y) & 0xffffff) | alpha;
    }
  }
  const std::string path = folder.File("image.png");
  ASSERT_EQ(WritePng(image, path), 0);
  Image read = Blank(2, 2);
  ASSERT_EQ(ReadPng(path, &read), 0);
  EXPECT_EQ(read.width, image.width);
  EXPECT_EQ(read.height, image.height);
  EXPECT_EQ(read.pixels, image.pixels);
  EXPECT_EQ(read.depth, std::vector<float>(read.pixels.size(), kFarthest));
}

TEST(PngFile, RefusesWhatIsNoWholePng) {
  test::TempFolder folder;
  Image image = Blank(64, 64);
  FillTriangle(image, {0, 0, 0}, {64, 10, 0}, {20, 64, 0}, kRed);
  const std::string whole = folder.File("whole.png");
  ASSERT_EQ(WritePng(image, whole), 0);
  const std::string bytes = test::ReadFileBytes(whole);
  test::WriteFileBytes(folder.File("truncated.png"), bytes.substr(0, bytes.size() / 2));
  test::WriteFileBytes(folder.File("header_only.png"), bytes.substr(0, 40));
  test::WriteFileBytes(folder.File("text.png"), "P3\n# not an image at all\n1 1 255\n0 0 0\n");
  test::WriteFileBytes(folder.File("empty.png"), "");

  struct Case {
    std::string name;
    int expected;
  };
  const Case cases[] = {
      {"truncated.png", err::kFileRead}, {"header_only.png", err::kFileRead},
      {"text.png", err::kFileRead},      {"empty.png", err::kFileRead},
      {"missing.png", err::kFileNotFound},
  };
  for (const Case& c : cases) {
    Image read = Blank(3, 3);
    EXPECT_EQ(ReadPng(folder.File(c.name), &read), c.expected) << c.name;
    EXPECT_EQ(read.width, 3) << c.name << ": the image is left as it was";
  }
  EXPECT_EQ(WritePng(image, folder.File("no_such_folder/out.png")), err::kFileCannotOpenOrCreate);
  EXPECT_EQ(WritePng(Image{}, folder.File("empty_image.png")), err::kInternal);
}

}  // namespace
}  // namespace kovrane::kernel
