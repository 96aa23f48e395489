/*
 * Turns operator actions such as jogs, parking, homing, tool measurement and the travel check into
 * sequences of board orders. The KVX1 functions take a MachineGuard and return kCancelled when it
 * is not held; they call one another with it held, so a nested guard has to be granted too. Moves
 * start from a position just read, because KVX1MoveTo needs both ends. Jog speeds, origins and the
 * tool sensor's place live in the session, so what one sequence sets there is seen by later calls.
 * A nonzero result ends a sequence early, and sequences that lift the restriction mask put it back
 * on that path too.
 */
#include "link/machine_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <string>

#include "config/settings.h"
#include "link/controller.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "platform/program_dir.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::link {
namespace {

namespace settings = config::settings;
using config::ChangerPort;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// A second marker for an absent input or output, beside config::kNotConfigured; NotConfigured
// accepts both.
constexpr int kNotConfiguredInput = -1;
// Input 6 is bit 0 of the input word, so its 32 bits stand for inputs 6 to 37.
constexpr int kFirstInput = 6;
constexpr int kInputCount = 32;
constexpr int kOutputCount = 16;
constexpr int kInputPollMs = 100;

// How far ahead a started jog aims when the travel is not its target; 7 rad is a little over one
// turn (6.28).
constexpr double kJogUnlimitedMm = 2000;
constexpr double kJogUnlimitedRad = 7;
constexpr double kSensorToleranceMm = 0.02;
constexpr double kProbeMarginMm = 0.05;
constexpr double kTravelToleranceMm = 0.1;
constexpr double kZoneToleranceMm = 0.05;
// Default returned when no sensor position is stored. KVX1Homing compares it exactly, so it must
// stay outside the positions an axis can have.
constexpr double kNoExpectedPosition = 10000;
constexpr double kQuarterTurnDown = -std::numbers::pi / 2;
constexpr const char* kSensorReportFile = "RapportEcartTopCapteur.txt";
constexpr char kAxisLetters[] = "XYZAC";

constexpr int kStringSensorsMoved = 535;
constexpr int kStringSensorLine = 552;
constexpr int kStringContinue = 553;
constexpr int kStringNewHoming = 212;
constexpr int kStringRegisterSensor = 139;
constexpr int kStringNotAboveSensor = 215;
constexpr int kStringFileOpen = 30320;
constexpr int kStringFileWrite = 30321;
constexpr int kStringFileClose = 30322;

// Speed curve of the spindle drives: fraction of the speed range -> percentage of the command.
struct CurvePoint {
  double fraction;
  double percent;
};
// The fractions must rise strictly from 0 to 1: SpindleSpeedWord searches them in order and
// divides by the gap between neighbours.
constexpr CurvePoint kSpindleCurve[] = {
    {0, 5},           {0.00858209, 6},   {0.017014925, 7},  {0.025597015, 8},
    {0.034179104, 9}, {0.042686567, 10}, {0.055522388, 11}, {0.064104478, 12},
    {0.076791045, 13}, {0.085447761, 14}, {0.098208955, 15}, {0.111044776, 16},
    {0.119626866, 17}, {0.132313433, 18}, {0.140970149, 19}, {0.153731343, 20},
    {0.162238806, 21}, {0.175074627, 22}, {0.18358209, 23},  {0.19641791, 24},
    {0.205970149, 25}, {0.260597015, 30}, {0.319402985, 35}, {0.375820896, 40},
    {0.487014925, 50}, {0.598059701, 60}, {0.713432836, 70}, {0.824477612, 80},
    {0.939850746, 90}, {1, 100},
};

// Indexed by axis in the order X, Y, Z, A, C, like Axes and kAxisLetters.
const config::Setting* const kExpectedSensorSettings[5] = {
    &settings::kPosXmmAttenduCapteurOrigine, &settings::kPosYmmAttenduCapteurOrigine,
    &settings::kPosZmmAttenduCapteurOrigine, &settings::kPosAradAttenduCapteurOrigine,
    &settings::kPosCradAttenduCapteurOrigine};


const config::MachineParams& Params() { return Session().params; }

int Port(ChangerPort port) { return Params().ToolChangerPort(port); }

bool NotConfigured(int number) {
  return number == kNotConfiguredInput || number == config::kNotConfigured;
}

// Clears the restriction mask for a sequence and sets it back to 255 when the sequence ends,
// on whatever path.
class ZonesCleared {
 public:
  ZonesCleared() = default;
  ~ZonesCleared() {
    if (pending_) Imm_ZonesKVX1(255);
  }
  ZonesCleared(const ZonesCleared&) = delete;
  ZonesCleared& operator=(const ZonesCleared&) = delete;

