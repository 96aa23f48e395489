/*
 * Drives the operator's dashboard: it shows the spindle, stored origin and new origin, jogs the
 * axes, runs sensor, homing and parking moves, and edits the workpiece origin and thickness.
 * OnInitDialog copies what it needs from the session into State, and the handlers work on those
 * copies, writing back to the session under MachineGuard. Most handlers end the same way:
 * RefreshPositions reads the axes, Redraw hands the sketch to the view, and ShowError comes last.
 * Long moves go through RunMove, which keeps the window's events running, so another handler can
 * start before the first has finished; WaitForTurn, busy and release_pending keep such handlers in
 * order. Ok and Cancel stop a running jog first and end the dialog last, and OnClose puts back the
 * zones and the gate hooks.
 */
#include "operation/dashboard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "config/machine_params.h"
#include "config/password.h"
#include "config/settings.h"
#include "link/door_watch.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/parse_number.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::operation {
namespace {

namespace d = dashboard;
namespace settings = config::settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using platform::ScrollAction;

// Numbers of texts in the string table, for LoadString and ChangeIndication.
constexpr int kStringMm = 5;
constexpr int kStringInch = 6;
constexpr int kStringZonesNeutralised = 186;
constexpr int kStringDentalEditing = 214;
constexpr int kStringNonIndexedButton = 500;
constexpr int kStringApproaching = 507;
constexpr int kStringMeasuring = 509;
constexpr int kStringCaution = 511;
constexpr int kStringHoming = 542;
constexpr int kStringOpening = 583;
constexpr int kStringToolChangeParking = 584;
constexpr int kStringMovingToToolChange = 585;
constexpr int kStringReleaseParking = 586;
constexpr int kStringFreeing = 587;
constexpr int kStringGoDownOnSensor = 588;
constexpr int kStringApproachSensor = 589;
constexpr int kStringMeasureFirst = 590;

// Slightly above the exact reciprocal of 25.4, so 25.4 mm converts to 1.000000015; DisplayRounded
// brings that back to 1.
constexpr double kMmToInch = 0.03937007933143675;
constexpr double kInchToMm = 25.4;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
// One sixtieth, rounded: speeds are held in mm/min and shown per second, so 1200 shows as 20.00.
constexpr double kPerMinuteToPerSecond = 0.016666668;
constexpr double kMaxLengthIncrementMm = 10000;
constexpr double kMaxAngularIncrementDeg = 360;
constexpr int kPistonTries = 25;
constexpr int kSpindleStartRpm = 10000;
constexpr int kPumpWaitMs = 10;

// One bit per axis, in the order of the axis indices 0 to 4, so that two axes can be joined in one
// mask.
constexpr int kAxisX = 1, kAxisY = 2, kAxisZ = 4, kAxisA = 8, kAxisC = 16;

// What a jog button moves. A bit in `mask` selects an axis; the same bit in `directions` sends it
// the plus way, and a clear bit the minus way.
struct JogButton {
  int id;
  int mask;
  int directions;
};
// The diagonals join two axes: kJogBackLeft has mask 3 and directions 2, so X goes minus while Y
// goes plus.
constexpr JogButton kJogButtons[] = {
    {d::kJogXMinus, kAxisX, 0},
    {d::kJogXPlus, kAxisX, kAxisX},
    {d::kJogYMinus, kAxisY, 0},
    {d::kJogYPlus, kAxisY, kAxisY},
    {d::kJogZMinus, kAxisZ, 0},
    {d::kJogZPlus, kAxisZ, kAxisZ},
    {d::kJogAMinus, kAxisA, 0},
    {d::kJogAPlus, kAxisA, kAxisA},
    {d::kJogCMinus, kAxisC, 0},
    {d::kJogCPlus, kAxisC, kAxisC},
    {d::kJogFrontLeft, kAxisX | kAxisY, 0},
    {d::kJogBackLeft, kAxisX | kAxisY, kAxisY},
    {d::kJogBackRight, kAxisX | kAxisY, kAxisX | kAxisY},
    {d::kJogFrontRight, kAxisX | kAxisY, kAxisX},
};

// The fixed steps of jog modes 2 to 4: mm for lengths, radians for angles.
constexpr double kFixedSteps[] = {1, 0.1, 0.01};
// 1, 0.1 and 0.01 degree in radians. Like kFixedSteps it is indexed with jog_mode - 2, so mode 3
// takes the middle entry.
constexpr double kFixedAngles[] = {0.017453292, 0.0017453292, 0.00017453292};

// Ties a key to the jog button it stands for, so that keys and buttons share one path through
// OnJogPress and OnJogRelease.
struct KeyButton {
  int key;
  int button;
};
constexpr KeyButton kJogKeys[] = {
    {d::kKeyPageUp, d::kJogZPlus}, {d::kKeyPageDown, d::kJogZMinus}, {d::kKeyLeft, d::kJogXMinus},
    {d::kKeyUp, d::kJogYPlus},     {d::kKeyRight, d::kJogXPlus},     {d::kKeyDown, d::kJogYMinus},
};

// An integer when x lies within the tolerance of one (the nearer first), else x.
double DisplayRounded(double x) {
  // The tolerance absorbs conversion residue and is wider for large values: 5.00005 becomes 5,
  // 100.995 becomes 101, but 5.005 stays as it is.
  const double tolerance = x > 100 ? 0.01 : 0.0001;
  const double ceiling = std::ceil(x), floor = std::floor(x);
  const bool ceiling_nearer = ceiling - x <= x - floor;
  const double first = ceiling_nearer ? ceiling : floor;
  const double second = ceiling_nearer ? floor : ceiling;
  if (std::fabs(first - x) <= tolerance) return first;
  if (std::fabs(second - x) <= tolerance) return second;
  return x;
}

// Up to four decimals (a tenth of a micrometre), no trailing zeros: what the operator reads is
// what is taken back when an edit is left unchanged.
std::string Number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.4f", value);
  // The format puts four digits after the point, so trimming zeros stops at the point at the
  // latest: 100 goes from "100.0000" to "100." and then to "100".
  std::string shown = text;
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  // A tiny negative value such as -0.00001 prints as "-0.0000" and would be left as "-0" after
  // trimming.
  return shown == "-0" ? "0" : shown;
}

// Handlers can pass any result here: 0 and kCancelled show nothing. kCancelled is also what the
// helpers return when MachineLock was not had, for which a message has already been shown.
void ShowError(int error) {
  if (error != 0 && error != err::kCancelled) shell::TexteErreur(error, true);
}

// Every `from` in `text` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, and the loop would insert `to` without end.
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, so that a `to` containing `from` is not replaced again.
    at += to.size();
  }
  return text;
}

}  // namespace

// The dashboard's working values. Lengths are in mm and the origin rows in mm and radians whatever
// unit is shown; conversion happens where text is written or read.
struct CTableauBord::State {
  int unit_mode = 1;  // 1 metric, 0 inch, else metric with no speed unit
  bool inch() const { return unit_mode == 0; }

  // The three rows (machine coordinates; mm and radians), the spindle relative to the new origin.
  link::Axes spindle{}, origin{}, new_origin{}, from_new{};
  // Workpiece thickness in mm; SetThickness keeps it at 0 or above.
  double thickness = 0;

