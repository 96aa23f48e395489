// The drawing area on a kernel of the test's own, loaded as loading does: the kernel's image on
// the screen, and the mouse, the buttons and the keys moving the kernel's view as the operator
// expects (a turn a degree a pixel, a zoom about the cursor, a rectangle filling the window, a
// zoom surviving a resize).
#include "gui/drawing_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "files/toolpath_drawing.h"

namespace kovrane::gui {
namespace {

constexpr double kPi = 3.14159265358979323846;

class DrawingAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_.initgraph(0, 0, 0, 20, "Velmo.dat");
    area_.resize(400, 300);
    area_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area_));
    // A 40 x 20 mm rectangle at two depths, with a rapid between them.
    files::ToolpathDrawing drawing(kernel_);
    drawing.Clear();
    drawing.Begin();
    const double points[][4] = {{0, 0, 0, 5},  {1, 40, 0, 5}, {1, 40, 20, 5}, {1, 0, 20, 5},
                                {1, 0, 0, 5},  {0, 0, 0, -2}, {1, 40, 0, -2}, {1, 40, 20, -2},
                                {1, 0, 20, -2}, {1, 0, 0, -2}};
    int index = 0;
    for (const auto& point : points) {
      drawing.Move(index++, 1, static_cast<int>(point[0]), point[1], point[2], point[3]);
    }
    // Its extent as the display has it (Y and Z negated): X 0 to 40, Y -20 to 0, Z -5 to 2.
    drawing.Finish(files::PathBox({0, -20, -5, 0, 0, 40, 0, 2, 0, 0}));
    drawing.End();
    area_.Refresh();
  }

  const kernel::View& View() {
    kernel_.selectwindow(area_.handle());
    return *kernel_.current_view();
  }
  int ViewNumber() {
    kernel_.selectwindow(area_.handle());
    return kernel_.view_number();
  }
  // Model point p on the screen.
  QPointF Screen(const kernel::Point3& p) {
    const kernel::ScreenPoint s = View().Project(p);
    return {s.x, s.y};
  }

  void Mouse(QEvent::Type type, Qt::MouseButton button, QPoint at,
             Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, area_.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, modifiers);
    QApplication::sendEvent(&area_, &event);
  }
  void Drag(Qt::MouseButton button, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
    Mouse(QEvent::MouseButtonPress, button, from, modifiers);
    Mouse(QEvent::MouseMove, button, to, modifiers);
    Mouse(QEvent::MouseButtonRelease, button, to, modifiers);
  }
  void Wheel(QPoint at, int notches) {
    QWheelEvent event(at, area_.mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&area_, &event);
  }

  kernel::Kernel kernel_;
  DrawingArea area_{kernel_};
};

TEST_F(DrawingAreaTest, ShowsTheKernelsImage) {
  const QImage shown = area_.grab().toImage().convertToFormat(QImage::Format_RGBA8888);
  kernel_.selectwindow(area_.handle());
  const kernel::Image& image = *kernel_.image();
  ASSERT_EQ(shown.size(), QSize(image.width, image.height));
  QRegion buttons;
  for (const QWidget* child : area_.findChildren<QToolButton*>()) buttons += child->geometry();
  int drawn = 0, differing = 0;
  const std::uint32_t background = image.At(0, image.height / 2);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (buttons.contains(QPoint(x, y))) continue;
      const std::uint32_t pixel = image.At(x, y);
      drawn += pixel != background;
      const QRgb got = shown.pixel(x, y);
      differing += qRed(got) != kernel::RedOf(pixel) || qGreen(got) != kernel::GreenOf(pixel) ||
                   qBlue(got) != kernel::BlueOf(pixel);
    }
  }
  EXPECT_GT(drawn, 200);  // the toolpath and the axes are there
  EXPECT_EQ(differing, 0);
}

TEST_F(DrawingAreaTest, LeftDragTurnsADegreeAPixelAboutTheCentre) {
  struct Case {
    QPoint delta;
    int kept_row;  // the row of the rotation a turn about that axis leaves alone
    int turned_row;
    int toward_row;  // the row the turned one leans toward, by minus the sine
    double degrees;
  };
  // Down turns about the horizontal axis (axis 1, row 1 kept); right about the axis toward the
  // viewer (axis 3, the depth row kept).
  const Case cases[] = {{{0, 30}, 0, 1, 2, 30}, {{25, 0}, 2, 0, 1, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    area_.ShowStandardView(kernel::kViewIso);
    const kernel::View before = View();
    const QPointF centre = Screen(kernel_.rotation_centre());
    Drag(Qt::LeftButton, {200, 150}, QPoint(200, 150) + c.delta);
    const kernel::View& after = View();
    EXPECT_EQ(ViewNumber(), kernel::kNoStandardView);
    auto dot = [&](int before_row, int after_row) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        sum += before.rotation[before_row * 3 + k] * after.rotation[after_row * 3 + k];
      }
      return sum;
    };
    const double radians = c.degrees * kPi / 180;
    EXPECT_NEAR(dot(c.kept_row, c.kept_row), 1, 1e-5);
    EXPECT_NEAR(dot(c.turned_row, c.turned_row), std::cos(radians), 1e-5);
    EXPECT_NEAR(dot(c.toward_row, c.turned_row), -std::sin(radians), 1e-5);
    const QPointF centre_after = Screen(kernel_.rotation_centre());
    EXPECT_NEAR(centre_after.x(), centre.x(), 1e-3);
    EXPECT_NEAR(centre_after.y(), centre.y(), 1e-3);
  }
}

