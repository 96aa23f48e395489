// The kernel's views and windows: fitting, zooming and turning the view of the current window,
// and drawing the display list (or the simulated stock) into the window's image.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "kernel/kernel.h"
#include "kernel/raster.h"
#include "kernel/shaded.h"

namespace kovrane::kernel {
namespace {

// Changes to a view, layer or scheme apply to the current window and clear its valid flag; the
// image is rebuilt later, when Present finds the flag down and calls Render. A view is a rotation,
// a scale in pixels per mm and a pixel offset: fitting solves the last two for a given rotation,
// while zooming, panning and turning adjust them and mark the view as the user's, so that fitview
// stops refitting it. Render lays down background and axes, then stock or wire, then box edges.
// Present adds the tool on a copy and hands the result to the window's presenter.
constexpr double kPi = 3.14159265358979323846;
// The part of the window a fitted model fills.
constexpr double kFitFill = 0.9;
constexpr double kLargestScale = 1000;  // pixels per mm, for a model that is a single point
// The farthest lines of the wire drawing are drawn at this fraction of their colour's ramp.
constexpr double kFarthestShade = 0.45;
// The machine's volume is drawn in this fraction of the axes' colour's ramp, to stand back.
constexpr double kMachineShade = 0.5;
// The axes' trihedron: its corner's side, the axes' and the letters' sizes, in pixels.
constexpr int kTrihedronRoom = 100;
constexpr double kAxisLength = 28;
constexpr double kLetterSize = 6;

// A colour as a scheme shows it.
void Recolour(int scheme, int* red, int* green, int* blue) {
  // The pointers let one loop change all three channels in place. In the contrast scheme (200, 90,
  // 30) becomes (255, 0, 0), since 96 is the lowest value that counts as lit.
  for (int* value : {red, green, blue}) {
    if (scheme == kSchemeLight) *value /= 2;  // what reads on white
    if (scheme == kSchemeContrast) *value = *value >= 96 ? 255 : 0;
  }
  // A dark colour such as (50, 50, 50) has just lost all its channels and would vanish on the
  // contrast scheme's black background, so it turns white.
  if (scheme == kSchemeContrast && *red + *green + *blue == 0) *red = *green = *blue = 255;
}

}  // namespace

// The current window is kept as an index, not a pointer, because setwindow may grow windows_ and
// move its elements. For the same reason the pointer returned here must not be held across a call
// that adds a window.
Kernel::Window* Kernel::current() {
  if (current_window_ < 0 || current_window_ >= static_cast<int>(windows_.size())) return nullptr;
  return &windows_[static_cast<std::size_t>(current_window_)];
}

const View* Kernel::current_view() const {
  if (current_window_ < 0) return nullptr;
  return &windows_[static_cast<std::size_t>(current_window_)].view;
}

int Kernel::view_number() const {
  if (current_window_ < 0) return kNoStandardView;
  return windows_[static_cast<std::size_t>(current_window_)].view_number;
}

// While the tool is shown this is the frame, which Present fills; changes made since the last
// Present are not in it yet.
const Image* Kernel::image() const {
  if (current_window_ < 0) return nullptr;
  const Window& window = windows_[static_cast<std::size_t>(current_window_)];
  return window.show_tool ? &window.frame : &window.image;
}

// Joins the extents of the channels and the defined boxes. With neither, it returns false and
// leaves min and max as the caller set them, which FitView relies on for its default cube.
bool Kernel::ModelExtent(float min[3], float max[3]) const {
  bool any = false;
  auto add = [&](const float low[3], const float high[3]) {
    for (int axis = 0; axis < 3; ++axis) {
      // The first extent added replaces whatever the caller had in min and max; later ones widen
      // it. Without this the caller's defaults would count as part of the model.
      min[axis] = any ? std::min(min[axis], low[axis]) : low[axis];
      max[axis] = any ? std::max(max[axis], high[axis]) : high[axis];
    }
    any = true;
  };
  for (const Channel& channel : channels_) {
    if (channel.has_extent) add(channel.min, channel.max);
  }
  for (const Box& box : boxes_) {
    if (box.defined) add(box.min, box.max);
  }
  return any;
}

void Kernel::FitView(View* view, const Window& window) const {
  float min[3] = {-50, -50, -50}, max[3] = {50, 50, 50};
  ModelExtent(min, max);
  FitView(view, window, min, max);
}

// Fits the box under the view's present rotation, which it leaves alone: the eight corners are
// turned into view space and their bounds there give the scale and the offsets.
void Kernel::FitView(View* view, const Window& window, const float min[3], const float max[3]) const {
  const auto& r = view->rotation;
  double u_low = INFINITY, u_high = -INFINITY, w_low = INFINITY, w_high = -INFINITY;
  for (int i = 0; i < 8; ++i) {
    const Point3 p = BoxCorner(min, max, i);
    const double u = r[0] * p.x + r[1] * p.y + r[2] * p.z;
    const double w = r[3] * p.x + r[4] * p.y + r[5] * p.z;
    u_low = std::min(u_low, u);
    u_high = std::max(u_high, u);
    w_low = std::min(w_low, w);
    w_high = std::max(w_high, w);
  }
  // The tighter direction decides. A box that spans 100 mm both ways in a 640 by 480 window allows
  // 5.76 across and 4.32 down, so the scale is 4.32. A direction with no extent sets no limit,
  // which also avoids dividing by zero.
  double scale = kLargestScale;
  if (u_high - u_low > 1e-9) scale = std::min(scale, kFitFill * window.width / (u_high - u_low));
  if (w_high - w_low > 1e-9) scale = std::min(scale, kFitFill * window.height / (w_high - w_low));
  view->scale = static_cast<float>(scale);
  // The middle of the turned box goes to the middle of the window. The signs differ because pixel
  // rows count downwards while the view's vertical axis points up.
  view->x_offset = static_cast<float>(window.width / 2.0 - scale * (u_low + u_high) / 2);
  view->y_offset = static_cast<float>(window.height / 2.0 + scale * (w_low + w_high) / 2);
}

void Kernel::FitStandardViews(const Window& window) {
  for (View& view : standard_views_) FitView(&view, window);
}

// -- windows --

void Kernel::setwindow(WindowHandle handle, int width, int height, int mode) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [handle](const Window& window) { return window.handle == handle; });
  const bool created = found == windows_.end();
  if (created) {
    windows_.emplace_back();
    found = windows_.end() - 1;
    found->handle = handle;
  }
  // Taken only after emplace_back, which may move the windows and would leave an earlier reference
  // dangling.
  Window& window = *found;
  const int dx = created ? 0 : (width - window.width) / 2;
  const int dy = created ? 0 : (height - window.height) / 2;
  window.width = width;
  window.height = height;
  window.image.Reset(width, height, Background(window));
  window.valid = false;
  // Must come before fitview below, which works on the current window.
  current_window_ = static_cast<int>(found - windows_.begin());
  // A new window starts on the fitted ISO view whatever the mode: it has no view of its own.
  if (mode == 1 || mode == 3 || created) {
    window.view = standard_views_[kViewIso];
    window.view_number = kViewIso;
    fitview(dx, dy);
  }
}

