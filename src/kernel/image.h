// The kernel's off-screen image: what a window shows, drawn by the kernel and only copied to the
// screen by the window. Pixels are 8-bit red, green, blue, alpha in that byte order (a uint32 read
// on a little-endian machine is 0xAABBGGRR), rows from the top. Beside it, a depth buffer: the
// larger the value, the nearer the viewer; cleared to minus infinity.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace kovrane::kernel {

// One pixel from its components, alpha opaque.
constexpr std::uint32_t PackRgb(int red, int green, int blue) {
  return static_cast<std::uint32_t>(red & 0xff) | static_cast<std::uint32_t>(green & 0xff) << 8 |
         static_cast<std::uint32_t>(blue & 0xff) << 16 | 0xff000000u;
}
constexpr int RedOf(std::uint32_t pixel) { return pixel & 0xff; }
constexpr int GreenOf(std::uint32_t pixel) { return (pixel >> 8) & 0xff; }
constexpr int BlueOf(std::uint32_t pixel) { return (pixel >> 16) & 0xff; }

inline constexpr float kFarthest = -std::numeric_limits<float>::infinity();

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height, row by row from the top
  std::vector<float> depth;           // same size

  // Resizes (contents then undefined) and fills with `background`, depth cleared.
  void Reset(int new_width, int new_height, std::uint32_t background) {
    width = new_width;
    height = new_height;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    pixels.assign(count, background);
    depth.assign(count, kFarthest);
  }
  void Clear(std::uint32_t background) { Reset(width, height, background); }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace kovrane::kernel
