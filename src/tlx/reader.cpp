// The cursor rule of the TLX format. Every length is checked against the bytes left before it
// is used, so that no input, however malformed, makes the reader look past its data.
#include "tlx/reader.h"

#include <bit>

namespace kovrane::tlx {

// Mask byte 0x60 means X and Y: two bits are present, so 8 value bytes follow and *size becomes 9.
// *size is written only on success.
int ReadAxisBlock(const std::uint8_t* p, std::size_t available, bool with_values,
                  AxisBlock* block, std::size_t* size) {
  if (available < 1) return kErrMalformed;
  const std::uint8_t mask1 = p[0];
  std::uint8_t mask2 = 0;
  std::size_t used = 1;
  if (mask1 & kMaskSecondByte) {
    if (available < 2) return kErrMalformed;
    mask2 = p[1];
    used = 2;
    // The mask errors return before *block is touched. A shortage of values is found later, when
    // the masks are already stored and the values zeroed.
    if (mask2 & 0x80) return kErrTooManyMaskFields;
  }
  block->mask1 = mask1;
  block->mask2 = mask2;
  // Callers reuse one Command for many reads, so values from an earlier block must not show
  // through as absent fields.
  block->values = {};
  if (with_values) {
    unsigned bits = block->PresentBits();
    const std::size_t value_bytes = 4 * static_cast<std::size_t>(std::popcount(bits));
    // `used` never exceeds `available` here, so the subtraction can't wrap.
    if (available - used < value_bytes) return kErrMalformed;
    const std::uint8_t* value = p + used;
    // Highest bit first: bit 13 is X, the first value of the block.
    while (bits) {
      const int bit = std::bit_width(bits) - 1;
      // Bit 13 fills slot 0 and bit 7 fills slot 6, which is R. The file holds no gaps for absent
      // fields, so `value` advances only for present ones.
      block->values[13 - bit] = LoadF32(value);
      value += 4;
      bits &= ~(1u << bit);
    }
    used += value_bytes;
  }
  *size = used;
  return 0;
}

// Handles every command the inline fast path declines, including moves near the end of the data.
// The cursor and command->size change only after the switch, so an error return leaves the cursor
// on the faulty command.
int Reader::NextGeneral(Command* command) {
  if (AtEnd()) return kErrMalformed;
  const std::size_t at = offset_;
  const std::uint8_t* const p = data_ + at;
  const std::uint8_t* const q = p + 1;     // the operands
  // AtEnd() has ruled out an empty remainder, so this is at least 0 and can't wrap.
  const std::size_t left = size_ - at - 1;  // bytes after the code
  command->code = p[0];
  command->offset = at;
  command->bytes = p;
  command->defined = true;

  std::size_t operands = 0;
  auto need = [&](std::size_t bytes) { return left >= bytes; };
  switch (p[0]) {
    case kRapidMove:
    case kFeedMove:
    case kArcClockwise:
    case kArcCounterClockwise:
    case kWorkpieceOrigin:
      if (const int error = ReadAxisBlock(q, left, true, &command->block, &operands)) {
        return error;
      }
      break;
    case kComment:
    case kProgramText: {
      // need(1) must come first: with nothing left, `left - 1` would wrap to a huge value and q[0]
      // would lie outside the data.
      if (!need(1) || left - 1 < q[0]) return kErrMalformed;
      command->text = {reinterpret_cast<const char*>(q + 1), q[0]};
      operands = 1 + q[0];
      break;
    }
    case kFeedRate:
      if (!need(4)) return kErrMalformed;
      command->feed_mm_min = LoadF32(q);
      operands = 4;
      break;
    case kSpindleSpeed:
      if (!need(2)) return kErrMalformed;
      command->speed_rev_min = LoadU16(q);
      operands = 2;
      break;
    case kToolSelection:
      if (!need(2)) return kErrMalformed;
      command->tool_number = LoadU16(q);
      operands = 2;
      break;
    case kEndOfProgram:
      // From here AtEnd() is true even if bytes follow, and a further call returns kErrMalformed.
      ended_ = true;
      break;
    case kPreparatoryFunction: {
      std::size_t g_bytes = 0;
      // Under kBlockOnly nothing below assigns the G number, and one from an earlier command would
      // otherwise remain.
      command->g_number = 0;
      if (options_.preparatory == PreparatoryLayout::kGNumberThenBlock) {
        if (!need(2)) return kErrMalformed;
        command->g_number = LoadU16(q);
        g_bytes = 2;
      }
      std::size_t block_bytes = 0;
      // The block starts after the G number when there is one. need(2) has already covered those
      // bytes, so `left - g_bytes` can't wrap.
      if (const int error =
              ReadAxisBlock(q + g_bytes, left - g_bytes, true, &command->block, &block_bytes)) {
        return error;
      }
      operands = g_bytes + block_bytes;
      break;
    }
    case kAuxiliaryFunction:
      if (!need(2)) return kErrMalformed;
      command->m_number = LoadU16(q);
      operands = 2;
      break;
    case kPointSeries: {
      if (!need(1)) return kErrMalformed;
      // The count is one byte, so this is at most 255 * 8 = 2040. The points stay as raw bytes,
      // and SeriesPoint() decodes them on request.
      const std::size_t bytes = 8 * static_cast<std::size_t>(q[0]);
      if (left - 1 < bytes) return kErrMalformed;
      command->point_count = q[0];
      command->data = {q + 1, bytes};
      operands = 1 + bytes;
      break;
    }
    case kLabel:
      if (!need(4)) return kErrMalformed;
      command->block_number = LoadU16(q);
      command->sub_block_number = LoadU16(q + 2);
      operands = 4;
      break;
    case kNonStopStart:
    case kNonStopEnd:
    case kOptimisedMarker:
    case kNoThicknessMarker:
    case kControllerInitialisation:
      break;
    case kDataBlock: {
      if (!need(2)) return kErrMalformed;
      const std::size_t bytes = LoadU16(q);
      if (left - 2 < bytes) return kErrMalformed;
      command->data = {q + 2, bytes};
      operands = 2 + bytes;
      break;
    }
    case kPartProgramNumber:
      if (!need(4)) return kErrMalformed;
      // Keeps the bit pattern, so FF FF FF FF reads as -1.
      command->program_number = std::bit_cast<std::int32_t>(LoadU32(q));
      operands = 4;
      break;
    case kReturnToOrigin:
      if (!need(1)) return kErrMalformed;
      command->axis_flags = q[0];
      operands = 1;
      break;
    case kToolDefinition: {
      // The minimum length protects both the fixed loads below and the label length, which would
      // wrap if L were under 21. With L = 25 the label has 4 bytes and the whole command 27.
      if (!need(1) || left - 1 < q[0] || q[0] < kToolDefinitionFixedBytes) return kErrMalformed;
      const std::uint8_t* f = q + 1;
      ToolDefinition& tool = command->tool;
      tool.tool_number = f[0];
      tool.red = f[1];
      tool.green = f[2];
      tool.blue = f[3];
      tool.profile = f[4];
      tool.diameter_mm = LoadF32(f + 5);
      tool.cutting_height_mm = LoadF32(f + 9);
      tool.max_usable_height_mm = LoadF32(f + 13);
      tool.angle_or_radius = LoadF32(f + 17);
      tool.label = {reinterpret_cast<const char*>(f + 21), q[0] - kToolDefinitionFixedBytes};
      operands = 1 + q[0];
      break;
    }
    case kRawPartDefinition: {
      // L = 27 is the smallest accepted length and gives an empty label.
      if (!need(1) || left - 1 < q[0] || q[0] < kRawPartDefinitionFixedBytes) {
        return kErrMalformed;
      }
      const std::uint8_t* f = q + 1;
      RawPartDefinition& part = command->raw_part;
      part.red = f[0];
      part.green = f[1];
      part.blue = f[2];
      part.size_x_mm = LoadF32(f + 3);
      part.size_y_mm = LoadF32(f + 7);
      part.size_z_mm = LoadF32(f + 11);
      part.origin_x_mm = LoadF32(f + 15);
      part.origin_y_mm = LoadF32(f + 19);
      part.origin_z_mm = LoadF32(f + 23);
      part.label = {reinterpret_cast<const char*>(f + 27), q[0] - kRawPartDefinitionFixedBytes};
      operands = 1 + q[0];
      break;
    }
    case kDwellMilliseconds:
      if (!need(2)) return kErrMalformed;
      command->dwell_ms = LoadU16(q);
      operands = 2;
      break;
    case kSpindleState:
      if (!need(1)) return kErrMalformed;
      command->spindle_state = q[0];
      operands = 1;
      break;
    case kDwellSeconds:
      if (!need(1)) return kErrMalformed;
      command->dwell_s = q[0];
      operands = 1;
      break;
    case kMachineHoming:
      // Only the masks are stored and every value becomes 0, so `operands` is 1 or 2.
      if (const int error = ReadAxisBlock(q, left, false, &command->block, &operands)) {
        return error;
      }
      break;
    default:
      // `operands` stays 0, so the command is 1 byte long and the next byte is taken as a code.
      command->defined = false;  // 12, 17 and every code outside the catalogue
      break;
  }
  // A move with mask 0x60 has 9 operand bytes, so its size is 10 and the cursor lands on the next
  // code.
  command->size = 1 + operands;
  offset_ = at + command->size;
  return 0;
}

}  // namespace kovrane::tlx
