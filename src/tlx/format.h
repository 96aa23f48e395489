// TLX, the machine's own binary machining program: the command codes, the axis block and the
// typed form of every command, shared by the reader and the writer.
//
// A TLX program is a flat run of commands with no header and no padding: one code byte, then
// that code's operands, little-endian, reals as IEEE 754 single precision. The program ends at
// the first command 8 (or at the last byte); what follows is never interpreted. This library
// depends on nothing but the C++ standard library, because the KVX1 host library links it
// alone.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kovrane::tlx {

// Results, from the error catalogue.
inline constexpr int kErrTooManyMaskFields = 1;  // second mask byte with bit 7 set
// A command cut off by the end of the data, a length running past it, or a definition shorter
// than its fixed fields ("Error in the machining file").
inline constexpr int kErrMalformed = 2;
inline constexpr int kErrUnknownCommand = 3;  // what consumers return for an undefined code
inline constexpr int kErrTooLong = 328;       // a text or length too long for one command

enum Code : std::uint8_t {
  kRapidMove = 0,              // G00, axis block
  kFeedMove = 1,               // G01, axis block
  kArcClockwise = 2,           // G02, axis block: end point, centre I J (absolute), pitch K, or R
  kArcCounterClockwise = 3,    // G03, as 2
  kComment = 4,                // u8 n, n bytes of text
  kFeedRate = 5,               // f32 mm/min
  kSpindleSpeed = 6,           // u16 rev/min
  kToolSelection = 7,          // u16 tool number
  kEndOfProgram = 8,           // nothing
  kPreparatoryFunction = 9,    // u16 G number, axis block (see PreparatoryLayout)
  kAuxiliaryFunction = 10,     // u16 M number
  kPointSeries = 11,           // u8 n, n pairs of f32 X, Y
  kLabel = 13,                 // u16 block number, u16 sub-block number
  kNonStopStart = 14,          // nothing
  kNonStopEnd = 15,            // nothing
  kDataBlock = 16,             // u16 n, n bytes
  kPartProgramNumber = 18,     // i32
  kProgramText = 19,           // u8 n, n bytes of text
  kReturnToOrigin = 20,        // u8 axis flags (kReturn...)
  kToolDefinition = 100,       // u8 L, L bytes (ToolDefinition)
  kRawPartDefinition = 101,    // u8 L, L bytes (RawPartDefinition)
  kOptimisedMarker = 200,      // nothing
  kNoThicknessMarker = 201,    // nothing
  kDwellMilliseconds = 249,    // u16 ms
  kSpindleState = 250,         // u8 kSpindle...
  kDwellSeconds = 251,         // u8 s
  kWorkpieceOrigin = 252,      // axis block: offsets from the current position
  kMachineHoming = 253,        // mask byte 1 (and 2 when its bit 7 is set), no values
  kControllerInitialisation = 254,  // nothing
};

// True for the codes of the catalogue; 12, 17 and every code outside it are undefined.
bool IsDefined(std::uint8_t code);

// Axis flags of command 20.
inline constexpr std::uint8_t kReturnX = 0x40;
inline constexpr std::uint8_t kReturnY = 0x20;
inline constexpr std::uint8_t kReturnZ = 0x10;
inline constexpr std::uint8_t kReturnA = 0x08;
inline constexpr std::uint8_t kReturnSecondRotary = 0x04;  // the machine's C axis

// States of command 250.
inline constexpr std::uint8_t kSpindleStop = 0;
inline constexpr std::uint8_t kSpindleClockwise = 1;
inline constexpr std::uint8_t kSpindleCounterClockwise = 2;

// Tool profiles of command 100; other values are accepted and mean an unidentified profile.
enum ToolProfile : std::uint8_t {
  kProfileCylindrical = 0,
  kProfileConical = 1,
  kProfileHemispherical = 2,
  kProfileDrill = 3,
  kProfileTruncatedCone = 4,
  kProfileCornerRadius = 5,
};

// Fields of the axis block, numbered by their position in the letter table. The fourteenth
// field has no letter and is never written by this system, but other producers may carry it.
enum Field : int {
  kFieldX, kFieldY, kFieldZ,  // tool position, mm, workpiece frame
  kFieldA,                    // fourth (rotary) axis, degrees
  kFieldB,                    // the machine's second rotary axis (driven as its C axis), degrees
  kFieldC,
  kFieldU, kFieldV, kFieldW,
  kFieldR,                    // arc radius, mm
  kFieldI, kFieldJ,           // arc centre, absolute, mm
  kFieldK,                    // helix pitch, Z advance per turn, mm
  kFieldUnnamed,
};
inline constexpr int kFieldCount = 14;

// The one letter table of the system: a field's index is its position in it.
inline constexpr std::string_view kLetterTable = "XYZABCUVWRIJK";

// The order of the values in a block: bits 6..0 of mask byte 1, then bits 6..0 of mask byte 2.
inline constexpr std::array<Field, kFieldCount> kBlockOrder = {
    kFieldX, kFieldY, kFieldZ, kFieldA, kFieldB, kFieldC, kFieldR,
    kFieldU, kFieldV, kFieldW, kFieldI, kFieldJ, kFieldK, kFieldUnnamed};