bool Kernel::selectwindow(WindowHandle handle) {
  const int slot = window_slot(handle);
  if (slot < 0) return false;
  current_window_ = slot;
  return true;
}

int Kernel::window_slot(WindowHandle handle) const {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].handle == handle) return static_cast<int>(i);
  }
  return -1;
}

// setwindow keeps one slot per handle, so the presenter is moved from at most once. An unknown
// handle changes nothing.
void Kernel::SetPresenter(WindowHandle handle, Presenter presenter) {
  for (Window& window : windows_) {
    if (window.handle == handle) window.presenter = std::move(presenter);
  }
}

// Renders only when the image is out of date, so showing the tool at a new position costs a copy
// of the image and the drawing of the tool, not a new drawing of stock and path.
void Kernel::Present(Window& window) {
  if (!window.valid) Render(window);
  const Image* shown = &window.image;
  if (window.show_tool) {
    // The tool goes on this copy; drawn into the image itself, it would leave a trail of its
    // earlier positions.
    window.frame = window.image;
    const ToolSlot* tool = FindTool(state_.tool);
    if (tool && state_.has_position && (window.layers & kLayerTool)) {
      DrawTool(window.frame, window.view, tool->shape, tool->cutting_height_mm,
               tool->usable_height_mm, state_.position,
               Shades(window, tool->colour >= 0 ? tool->colour : workpiece_colour_));
    }
    shown = &window.frame;
  }
  if (window.presenter) window.presenter(*shown);
}

