// Encoding of every TLX command, mirror of the reader's decoding.
#include "tlx/writer.h"

#include <bit>

namespace kovrane::tlx {

// Low byte first: 0x1234 goes out as 34 12.
void Writer::U16(std::uint16_t value) {
  out_->push_back(static_cast<std::uint8_t>(value));
  out_->push_back(static_cast<std::uint8_t>(value >> 8));
}

// Shifts of 0, 8, 16 and 24 send the lowest byte first, the order LoadU32() expects.
void Writer::U32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out_->push_back(static_cast<std::uint8_t>(value >> shift));
}

// 1.0f has the bit pattern 0x3F800000 and goes out as 00 00 80 3F.
void Writer::F32(float value) { U32(std::bit_cast<std::uint32_t>(value)); }

// Writes the mask bytes as they stand, so 0x80 followed by 0x00 stays two bytes, and then the
// present values in block order. The code byte is the caller's job.
int Writer::Block(const AxisBlock& block, bool with_values) {
  const bool second = block.mask1 & kMaskSecondByte;
  if (second && (block.mask2 & 0x80)) return kErrTooManyMaskFields;
  // With no bits the size below counts mask bytes alone and the value loop doesn't run, even if
  // the masks name fields.
  unsigned bits = with_values ? block.PresentBits() : 0;
  // Axis blocks are most of a converted program: grow the output once per block, not per byte.
  const std::size_t start = out_->size();
  out_->resize(start + 1 + (second ? 1 : 0) + 4 * static_cast<std::size_t>(std::popcount(bits)));
  // Taken after the resize, which may move the buffer and leave an earlier pointer dangling.
  std::uint8_t* at = out_->data() + start;
  *at++ = block.mask1;
  if (second) *at++ = block.mask2;
  // Highest bit first, as in ReadAxisBlock(): bit 13 is slot 0, so X precedes Y whatever order the
  // fields were set in.
  while (bits) {
    const int bit = std::bit_width(bits) - 1;
    const auto raw = std::bit_cast<std::uint32_t>(block.values[13 - bit]);
    for (int shift = 0; shift < 32; shift += 8) *at++ = static_cast<std::uint8_t>(raw >> shift);
    bits &= ~(1u << bit);
  }
  return 0;
}

// Shared by the two commands with a one-byte text length. The length is tested before the first
// byte goes out, so a refused text leaves the output unchanged. An empty text gives two bytes, the
// code and a 0.
int Writer::Text(Code code, std::string_view text) {
  if (text.size() > 255) return kErrTooLong;
  Byte(code);
  Byte(static_cast<std::uint8_t>(text.size()));
  out_->insert(out_->end(), text.begin(), text.end());
  return 0;
}

int Writer::Move(Code code, const AxisBlock& block) {
  // Block() makes the same test, but only after the code byte would have been written. Testing
  // here keeps a refused move from leaving a lone code in the output.
  if ((block.mask1 & kMaskSecondByte) && (block.mask2 & 0x80)) return kErrTooManyMaskFields;
  Byte(code);
  return Block(block, true);
}

int Writer::Comment(std::string_view text) { return Text(kComment, text); }

void Writer::FeedRate(float feed_mm_min) {
  Byte(kFeedRate);
  F32(feed_mm_min);
}

void Writer::SpindleSpeed(std::uint16_t speed_rev_min) {
  Byte(kSpindleSpeed);
  U16(speed_rev_min);
}

void Writer::ToolSelection(std::uint16_t tool_number) {
  Byte(kToolSelection);
  U16(tool_number);
}

void Writer::EndOfProgram() { Byte(kEndOfProgram); }

// The G number is always written, so the result matches the reader's kGNumberThenBlock layout and
// not kBlockOnly.
int Writer::PreparatoryFunction(std::uint16_t g_number, const AxisBlock& block) {
  if ((block.mask1 & kMaskSecondByte) && (block.mask2 & 0x80)) return kErrTooManyMaskFields;
  Byte(kPreparatoryFunction);
  U16(g_number);
  return Block(block, true);
}

