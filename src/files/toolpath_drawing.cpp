// The loading walk's side of the display kernel.

#include "files/toolpath_drawing.h"

#include <cmath>


namespace kovrane::files {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The path is redrawn at 10000, 20000, 40000 moves and so on, so a long program costs only a few
// redraws.
constexpr long long kFirstRedraw = 10000;
constexpr double kDrillAngle = 118;
constexpr int kToolColourSlot = 10;  // settoolcolor's slot of tool n is n + 10

}  // namespace

// Two kernel kinds cover the profiles: a cutter differs only in its corner radius (0 flat, half
// the diameter for a ball end), a pointed tool in its tip diameter and included angle. The order
// of the values differs between the two, so keep to the lambdas.
KernelTool KernelToolFor(const tlx::ToolDefinition& tool) {
  const double diameter = tool.diameter_mm, height = tool.cutting_height_mm;
  const double usable = tool.max_usable_height_mm, angle = tool.angle_or_radius;
  auto cutter = [&](double corner_radius) {
    return KernelTool{kernel::kToolCutter, {diameter, corner_radius, height, usable}};
  };
  auto pointed = [&](double tip_diameter, double included_angle) {
    return KernelTool{kernel::kToolPointed, {diameter, tip_diameter, included_angle, height, usable}};
  };
  switch (tool.profile) {
    case tlx::kProfileCylindrical:
      return cutter(0);
    case tlx::kProfileCornerRadius:
      return cutter(angle);
    case tlx::kProfileHemispherical:
      return cutter(diameter / 2);
    case tlx::kProfileConical:
      return pointed(0, 2 * (90 - angle));
    // The tip is what the slope leaves of the diameter over the cutting height: diameter 20,
    // height 5 and angle 45 give 20 - 2 * 5 / 1 = 10. An angle of 0 would divide by a zero
    // tangent, hence the test. The included angle is twice the complement, here 90.
    case tlx::kProfileTruncatedCone:
      return pointed(angle > 0 ? diameter - 2 * height / std::tan(angle * kPi / 180) : 0,
                     2 * (90 - angle));
    case tlx::kProfileDrill:
      return pointed(0, kDrillAngle);
    default:
      return {};
  }
}

std::array<float, 6> RawPartBox(const tlx::RawPartDefinition& raw_part) {
  // The part spans -origin to size - origin on each machine axis; the display reverses Y (like
  // the moves, so that the box surrounds them) and Z (given downward already).
  const float x0 = -raw_part.origin_x_mm, y0 = -raw_part.origin_y_mm, z0 = -raw_part.origin_z_mm;
  // Negating Y swaps its ends, so the far side comes first to keep minimum before maximum: size
  // 100 with origin 10 spans -10 to 90 and is shown as -90 to 10.
  return {x0, -(raw_part.size_y_mm + y0), z0,
          raw_part.size_x_mm + x0, -y0, raw_part.size_z_mm + z0};
}

std::array<float, 6> PathBox(const std::array<double, 10>& extent) {
  constexpr double kMarginZ = 2;
  // Each half of the extent holds five values; a and c (3, 4, 8 and 9) are left out. The margin
  // gives even a flat path a box 4 mm high.
  return {static_cast<float>(extent[0]), static_cast<float>(extent[1]),
          static_cast<float>(extent[2] - kMarginZ), static_cast<float>(extent[5]),
          static_cast<float>(extent[6]), static_cast<float>(extent[7] + kMarginZ)};
}

void ToolpathDrawing::Clear() {
  kernel_.freebox(0);
  kernel_.clearstock();
  kernel_.clearlist(0);
  kernel_.redraw();
}

// Must come before the first Move: until then the redraw threshold is 0, which the count, raised
// before it is compared, never equals.
void ToolpathDrawing::Begin() {
  kernel_.clearlist(0);
  kernel_.putfile(4);
  moves_ = 0;
  redraw_at_ = kFirstRedraw;
}

void DefineKernelTool(kernel::Kernel& kernel, const tlx::ToolDefinition& tool) {
  const KernelTool shape = KernelToolFor(tool);
  if (shape.kind != 0) kernel.puttool(tool.tool_number, -1, shape.kind, shape.values);
  kernel.settoolcolor(tool.red, tool.green, tool.blue, tool.tool_number + kToolColourSlot);
}

void ToolpathDrawing::DefineTool(const tlx::ToolDefinition& tool) { DefineKernelTool(kernel_, tool); }

void ToolpathDrawing::RawPart(const tlx::RawPartDefinition& raw_part) {
  kernel_.setcolor(raw_part.red, raw_part.green, raw_part.blue);
}

void ToolpathDrawing::Move(int index, int tool, int code, double x, double y, double z) {
  kernel_.putmove(0, index, tool, code, static_cast<float>(x), static_cast<float>(-y),
                  static_cast<float>(-z));
  if (++moves_ == redraw_at_) {
    kernel_.fitview(0, 0);
    kernel_.redraw();
    redraw_at_ *= 2;
  }
}

void ToolpathDrawing::Finish(const std::array<float, 6>& box) {
  kernel_.putbox(box, 0);
  kernel_.fitview(0, 0);
  kernel_.centerview();
  kernel_.redraw();
}

}  // namespace kovrane::files
