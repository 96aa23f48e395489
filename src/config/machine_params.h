// The machine-parameter block: 1056 bytes that the controller keeps in its flash, ".qmp" files
// keep on disk (both in controller units: fixed-point integers) and the program keeps in memory
// in working units (the same bytes with the fixed-point fields turned into floats in place).
// Bytes whose meaning the program does not use are carried byte for byte through every load,
// save and upload. The checksum (offset 262) is the sum modulo 65536 of the other 1054 bytes,
// always computed on the controller form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kovrane::config {

inline constexpr int kParamBlockSize = 1056;
inline constexpr int kChecksumOffset = 262;
inline constexpr int kAxisCount = 5;  // X, Y, Z, A, C
inline constexpr const char* kLastMachineFile = "LastMachine.qmp";

// Option bits of the word at offset 256.
inline constexpr std::uint16_t kOptionToolSensor = 1 << 0;
inline constexpr std::uint16_t kOptionHomingAfterDoor = 1 << 1;
inline constexpr std::uint16_t kOptionSpindleRegulation = 1 << 2;
inline constexpr std::uint16_t kOptionSpindleFaultInput = 1 << 3;
inline constexpr std::uint16_t kOptionLubrication = 1 << 4;
inline constexpr std::uint16_t kOptionHandwheel = 1 << 5;
inline constexpr std::uint16_t kOptionDriversValidated = 1 << 6;
inline constexpr int kOptionFirstZoneBit = 7;  // bits 7 to 10: restriction zones 1 to 4

// Tool-changer option bits (byte 452).
inline constexpr std::uint8_t kChangerInstalled = 1 << 0;
inline constexpr std::uint8_t kChangerCover = 1 << 1;
inline constexpr std::uint8_t kChangerBrush = 1 << 2;
inline constexpr std::uint8_t kChangerSpindleStopSensor = 1 << 3;
inline constexpr std::uint8_t kChangerPiston = 1 << 4;
inline constexpr std::uint8_t kChangerBlowing = 1 << 5;
inline constexpr std::uint8_t kChangerToolButton = 1 << 6;
inline constexpr std::uint8_t kChangerRackSensor = 1 << 7;

// Tool-changer outputs and inputs, bytes 453 to 467 in this order (255 = not configured).
enum class ChangerPort {
  kBrushUpOutput,
  kCoverOpenOutput,
  kCoverCloseOutput,
  kPistonOutsideOutput,
  kPistonInsideOutput,
  kBlowOutput,
  kBrushUpInput,
  kCoverOpenedInput,
  kCoverClosedInput,
  kSpindleStoppedInput,
  kPistonOutsideInput,
  kPistonInsideInput,
  kToolPresentInput,
  kToolButtonInput,
  kRackPositionedInput,
};
inline constexpr int kNotConfigured = 255;

// Spindle kinds of the changer (byte 969), as the changer settings list them.
inline constexpr int kSpindleThreeSensors = 1;

inline constexpr int kRackPositions = 20;
// Rack position flags.
inline constexpr std::uint8_t kRackOperational = 1 << 0;
inline constexpr std::uint8_t kRackHorizontalApproach = 1 << 1;
inline constexpr std::uint8_t kRackOnRotaryTable = 1 << 2;

// Axis flags (word at 36 of an axis record).
inline constexpr std::uint16_t kAxisActive = 1 << 0;
inline constexpr std::uint16_t kAxisEncoder = 1 << 1;
inline constexpr std::uint16_t kAxisFaultInput = 1 << 2;

struct MachineParams {
  std::array<std::uint8_t, kParamBlockSize> bytes{};

  // Raw little-endian access.
  std::uint8_t U8(int offset) const { return bytes[offset]; }
  std::uint16_t U16(int offset) const;
  std::int16_t I16(int offset) const { return static_cast<std::int16_t>(U16(offset)); }
  std::int32_t I32(int offset) const;
  float F32(int offset) const;
  void SetU8(int offset, std::uint8_t value) { bytes[offset] = value; }
  void SetU16(int offset, std::uint16_t value);
  void SetI32(int offset, std::int32_t value);
  void SetF32(int offset, float value);