void Writer::AuxiliaryFunction(std::uint16_t m_number) {
  Byte(kAuxiliaryFunction);
  U16(m_number);
}

// The count must fit one byte, so 255 points (2042 bytes with code and count) is the limit; an
// empty series is written with count 0. A longer series is refused whole, not split.
int Writer::PointSeries(std::span<const Point> points) {
  if (points.size() > 255) return kErrTooLong;
  Byte(kPointSeries);
  Byte(static_cast<std::uint8_t>(points.size()));
  for (const Point& point : points) {
    F32(point.x_mm);
    F32(point.y_mm);
  }
  return 0;
}

void Writer::Label(std::uint16_t block_number, std::uint16_t sub_block_number) {
  Byte(kLabel);
  U16(block_number);
  U16(sub_block_number);
}

void Writer::NonStopStart() { Byte(kNonStopStart); }
void Writer::NonStopEnd() { Byte(kNonStopEnd); }

int Writer::DataBlock(std::span<const std::uint8_t> data) {
  // The length field has two bytes here, so up to 65535 data bytes fit.
  if (data.size() > 0xFFFF) return kErrTooLong;
  Byte(kDataBlock);
  U16(static_cast<std::uint16_t>(data.size()));
  out_->insert(out_->end(), data.begin(), data.end());
  return 0;
}

void Writer::PartProgramNumber(std::int32_t number) {
  Byte(kPartProgramNumber);
  // Negative numbers keep their two's complement pattern: -1 goes out as FF FF FF FF.
  U32(std::bit_cast<std::uint32_t>(number));
}

int Writer::ProgramText(std::string_view text) { return Text(kProgramText, text); }

void Writer::ReturnToOrigin(std::uint8_t axis_flags) {
  Byte(kReturnToOrigin);
  Byte(axis_flags);
}

int Writer::ToolDefinition(const tlx::ToolDefinition& tool) {
  // The length byte counts the 21 fixed bytes as well as the label, which leaves at most 234 bytes
  // for the label. The fields below must keep the order of the offsets the reader loads them from.
  if (tool.label.size() > 255 - kToolDefinitionFixedBytes) return kErrTooLong;
  Byte(kToolDefinition);
  Byte(static_cast<std::uint8_t>(kToolDefinitionFixedBytes + tool.label.size()));
  Byte(tool.tool_number);
  Byte(tool.red);
  Byte(tool.green);
  Byte(tool.blue);
  Byte(tool.profile);
  F32(tool.diameter_mm);
  F32(tool.cutting_height_mm);
  F32(tool.max_usable_height_mm);
  F32(tool.angle_or_radius);
  out_->insert(out_->end(), tool.label.begin(), tool.label.end());
  return 0;
}

int Writer::RawPartDefinition(const tlx::RawPartDefinition& part) {
  // With 27 fixed bytes, the label can have at most 228.
  if (part.label.size() > 255 - kRawPartDefinitionFixedBytes) return kErrTooLong;
  Byte(kRawPartDefinition);
  Byte(static_cast<std::uint8_t>(kRawPartDefinitionFixedBytes + part.label.size()));
  Byte(part.red);
  Byte(part.green);
  Byte(part.blue);
  // The list order is the file order: three sizes, then three origins, matching the reader's
  // offsets 3 to 23 in steps of 4.
  for (float value : {part.size_x_mm, part.size_y_mm, part.size_z_mm, part.origin_x_mm,
                      part.origin_y_mm, part.origin_z_mm}) {
    F32(value);
  }
  out_->insert(out_->end(), part.label.begin(), part.label.end());
  return 0;
}

void Writer::OptimisedMarker() { Byte(kOptimisedMarker); }
void Writer::NoThicknessMarker() { Byte(kNoThicknessMarker); }

void Writer::DwellMilliseconds(std::uint16_t ms) {
  Byte(kDwellMilliseconds);
  U16(ms);
}

void Writer::SpindleState(std::uint8_t state) {
  Byte(kSpindleState);
  Byte(state);
}

