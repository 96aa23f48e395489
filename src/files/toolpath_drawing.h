// What loading a program hands the display kernel: the toolpath cleared and begun again, each
// tool's shape by its profile and its colour, the raw part's colour, each move in the display's
// frame with a redraw whenever the number of points passes a threshold that doubles, and at the
// end the display box, the fitted views and the start of the path.
#pragma once

#include <array>
#include <vector>

#include "kernel/kernel.h"
#include "tlx/format.h"

namespace kovrane::files {

// The tool as the kernel takes it: puttool's kind and values, kind 0 when the profile has no
// shape (the colour is still given).
struct KernelTool {
  int kind = 0;
  std::vector<double> values;
};
KernelTool KernelToolFor(const tlx::ToolDefinition& tool);
// Gives the kernel the tool's shape (when its profile has one) and its colour.
void DefineKernelTool(kernel::Kernel& kernel, const tlx::ToolDefinition& tool);

// The box that shows the raw part in the display's frame: from minus its origin to its size
// minus its origin on each axis, Z counted downward from the origin.
std::array<float, 6> RawPartBox(const tlx::RawPartDefinition& raw_part);

// Without a raw part: the moves' extent as the display has it (min x, y, z, a, c, max x, y, z,
// a, c; Y and Z negated), with a margin of 2 mm above and below.
std::array<float, 6> PathBox(const std::array<double, 10>& extent);

class ToolpathDrawing {
 public:
  explicit ToolpathDrawing(kernel::Kernel& kernel) : kernel_(kernel) {}

  // Empties the kernel's toolpath, box and simulated stock (also what Stop machining does).
  void Clear();
  // Starts a new toolpath.
  void Begin();
  void DefineTool(const tlx::ToolDefinition& tool);
  void RawPart(const tlx::RawPartDefinition& raw_part);
  // A move to the machine point (x, y, z), mm: code 0 rapid, 1 feed. `index` is the point's
  // number in the program.
  void Move(int index, int tool, int code, double x, double y, double z);
  // Hands over the display box, fits, centres and redraws.
  void Finish(const std::array<float, 6>& box);
  // Closes the load, whatever its outcome.
  void End() { kernel_.endpath(); }

  long long moves() const { return moves_; }

 private:
  kernel::Kernel& kernel_;
  long long moves_ = 0;
  long long redraw_at_ = 0;
};

}  // namespace kovrane::files
