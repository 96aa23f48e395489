// The wait bar's window and the glue that lets Qt's event loop serve the wait bar's messages.
//
// Long operations on the GUI thread keep the bar alive by handling its messages between units of
// work (shell::PumpMessages) without returning to the event loop, so the window repaints itself
// at once on every change instead of waiting for a paint event that would come only afterwards.
#include "gui/wait_bar_widget.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "shell/wait_bar.h"

namespace kovrane::gui {
namespace {

// The window's place and width in dialog units over the main window, and its font.
constexpr int kLeftDialogUnits = 20;
constexpr int kTopDialogUnits = 100;
constexpr int kWidthDialogUnits = 224;
constexpr int kFontPoints = 13;
// Wide enough for a sentence of indication whatever the font turns out to be, and not spread
// across a small screen when a broad substitute stands in for the font.
constexpr int kMinimumWidthPx = 450;
constexpr int kMaximumWidthPx = 540;
constexpr int kScreenMarginPx = 8;

// A dialog unit is a quarter of the font's average character width across and an eighth of its
// height down.
double HorizontalDialogUnitPx(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return metrics.horizontalAdvance(alphabet) / alphabet.size() / 4.0;
}

double VerticalDialogUnitPx(const QFont& font) { return QFontMetricsF(font).height() / 8.0; }

int Px(int dialog_units, double unit_px) {
  return static_cast<int>(std::lround(dialog_units * unit_px));
}

}  // namespace

WaitBarWidget::WaitBarWidget()
    : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      indication_(new QLineEdit(this)),
      bar_(new QProgressBar(this)) {
  setObjectName(QStringLiteral("d309"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);  // the bar alone on screen does not keep the program up
  setFrameStyle(QFrame::Panel | QFrame::Raised);  // borderless: the frame is all that outlines it
  setLineWidth(2);
  QFont font(QStringLiteral("Times New Roman"));
  font.setStyleHint(QFont::Serif);
  font.setPointSize(kFontPoints);
  setFont(font);

  indication_->setObjectName(QStringLiteral("c1215"));
  indication_->setReadOnly(true);
  indication_->setFrame(false);
  indication_->setFocusPolicy(Qt::NoFocus);
  QPalette palette = indication_->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  indication_->setPalette(palette);

  bar_->setObjectName(QStringLiteral("c1041"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // While the bar animates (no percentage received) a figure would be meaningless.
  bar_->setTextVisible(false);
  QSizePolicy policy = bar_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);  // the window keeps its size when the bar comes and goes
  bar_->setSizePolicy(policy);
  bar_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 8);
  layout->setSpacing(4);
  layout->addWidget(indication_);
  layout->addWidget(bar_);

  const int width_px = Px(kWidthDialogUnits, HorizontalDialogUnitPx(font));
  setFixedSize(std::clamp(width_px, kMinimumWidthPx, kMaximumWidthPx), sizeHint().height());
}

WaitBarWidget::~WaitBarWidget() = default;

void WaitBarWidget::SetAnchorWindow(QWidget* window) { anchor_ = window; }

template <typename Call>
bool WaitBarWidget::OnGuiThread(Call call) {
  if (QThread::currentThread() == thread()) return true;
  // Queued to this object: dropped, not run, if the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  return false;
}

void WaitBarWidget::ShowWindow(bool show) {
  if (!OnGuiThread([this, show] { ShowWindow(show); })) return;
  if (!show) {
    hide();
    return;
  }
  if (isVisible()) return;
  Place();
  this->show();
  raise();
  repaint();
}

void WaitBarWidget::SetIndication(const std::string& text) {
  if (!OnGuiThread([this, text] { SetIndication(text); })) return;
  const QString shown = QString::fromStdString(text);
  if (indication_->text() == shown) return;
  indication_->setText(shown);
  indication_->setCursorPosition(0);  // a text too long for the line shows its beginning
  if (isVisible()) repaint();
}

void WaitBarWidget::ShowProgress(bool show) {
  if (!OnGuiThread([this, show] { ShowProgress(show); })) return;
  if (bar_->isVisibleTo(this) == show) return;
  bar_->setVisible(show);
  if (isVisible()) repaint();
}

void WaitBarWidget::SetProgress(int percent) {
  if (!OnGuiThread([this, percent] { SetProgress(percent); })) return;
  const int value = std::clamp(percent, 0, 100);
  if (bar_->value() == value) return;
  bar_->setValue(value);
  if (isVisible() && bar_->isVisible()) bar_->repaint();
}

// Over the main window's top-left corner as the dialog template places it, kept on its screen.
void WaitBarWidget::Place() {
  QScreen* screen = anchor_ ? anchor_->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  QPoint origin = available.topLeft();
  if (anchor_ && anchor_->isVisible()) origin = anchor_->mapToGlobal(QPoint(0, 0));
  const QPoint wanted = origin + QPoint(Px(kLeftDialogUnits, HorizontalDialogUnitPx(font())),
                                        Px(kTopDialogUnits, VerticalDialogUnitPx(font())));
  const int right = std::max(available.left(), available.right() - width() - kScreenMarginPx);
  const int bottom = std::max(available.top(), available.bottom() - height() - kScreenMarginPx);
  move(std::clamp(wanted.x(), available.left(), right),
       std::clamp(wanted.y(), available.top(), bottom));
}

void InstallWaitBarEventLoop() {
  // One pump waiting in Qt's queue serves every message that arrives before it runs, so a burst
  // of sends and ticks costs one event. The flag is cleared before pumping: a message arriving
  // during the pump posts a new one.
  static std::atomic<bool> pump_posted{false};
  shell::SetWaitBarWakeHook([] {
    // Runs under the window's queue lock: posting a Qt event takes only Qt's own lock.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || pump_posted.exchange(true)) return;
    QMetaObject::invokeMethod(
        application,
        [] {
          pump_posted = false;
          shell::PumpMessages();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kovrane::gui