  // Index of the checked jog radio. Modes 2 to 4 are the fixed steps.
  int jog_mode = 0;
  // Steps for the increment mode, in mm and degrees. They stay in mm when inches are shown.
  double xy_increment = 1, z_increment = 1, angular_increment_deg = 1;
  double xy_speed = 0, z_speed = 0, angular_speed_deg = 0;  // mm/min, degrees/s
  // Upper ends of the jog speed bars, in the units of the speeds above, copied from the session at
  // opening.
  double xy_speed_max = 0, z_speed_max = 0, angular_speed_max = 0;

  // Handed to the tool measurement. False in dental mode until the operator confirms the F7
  // question.
  bool measure_allowed = true;
  bool dental = false;
  // Set while a child window is open. OnTimer then ends its own timer instead of reading
  // positions.
  bool refresh_suspended = false;
  bool reminder_shown = false;
  bool continuous_jog = false;
  // False just while a continuous jog runs; OnTimer ends its timer once this is true.
  bool refresh_stopped = true;
  int jog_timer = 0;        // the button whose timer runs, 0 for none
  // A move on its own thread (cleared by that thread, so that a handler run while the window
  // waits for it sees its end).
  std::atomic<bool> move_running{false};
  // Looking up a button not yet seen creates a false entry, so these maps need no setting up.
  std::map<int, bool> busy;             // per jog button: its press being handled
  std::map<int, bool> release_pending;  // per jog button: released meanwhile
  // Keeps a held key from starting its jog twice, and a key release without a recorded press from
  // stopping one.
  std::map<int, bool> keys_down;

  bool a_usable = false, c_usable = false;
  bool regulated = false;
  int spindle_min = 0, spindle_max = 0, spindle_rpm = kSpindleStartRpm;
  // The byte given to Imm_ZonesKVX1. Two values are used here: 255 at the start and 0 when the
  // zones are neutralised.
  std::uint8_t zones = 255;

  // Machine boxes in workpiece coordinates, per axis: the reference (from the stored origin)
  // and the current one (shifted to the new origin).
  link::Axes reference_min{}, reference_max{}, current_min{}, current_max{};
  DashboardSketch sketch;
  // The hooks found at opening, put back by OnClose or, failing that, by the destructor.
  link::GateHooks previous_hooks;
  bool hooks_installed = false;
};

CTableauBord::CTableauBord(DashboardView& view, DashboardHooks hooks)
    : view_(view), hooks_(std::move(hooks)), state_(std::make_unique<State>()) {}

// The installed refresh hook captures `this`, so it must be gone before the object is. After
// OnClose hooks_installed is false and there is nothing left to undo.
CTableauBord::~CTableauBord() {
  if (state_->hooks_installed) link::SetGateHooks(state_->previous_hooks);
}

bool CTableauBord::continuous_jog() const { return state_->continuous_jog; }
bool CTableauBord::zones_neutralised() const { return state_->zones == 0; }
bool CTableauBord::inch() const { return state_->inch(); }
const DashboardSketch& CTableauBord::sketch() const { return state_->sketch; }

// --- shown values ------------------------------------------------------------------------------

namespace {

// A length or an angle as the rows show it.
std::string Shown(bool inch, int axis, double value) {
  // Indices 3 and 4 are the rotary axes, shown in degrees in either unit mode. Converted values
  // are snapped to near integers; millimetres are shown as held.
  if (axis >= 3) return Number(DisplayRounded(value * kRadToDeg));
  return Number(inch ? DisplayRounded(value * kMmToInch) : value);
}

// The operator's text back in mm or radians; false when it is no number.
bool Typed(bool inch, int axis, const std::string& text, double* value) {
  double typed = 0;
  // On failure *value is left untouched. Inches are snapped after conversion: 0.3937 typed gives
  // 9.99998 mm, which is taken as 10.
  if (!platform::ParseReal(text, &typed)) return false;
  *value = axis >= 3 ? typed * kDegToRad : inch ? DisplayRounded(typed * kInchToMm) : typed;
  return true;
}

// Takes mm/min and writes a speed per second. Mode 0 gives inches and mode 1 mm/s; other modes
// give the millimetre figure with no unit.
std::string SpeedText(int unit_mode, double mm_min) {
  char text[64];
  if (unit_mode == 0) {
    std::snprintf(text, sizeof text, "%6.2f %s",
                  DisplayRounded(mm_min * kPerMinuteToPerSecond * kMmToInch), "inch/s");
  } else {
    std::snprintf(text, sizeof text, "%6.2f %s", mm_min * kPerMinuteToPerSecond,
                  unit_mode == 1 ? "mm/s" : "");
  }
  return text;
}

// The two escaped bytes are the degree sign in UTF-8.
std::string AngularSpeedText(double deg_s) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.2f \xC2\xB0/s", deg_s);
  return text;
}

// The bounds must already be in the unit the operator sees, since they are printed unchanged.
void AskNumberMessage(double low, double high) {
  shell::MessageBox("Please enter a number between " + Number(low) + " and " + Number(high) + ".",
                    MessageButtons::kOk, MessageIcon::kWarning);
}

}  // namespace