  int Clear() {
    // Set before the order goes out, so the mask is also put back when the clearing itself reports
    // an error.
    pending_ = true;
    return Imm_ZonesKVX1(0);
  }
  // Sets the mask back now; `result` is kept when it already is an error.
  int Restore(int result) {
    // Reset first so that the destructor does not send the mask a second time. The order goes out
    // even if Clear was never called, which lets a sequence end here whichever branch it took.
    pending_ = false;
    const int error = Imm_ZonesKVX1(255);
    return result ? result : error;
  }
 private:
  bool pending_ = false;
};

// Input 9 is bit 3, so the word 0xFFFFFFF7 reads as input 9 active. Callers check the range 6 to
// 37 first, since a shift outside 0 to 31 is undefined.
bool ReadInputBit(std::uint32_t word, int input) {
  return ((word >> (input - kFirstInput)) & 1) == 0;  // active low
}

// Lowest target a jog may have: the limit is stored in eighths and the margin in pulses. A minimum
// of -400 with 20 pulses of 0.005 gives -50 + 0.1 = -49.9.
double TravelLow(int axis) {
  const config::MachineParams& p = Params();
  return p.TravelMinEighths(axis) * 0.125 + p.TravelMarginPulses(axis) * p.UnitsPerPulse(axis);
}

double TravelHigh(int axis) {
  const config::MachineParams& p = Params();
  return p.TravelMaxEighths(axis) * 0.125 - p.TravelMarginPulses(axis) * p.UnitsPerPulse(axis);
}

// If low exceeds high, low wins, because it is applied last.
double KeepWithin(double value, double low, double high) {
  return std::max(low, std::min(value, high));
}

// The clearance is in eighths and counts downward from the homing position: 40 eighths below a
// homing Z of 0 is -5.
double ParkingHeight() {
  return Params().HomingPosition(2) - Params().ZParkingClearanceEighths() * 0.125;
}

Axes ParkingPosition() {
  Axes position{};
  for (int axis = 0; axis < 5; ++axis) position[axis] = Params().HomingPosition(axis);
  position[2] = ParkingHeight();
  return position;
}

// The session keeps rapid speeds in mm/min while KVX1MoveTo takes mm/s. A move that involves Z
// uses the Z speed for the whole move.
double RapidMmS(bool z_moves) {
  const SessionState& session = Session();
  return (z_moves ? session.speeds.z_rapid_mm_min : session.speeds.xy_rapid_mm_min) / 60;
}

// kStart runs towards a far target until it is stopped, kStep moves by a distance, kTargets goes
// to given positions.
enum class JogKind { kStart, kStep, kTargets };

// Common body of the jogs and of KVX1MoveAxes. It reads the position, works out a target for the
// axes in the mask and leaves the others where they are. Callers have already checked the guard
// and the connection. `targets` is read only for kTargets and may be null otherwise.
int Jog(JogKind kind, int axis_mask, int direction_mask, bool rapid, bool unlimited,
        double distance, const Axes* targets) {
  Axes now{};
  if (const int error = KVX1ReadPositions(&now)) return error;
  Axes target = now;
  for (int axis = 0; axis < 5; ++axis) {
    if (!(axis_mask & (1 << axis))) continue;
    const bool rotary = axis >= 3;
    const bool positive = (direction_mask & (1 << axis)) != 0;
    const double low = TravelLow(axis), high = TravelHigh(axis);
    double wanted = now[axis];
    switch (kind) {
      case JogKind::kStart:
        if (unlimited) {
          const double reach = rotary ? kJogUnlimitedRad : kJogUnlimitedMm;
          wanted = now[axis] + (positive ? reach : -reach);
        } else if (rotary) {
          // The nearer of the travel end and 7 rad ahead is taken: from 1 rad with a high end of
          // 100 the target is 8, with a high end of 5 it is 5.
          wanted = positive ? std::min(high, now[axis] + kJogUnlimitedRad)
                            : std::max(low, now[axis] - kJogUnlimitedRad);
        } else {
          wanted = positive ? high : low;
        }
        break;
      case JogKind::kStep:
        wanted = now[axis] + (positive ? distance : -distance);
        break;
      case JogKind::kTargets:
        wanted = (*targets)[axis];
        break;
    }
    // The clamp applies to the three kinds alike. A step of 10 from 45 with a high end of 49.9
    // therefore ends at 49.9 without an error.
    target[axis] = KeepWithin(wanted, low, high);
  }
  const SessionState& session = Session();
  // Exact comparison works because an untouched axis keeps the very value that was read; a Z
  // already clamped to its place counts as not moving.
  const bool z_moves = target[2] != now[2];
  const double speed_mm_min =
      rapid ? (z_moves ? session.speeds.z_rapid_mm_min : session.speeds.xy_rapid_mm_min)
            : (z_moves ? session.z_jog_mm_min : session.xy_jog_mm_min);
  MoveOptions options;
  // A started jog returns while the machine is still moving, and KVX1JogStop ends it; the other
  // kinds return after the wait.
  options.wait = kind != JogKind::kStart;
  options.rotary_speed_factor = session.angular_jog_rad_s;
  options.adjust_end = kind != JogKind::kTargets;
  return KVX1MoveTo(now, target, speed_mm_min / 60, options);
}

// Moves from where the machine is to `target` (the axes not in `axis_mask` staying), at a rapid
// speed chosen by whether Z moves, and waits.
int MoveAtRapid(const Axes& target, int axis_mask) {
  Axes now{};
  if (const int error = KVX1ReadPositions(&now)) return error;
  // Starting from the read position keeps the unselected axes still, so callers may leave their
  // entries in `target` at zero.
  Axes to = now;
  for (int axis = 0; axis < 5; ++axis) {
    if (axis_mask & (1 << axis)) to[axis] = target[axis];
  }
  MoveOptions options;
  options.wait = true;
  options.rotary_speed_factor = Session().angular_jog_rad_s;
  return KVX1MoveTo(now, to, RapidMmS(to[2] != now[2]), options);
}

// Appends a deviation line to the report file in the program directory; a failure is shown.
void AppendSensorReport(const std::string& line) {
  const std::string path = platform::ProgramDirectory() + kSensorReportFile;
  auto complain = [&](int id) {
    shell::MessageBox(shell::FormatString(id, {path}), MessageButtons::kOkCancel,
                      MessageIcon::kWarning);
  };
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return complain(kStringFileOpen);
  const bool written = std::fputs(line.c_str(), file) >= 0;
  // The file is closed even after a failed write, and the close is checked because buffered text
  // may reach the disk only then. At most one message is shown per line.
  const bool closed = std::fclose(file) == 0;
  if (!written) return complain(kStringFileWrite);
  if (!closed) complain(kStringFileClose);
}

// One homing with the measurement of the origin sensors; the machine then goes to its parking
// position. *measured receives where the board found the sensors.
int MeasureSensors(Axes* measured) {
  ZonesCleared zones;
  if (const int error = zones.Clear()) return zones.Restore(error);
  int result = Imm_SearchHomeKVX1(1);
  if (!result) result = KVX1ReadPositions(measured);
  // Mask 0x0F selects X, Y, Z and A, so C stays where the homing left it. The restriction mask
  // comes back only after this move.
  if (!result) result = KVX1MoveAxes(ParkingPosition(), 0x0F, true);
  return zones.Restore(result);
}

}  // namespace

