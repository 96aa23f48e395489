// The drawing area (control 1128): a window of the display kernel, its handle the widget's
// address. The kernel draws into its own image and hands it to the widget's presenter, which keeps
// a copy for paintEvent; the widget only asks the kernel for a picture when its copy is stale
// (after a resize), so painting never drives the kernel into a redraw loop.
//
// The operator moves the view with the mouse (left drag turns, the wheel zooms about the cursor,
// right or middle drag pans, Ctrl + left drag zooms to a rectangle), with the four standard-view
// buttons over the picture, and with keys (1-4 the views, + and - zoom, arrows pan, F or Home
// refit). The kernel serves other windows too, so every call selects this one first.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <mutex>

#include "kernel/kernel.h"

class QRubberBand;

namespace kovrane::gui {

class DrawingArea : public QWidget {
  Q_OBJECT

 public:
  explicit DrawingArea(kernel::Kernel& kernel = kernel::Global(), QWidget* parent = nullptr);
  ~DrawingArea() override;

  kernel::Kernel::WindowHandle handle() const {
    return reinterpret_cast<kernel::Kernel::WindowHandle>(this);
  }

  // Draws the display list again (after a load, or when the simulation changed it).
  void Refresh();
  // One of the standard views (kernel::kViewTop to kViewIso), fitted to the model.
  void ShowStandardView(int view);
  // The standard view shown (or the iso view after a zoom, pan or turn) fitted again.
  void Refit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  // Makes this window the kernel's current one, creating it there when the kernel does not know
  // it (first use, or the kernel started again); false while the kernel is not started.
  bool Select();
  kernel::Kernel& kernel() { return kernel_; }

 private:
  enum class Drag { kNone, kTurn, kPan, kBand };

  void Present(const kernel::Image& image);
  // Zooms by `factor` about the pixel (x, y) and redraws.
  void Zoom(double factor, double x, double y);
  void Pan(int dx, int dy);

  kernel::Kernel& kernel_;
  QSize kernel_size_;  // the size the kernel's window was last given
  Drag drag_ = Drag::kNone;
  QPoint drag_start_, drag_last_;
  QRubberBand* band_ = nullptr;
  bool painting_ = false;  // a presentation asked for by paintEvent needs no further update

  std::mutex image_mutex_;  // guards the fields below: the presenter may run on a worker
  QImage image_;
  bool stale_ = true;
};

}  // namespace kovrane::gui