// Fills the window from the settings and the session, then reads the positions. The refresh hook
// is installed last, after everything it touches is set up and the first read has succeeded.
void CTableauBord::OnInitDialog() {
  State& s = *state_;
  shell::ChangeIndication(kStringOpening);
  s.unit_mode = config::ReadInt(settings::kModeMetrique);
  if (s.unit_mode != 1) {
    const std::string inch = shell::LoadString(kStringInch);
    // The fixed steps stay 1, 0.1 and 0.01 mm, so the labels give them as fractions of an inch:
    // 0.1 mm is 1/254 inch.
    view_.SetText(d::kJogModeRadios[2], "1/25.4 ( " + inch + " )");
    view_.SetText(d::kJogModeRadios[3], "1/254 ( " + inch + " )");
    view_.SetText(d::kJogModeRadios[4], "1/2540 ( " + inch + " )");
    for (const int label : {d::kIncrementsLabel, d::kIncrementLabel}) {
      const std::string mm = shell::LoadString(kStringMm);
      // The unit is swapped by searching for the loaded millimetre text in the label; when that
      // text does not occur there, the label stays as written.
      view_.SetText(label, ReplaceAll(label == d::kIncrementsLabel ? "Increments (mm)"
                                                                   : "Increment (mm)",
                                      mm, inch));
    }
  }
  config::MachineParams params;
  bool connected = false;
  {
    // One lock scope takes a consistent set of session values. `params` is a full copy, so the
    // rest of the setup can use it after the lock is released.
    link::MachineGuard guard("CTableauBord::OnInitDialog");
    if (!guard.held()) return;
    const link::SessionState& session = link::Session();
    params = session.params;
    connected = session.connected;
    s.xy_speed_max = session.speeds.xy_rapid_mm_min;
    s.z_speed_max = session.speeds.z_rapid_mm_min;
    s.angular_speed_max = session.speeds.angular_deg_s;
    s.origin = session.stored_origins;
  }
  const std::uint16_t options = params.Options();
  view_.EnableControl(d::kRemoteControlBox, config::ReadText(settings::kPupitre) == "OK");
  view_.EnableControl(d::kCrank, (options & config::kOptionHandwheel) != 0);

  s.thickness = link::KVX1GetEpaisseurBrut();

  // Jog speeds at half the maxima (whole numbers, as the bars hold them).
  s.xy_speed = static_cast<int>(s.xy_speed_max) / 2;
  // The maximum loses its fraction before the integer division: 2501.9 becomes 2501 and then 1250.
  s.z_speed = static_cast<int>(s.z_speed_max) / 2;
  s.angular_speed_deg = static_cast<int>(s.angular_speed_max) / 2;
  PutJogSpeeds();
  // The link takes radians per second, while the dashboard holds degrees per second.
  link::KVX1SetAngularSpeed(s.angular_speed_deg * kDegToRad);
  view_.SetText(d::kXYSpeedText, SpeedText(s.unit_mode, s.xy_speed));
  view_.SetText(d::kZSpeedText, SpeedText(s.unit_mode, s.z_speed));
  view_.SetText(d::kAngularSpeedText, AngularSpeedText(s.angular_speed_max * 0.5));

  // The rotary axes the operator may use.
  const bool changer_table =
      params.RotaryTableInstalled() && config::ReadInt(settings::kActif) != 0;
  s.a_usable = params.AxisActive(3);
  // With a rotary table installed and the kActif setting on, the C axis is withheld from the
  // operator. ToggleZones gives it back while the zones are neutralised.
  s.c_usable = params.AxisActive(4) && !changer_table;
  EnableRotaryControls();

  s.regulated = (options & config::kOptionSpindleRegulation) != 0;
  s.spindle_min = static_cast<int>(params.SpindleMinRpm());
  s.spindle_max = static_cast<int>(params.SpindleMaxRpm());
  // Without speed regulation the spindle controls are hidden and the dashboard sends no spindle
  // speeds; on and off still work.
  if (s.regulated) {
    s.spindle_rpm = kSpindleStartRpm;
    view_.SetScrollRange(d::kSpindleBar, s.spindle_min, s.spindle_max);
    view_.SetScrollPosition(d::kSpindleBar, s.spindle_rpm);
    view_.SetText(d::kSpindleEdit, std::to_string(s.spindle_rpm));
  } else {
    for (const int id : {d::kSpindleLabel, d::kSpindleEdit, d::kSpindleBar}) {
      view_.ShowControl(id, false);
    }
  }

  s.dental = config::ReadInt(settings::kCorrectionDentale) != 0;
  // Dental mode starts with the origin locked: the measurement and origin controls are off until
  // EnableDentalEditing, or for one measurement after an approach to the sensor.
  if (s.dental) {
    s.measure_allowed = false;
    EnableOriginEditing(false);
  }
  if (!(options & config::kOptionToolSensor)) {
    view_.EnableControl(d::kApproach, false);
    view_.EnableControl(d::kToolMeasurement, false);
  }

  // The bars begin at 1, matching the lower bound in OnScroll, so a jog speed of 0 cannot be
  // chosen.
  view_.SetScrollRange(d::kXYSpeedBar, 1, static_cast<int>(s.xy_speed_max));
  view_.SetScrollRange(d::kZSpeedBar, 1, static_cast<int>(s.z_speed_max));
  view_.SetScrollRange(d::kAngularSpeedBar, 1, static_cast<int>(s.angular_speed_max));
  view_.SetScrollPosition(d::kXYSpeedBar, static_cast<int>(s.xy_speed));
  view_.SetScrollPosition(d::kZSpeedBar, static_cast<int>(s.z_speed));
  view_.SetScrollPosition(d::kAngularSpeedBar, static_cast<int>(s.angular_speed_deg));
  view_.SetChecked(d::kJogModeRadios[static_cast<std::size_t>(s.jog_mode)], true);
  view_.SetText(d::kXYIncrement, Shown(s.inch(), 0, s.xy_increment));
  view_.SetText(d::kZIncrement, Shown(s.inch(), 2, s.z_increment));
  // Already held in degrees, so it does not pass through Shown, which expects radians.
  view_.SetText(d::kAngularIncrement, Number(s.angular_increment_deg));

  // The new origin starts equal to the stored one, here and in the session. Both copies must
  // agree, because OriginFromSpindle copies single axes back from the session.
  s.new_origin = s.origin;
  {
    link::MachineGuard guard("CTableauBord new origin");
    if (!guard.held()) return;
    link::Session().new_origins = s.new_origin;
  }
  // Builds each axis's box as seen from the stored origin; travels come in eighths. A linear axis
  // runs from machine 0 to its travel: limits 0 and 4000 give 500, and with the origin at 120 the
  // box is -120 to 380. A rotary axis gets its travel both ways from machine 0.
  for (int axis = 0; axis < 5; ++axis) {
    const double travel =
        (params.TravelMaxEighths(axis) - params.TravelMinEighths(axis)) / 8.0;
    s.reference_min[axis] = axis < 3 ? -s.origin[axis] : -s.origin[axis] - travel;
    s.reference_max[axis] = travel - s.origin[axis];
  }
  s.current_min = s.reference_min;
  s.current_max = s.reference_max;

  int error = RefreshPositions();
  if (error == 0) {
    view_.SetChecked(d::kSpindleOn, false);
    s.reminder_shown = false;
    s.refresh_suspended = false;
    if (connected && s.regulated) {
      error = link::KVX1SetSpindleSpeed(config::ReadInt(settings::kVitesseParDefaut));
    }
  }
  // RefreshPositions leaves the rows unwritten when it fails, so they are filled here for either
  // outcome.
  ShowRows();
  Redraw();
  shell::DeleterBarrePatientez();
  // When the first read or the spindle speed fails, the dialog closes through Ok, with its usual
  // save and leaving steps. The return keeps the refresh hook from being installed.
  if (error != 0) {
    ShowError(error);
    Ok();
    return;
  }
  // Only the refresh entry is replaced in a copy of the current hooks, so the other entries go on
  // working while the dashboard is open.
  s.previous_hooks = link::Door().gate_hooks();
  link::GateHooks hooks = s.previous_hooks;
  hooks.dashboard_refresh = [this] {
    // A failed read is passed over without a message here; the sketch keeps the last good
    // positions.
    if (RefreshPositions() == 0) Redraw();
  };
  link::SetGateHooks(hooks);
  s.hooks_installed = true;
}

// --- helpers of the handlers ---------------------------------------------------------------------

void CTableauBord::EnableRotaryControls() {
  const State& s = *state_;
  for (const int id : {d::kALabel, d::kSpindleRow[3], d::kOriginFromSpindle[3], d::kOriginRow[3],
                       d::kNewOriginRow[3], d::kJogAPlus, d::kJogAMinus}) {
    view_.EnableControl(id, s.a_usable);
  }
  for (const int id : {d::kCLabel, d::kSpindleRow[4], d::kOriginFromSpindle[4], d::kOriginRow[4],
                       d::kNewOriginRow[4], d::kJogCPlus, d::kJogCMinus}) {
    view_.EnableControl(id, s.c_usable);
  }
  // The angular speed and increment serve both rotary axes, so one usable axis is enough to enable
  // them.
  for (const int id : {d::kAngularLabels[0], d::kAngularLabels[1], d::kAngularLabels[2],
                       d::kAngularSpeedText, d::kAngularIncrement, d::kAngularSpeedBar}) {
    view_.EnableControl(id, s.a_usable || s.c_usable);
  }
}