void Kernel::copywindow() {
  if (Window* window = current()) Present(*window);
}

void Kernel::redraw() {
  Window* window = current();
  if (!window) return;
  window->valid = false;
  Present(*window);
}

// -- views --

void Kernel::stdview(int view) {
  Window* window = current();
  if (!window || view < 0 || view >= kStandardViewCount) return;
  window->view = standard_views_[static_cast<std::size_t>(view)];
  window->view_number = view;
  window->show_machine = false;
  window->valid = false;
}

void Kernel::fitview(int dx, int dy) {
  Window* window = current();
  if (!window) return;
  // The standard views are refitted even when the window's own view is the user's, so that a later
  // stdview suits the current size and model.
  FitStandardViews(*window);
  if (window->view.fit_mode == FitMode::kAutomatic) {
    FitView(&window->view, *window);
    window->show_machine = false;
  } else {
    // A view set by the user keeps its scale and only shifts by the pixels given.
    window->view.x_offset += static_cast<float>(dx);
    window->view.y_offset += static_cast<float>(dy);
  }
  window->valid = false;
}

// Enlarges the dragged rectangle to the window. Its corners may come in any order, and one under 4
// pixels on either side is ignored as too small to be a drag.
void Kernel::zoomwindow(int x1, int y1, int x2, int y2) {
  Window* window = current();
  if (!window) return;
  const int width = std::abs(x2 - x1), height = std::abs(y2 - y1);
  if (width < 4 || height < 4) return;
  // The smaller ratio keeps the whole rectangle in sight: 160 by 160 pixels in a 640 by 480 window
  // give 3, not 4.
  double factor = std::min(static_cast<double>(window->width) / width,
                           static_cast<double>(window->height) / height);
  const bool sketch = current_window_ == 1;
  // The second window zooms by whole factors only: 2.7 becomes 2, and 0.4 becomes 1/3, both
  // rounded towards showing more. Its offsets are cut to whole pixels below.
  if (sketch) factor = factor >= 1 ? std::floor(factor) : 1 / std::ceil(1 / factor);
  View& view = window->view;
  view.fit_mode = FitMode::kUser;
  window->view_number = kNoStandardView;
  const int centre_x = (x1 + x2) / 2, centre_y = (y1 + y2) / 2;
  // Scales the offset about the rectangle's centre, then moves that centre to mid-window. With
  // factor 4, offset 100, centre 280 and width 640 the new offset is -400, and the point that was
  // on pixel 280 lands on 4 * 180 - 400 = 320.
  double x_offset = factor * (view.x_offset - centre_x) + window->width / 2.0;
  double y_offset = factor * (view.y_offset - centre_y) + window->height / 2.0;
  if (sketch) {
    x_offset = std::trunc(x_offset);
    y_offset = std::trunc(y_offset);
  }
  view.scale = static_cast<float>(view.scale * factor);
  view.x_offset = static_cast<float>(x_offset);
  view.y_offset = static_cast<float>(y_offset);
  window->valid = false;
}

void Kernel::zoomview(double factor, std::optional<double> about_x, std::optional<double> about_y) {
  Window* window = current();
  // Written as a negation so that a NaN factor is refused too; it would otherwise spoil the scale
  // and both offsets for good.
  if (!window || !(factor > 0) || !std::isfinite(factor)) return;
  const double a = about_x.value_or(window->width / 2.0);
  const double b = about_y.value_or(window->height / 2.0);
  View& view = window->view;
  view.fit_mode = FitMode::kUser;
  window->view_number = kNoStandardView;
  view.scale = static_cast<float>(view.scale * factor);
  // The point under pixel a stays there: its distance from the offset grows by the factor, and the
  // offset moves back by as much. With a = 320, offset 100 and factor 2 the new offset is -120.
  view.x_offset = static_cast<float>(a + factor * (view.x_offset - a));
  view.y_offset = static_cast<float>(b + factor * (view.y_offset - b));
  window->valid = false;
}

