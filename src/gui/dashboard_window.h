// The machine control panel's window (dialog 137): the three rows of coordinates, the jog pad
// with its modes, increments and speeds, the origin, tool, parking and spindle buttons, and the
// sketch of the machine volume around the spindle. A thin view over operation::CTableauBord: the
// window forwards its clicks, edits, keys, focus losses and timers, and shows what it is told.
#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "gui/drawing_area.h"
#include "gui/view_timers.h"
#include "operation/dashboard.h"

namespace kovrane::gui {

// The sketch (control 1132): the kernel's drawing with the machine volume as a box of its own,
// and on top the spindle, the lines that place it in the volume, the loaded machining's volume
// and the neutralised-zones text.
class DashboardSketchArea : public DrawingArea {
  Q_OBJECT

 public:
  // The kernel box the machine volume takes: the loaded file keeps box 0.
  static constexpr int kMachineBox = 8;

  explicit DashboardSketchArea(QWidget* parent = nullptr);

  void Show(const operation::DashboardSketch& sketch);
  // The machine volume leaves the kernel (the dashboard closes).
  void Forget();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  operation::DashboardSketch sketch_;
  bool shown_ = false;
};

class DashboardWindow : public QDialog, public operation::DashboardView {
  Q_OBJECT

 public:
  explicit DashboardWindow(QWidget* parent = nullptr, operation::DashboardHooks hooks = {});
  ~DashboardWindow() override;

  operation::CTableauBord& logic() { return *logic_; }
  // The widget of a control number; nullptr if none.
  QWidget* Control(int id) const;
  // The control number of a widget; 0 if none.
  int IdOf(const QObject* widget) const;
  // The dialog has ended (OK, Cancel, or an error while opening).
  bool ended() const { return ended_; }

  // operation::DashboardView
  std::string Text(int id) const override;
  void SetText(int id, const std::string& text) override;
  bool Checked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void EnableControl(int id, bool enabled) override;
  void ShowControl(int id, bool shown) override;
  void SetScrollRange(int id, int low, int high) override;
  void SetScrollPosition(int id, int position) override;
  void StartTimer(int id, int period_ms) override;
  void StopTimer(int id) override;
  void DrawSketch(const operation::DashboardSketch& sketch) override;
  void ShowMinimised(bool minimised) override;
  void EndDialog(bool ok) override;
  void PumpEvents(int max_wait_ms) override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  // Escape and the title bar's close button are Cancel: the logic decides what leaving does.
  void reject() override;
  void done(int result) override;

 private:
  QWidget* Add(int id, QWidget* widget);
  QWidget* Button(int id, const QString& text, const QString& tip = {});
  QWidget* JogButton(int id, const QString& text, const QString& tip);
  QWidget* Edit(int id, bool read_only);
  QWidget* Bar(int id);
  QWidget* Label(int id, const QString& text);
  // A key for the dashboard: true when it took it.
  bool Key(QKeyEvent* event, bool press);
  // Every way out passes here once: the logic's closing and the kernel's box given back.
  void Close();

  std::map<int, QWidget*> controls_;
  ViewTimers timers_{*this};
  DashboardSketchArea* sketch_ = nullptr;
  bool ending_ = false;  // EndDialog is closing the window: no Cancel on the way
  bool ended_ = false;
  std::unique_ptr<operation::CTableauBord> logic_;
};

// Runs the dashboard modally; true when the operator left it with OK.
bool RunDashboard(QWidget* parent, operation::DashboardHooks hooks = {});

}  // namespace kovrane::gui