// Switches the tool measurement and origin controls together. The loops also enable the A and C
// fields, so EnableRotaryControls has to come after them to take back those the machine does not
// offer. The jog buttons are left alone when editing is disabled.
void CTableauBord::EnableOriginEditing(bool enabled) {
  view_.EnableControl(d::kToolMeasurement, enabled);
  for (const int id : d::kOriginFromSpindle) view_.EnableControl(id, enabled);
  view_.EnableControl(d::kCopyAllAxes, enabled);
  for (int axis = 0; axis < 5; ++axis) {
    view_.EnableControl(d::kOriginRow[static_cast<std::size_t>(axis)], enabled);
    view_.EnableControl(d::kNewOriginRow[static_cast<std::size_t>(axis)], enabled);
  }
  if (enabled) EnableRotaryControls();  // the rotary axes stay as the machine has them
}

// Reads the five machine positions, recomputes the distances to the new origin and rewrites the
// rows. It does not redraw the sketch; callers do that, often after further changes. On an error
// the previous positions stay in place.
int CTableauBord::RefreshPositions() {
  State& s = *state_;
  link::AxisPositions positions;
  bool connected = false;
  {
    link::MachineGuard guard("CTableauBord::RefreshPositions");
    if (!guard.held()) return err::kCancelled;
    connected = link::Session().connected;
    if (!connected) {
      // No machine: the board's counters read 0, which puts the spindle at the homing position.
      const config::MachineParams& params = link::Session().params;
      for (int axis = 0; axis < 5; ++axis) positions.machine[axis] = params.HomingPosition(axis);
    }
  }
  if (connected) {
    if (const int error = link::KVX1GetPositions(&positions)) return error;
  }
  // Reached only with a full set of positions, so the spindle row does not mix old and new axes.
  s.spindle = positions.machine;
  for (int axis = 0; axis < 5; ++axis) s.from_new[axis] = s.spindle[axis] - s.new_origin[axis];
  ShowRows();
  return 0;
}

// Rewrites every row from State, the editable fields included. OnEditDone relies on this to put
// back the last valid value after a bad entry.
void CTableauBord::ShowRows() {
  const State& s = *state_;
  for (std::size_t axis = 0; axis < 5; ++axis) {
    const int a = static_cast<int>(axis);
    view_.SetText(d::kSpindleRow[axis], Shown(s.inch(), a, s.spindle[axis]));
    view_.SetText(d::kOriginRow[axis], Shown(s.inch(), a, s.origin[axis]));
    view_.SetText(d::kNewOriginRow[axis], Shown(s.inch(), a, s.new_origin[axis]));
  }
  view_.SetText(d::kThickness, Shown(s.inch(), 0, s.thickness));
}

// Computes from the reference box, not from the current one, so calling it twice gives the same
// result. With the origin at 120, the new origin at 150 and a reference of -120 to 380, the
// current box is -150 to 350.
void CTableauBord::ShiftBox(int axis) {
  State& s = *state_;
  s.current_min[axis] = s.reference_min[axis] - s.new_origin[axis] + s.origin[axis];
  s.current_max[axis] = s.reference_max[axis] - s.new_origin[axis] + s.origin[axis];
}

// Draws from the values held in State and the link's machining box. It reads no positions, so
// RefreshPositions has to come first when the axes have moved.
void CTableauBord::Redraw() {
  State& s = *state_;
  DashboardSketch& sketch = s.sketch;
  for (int axis = 0; axis < 3; ++axis) {
    sketch.box_min[static_cast<std::size_t>(axis)] = s.current_min[axis];
    sketch.box_max[static_cast<std::size_t>(axis)] = s.current_max[axis];
    sketch.spindle[static_cast<std::size_t>(axis)] = s.from_new[axis];
  }
  const link::MachiningBox machining = link::GetMachiningBox();
  // The limits below are copied whether or not the box is valid; this flag tells the view which
  // case it has.
  sketch.machining_box_valid = machining.valid;
  for (int axis = 0; axis < 3; ++axis) {
    sketch.machining_min[static_cast<std::size_t>(axis)] = machining.low[axis];
    sketch.machining_max[static_cast<std::size_t>(axis)] = machining.high[axis];
  }
  sketch.zones_text = s.zones == 0 ? shell::LoadString(kStringZonesNeutralised) : std::string();
  view_.DrawSketch(sketch);
}

// Runs a blocking machine command on a worker thread while the window's thread goes on handling
// events. Handlers called from PumpEvents run inside this call and end before it returns. The
// lambda refers to this function's locals, which is sound because the worker is joined before they
// go.
int CTableauBord::RunMove(const std::function<int()>& move) {
  State& s = *state_;
  // Must be set before the worker starts. Set afterwards, it could overwrite the clearing done by
  // a very short move, and the loop below would not end.
  s.move_running.store(true, std::memory_order_release);
  int result = 0;
  std::thread worker([&] {
    result = move();
    s.move_running.store(false, std::memory_order_release);
  });
  while (s.move_running.load(std::memory_order_acquire)) view_.PumpEvents(kPumpWaitMs);
  // `result` is read after the join. Destroying a std::thread that is still joinable would end the
  // program.
  worker.join();
  return result;
}

// Used by handlers that must not overlap a move. When called from inside RunMove's event loop it
// pumps events itself, and it can return because the worker, not the outer loop, clears the flag.
// The waiting handler then finishes before the outer RunMove does.
void CTableauBord::WaitForTurn() {
  while (state_->move_running.load(std::memory_order_acquire)) view_.PumpEvents(kPumpWaitMs);
}

// Reads the jog mode and the three increments from the window. All three are checked whatever the
// mode; the first bad one shows the allowed range and returns false, with the edits before it
// already taken.
bool CTableauBord::TakeDialogValues() {
  State& s = *state_;
  for (int mode = 0; mode < 5; ++mode) {
    if (view_.Checked(d::kJogModeRadios[static_cast<std::size_t>(mode)])) s.jog_mode = mode;
  }
  // The limit is compared with what was typed, so it is in the shown unit: 10000 mm is about 393.7
  // inches.
  const double length_max = s.inch() ? kMaxLengthIncrementMm * kMmToInch : kMaxLengthIncrementMm;
  struct Edit {
    int id;
    double high;
    double* value;  // mm, or degrees for the angular increment
    bool length;
  };
  const Edit edits[] = {{d::kXYIncrement, length_max, &s.xy_increment, true},
                        {d::kZIncrement, length_max, &s.z_increment, true},
                        {d::kAngularIncrement, kMaxAngularIncrementDeg,
                         &s.angular_increment_deg, false}};
  for (const Edit& edit : edits) {
    double typed = 0;
    if (!platform::ParseReal(view_.Text(edit.id), &typed) || typed < 0 || typed > edit.high) {
      AskNumberMessage(0, edit.high);
      return false;
    }
    *edit.value = edit.length && s.inch() ? DisplayRounded(typed * kInchToMm) : typed;
  }
  return true;
}

// --- jogs --------------------------------------------------------------------------------------