void Kernel::panview(int dx, int dy) {
  Window* window = current();
  if (!window) return;
  window->view.fit_mode = FitMode::kUser;
  window->view_number = kNoStandardView;
  window->view.x_offset += static_cast<float>(dx);
  window->view.y_offset += static_cast<float>(dy);
  window->valid = false;
}

// Turns about the screen's axes rather than the model's, because the turn is multiplied on the
// left of the view's rotation. Axis 1 is the view's x, 2 its y and 3 its z.
void Kernel::turnview(int axis, double degrees) {
  Window* window = current();
  if (!window || axis < 1 || axis > 3) return;
  View& view = window->view;
  const ScreenPoint before = view.Project(centre_);
  const double angle = degrees * kPi / 180, c = std::cos(angle), s = std::sin(angle);
  // The turn in view space: rows of R(axis, angle).
  double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int i = axis % 3, j = (axis + 1) % 3;  // the plane turned: (y, z), (z, x) or (x, y)
  turn[i][i] = c;
  turn[i][j] = -s;
  turn[j][i] = s;
  turn[j][j] = c;
  // Collected apart from view.rotation, since each sum reads a whole column of the old matrix and
  // writing in place would mix old and new rows.
  std::array<float, 9> rotated{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) {
        sum += turn[row][k] * view.rotation[static_cast<std::size_t>(k * 3 + column)];
      }
      rotated[static_cast<std::size_t>(row * 3 + column)] = static_cast<float>(sum);
    }
  }
  view.rotation = rotated;
  view.fit_mode = FitMode::kUser;
  window->view_number = kNoStandardView;
  // Keep the rotation centre on its pixel.
  const ScreenPoint after = view.Project(centre_);
  // Turning moves the centre's projection; shifting the offsets by the difference puts it back.
  view.x_offset += static_cast<float>(before.x - after.x);
  view.y_offset += static_cast<float>(before.y - after.y);
  window->valid = false;
}

// Sets the point turnview turns about to the middle of box 0. The picture does not change, and
// without that box the former centre stays.
void Kernel::centerview() {
  const Box& box = boxes_[0];
  if (!box.defined) return;
  centre_ = {(box.min[0] + box.max[0]) / 2.0, (box.min[1] + box.max[1]) / 2.0,
             (box.min[2] + box.max[2]) / 2.0};
}

void Kernel::fitmachine() {
  Window* window = current();
  if (!window) return;
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  const bool model = ModelExtent(min, max);
  for (int axis = 0; axis < 3 && machine_.defined; ++axis) {
    // Without a model the machine's volume is taken alone, so that the zeros set above do not pull
    // the origin into the fit.
    min[axis] = model ? std::min(min[axis], machine_.min[axis]) : machine_.min[axis];
    max[axis] = model ? std::max(max[axis], machine_.max[axis]) : machine_.max[axis];
  }
  FitView(&window->view, *window, min, max);
  // Kept through a resize: fitview would fit the model again.
  window->view.fit_mode = FitMode::kUser;
  window->show_machine = machine_.defined;
  window->valid = false;
}

void Kernel::setlayers(int layers) {
  Window* window = current();
  // Unknown bits are masked off before comparing, so they cannot cause a needless redraw.
  if (!window || window->layers == (layers & kAllLayers)) return;
  window->layers = layers & kAllLayers;
  window->valid = false;
}

void Kernel::setscheme(int scheme) {
  Window* window = current();
  if (!window || scheme < 0 || scheme >= kSchemeCount || window->scheme == scheme) return;
  window->scheme = scheme;
  window->valid = false;
}

int Kernel::layers() const {
  return current_window_ < 0 ? kAllLayers : windows_[static_cast<std::size_t>(current_window_)].layers;
}

int Kernel::scheme() const {
  return current_window_ < 0 ? kSchemeDefault
                             : windows_[static_cast<std::size_t>(current_window_)].scheme;
}

