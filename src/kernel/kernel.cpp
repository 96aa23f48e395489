// The kernel's set-up, messages, display list, tools and boxes, and the replay of the display
// list into the machine state.

#include "kernel/kernel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kovrane::kernel {
namespace {

// Stores toolpaths and works out the machine's state at a chosen point of them. putmove is the
// compound entry: it opens a link with putlien, then adds a tool change if needed and the move
// itself with putrec, so records belong to the link opened last. The order is file, link, record;
// putlien and putrec refuse to run out of turn. showblock picks a link and Replay brings state_ up
// to it, carrying on from the last link replayed when it can. Calls that alter what is shown mark
// windows as not valid, and the two channels are chosen by the lowest bit of their number.
std::string FromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value ? value : fallback;
}

// snprintf cuts longer text to fit the buffer and still ends it with a null. The arguments must
// match the format, as with printf.
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Record type and whether it is drawn in the feed colour, by putmove's kind.
struct MoveKind {
  std::int16_t type;
  enum { kStart, kRapid, kFeed } colour;
};
// Indexed by kind + 1, as the kinds start at -1: entry 0 is the start point and entry 6 is kind 5.
// The order is therefore part of the meaning, and MotionModeOf reads the same table backwards.
constexpr MoveKind kMoveKinds[] = {
    {kRecordStartPoint, MoveKind::kStart},        {kRecordRapid, MoveKind::kRapid},
    {kRecordFeed, MoveKind::kFeed},               {kRecordClockwiseArc, MoveKind::kFeed},
    {kRecordCounterClockwiseArc, MoveKind::kFeed}, {kRecordRapidOther, MoveKind::kRapid},
    {kRecordFeedOther, MoveKind::kFeed},
};

// Looks a record type up in kMoveKinds and returns its kind. The result for other types is -2
// because -1 already means a start point.
int MotionModeOf(int type) {
  for (int kind = -1; kind <= 5; ++kind) {
    if (kMoveKinds[kind + 1].type == type) return kind;
  }
  return -2;  // not a move
}

// A box from two opposite corners, in any order.
void SetBounds(Box* box, const std::array<float, 6>& bounds) {
  box->defined = true;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Each axis is sorted by itself, so corners such as (5, 0, 0) and (0, 3, 2) give the minimum
    // (0, 0, 0) and the maximum (5, 3, 2).
    box->min[axis] = std::min(bounds[axis], bounds[axis + 3]);
    box->max[axis] = std::max(bounds[axis], bounds[axis + 3]);
  }
}

}  // namespace

// Binary search over runs, which putlien appends in rising link order. There must be at least one
// run. With runs starting at 0, 4 and 9, link 6 first moves low to 1, then high to 2, and gets the
// run that starts at 4.
const Channel::Run& Channel::RunOf(int link) const {
  // The last run starting at or before the link.
  std::size_t low = 0, high = runs.size();
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    if (runs[middle].first_link <= link) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return runs[low];
}

// Built on the first call and shared by every later one.
Kernel& Global() {
  static Kernel kernel;
  return kernel;
}