void CTableauBord::OnJogPress(int button) {
  State& s = *state_;
  if (s.busy[button]) return;  // the same button's press is still being handled
  WaitForTurn();
  s.busy[button] = true;
  JogPress(button);
  s.busy[button] = false;
  // The release came while JogPress was showing a message or pumping events. Without this step a
  // continuous jog whose button was already let go would keep running. After a step jog the stop
  // does nothing.
  if (s.release_pending[button]) {
    s.release_pending[button] = false;
    StopContinuousJog();
  }
}

// Carries out one press: the gate check, then the window's values, then either a continuous jog
// that lasts until the release or a single step that is awaited here.
void CTableauBord::JogPress(int button) {
  State& s = *state_;
  // One continuous jog at a time: a second button pressed meanwhile is ignored.
  if (s.continuous_jog) return;
  bool homed = false;
  if (!link::TraitePOMNecessaire(&homed, true, false) || homed) return;
  if (!TakeDialogValues()) return;
  const JogButton* jog = nullptr;
  for (const JogButton& candidate : kJogButtons) {
    if (candidate.id == button) jog = &candidate;
  }
  if (jog == nullptr) {
    shell::MessageBox(shell::LoadString(kStringNonIndexedButton), MessageButtons::kOk,
                      MessageIcon::kWarning);
    ShowError(err::kNonIndexedButton);
    return;
  }
  if (s.jog_mode == d::kJogContinuous) {
    const int error = link::KVX1JogStart(jog->mask, jog->directions, false, false);
    if (error != 0) {
      ShowError(error);
      return;
    }
    // Recorded only after the start succeeded, so a failed start leaves nothing for
    // StopContinuousJog to stop.
    s.continuous_jog = true;
    s.refresh_stopped = false;
    // The timer carries the button's id, and OnTimer compares it with this field.
    s.jog_timer = button;
    view_.StartTimer(button, d::kJogTimerMs);
    return;
  }
  // One distance serves every axis in the mask, so a diagonal uses the XY step for both. In mode 3
  // a length moves 0.1 mm and an angle 0.0017453 rad; in increment mode 90 degrees become 1.5708
  // rad.
  double distance = 0;
  if (jog->mask & kAxisZ) {
    distance = s.jog_mode == d::kJogIncrements ? s.z_increment : kFixedSteps[s.jog_mode - 2];
  } else if (jog->mask & (kAxisA | kAxisC)) {
    distance = s.jog_mode == d::kJogIncrements ? s.angular_increment_deg * kDegToRad
                                               : kFixedAngles[s.jog_mode - 2];
  } else {
    distance = s.jog_mode == d::kJogIncrements ? s.xy_increment : kFixedSteps[s.jog_mode - 2];
  }
  const int mask = jog->mask, directions = jog->directions;
  // The lambda takes copies, so the worker thread does not touch State while other handlers may
  // run.
  int error = RunMove([=] { return link::KVX1JogStep(mask, directions, false, distance); });
  s.refresh_stopped = true;
  if (error == 0) error = RefreshPositions();
  Redraw();
  ShowError(error);
}

void CTableauBord::OnJogRelease(int button) {
  State& s = *state_;
  if (s.busy[button]) {
    // The press is still being handled (this came while it waited for its move): the release
    // follows it.
    s.release_pending[button] = true;
    return;
  }
  WaitForTurn();
  StopContinuousJog();
}

// Returns at once when no continuous jog is running, so releases, loss of focus and the leaving
// paths can all call it without asking first.
void CTableauBord::StopContinuousJog() {
  State& s = *state_;
  if (!s.continuous_jog) return;
  s.refresh_stopped = true;
  // The timer goes before the stop command, and the positions are read again once the stop has
  // succeeded, so the rows end on where the axis came to rest.
  if (s.jog_timer != 0) view_.StopTimer(s.jog_timer);
  s.jog_timer = 0;
  int error = link::KVX1JogStop();
  s.continuous_jog = false;
  if (error == 0) error = RefreshPositions();
  Redraw();
  ShowError(error);
}

// The key or button release may go to another window once the focus is lost, so the jog is ended
// without waiting for it.
void CTableauBord::OnFocusLost() { StopContinuousJog(); }

// Follows a continuous jog on screen by reading the positions at each tick.
void CTableauBord::OnTimer(int id) {
  State& s = *state_;
  // After a stop jog_timer is 0, so a tick that was still queued is dropped here.
  if (id != s.jog_timer) return;
  if (s.refresh_stopped || s.refresh_suspended) {
    view_.StopTimer(id);
    s.jog_timer = 0;
    return;
  }
  // A move is using the machine: this tick is skipped and the timer goes on.
  if (s.move_running.load(std::memory_order_acquire)) return;
  const int error = RefreshPositions();
  if (error != 0) {
    // The positions no longer come: stop the axis rather than let it run to its limit.
    StopContinuousJog();
    ShowError(error);
    return;
  }
  Redraw();
}

// --- keys --------------------------------------------------------------------------------------

bool CTableauBord::OnKeyDown(int key, bool repeat) {
  State& s = *state_;
  for (const KeyButton& pair : kJogKeys) {
    if (pair.key != key) continue;
    // The repeats of a held key are swallowed but still reported as handled.
    if (repeat || s.keys_down[key]) return true;
    // Recorded before the press is handled, because OnJogPress may pump events and the key's
    // release can arrive inside it.
    s.keys_down[key] = true;
    OnJogPress(pair.button);
    return true;
  }
  if ((key == d::kKeyAdd || key == d::kKeySubtract) && s.regulated) {
    // A fortieth of the speed range: with limits of 5000 and 25000 each key press changes the
    // speed by 500 rpm. Repeats count here, so holding the key goes on changing it.
    const double step = 0.025 * (s.spindle_max - s.spindle_min);
    SetSpindleSpeed(s.spindle_rpm + static_cast<int>(key == d::kKeyAdd ? step : -step));
    return true;
  }
  if (key == d::kKeyF5) {
    // Ignoring repeats keeps a held F5 from switching the zones back and forth.
    if (!repeat) OnCommand(d::kToggleZones);
    return true;
  }
  if (key == d::kKeyF7) {
    if (!repeat) EnableDentalEditing();
    return true;
  }
  return false;
}

bool CTableauBord::OnKeyUp(int key) {
  State& s = *state_;
  for (const KeyButton& pair : kJogKeys) {
    if (pair.key != key) continue;
    if (!s.keys_down[key]) return true;
    s.keys_down[key] = false;
    OnJogRelease(pair.button);
    return true;
  }
  return false;
}

// --- scroll bars -------------------------------------------------------------------------------

void CTableauBord::SetSpindleSpeed(int rpm) {
  State& s = *state_;
  // std::clamp requires spindle_min not to exceed spindle_max. The bar and the edit then show the
  // limited value, even without a board.
  s.spindle_rpm = std::clamp(rpm, s.spindle_min, s.spindle_max);
  view_.SetScrollPosition(d::kSpindleBar, s.spindle_rpm);
  view_.SetText(d::kSpindleEdit, std::to_string(s.spindle_rpm));
  if (s.regulated && link::IsConnected()) ShowError(link::KVX1SetSpindleSpeed(s.spindle_rpm));
}

