// The kernel's views and images: fitting, the zoom and turn rules, what each standard view shows
// of a small toolpath, and the simulation cutting the stock of box 1. Images are checked by the
// colours of regions and where they lie, not byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/kernel.h"

namespace kovrane::kernel {
namespace {

constexpr Kernel::WindowHandle kMain = 1;
constexpr Kernel::WindowHandle kSketch = 2;
constexpr int kWidth = 400, kHeight = 300;

bool IsCyan(std::uint32_t p) { return BlueOf(p) > 60 && GreenOf(p) > 60 && RedOf(p) < 30; }
bool IsRed(std::uint32_t p) { return RedOf(p) > 60 && GreenOf(p) < 30 && BlueOf(p) < 30; }
bool IsYellow(std::uint32_t p) { return RedOf(p) > 40 && GreenOf(p) > 40 && BlueOf(p) < 20; }
bool IsGrey(std::uint32_t p) {
  return RedOf(p) > 20 && RedOf(p) == GreenOf(p) && GreenOf(p) == BlueOf(p);
}

struct Region {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
template <typename Test>
Region Find(const Image& image, Test test) {
  Region region;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!test(image.At(x, y))) continue;
      ++region.count;
      region.left = std::min(region.left, x);
      region.right = std::max(region.right, x);
      region.top = std::min(region.top, y);
      region.bottom = std::max(region.bottom, y);
    }
  }
  return region;
}

// A 100 x 80 mm square 10 mm deep (the model frame: machine Y and Z reversed), reached by a
// plunge from 5 mm above and left the same way, and a diagonal rapid above it.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_.SetMessageSink([](const std::string&) {});
    kernel_.initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
    kernel_.setwindow(kMain, kWidth, kHeight, 1);
    kernel_.SetPresenter(kMain, [this](const Image&) { ++presented_; });
    kernel_.clearlist(0);
    kernel_.putfile(4);
    const float path[][4] = {{-1, 0, 0, -5}, {1, 0, 0, 10},   {1, 100, 0, 10}, {1, 100, -80, 10},
                             {1, 0, -80, 10}, {1, 0, 0, 10}, {1, 0, 0, -5},    {0, 100, -80, -5}};
    int block = 0;
    for (const auto& move : path) {
      kernel_.putmove(0, block++, 1, static_cast<int>(move[0]), move[1], move[2], move[3]);
    }
    kernel_.fitview(0, 0);
    kernel_.endpath();
  }
  ScreenPoint At(double x, double y, double z) const {
    return kernel_.current_view()->Project({x, y, z});
  }

  Kernel kernel_;
  int presented_ = 0;
};

TEST_F(Views, EachStandardViewFitsTheWholeModel) {
  // The end of the load: the iso view, the machine at the end of the first link.
  EXPECT_EQ(kernel_.view_number(), kViewIso);
  EXPECT_EQ(kernel_.machine_state().link, 0);
  EXPECT_EQ(kernel_.machine_state().position.z, -5);
  for (int view = 0; view < kStandardViewCount; ++view) {
    SCOPED_TRACE(view);
    kernel_.stdview(view);
    kernel_.fitview(0, 0);
    EXPECT_EQ(kernel_.view_number(), view);
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (double x : {0.0, 100.0}) {
      for (double y : {0.0, -80.0}) {
        for (double z : {-5.0, 10.0}) {
          const ScreenPoint p = At(x, y, z);
          left = std::min(left, p.x), right = std::max(right, p.x);
          top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
      }
    }
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, kWidth);
    EXPECT_LE(bottom, kHeight);
    EXPECT_TRUE(right - left > 0.8 * kWidth || bottom - top > 0.8 * kHeight);
  }
}

