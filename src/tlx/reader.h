// The TLX reader: walks a program held in memory with the one cursor rule of the format (read
// the code, read exactly that code's operands, go on at the next byte) and hands out each
// command in typed form.
//
// The reader never reads outside the data it was given: a command cut off by the end of the
// data, or a length that runs past it, is kErrMalformed. An undefined code is not an error
// here: it comes out as a 1-byte command with `defined` false, and each consumer decides what
// it means for it (stop with error 3, warn and go on, ...). Reading ends after command 8, and
// whatever follows it is never looked at.
//
//   tlx::Reader reader(data, size);
//   tlx::Command command;
//   while (!reader.AtEnd()) {
//     if (const int error = reader.Next(&command)) return error;
//     ...
//   }
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tlx/format.h"

namespace kovrane::tlx {

// How command 9 is laid out. Loading and the listing read a G number before the axis block;
// the KVX1 library reads the axis block right after the code.
enum class PreparatoryLayout { kGNumberThenBlock, kBlockOnly };

struct ReaderOptions {
  PreparatoryLayout preparatory = PreparatoryLayout::kGNumberThenBlock;
};

namespace detail {

// Byte offset of each of the seven value slots of mask byte 1 behind the mask byte, for every
// mask; slot 7 holds the total. An absent slot points where the next value would be and is
// masked off.
struct SlotOffsets {
  std::uint8_t at[8];
};
constexpr std::array<SlotOffsets, 128> MakeSlotOffsets() {
  std::array<SlotOffsets, 128> table{};
  for (unsigned mask = 0; mask < 128; ++mask) {
    std::uint8_t at = 0;
    for (int position = 0; position < 7; ++position) {
      table[mask].at[position] = at;
      if ((mask >> (6 - position)) & 1) at = static_cast<std::uint8_t>(at + 4);
    }
    table[mask].at[7] = at;
  }
  return table;
}
inline constexpr std::array<SlotOffsets, 128> kSlotOffsets = MakeSlotOffsets();

}  // namespace detail

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, ReaderOptions options = {})
      : data_(data), size_(size), options_(options) {}
  explicit Reader(std::span<const std::uint8_t> data, ReaderOptions options = {})
      : Reader(data.data(), data.size(), options) {}

  // Reads the command at the cursor into *command and moves past it. Returns 0, or
  // kErrTooManyMaskFields / kErrMalformed with the cursor left on the faulty command (so
  // offset() tells where) and *command holding its code, offset and `defined` only. Called at
  // the end (AtEnd()), returns kErrMalformed.
  int Next(Command* command) {
    // Inline fast path for what makes up nearly all of a program: a move whose axis block has
    // one mask byte. Everything else, and every check failing here, goes the general way.
    if (size_ - offset_ >= kFastRoom && !ended_) {
      const std::uint8_t* const p = data_ + offset_;
      if (p[0] <= kArcCounterClockwise && !(p[1] & kMaskSecondByte)) {
        const std::size_t size = DecodeOneMaskBlock(p + 1, &command->block);
        command->code = p[0];
        command->defined = true;
        command->offset = offset_;
        command->size = size;
        command->bytes = p;
        offset_ += size;
        return 0;
      }
    }
    return NextGeneral(command);
  }

  // Calls visit(const Command&) for each command from the cursor to the end, stopping early
  // when `visit` returns non-zero (that value is returned) or at a read error (its code). The
  // same walk as a loop over Next(), with the cursor kept in a register: the fastest way over a
  // long program.
  template <typename Visit>
  int ForEach(Visit&& visit) {
    Command command;
    // Locals, not members: the byte-sized stores into `command` could otherwise alias them and
    // force a reload after each one.
    const std::uint8_t* const data = data_;
    const std::size_t end = size_;
    std::size_t at = offset_;
    while (at < end && !ended_) {
      const std::uint8_t* const p = data + at;
      if (end - at >= kFastRoom && p[0] <= kArcCounterClockwise &&
          !(p[1] & kMaskSecondByte)) {
        const std::size_t size = DecodeOneMaskBlock(p + 1, &command.block);
        command.code = p[0];
        command.defined = true;
        command.offset = at;
        command.size = size;
        command.bytes = p;
        at += size;
      } else {
        offset_ = at;
        if (const int error = NextGeneral(&command)) return error;
        at = offset_;
      }
      if (const int stop = visit(static_cast<const Command&>(command))) {
        offset_ = at;
        return stop;
      }
    }
    offset_ = at;
    return 0;
  }

  // True once command 8 has been read, or when every byte has been used.
  bool AtEnd() const { return ended_ || offset_ >= size_; }
  // Bytes consumed so far: the offset of the next command.
  std::size_t offset() const { return offset_; }
  std::size_t size() const { return size_; }
  // True when reading stopped at a command 8 (rather than at the last byte).
  bool ended_by_command_8() const { return ended_; }

 private:
  // Room for the largest one-mask-byte move (code, mask, 7 values): the fast path may then load
  // all seven value slots without looking past the data.
  static constexpr std::size_t kFastRoom = 2 + 7 * 4;

  // Decodes a block whose mask byte 1 (at `p`) has bit 7 clear, with at least 29 bytes at `p`;
  // returns the command's size (code included). Branch-free: the seven slots load side by side
  // (absent ones masked to 0), and the size comes from the table, so that the next command's
  // address does not wait for the values.
  static std::size_t DecodeOneMaskBlock(const std::uint8_t* p, AxisBlock* block) {
    const unsigned mask = p[0];
    const detail::SlotOffsets& offsets = detail::kSlotOffsets[mask];
    block->mask1 = p[0];
    block->mask2 = 0;
    for (int position = 0; position < 7; ++position) {
      const unsigned present = (mask >> (6 - position)) & 1;
      const std::uint32_t bits = LoadU32(p + 1 + offsets.at[position]) & (0u - present);
      block->values[static_cast<std::size_t>(position)] = std::bit_cast<float>(bits);
    }
    for (int position = 7; position < kFieldCount; ++position) {
      block->values[static_cast<std::size_t>(position)] = 0;
    }
    return 2 + static_cast<std::size_t>(offsets.at[7]);
  }

  int NextGeneral(Command* command);

  const std::uint8_t* data_;
  std::size_t size_;
  ReaderOptions options_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

// Decodes an axis block at `p` with `available` bytes behind it: fills *block and *size
// (mask bytes and values). Returns 0, kErrTooManyMaskFields or kErrMalformed. With
// `with_values` false only the mask bytes are read (command 253).
int ReadAxisBlock(const std::uint8_t* p, std::size_t available, bool with_values,
                  AxisBlock* block, std::size_t* size);

}  // namespace kovrane::tlx