void Kernel::endpath() {
  if (!windows_.empty()) current_window_ = 0;
  // Refits the standard views to the finished path first, because the ISO view copied below must
  // already be fitted.
  fitview(0, 0);
  cursor_ = 0;
  Replay(current_channel_, 0);
  if (Window* window = current()) {
    window->view = standard_views_[kViewIso];
    window->view_number = kViewIso;
    window->valid = false;
  }
}

// -- drawing --

std::span<const std::uint32_t> Kernel::Shades(const Window& window, int colour) {
  // The other schemes keep recoloured ramps of their own, built on first use and again when the
  // palette's number of colours changes. A rebuild ends the spans returned earlier for that
  // scheme; calls between rebuilds leave them valid, which DrawWire counts on when it collects one
  // span per colour.
  if (window.scheme == kSchemeDefault) return palette_.Shades(colour);
  auto& ramps = scheme_ramps_[static_cast<std::size_t>(window.scheme)];
  if (ramps.size() != static_cast<std::size_t>(palette_.colour_count())) {
    ramps.clear();
    for (int index = 0; index < palette_.colour_count(); ++index) {
      Palette::Colour c = palette_.colour(index);
      Recolour(window.scheme, &c.red, &c.green, &c.blue);
      std::vector<std::uint32_t>& ramp = ramps.emplace_back();
      for (int shade = 0; shade < c.shades; ++shade) {
        ramp.push_back(PackRgb(ShadeValue(c.red, shade, c.shades), ShadeValue(c.green, shade, c.shades),
                               ShadeValue(c.blue, shade, c.shades)));
      }
    }
  }
  // A colour outside the palette falls back to kFallbackColour, and should that be out of range as
  // well, the choice is left to the palette.
  if (colour < 0 || colour >= static_cast<int>(ramps.size())) colour = kFallbackColour;
  if (colour >= static_cast<int>(ramps.size())) return palette_.Shades(colour);
  return ramps[static_cast<std::size_t>(colour)];
}

std::uint32_t Kernel::Background(const Window& window) const {
  switch (window.scheme) {
    case kSchemeLight:
      return PackRgb(255, 255, 255);
    case kSchemeContrast:
      return PackRgb(0, 0, 0);
    default:
      return palette_.Full(background_);
  }
}

void Kernel::DrawBoxEdges(Window& window, const Box& box, std::uint32_t colour) {
  ScreenPoint corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = window.view.Project(BoxCorner(box.min, box.max, i));
  for (int i = 0; i < 8; ++i) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Corners whose numbers differ in one bit share an edge. Starting only from the corner with
      // the bit clear draws each of the 12 edges once: corner 0 leads to 1, 2 and 4, corner 7
      // starts none.
      if (!(i & bit)) DrawLine(window.image, corners[i], corners[i | bit], colour);
    }
  }
}