TEST_F(Views, EachStandardViewShowsThePathWhereItIs) {
  // Top: X right, machine Y up; the rapid's diagonal crosses the square's centre above it.
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  kernel_.redraw();
  const Image& top = *kernel_.image();
  const Region square = Find(top, IsCyan);
  const ScreenPoint corner = At(0, 0, 10), opposite = At(100, -80, 10);
  EXPECT_NEAR(square.left, corner.x, 1.5);
  EXPECT_NEAR(square.bottom, corner.y, 1.5);
  EXPECT_NEAR(square.right, opposite.x, 1.5);
  EXPECT_NEAR(square.top, opposite.y, 1.5);
  const ScreenPoint centre = At(50, -40, -5);
  bool red_at_centre = false;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      red_at_centre |= IsRed(top.At(static_cast<int>(centre.x) + dx, static_cast<int>(centre.y) + dy));
    }
  }
  EXPECT_TRUE(red_at_centre);
  const ScreenPoint inside = At(25, -60, 10);
  EXPECT_EQ(top.At(static_cast<int>(inside.x), static_cast<int>(inside.y)), PackRgb(0, 0, 0));
  // The axes in the lower left corner: X to the right, machine Y up.
  EXPECT_EQ(top.At(50 + 20, kHeight - 50), PackRgb(255, 255, 255));
  EXPECT_EQ(top.At(50, kHeight - 50 - 20), PackRgb(255, 255, 255));
  EXPECT_EQ(top.At(50 - 20, kHeight - 50), PackRgb(0, 0, 0));

  // Front and side: the square seen edge on, the rapid above it.
  for (int view : {kViewFront, kViewSide}) {
    SCOPED_TRACE(view);
    kernel_.stdview(view);
    kernel_.fitview(0, 0);
    kernel_.redraw();
    const Region rapid = Find(*kernel_.image(), IsRed);
    const Region feed = Find(*kernel_.image(), IsCyan);
    ASSERT_GT(rapid.count, 0);
    EXPECT_LE(rapid.bottom - rapid.top, 1);
    EXPECT_LT(rapid.bottom, feed.bottom - 20);
    EXPECT_NEAR(feed.bottom, At(50, -40, 10).y, 1.5);
  }

  // Iso: the square becomes a parallelogram.
  kernel_.stdview(kViewIso);
  kernel_.fitview(0, 0);
  kernel_.redraw();
  const Region iso = Find(*kernel_.image(), IsCyan);
  EXPECT_GT(iso.right - iso.left, kWidth / 2);
  EXPECT_GT(iso.bottom - iso.top, kHeight / 4);
  EXPECT_GT(presented_, 0);
}

TEST_F(Views, ZoomRectangleRules) {
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  const View before = *kernel_.current_view();
  kernel_.zoomwindow(10, 10, 13, 200);  // 3 pixels wide
  kernel_.zoomwindow(10, 10, 200, 13);  // 3 pixels high
  EXPECT_EQ(kernel_.current_view()->scale, before.scale);
  EXPECT_EQ(kernel_.current_view()->x_offset, before.x_offset);
  EXPECT_EQ(kernel_.view_number(), kViewTop);

  // Half the window: twice the scale, the rectangle's centre (150, 125) to the window's.
  const ScreenPoint a = At(10, -10, 0), b = At(90, -70, 0);
  kernel_.zoomwindow(250, 200, 50, 50);
  EXPECT_FLOAT_EQ(kernel_.current_view()->scale, 2 * before.scale);
  EXPECT_NEAR(At(10, -10, 0).x, 2 * (a.x - 150) + 200, 1e-3);
  EXPECT_NEAR(At(10, -10, 0).y, 2 * (a.y - 125) + 150, 1e-3);
  EXPECT_NEAR(At(90, -70, 0).x, 2 * (b.x - 150) + 200, 1e-3);
  EXPECT_EQ(kernel_.view_number(), kNoStandardView);
  EXPECT_EQ(kernel_.current_view()->fit_mode, FitMode::kUser);

  // The sketch (second window): whole factors and whole-pixel offsets.
  EXPECT_FALSE(kernel_.selectwindow(kSketch));
  kernel_.setwindow(kSketch, kWidth, kHeight, 1);
  const float sketch_scale = kernel_.current_view()->scale;
  kernel_.zoomwindow(0, 0, 160, 120);  // 2.5 times
  EXPECT_FLOAT_EQ(kernel_.current_view()->scale, 2 * sketch_scale);
  EXPECT_EQ(kernel_.current_view()->x_offset, std::trunc(kernel_.current_view()->x_offset));
  kernel_.zoomwindow(0, 0, 1000, 750);  // 0.4 times
  EXPECT_FLOAT_EQ(kernel_.current_view()->scale, 2 * sketch_scale / 3);
  ASSERT_TRUE(kernel_.selectwindow(kMain));  // each window keeps its own view
  EXPECT_FLOAT_EQ(kernel_.current_view()->scale, 2 * before.scale);
}