// Sends Z to 0 while the other axes go to their values in `to` within the same move. Passing the
// current position twice gives a pure rise; KVX1MesureCapteurOutil passes its start position,
// which also turns A back.
int RaiseToTop(const Axes& now, Axes to) {
  MachineGuard guard("RaiseToTop");
  if (!guard.held()) return err::kCancelled;
  to[2] = 0;
  MoveOptions options;
  options.wait = true;
  options.rotary_speed_factor = Session().angular_jog_rad_s;
  return KVX1MoveTo(now, to, RapidMmS(now[2] != 0), options);
}

int KVX1GetPositions(AxisPositions* positions) {
  MachineGuard guard("KVX1GetPositions");
  if (!guard.held()) return err::kCancelled;
  const SessionState& session = Session();
  if (!session.connected) return 0;
  Axes read{};
  if (const int error = KVX1ReadPositions(&read)) return error;
  for (int axis = 0; axis < 5; ++axis) {
    const double reference = Params().HomingPosition(axis);
    // Y and Z count against the board's direction. With a homing position of 10 and a reading of
    // -150, Y or Z gives 160, while X, A or C would give -140.
    const double machine = axis == 1 || axis == 2 ? reference - read[axis] : reference + read[axis];
    positions->machine[axis] = machine;
    positions->from_stored_origin[axis] = machine - session.stored_origins[axis];
    positions->from_new_origin[axis] = machine - session.new_origins[axis];
  }
  return 0;
}

int KVX1GetAxisPosition(int axis, double* machine, double* from_stored_origin,
                        double* from_new_origin) {
  MachineGuard guard("KVX1GetAxisPosition");
  if (!guard.held()) return err::kCancelled;
  // The three results come from this record, kept in the controller between calls. Offline, after
  // a failed read or for an axis outside 0 to 4, the caller gets the values of the last successful
  // call, whichever axis it was for.
  Controller::AxisPosition& last = CurrentController().last_axis_position;
  int result = 0;
  if (axis >= 0 && axis <= 4) {
    AxisPositions positions;
    result = KVX1GetPositions(&positions);
    if (result == 0 && Session().connected) {
      last = {positions.machine[axis], positions.from_stored_origin[axis],
              positions.from_new_origin[axis]};
    }
  }
  *machine = last.machine;
  *from_stored_origin = last.stored;
  *from_new_origin = last.new_origin;
  return result;
}