// Handles the spindle bar and the three jog speed bars. Spindle steps are shares of the range
// between its limits, 5 % for a line and 10 % for a page; jog steps are the same shares of the
// maximum.
void CTableauBord::OnScroll(int id, ScrollAction action, int position) {
  State& s = *state_;
  const bool thumb = action == ScrollAction::kThumbTrack || action == ScrollAction::kThumbPosition;
  if (id == d::kSpindleBar) {
    const double range = s.spindle_max - s.spindle_min;
    double rpm = s.spindle_rpm;
    switch (action) {
      case ScrollAction::kLineLeft: rpm -= 0.05 * range; break;
      case ScrollAction::kLineRight: rpm += 0.05 * range; break;
      case ScrollAction::kPageLeft: rpm -= 0.10 * range; break;
      case ScrollAction::kPageRight: rpm += 0.10 * range; break;
      default: rpm = position; break;
    }
    SetSpindleSpeed(static_cast<int>(rpm));
    return;
  }
  // Picks the State field the bar controls; an id that is not one of these bars is ignored.
  double* speed = id == d::kXYSpeedBar   ? &s.xy_speed
                  : id == d::kZSpeedBar  ? &s.z_speed
                  : id == d::kAngularSpeedBar ? &s.angular_speed_deg
                                              : nullptr;
  if (speed == nullptr) return;
  const double max = id == d::kXYSpeedBar  ? s.xy_speed_max
                     : id == d::kZSpeedBar ? s.z_speed_max
                                           : s.angular_speed_max;
  // With a maximum of 3000 a line moves the speed by 150 and a page by 300. The result is kept
  // between 1 and the maximum, and the upper bound is raised to 1 when the maximum is lower, so
  // that the clamp's bounds stay in order.
  double value = *speed;
  switch (action) {
    case ScrollAction::kLineLeft: value -= max / 20; break;
    case ScrollAction::kLineRight: value += max / 20; break;
    case ScrollAction::kPageLeft: value -= max / 10; break;
    case ScrollAction::kPageRight: value += max / 10; break;
    default:
      if (thumb) value = position;
      break;
  }
  *speed = std::clamp(value, 1.0, std::max(1.0, max));
  view_.SetScrollPosition(id, static_cast<int>(*speed));
  if (id == d::kAngularSpeedBar) {
    view_.SetText(d::kAngularSpeedText, AngularSpeedText(*speed));
    // The angular speed goes straight to the link, while the two linear speeds are put into the
    // session by PutJogSpeeds.
    link::KVX1SetAngularSpeed(*speed * kDegToRad);
    return;
  }
  view_.SetText(id == d::kXYSpeedBar ? d::kXYSpeedText : d::kZSpeedText,
                SpeedText(s.unit_mode, *speed));
  PutJogSpeeds();
}

// Publishes both linear jog speeds in one lock scope, so a reader holding the lock does not find
// one old and one new.
void CTableauBord::PutJogSpeeds() {
  link::MachineGuard guard("CTableauBord jog speeds");
  if (!guard.held()) return;
  link::Session().xy_jog_mm_min = state_->xy_speed;
  link::Session().z_jog_mm_min = state_->z_speed;
}

// --- origins and thickness ----------------------------------------------------------------------

void CTableauBord::RemindMeasureFirst() {
  State& s = *state_;
  if (s.reminder_shown) return;
  // Set before the box opens, since focus events during the message could call this again. It also
  // counts as shown when the machine has no sensor.
  s.reminder_shown = true;
  bool sensor = false;
  {
    link::MachineGuard guard("CTableauBord reminder");
    if (!guard.held()) return;
    sensor = (link::Session().params.Options() & config::kOptionToolSensor) != 0;
  }
  // Shown after the lock is released; otherwise other threads would wait for MachineLock until the
  // operator answered.
  if (sensor) {
    shell::MessageBox(shell::LoadString(kStringMeasureFirst), MessageButtons::kOk,
                      MessageIcon::kInformation);
  }
}

// Lets the link compute the axis's new origin in the session and copies it back. The rows and
// sketch are left to the caller, so that copying all five axes draws once.
int CTableauBord::OriginFromSpindle(int axis) {
  State& s = *state_;
  if (const int error = link::KVX1SetOriginFromPosition(axis)) return error;
  {
    link::MachineGuard guard("CTableauBord new origin");
    if (!guard.held()) return err::kCancelled;
    s.new_origin[axis] = link::Session().new_origins[axis];
  }
  s.from_new[axis] = s.spindle[axis] - s.new_origin[axis];
  ShiftBox(axis);
  return 0;
}

// Stores a typed origin in the session and in State, then rereads that axis from the board. A
// failed read is shown, but the new origin stands and the distance uses the last known position.
void CTableauBord::SetNewOrigin(int axis, double value) {
  State& s = *state_;
  {
    link::MachineGuard guard("CTableauBord new origin");
    if (!guard.held()) return;
    link::Session().new_origins[axis] = value;
  }
  s.new_origin[axis] = value;
  double machine = 0, from_stored = 0, from_new = 0;
  if (link::IsConnected()) {
    if (const int error = link::KVX1GetAxisPosition(axis, &machine, &from_stored, &from_new)) {
      ShowError(error);
    } else {
      s.spindle[axis] = machine;
    }
  }
  s.from_new[axis] = s.spindle[axis] - s.new_origin[axis];
  ShiftBox(axis);
  ShowRows();
  Redraw();
}

// The Z origin is noted before the thickness is handed over, because TakeSessionZ finds from it
// how far that call moved the origin.
void CTableauBord::SetThickness(double thickness) {
  State& s = *state_;
  s.thickness = std::max(0.0, thickness);  // never below the table
  double previous_z = 0;
  {
    link::MachineGuard guard("CTableauBord thickness");
    if (!guard.held()) return;
    previous_z = link::Session().new_origins[2];
  }
  link::KVX1SetEpaisseurBrut(s.thickness);
  TakeSessionZ(previous_z, false);
}

// Takes over the Z origins the link left in the session and moves the Z box to match. `previous_z`
// must have been read before the operation: going from 40 to 45 gives a shift of -5, and a box of
// -40 to 110 becomes -45 to 105.
void CTableauBord::TakeSessionZ(double previous_z, bool into_reference) {
  State& s = *state_;
  {
    link::MachineGuard guard("CTableauBord Z origin");
    if (!guard.held()) return;
    s.new_origin[2] = link::Session().new_origins[2];
    s.origin[2] = link::Session().stored_origins[2];
  }
  double machine = 0, from_stored = 0, from_new = 0;
  // A failed read is not reported; the last known Z is used.
  if (link::IsConnected() &&
      link::KVX1GetAxisPosition(2, &machine, &from_stored, &from_new) == 0) {
    s.spindle[2] = machine;
  }
  s.from_new[2] = s.spindle[2] - s.new_origin[2];
  const double shift = previous_z - s.new_origin[2];
  s.current_min[2] += shift;
  s.current_max[2] += shift;
  // ShiftBox starts from the reference, so it is updated with the current box: either replaced by
  // it or moved by the same shift.
  if (into_reference) {
    s.reference_min[2] = s.current_min[2];
    s.reference_max[2] = s.current_max[2];
  } else {
    s.reference_min[2] += shift;
    s.reference_max[2] += shift;
  }
  ShowRows();
  Redraw();
}

