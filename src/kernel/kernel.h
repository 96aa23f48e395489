// The toolpath display kernel: a display list of toolpaths (files, links, records) in two
// channels, tool shapes, up to nine boxes, colours, a table of standard views and, per window,
// the current view and an off-screen image that the window only copies to the screen; and the
// simulation that walks the display list, drawing it link by link or cutting the stock of box 1
// as a height field.
//
// The operations keep the kernel's own names. They report failures through the message output
// (in English or French) and their return value; nothing is thrown. The kernel is not
// reentrant: one thread at a time (the window's thread, then the machining thread).
//
// Coordinates are those of the model frame (see view.h): the machine's X, with Y and Z
// reversed. One kernel serves a process (Global()); tests make their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/display_list.h"
#include "kernel/height_field.h"
#include "kernel/image.h"
#include "kernel/palette.h"
#include "kernel/view.h"

namespace kovrane::kernel {

enum class Language { kEnglish, kFrench };

// The file names of the start-up configuration.
struct Configuration {
  std::string control, grammar, macro, clfile, apt, nctape, outil, machine, config, model, cltype;
};

// Standard views, in table order.
inline constexpr int kViewTop = 0;    // XY
inline constexpr int kViewSide = 1;   // YZ
inline constexpr int kViewFront = 2;  // XZ
inline constexpr int kViewIso = 3;
inline constexpr int kStandardViewCount = 4;
// The window's view number after a zoom, pan or turn.
inline constexpr int kNoStandardView = -1;

// What a window draws (setlayers), every layer by default: the tool, the toolpath (over the
// stock in the simulation) and the workpiece (the stock, or the boxes' edges in wire).
inline constexpr int kLayerTool = 1;
inline constexpr int kLayerPath = 2;
inline constexpr int kLayerWorkpiece = 4;
inline constexpr int kAllLayers = kLayerTool | kLayerPath | kLayerWorkpiece;

// A window's colour scheme (setscheme): the colours as given on the background of initgraph;
// a white background with every colour darkened, for printing; saturated colours on black.
inline constexpr int kSchemeDefault = 0;
inline constexpr int kSchemeLight = 1;
inline constexpr int kSchemeContrast = 2;
inline constexpr int kSchemeCount = 3;

// Identifier of the tool number among the state-change quantities ("LOADTL.num").
inline constexpr int kLoadToolQuantity = 5;

inline constexpr int kToolSlots = 100;
inline constexpr int kBoxCount = 9;

// Tool kinds of puttool.
inline constexpr int kToolCutter = 1;   // diameter, corner radius, cutting height, usable height
inline constexpr int kToolPointed = 2;  // diameter, tip diameter, angle, cutting height, usable height

struct ToolSlot {
  int number = -1;  // -1: free
  int alias = -1;
  int kind = 0;
  std::array<double, 5> values{};
  ToolShape shape;  // valid when IsValidTool(shape)
  double cutting_height_mm = 0;
  double usable_height_mm = 0;
  int colour = -1;  // -1: none given
};

struct Box {
  bool defined = false;
  std::string name;  // "BOITE" and its 1-based number
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
};

// Corner `i` (0 to 7; bits 0, 1, 2 choosing the maximum of x, y, z) of a box.
inline Point3 BoxCorner(const float min[3], const float max[3], int i) {
  return {(i & 1) ? max[0] : min[0], (i & 2) ? max[1] : min[1], (i & 4) ? max[2] : min[2]};
}

// The machine state at the end of a link, by replaying the records up to it.
struct MachineState {
  int link = -1;  // the last link replayed, -1 before the first
  bool has_position = false;
  Point3 position;
  int motion_mode = -1;  // -1 start point, 0 rapid, 1 feed, 2 and 3 arcs, 4 and 5 other kinds
  int tool = -1;         // -1 before any tool change
  double length_mm = 0;  // the sum of the link lengths
};

struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
};

class Kernel {
 public:
  using WindowHandle = std::uintptr_t;
  // Receives a window's finished image: what copywindow hands to the screen.
  using Presenter = std::function<void(const Image&)>;
  // Receives each message and trace line (without its line end).
  using MessageSink = std::function<void(const std::string&)>;

  // -- set-up --
  // Once per kernel (later calls do nothing until endgraph): background colour, the standard
  // colours with `shades` shades (at most 255), the configuration with the machine entry =
  // `machine_path` and the control entry beside it, both channels cleared.
  void initgraph(int red, int green, int blue, int shades, const std::string& machine_path);
  void endgraph();
  bool started() const { return started_; }