// The inverse: the position of each field in the block order.
inline constexpr std::array<int, kFieldCount> kBlockPosition = {0, 1, 2, 3, 4, 5, 7,
                                                                8, 9, 6, 10, 11, 12, 13};

inline constexpr std::uint8_t kMaskSecondByte = 0x80;  // bit 7 of mask byte 1

// An axis block: the mask bytes as they stand in the file and one value per field, stored in
// block order (values[kBlockPosition[field]], or Get(field)). Absent fields read as 0; a field
// absent from a move means "unchanged", so test Has() before taking a value. mask2 counts only
// when bit 7 of mask1 is set, so that a block read from a file (mask byte 1 = 0x80, mask byte
// 2 = 0x00 included) is written back as it was.
struct AxisBlock {
  std::uint8_t mask1 = 0;
  std::uint8_t mask2 = 0;
  std::array<float, kFieldCount> values{};  // by block position

  // The present fields as 14 bits in block order: bit 13 = X ... bit 0 = the unnamed field.
  std::uint16_t PresentBits() const {
    return static_cast<std::uint16_t>(((mask1 & 0x7F) << 7) |
                                      ((mask1 & kMaskSecondByte) ? (mask2 & 0x7F) : 0));
  }
  bool Has(Field field) const;
  float Get(Field field) const { return values[kBlockPosition[field]]; }
  // Adds the field (setting bit 7 of mask byte 1 for a field of the second byte).
  void Set(Field field, float value);
  void Remove(Field field);
  int Count() const;
  // Bytes of the block in a file: mask bytes and values.
  std::size_t EncodedSize() const;
};

// Tool definition (command 100): L bytes after the length byte, L >= 21.
struct ToolDefinition {
  std::uint8_t tool_number = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
  std::uint8_t profile = kProfileCylindrical;
  float diameter_mm = 0;
  float cutting_height_mm = 0;
  float max_usable_height_mm = 0;
  float angle_or_radius = 0;  // degrees (profiles 1 and 4) or corner radius mm (2 and 5)
  std::string_view label;     // L - 21 bytes, no terminator
};
inline constexpr std::size_t kToolDefinitionFixedBytes = 21;

// Raw-part definition (command 101): L bytes after the length byte, L >= 27.
struct RawPartDefinition {
  std::uint8_t red = 0, green = 0, blue = 0;
  float size_x_mm = 0, size_y_mm = 0, size_z_mm = 0;  // Z: thickness
  float origin_x_mm = 0, origin_y_mm = 0;
  float origin_z_mm = 0;  // 0: the workpiece origin is on the top surface
  std::string_view label;  // L - 27 bytes, no terminator
};
inline constexpr std::size_t kRawPartDefinitionFixedBytes = 27;

struct Point {
  float x_mm = 0;
  float y_mm = 0;
};

// One command as read. Only the members named for its code are filled; the others keep
// whatever an earlier command left in them. Views (text, data, label, bytes) point into the
// reader's data and live as long as it does.
struct Command {
  std::uint8_t code = 0;
  bool defined = false;     // false: an undefined code, 1 byte long; the caller decides
  std::size_t offset = 0;   // of the code byte, from the start of the data
  std::size_t size = 0;     // bytes, code included: the next command starts at offset + size
  const std::uint8_t* bytes = nullptr;  // the command as stored (bytes[0] == code)

  AxisBlock block;                   // 0 to 3, 9, 252; masks only (values 0) for 253
  float feed_mm_min = 0;             // 5
  std::uint16_t speed_rev_min = 0;   // 6
  std::uint16_t tool_number = 0;     // 7 (1 to 255 in a sound file; 0 is refused by loading)
  std::uint16_t g_number = 0;        // 9 (0 when read without it, PreparatoryLayout)
  std::uint16_t m_number = 0;        // 10
  std::uint16_t block_number = 0;    // 13
  std::uint16_t sub_block_number = 0;  // 13
  std::int32_t program_number = 0;   // 18
  std::uint8_t axis_flags = 0;       // 20
  std::uint16_t dwell_ms = 0;        // 249
  std::uint8_t spindle_state = 0;    // 250
  std::uint8_t dwell_s = 0;          // 251
  std::string_view text;             // 4, 19
  std::span<const std::uint8_t> data;  // 16: its n bytes; 11: the 8n bytes of the points
  std::uint8_t point_count = 0;      // 11
  ToolDefinition tool;               // 100
  RawPartDefinition raw_part;        // 101

  // Point `index` (0-based, below point_count) of a point series.
  Point SeriesPoint(int index) const;
  std::span<const std::uint8_t> Bytes() const { return {bytes, size}; }
};

// Little-endian field access, shared by the reader and its users.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline float LoadF32(const std::uint8_t* p) { return std::bit_cast<float>(LoadU32(p)); }

}  // namespace kovrane::tlx