void CTableauBord::OnEditFocus(int id) {
  if (std::find(d::kNewOriginRow.begin(), d::kNewOriginRow.end(), id) != d::kNewOriginRow.end()) {
    RemindMeasureFirst();
  }
}

void CTableauBord::OnEditDone(int id) {
  State& s = *state_;
  if (id == d::kThickness) {
    // Unchanged text is not parsed back. A value of 12.34567 is shown as 12.3457, and taking that
    // back would alter it each time the field is left.
    if (view_.Text(id) == Shown(s.inch(), 0, s.thickness)) return;  // left as it was
    double thickness = 0;
    if (!Typed(s.inch(), 0, view_.Text(id), &thickness)) {
      AskNumberMessage(0, s.inch() ? kMaxLengthIncrementMm * kMmToInch : kMaxLengthIncrementMm);
      ShowRows();
      return;
    }
    SetThickness(thickness);
    return;
  }
  const auto* at = std::find(d::kNewOriginRow.begin(), d::kNewOriginRow.end(), id);
  if (at == d::kNewOriginRow.end()) return;
  // The place of the field in the row is the axis index.
  const int axis = static_cast<int>(at - d::kNewOriginRow.begin());
  if (view_.Text(id) == Shown(s.inch(), axis, s.new_origin[axis])) return;  // left as it was
  double value = 0;
  if (!Typed(s.inch(), axis, view_.Text(id), &value)) {
    shell::MessageBox("Please enter a number.", MessageButtons::kOk, MessageIcon::kWarning);
    ShowRows();
    return;
  }
  SetNewOrigin(axis, value);
}

// --- the buttons -------------------------------------------------------------------------------

void CTableauBord::OnCommand(int id) {
  // Buttons wait for a running move to end, so two commands do not reach the machine together.
  WaitForTurn();
  const auto* pop = std::find(d::kOriginFromSpindle.begin(), d::kOriginFromSpindle.end(), id);
  if (pop != d::kOriginFromSpindle.end()) {
    RemindMeasureFirst();
    const int axis = static_cast<int>(pop - d::kOriginFromSpindle.begin());
    const int error = OriginFromSpindle(axis);
    ShowRows();
    if (error == 0) Redraw();
    ShowError(error);
    return;
  }
  switch (id) {
    case d::kCopyAllAxes: {
      RemindMeasureFirst();
      int error = 0;
      // Stops at the first axis that fails; the axes before it keep their new origin, and the
      // boxes and rows are still updated below.
      for (int axis = 0; axis < 5 && error == 0; ++axis) error = OriginFromSpindle(axis);
      for (int axis = 0; axis < 5; ++axis) ShiftBox(axis);
      ShowRows();
      Redraw();
      ShowError(error);
      return;
    }
    case d::kMachineOrigin:
      MeasureMachineOrigin();
      return;
    case d::kApproach:
      ApproachSensor();
      return;
    case d::kToolMeasurement:
      MeasureTool();
      return;
    case d::kToolChangeParking:
    case d::kReleaseParking:
      Park(id == d::kToolChangeParking);
      return;
    case d::kSpindleOn:
      SwitchSpindle();
      return;
    case d::kCrank:
    case d::kRemoteControlBox:
      OpenChild(id == d::kCrank);
      return;
    case d::kToggleZones:
      ToggleZones();
      return;
    case d::kOk:
      Ok();
      return;
    case d::kCancel:
      Cancel();
      return;
    default:
      return;
  }
}

// Shows the order the other moves follow as well: confirm, pass the checks, put up the waiting
// indication, run the move, take the indication down before any message, reread the positions, and
// report the error last.
void CTableauBord::MeasureMachineOrigin() {
  if (platform::Ui().ShowMessage(shell::LoadString(kStringHoming), shell::LoadString(kStringCaution),
                                 MessageButtons::kOkCancel,
                                 MessageIcon::kWarning) != MessageAnswer::kOk) {
    return;
  }
  bool opened = false;
  if (!link::TraitePorteOuverteEtZoneChangeur(&opened, false)) return;
  shell::ChangeIndication(kStringHoming);
  int error = RunMove([] { return link::KVX1Homing(true); });
  shell::DeleterBarrePatientez();
  if (error == 0) error = RefreshPositions();
  Redraw();
  ShowError(error);
}

// Goes ahead whatever `homed` reports, whereas MeasureTool gives up when it is set.
void CTableauBord::ApproachSensor() {
  State& s = *state_;
  bool homed = false;
  if (!link::ConfirmAndCheck(shell::LoadString(kStringApproachSensor), &homed)) return;
  shell::ChangeIndication(kStringApproaching);
  int error = RunMove([] { return link::KVX1ToolSensorApproach(false); });
  shell::DeleterBarrePatientez();
  if (error == 0) {
    // In dental mode a successful approach opens the way for one measurement; MeasureTool disables
    // the button again.
    if (s.dental) view_.EnableControl(d::kToolMeasurement, true);
    error = RefreshPositions();
  }
  view_.SetChecked(d::kSpindleOn, false);
  ShowRows();
  Redraw();
  ShowError(error);
}

void CTableauBord::MeasureTool() {
  State& s = *state_;
  bool homed = false;
  if (!link::ConfirmAndCheck(shell::LoadString(kStringGoDownOnSensor), &homed) || homed) return;
  shell::ChangeIndication(kStringMeasuring);
  double previous_z = 0;
  {
    link::MachineGuard guard("CTableauBord tool measure");
    if (!guard.held()) return;
    // Read before the measurement, which may change the session's Z origin; TakeSessionZ needs the
    // old value.
    previous_z = link::Session().new_origins[2];
  }
  const bool allowed = s.measure_allowed;
  const int error = RunMove([allowed] { return link::KVX1MesureCapteurOutil(allowed); });
  shell::DeleterBarrePatientez();
  // Done before the error is looked at, so a failed measurement also needs a new approach in
  // dental mode.
  if (s.dental) view_.EnableControl(d::kToolMeasurement, false);
  if (error != 0) {
    ShowError(error);
    return;
  }
  TakeSessionZ(previous_z, true);
  view_.SetChecked(d::kSpindleOn, false);  // the measure stops the spindle
}

void CTableauBord::Park(bool tool_change) {
  bool homed = false;
  if (!link::ConfirmAndCheck(
          shell::LoadString(tool_change ? kStringToolChangeParking : kStringReleaseParking),
          &homed)) {
    return;
  }
  shell::ChangeIndication(tool_change ? kStringMovingToToolChange : kStringFreeing);
  int error = RunMove([tool_change] {
    return link::KVX1Parking(link::kNoRackPosition, tool_change, false, false);
  });
  shell::DeleterBarrePatientez();
  if (error == 0) error = RefreshPositions();
  Redraw();
  ShowError(error);
}

