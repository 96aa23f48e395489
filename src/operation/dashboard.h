// The dashboard (dialog 137, "Machine control panel"): where the operator drives the machine by
// hand between machinings. It jogs the axes continuously or by increments, measures the machine
// origin, prepares a new workpiece origin axis by axis from the spindle position or typed, takes
// the workpiece thickness, measures the tool, parks, runs the spindle, neutralises the
// restriction zones, and shows the spindle position, the stored origin and the new origin with a
// sketch of the machine volume around the spindle. OK stores the new origin; Cancel drops it.
//
// Everything here runs on the user interface's thread. Every move passes the gates of the door
// watch (door shut, spindle out of the changer's zone, homing when asked). A continuous jog runs
// only while its button or key is held: the release, the window losing the focus, and a failed
// position read on the jog's timer all stop it. Moves that last (an increment, homing, parking,
// the tool measure) run on a thread of their own while the window keeps handling its events, so
// that a release or a click meanwhile waits its turn instead of freezing the window.
//
// The window (src/gui) implements DashboardView, whose controls are named by their numbers, and
// forwards its clicks, edits, keys and timers.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/scroll_action.h"

namespace kovrane::operation {

namespace dashboard {

// The three rows, X Y Z A C: read-only spindle position and stored origin, editable new origin.
inline constexpr std::array<int, 5> kSpindleRow = {1050, 1058, 1044, 1047, 1049};
inline constexpr std::array<int, 5> kOriginRow = {1063, 1066, 1061, 1062, 1064};
inline constexpr std::array<int, 5> kNewOriginRow = {1075, 1076, 1073, 1074, 1077};
inline constexpr int kThickness = 1199;  // "Thickness of Workpiece (added to OP Z) :"

// The jog mode radios, in the order of the modes: continuous, the typed increments, 1, 0.1 and
// 0.01 (mm or degrees).
inline constexpr std::array<int, 5> kJogModeRadios = {1055, 1111, 1110, 1115, 1116};
inline constexpr int kJogContinuous = 0;
inline constexpr int kJogIncrements = 1;
inline constexpr int kXYIncrement = 1106;
inline constexpr int kZIncrement = 1112;
inline constexpr int kAngularIncrement = 1126;  // degrees
inline constexpr int kIncrementsLabel = 1168;   // "Increments (mm)"
inline constexpr int kIncrementLabel = 1170;    // "Increment (mm)"

// Jog buttons.
inline constexpr int kJogBackLeft = 1032;
inline constexpr int kJogYPlus = 1034;
inline constexpr int kJogBackRight = 1037;
inline constexpr int kJogXMinus = 1040;
inline constexpr int kJogXPlus = 1045;
inline constexpr int kJogFrontLeft = 1046;
inline constexpr int kJogYMinus = 1048;
inline constexpr int kJogFrontRight = 1051;
inline constexpr int kJogZPlus = 1100;
inline constexpr int kJogZMinus = 1101;
inline constexpr int kJogAPlus = 1102;
inline constexpr int kJogAMinus = 1103;
inline constexpr int kJogCPlus = 1105;
inline constexpr int kJogCMinus = 1108;

// Jog speeds: scroll bars and their texts.
inline constexpr int kXYSpeedBar = 1107;
inline constexpr int kZSpeedBar = 1114;
inline constexpr int kAngularSpeedBar = 1128;
inline constexpr int kXYSpeedText = 1104;
inline constexpr int kZSpeedText = 1113;
inline constexpr int kAngularSpeedText = 1127;

// Buttons.
inline constexpr int kOk = 1;      // "Save the new workpiece origin and back to park position "
inline constexpr int kCancel = 2;  // "Cancel"
inline constexpr int kMachineOrigin = 1117;  // "Machine Origin Measurement"
inline constexpr std::array<int, 5> kOriginFromSpindle = {1118, 1119, 1120, 1122, 1129};
inline constexpr int kCopyAllAxes = 1121;  // "Copy SP in NWO on all axis (POP X,Y,Z,A)"
inline constexpr int kApproach = 1016;
inline constexpr int kToolMeasurement = 1018;
inline constexpr int kReleaseParking = 1020;  // "Release"
inline constexpr int kToolChangeParking = 1021;  // "Tool change"
inline constexpr int kCrank = 1123;
inline constexpr int kRemoteControlBox = 1124;
inline constexpr int kSpindleOn = 1125;  // a check box
inline constexpr int kSpindleLabel = 1787;
inline constexpr int kSpindleBar = 1788;
inline constexpr int kSpindleEdit = 1789;
inline constexpr int kSketch = 1132;

// Labels enabled with their axis.
inline constexpr int kALabel = 1179;
inline constexpr int kCLabel = 1183;
inline constexpr std::array<int, 3> kAngularLabels = {1180, 1181, 1182};

// The command that neutralises and re-activates the restriction zones (F5 on the dashboard).
inline constexpr int kToggleZones = 32823;

// Keys (the virtual-key numbers of the program's key handling).
inline constexpr int kKeyPageUp = 33;
inline constexpr int kKeyPageDown = 34;
inline constexpr int kKeyLeft = 37;
inline constexpr int kKeyUp = 38;
inline constexpr int kKeyRight = 39;
inline constexpr int kKeyDown = 40;
inline constexpr int kKeyAdd = 107;       // numeric pad +
inline constexpr int kKeySubtract = 109;  // numeric pad -
inline constexpr int kKeyF5 = 116;
inline constexpr int kKeyF7 = 118;

// The timer of a jog button is the button's number; it refreshes every kJogTimerMs.
inline constexpr int kJogTimerMs = 200;

}  // namespace dashboard

// What the sketch shows, in workpiece coordinates of the new origin (mm): the machine volume,
// the spindle point, the volume of the loaded machining when there is one, and the text shown
// at the top-left corner while the restriction zones are neutralised (empty otherwise).
struct DashboardSketch {
  std::array<double, 3> box_min{}, box_max{};
  std::array<double, 3> spindle{};
  bool machining_box_valid = false;
  std::array<double, 3> machining_min{}, machining_max{};
  std::string zones_text;
};

// The window's side. Texts are UTF-8.
class DashboardView {
 public:
  virtual ~DashboardView() = default;
  virtual std::string Text(int id) const = 0;  // an edit
  virtual void SetText(int id, const std::string& text) = 0;  // an edit, label, button or radio
  virtual bool Checked(int id) const = 0;  // a check box or radio
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  virtual void ShowControl(int id, bool shown) = 0;
  virtual void SetScrollRange(int id, int low, int high) = 0;
  virtual void SetScrollPosition(int id, int position) = 0;
  // Calls CTableauBord::OnTimer(id) every period until stopped.
  virtual void StartTimer(int id, int period_ms) = 0;
  virtual void StopTimer(int id) = 0;
  virtual void DrawSketch(const DashboardSketch& sketch) = 0;
  virtual void ShowMinimised(bool minimised) = 0;
  // Ends the modal dialog (after the logic has done OK's or Cancel's work).
  virtual void EndDialog(bool ok) = 0;
  // Handles the window's pending events, waiting up to `max_wait_ms` for one: what the dashboard
  // runs while a move lasts or a button waits for its turn.
  virtual void PumpEvents(int max_wait_ms) = 0;
};

// The windows the dashboard opens on top of itself (modal; absent: the button does nothing).
struct DashboardHooks {
  std::function<void()> handwheel;          // "Crank"
  std::function<void()> maintenance_panel;  // "Remote control box"
};

class CTableauBord {
 public:
  CTableauBord(DashboardView& view, DashboardHooks hooks = {});
  ~CTableauBord();
  CTableauBord(const CTableauBord&) = delete;
  CTableauBord& operator=(const CTableauBord&) = delete;