// Draws the records of links from_link to to_link, both included, into the window's image. An
// empty range, such as 0 to -1 for a channel without links, draws nothing.
void Kernel::DrawWire(Window& window, int channel_number, int from_link, int to_link,
                      const std::optional<Point3>& start) {
  const Channel& channel = channels_[static_cast<std::size_t>(channel_number & 1)];
  if (from_link > to_link || !channel.has_extent) return;
  const View& view = window.view;
  // Depth cueing: the nearest point of the model at the full colour, the farthest dimmer.
  float min[3], max[3];
  // The result needs no check: the channel has an extent, so min and max are filled.
  ModelExtent(min, max);
  double near = -INFINITY, far = INFINITY;
  for (int i = 0; i < 8; ++i) {
    const double depth = view.Project(BoxCorner(min, max, i)).depth;
    near = std::max(near, depth);
    far = std::min(far, depth);
  }
  // Greater depth is nearer. A model with no depth would divide by zero below, so its span counts
  // as 1.
  const double depth_span = near - far > 1e-9 ? near - far : 1;
  std::vector<std::span<const std::uint32_t>> ramps(static_cast<std::size_t>(palette_.colour_count()));
  for (int colour = 0; colour < palette_.colour_count(); ++colour) {
    ramps[static_cast<std::size_t>(colour)] = Shades(window, colour);
  }
  const std::span<const std::uint32_t> fallback = Shades(window, kFallbackColour);

  // The first move needs the point where the link before it ended. It comes from the caller, or
  // from the machine state if that stands exactly at the end of that link; otherwise the first
  // positioned record only sets the pen. The pen lives outside the callback so that a line running
  // from one block of records into the next is not broken.
  bool has_pen = false;
  ScreenPoint pen;
  if (start) {
    pen = view.Project(*start);
    has_pen = true;
  } else if (from_link > 0 && state_.link == from_link - 1 && state_.has_position) {
    pen = view.Project(state_.position);
    has_pen = true;
  }
  Image& image = window.image;
  channel.records.ForEachBlock(
      static_cast<std::size_t>(channel.LinkEnd(from_link - 1)),
      static_cast<std::size_t>(channel.LinkEnd(to_link)),
      [&](const Record* records, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          const Record& record = records[i];
          // A state change neither draws nor moves the pen; a start point moves it without
          // drawing.
          if (record.type == kRecordStateChange) continue;
          const ScreenPoint point = view.Project({record.x, record.y, record.z});
          if (record.type != kRecordStartPoint && has_pen) {
            const std::span<const std::uint32_t> ramp =
                static_cast<std::size_t>(record.colour) < ramps.size() && record.colour >= 0
                    ? ramps[static_cast<std::size_t>(record.colour)]
                    : fallback;
            const double t = std::clamp(((pen.depth + point.depth) / 2 - far) / depth_span, 0.0, 1.0);
            const double last = static_cast<double>(ramp.size() - 1);
            // The line's middle depth picks the shade. In a ramp of 32 the farthest line gets
            // entry 14, one halfway 22 and the nearest 31.
            const auto shade = static_cast<std::size_t>(last * (kFarthestShade + (1 - kFarthestShade) * t) + 0.5);
            DrawLine(image, pen, point, ramp[std::min(shade, ramp.size() - 1)]);
          }
          pen = point;
          has_pen = true;
        }
      });
}