TEST_F(Views, AZoomSurvivesAResizeAndAStandardViewRefits) {
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  kernel_.zoomview(2);
  const float scale = kernel_.current_view()->scale;
  // The model point under the window's centre.
  const View& view = *kernel_.current_view();
  const double x = (kWidth / 2.0 - view.x_offset) / view.scale;
  const double y = -(view.y_offset - kHeight / 2.0) / view.scale;  // row 2 of the top view is -y
  kernel_.setwindow(kMain, 600, 400, 0);
  kernel_.fitview(100, 50);
  EXPECT_EQ(kernel_.current_view()->scale, scale);
  EXPECT_NEAR(At(x, y, 0).x, 300, 1e-3);
  EXPECT_NEAR(At(x, y, 0).y, 200, 1e-3);
  EXPECT_EQ(kernel_.image()->width, 600);

  kernel_.setwindow(kMain, 600, 400, 2);  // the window's own view kept
  EXPECT_EQ(kernel_.current_view()->scale, scale);
  kernel_.setwindow(kMain, 600, 400, 1);  // back to the fitted iso view
  EXPECT_EQ(kernel_.view_number(), kViewIso);
  EXPECT_EQ(kernel_.current_view()->fit_mode, FitMode::kAutomatic);
  EXPECT_NE(kernel_.current_view()->scale, scale);
  // Automatic views follow the window.
  const float fitted = kernel_.current_view()->scale;
  kernel_.setwindow(kMain, 1200, 800, 0);
  kernel_.fitview(300, 200);
  EXPECT_FLOAT_EQ(kernel_.current_view()->scale, 2 * fitted);
}

TEST_F(Views, TurningKeepsTheRotationCentreInPlace) {
  kernel_.putbox({0, -80, 0, 100, 0, 20}, 0);
  kernel_.centerview();
  EXPECT_EQ(kernel_.rotation_centre().x, 50);
  EXPECT_EQ(kernel_.rotation_centre().y, -40);
  EXPECT_EQ(kernel_.rotation_centre().z, 10);
  const ScreenPoint before = At(50, -40, 10);
  kernel_.turnview(1, 30);
  kernel_.turnview(3, -45);
  kernel_.turnview(2, 10);
  EXPECT_NEAR(At(50, -40, 10).x, before.x, 1e-3);
  EXPECT_NEAR(At(50, -40, 10).y, before.y, 1e-3);
  EXPECT_EQ(kernel_.view_number(), kNoStandardView);
  const auto& r = kernel_.current_view()->rotation;
  for (int row = 0; row < 3; ++row) {
    EXPECT_NEAR(r[row * 3] * r[row * 3] + r[row * 3 + 1] * r[row * 3 + 1] + r[row * 3 + 2] * r[row * 3 + 2], 1, 1e-5);
  }
  // A quarter turn about the view's depth axis of the top view: X now points down the screen.
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  kernel_.turnview(3, 90);
  EXPECT_NEAR(At(60, -40, 10).x, At(50, -40, 10).x, 1e-3);
  EXPECT_NE(At(60, -40, 10).y, At(50, -40, 10).y);
}

