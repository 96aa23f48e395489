// The kernel's two drawing primitives, a line and a filled triangle, depth-tested into an Image.
// A toolpath is millions of them, most a few pixels long, so each keeps its setup to a handful of
// operations and its inner loop free of divisions; neither allocates.
//
// Pixel (i, j) covers [i, i + 1) x [j, j + 1) and stands for its centre (i + 0.5, j + 0.5). A
// pixel is drawn when its interpolated depth is at least the stored one (larger = nearer), which
// then takes that depth. Points may lie anywhere: what falls outside the image is clipped, and a
// primitive with a coordinate that is not finite is skipped.
#pragma once

#include <cstdint>

#include "kernel/image.h"
#include "kernel/view.h"

namespace kovrane::kernel {

// One pixel per step along the longer of the two directions, from a's pixel to b's.
void DrawLine(Image& image, const ScreenPoint& a, const ScreenPoint& b, std::uint32_t colour);

// The pixels whose centre lies inside the triangle, either winding. A centre on an edge belongs
// to the triangle only when that edge is a top or a left one, so that triangles sharing an edge
// draw each pixel along it exactly once.
void FillTriangle(Image& image, const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c,
                  std::uint32_t colour);

}  // namespace kovrane::kernel