  // Offsets of the records.
  static constexpr int AxisRecord(int axis) { return 32 + 40 * axis; }
  static constexpr int SpeedRecord(int axis) { return 372 + 16 * axis; }

  // Named fields, in working units (after ToWorkingUnits).
  float BallBearingDistance() const { return F32(0); }
  float MinimumSpeed() const { return F32(12); }
  float InternalFrequencyField() const { return F32(16); }  // 1 / (2 f)
  float InternalFrequencyHz() const { return F32(20); }
  float DeltaHz(int axis) const { return F32(AxisRecord(axis)); }
  std::int16_t TravelMaxEighths(int axis) const { return I16(AxisRecord(axis) + 4); }
  std::int16_t TravelMinEighths(int axis) const { return I16(AxisRecord(axis) + 6); }
  float InversionFault(int axis) const { return F32(AxisRecord(axis) + 8); }
  float PulsesPerUnit(int axis) const { return F32(AxisRecord(axis) + 12); }
  float UnitsPerPulse(int axis) const { return F32(AxisRecord(axis) + 16); }
  std::uint8_t NominalCurrent(int axis) const { return U8(AxisRecord(axis) + 20); }
  std::uint8_t ResonantCurrent(int axis) const { return U8(AxisRecord(axis) + 21); }
  std::uint8_t ReducedCurrent(int axis) const { return U8(AxisRecord(axis) + 22); }
  std::uint16_t AxisFlags(int axis) const { return U16(AxisRecord(axis) + 36); }
  // Word at 38 of an axis record: bits 0 and 1 both set ask the homing to check the axis's
  // origin sensor; bits 3 to 7 are the margin in pulses kept from the travel limits.
  std::uint16_t HomingFlags(int axis) const { return U16(AxisRecord(axis) + 38); }
  bool ChecksOriginSensor(int axis) const { return (HomingFlags(axis) & 3) == 3; }
  int TravelMarginPulses(int axis) const { return (HomingFlags(axis) >> 3) & 0x1F; }
  bool AxisActive(int axis) const { return (AxisFlags(axis) & kAxisActive) != 0; }
  int DriverKind(int axis) const { return (AxisFlags(axis) >> 8) & 0x0F; }
  void SetDriverKind(int axis, int kind);
  float HandwheelSlowResolution(int which) const { return F32(240 + 4 * which); }  // 0 or 1
  std::uint16_t Options() const { return U16(256); }
  void SetOptions(std::uint16_t options) { SetU16(256, options); }
  bool ZoneEnabled(int zone) const { return (Options() >> (kOptionFirstZoneBit + zone)) & 1; }
  std::int32_t ZoneXLimit(int zone) const { return I32(264 + 8 * zone); }  // zone 0 to 3
  std::int32_t ZoneYLimit(int zone) const { return I32(268 + 8 * zone); }
  std::uint16_t ReducedAccelerationLengthQuarterMm() const { return U16(296); }
  std::string ModelName() const;
  void SetModelName(const std::string& name);
  float AccuracyMm() const { return F32(356); }
  bool ToolChangerClose() const { return (U8(370) & 1) != 0; }
  float MaxSpeed(int axis) const { return F32(SpeedRecord(axis)); }
  float StepPerScrewTurn(int axis) const { return F32(SpeedRecord(axis) + 4); }
  std::int32_t MicrostepsPerMotorTurn(int axis) const { return I32(SpeedRecord(axis) + 8); }
  // The controller origin in the machine frame: the axis's reference position.
  float HomingPosition(int axis) const { return F32(SpeedRecord(axis) + 12); }
  std::uint8_t ToolChangerOptions() const { return U8(452); }
  // Tool-changer input and output numbers, 453 to 467 (255 = not configured).
  std::uint8_t ToolChangerPort(int index) const { return U8(453 + index); }
  std::uint8_t ToolChangerPort(ChangerPort port) const {
    return ToolChangerPort(static_cast<int>(port));
  }

