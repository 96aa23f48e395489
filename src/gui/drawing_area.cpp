// The drawing area: the kernel's image on the screen and the operator's mouse and keys on the
// kernel's view.
#include "gui/drawing_area.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace kovrane::gui {
namespace {

// One wheel notch (or one + or - key) zooms by this factor.
constexpr double kZoomStep = 1.25;
constexpr double kWheelNotch = 120;  // angleDelta units of one notch
// An arrow key pans by this part of the window's smaller side.
constexpr double kPanPart = 0.1;

}  // namespace

DrawingArea::DrawingArea(kernel::Kernel& kernel, QWidget* parent)
    : QWidget(parent), kernel_(kernel) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  const struct {
    const char* name;
    const char* text;
    int view;
  } views[] = {{"viewTop", "Top", kernel::kViewTop},
               {"viewFront", "Front", kernel::kViewFront},
               {"viewSide", "Side", kernel::kViewSide},
               {"viewIso", "Iso", kernel::kViewIso}};
  for (const auto& view : views) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1StringView(view.name));
    button->setText(tr(view.text));
    button->setToolTip(tr("%1 view (key %2)").arg(tr(view.text)).arg(view.view + 1));
    button->setFocusPolicy(Qt::NoFocus);  // the keys stay with the drawing
    const int number = view.view;
    connect(button, &QToolButton::clicked, this, [this, number] { ShowStandardView(number); });
    buttons->addWidget(button);
  }
  auto* column = new QVBoxLayout(this);
  column->addLayout(buttons);
  column->addStretch(1);

  band_ = new QRubberBand(QRubberBand::Rectangle, this);
}

DrawingArea::~DrawingArea() {
  // The kernel outlives its windows: it must not call a presenter that is gone.
  kernel_.SetPresenter(handle(), nullptr);
}

bool DrawingArea::Select() {
  if (!kernel_.started()) return false;
  if (kernel_.selectwindow(handle())) return true;
  kernel_.setwindow(handle(), width(), height(), 1);
  kernel_.SetPresenter(handle(), [this](const kernel::Image& image) { Present(image); });
  kernel_size_ = size();
  return true;
}

void DrawingArea::Present(const kernel::Image& image) {
  {
    const std::lock_guard lock(image_mutex_);
    image_ = QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width,
                    image.height, image.width * 4, QImage::Format_RGBA8888)
                 .copy();
    stale_ = false;
  }
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
  } else if (!painting_) {
    update();
  }
}

void DrawingArea::Refresh() {
  if (Select()) kernel_.redraw();
}

void DrawingArea::ShowStandardView(int view) {
  if (!Select()) return;
  kernel_.stdview(view);
  kernel_.fitview(0, 0);
  kernel_.redraw();
}

void DrawingArea::Refit() {
  if (!Select()) return;
  const int view = kernel_.view_number();
  ShowStandardView(view == kernel::kNoStandardView ? kernel::kViewIso : view);
}

void DrawingArea::Zoom(double factor, double x, double y) {
  if (!Select()) return;
  kernel_.zoomview(factor, x, y);
  kernel_.redraw();
}

void DrawingArea::Pan(int dx, int dy) {
  if (!Select()) return;
  kernel_.panview(dx, dy);
  kernel_.redraw();
}

void DrawingArea::paintEvent(QPaintEvent*) {
  bool stale = false;
  {
    const std::lock_guard lock(image_mutex_);
    stale = stale_;
  }
  if (stale && Select()) {
    painting_ = true;
    kernel_.copywindow();
    painting_ = false;
  }
  QPainter painter(this);
  const std::lock_guard lock(image_mutex_);
  painter.fillRect(rect(), Qt::black);  // until the kernel has drawn, or beyond a smaller image
  if (!image_.isNull()) painter.drawImage(0, 0, image_);
}

void DrawingArea::resizeEvent(QResizeEvent*) {
  {
    const std::lock_guard lock(image_mutex_);
    stale_ = true;
  }
  if (!kernel_.started()) return;
  if (!kernel_.selectwindow(handle())) {
    Select();
    return;
  }
  // Mode 0 only resizes; fitview then refits an automatic view and keeps a user's view centred.
  const QSize change = size() - kernel_size_;
  kernel_.setwindow(handle(), width(), height(), 0);
  kernel_.fitview(change.width() / 2, change.height() / 2);
  kernel_size_ = size();
}

void DrawingArea::mousePressEvent(QMouseEvent* event) {
  drag_start_ = drag_last_ = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    drag_ = event->modifiers() & Qt::ControlModifier ? Drag::kBand : Drag::kTurn;
    if (drag_ == Drag::kBand) {
      band_->setGeometry(QRect(drag_start_, QSize()));
      band_->show();
    }
  } else if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
    drag_ = Drag::kPan;
  }
}

void DrawingArea::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  const QPoint delta = position - drag_last_;
  if (drag_ == Drag::kBand) {
    band_->setGeometry(QRect(drag_start_, position).normalized());
    return;
  }
  if (drag_ == Drag::kNone || delta.isNull()) return;
  drag_last_ = position;
  if (drag_ == Drag::kPan) {
    Pan(delta.x(), delta.y());
  } else if (Select()) {
    // A degree a pixel: up and down about the screen's horizontal axis, then left and right
    // about the axis toward the viewer.
    kernel_.turnview(1, delta.y());
    kernel_.turnview(3, delta.x());
    kernel_.redraw();
  }
}

void DrawingArea::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_ == Drag::kBand && event->button() == Qt::LeftButton) {
    band_->hide();
    const QPoint end = event->position().toPoint();
    // zoomwindow ignores a rectangle too small to mean anything (a click).
    if (Select()) {
      kernel_.zoomwindow(drag_start_.x(), drag_start_.y(), end.x(), end.y());
      kernel_.redraw();
    }
  }
  drag_ = Drag::kNone;
}

void DrawingArea::wheelEvent(QWheelEvent* event) {
  const double notches = event->angleDelta().y() / kWheelNotch;
  if (notches == 0) return;
  const QPointF at = event->position();
  Zoom(std::pow(kZoomStep, notches), at.x(), at.y());
  event->accept();
}

void DrawingArea::keyPressEvent(QKeyEvent* event) {
  const int pan = static_cast<int>(std::min(width(), height()) * kPanPart);
  switch (event->key()) {
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4: ShowStandardView(event->key() - Qt::Key_1); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: Zoom(kZoomStep, width() / 2.0, height() / 2.0); break;
    case Qt::Key_Minus: Zoom(1 / kZoomStep, width() / 2.0, height() / 2.0); break;
    case Qt::Key_Left: Pan(-pan, 0); break;
    case Qt::Key_Right: Pan(pan, 0); break;
    case Qt::Key_Up: Pan(0, -pan); break;
    case Qt::Key_Down: Pan(0, pan); break;
    case Qt::Key_F:
    case Qt::Key_Home: Refit(); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

}  // namespace kovrane::gui