// Every message and trace line ends up here, so a sink set by SetMessageSink receives all of them.
void Kernel::Emit(const std::string& line) const {
  if (sink_) {
    sink_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// The tail follows either language's text unchanged; callers use it for the size that could not be
// allocated.
void Kernel::Report(const char* english, const char* french, const std::string& tail) {
  Emit((language_ == Language::kFrench ? french : english) + tail);
}

void Kernel::Trace(const std::string& line) {
  if (trace_) Emit(line);
}

// Passes Emit along so that the palette's own messages take the same way out as the kernel's. The
// number returned is what the colour members and records hold.
int Kernel::AllocateColour(const std::string& name, int shades) {
  return palette_.Allocate(name, shades, [this](const std::string& text) { Emit(text); });
}

// -- set-up --

void Kernel::initgraph(int red, int green, int blue, int shades, const std::string& machine_path) {
  // A repeated call must not wipe a loaded display list; only endgraph opens the way for another
  // set-up.
  if (started_) return;
  started_ = true;
  shades_ = std::clamp(shades, 1, 255);
  // Cleared before the first allocation, because the colour numbers kept below refer to this
  // palette.
  palette_.Clear();
  background_ = AllocateColour(HexColourName(red, green, blue), 1);
  rapid_colour_ = AllocateColour("red", shades_);
  start_colour_ = AllocateColour("green", shades_);
  // The order cyan, blue, magenta is what feed_colour relies on when it picks an entry by feed
  // mode.
  feed_colours_ = {AllocateColour("cyan", shades_), AllocateColour("blue", shades_),
                   AllocateColour("magenta", shades_)};
  AllocateColour("yellow", shades_);
  axes_colour_ = workpiece_colour_ = AllocateColour("white", shades_);
  // Drops an override left by settoolcolor before an endgraph, which does not reset it.
  feed_override_ = -1;

  configuration_ = {FromEnvironment("ZBX_CONTROL", "control"),
                    FromEnvironment("ZBX_GRAMMAR", "grammar"),
                    FromEnvironment("ZBX_MACRO", "macro"),
                    FromEnvironment("ZBX_CLFILE", "clfile"),
                    FromEnvironment("ZBX_APT", "apt"),
                    FromEnvironment("ZBX_NCTAPE", "nctape"),
                    FromEnvironment("ZBX_OUTIL", "outil"),
                    FromEnvironment("ZBX_MACHINE", "machine"),
                    FromEnvironment("ZBX_CONFIG", "config"),
                    FromEnvironment("ZBX_MODEL", "model"),
                    FromEnvironment("ZBX_CLTYPE", "")};
  // The machine path given by the caller replaces what the environment supplied for these two
  // entries.
  configuration_.machine = machine_path;
  configuration_.control = machine_path + "/control";
  macro_variables_ = {"FICHIER.num", "FICHIER.niveau", "FICHIER.nom", "FICHIER.format",
                      "LOADTL.num"};

  // clearlist also makes its channel current, so clearing 0 last leaves channel 0 selected.
  clearlist(1);
  clearlist(0);
  tools_ = {};
  boxes_ = {};
  machine_ = Box();
  // The recoloured ramps were made from the old palette's colours and would no longer match.
  for (auto& ramps : scheme_ramps_) ramps.clear();
  for (int view = 0; view < kStandardViewCount; ++view) {
    standard_views_[static_cast<std::size_t>(view)] = View();
  }
  // Rotations in the model frame (Y and Z reversed): top looks down with X right and Y up; side
  // from +X with Y right; front from -Y with X right; iso from the front left, above.
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0), r6 = 1 / std::sqrt(6.0);
  // Each group of three is a row of unit length, at right angles to the other two. In the last
  // matrix the squares of the second row are 1/6 + 1/6 + 4/6 = 1. Changing a single entry would
  // skew or scale the view.
  const std::array<std::array<double, 9>, 4> rotations{{
      {1, 0, 0, 0, -1, 0, 0, 0, -1},
      {0, -1, 0, 0, 0, -1, 1, 0, 0},
      {1, 0, 0, 0, 0, -1, 0, 1, 0},
      {r2, r2, 0, r6, -r6, -2 * r6, -r3, r3, -r3},
  }};
  for (int view = 0; view < kStandardViewCount; ++view) {
    for (int i = 0; i < 9; ++i) {
      standard_views_[static_cast<std::size_t>(view)].rotation[static_cast<std::size_t>(i)] =
          static_cast<float>(rotations[static_cast<std::size_t>(view)][static_cast<std::size_t>(i)]);
    }
  }
}

// Releases the lists, tools, boxes, windows and stock, and forgets the replayed state. The message
// sink, trace switch and language stay as they were set.
void Kernel::endgraph() {
  for (Channel& channel : channels_) channel.Clear();
  palette_.Clear();
  tools_ = {};
  boxes_ = {};
  machine_ = Box();
  windows_.clear();
  current_window_ = -1;
  // Assigning a fresh field drops the tool and footprint along with the heights.
  stock_ = HeightField();
  has_stock_ = false;
  state_ = {};
  cursor_ = -1;
  started_ = false;
}

// -- display list --

void Kernel::clearlist(int channel) {
  // Only the lowest bit counts, so the index is 0 or 1 whatever number is passed.
  channels_[static_cast<std::size_t>(channel & 1)].Clear();
  current_channel_ = channel & 1;
  // The replayed state describes links that have just gone. When it belongs to the other channel
  // it still holds and is kept.
  if (state_channel_ == current_channel_) {
    state_ = {};
    cursor_ = -1;
  }
  for (Window& window : windows_) {
    window.show_tool = false;
    window.valid = false;
  }
}

// Selects the file of this kind and name, adding it if it is not there yet, and returns its index
// or -1. The file becomes current, so later links are filed under it. An unnamed file matches
// nothing and gets a new entry each time.
int Kernel::putfile(int kind, const std::string& name) {
  Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  if (!name.empty()) {
    for (std::size_t i = 0; i < channel.files.size(); ++i) {
      if (channel.files[i].kind == kind && channel.files[i].name == name) {
        channel.current_file = static_cast<int>(i);
        Trace(" putfile " + name);
        return static_cast<int>(i);
      }
    }
  }
  if (!channel.files.Append({kind, name})) {
    Report("ERROR Tfile allocation ", "ERREUR d allocation TFILE ",
           std::to_string(channel.files.capacity() + kFileStep));
    return -1;
  }
  channel.current_file = static_cast<int>(channel.files.size()) - 1;
  Trace(" putfile " + name);
  return channel.current_file;
}

// A refused index leaves the current file unchanged.
std::optional<int> Kernel::getfile(int index) {
  Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  if (index < 0 || static_cast<std::size_t>(index) >= channel.files.size()) return std::nullopt;
  channel.current_file = index;
  return index;
}

// Opens a link in the current file; the records that follow belong to it. Returns 0, or 1 without
// a current file or without room.
int Kernel::putlien(int level, int value) {
  Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  if (channel.current_file < 0) {
    Report("ERROR putlien TFILE non active", "ERREUR putlien TFILE non actif");
    return 1;
  }
  // The link notes the record count as its start, so the next record appended is its first. Its
  // length stays 0 until putmove fills it in.
  if (!channel.links.Append({channel.record_count(), value, 0})) {
    Report("ERROR TLIEN allocation", "ERREUR d allocation TLIEN");
    return 1;
  }
  const int link = channel.link_count() - 1;
  const auto file = static_cast<std::int16_t>(channel.current_file);
  const auto byte_level = static_cast<std::uint8_t>(level);
  // File and level are kept once per stretch of equal links rather than in each link. Links 0 to
  // 99 of one file and level share one run, and a change at link 100 adds a second one starting
  // there.
  if (channel.runs.empty() || channel.runs.back().file != file ||
      channel.runs.back().level != byte_level) {
    channel.runs.push_back({link, file, byte_level});
  }
  // Tested here as well as in Trace, so that no text is formatted for each link when tracing is
  // off.
  if (trace_) Trace(Format(" putlien %d level %d file %d", link, level, channel.current_file));
  return 0;
}

// Adds a record to the link opened last and returns its index, or -1 without a link or without
// room.
int Kernel::putrec(float x, float y, float z, int type, int colour) {
  Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  if (channel.link_count() == 0) {
    Report("ERROR putrec TLIEN non active", "ERREUR putrec TLIEN non actif");
    return -1;
  }
  if (!channel.records.Append(
          {static_cast<std::int16_t>(type), static_cast<std::int16_t>(colour), x, y, z})) {
    Report("ERROR TREC allocation ", "ERREUR d allocation TREC ",
           std::to_string(channel.records.capacity() + kRecordStep));
    return -1;
  }
  // A state change carries a quantity number and a value in x and z, not a place, so it must not
  // stretch the extent.
  if (type != kRecordStateChange) {
    const float point[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
      // The first point sets both limits; until has_extent is set, the stored ones are not
      // compared.
      if (!channel.has_extent || point[axis] < channel.min[axis]) channel.min[axis] = point[axis];
      if (!channel.has_extent || point[axis] > channel.max[axis]) channel.max[axis] = point[axis];
    }
    channel.has_extent = true;
  }
  if (trace_) Trace(Format(" putrec %d %d %f %f %f ", type, colour, x, y, z));
  return channel.record_count() - 1;
}

// An override from settoolcolor wins over the feed mode of both channels. The colour is read when
// putmove stores a move, so moves already stored keep theirs.
int Kernel::feed_colour(int channel) const {
  if (feed_override_ >= 0) return feed_override_;
  switch (channels_[static_cast<std::size_t>(channel & 1)].feed_mode) {
    case 2:
      return feed_colours_[1];
    case 3:
      return feed_colours_[2];
    default:
      return feed_colours_[0];
  }
}

void Kernel::setfeedmode(int channel, int mode) {
  channels_[static_cast<std::size_t>(channel & 1)].feed_mode = mode;
}

int Kernel::putmove(int channel_number, int block, int tool, int kind, float x, float y, float z) {
  if (kind < -1 || kind > 5) return 1;
  // The channel is made current first, because putlien and putrec write to the current one.
  current_channel_ = channel_number & 1;
  Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  // The block number is stored as the link's value, which showblock searches for in mode 1.
  if (putlien(0, block) != 0) return 1;
  // A tool change is recorded only when the number differs from the previous move's, and before
  // the move, so that replay has the new tool when it reaches the position.
  if (!channel.has_previous_tool || channel.previous_tool != tool) {
    if (putrec(static_cast<float>(kLoadToolQuantity), 0, static_cast<float>(tool),
               kRecordStateChange, 0) < 0) {
      return 1;
    }
    channel.previous_tool = tool;
    channel.has_previous_tool = true;
  }
  const MoveKind move = kMoveKinds[kind + 1];
  const int colour = move.colour == MoveKind::kStart   ? start_colour_
                     : move.colour == MoveKind::kRapid ? rapid_colour_
                                                       : feed_colour(current_channel_);
  if (putrec(x, y, z, move.type, colour) < 0) return 1;
  // A start point is a jump, not a path, so its length stays 0; the same goes for the first move
  // of a channel, which has nothing to be measured from.
  if (kind != -1 && channel.has_last_point) {
    const double dx = x - channel.last_x, dy = y - channel.last_y, dz = z - channel.last_z;
    // The straight distance between the two end points: from (0, 0, 0) to (3, 4, 0) it is 5.
    channel.links[channel.links.size() - 1].length_mm =
        static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  // Start points are remembered too, so the move after one is measured from it.
  channel.last_x = x;
  channel.last_y = y;
  channel.last_z = z;
  channel.has_last_point = true;
  return 0;
}

// -- tools, colours, boxes --

const ToolSlot* Kernel::FindTool(int number) const {
  for (const ToolSlot& slot : tools_) {
    if (slot.number == number) return &slot;
  }
  return nullptr;
}

// Defines a tool, replacing one of the same number, else taking the first free slot. When neither
// is found the call does nothing.
void Kernel::puttool(int tool, int alias, int kind, std::span<const double> values) {
  ToolSlot* slot = nullptr;
  for (ToolSlot& candidate : tools_) {
    if (candidate.number == tool) {
      slot = &candidate;
      break;
    }
  }
  for (ToolSlot& candidate : tools_) {
    if (!slot && candidate.number < 0) slot = &candidate;
  }
  if (!slot) return;
  // Read before the slot is overwritten: redefining a tool keeps the colour settoolcolor gave it,
  // and a new one starts without.
  const int colour = slot->number == tool ? slot->colour : -1;
  *slot = ToolSlot();
  slot->number = tool;
  slot->alias = alias < 0 ? tool : alias;
  slot->kind = kind;
  slot->colour = colour;
  // Surplus values are ignored and missing ones stay 0.
  for (std::size_t i = 0; i < values.size() && i < slot->values.size(); ++i) {
    slot->values[i] = values[i];
  }
  const auto& v = slot->values;
  // A kind other than the two handled here keeps the default shape, whose diameter of 0
  // IsValidTool refuses.
  if (kind == kToolCutter) {
    const double radius = v[0] / 2;
    slot->shape.diameter_mm = v[0];
    slot->shape.corner_radius_mm = v[1];
    // With diameter 10, corner radius 0 is flat, 2 a corner radius and 5 a ball. The tolerance
    // lets a radius that misses half the diameter by rounding count as a ball. A radius of 6
    // becomes a corner radius tool that IsValidTool refuses.
    slot->shape.kind = v[1] <= 0                    ? ToolShape::Kind::kFlat
                       : std::abs(v[1] - radius) < 1e-9 ? ToolShape::Kind::kBall
                                                        : ToolShape::Kind::kCornerRadius;
    slot->cutting_height_mm = v[2];
    slot->usable_height_mm = v[3];
  } else if (kind == kToolPointed) {
    slot->shape.kind = ToolShape::Kind::kPointed;
    slot->shape.diameter_mm = v[0];
    slot->shape.tip_diameter_mm = v[1];
    slot->shape.included_angle_deg = v[2];
    slot->cutting_height_mm = v[3];
    slot->usable_height_mm = v[4];
  }
}

// Slot 1 sets the colour of rapid moves, 2 overrides that of feed moves, and 10 and up address
// tools: 13 colours tool 3, if puttool has defined it.
void Kernel::settoolcolor(int red, int green, int blue, int slot) {
  const int colour = AllocateColour(HexColourName(red, green, blue), shades_);
  if (slot == 1) {
    rapid_colour_ = colour;
  } else if (slot == 2) {
    feed_override_ = colour;
  } else if (slot >= 10) {
    for (ToolSlot& tool : tools_) {
      if (tool.number == slot - 10) tool.colour = colour;
    }
  }
}

// Changes the workpiece only; the axes keep the white they shared with it at set-up.
void Kernel::setcolor(int red, int green, int blue) {
  workpiece_colour_ = AllocateColour(HexColourName(red, green, blue), shades_);
}

// Boxes count from 0 here but from 1 in their names, so box 0 is called BOITE1. An index out of
// range is ignored.
void Kernel::putbox(const std::array<float, 6>& bounds, int box) {
  if (box < 0 || box >= kBoxCount) return;
  Box& target = boxes_[static_cast<std::size_t>(box)];
  SetBounds(&target, bounds);
  target.name = "BOITE" + std::to_string(box + 1);
  for (Window& window : windows_) window.valid = false;
}

void Kernel::putmachine(const std::array<float, 6>& bounds) {
  SetBounds(&machine_, bounds);
  // Windows that do not show the volume look the same as before and keep their image.
  for (Window& window : windows_) {
    if (window.show_machine) window.valid = false;
  }
}

// Puts back an undefined box with no name, leaving the numbers of the others alone.
void Kernel::freebox(int box) {
  if (box < 0 || box >= kBoxCount) return;
  boxes_[static_cast<std::size_t>(box)] = Box();
  for (Window& window : windows_) window.valid = false;
}

void Kernel::clearstock() {
  stock_ = HeightField();
  has_stock_ = false;
  // With the stock gone, every window falls back from realistic to wire rendering.
  for (Window& window : windows_) {
    window.realistic = false;
    window.show_tool = false;
    window.valid = false;
  }
}

// -- machine state --

void Kernel::ApplyRecord(const Record& record) {
  if (record.type == kRecordStateChange) {
    // x holds the quantity and z its value, as putmove stores them.
    if (static_cast<int>(record.x) == kLoadToolQuantity) state_.tool = static_cast<int>(record.z);
    return;
  }
  const int mode = MotionModeOf(record.type);
  if (mode < -1) return;
  state_.motion_mode = mode;
  state_.position = {record.x, record.y, record.z};
  state_.has_position = true;
}

// Brings state_ to the end of to_link, with a link past the end taken as the last one. Going
// forward costs only the links in between.
void Kernel::Replay(int channel_number, int to_link) {
  const Channel& channel = channels_[static_cast<std::size_t>(channel_number & 1)];
  to_link = std::min(to_link, channel.link_count() - 1);
  // Records cannot be undone, so a step back or a change of channel starts again from the state
  // before the first link.
  if (channel_number != state_channel_ || to_link < state_.link) {
    state_ = {};
    state_channel_ = channel_number & 1;
  }
  if (to_link <= state_.link) return;
  // Begins where the last replayed link ended; starting earlier would apply records twice.
  channel.records.ForEachBlock(
      static_cast<std::size_t>(channel.LinkEnd(state_.link)),
      static_cast<std::size_t>(channel.LinkEnd(to_link)),
      [this](const Record* records, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) ApplyRecord(records[i]);
      });
  double length = 0;
  // The range begins one past the last replayed link, so no length is added twice.
  channel.links.ForEachBlock(static_cast<std::size_t>(state_.link + 1),
                             static_cast<std::size_t>(to_link) + 1,
                             [&length](const Link* links, std::size_t count) {
                               for (std::size_t i = 0; i < count; ++i) length += links[i].length_mm;
                             });
  state_.length_mm += length;
  // Set last, since both ranges above start from the old value.
  state_.link = to_link;
}

// Moves the cursor and replays up to it. Mode 1 goes to the first link of the block, mode 2 to the
// first link of the list, and other modes one link on. An empty channel changes nothing.
void Kernel::showblock(int mode, int block) {
  const Channel& channel = channels_[static_cast<std::size_t>(current_channel_)];
  const int count = channel.link_count();
  if (count == 0) return;
  // Stays 0 when mode 1 finds no such block, so the first link is shown.
  int target = 0;
  if (mode == 1) {
    for (int i = 0; i < count; ++i) {
      if (channel.links[static_cast<std::size_t>(i)].value == block) {
        target = i;
        break;
      }
    }
  } else if (mode != 2) {
    // From the cleared cursor of -1 this gives link 0; at link 2 of 3 it gives min(3, 2) = 2 and
    // stays on the last one.
    target = std::min(cursor_ + 1, count - 1);
  }
  cursor_ = target;
  Replay(current_channel_, target);
}

}  // namespace kovrane::kernel