void Kernel::StartImage(Window& window) {
  window.image.Reset(window.width, window.height, Background(window));
  if (window.width < kTrihedronRoom || window.height < kTrihedronRoom) return;
  // The machine's axes (the model's Y and Z reversed) from the lower left corner, each with its
  // letter, over everything else.
  struct Stroke {
    float x0, y0, x1, y1;
  };
  static constexpr Stroke kX[] = {{0, 0, 1, 1}, {1, 0, 0, 1}};
  static constexpr Stroke kY[] = {{0, 0, 0.5f, 0.5f}, {1, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}};
  static constexpr Stroke kZ[] = {{0, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 1}};
  const std::span<const Stroke> letters[3] = {kX, kY, kZ};
  const Point3 axes[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const std::uint32_t colour = Full(window, axes_colour_);
  // The greatest depth a float holds, so that the stock and wire drawn afterwards do not cover the
  // axes.
  const double top = std::numeric_limits<float>::max();
  const double origin_x = kTrihedronRoom / 2.0, origin_y = window.height - kTrihedronRoom / 2.0;
  const auto& r = window.view.rotation;
  for (int axis = 0; axis < 3; ++axis) {
    const Point3& a = axes[axis];
    const double dx = r[0] * a.x + r[1] * a.y + r[2] * a.z;
    // Negated because pixel rows count downwards.
    const double dy = -(r[3] * a.x + r[4] * a.y + r[5] * a.z);
    const ScreenPoint tip{origin_x + kAxisLength * dx, origin_y + kAxisLength * dy, top};
    DrawLine(window.image, {origin_x, origin_y, top}, tip, colour);
    // The letter beyond the tip (beside the origin for an axis seen end on).
    const double letter_x = origin_x + (kAxisLength + 8) * dx - kLetterSize / 2.0;
    // The strokes lie in a unit square, made 6 pixels wide and 8.4 high by the factor 1.4.
    const double letter_y = origin_y + (kAxisLength + 8) * dy - kLetterSize / 2.0;
    for (const Stroke& stroke : letters[axis]) {
      DrawLine(window.image,
               {letter_x + stroke.x0 * kLetterSize, letter_y + stroke.y0 * kLetterSize * 1.4, top},
               {letter_x + stroke.x1 * kLetterSize, letter_y + stroke.y1 * kLetterSize * 1.4, top},
               colour);
    }
  }
}

void Kernel::DrawEdges(Window& window) {
  if (window.show_machine && machine_.defined) {
    const std::span<const std::uint32_t> ramp = Shades(window, axes_colour_);
    DrawBoxEdges(window, machine_, ramp[static_cast<std::size_t>(kMachineShade * static_cast<double>(ramp.size() - 1))]);
  }
  if (window.realistic || !(window.layers & kLayerWorkpiece)) return;  // the stock is the workpiece
  for (const Box& box : boxes_) {
    if (box.defined) DrawBoxEdges(window, box, Full(window, workpiece_colour_));
  }
}

namespace {

// Exact comparison is right here, since the overlay's view is a plain copy of the window's. How
// the view was fitted does not alter the picture and is left out.
bool SameView(const View& a, const View& b) {
  return a.rotation == b.rotation && a.scale == b.scale && a.x_offset == b.x_offset &&
         a.y_offset == b.y_offset;
}

}  // namespace

// Lays the path walked so far over the stock. The overlay is kept between renders and only the new
// links are added: if it ends at link 40 and the state is at 43, links 41 to 43 are drawn. A
// changed view, size, scheme or channel, or a simulation gone back before the overlay's last link,
// starts it again from link 0.
void Kernel::DrawPathWalked(Window& window) {
  Window::PathOverlay& path = window.path;
  const bool kept = path.link >= 0 && path.link <= state_.link && path.channel == state_channel_ &&
                    path.scheme == window.scheme && path.image.width == window.width &&
                    path.image.height == window.height && SameView(path.view, window.view);
  if (!kept) {
    path.image.Reset(window.width, window.height, 0);
    path.link = -1;
    path.has_pen = false;
    path.view = window.view;
    path.scheme = window.scheme;
    path.channel = state_channel_;
  }
  if (path.link < state_.link) {
    // Drawn into the overlay with depths of its own: the stock's stay for the tool drawn next.
    std::swap(window.image, path.image);
    // DrawWire draws into window.image, which is the overlay between the two swaps. Both swaps are
    // needed, or the window would be left showing the overlay.
    DrawWire(window, state_channel_, path.link + 1, state_.link,
             path.has_pen ? std::optional<Point3>(path.pen) : std::nullopt);
    std::swap(window.image, path.image);
    path.link = state_.link;
    // Kept so that the next piece joins on: by then the state has moved past this link and can no
    // longer tell where it ended.
    path.pen = state_.position;
    path.has_pen = state_.has_position;
  }
  std::vector<std::uint32_t>& pixels = window.image.pixels;
  const std::vector<std::uint32_t>& drawn = path.image.pixels;
  for (std::size_t i = 0; i < pixels.size() && i < drawn.size(); ++i) {
    // Zero marks a pixel the path has not touched. The others are copied without a depth test, so
    // the path shows even where the stock lies in front of it.
    if (drawn[i] != 0) pixels[i] = drawn[i];
  }
}

// The order matters: StartImage clears the image, and the path overlay must follow the stock to
// lie on top of it. Without a stock, a realistic window falls back to the wire of both channels.
void Kernel::Render(Window& window) {
  StartImage(window);
  const bool path = (window.layers & kLayerPath) != 0;
  if (window.realistic && has_stock_) {
    if (window.layers & kLayerWorkpiece) {
      DrawHeightField(window.image, window.view, stock_, stock_floor_, Shades(window, workpiece_colour_));
    }
    if (path && state_.link >= 0) DrawPathWalked(window);
  } else if (path) {
    for (int channel = 0; channel < 2; ++channel) {
      DrawWire(window, channel, 0, channels_[static_cast<std::size_t>(channel)].link_count() - 1);
    }
  }
  DrawEdges(window);
  window.valid = true;
}

}  // namespace kovrane::kernel