int KVX1WaitPistonInside(int tries) {
  MachineGuard guard("KVX1WaitPistonInside");
  if (!guard.held()) return err::kCancelled;
  if (!(Params().ToolChangerOptions() & config::kChangerPiston)) return 0;
  const int error = KVX1WaitInput(Port(ChangerPort::kPistonInsideInput), true, tries, false);
  // Only the time-out is renamed, so the operator reads about the piston; link errors pass through
  // unchanged.
  return error == err::kTimedOut ? err::kPistonNotRetracted : error;
}

// Polls until the input has the wanted state. The first read comes before any pause, so even
// `tries` of 0 reads once. With 50 tries there are 49 pauses of 100 ms, about 4.9 s plus the
// exchanges. An input that is not configured counts as success, so callers need not ask whether
// the machine has it.
int KVX1WaitInput(int input, bool wanted, int tries, bool tolerate_door) {
  if (NotConfigured(input)) return 0;
  if (input < kFirstInput || input >= kFirstInput + kInputCount) return err::kInternal;
  MachineGuard guard("KVX1WaitInput");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  for (int poll = 1;; ++poll) {
    std::uint32_t word = 0;
    int error = 0;
    {
      // Held over the read and the lookup of its fault word, so that both are taken under one hold
      // of the link, and released before the pause.
      LinkGuard link;
      error = Imm_InputsKVX1(&word);
      // Only a fault word of exactly 1 is forgiven; a word with another bit set still ends the
      // wait with the error.
      if (error == err::kControllerFault && tolerate_door && FaultWord() == 1) error = 0;
    }
    if (error) return error;
    if (ReadInputBit(word, input) == wanted) return 0;
    if (poll >= tries) return err::kTimedOut;
    platform::SleepMs(kInputPollMs);
  }
}

// The result is false on each path that does not read the input, so a caller that needs a door
// open treats an unconfigured input as closed.
int KVX1GetInput(int input, bool* active) {
  *active = false;
  if (NotConfigured(input)) return 0;
  if (input < kFirstInput || input >= kFirstInput + kInputCount) return err::kInternal;
  MachineGuard guard("KVX1GetInput");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  std::uint32_t word = 0;
  if (const int error = Imm_InputsKVX1(&word)) return error;
  *active = ReadInputBit(word, input);
  return 0;
}

int KVX1SetOutput(int output, bool on) {
  if (NotConfigured(output)) return 0;
  if (output < 1 || output > kOutputCount) return err::kInternal;
  MachineGuard guard("KVX1SetOutput");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  // Spans the reading, changing and sending of the shared output word; otherwise a change to
  // another output made in between could be lost.
  LinkGuard link;
  // Outputs count from 1, so output 3 is bit 2, 0x0004.
  const auto bit = static_cast<std::uint16_t>(1u << (output - 1));
  const std::uint16_t word = on ? (OutputWordCopy() | bit) : (OutputWordCopy() & ~bit);
  SetOutputWordCopy(word);
  return Imm_OutputsKVX1(word);
}

// Converts a speed to the drive's command through the curve. At 12000 rpm in a range of 6000 to
// 24000 the fraction is 0.3333, between the points for 35 and 40, which gives 36.23 percent. The
// word is then 271 with the factor 7.5 and 339 with 9.37, as the cast drops the decimals.
std::uint16_t SpindleSpeedWord(double rpm, double min_rpm, double max_rpm, bool board_1004) {
  // An empty or reversed range would divide by zero or change sign, so it becomes a switch: full
  // command from max_rpm up, the lowest below it.
  double fraction = max_rpm > min_rpm ? (rpm - min_rpm) / (max_rpm - min_rpm)
                                      : (rpm >= max_rpm ? 1.0 : 0.0);
  fraction = KeepWithin(fraction, 0, 1);
  // Leaving the first and last points out of the search guarantees a neighbour on both sides:
  // fraction 0 uses the first segment and fraction 1 the last.
  const auto* upper = std::upper_bound(
      std::begin(kSpindleCurve) + 1, std::end(kSpindleCurve) - 1, fraction,
      [](double value, const CurvePoint& point) { return value < point.fraction; });
  const CurvePoint& a = upper[-1];
  const CurvePoint& b = upper[0];
  double percent =
      a.percent + (fraction - a.fraction) / (b.fraction - a.fraction) * (b.percent - a.percent);
  percent = KeepWithin(percent, 0, 100);
  return static_cast<std::uint16_t>(percent * (board_1004 ? 7.5 : 9.37));
}