void CTableauBord::SwitchSpindle() {
  State& s = *state_;
  // The box already shows the state the operator asked for, so it is read as the request.
  const bool on = view_.Checked(d::kSpindleOn);
  if (!link::IsConnected()) return;
  // Only a start waits for the piston, and on the worker thread, so the window stays alive during
  // the tries.
  int error = on ? RunMove([] { return link::KVX1WaitPistonInside(kPistonTries); }) : 0;
  // Tells a command that went out from one the gate refused, since a refusal leaves `error` at 0.
  bool sent = false;
  if (error == 0) {
    // Stopping is never refused: only a start passes the gates.
    bool homed = false;
    if (!on || link::TraitePOMNecessaire(&homed, true, false)) {
      error = link::Imm_SpindleKVX1(on);
      sent = true;
    }
  }
  if (error == 0 && sent && s.regulated) {
    double typed = 0;
    // The speed field is taken here, limited to the spindle's range; text that is no number leaves
    // the last speed in force.
    if (platform::ParseReal(view_.Text(d::kSpindleEdit), &typed)) {
      s.spindle_rpm = std::clamp(static_cast<int>(typed), s.spindle_min, s.spindle_max);
    }
    error = link::KVX1SetSpindleSpeed(s.spindle_rpm);
  }
  // The box tells the spindle's state: unchecked unless a start went through.
  if (on && (error != 0 || !sent)) view_.SetChecked(d::kSpindleOn, false);
  ShowError(error);
}

// Opens the handwheel or the maintenance panel with the dashboard minimised and its timed refresh
// suspended. Every return after the suspension but before the window opens must lift it again, as
// the refused case does.
void CTableauBord::OpenChild(bool handwheel) {
  State& s = *state_;
  const std::function<void()>& window = handwheel ? hooks_.handwheel : hooks_.maintenance_panel;
  s.refresh_suspended = true;
  bool homed = false;
  if (!window || !link::TraitePOMNecessaire(&homed, true, false)) {
    s.refresh_suspended = false;
    return;
  }
  view_.ShowMinimised(true);
  window();
  s.refresh_suspended = false;
  view_.ShowMinimised(false);
  int error = 0;
  if (handwheel) {
    // The handwheel window may have set origins and changed the speeds.
    view_.SetText(d::kXYSpeedText, SpeedText(s.unit_mode, s.xy_speed));
    view_.SetText(d::kZSpeedText, SpeedText(s.unit_mode, s.z_speed));
    {
      link::MachineGuard guard("CTableauBord after the handwheel");
      if (!guard.held()) return;
      // The whole origin is taken back from the session, and all five boxes are then rebuilt from
      // it.
      s.new_origin = link::Session().new_origins;
    }
    error = RefreshPositions();
    for (int axis = 0; axis < 5; ++axis) ShiftBox(axis);
  } else {
    // Puts the dashboard's own jog speeds back into the session after the panel.
    PutJogSpeeds();
    error = RefreshPositions();
  }
  Redraw();
  ShowError(error);
}

void CTableauBord::ToggleZones() {
  State& s = *state_;
  // The password is asked for neutralising the zones; putting them back needs none.
  if (s.zones == 255) {
    if (!config::AskSettingsPassword()) return;
    s.zones = 0;
  } else {
    s.zones = 255;
  }
  bool changer_table = false;
  {
    link::MachineGuard guard("CTableauBord zones");
    if (!guard.held()) return;
    const config::MachineParams& params = link::Session().params;
    changer_table = params.RotaryTableInstalled() && config::ReadInt(settings::kActif) != 0;
    // With the changer table present the C axis is usable just while the zones are neutralised.
    s.c_usable = params.AxisActive(4) && (!changer_table || s.zones == 0);
  }
  EnableRotaryControls();
  const int error = link::IsConnected() ? link::Imm_ZonesKVX1(s.zones) : 0;
  Redraw();
  ShowError(error);
}

// Bound to F7 and without effect outside dental mode. Once confirmed, nothing here locks the
// origin again while the dashboard stays open.
void CTableauBord::EnableDentalEditing() {
  State& s = *state_;
  if (!s.dental) return;
  if (shell::MessageBox(shell::LoadString(kStringDentalEditing), MessageButtons::kYesNo,
                        MessageIcon::kWarning) != MessageAnswer::kYes) {
    return;
  }
  s.measure_allowed = true;
  EnableOriginEditing(true);
}

// --- leaving -----------------------------------------------------------------------------------

// Puts the spindle back at the programmed speed and stops it (on the way out).
int CTableauBord::SpindleOffForLeaving() {
  const State& s = *state_;
  int error = 0;
  if (s.regulated) error = link::KVX1SetSpindleSpeed(config::ReadInt(settings::kVitesseParDefaut));
  // The stop is sent even when setting the speed failed; the earlier error is the one returned.
  const int stopped = link::Imm_SpindleKVX1(false);
  return error != 0 ? error : stopped;
}

// Leaves with the new origin kept. Saving and sending do not depend on the parking, and the dialog
// ends in either case, so errors are shown but do not hold the operator here.
void CTableauBord::Ok() {
  State& s = *state_;
  StopContinuousJog();
  {
    // KVX1SortieTbord is given no origin, so the session must hold the dashboard's before it is
    // called.
    link::MachineGuard guard("CTableauBord::Ok");
    if (guard.held()) link::Session().new_origins = s.new_origin;
  }
  bool homed = false;
  // A refused gate becomes an error of its own, which skips the spindle stop and the parking and
  // is shown at the end.
  int error = link::TraitePOMNecessaire(&homed, true, false) ? 0 : err::kConditionsNotMet;
  if (link::IsConnected() && error == 0) {
    error = SpindleOffForLeaving();
    if (error == 0) {
      error = RunMove([] { return link::KVX1Parking(link::kNoRackPosition, false, false, false); });
    }
  }
  // The origin is the operator's work: it is kept even when the machine could not park, and the
  // board works with it from now on.
  int saved = link::KVX1SortieTbord(true);
  if (saved == 0) saved = link::SendStoredOrigins();
  // The machine's error comes first; when the save failed too, it gets a second message.
  ShowError(error != 0 ? error : saved);
  if (error != 0 && saved != 0) ShowError(saved);
  view_.EndDialog(true);
}

// Leaves without saving and without parking. The spindle is stopped before the gate is asked, so a
// refusal does not prevent the stop, and it is reported only when nothing failed earlier.
void CTableauBord::Cancel() {
  StopContinuousJog();
  int error = 0;
  if (link::IsConnected()) {
    error = SpindleOffForLeaving();
    bool homed = false;
    if (!link::TraitePOMNecessaire(&homed, true, false) && error == 0) {
      error = err::kConditionsNotMet;
    }
  }
  // Through the origin's save without saving: the one place that gives up the program when
  // MachineLock cannot be had.
  const int left = link::KVX1SortieTbord(false);
  ShowError(error != 0 ? error : left);
  view_.EndDialog(false);
}

void CTableauBord::OnClose() {
  State& s = *state_;
  StopContinuousJog();
  // Releases of keys still held will no longer reach this window, so they are counted as up.
  for (auto& [key, down] : s.keys_down) down = false;
  // A connected board gets 255 again whether or not the zones were neutralised, so that state does
  // not outlast the dashboard.
  if (link::IsConnected()) {
    s.zones = 255;
    ShowError(link::Imm_ZonesKVX1(255));
  }
  if (s.hooks_installed) {
    link::SetGateHooks(s.previous_hooks);
    // Keeps the destructor from putting the old hooks back a second time, over hooks installed
    // since.
    s.hooks_installed = false;
  }
}

}  // namespace kovrane::operation