TEST_F(DrawingAreaTest, WheelZoomsAboutTheCursor) {
  const kernel::Point3 corner{40, 0, 5};
  const QPoint cursor = Screen(corner).toPoint();
  const float scale = View().scale;
  Wheel(cursor, 1);
  EXPECT_NEAR(View().scale, scale * 1.25, 1e-3);
  // The corner was within half a pixel of the cursor, and stays within the zoomed half pixel.
  const QPointF after = Screen(corner);
  EXPECT_NEAR(after.x(), cursor.x(), 0.7);
  EXPECT_NEAR(after.y(), cursor.y(), 0.7);
  Wheel(cursor, -1);
  EXPECT_NEAR(View().scale, scale, 1e-3);
}

TEST_F(DrawingAreaTest, ButtonsAndKeysShowTheStandardViews) {
  const struct {
    const char* button;
    int view;
  } buttons[] = {{"viewTop", kernel::kViewTop},
                 {"viewFront", kernel::kViewFront},
                 {"viewSide", kernel::kViewSide},
                 {"viewIso", kernel::kViewIso}};
  for (const auto& button : buttons) {
    auto* found = area_.findChild<QToolButton*>(button.button);
    ASSERT_NE(found, nullptr) << button.button;
    area_.Refresh();
    kernel_.panview(5, 5);  // away from any standard view first
    QTest::mouseClick(found, Qt::LeftButton);
    EXPECT_EQ(ViewNumber(), button.view) << button.button;
    EXPECT_EQ(View().fit_mode, kernel::FitMode::kAutomatic) << button.button;
  }
  for (const int key : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4}) {
    QTest::keyClick(&area_, static_cast<Qt::Key>(key));
    EXPECT_EQ(ViewNumber(), key - Qt::Key_1);
  }
  // After a zoom, F fits the iso view again; Home the standard view still shown.
  QTest::keyClick(&area_, Qt::Key_1);
  QTest::keyClick(&area_, Qt::Key_Plus);
  EXPECT_EQ(ViewNumber(), kernel::kNoStandardView);
  QTest::keyClick(&area_, Qt::Key_F);
  EXPECT_EQ(ViewNumber(), kernel::kViewIso);
  EXPECT_EQ(View().fit_mode, kernel::FitMode::kAutomatic);
  QTest::keyClick(&area_, Qt::Key_1);
  QTest::keyClick(&area_, Qt::Key_Home);
  EXPECT_EQ(ViewNumber(), kernel::kViewTop);
}

TEST_F(DrawingAreaTest, ArrowsAndRightOrMiddleDragPan) {
  const struct {
    std::function<void()> act;
    QPointF moved;
  } cases[] = {
      {[&] { QTest::keyClick(&area_, Qt::Key_Right); }, {30, 0}},
      {[&] { QTest::keyClick(&area_, Qt::Key_Up); }, {0, -30}},
      {[&] { Drag(Qt::RightButton, {100, 100}, {90, 125}); }, {-10, 25}},
      {[&] { Drag(Qt::MiddleButton, {100, 100}, {117, 96}); }, {17, -4}},
  };
  for (const auto& c : cases) {
    const kernel::View before = View();
    c.act();
    EXPECT_FLOAT_EQ(View().x_offset - before.x_offset, c.moved.x());
    EXPECT_FLOAT_EQ(View().y_offset - before.y_offset, c.moved.y());
    EXPECT_EQ(View().scale, before.scale);
  }
}

TEST_F(DrawingAreaTest, CtrlDragZoomsToTheRectangle) {
  const kernel::View before = View();
  // Half the window's size: the scale doubles and the rectangle's centre comes to the middle.
  const QPoint from{60, 40}, to{260, 190};
  const kernel::Point3 probe{20, 10, 5};
  const QPointF probe_before = Screen(probe);
  Drag(Qt::LeftButton, from, to, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(View().scale, before.scale * 2);
  EXPECT_EQ(ViewNumber(), kernel::kNoStandardView);
  const QPointF probe_after = Screen(probe);
  EXPECT_NEAR(probe_after.x() - 200, 2 * (probe_before.x() - 160), 1e-3);
  EXPECT_NEAR(probe_after.y() - 150, 2 * (probe_before.y() - 115), 1e-3);
  // A click with Ctrl is no rectangle.
  Drag(Qt::LeftButton, {100, 100}, {102, 101}, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(View().scale, before.scale * 2);
}

TEST_F(DrawingAreaTest, AResizeKeepsAUserZoomAndRefitsAStandardView) {
  // A fitted view follows the window.
  const float fitted = View().scale;
  area_.resize(600, 450);
  QApplication::processEvents();
  EXPECT_NEAR(View().scale, fitted * 1.5, 1e-3);
  EXPECT_EQ(ViewNumber(), kernel::kViewIso);

  // A zoomed one keeps its scale and its middle stays in the middle.
  Wheel({300, 225}, 2);
  const float zoomed = View().scale;
  const QPointF middle = Screen(kernel_.rotation_centre());
  area_.resize(400, 300);
  QApplication::processEvents();
  EXPECT_EQ(View().scale, zoomed);
  EXPECT_EQ(ViewNumber(), kernel::kNoStandardView);
  const QPointF moved = Screen(kernel_.rotation_centre());
  EXPECT_NEAR(moved.x() - middle.x(), -100, 1e-3);
  EXPECT_NEAR(moved.y() - middle.y(), -75, 1e-3);
  // And what is shown is the new size's image.
  EXPECT_EQ(area_.grab().size(), QSize(400, 300));
  kernel_.selectwindow(area_.handle());
  EXPECT_EQ(kernel_.image()->width, 400);
}

}  // namespace
}  // namespace kovrane::gui
