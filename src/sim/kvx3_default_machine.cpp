// The demo machine of the simulated board, field by field. Every fixed-point value is computed
// here from the working value the machine-settings dialog would show, so that the numbers below
// read as a technician set them; each stays well inside the range the program accepts on upload.
//
//   model "KVX3 demo 3 axes + A", internal frequency 10000 Hz, acceleration 1.0 m/s^2
//   (reduced 0.5 m/s^2, on segments up to 2 mm), minimum speed 0.5 mm/s, ball-bearing
//   distance 1 mm, accuracy 0.01 mm, handwheel slow resolutions 0.01 and 0.001 mm;
//   options: tool sensor, spindle speed regulation, drivers validated, restriction zone 3;
//   no tool changer (every changer input and output 255);
//   tool sensor at X 550, Y -350 mm (not in a changer; no changer-door input), probing at
//   2 mm/s; Z parking clearance 5 mm; spindle 3000 to 24000 rev/min;
//   restriction zone 3 (index 2, towards X upper and Y upper) from its corner X 500, Y -100 mm
//   to the travel limits pulled 1 mm in: X 500 .. 599, Y -100 .. -1 mm.
//
//   axis  travel          pulses       max speed   screw step      microsteps  currents (A)
//   X     0 .. 600 mm     200 /mm      100 mm/s    5 mm            2000        2.0 1.5 0.8
//   Y     -400 .. 0 mm    200 /mm      100 mm/s    5 mm            2000        2.0 1.5 0.8
//   Z     -120 .. 0 mm    200 /mm      50 mm/s     5 mm            2000        2.0 1.5 0.8
//   A     -2pi .. 2pi     3000 /rad    6 rad/s     2pi/10 rad      2000        2.0 1.5 0.8
//   C     inactive: only its driver kind is set
//
// Machine coordinates: X from 0 at home upward, Y from 0 at home downward over the table, Z
// from 0 at the top downward. X, Y, Z and A are active with clock-and-direction drivers (kind
// 8), delta 5 Hz, inversion fault 0.01 mm (A 0.001 rad). The screw step and microsteps give
// 1000 pulses per screw turn on X, Y and Z: the motors turn half a turn per screw turn (a 1:2
// belt). The homing flags of X, Y and Z ask for their origin sensors to be checked and keep a
// margin of 8 pulses from the travel limits; A keeps the margin only.
#include "sim/kvx3_default_machine.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace kovrane::sim {
namespace {

constexpr double kFrequencyHz = 10000.0;

void Put16(ParameterBlock* block, int offset, std::uint32_t value) {
  (*block)[offset] = static_cast<std::uint8_t>(value);
  (*block)[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(ParameterBlock* block, int offset, std::uint32_t value) {
  Put16(block, offset, value & 0xFFFF);
  Put16(block, offset + 2, value >> 16);
}

void PutInt32(ParameterBlock* block, int offset, std::int32_t value) {
  Put32(block, offset, static_cast<std::uint32_t>(value));
}

void PutFloat(ParameterBlock* block, int offset, float value) {
  Put32(block, offset, std::bit_cast<std::uint32_t>(value));
}

// value x 2^shift, truncated toward zero as the program converts on upload.
std::int32_t Fixed(double value, int shift) {
  return static_cast<std::int32_t>(std::trunc(std::ldexp(value, shift)));
}

// Travel limits in eighths of a millimetre (of a radian for A and C).
std::int16_t Eighths(double value) { return static_cast<std::int16_t>(std::trunc(value * 8)); }

struct Axis {
  bool active;
  std::uint16_t homing_flags;  // bits 0 and 1: check the origin sensor; 3 to 7: margin pulses
  double travel_min;
  double travel_max;
  double pulses_per_unit;
  double max_speed;
  double screw_step;
  std::int32_t microsteps;
};

}  // namespace

ParameterBlock DefaultMachineBlock() {
  ParameterBlock block{};
  const double acceleration = 1.0;  // m/s^2
  const double reduced_acceleration = 0.5;

  PutInt32(&block, 0, Fixed(1.0, 18));  // ball-bearing distance, mm
  Put16(&block, 4, static_cast<std::uint32_t>(Fixed(acceleration * 1000 / kFrequencyHz, 19)));
  Put16(&block, 6,
        static_cast<std::uint32_t>(Fixed(reduced_acceleration * 1000 / kFrequencyHz, 19)));
  Put16(&block, 8, static_cast<std::uint32_t>(Fixed(1 / (2000 * acceleration), 19)));
  Put16(&block, 10, static_cast<std::uint32_t>(Fixed(1 / (2000 * reduced_acceleration), 19)));
  PutInt32(&block, 12, Fixed(0.5, 19));  // minimum speed, mm/s
  PutInt32(&block, 16, Fixed(1 / (2 * kFrequencyHz), 30));
  PutFloat(&block, 20, static_cast<float>(kFrequencyHz));

  const double turn = 2 * std::numbers::pi;
  constexpr std::uint16_t kCheckSensor = 0x03;
  constexpr std::uint16_t kMargin8 = 8 << 3;
  const Axis axes[5] = {
      {true, kCheckSensor | kMargin8, 0, 600, 200, 100, 5, 2000},
      {true, kCheckSensor | kMargin8, -400, 0, 200, 100, 5, 2000},
      {true, kCheckSensor | kMargin8, -120, 0, 200, 50, 5, 2000},
      {true, kMargin8, -turn, turn, 3000, 6, turn / 10, 2000},
      {false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (int n = 0; n < 5; ++n) {
    const Axis& axis = axes[n];
    const bool rotary = n >= 3;
    const int record = kAxisRecordOffset + kAxisRecordSize * n;
    const std::uint16_t clock_and_direction = 8 << 8;
    // Every axis names its driver kind, the idle C too: the FPGA program is chosen by all five.
    Put16(&block, record + 36, clock_and_direction | (axis.active ? 1 : 0));
    if (!axis.active) continue;
    Put16(&block, record + 38, axis.homing_flags);
    PutInt32(&block, record + 0, Fixed(5.0, 11));  // delta Hz
    Put16(&block, record + 4, static_cast<std::uint16_t>(Eighths(axis.travel_max)));
    Put16(&block, record + 6, static_cast<std::uint16_t>(Eighths(axis.travel_min)));
    PutInt32(&block, record + 8, Fixed(rotary ? 0.001 : 0.01, 19));  // inversion fault
    PutInt32(&block, record + kAxisPulsesOffset,
             Fixed(axis.pulses_per_unit, rotary ? kRotaryPulsesShift : kLinearPulsesShift));
    PutInt32(&block, record + 16, Fixed(1 / axis.pulses_per_unit, rotary ? 30 + 11 : 30 + 7));
    // Current amplitudes in units of 39 mA: nominal 2.0 A, resonant 1.5 A, reduced 0.8 A.
    block[record + 20] = 51;
    block[record + 21] = 38;
    block[record + 22] = 20;

    const int speed = 372 + 16 * n;
    PutFloat(&block, speed + 0, static_cast<float>(axis.max_speed));
    PutFloat(&block, speed + 4, static_cast<float>(axis.screw_step));
    PutInt32(&block, speed + 8, axis.microsteps);
    PutFloat(&block, speed + 12, 0.0f);  // homing position
  }

  PutInt32(&block, 240, Fixed(0.01, 19));   // handwheel slow resolutions, mm
  PutInt32(&block, 244, Fixed(0.001, 19));
  const std::uint16_t tool_sensor = 1 << 0;
  const std::uint16_t spindle_regulation = 1 << 2;
  const std::uint16_t drivers_validated = 1 << 6;
  const int zone = 2;  // restriction zone 3
  Put16(&block, kOptionsOffset,
        tool_sensor | spindle_regulation | drivers_validated |
            (1u << (kFirstZoneOptionBit + zone)));
  // Its corner in motor pulses: X 500 mm, Y -100 mm.
  PutInt32(&block, kZoneCornersOffset + 8 * zone, 500 * 200);
  PutInt32(&block, kZoneCornersOffset + 8 * zone + 4, -100 * 200);

  PutFloat(&block, kToolSensorXOffset, 550.0f);  // mm, machine coordinates
  PutFloat(&block, kToolSensorYOffset, -350.0f);
  PutFloat(&block, 232, 2.0f);  // probing speed, mm/s
  block[258] = 0;               // the tool sensor is not in a changer
  block[259] = 255;             // no changer-door input
  Put16(&block, 296, 2 * 4);    // reduced acceleration up to 2 mm, in quarter-millimetres
  Put16(&block, 298, 5 * 8);    // Z parking clearance 5 mm, in eighths
  PutFloat(&block, 972, 3000.0f);   // spindle minimum, rev/min
  PutFloat(&block, 976, 24000.0f);  // spindle maximum
  const char model[] = "KVX3 demo 3 axes + A";
  static_assert(sizeof model <= 52);
  std::memcpy(block.data() + 300, model, sizeof model);
  PutFloat(&block, 356, 0.01f);  // accuracy, mm
  block[452] = 0;                // no tool changer
  for (int offset = 453; offset <= 467; ++offset) block[offset] = 255;

  Put16(&block, kParameterChecksumOffset, ParameterBlockSum(block.data()));
  return block;
}

std::uint16_t ParameterBlockSum(const std::uint8_t* block) {
  unsigned sum = 0;
  for (int i = 0; i < kParameterBlockSize; ++i) {
    if (i != kParameterChecksumOffset && i != kParameterChecksumOffset + 1) sum += block[i];
  }
  return static_cast<std::uint16_t>(sum);
}

std::array<double, 5> BlockPulsesPerUnit(const std::uint8_t* block) {
  std::array<double, 5> pulses{};
  for (int n = 0; n < 5; ++n) {
    const std::uint8_t* p = block + kAxisRecordOffset + kAxisRecordSize * n + kAxisPulsesOffset;
    const auto raw = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
    pulses[n] = std::ldexp(raw, -(n < 3 ? kLinearPulsesShift : kRotaryPulsesShift));
  }
  return pulses;
}

int WriteParameterFile(const std::string& path, const ParameterBlock& block) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return errno;
  errno = 0;
  int error = 0;
  if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) error = errno ? errno : EIO;
  if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
  return error;
}

}  // namespace kovrane::sim
