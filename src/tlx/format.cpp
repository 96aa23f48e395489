// The axis block's mask arithmetic and the catalogue of defined codes.
#include "tlx/format.h"

#include <bit>

namespace kovrane::tlx {
namespace {

// Stops the build if the two order tables cease to be inverses. For example, R is field 9 and
// stands at position 6 in both.
static_assert([] {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kBlockPosition[kBlockOrder[i]] != i) return false;
  }
  return true;
}());

// Built at compile time, so IsDefined() is one lookup that a byte can't overrun. The reader's
// switch sets `defined` without consulting this list, so a new code has to be added in both
// places.
constexpr std::array<bool, 256> DefinedCodes() {
  std::array<bool, 256> defined{};
  for (int code : {0,  1,  2,  3,  4,  5,   6,   7,   8,   9,   10,  11,  13,  14,  15,
                   16, 18, 19, 20, 100, 101, 200, 201, 249, 250, 251, 252, 253, 254}) {
    defined[code] = true;
  }
  return defined;
}
constexpr std::array<bool, 256> kDefined = DefinedCodes();

}  // namespace

bool IsDefined(std::uint8_t code) { return kDefined[code]; }

// Position 0 is bit 13 of PresentBits(). R, at position 6, is tested with a shift of 7.
bool AxisBlock::Has(Field field) const {
  return (PresentBits() >> (13 - kBlockPosition[field])) & 1;
}

// R (position 6) sets bit 0 of mask byte 1; I (position 10) sets bit 3 of mask byte 2. Setting a
// present field again only replaces its value.
void AxisBlock::Set(Field field, float value) {
  const int position = kBlockPosition[field];
  if (position < 7) {
    mask1 = static_cast<std::uint8_t>(mask1 | (1 << (6 - position)));
  } else {
    // While bit 7 is clear, mask2 is ignored and may hold leftover bits. They must go before the
    // bit makes them count.
    if (!(mask1 & kMaskSecondByte)) mask2 = 0;
    mask1 = static_cast<std::uint8_t>(mask1 | kMaskSecondByte);
    mask2 = static_cast<std::uint8_t>(mask2 | (1 << (13 - position)));
  }
  values[position] = value;
}

void AxisBlock::Remove(Field field) {
  const int position = kBlockPosition[field];
  if (position < 7) {
    mask1 = static_cast<std::uint8_t>(mask1 & ~(1 << (6 - position)));
  } else if (mask1 & kMaskSecondByte) {
    mask2 = static_cast<std::uint8_t>(mask2 & ~(1 << (13 - position)));
    // A second mask byte with no field left is dropped, so that writing stays minimal.
    if ((mask2 & 0x7F) == 0) {
      mask1 = static_cast<std::uint8_t>(mask1 & ~kMaskSecondByte);
      mask2 = 0;
    }
  }
  // Get() doesn't test the mask, so the slot itself has to return to 0.
  values[position] = 0;
}

int AxisBlock::Count() const { return std::popcount(static_cast<unsigned>(PresentBits())); }

std::size_t AxisBlock::EncodedSize() const {
  return 1 + ((mask1 & kMaskSecondByte) ? 1 : 0) + 4 * static_cast<std::size_t>(Count());
}

// Point 2 takes X from bytes 16 to 19 and Y from bytes 20 to 23.
Point Command::SeriesPoint(int index) const {
  const std::uint8_t* p = data.data() + 8 * static_cast<std::size_t>(index);
  return {LoadF32(p), LoadF32(p + 4)};
}

}  // namespace kovrane::tlx