int KVX1SetSpindleSpeed(double rpm) {
  MachineGuard guard("KVX1SetSpindleSpeed");
  if (!guard.held()) return err::kCancelled;
  const SessionState& session = Session();
  if (!session.connected) return 0;
  const int board = session.board_type();
  return Imm_SpindleSpeedKVX1(SpindleSpeedWord(rpm, Params().SpindleMinRpm(),
                                               Params().SpindleMaxRpm(),
                                               board == kvx3::kBoardKvx3V2));
}

int KVX1SetOverride(double ratio) {
  MachineGuard guard("KVX1SetOverride");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  return Imm_OverrideKVX1(ratio);
}

// Takes effect with the next move, since moves copy the value into their options when they start.
void KVX1SetAngularSpeed(double rad_s) {
  MachineGuard guard("KVX1SetAngularSpeed");
  if (guard.held()) Session().angular_jog_rad_s = rad_s;
}

int KVX1JogStart(int axis_mask, int direction_mask, bool rapid, bool unlimited) {
  MachineGuard guard("KVX1JogStart");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  return Jog(JogKind::kStart, axis_mask, direction_mask, rapid, unlimited, 0, nullptr);
}

int KVX1JogStep(int axis_mask, int direction_mask, bool rapid, double distance) {
  MachineGuard guard("KVX1JogStep");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  return Jog(JogKind::kStep, axis_mask, direction_mask, rapid, false, distance, nullptr);
}

int KVX1JogStop() {
  MachineGuard guard("KVX1JogStop");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  // The stop order alone does not mean standstill; the wait lets the caller read a settled
  // position or start another move.
  if (const int error = Imm_StopKVX1()) return error;
  return WaitForIdleMode();
}

int KVX1MoveAxes(const Axes& targets, int axis_mask, bool rapid) {
  MachineGuard guard("KVX1MoveAxes");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  // The direction mask and the distance play no part for targets, hence the zeros.
  return Jog(JogKind::kTargets, axis_mask, 0, rapid, false, 0, &targets);
}

// Parks in a fixed order: Z rises first, then X and Y travel together, then A turns if `then_a` is
// set. An error ends it at once, so X and Y do not move after a failed rise.
int KVX1Parking(int rack_position, bool tool_change, bool skip_xy, bool then_a) {
  MachineGuard guard("KVX1Parking");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  if (!session.connected) return 0;
  const config::MachineParams& p = Params();
  // The moves below are not rapid, so Jog takes its speed from the session's jog speeds. They are
  // set to the axis maximum (50 mm/s is stored as 3000 mm/min) and keep that value after parking.
  session.z_jog_mm_min = p.MaxSpeed(2) * 60.0;
  Axes target = ParkingPosition();
  if (const int error = KVX1MoveAxes(target, 0x04, false)) return error;

  target[3] = p.HomingPosition(3);
  if (tool_change) {
    const bool at_rack = config::ReadInt(settings::kActif) == 1 && rack_position >= 1 &&
                         rack_position <= config::kRackPositions;
    if (at_rack) {
      // Only one coordinate is taken from the rack position; the other stays at its parking value.
      if (p.RackEnteredAlongY()) {
        target[1] = p.RackY(rack_position);
      } else {
        target[0] = p.RackX(rack_position);
      }
    }
    // For a tool change A goes to 0 instead of its homing position, but it is moved only when
    // `then_a` is set.
    target[3] = 0;
  }
  // X and Y share one path speed, so the slower axis sets it.
  session.xy_jog_mm_min = std::min(p.MaxSpeed(0), p.MaxSpeed(1)) * 60.0;
  if (!skip_xy) {
    if (const int error = KVX1MoveAxes(target, 0x03, false)) return error;
  }
  if (then_a) return KVX1MoveAxes(target, 0x08, false);
  return 0;
}