void Writer::DwellSeconds(std::uint8_t seconds) {
  Byte(kDwellSeconds);
  Byte(seconds);
}

int Writer::WorkpieceOrigin(const AxisBlock& offsets) {
  // Refused before the code byte, as in Move().
  if ((offsets.mask1 & kMaskSecondByte) && (offsets.mask2 & 0x80)) return kErrTooManyMaskFields;
  Byte(kWorkpieceOrigin);
  return Block(offsets, true);
}

// Only the masks of `axes` matter. Homing X and Y is written as the code and 0x60, 2 bytes in all,
// and any values in the block are ignored.
int Writer::MachineHoming(const AxisBlock& axes) {
  if ((axes.mask1 & kMaskSecondByte) && (axes.mask2 & 0x80)) return kErrTooManyMaskFields;
  Byte(kMachineHoming);
  return Block(axes, false);
}

void Writer::ControllerInitialisation() { Byte(kControllerInitialisation); }

// Appends the bytes as they are, with no check that they form whole commands. A partial command
// here would shift where the reader finds every later code.
void Writer::Raw(std::span<const std::uint8_t> bytes) {
  out_->insert(out_->end(), bytes.begin(), bytes.end());
}

// Chooses the encoder by `code` alone and never looks at `defined`, `size` or `bytes`, so edits to
// the typed members take effect. Errors from the encoders pass straight through, and those
// encoders test their limits before writing, so a failed call adds nothing to the output.
int Writer::Write(const Command& command) {
  switch (command.code) {
    case kRapidMove:
    case kFeedMove:
    case kArcClockwise:
    case kArcCounterClockwise:
      return Move(static_cast<Code>(command.code), command.block);
    case kComment: return Comment(command.text);
    case kFeedRate: FeedRate(command.feed_mm_min); return 0;
    case kSpindleSpeed: SpindleSpeed(command.speed_rev_min); return 0;
    case kToolSelection: ToolSelection(command.tool_number); return 0;
    case kEndOfProgram: EndOfProgram(); return 0;
    case kPreparatoryFunction: return PreparatoryFunction(command.g_number, command.block);
    case kAuxiliaryFunction: AuxiliaryFunction(command.m_number); return 0;
    case kPointSeries: {
      // Count and bytes are separate members and may disagree in a Command filled by hand. Written
      // that way, the reader would resume at the wrong byte.
      if (command.data.size() != 8 * static_cast<std::size_t>(command.point_count)) {
        return kErrMalformed;
      }
      Byte(kPointSeries);
      Byte(command.point_count);
      // The points are already in file form, so they are copied without passing through floats.
      out_->insert(out_->end(), command.data.begin(), command.data.end());
      return 0;
    }
    case kLabel: Label(command.block_number, command.sub_block_number); return 0;
    case kNonStopStart: NonStopStart(); return 0;
    case kNonStopEnd: NonStopEnd(); return 0;
    case kDataBlock: return DataBlock(command.data);
    case kPartProgramNumber: PartProgramNumber(command.program_number); return 0;
    case kProgramText: return ProgramText(command.text);
    case kReturnToOrigin: ReturnToOrigin(command.axis_flags); return 0;
    case kToolDefinition: return ToolDefinition(command.tool);
    case kRawPartDefinition: return RawPartDefinition(command.raw_part);
    case kOptimisedMarker: OptimisedMarker(); return 0;
    case kNoThicknessMarker: NoThicknessMarker(); return 0;
    case kDwellMilliseconds: DwellMilliseconds(command.dwell_ms); return 0;
    case kSpindleState: SpindleState(command.spindle_state); return 0;
    case kDwellSeconds: DwellSeconds(command.dwell_s); return 0;
    case kWorkpieceOrigin: return WorkpieceOrigin(command.block);
    case kMachineHoming: return MachineHoming(command.block);
    case kControllerInitialisation: ControllerInitialisation(); return 0;
    // Nothing is written for an undefined code. A caller that wants to keep it can hand
    // command.Bytes() to Raw().
    default: return kErrUnknownCommand;
  }
}

}  // namespace kovrane::tlx