  void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }
  void SetTrace(bool on) { trace_ = on; }
  void SetLanguage(Language language) { language_ = language; }

  // -- display list --
  void clearlist(int channel);
  int putfile(int kind, const std::string& name = {});
  // Makes file `index` current and returns it; nothing for an index out of range.
  std::optional<int> getfile(int index);
  int putlien(int level, int value);
  int putrec(float x, float y, float z, int type, int colour);
  // kind: -1 start point, 0 rapid, 1 feed, 2 and 3 arcs, 4 and 5 further kinds. Returns 0, or 1
  // when a link or record could not be stored.
  int putmove(int channel, int block, int tool, int kind, float x, float y, float z);
  // The feed colour of the channel's feed moves: 2 blue, 3 magenta, otherwise cyan.
  void setfeedmode(int channel, int mode);

  // -- tools, colours, boxes --
  void puttool(int tool, int alias, int kind, std::span<const double> values);
  void settoolcolor(int red, int green, int blue, int slot);
  void setcolor(int red, int green, int blue);
  void putbox(const std::array<float, 6>& bounds, int box);
  // The machine's working volume in the model frame, as putbox takes a box.
  void putmachine(const std::array<float, 6>& bounds);
  void freebox(int box);
  void clearstock();

  // -- views and windows --
  // Creates (first call for the handle) or resizes a window and makes it current.
  // Mode 1 and 3: ISO standard view refitted; mode 2: the window's own view kept (a new window:
  // as mode 1); other modes only resize.
  void setwindow(WindowHandle window, int width, int height, int mode);
  // Makes a window made by setwindow current again (the main drawing area and the dashboard's
  // sketch share the kernel); false for an unknown handle.
  bool selectwindow(WindowHandle window);
  // The window's slot (initsimul takes a slot), -1 for an unknown handle.
  int window_slot(WindowHandle window) const;
  void SetPresenter(WindowHandle window, Presenter presenter);
  void copywindow();
  void redraw();
  void stdview(int view);
  void fitview(int dx, int dy);
  void zoomwindow(int x1, int y1, int x2, int y2);
  // About the window centre unless a point is given.
  void zoomview(double factor, std::optional<double> about_x = {},
                std::optional<double> about_y = {});
  void panview(int dx, int dy);
  void turnview(int axis, double degrees);
  void centerview();
  // The current window's view refitted to the machine's volume (and the model, should it stick
  // out), the volume's edges drawn until the next standard view or fit.
  void fitmachine();
  // The layers (kLayer...) and the colour scheme (kScheme...) of the current window.
  void setlayers(int layers);
  void setscheme(int scheme);

  // -- load and simulation --
  void endpath();
  void showblock(int mode, int block);
  // A new simulated stock for the box, in cells of about one pixel of the box as the window's
  // view shows it (or as it would fill `fixed`). Returns 0; 1 when the box is not defined; 9 or
  // 208 when the stock cannot be made.
  int initsimul(int box, int window_slot, std::optional<PixelRect> fixed = {});
  // Walk one link; non-zero once `step_mm` of path (0: every link) has been walked since the
  // last non-zero return, the image then being due.
  int simulink(int channel, int link, double step_mm = 0);
  int drawlink(int channel, int link, double step_mm = 0);
  void drawtool();

  // -- what the kernel holds, for windows and tests --
  const Channel& channel(int index) const { return channels_[index & 1]; }
  Channel& mutable_channel(int index) { return channels_[index & 1]; }
  int current_channel() const { return current_channel_; }
  const Configuration& configuration() const { return configuration_; }
  const std::vector<std::string>& macro_variables() const { return macro_variables_; }
  const Palette& palette() const { return palette_; }
  int background_colour() const { return background_; }
  int rapid_colour() const { return rapid_colour_; }
  int feed_colour(int channel) const;
  int start_colour() const { return start_colour_; }
  int workpiece_colour() const { return workpiece_colour_; }
  const ToolSlot* FindTool(int number) const;
  const Box& box(int index) const { return boxes_[static_cast<std::size_t>(index)]; }
  const Box& machine() const { return machine_; }
  int layers() const;  // of the current window (kAllLayers without one)
  int scheme() const;
  const View& standard_view(int index) const { return standard_views_[static_cast<std::size_t>(index)]; }
  const View* current_view() const;
  int view_number() const;
  const Image* image() const;  // the current window's image as last presented
  int window_count() const { return static_cast<int>(windows_.size()); }
  const MachineState& machine_state() const { return state_; }
  const Point3& rotation_centre() const { return centre_; }
  const HeightField& stock() const { return stock_; }
  bool has_stock() const { return has_stock_; }

 private:
  struct Window {
    WindowHandle handle = 0;
    int width = 0, height = 0;
    View view;
    int view_number = kViewIso;
    bool valid = false;
    bool realistic = false;  // showing the simulated stock rather than the wire
    bool show_tool = false;
    bool show_machine = false;  // fitted to the machine's volume
    int layers = kAllLayers;
    int scheme = kSchemeDefault;
    Image image;  // what is drawn
    Image frame;  // image with the tool on top, as presented
    // The path walked, drawn over the stock in realistic rendering: kept between frames and
    // drawn on by the links walked since, so that a frame costs the links of one tick rather
    // than the whole path walked (millions on a long program). Drawn anew when the view, the
    // size, the colours or the walk's start change.
    struct PathOverlay {
      Image image;    // transparent (0) where the path did not pass
      int link = -1;  // the last link drawn, -1 for none
      Point3 pen;     // where that link ended
      bool has_pen = false;
      View view;
      int scheme = kSchemeDefault;
      int channel = 0;
    } path;
    Presenter presenter;
  };

  // A message or trace line to the sink, or to standard error without one.
  void Emit(const std::string& line) const;
  void Report(const char* english, const char* french, const std::string& tail = {});
  void Trace(const std::string& line);
  int AllocateColour(const std::string& name, int shades);
  Window* current();
  void FitStandardViews(const Window& window);
  void FitView(View* view, const Window& window) const;
  void FitView(View* view, const Window& window, const float min[3], const float max[3]) const;
  bool ModelExtent(float min[3], float max[3]) const;
  void Replay(int channel, int to_link);
  void ApplyRecord(const Record& record);
  // Clears the image to the background and draws the axes' trihedron in its corner.
  void StartImage(Window& window);
  void Render(Window& window);
  // Draws links `from_link` to `to_link`; `pen`, where the drawing starts when it is not the
  // walk's current position.
  void DrawWire(Window& window, int channel, int from_link, int to_link,
                const std::optional<Point3>& pen = std::nullopt);
  // The path walked so far over the image (realistic rendering), through the window's overlay.
  void DrawPathWalked(Window& window);
  void DrawBoxEdges(Window& window, const Box& box, std::uint32_t colour);
  // The workpiece's box edges and the machine's volume, as the window's layers ask.
  void DrawEdges(Window& window);
  // A colour's ramp (or full colour) in the window's scheme.
  std::span<const std::uint32_t> Shades(const Window& window, int colour);
  std::uint32_t Full(const Window& window, int colour) { return Shades(window, colour).back(); }
  std::uint32_t Background(const Window& window) const;
  void Present(Window& window);
  void FollowTool();
  int Walked(int channel, int link, double step_mm);

  bool started_ = false;
  MessageSink sink_;
  bool trace_ = false;
  Language language_ = Language::kEnglish;
  Configuration configuration_;
  std::vector<std::string> macro_variables_;

  std::array<Channel, 2> channels_;
  int current_channel_ = 0;

  Palette palette_;
  int shades_ = 1;
  int background_ = 0;
  int rapid_colour_ = 0, start_colour_ = 0, workpiece_colour_ = 0, axes_colour_ = 0;
  std::array<int, 3> feed_colours_{};  // cyan, blue, magenta
  int feed_override_ = -1;             // settoolcolor slot 2

  std::array<ToolSlot, kToolSlots> tools_;
  std::array<Box, kBoxCount> boxes_;
  Box machine_;
  // By scheme, the palette's ramps recoloured (made again once the palette has grown).
  std::array<std::vector<std::vector<std::uint32_t>>, kSchemeCount> scheme_ramps_;

  std::array<View, kStandardViewCount> standard_views_;
  std::vector<Window> windows_;
  int current_window_ = -1;
  Point3 centre_;

  MachineState state_;
  int state_channel_ = 0;
  int cursor_ = -1;  // showblock's link

  HeightField stock_;
  bool has_stock_ = false;
  float stock_floor_ = 0;
  int stock_tool_ = -1;  // the tool the stock was last given
  double walked_mm_ = 0;  // since the simulation last asked for the image
};

// The process's kernel.
Kernel& Global();

}  // namespace kovrane::kernel