int KVX1Homing(bool check_sensors) {
  MachineGuard guard("KVX1Homing");
  if (!guard.held()) return err::kCancelled;
  if (!Session().connected) return 0;
  if (!check_sensors) return Imm_SearchHomeKVX1(0);

  const config::MachineParams& p = Params();
  bool record = false;
  Axes measured{};
  // Each pass homes, then homes again while measuring the sensors, and compares. It repeats only
  // when sensors have moved and the operator answers yes to both questions.
  for (;;) {
    if (const int error = Imm_SearchHomeKVX1(0)) return error;
    bool any_checked = false;
    for (int axis = 0; axis < 5; ++axis) any_checked |= p.ChecksOriginSensor(axis);
    if (!any_checked) return 0;
    if (const int error = MeasureSensors(&measured)) return error;

    std::string report;
    record = false;
    for (int axis = 0; axis < 5; ++axis) {
      if (!p.ChecksOriginSensor(axis)) continue;
      const double expected =
          config::ReadRealOr(*kExpectedSensorSettings[axis], kNoExpectedPosition);
      // With nothing stored there is nothing to compare: the axis raises no question and its
      // measured position becomes the expected one below.
      if (expected == kNoExpectedPosition) {
        record = true;
        continue;
      }
      // X, Y and Z are in mm, A and C in radians. With 12.0 expected, a measured X of 12.4 passes
      // and 12.6 is reported.
      const double tolerance = axis < 3 ? 0.5 : 0.05;
      if (std::fabs(measured[axis] - expected) <= tolerance) continue;
      const std::string line =
          shell::FormatString(kStringSensorLine, {kAxisLetters[axis], expected, measured[axis]});
      report += line;
      AppendSensorReport(line);
    }
    if (report.empty()) break;
    const std::string question = shell::LoadString(kStringSensorsMoved) + report +
                                 shell::LoadString(kStringContinue);
    if (shell::MessageBox(question, MessageButtons::kYesNo, MessageIcon::kWarning) ==
        MessageAnswer::kNo) {
      return err::kOriginSensorsMoved;
    }
    if (shell::MessageBox(shell::LoadString(kStringNewHoming), MessageButtons::kYesNo,
                          MessageIcon::kQuestion) == MessageAnswer::kNo) {
      break;  // the operator accepts the positions measured
    }
  }
  // One axis without a stored position is enough to store the measurements of all checked axes. If
  // none lacked one, accepted deviations leave the stored values as they are.
  if (record) {
    for (int axis = 0; axis < 5; ++axis) {
      if (p.ChecksOriginSensor(axis)) {
        config::WriteReal(*kExpectedSensorSettings[axis], measured[axis]);
      }
    }
  }
  return 0;
}

int KVX1ToolSensorApproach(bool skip_changer_part) {
  MachineGuard guard("KVX1ToolSensorApproach");
  if (!guard.held()) return err::kCancelled;
  const SessionState& session = Session();
  if (!session.connected) return 0;
  const config::MachineParams& p = Params();
  const bool in_changer = p.ToolSensorInChanger();
  ZonesCleared zones;
  // Written as a lambda so that its early returns all lead to the single Restore below.
  auto sequence = [&]() -> int {
    if (in_changer && !skip_changer_part) {
      if (const int error = KVX1Parking(kNoRackPosition, false, false, false)) return error;
      // Parking and homing run before the mask is cleared; it is lifted only for turning the table
      // and for the way to the sensor.
      if (const int error = KVX1Homing(false)) return error;
      if (const int error = zones.Clear()) return error;
      Axes table{};
      // Index 4 is C, selected by mask 0x10; the zeros in the other entries are ignored.
      table[4] = p.RotaryTableOpenRad();
      if (const int error = MoveAtRapid(table, 0x10)) return error;
      bool open = false;
      if (const int error = KVX1GetInput(p.ChangerDoorInput(), &open)) return error;
      if (!open) return err::kChangerDoorNotOpen;
    }
    // Both coordinates at -1 mean that no sensor position is registered.
    if (session.tool_sensor[0] == -1 && session.tool_sensor[1] == -1) {
      return err::kToolSensorNotRegistered;
    }
    Axes now{};
    if (const int error = KVX1ReadPositions(&now)) return error;
    // Z goes to the top before any travel in X and Y. The position is read again afterwards
    // because the next move has to start where the rise ended.
    if (const int error = RaiseToTop(now, now)) return error;
    if (const int error = KVX1ReadPositions(&now)) return error;
    Axes above = now;
    above[0] = session.tool_sensor[0];
    above[1] = session.tool_sensor[1];
    if (in_changer) above[3] = kQuarterTurnDown;
    MoveOptions options;
    options.wait = true;
    options.rotary_speed_factor = session.angular_jog_rad_s;
    return KVX1MoveTo(now, above, session.speeds.xy_rapid_mm_min / 60, options);
  };
  return zones.Restore(sequence());
}

