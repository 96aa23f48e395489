// The TLX writer: appends commands to a byte buffer with exactly the layout the reader walks,
// nothing between them. What the converter and the optimiser write, and what tests and
// benchmarks build their programs with.
//
// Operations that cannot fail return nothing; those with a length limit return kErrTooLong
// (a text over 255 bytes, ...) and write nothing in that case.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tlx/format.h"

namespace kovrane::tlx {

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>* out) : out_(out) {}

  // Codes 0 to 3 (kRapidMove ... kArcCounterClockwise) with their axis block. A block whose
  // second mask byte has bit 7 set is kErrTooManyMaskFields.
  int Move(Code code, const AxisBlock& block);
  int Comment(std::string_view text);      // 4; at most 255 bytes
  void FeedRate(float feed_mm_min);        // 5
  void SpindleSpeed(std::uint16_t speed_rev_min);  // 6
  void ToolSelection(std::uint16_t tool_number);   // 7
  void EndOfProgram();                     // 8
  int PreparatoryFunction(std::uint16_t g_number, const AxisBlock& block);  // 9
  void AuxiliaryFunction(std::uint16_t m_number);  // 10
  int PointSeries(std::span<const Point> points);  // 11; at most 255 points
  void Label(std::uint16_t block_number, std::uint16_t sub_block_number);  // 13
  void NonStopStart();                     // 14
  void NonStopEnd();                       // 15
  int DataBlock(std::span<const std::uint8_t> data);  // 16; at most 65535 bytes
  void PartProgramNumber(std::int32_t number);        // 18
  int ProgramText(std::string_view text);  // 19; at most 255 bytes
  void ReturnToOrigin(std::uint8_t axis_flags);       // 20
  int ToolDefinition(const tlx::ToolDefinition& tool);        // 100; label at most 234 bytes
  int RawPartDefinition(const tlx::RawPartDefinition& part);  // 101; label at most 228 bytes
  void OptimisedMarker();                  // 200
  void NoThicknessMarker();                // 201
  void DwellMilliseconds(std::uint16_t ms);  // 249
  void SpindleState(std::uint8_t state);     // 250
  void DwellSeconds(std::uint8_t seconds);   // 251
  int WorkpieceOrigin(const AxisBlock& offsets);  // 252
  // 253: the block's mask bytes only.
  int MachineHoming(const AxisBlock& axes);
  void ControllerInitialisation();         // 254

  // Writes a command as the reader gave it, from its typed members: a command read from a
  // sound file comes out byte for byte as it went in (command 9 with a G number). An undefined
  // code is kErrUnknownCommand.
  int Write(const Command& command);
  // Appends bytes as they stand (a command copied whole).
  void Raw(std::span<const std::uint8_t> bytes);

 private:
  void Byte(std::uint8_t value) { out_->push_back(value); }
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  void F32(float value);
  int Block(const AxisBlock& block, bool with_values);
  int Text(Code code, std::string_view text);

  std::vector<std::uint8_t>* out_;
};

}  // namespace kovrane::tlx