  // Fills the window. An error while reading the machine is shown and the dashboard then ends
  // through OK (the window is told with EndDialog).
  void OnInitDialog();

  // A jog button (or its key) pressed and released.
  void OnJogPress(int button);
  void OnJogRelease(int button);
  // The window lost the focus or was deactivated: a continuous jog stops.
  void OnFocusLost();
  void OnTimer(int id);

  // A button other than a jog's (OK and Cancel included), or the command kToggleZones.
  void OnCommand(int id);
  // An edit got the focus (the reminder before the first new origin) or lost it (the value
  // typed is taken).
  void OnEditFocus(int id);
  void OnEditDone(int id);
  void OnScroll(int id, platform::ScrollAction action, int position);
  // A key while the dashboard is up; `repeat` for the keyboard's auto-repeat. True when the
  // dashboard used it. Keys typed into an edit are not for this.
  bool OnKeyDown(int key, bool repeat);
  bool OnKeyUp(int key);
  // The window closes, whatever the way: the restriction zones come back on.
  void OnClose();

  // For the window and the tests.
  bool continuous_jog() const;
  bool zones_neutralised() const;
  bool inch() const;
  const DashboardSketch& sketch() const;

 private:
  struct State;

  void JogPress(int button);
  void StopContinuousJog();
  // Runs a move on a thread of its own while the window handles its events; its result.
  int RunMove(const std::function<int()>& move);
  // Handles the window's events until no move of another handler is under way.
  void WaitForTurn();
  // The jog mode and the increments from the window; false (the operator told) when one is no
  // number or out of its range.
  bool TakeDialogValues();
  int RefreshPositions();
  void ShowRows();
  void Redraw();
  // The current box of `axis` moved to the new origin.
  void ShiftBox(int axis);
  void EnableRotaryControls();
  void EnableOriginEditing(bool enabled);
  void RemindMeasureFirst();
  int OriginFromSpindle(int axis);
  void SetNewOrigin(int axis, double value);
  void SetThickness(double thickness_mm);
  // The Z origins the session now holds (after a thickness or a tool measure), the boxes moved
  // by the change from `previous_z`; `into_reference` makes the moved box the reference.
  void TakeSessionZ(double previous_z, bool into_reference);
  void SetSpindleSpeed(int rpm);
  void PutJogSpeeds();
  void MeasureMachineOrigin();
  void ApproachSensor();
  void MeasureTool();
  void Park(bool tool_change);
  void SwitchSpindle();
  void OpenChild(bool handwheel);
  void ToggleZones();
  void EnableDentalEditing();
  int SpindleOffForLeaving();
  void Ok();
  void Cancel();

  DashboardView& view_;
  DashboardHooks hooks_;
  std::unique_ptr<State> state_;
};

}  // namespace kovrane::operation