// Measures the tool by lowering it onto the sensor, corrects the Z origins by the change since the
// last tool and rises again. The spindle is ordered off before anything else. `measure_allowed`
// decides whether the present place may be registered as the sensor's when the tool stands
// elsewhere.
int KVX1MesureCapteurOutil(bool measure_allowed) {
  MachineGuard guard("KVX1MesureCapteurOutil");
  if (!guard.held()) return err::kCancelled;
  SessionState& session = Session();
  if (!session.connected) return 0;
  if (const int error = Imm_SpindleKVX1(false)) return error;
  const config::MachineParams& p = Params();
  const bool in_changer = p.ToolSensorInChanger();
  ZonesCleared zones;
  // Declared outside the lambda because leave_changer needs the C angle from before the
  // measurement.
  Axes start{};
  auto measure = [&]() -> int {
    if (in_changer) {
      bool open = false;
      if (const int error = KVX1GetInput(p.ChangerDoorInput(), &open)) return error;
      if (!open) return err::kChangerDoorNotOpen;
      if (const int error = zones.Clear()) return error;
    }
    if (p.ToolChangerOptions() & config::kChangerSpindleStopSensor) {
      // Ten polls per second at 100 ms each: a delay of 3.5 s gives 35 tries.
      const int tries = static_cast<int>(p.SpindleStopDelaySeconds() * 10);
      const int error = KVX1WaitInput(Port(ChangerPort::kSpindleStoppedInput), true, tries, false);
      if (error == err::kTimedOut) return err::kSpindleStillTurning;
      if (error) return error;
    }
    std::uint16_t word = 0;
    if (const int error = Imm_ReadWordKVX1(4, &word)) return error;
    // Tested before the descent, so an already active sensor ends the measurement without a move.
    if (word & (1 << 2)) return err::kToolSensorAlreadyActive;

    if (const int error = KVX1ReadPositions(&start)) return error;
    if (std::fabs(start[0] - session.tool_sensor[0]) > kSensorToleranceMm ||
        std::fabs(start[1] - session.tool_sensor[1]) > kSensorToleranceMm) {
      if (!measure_allowed) {
        shell::MessageBox(shell::LoadString(kStringNotAboveSensor));
        return err::kCancelled;
      }
      if (shell::MessageBox(shell::LoadString(kStringRegisterSensor), MessageButtons::kOkCancel,
                            MessageIcon::kQuestion) != MessageAnswer::kOk) {
        return err::kCancelled;
      }
      // Kept in the session, where KVX1ToolSensorApproach looks for it on its next run.
      session.tool_sensor = {start[0], start[1]};
    }
    MoveOptions options;
    options.wait = true;
    options.rotary_speed_factor = session.angular_jog_rad_s;
    Axes now = start;
    if (in_changer) {
      Axes turned = now;
      turned[3] = kQuarterTurnDown;
      if (const int error = KVX1MoveTo(now, turned, RapidMmS(false), options)) return error;
      now = turned;
    }

    // Z runs negative downward: the reserve keeps the probe's lowest point above the travel.
    const double limit = p.TravelMinEighths(2) * 0.125 + config::ReadInt(settings::kJaugeSecurite);
    // The order comes before the descent so that the board is already probing when the tool moves.
    if (const int error = Imm_ProbeKVX1(true)) return error;
    Axes down = now;
    down[2] = limit;
    if (const int error = KVX1MoveTo(now, down, p.ProbingSpeedMmS(), options)) return error;
    Axes probed{};
    if (const int error = KVX1ReadPositions(&probed)) return error;
    // Ending within 0.05 mm of the limit counts as having met no sensor. With a limit of -95,
    // -94.97 fails and -90 passes. The negated form also rejects a NaN.
    if (!(probed[2] - limit >= kProbeMarginMm)) return err::kToolMeasureFailed;

    const double previous = config::ReadReal(settings::kPositionOutil);
    // Zero stands for no earlier measurement, so the first tool only stores its height. Later ones
    // shift both origins by the difference: from -50 to -48 they change by -2, since Z origins are
    // depths and a longer tool touches higher.
    if (previous != 0) {
      session.stored_origins[2] += previous - probed[2];
      session.new_origins[2] += previous - probed[2];
      if (const int error =
              config::WriteReal(settings::kOriginePieceAxe, session.stored_origins[2], 2)) {
        return error;
      }
    }
    if (const int error = config::WriteReal(settings::kPositionOutil, probed[2])) return error;
    return RaiseToTop(probed, start);
  };
  // Out of the changer with the zones still off (its sensor sits in one); they come back on
  // once the spindle has left, or at once on an error.
  auto leave_changer = [&]() -> int {
    if (const int error = measure()) return error;
    if (!in_changer) return 0;
    // The last argument turns A as well, once X and Y have left the sensor; only then does the
    // table go back to its starting angle.
    if (const int error = KVX1Parking(kNoRackPosition, false, false, true)) return error;
    Axes table{};
    table[4] = start[4];
    return MoveAtRapid(table, 0x10);
  };
  return zones.Restore(leave_changer());
}

void SetMachiningBox(const MachiningBox& box) {
  Controller& controller = CurrentController();
  // The box has its own mutex and not the machine guard, so it can be exchanged while a machine
  // sequence is running.
  std::lock_guard lock(controller.box_mutex);
  controller.box = box;
}

MachiningBox GetMachiningBox() {
  Controller& controller = CurrentController();
  std::lock_guard lock(controller.box_mutex);
  // The copy is made before the lock is released, so the caller never sees a half-written box.
  return controller.box;
}

