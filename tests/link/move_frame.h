// A move frame read back the way the board reads it: the mask, then one field per mask bit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kovrane::link {

struct MoveFields {
  std::uint8_t mask = 0;
  std::array<std::int64_t, 8> field{};  // by mask bit; targets and feeds as sent
  int length = 0;                       // bytes, the checksum included
  bool has(int bit) const { return (mask >> bit) & 1; }
  double mm(int bit) const { return static_cast<double>(field[bit]) / (1 << 19); }
};

inline MoveFields DecodeMove(const std::uint8_t* bytes) {
  MoveFields move;
  move.mask = bytes[1];
  int at = 2;
  for (int bit = 0; bit < 8; ++bit) {
    if (!move.has(bit)) continue;
    const int width = bit < 6 ? 4 : 2;
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
    move.field[bit] = bit < 6 && bit != 4 ? static_cast<std::int32_t>(value)
                                          : static_cast<std::int64_t>(value);
    at += width;
  }
  move.length = at + 1;
  return move;
}

inline MoveFields DecodeMove(const std::vector<std::uint8_t>& bytes) {
  return DecodeMove(bytes.data());
}

}  // namespace kovrane::link
