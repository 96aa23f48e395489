// Colour allocation with shade ramps.

#include "kernel/palette.h"

#include <array>
#include <cstdio>

#include "kernel/image.h"

namespace kovrane::kernel {
namespace {

// Turns a colour name and a shade count into a run of consecutive palette entries. Allocate looks
// for a ramp it can reuse, then parses the name, writes one packed entry per shade from
// entries_used_ on and records the colour. Shades maps the returned index back to that run. Ramps
// are only appended, so a colour's first_entry holds until Clear.
struct NamedColour {
  const char* word;
  int red, green, blue;
};
// "red" is the rapid moves' colour and must be known.
constexpr std::array<NamedColour, 10> kWords{{
    {"white", 255, 255, 255},
    {"red", 255, 0, 0},
    {"green", 0, 255, 0},
    {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0},
    {"orange", 255, 128, 0},
    {"magenta", 255, 0, 255},
    {"cyan", 0, 255, 255},
    {"grey", 128, 128, 128},
    {"black", 0, 0, 0},
}};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Words match in lower case only, hex digits in either case. The outputs are written only on
// success.
bool ParseColourName(std::string_view name, int* red, int* green, int* blue) {
  for (const NamedColour& word : kWords) {
    if (name == word.word) {
      *red = word.red;
      *green = word.green;
      *blue = word.blue;
      return true;
    }
  }
  if (name.size() != 7 || name[0] != '#') return false;
  int values[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(name[1 + 2 * i]), low = HexDigit(name[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    // For "#ff8000", i = 1 reads "80": 8 * 16 + 0 = 128.
    values[i] = high * 16 + low;
  }
  *red = values[0];
  *green = values[1];
  *blue = values[2];
  return true;
}

}  // namespace

std::string HexColourName(int red, int green, int blue) {
  char text[16];
  // The masks hold each component to two digits, so 256 prints as 00.
  std::snprintf(text, sizeof text, "#%02x%02x%02x", red & 0xff, green & 0xff, blue & 0xff);
  return text;
}

// Blends from a tenth of the value up to all of it. For 200 in 4 shades, shade 0 is 15 + 50 = 65
// and shade 3 is 0 + 200.
int ShadeValue(int value, int shade, int shades) {
  return static_cast<int>(value * 0.1 * (shades - 1 - shade) / shades + value * (shade + 1) / shades);
}

int Palette::Allocate(std::string_view name, int shades,
                      const std::function<void(const std::string&)>& report) {
  if (shades < 1) shades = 1;
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    // A longer ramp serves a smaller request; a larger request adds a second colour of the same
    // name.
    if (colours_[i].name == name && colours_[i].shades >= shades) return static_cast<int>(i);
  }
  // Tested after the search, so existing colours are still found in a full palette, and before
  // parsing, so nothing is reported here.
  if (entries_used_ + shades > kPaletteSize) return kFallbackColour;
  Colour colour;
  if (!ParseColourName(name, &colour.red, &colour.green, &colour.blue)) {
    if (report) report(" erreur couleur " + std::string(name));
    return kFallbackColour;
  }
  colour.name = std::string(name.substr(0, 48));
  colour.first_entry = entries_used_;
  colour.shades = shades;
  for (int j = 0; j < shades; ++j) {
    entries_[static_cast<std::size_t>(entries_used_ + j)] =
        PackRgb(ShadeValue(colour.red, j, shades), ShadeValue(colour.green, j, shades),
                ShadeValue(colour.blue, j, shades));
  }
  entries_used_ += shades;
  colours_.push_back(std::move(colour));
  return static_cast<int>(colours_.size()) - 1;
}

// Indices returned earlier lose their meaning, as numbering restarts at 0.
void Palette::Clear() {
  entries_.assign(kPaletteSize, 0xff000000u);
  entries_used_ = 0;
  colours_.clear();
}

std::span<const std::uint32_t> Palette::Shades(int index) const {
  if (index < 0 || index >= colour_count()) {
    // The fallback index needs two colours; until then entry 0 alone keeps the span non-empty for
    // Full.
    if (colours_.size() <= static_cast<std::size_t>(kFallbackColour)) return {entries_.data(), 1};
    index = kFallbackColour;
  }
  const Colour& colour = colours_[static_cast<std::size_t>(index)];
  return {entries_.data() + colour.first_entry, static_cast<std::size_t>(colour.shades)};
}

}  // namespace kovrane::kernel
