// The loading walk's side of the display kernel.

#include "files/toolpath_drawing.h"

#include <algorithm>
#include <cmath>

#include "shell/error_codes.h"
#include "tlx/reader.h"

namespace kovrane::files {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long long kFirstRedraw = 10000;
constexpr double kDrillAngle = 118;
constexpr int kToolColourSlot = 10;  // settoolcolor's slot of tool n is n + 10

}  // namespace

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
  return {x0, -(raw_part.size_y_mm + y0), z0,
          raw_part.size_x_mm + x0, -y0, raw_part.size_z_mm + z0};
}

std::array<float, 6> PathBox(const std::array<double, 6>& extent) {
  constexpr double kMarginZ = 2;
  return {static_cast<float>(extent[0]), static_cast<float>(-extent[4]),
          static_cast<float>(-extent[5] - kMarginZ), static_cast<float>(extent[3]),
          static_cast<float>(-extent[1]), static_cast<float>(-extent[2] + kMarginZ)};
}

void ToolpathDrawing::Clear() {
  kernel_.freebox(0);
  kernel_.clearstock();
  kernel_.clearlist(0);
  kernel_.redraw();
}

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
  const double point[3] = {x, y, z};
  for (int axis = 0; axis < 3; ++axis) {
    extent_[static_cast<std::size_t>(axis)] =
        moves_ ? std::min(extent_[static_cast<std::size_t>(axis)], point[axis]) : point[axis];
    extent_[static_cast<std::size_t>(axis) + 3] =
        moves_ ? std::max(extent_[static_cast<std::size_t>(axis) + 3], point[axis]) : point[axis];
  }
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

bool ToolpathDrawing::Extent(std::array<double, 6>* extent) const {
  if (moves_ == 0) return false;
  *extent = extent_;
  return true;
}

int DrawTlxProgram(std::span<const std::uint8_t> bytes, ToolpathDrawing* drawing,
                   std::optional<tlx::RawPartDefinition>* raw_part) {
  tlx::Reader reader(bytes.data(), bytes.size());
  double position[3] = {0, 0, 0};
  int tool = 0;
  int index = 0;
  return reader.ForEach([&](const tlx::Command& command) {
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
        for (int axis = 0; axis < 3; ++axis) {
          const auto field = static_cast<tlx::Field>(axis);
          if (command.block.Has(field)) position[axis] = command.block.Get(field);
        }
        drawing->Move(index++, tool, command.code, position[0], position[1], position[2]);
        return 0;
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
        return err::kArcInFile;
      case tlx::kToolSelection:
        tool = command.tool_number & 0xff;
        return 0;
      case tlx::kToolDefinition:
        drawing->DefineTool(command.tool);
        return 0;
      case tlx::kRawPartDefinition:
        drawing->RawPart(command.raw_part);
        *raw_part = command.raw_part;
        return 0;
      default:
        return 0;
    }
  });
}

}  // namespace kovrane::files
