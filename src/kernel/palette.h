// The kernel's colours: a palette of 1024 entries in which each colour owns a ramp of
// consecutive shades, darkest first and the full colour last, so that shaded and depth-cued
// drawing picks a shade by index. A colour is named by a word or by "#rrggbb".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovrane::kernel {

inline constexpr int kPaletteSize = 1024;
// What an allocation returns when the palette is full or the name is not a colour.
inline constexpr int kFallbackColour = 1;

// "#%02x%02x%02x" of the three components.
std::string HexColourName(int red, int green, int blue);

// The value of shade `shade` (0 to shades - 1) of a component `value` in a ramp of `shades`.
int ShadeValue(int value, int shade, int shades);

class Palette {
 public:
  struct Colour {
    std::string name;  // at most 48 characters kept
    int red = 0, green = 0, blue = 0;
    int first_entry = 0;
    int shades = 0;
  };

  // Returns the colour's index: an existing colour of that name with at least `shades` shades,
  // else a new one; kFallbackColour when the palette would overflow or the name is not a colour
  // (reported through `report` as " erreur couleur " and the name).
  int Allocate(std::string_view name, int shades,
               const std::function<void(const std::string&)>& report);
  void Clear();

  int colour_count() const { return static_cast<int>(colours_.size()); }
  int entries_used() const { return entries_used_; }
  const Colour& colour(int index) const { return colours_[static_cast<std::size_t>(index)]; }
  // The colour's ramp; an unknown index gives the fallback colour's (or one black entry before
  // any colour exists).
  std::span<const std::uint32_t> Shades(int index) const;
  std::uint32_t Full(int index) const { return Shades(index).back(); }
  std::uint32_t entry(int i) const { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::uint32_t> entries_ = std::vector<std::uint32_t>(kPaletteSize, 0xff000000u);
  int entries_used_ = 0;
  std::vector<Colour> colours_;
};

}  // namespace kovrane::kernel
