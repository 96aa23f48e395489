// The machining and simulation control dialog (CContSimul) without its window: the controls each
// of its four modes shows, the start or resumption of the run through the run's owner, the
// refresh of progress, feed, spindle speed and remaining time every 500 ms, the feed override
// and spindle speed scroll bars, the buttons and their rules while a run is active, and the end
// of the run, which closes it.
//
// The window implements ControlDialogView; the simulation's own controls go to a
// SimulationControls. Everything runs on the thread that serves the owner's queue: the owner
// calls back here for WM_USER + 105 (start), the tool changes and WM_USER + 109 (end of run).
#pragma once

#include <string>

#include "run/run_loop.h"
#include "run/run_owner.h"
#include "run/simulation_controls.h"

namespace kovrane::run {

// Control numbers of the dialog's window.
namespace control {
inline constexpr int kExit = 1013;
inline constexpr int kSuspension = 1105;
inline constexpr int kStart = 1008;
inline constexpr int kPause = 1010;
inline constexpr int kStopSimulation = 1007;
inline constexpr int kZPlus = 1209;
inline constexpr int kZMinus = 1210;
inline constexpr int kSpindleBar = 1790;   // rev/min
inline constexpr int kOverrideBar = 1791;  // per cent
inline constexpr int kProgress = 1081;
inline constexpr int kFeedText = 1098;
inline constexpr int kSpindleText = 1099;
inline constexpr int kTimeText = 1100;
inline constexpr int kViewIso = 1047;
inline constexpr int kViewXY = 1083;
inline constexpr int kViewXZ = 1039;
inline constexpr int kViewYZ = 1084;
inline constexpr int kMachineView = 1085;
inline constexpr int kWorkpieceView = 1086;
inline constexpr int kWire = 1087;
inline constexpr int kRealistic = 1088;
inline constexpr int kColours = 1089;
inline constexpr int kTool = 1090;
inline constexpr int kToolPath = 1091;
inline constexpr int kWorkpiece = 1092;
inline constexpr int kDone = 1094;
inline constexpr int kRotation = 1072;         // slider
inline constexpr int kZoom = 1074;             // slider
inline constexpr int kSimulationSpeed = 1082;  // slider
inline constexpr int kViewScrollX = 1126;
inline constexpr int kViewScrollY = 1127;
inline constexpr int kSprayInterval = 1451;  // slider, never shown
inline constexpr int kSprayDuration = 1452;  // slider, never shown
}  // namespace control

enum class ControlMode { kPanel = 0, kSimulation = 1, kMachiningAndSimulation = 2, kMachining = 3 };
enum class WindowSize { kWithSimulation, kReduced };

inline constexpr int kRefreshTimer = 6;
inline constexpr int kRefreshPeriodMs = 500;

class ControlDialogView {
 public:
  virtual ~ControlDialogView() = default;
  virtual void ShowControl(int control, bool shown) = 0;
  virtual void EnableControl(int control, bool enabled) = 0;
  virtual void SetControlText(int control, const std::string& text) = 0;
  virtual void SetScrollRange(int control, int low, int high) = 0;
  virtual void SetScrollPosition(int control, int position) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void SetWindowText(const std::string& text) = 0;
  virtual void SetWindowSize(WindowSize size) = 0;
  // Timer `id` calls CContSimul::OnTimer every `period_ms` until stopped.
  virtual void StartTimer(int id, int period_ms) = 0;
  virtual void StopTimer(int id) = 0;
  virtual void Close() = 0;
};

class CContSimul {
 public:
  // `owner` keeps the run between two openings (a suspended run resumes); `simulation` may be
  // null. The dialog takes the owner's events for as long as it lives.
  CContSimul(ControlDialogView& view, RunOwner& owner, ControlMode mode, const RunJob& job,
             SimulationControls* simulation = nullptr);
  ~CContSimul();
  CContSimul(const CContSimul&) = delete;
  CContSimul& operator=(const CContSimul&) = delete;

  void OnInitDialog();
  void OnTimer(int id);
  void OnScroll(int control, ScrollAction action, int position);
  void OnButton(int control);

  ControlMode mode() const { return mode_; }
  int override_percent() const { return override_percent_; }
  int spindle_rpm() const { return spindle_rpm_; }
  bool closed() const { return closed_; }
  // The error of a run that could not start (errno), else 0.
  int start_error() const { return start_error_; }

 private:
  void StartRun();  // WM_USER + 105
  void EndOfRun();  // WM_USER + 109
  void Refresh();
  void ScrollOverride(ScrollAction action, int position);
  void ScrollSpindle(ScrollAction action, int position);
  void PauseSimulation();
  void Close();
  bool Machining() const;

  ControlDialogView& view_;
  RunOwner& owner_;
  const ControlMode mode_;
  const RunJob job_;
  SimulationControls default_simulation_;
  SimulationControls& simulation_;
  int override_percent_ = 100;
  int spindle_rpm_ = 0;
  int spindle_min_rpm_ = 0;
  int spindle_max_rpm_ = 0;
  bool scrolling_ = false;  // a scroll event is being handled
  bool closed_ = false;
  int start_error_ = 0;
};

}  // namespace kovrane::run
