/*
 * Keeps machine parameters as one block of little-endian bytes and converts, checks, loads and
 * saves it. The fields in one table have two forms in the same four bytes: floats in working
 * units, or fixed-point integers for the controller. ToControllerUnits and ToWorkingUnits walk
 * that table in opposite directions, and neither records which form a block is in, so the caller
 * must keep track and not convert twice. Neither recomputes the checksum. The file functions move
 * bytes as they are, while CheckUsableBlock takes the controller form and judges a converted copy.
 */
#include "config/machine_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/program_dir.h"
#include "shell/error_codes.h"

namespace kovrane::config {
namespace {

// One fixed-point field: where it is, its scale (2^shift) and its upper limit.
struct FixedField {
  int offset;
  // Binary places: with 19, the value 1.0 is stored as 524288.
  int shift;
  // Inclusive, in working units, and low enough that limit * 2^shift fits a signed 32-bit integer:
  // 4095 * 2^19 is 2146959360, under 2147483648.
  double limit;
  int error;
};

// In the order the checks run.
std::vector<FixedField> FixedFields() {
  std::vector<FixedField> fields = {{240, 19, 4095, err::kHandwheelSlowResolution1},
                                    {244, 19, 4095, err::kHandwheelSlowResolution2}};
  for (int axis = 0; axis < kAxisCount; ++axis) {
    // Adding the axis number relies on the error codes of a group being consecutive in axis order;
    // the later loops do the same, with axes 3 and 4 counted from 0.
    fields.push_back({MachineParams::AxisRecord(axis), 11, 1048575, err::kDeltaHzX + axis});
  }
  for (int axis = 0; axis < kAxisCount; ++axis) {
    fields.push_back({MachineParams::AxisRecord(axis) + 8, 19, 4095, err::kInversionFaultX + axis});
  }
  for (int axis = 0; axis < 3; ++axis) {
    fields.push_back({MachineParams::AxisRecord(axis) + 12, 19, 2047, err::kPulsesPerMmX + axis});
  }
  for (int axis = 3; axis < 5; ++axis) {
    fields.push_back(
        {MachineParams::AxisRecord(axis) + 12, 16, 32760, err::kPulsesPerRadianA + axis - 3});
  }
  for (int axis = 0; axis < 3; ++axis) {
    fields.push_back({MachineParams::AxisRecord(axis) + 16, 37, 0.01554, err::kMmPerPulseX + axis});
  }
  for (int axis = 3; axis < 5; ++axis) {
    fields.push_back(
        {MachineParams::AxisRecord(axis) + 16, 41, 0.0009716, err::kRadiansPerPulseA + axis - 3});
  }
  fields.push_back({12, 19, 4095, err::kMinimumSpeed});
  fields.push_back({0, 18, 8191, err::kBallBearingDistance});
  fields.push_back({16, 30, 1.99, err::kInternalFrequency});
  return fields;
}

const std::vector<FixedField>& Fields() {
  static const std::vector<FixedField> fields = FixedFields();
  return fields;
}

std::string InProgramDirectory(const std::string& path, bool relative) {
  return relative ? platform::ProgramDirectory() + path : path;
}

}  // namespace

std::uint16_t MachineParams::U16(int offset) const {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::int32_t MachineParams::I32(int offset) const {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return static_cast<std::int32_t>(value);
}

float MachineParams::F32(int offset) const {
  const std::uint32_t raw = static_cast<std::uint32_t>(I32(offset));
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

void MachineParams::SetU16(int offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void MachineParams::SetI32(int offset, std::int32_t value) {
  const auto raw = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

void MachineParams::SetF32(int offset, float value) {
  std::uint32_t raw;
  std::memcpy(&raw, &value, sizeof raw);
  SetI32(offset, static_cast<std::int32_t>(raw));
}

void MachineParams::SetDriverKind(int axis, int kind) {
  const int offset = AxisRecord(axis) + 36;
  // Only bits 8 to 11 change: with 0xA5C3 in the word, kind 2 gives 0xA2C3.
  SetU16(offset, static_cast<std::uint16_t>((U16(offset) & ~0x0F00) | (kind & 0x0F) << 8));
}

std::string MachineParams::ModelName() const {
  const auto* start = reinterpret_cast<const char*>(bytes.data() + 300);
  // The field is 52 bytes and need not hold a terminator, so the length search stops at its end.
  return std::string(start, strnlen(start, 52));
}

void MachineParams::SetModelName(const std::string& name) {
  // Clearing first removes the tail of a longer old name; copying at most 51 bytes leaves the last
  // one zero as a terminator.
  std::fill(bytes.begin() + 300, bytes.begin() + 352, 0);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 51), bytes.begin() + 300);
}

std::uint16_t MachineParams::ComputeChecksum() const {
  unsigned sum = 0;
  for (int i = 0; i < kParamBlockSize; ++i) {
    // The checksum's own bytes are left out, so storing the result does not alter it. The sum is
    // kept modulo 65536.
    if (i != kChecksumOffset && i != kChecksumOffset + 1) sum += bytes[i];
  }
  return static_cast<std::uint16_t>(sum);
}

int ToControllerUnits(MachineParams* params) {
  // Check every field first, so that a refusal leaves the block as it was.
  for (const FixedField& field : Fields()) {
    const float value = params->F32(field.offset);
    // Compared as the float it is, so that the limit itself passes; NaN never does.
    if (!(value <= static_cast<float>(field.limit))) return field.error;
  }
  for (const FixedField& field : Fields()) {
    const double scaled = std::ldexp(static_cast<double>(params->F32(field.offset)), field.shift);
    // Fractions are cut toward zero: 0.1 with shift 19 is about 52428.8 and becomes 52428. The
    // check above sets no lower limit, so the clamp catches large negatives, whose cast would
    // otherwise be undefined.
    const double clamped = std::clamp(std::trunc(scaled), -2147483648.0, 2147483647.0);
    params->SetI32(field.offset, static_cast<std::int32_t>(clamped));
  }
  return 0;
}

void ToWorkingUnits(MachineParams* params) {
  for (const FixedField& field : Fields()) {
    params->SetF32(field.offset,
                   static_cast<float>(std::ldexp(params->I32(field.offset), -field.shift)));
  }
}

int CheckMotionValues(const MachineParams& p) {
  auto usable = [](float value) { return std::isfinite(value) && value != 0; };
  if (!usable(p.InternalFrequencyHz()) || p.InternalFrequencyHz() < 0) {
    return err::kInternalFrequency;
  }
  for (int axis = 0; axis < kAxisCount; ++axis) {
    const bool linear = axis < 3;
    // The scales are checked only on active axes, but the speed and homing position below must be
    // finite on every axis.
    if (p.AxisActive(axis)) {
      if (!usable(p.PulsesPerUnit(axis))) {
        return linear ? err::kPulsesPerMmX + axis : err::kPulsesPerRadianA + axis - 3;
      }
      if (!usable(p.UnitsPerPulse(axis))) {
        return linear ? err::kMmPerPulseX + axis : err::kRadiansPerPulseA + axis - 3;
      }
    }
    if (!std::isfinite(p.MaxSpeed(axis)) || !std::isfinite(p.HomingPosition(axis))) {
      return err::kParameterOutOfRange;
    }
  }
  const float others[] = {p.ToolSensorX(), p.ToolSensorY(), p.ProbingSpeedMmS(), p.AccuracyMm(),
                          p.SpindleMinRpm(), p.SpindleMaxRpm()};
  for (const float value : others) {
    if (!std::isfinite(value)) return err::kParameterOutOfRange;
  }
  return 0;
}

int CheckUsableBlock(const MachineParams& controller_form) {
  // The checksum covers the controller form, so it has to be tested on the block before
  // conversion.
  if (!controller_form.ChecksumValid()) return err::kChecksum;
  MachineParams working = controller_form;
  ToWorkingUnits(&working);
  return CheckMotionValues(working);
}

int ReadParameterFile(const std::string& path, bool relative, MachineParams* params) {
  std::FILE* file = std::fopen(InProgramDirectory(path, relative).c_str(), "rb");
  if (!file) return err::kFileCannotOpenOrCreate;
  MachineParams read;
  const std::size_t count = std::fread(read.bytes.data(), 1, read.bytes.size(), file);
  std::fclose(file);
  // A short file is refused and *params keeps its old content; bytes beyond the block are ignored.
  if (count != read.bytes.size()) return err::kFileRead;
  *params = read;
  return 0;
}

int WriteParameterFile(const std::string& path, bool relative, const MachineParams& params) {
  std::FILE* file = std::fopen(InProgramDirectory(path, relative).c_str(), "wb");
  if (!file) return err::kFileCannotOpenOrCreate;
  const bool written = std::fwrite(params.bytes.data(), 1, params.bytes.size(), file) ==
                       params.bytes.size();
  // fclose stands first so that it runs even after a short write; its own failure counts too,
  // since buffered data may only be written then.
  return std::fclose(file) == 0 && written ? 0 : err::kFileWrite;
}

DerivedSpeeds DeriveSpeeds(const MachineParams& params) {
  DerivedSpeeds speeds;
  const double xy = std::min(params.MaxSpeed(0), params.MaxSpeed(1));
  speeds.xy_rapid_mm_min = xy * 60;
  speeds.z_rapid_mm_min = params.MaxSpeed(2) * 60.0;
  speeds.angular_deg_s = std::min(params.MaxSpeed(3), params.MaxSpeed(4)) * 57.29577951308232;
  const double a = params.MaxSpeed(3);
  // Speed over angular speed gives a radius: 40 mm/s over 2 rad/s is 20 mm, while over 0.1 rad/s
  // the result of 400 is cut to 230. Zero is handled apart to avoid the division and gets the
  // lower bound.
  speeds.a_radius_mm = a == 0 ? 2.236 : std::clamp(xy / a, 2.236, 230.0);
  return speeds;
}

}  // namespace kovrane::config
