// The kernel's simulation: the stock of a box as a height field sized to the window, cut link
// by link by the tool of the machine state, or the toolpath drawn link by link in wire.

#include <algorithm>
#include <cmath>

#include "kernel/kernel.h"

namespace kovrane::kernel {
namespace {

bool IsMove(const Record& record) {
  return record.type != kRecordStateChange && record.type != kRecordStartPoint;
}

// The field's point under the tool's tip: the field is seen from above, heights up (-z).
TipPoint ToField(const Point3& p) { return {p.x, p.y, -p.z}; }

}  // namespace

int Kernel::initsimul(int box_number, int window_slot, std::optional<PixelRect> fixed) {
  if (box_number < 0 || box_number >= kBoxCount || !boxes_[static_cast<std::size_t>(box_number)].defined) {
    return 1;
  }
  const Box& box = boxes_[static_cast<std::size_t>(box_number)];
  stock_ = HeightField();
  has_stock_ = false;
  stock_tool_ = -1;

  // About one cell a pixel: the box's size in the window's view (zoomed in, finer cells, up to
  // the field's cap), or the rectangle the caller gives.
  const double width_mm = box.max[0] - box.min[0], height_mm = box.max[1] - box.min[1];
  double width_px = 640, height_px = 480;
  Window* window = nullptr;
  if (window_slot >= 0 && window_slot < static_cast<int>(windows_.size())) {
    window = &windows_[static_cast<std::size_t>(window_slot)];
    width_px = width_mm * window->view.scale;
    height_px = height_mm * window->view.scale;
  }
  if (fixed) {
    width_px = fixed->right - fixed->left;
    height_px = fixed->bottom - fixed->top;
  }
  const auto pixels = [](double count) {
    return static_cast<int>(std::clamp(std::round(count), 1.0, 1e9));
  };
  const double cell = ChooseCellSize(width_mm, height_mm, pixels(width_px), pixels(height_px));
  if (const int error = stock_.Reset(box.min[0], box.min[1], box.max[0], box.max[1], -box.min[2], cell)) {
    return error;
  }
  has_stock_ = true;
  stock_floor_ = -box.max[2];
  walked_mm_ = 0;
  if (window) {
    window->realistic = true;
    window->show_tool = false;
    window->valid = false;
  }
  return 0;
}

void Kernel::FollowTool() {
  if (state_.tool == stock_tool_) return;
  stock_tool_ = state_.tool;
  const ToolSlot* tool = FindTool(state_.tool);
  // An unknown tool cuts nothing: the field is left without a tool.
  stock_.SetTool(tool ? tool->shape : ToolShape());
}

int Kernel::Walked(int channel_number, int link, double step_mm) {
  const Channel& channel = channels_[static_cast<std::size_t>(channel_number & 1)];
  const double length = channel.links[static_cast<std::size_t>(link)].length_mm;
  state_.length_mm += length;
  state_.link = link;
  cursor_ = link;
  walked_mm_ += length;
  if (step_mm > 0 && walked_mm_ < step_mm) return 0;
  walked_mm_ = 0;
  return 1;
}

int Kernel::simulink(int channel_number, int link, double step_mm) {
  const Channel& channel = channels_[static_cast<std::size_t>(channel_number & 1)];
  if (link < 0 || link >= channel.link_count()) return 1;
  Replay(channel_number, link - 1);
  for (int i = channel.links[static_cast<std::size_t>(link)].first_record; i < channel.LinkEnd(link); ++i) {
    const Record& record = channel.records[static_cast<std::size_t>(i)];
    const Point3 from = state_.position;
    const bool had_position = state_.has_position;
    ApplyRecord(record);
    if (has_stock_ && IsMove(record) && had_position) {
      FollowTool();
      stock_.Sweep(ToField(from), ToField(state_.position));
    }
  }
  if (Window* window = current()) {
    window->realistic = has_stock_;
    window->show_tool = true;
    window->valid = false;
  }
  return Walked(channel_number, link, step_mm);
}

int Kernel::drawlink(int channel_number, int link, double step_mm) {
  const Channel& channel = channels_[static_cast<std::size_t>(channel_number & 1)];
  if (link < 0 || link >= channel.link_count()) return 1;
  Window* window = current();
  Replay(channel_number, link - 1);
  if (window) {
    if (!window->valid || window->realistic) {
      // The image is due again (a new simulation, a resize): the boxes and the links walked.
      window->realistic = false;
      StartImage(*window);
      DrawEdges(*window);
      if (window->layers & kLayerPath) DrawWire(*window, channel_number, 0, link - 1);
      window->valid = true;
    }
    if (window->layers & kLayerPath) DrawWire(*window, channel_number, link, link);
  }
  for (int i = channel.links[static_cast<std::size_t>(link)].first_record; i < channel.LinkEnd(link); ++i) {
    ApplyRecord(channel.records[static_cast<std::size_t>(i)]);
  }
  return Walked(channel_number, link, step_mm);
}

void Kernel::drawtool() {
  Window* window = current();
  if (!window) return;
  window->show_tool = true;
  Present(*window);
}

}  // namespace kovrane::kernel
