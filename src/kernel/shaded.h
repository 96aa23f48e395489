// Shaded drawing of the realistic simulation: the cut stock and the tool as lit solids. Each
// triangle takes one shade of a colour's ramp (darkest first, the full colour last) by Lambert's
// law with a light fixed to the viewer's upper left, lighting both faces alike, above an ambient
// floor so that no face turns black.
#pragma once

#include <cstdint>
#include <span>

#include "kernel/height_field.h"
#include "kernel/image.h"
#include "kernel/view.h"

namespace kovrane::kernel {

// The stock: the field's surface, two triangles per square of four neighbouring cell centres
// (the border ones moved out to the field's edges, where the stock ends), its four sides down to
// `floor_height` and its bottom. Heights grow upward, toward -z. Nothing for fewer than two
// columns or rows, or no shade.
void DrawHeightField(Image& image, const View& view, const HeightField& field,
                     double floor_height, std::span<const std::uint32_t> shades);

// A tool standing on `tip`, its axis toward -z: its cutting profile out to the diameter, a
// cylinder up to `cutting_height_mm` above the tip, then the shank, shaded on the lower two
// thirds of the ramp to stand apart, up to `holder_height_mm`, closed on top. A cutting height of
// 0 or below the profile's own height becomes the profile's height plus three diameters; a holder
// height of 0 or below the cutting height, the cutting height plus three diameters. An invalid
// tool draws nothing.
void DrawTool(Image& image, const View& view, const ToolShape& tool, double cutting_height_mm,
              double holder_height_mm, const Point3& tip, std::span<const std::uint32_t> shades);

}  // namespace kovrane::kernel