// Checks the program's box against travel and zones, then readies the machine for a cycle. The
// first part needs no connection and is skipped without a valid box; `check_only` stops after it.
// The first violation found is the one returned.
int KVX1CheckTravel(bool check_only) {
  MachineGuard guard("KVX1CheckTravel");
  if (!guard.held()) return err::kCancelled;
  const SessionState& session = Session();
  const config::MachineParams& p = Params();
  const MachiningBox box = GetMachiningBox();
  if (box.valid) {
    // The box in machine coordinates. X, A and C origins are machine positions; Y and Z
    // origins are counted back from the upper travel limit (Y runs negative over the table,
    // a Z origin is a depth below the top).
    const Axes& origin = session.stored_origins;
    const double y_top = p.TravelMaxEighths(1) * 0.125, z_top = p.TravelMaxEighths(2) * 0.125;
    const double x_low = box.low[0] + origin[0], x_high = box.high[0] + origin[0];
    // Y changes direction, so low and high swap. With y_top 0, an origin of 100 and a box from 0
    // to 50, the machine range is -150 to -100.
    const double y_low = y_top - origin[1] - box.high[1];
    const double y_high = y_top - origin[1] - box.low[1];
    const double z_low = z_top - origin[2] + box.low[2];
    const double z_high = z_top - origin[2] + box.high[2];
    const double a_low = box.low[3] + origin[3], a_high = box.high[3] + origin[3];
    const double c_low = box.low[4] + origin[4], c_high = box.high[4] + origin[4];
    auto below = [&](double value, int axis) {
      // Compares with the bare limits, without the margin jogs keep, and lets 0.1 pass: with a
      // minimum of -50, -50.05 is accepted and -50.2 is not.
      return value < p.TravelMinEighths(axis) * 0.125 - kTravelToleranceMm;
    };
    auto above = [&](double value, int axis) {
      return value > p.TravelMaxEighths(axis) * 0.125 + kTravelToleranceMm;
    };
    if (below(x_low, 0)) return err::kTravelXBelowMin;
    if (above(x_high, 0)) return err::kTravelXAboveMax;
    if (below(y_low, 1)) return err::kTravelYAboveMax;  // the program's Y above the travel
    if (above(y_high, 1)) return err::kTravelYBelowMin;  // the program's Y below it
    if (below(z_low, 2)) return err::kTravelZBelowMin;
    if (above(z_high, 2)) return err::kTravelZAboveMax;
    if (below(a_low, 3)) return err::kTravelABelowMin;
    if (above(a_high, 3)) return err::kTravelAAboveMax;
    if (below(c_low, 4)) return err::kTravelCBelowMin;
    if (above(c_high, 4)) return err::kTravelCAboveMax;

    const std::uint8_t mask = RestrictionMaskCopy();
    // One corner per zone, in zone order: zone 3 is compared with the corner at x_high and y_high.
    // A change of this order must match the zone numbering of BuildZoneRectangle.
    const double corners[4][2] = {
        {x_low, y_high}, {x_low, y_low}, {x_high, y_high}, {x_high, y_low}};
    for (int zone = 1; zone <= 4; ++zone) {
      if (!ZoneInUse(p, mask, zone)) continue;
      ZoneRectangle rectangle;
      if (const int error = BuildZoneRectangle(p, zone, &rectangle)) return error;
      const double* corner = corners[zone - 1];
      if (DistanceToZone(rectangle, corner[0], corner[1]) < kZoneToleranceMm) {
        // The four zone errors follow one another, so zone 1 gives the first code and zone 3 the
        // first plus 2.
        return err::kAreaOverlapsZone1 - 1 + zone;
      }
    }
  }
  if (check_only || !session.connected) return 0;

  if (const int error = Imm_ZonesKVX1(255)) return error;
  const std::uint8_t changer = p.ToolChangerOptions();
  if (changer & config::kChangerCover) {
    // The opening output goes off before the closing one comes on, so the two are not commanded
    // together. The wait then allows 100 polls, about 10 s.
    if (const int error = KVX1SetOutput(Port(ChangerPort::kCoverOpenOutput), false)) return error;
    if (const int error = KVX1SetOutput(Port(ChangerPort::kCoverCloseOutput), true)) return error;
    const int error = KVX1WaitInput(Port(ChangerPort::kCoverClosedInput), true, 100, false);
    if (error) return error == err::kTimedOut ? err::kChangerCoverNotClosed : error;
  }
  if (config::ReadInt(settings::kActif) == 1 && config::ReadInt(settings::kOutilBroche) == 0) {
    return err::kNoToolInSpindle;
  }
  if (const int error = KVX1WaitPistonInside(50)) return error;
  // An unconfigured input would pass the wait anyway; the test that matters here is the spindle
  // kind, which exempts spindles with three sensors.
  if (!NotConfigured(Port(ChangerPort::kToolPresentInput)) &&
      p.SpindleKind() != config::kSpindleThreeSensors) {
    const int error = KVX1WaitInput(Port(ChangerPort::kToolPresentInput), true, 50, false);
    if (error) return error == err::kTimedOut ? err::kToolNotDetected : error;
  }
  return 0;
}

}  // namespace kovrane::link