class Simulation : public Views {
 protected:
  void SetUp() override {
    Views::SetUp();
    const double flat10[] = {10, 0, 20, 40};
    kernel_.puttool(1, -1, kToolCutter, flat10);
    kernel_.settoolcolor(255, 255, 0, 1 + 10);
    kernel_.putbox({0, -80, 0, 100, 0, 20}, 0);
    kernel_.clearlist(0);
    kernel_.putfile(4);
    // A slot 5 mm deep along X at machine Y 40.
    const float path[][4] = {{-1, -10, -40, -5}, {1, -10, -40, 5}, {1, 110, -40, 5}};
    int block = 0;
    for (const auto& move : path) {
      kernel_.putmove(0, block++, 1, static_cast<int>(move[0]), move[1], move[2], move[3]);
    }
    kernel_.fitview(0, 0);
    kernel_.centerview();
    kernel_.endpath();
  }
};

TEST_F(Simulation, TheToolCutsTheStockOfBoxOne) {
  EXPECT_EQ(kernel_.initsimul(4, 0), 1);  // no such box
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  EXPECT_EQ(kernel_.stock().HeightAt(50, -40), 0);
  for (int link = 0; link < 3; ++link) EXPECT_NE(kernel_.simulink(0, link), 0);
  EXPECT_NEAR(kernel_.stock().HeightAt(50, -40), -5, 1e-4);
  EXPECT_NEAR(kernel_.stock().HeightAt(50, -44), -5, 1e-4);
  EXPECT_EQ(kernel_.stock().HeightAt(50, -30), 0);
  EXPECT_EQ(kernel_.machine_state().position.x, 110);

  // Shown shaded, the stock in the workpiece colour and the tool in its own.
  kernel_.redraw();
  const Image& image = *kernel_.image();
  EXPECT_GT(Find(image, IsGrey).count, kWidth * kHeight / 10);
  const Region tool = Find(image, IsYellow);
  const ScreenPoint tip = At(110, -40, 5);
  ASSERT_GT(tool.count, 0);
  EXPECT_LE(tool.left, tip.x);
  EXPECT_GE(tool.right, tip.x);
  EXPECT_LE(tool.top, tip.y);  // the tool stands above its tip
}

TEST_F(Simulation, TheStockHasAboutOneCellAPixelOfTheBox) {
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  const double box_px = At(100, 0, 0).x - At(0, 0, 0).x;
  EXPECT_NEAR(kernel_.stock().cell_mm(), 100 / box_px, 0.01);
  kernel_.zoomview(4);  // zoomed in: finer cells
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  EXPECT_NEAR(kernel_.stock().cell_mm(), 100 / box_px / 4, 0.01);
  ASSERT_EQ(kernel_.initsimul(0, 0, PixelRect{0, 0, 100, 80}), 0);  // a rectangle given
  EXPECT_DOUBLE_EQ(kernel_.stock().cell_mm(), 1);
}

TEST_F(Simulation, TheImageIsDueOnceTheStepIsWalked) {
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  // Links: the start point (0 mm), the plunge (10 mm), the slot (120 mm).
  EXPECT_EQ(kernel_.simulink(0, 0, 50), 0);
  EXPECT_EQ(kernel_.simulink(0, 1, 50), 0);
  EXPECT_NE(kernel_.simulink(0, 2, 50), 0);
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  EXPECT_EQ(kernel_.stock().HeightAt(50, -40), 0);  // a new stock
}

TEST_F(Simulation, WireSimulationDrawsLinkByLink) {
  kernel_.stdview(kViewTop);
  kernel_.fitview(0, 0);
  ASSERT_EQ(kernel_.initsimul(0, 0), 0);
  const ScreenPoint slot = At(50, -40, 5);
  const auto at_slot = [&] {
    return kernel_.image()->At(static_cast<int>(slot.x), static_cast<int>(slot.y));
  };
  kernel_.drawlink(0, 0);
  kernel_.drawlink(0, 1);
  kernel_.drawtool();
  EXPECT_FALSE(IsCyan(at_slot()));
  kernel_.drawlink(0, 2);
  kernel_.copywindow();
  EXPECT_TRUE(IsCyan(at_slot()));
  EXPECT_EQ(kernel_.machine_state().link, 2);
}

}  // namespace
}  // namespace kovrane::kernel
