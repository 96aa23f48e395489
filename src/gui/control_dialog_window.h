// The machining and simulation control dialog's window ("SIMULATION"): the machining controls
// (progress, feed, spindle speed, remaining time, feed override and spindle speed bars, Z+ and
// Z-, Suspension, Exit) beside the simulation's (Start, Pause, Stop simulation, views, rendering,
// sliders) and the simulation's drawing. A thin view over run::CContSimul, which decides what is
// shown in which mode; the window serves the run owner's messages from Qt's event loop.
#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "files/simulation_driver.h"
#include "gui/view_timers.h"
#include "run/control_dialog.h"

class QProgressBar;

namespace kovrane::gui {

class DrawingArea;

// The dialog's simulation controls played on the display kernel: the operator's buttons and
// sliders, and the run's accompanying simulation, on the window's simulation timer.
class KernelSimulation : public run::SimulationControls {
 public:
  explicit KernelSimulation(files::SimulationDriver& driver) : driver_(driver) {}

  void Prepare() override;
  void Start() override;
  void Pause() override;
  void Stop() override { driver_.Stop(); }
  void Press(int control) override;
  void Scroll(int control, run::ScrollAction action, int position) override;
  double Position() override { return driver_.Position().position_mm; }
  double Length() override { return driver_.Position().length_mm; }
  void Reset() override { driver_.ResetSimulation(); }
  void Refresh() override { driver_.Show(); }
  bool Running() override { return driver_.SimulationRunning(); }
  int SimulatedOrder() override { return driver_.SimulatedOrder(); }
  void StartAt(int target_order) override { driver_.StartSimulation(target_order); }

 private:
  files::SimulationDriver& driver_;
  int scroll_x_ = 0, scroll_y_ = 0;
};

class ControlDialogWindow : public QDialog, public run::ControlDialogView {
  Q_OBJECT

 public:
  // Without `simulation`, the window plays the loaded toolpath in its own drawing area.
  ControlDialogWindow(run::RunOwner& owner, run::ControlMode mode, const run::RunJob& job,
                      run::SimulationControls* simulation = nullptr, QWidget* parent = nullptr);
  ~ControlDialogWindow() override;

  run::CContSimul& logic() { return *logic_; }
  // The widget of a control number; nullptr if none.
  QWidget* Control(int id) const;

  // run::ControlDialogView
  void ShowControl(int control, bool shown) override;
  void EnableControl(int control, bool enabled) override;
  void SetControlText(int control, const std::string& text) override;
  void SetScrollRange(int control, int low, int high) override;
  void SetScrollPosition(int control, int position) override;
  void SetProgress(int percent) override;
  void SetWindowText(const std::string& text) override;
  void SetWindowSize(run::WindowSize size) override;
  void StartTimer(int id, int period_ms) override;
  void StopTimer(int id) override;
  void Close() override;

 protected:
  void timerEvent(QTimerEvent* event) override;
  // Escape and the title bar's close button are the Exit button: a run is never left behind.
  void reject() override;

 private:
  // A push button, or a check button starting checked.
  void AddButton(QLayout* layout, int id, const QString& text, bool checked = false);
  void AddBar(QLayout* layout, int id, bool slider, const QString& label);
  void Serve();

  run::RunOwner& owner_;
  std::map<int, QWidget*> controls_;
  ViewTimers timers_{*this};
  QProgressBar* progress_ = nullptr;
  DrawingArea* drawing_ = nullptr;
  QWidget* simulation_box_ = nullptr;
  bool closing_ = false;
  std::unique_ptr<files::SimulationDriver> driver_;
  std::unique_ptr<KernelSimulation> kernel_simulation_;
  int simulation_timer_ = 0;
  std::unique_ptr<run::CContSimul> logic_;
};

// Runs the dialog modally for the loaded file; returns when the run has ended or the operator
// left.
void RunControlDialog(QWidget* parent, run::RunOwner& owner, run::ControlMode mode,
                      const run::RunJob& job, run::SimulationControls* simulation = nullptr);

}  // namespace kovrane::gui
