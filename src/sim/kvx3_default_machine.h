// The machine the simulated KVX3 board holds in its flash when nobody has programmed it: a
// three-axis router with a rotary A axis, as a technician would have set it up, already in the
// controller's fixed-point form and with a valid checksum. It is also what `kvx3-sim
// --write-params` writes, so that a sample machine-parameter file exists without a machine.
//
// The block is little-endian; offsets and scales are the board's (value x 2^n, truncated toward
// zero). Only what the board itself needs is named here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kovrane::sim {

inline constexpr int kParameterBlockSize = 1056;
inline constexpr int kParameterChecksumOffset = 262;  // 16-bit word, excluded from its own sum
inline constexpr int kAxisRecordOffset = 32;          // five 40-byte records, X Y Z A C
inline constexpr int kAxisRecordSize = 40;
// Within an axis record: the travel limits (int16, eighths of a mm or radian; both 0 means
// unlimited), the pulses per unit (int32, fixed point) and the flag word (bit 0: active).
inline constexpr int kAxisTravelMaxOffset = 4;
inline constexpr int kAxisTravelMinOffset = 6;
inline constexpr int kAxisPulsesOffset = 12;
inline constexpr int kAxisFlagsOffset = 36;
inline constexpr int kLinearPulsesShift = 19;  // pulses per mm (X, Y, Z)
inline constexpr int kRotaryPulsesShift = 16;  // pulses per radian (A, C)
// The program's registered tool-sensor position, two floats in mm (-1, -1: none).
inline constexpr int kToolSensorXOffset = 24;
inline constexpr int kToolSensorYOffset = 28;
// The option word; bits 7 to 10 enable restriction zones 0 to 3, whose corners are two int32
// (X, Y, motor pulses) each from kZoneCornersOffset on.
inline constexpr int kOptionsOffset = 256;
inline constexpr int kFirstZoneOptionBit = 7;
inline constexpr int kZoneCornersOffset = 264;
inline constexpr int kZoneCount = 4;

using ParameterBlock = std::array<std::uint8_t, kParameterBlockSize>;

// The default demo machine (values listed in kvx3_default_machine.cpp).
ParameterBlock DefaultMachineBlock();

// Sum modulo 65536 of the 1054 bytes outside the checksum word.
std::uint16_t ParameterBlockSum(const std::uint8_t* block);

// The motor pulses per mm (X, Y, Z) and per radian (A, C) a block gives its axes; 0 where the
// block's field is 0.
std::array<double, 5> BlockPulsesPerUnit(const std::uint8_t* block);

// Writes the 1056 bytes to `path` (created or truncated). Returns 0 or an errno value.
int WriteParameterFile(const std::string& path, const ParameterBlock& block);

}  // namespace kovrane::sim