  // Fields in bytes the controller keeps for the program; floats in both unit forms.
  // Tool sensor, in machine coordinates (-1: not registered), and the probing speed.
  float ToolSensorX() const { return F32(24); }
  float ToolSensorY() const { return F32(28); }
  float ProbingSpeedMmS() const { return F32(232); }
  bool ToolSensorInChanger() const { return (U8(258) & 1) != 0; }
  std::uint8_t ChangerDoorInput() const { return U8(259); }
  std::int16_t ZParkingClearanceEighths() const { return I16(298); }
  // Rack position 1 to 20: X, Y, Z (mm), C (rad), a fifth value, flags.
  static constexpr int RackRecord(int position) { return 468 + 24 * (position - 1); }
  float RackX(int position) const { return F32(RackRecord(position)); }
  float RackY(int position) const { return F32(RackRecord(position) + 4); }
  float RackZ(int position) const { return F32(RackRecord(position) + 8); }
  float RackC(int position) const { return F32(RackRecord(position) + 12); }
  std::uint8_t RackFlags(int position) const { return U8(RackRecord(position) + 20); }
  float DepositHeightMm() const { return F32(948); }
  float ReleaseHeightMm() const { return F32(952); }
  float ToolHeightMm() const { return F32(956); }
  float SpindleStopDelaySeconds() const { return F32(960); }
  float RotaryTableOpenRad() const { return F32(964); }
  bool RotaryTableInstalled() const { return U8(968) != 0; }
  int SpindleKind() const { return U8(969); }
  bool RackEnteredAlongY() const { return U8(970) != 0; }
  float SpindleMinRpm() const { return F32(972); }
  float SpindleMaxRpm() const { return F32(976); }

  std::uint16_t StoredChecksum() const { return U16(kChecksumOffset); }
  std::uint16_t ComputeChecksum() const;
  bool ChecksumValid() const { return StoredChecksum() == ComputeChecksum(); }
  void SetChecksum() { SetU16(kChecksumOffset, ComputeChecksum()); }
};

// Turns the fixed-point fields into controller units in place, checking each against its upper
// limit in the order of the errors 707, 708, 709 to 713, 719 to 723, 724 to 726, 727, 728, 729
// to 731, 732, 733, 741, 742, 743. The first failing check returns its code and leaves the block
// unchanged.
int ToControllerUnits(MachineParams* params);
void ToWorkingUnits(MachineParams* params);

// A block the program can move with: every value positions, speeds and times are derived from
// is a finite number, the internal frequency is above zero and every active axis has a
// resolution. A half-written flash (0xFF bytes) passes the range checks but fails here. Takes
// the working form; returns 0 or the code of the first fault: 743 internal frequency, 724 to 728
// pulses per unit, 729 to 733 units per pulse, 704 any other value.
int CheckMotionValues(const MachineParams& working);
// The checks a block in controller units passes before the program uses it: 262 when its
// checksum fails, else CheckMotionValues of its working form.
int CheckUsableBlock(const MachineParams& controller_form);

// ".qmp" files: exactly the 1056 bytes, controller units. With `relative` the path is taken in
// the program directory. Read: 221 when it cannot be opened, 222 when it is too short.
// Write: 221 when it cannot be created, 223 on a write error.
int ReadParameterFile(const std::string& path, bool relative, MachineParams* params);
int WriteParameterFile(const std::string& path, bool relative, const MachineParams& params);

// Speeds derived from the parameters (working units).
struct DerivedSpeeds {
  double xy_rapid_mm_min = 0;
  double z_rapid_mm_min = 0;
  double angular_deg_s = 0;
  double a_radius_mm = 0;
};
DerivedSpeeds DeriveSpeeds(const MachineParams& params);

}  // namespace kovrane::config
