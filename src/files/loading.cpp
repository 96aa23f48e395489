// The loading pipeline, step by step, and its walk over the TLX commands.

#include "files/loading.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <numbers>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "files/iso_converter.h"
#include "files/optimiser.h"
#include "files/tlx_listing.h"
#include "files/tool_table.h"
#include "files/toolpath_drawing.h"
#include "files/whole_file.h"
#include "kernel/kernel.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "platform/thread.h"
#include "platform/ui_port.h"
#include "run/program_list.h"
#include "run/run_info.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"
#include "tlx/reader.h"

namespace kovrane::files {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

// In force until the program's first feed command.
constexpr float kStartFeedMmMin = 30;
constexpr double kRadiansPerDegree = std::numbers::pi / 180;
// Lies outside any expected coordinate: minima start at +1e8 and maxima at -1e8, so the first
// point replaces both. An axis that still holds it has had no known position.
constexpr double kNoExtent = 1e8;

constexpr int kStringLargeFile = 174;
constexpr int kStringUnknownCode = 524;  // "TLX code N%i unknown."
constexpr int kStringTlxFilters = 554;
constexpr int kStringIsoFilters = 555;
constexpr int kStringOpening = 556;
constexpr int kStringWrongExtension = 557;
constexpr int kStringConverting = 558;
constexpr int kStringOptimising = 560;
constexpr int kStringOpeningOptimised = 561;
constexpr int kStringCannotOpen = 562;
constexpr int kStringListing = 564;
constexpr int kStringSelectATool = 565;
constexpr int kStringSuggestion = 566;  // the questions' caption
constexpr int kStringDefineTheTool = 568;
constexpr int kStringMartyrPlate = 571;

// The flags of command 20 in the order of the return-to-zero mask's bits: X, Y, Z, A, C.
constexpr std::uint8_t kReturnFlags[] = {tlx::kReturnX, tlx::kReturnY, tlx::kReturnZ,
                                         tlx::kReturnA, tlx::kReturnSecondRotary};

// Only an explicit Yes counts as consent; any other answer is taken as a refusal.
bool AskYesNo(const std::string& text) {
  return platform::Ui().ShowMessage(text, shell::LoadString(kStringSuggestion),
                                    MessageButtons::kYesNo, MessageIcon::kWarning) ==
         MessageAnswer::kYes;
}

// Takes the last three characters, so "PART.ISO" gives "iso". A shorter path is returned whole,
// which keeps substr within range.
std::string LowerExtension(const std::string& path) {
  std::string extension = path.size() >= 3 ? path.substr(path.size() - 3) : path;
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// One pass over the commands, as step 13 of a load makes it.
class Walk {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kUnknown = -2;  // not a command of a machining file

  // The settings are read once here, so a change made while the walk pumps messages cannot give
  // one program two different ratios. `loaded` and `drawing` are borrowed and must outlive the
  // walk.
  Walk(LoadedFile* loaded, bool draw, ToolpathDrawing* drawing)
      : loaded_(loaded),
        draw_(draw),
        drawing_(drawing),
        a_ratio_(config::ReadReal(settings::kRapportReduction4emeAxe)),
        ask_shapes_(config::ReadIntOr(settings::kDemander, 0) != 0) {
    for (int axis = 0; axis < 5; ++axis) {
      loaded_->extent[static_cast<std::size_t>(axis)] = kNoExtent;
      loaded_->extent[static_cast<std::size_t>(axis) + 5] = -kNoExtent;
    }
  }

  // One command: 0, an error, kEnd or kUnknown.
  int Command(const tlx::Command& command) {
    run::SegmentBuilder& builder = run::Builder();
    const int result = Apply(command, builder);
    // Runs after every command, not only moves, so each segment starts where the last command left
    // the target. After a tool change or a spindle speed, `previous` is therefore unknown as well,
    // and no segment starts from the old position.
    builder.previous = builder.target;
    return result;
  }

 private:
  int Apply(const tlx::Command& command, run::SegmentBuilder& builder) {
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
        return Move(command, builder);
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
        // Arcs and point series stop the load with an error of their own: this walk builds
        // straight segments only.
        return err::kArcInFile;
      case tlx::kPointSeries:
        return err::kPointSeriesInFile;
      case tlx::kFeedRate:
        builder.programmed_feed_mm_min = command.feed_mm_min;
        return 0;
      case tlx::kSpindleSpeed:
        // Only the first speed other than zero is kept, for the start of the run; later ones go to
        // the frame list alone.
        if (loaded_->first_spindle_speed == 0) loaded_->first_spindle_speed = command.speed_rev_min;
        PositionUnknown(builder);
        return run::KVX1AddSpindleSpeed(command.speed_rev_min);
      case tlx::kToolSelection:
        return Tool(command.tool_number & 0xFF, builder);
      case tlx::kEndOfProgram:
        return kEnd;
      case tlx::kNonStopStart:
        non_stop_ = true;
        return 0;
      case tlx::kNonStopEnd:
        non_stop_ = false;
        return 0;
      case tlx::kReturnToOrigin: {
        int mask = 0;
        // Turns the file's flags into the kernel list's bit order by their place in kReturnFlags:
        // X and Z set bits 0 and 2, giving 5, and the second rotary axis alone gives 16.
        for (int bit = 0; bit < 5; ++bit) {
          if (command.axis_flags & kReturnFlags[bit]) mask |= 1 << bit;
        }
        PositionUnknown(builder);
        return run::KVX1AddReturnToZero(mask);
      }
      case tlx::kToolDefinition:
        // Definitions fill the table before the tool is selected, so that Tool finds the number
        // there and does not ask for a shape.
        if (!ProgramToolTable().Add(EntryOf(command.tool))) return err::kTooManyTools;
        drawing_->DefineTool(command.tool);
        return 0;
      case tlx::kRawPartDefinition: {
        const tlx::RawPartDefinition& raw = command.raw_part;
        loaded_->has_raw_part = true;
        loaded_->raw_red = raw.red;
        loaded_->raw_green = raw.green;
        loaded_->raw_blue = raw.blue;
        loaded_->raw_size_mm = {raw.size_x_mm, raw.size_y_mm, raw.size_z_mm};
        loaded_->raw_origin_mm = {raw.origin_x_mm, raw.origin_y_mm, raw.origin_z_mm};
        drawing_->RawPart(raw);
        return 0;
      }
      case tlx::kNoThicknessMarker:
        loaded_->no_thickness_marker = true;
        return 0;
      case tlx::kDwellMilliseconds:
        return run::KVX1AddDwell(command.dwell_ms);
      case tlx::kDwellSeconds:
        // The frame list takes milliseconds, so a dwell of 1.5 s is added as 1500.
        return run::KVX1AddDwell(command.dwell_s * 1000.0);
      case tlx::kSpindleState:
        // A start only when stopped (1 and 2 both run it); every stop is recorded.
        if (command.spindle_state == tlx::kSpindleStop) {
          spindle_running_ = false;
          return run::KVX1AddFlag(false);
        }
        // A repeated start adds nothing to the frame list. `spindle_running_` follows only these
        // commands, not the spindle speeds.
        if (spindle_running_) return 0;
        spindle_running_ = true;
        return run::KVX1AddFlag(true);
      case tlx::kComment:
      case tlx::kProgramText:
      case tlx::kPreparatoryFunction:
      case tlx::kAuxiliaryFunction:
      case tlx::kLabel:
      case tlx::kPartProgramNumber:
      case tlx::kDataBlock:
      case tlx::kOptimisedMarker:
      case tlx::kMachineHoming:
        // These commands carry nothing for the frames or the drawing. They must be listed, because
        // the default case treats a code as unknown and makes the caller restart its reader one
        // byte further.
        return 0;
      default:
        return kUnknown;
    }
  }

  // Fields absent from the block keep their target. A turns by the reduction ratio; the file's
  // second rotary axis is the machine's C.
  int Move(const tlx::Command& command, run::SegmentBuilder& builder) {
    // Updates the target from the block, settles the tool, adds the segment to the frame list,
    // then draws it and widens the extent. A segment that is refused is neither drawn nor
    // measured.
    const bool is_g1 = command.code == tlx::kFeedMove;
    const tlx::AxisBlock& block = command.block;
    constexpr tlx::Field kLinear[] = {tlx::kFieldX, tlx::kFieldY, tlx::kFieldZ};
    for (int axis = 0; axis < 3; ++axis) {
      if (block.Has(kLinear[axis])) builder.target[axis] = block.Get(kLinear[axis]);
    }
    if (block.Has(tlx::kFieldA)) {
      // The file's degrees become radians of the motor side: with a ratio of 2, 90 degrees gives
      // 180, stored as about 3.1416. The second rotary axis below has no ratio.
      builder.target[3] =
          static_cast<float>(block.Get(tlx::kFieldA) * a_ratio_ * kRadiansPerDegree);
    }
    if (block.Has(tlx::kFieldB)) {
      builder.target[4] = static_cast<float>(block.Get(tlx::kFieldB) * kRadiansPerDegree);
    }
    // No tool has been selected before this move. The question comes before the segment is added,
    // so that the move is already drawn with the chosen tool.
    if (tool_ == 0 && ask_for_tool_) {
      // Asked once: a refusal, or a selection that gave no number, ends the question.
      ask_for_tool_ = false;
      if (AskYesNo(shell::LoadString(kStringSelectATool))) SelectTool(true, &tool_);
    }
    // A non-stop section accepts feed moves only. The test comes before the segment is added, so
    // the frame list does not receive the rapid.
    if (!is_g1 && non_stop_) return err::kRapidInNonStop;
    // `first_move_` is passed by address, so the frame builder can read and change it;
    // PositionUnknown sets it again.
    if (const int error = run::KVX1AddSegment(is_g1, non_stop_, &first_move_)) return error;
    const auto& target = builder.target;
    if (draw_) drawing_->Move(builder.order_number, tool_, command.code, target[0], target[1], target[2]);
    // The extent as the display has it: Y and Z negated.
    const double point[5] = {target[0], -target[1], -target[2], target[3], target[4]};
    auto& extent = loaded_->extent;
    for (int axis = 0; axis < 5; ++axis) {
      // An axis the file has not given since the last reset holds the unknown marker, which would
      // otherwise be taken as a coordinate and spoil the box. The raw target is tested because
      // `point` has Y and Z negated.
      if (target[static_cast<std::size_t>(axis)] == run::kUnknownCoordinate) continue;
      extent[static_cast<std::size_t>(axis)] = std::min(extent[static_cast<std::size_t>(axis)], point[axis]);
      extent[static_cast<std::size_t>(axis) + 5] =
          std::max(extent[static_cast<std::size_t>(axis) + 5], point[axis]);
    }
    return 0;
  }

  int Tool(int tool, run::SegmentBuilder& builder) {
    // Selects the tool in the frame list first, then makes sure the tool table has an entry for
    // it. Zero is refused because this walk uses it for "no tool yet".
    if (tool == 0) return err::kToolZero;
    if (const int error = run::KVX1AddTool(tool)) return error;
    if (loaded_->first_tool == 0) loaded_->first_tool = tool;
    tool_ = tool;
    // The old position belongs to the previous tool, so the next move must not start from it.
    PositionUnknown(builder);
    ToolTable& table = ProgramToolTable();
    // A number already in the table, from a definition in the file or an earlier selection, needs
    // no further entry, so the operator is asked about it at most once.
    if (table.Find(tool)) return 0;
    if (table.full()) return err::kTooManyTools;
    // The shape matters to the drawing, so the question is left out when nothing is drawn or the
    // setting is off. The tool then gets an entry with its number alone, which lets later lookups
    // find it.
    if (draw_ && ask_shapes_ &&
        AskYesNo(shell::FormatString(kStringDefineTheTool, {tool}))) {
      SelectTool(false, &tool);
      return 0;
    }
    ToolEntry entry;
    entry.number = tool;
    table.Add(entry);
    return 0;
  }

  // After a tool, a spindle speed or a return to zero the file must give X, Y and Z again.
  void PositionUnknown(run::SegmentBuilder& builder) {
    // Fills every axis, the rotary ones included. Move then replaces only the fields its block
    // gives, so the others stay unknown until a later block names them.
    builder.target.fill(run::kUnknownCoordinate);
    first_move_ = true;
  }

  LoadedFile* const loaded_;
  const bool draw_;
  ToolpathDrawing* const drawing_;
  const double a_ratio_;
  const bool ask_shapes_;
  int tool_ = 0;
  bool ask_for_tool_ = true;
  bool first_move_ = true;
  bool non_stop_ = false;
  bool spindle_running_ = false;
};

// Ends every load, whatever its outcome: the toolpath closed in the kernel, the wait bar hidden.
class LoadEnd {
 public:
  // Holds a reference, so the drawing must be declared before this object: locals are destroyed in
  // reverse order, and the destructor still calls End on it.
  explicit LoadEnd(ToolpathDrawing& drawing) : drawing_(drawing) {}
  ~LoadEnd() {
    drawing_.End();
    shell::DeleterBarrePatientez();
  }

 private:
  ToolpathDrawing& drawing_;
};

// Raises the calling thread's priority for the walk and restores it after.
class TimeCritical {
 public:
  TimeCritical() { platform::RequestCurrentThreadPriority(platform::ThreadPriority::kTimeCritical); }
  ~TimeCritical() { platform::RequestCurrentThreadPriority(platform::ThreadPriority::kNormal); }
};

int Optimise(const std::string& in, const std::string& out) {
  config::MachineParams params;
  double a_radius_mm = 0;
  std::array<double, 4> origins{};
  {
    // The guard covers only the copying of the session's values. The optimisation below can take
    // long and works on the copies, so the machine link is not held up meanwhile.
    link::MachineGuard guard("KVX1ChargerFichier");
    const link::SessionState& session = link::Session();
    params = session.params;
    a_radius_mm = session.speeds.a_radius_mm;
    std::copy_n(session.stored_origins.begin(), 4, origins.begin());
  }
  const PlannerSettings settings = ReadPlannerSettings(params, a_radius_mm, ReductionRatioSetting());
  return files::Optimise(in, out, settings, origins);
}

// Steps 14 to 16 after a successful walk.
void Finish(ToolpathDrawing& drawing, LoadedFile* loaded) {
  // Settles the workpiece thickness, the display box and the resume point from what the walk left
  // in `loaded`. It must run after a walk without error, since it reads the final extent and raw
  // part.
  double thickness = link::KVX1GetEpaisseurBrut();
  const bool martyr_plate = config::ReadIntOr(settings::kPOPsurPM, 1) != 0;
  if (loaded->has_raw_part) {
    // A raw part replaces the thickness set before. With a Z origin of 0, no marker and the plate
    // setting on, an 18 mm part gives 18; if one of these fails, the thickness is 0.
    thickness = loaded->raw_origin_mm[2] == 0 && !loaded->no_thickness_marker && martyr_plate
                    ? loaded->raw_size_mm[2]
                    : 0;
  }
  loaded->display_box = DisplayBox(*loaded);
  drawing.Finish(loaded->display_box);
  // The deepest point is the largest display Z.
  const double deepest = loaded->extent[7];
  // The comparison with -kNoExtent leaves out a program whose moves never gave a Z.
  if (martyr_plate && deepest != -kNoExtent && deepest > thickness) {
    shell::MessageBox(shell::FormatString(kStringMartyrPlate, {deepest - thickness}));
  }
  link::KVX1SetEpaisseurBrut(thickness);
  loaded->thickness_mm = thickness;
  // The run starts again from the new list's beginning, and its information says so.
  run::SetResumeIndex(0);
  run::KVX1UpdateRunInfo(0, false);
}

}  // namespace

std::array<float, 6> DisplayBox(const LoadedFile& loaded) {
  // Without a raw part the box comes from the moves. Otherwise the definition is rebuilt from the
  // stored sizes and origins; the colour is not copied, as only the box is wanted.
  if (!loaded.has_raw_part) return PathBox(loaded.extent);
  tlx::RawPartDefinition raw;
  raw.size_x_mm = loaded.raw_size_mm[0];
  raw.size_y_mm = loaded.raw_size_mm[1];
  raw.size_z_mm = loaded.raw_size_mm[2];
  raw.origin_x_mm = loaded.raw_origin_mm[0];
  raw.origin_y_mm = loaded.raw_origin_mm[1];
  raw.origin_z_mm = loaded.raw_origin_mm[2];
  return RawPartBox(raw);
}

int WalkTlxProgram(const std::uint8_t* data, std::size_t size, bool draw, LoadedFile* loaded) {
  // The tool table and the frame list are emptied first because the walk only adds to them;
  // entries of the previous program would otherwise mix with the new ones.
  ProgramToolTable().Clear();
  if (const int error = run::KVX1ResetProgramList(run::kLoadingCapacity)) return error;
  // The builder is shared by the whole program and outlives a load, so the feed of the previous
  // file must be replaced here.
  run::Builder().programmed_feed_mm_min = kStartFeedMmMin;
  ToolpathDrawing drawing(kernel::Global());
  drawing.Begin();
  Walk walk(loaded, draw, &drawing);

  // An unknown code is passed over byte by byte: the reader starts again after it.
  std::size_t base = 0;
  tlx::Reader reader(data, size);
  int result = 0;
  int last_percent = -1;
  for (int index = 0; !reader.AtEnd(); ++index) {
    // Once every 256 commands, starting with the first: often enough to keep the windows alive,
    // without pumping for each command.
    if ((index & 255) == 0) shell::PumpMessages();
    const int percent = size ? static_cast<int>((base + reader.offset()) * 100 / size) : 100;
    // The bar is redrawn only when the whole percentage changes, not for each command. Starting at
    // -1 lets 0 be shown.
    if (percent != last_percent) {
      shell::WaitBarPercentage(percent);
      last_percent = percent;
    }
    tlx::Command command;
    if ((result = reader.Next(&command)) != 0) {
      loaded->error_offset = base + reader.offset();
      break;
    }
    // The number counts all commands, not only moves, and is set before the command runs because
    // Move hands it to the drawing.
    run::Builder().order_number = index;
    result = walk.Command(command);
    if (result == Walk::kUnknown) {
      shell::MessageBox(shell::FormatString(kStringUnknownCode, {static_cast<int>(command.code)}));
      // An unknown code at offset 10 of the first reader makes `base` 11, and a new reader starts
      // there. `base` moves on by at least one byte each time, so the loop cannot stay on the same
      // code.
      base += command.offset + 1;
      reader = tlx::Reader(data + base, size - base);
      result = 0;
    } else if (result == Walk::kEnd) {
      // An end of program is a success, and whatever follows it in the file is not read.
      result = 0;
      break;
    } else if (result != 0) {
      loaded->error_offset = base + command.offset;
      break;
    }
  }
  const link::FrameList& list = link::ProgramList();
  // Filled in after an error too, so the caller sees how far the walk came. The time of the last
  // frame is the running total, hence the pass time; 12500 ms gives 12.5 s. An empty list has no
  // last frame and keeps 0.
  loaded->frame_count = list.count;
  if (list.count > 0) {
    loaded->pass_estimate_s =
        list.frames[static_cast<std::size_t>(list.count - 1)].cumulative_ms / 1000.0;
  }
  loaded->machining_length_mm = run::Builder().path_length_mm;
  return result;
}

run::RunJob RunJobFor(const LoadedFile& loaded, run::RunMode mode) {
  run::RunJob job;
  job.mode = mode;
  job.pass_estimate_s = loaded.pass_estimate_s;
  job.first_tool = loaded.first_tool;
  job.first_spindle_speed = loaded.first_spindle_speed;
  // The job carries a lookup function, not a copy of the tools, so it depends on the table that
  // the next walk clears.
  job.find_tool = FindProgramTool;
  return job;
}

int KVX1ChargerFichier(const std::string& requested_path, const LoadOptions& options,
                       LoadedFile* loaded) {
  *loaded = LoadedFile();
  // A negative setting counts as 0, since converted to an unsigned type it would become a huge
  // limit. With 0, every file that is not empty brings the question about drawing.
  const auto size_limit = static_cast<std::uintmax_t>(
      std::max(config::ReadIntOr(settings::kTailleMaxTlxPourSimulAuto, 5000000), 0));
  // Read before the new path is stored further down, because the comparison that resets the last
  // stage needs the old one.
  const std::string last_path = config::ReadText(settings::kLastMachiningFilePath);

  std::string path = requested_path;
  if (path.empty()) {
    platform::FileRequest request;
    request.initial_path = last_path;
    // The dialog offers the kind of file used last; with no path stored yet, the ISO filters are
    // chosen.
    request.filters = platform::ParseFilters(shell::LoadString(
        LowerExtension(last_path) == "tlx" ? kStringTlxFilters : kStringIsoFilters));
    if (!platform::Ui().ChooseFileToOpen(request, &path)) return -1;
  }
  shell::ChangeIndication(kStringOpening);
  ToolpathDrawing drawing(kernel::Global());
  // From here on every return closes the toolpath and hides the wait bar. The open dialog comes
  // before it, so cancelling that leaves the current drawing alone.
  LoadEnd end(drawing);
  drawing.Clear();
  loaded->path = path;

  const std::string extension = LowerExtension(path);
  if (extension != "iso" && extension != "tlx") {
    shell::MessageBox(shell::FormatString(kStringWrongExtension, {path}));
    return -1;
  }
  config::WriteText(settings::kLastMachiningFilePath, path);
  if (options.interactive && options.set_title) options.set_title(options.machine_model + " - " + path);
  if (path != last_path) {
    // Another file makes the stage reached in the old one meaningless, so it goes back to 0;
    // loading the same path again keeps it.
    if (const int error = run::WriteLastStage(0)) return error;
  }

  const std::string folder = platform::ProgramDirectory();
  // `file` is the input of the next step: the chosen path, then the converted file, then the
  // optimised one. A step that is skipped leaves it unchanged, and `path` keeps the operator's
  // choice.
  std::string file = path;
  if (extension == "iso") {
    shell::ChangeIndication(kStringConverting);
    shell::WaitBarStart();
    IsoConversionOptions conversion;
    conversion.scale_factor = IsoScaleFactorSetting();
    const int error = ConvertIsoToTlx(path, folder + kConvertedFile, conversion);
    // Stopped before the error is tested, so that the bar does not keep running when the load ends
    // here.
    shell::WaitBarStop();
    if (error != 0) return error;
    file = folder + kConvertedFile;
  }
  if (config::ReadIntOr(settings::kOptimiserActif, 1) != 0) {
    shell::ChangeIndication(kStringOptimising);
    shell::WaitBarStart();
    const int error = Optimise(file, folder + kOptimisedFile);
    shell::WaitBarStop();
    shell::PumpMessages();  // freeing the optimiser's copy of a large program takes a moment
    if (error != 0) return error;
    file = folder + kOptimisedFile;
  }
  loaded->machining_path = file;

  std::error_code size_error;
  // The overload with an error code does not throw, so a file that cannot be measured ends in the
  // message below.
  const std::uintmax_t size = std::filesystem::file_size(file, size_error);
  if (size_error) {
    shell::MessageBox(shell::FormatString(kStringCannotOpen, {file}));
    return -1;
  }
  bool draw = true;
  // The size is that of the TLX file to be walked, not of the ISO source. Refusing the drawing
  // does not end the load: the frames, the extent and the length are still built.
  if (size > size_limit) {
    draw = platform::Ui().ShowMessage(shell::LoadString(kStringLargeFile),
                                      shell::LoadString(kStringSuggestion), MessageButtons::kYesNo,
                                      MessageIcon::kQuestion) == MessageAnswer::kYes;
  }
  loaded->drawn = draw;
  std::vector<std::uint8_t> data;
  if (const int error = ReadWholeFile(file, &data)) {
    // This failure shows its own message and gives -1, which tells the caller that the operator
    // has been informed; other read errors go back as codes.
    if (error == err::kFileCannotOpen) {
      shell::MessageBox(shell::FormatString(kStringCannotOpen, {file}));
      return -1;
    }
    return error;
  }
  if (config::ReadIntOr(settings::kGenerer, 0) != 0) {
    shell::ChangeIndication(kStringListing);
    shell::WaitBarStart();
    const int error = ListTlx(data.data(), data.size(), file);
    shell::WaitBarStop();
    if (error != 0) return error;
  }

  shell::ChangeIndication(kStringOpeningOptimised);
  int result = 0;
  {
    // The block ends the raised priority before Finish, which may wait on a message box.
    TimeCritical priority;
    shell::WaitBarStart();
    result = WalkTlxProgram(data.data(), data.size(), draw, loaded);
    shell::WaitBarStop();
  }
  if (result != 0) return result;
  shell::PumpMessages();
  Finish(drawing, loaded);
  if (config::ReadIntOr(settings::kMachiningLengthShown, 0) != 0) {
    char text[64];
    // The length is kept in mm and shown in metres: 12345.6 mm reads " 12.35 m".
    std::snprintf(text, sizeof text, "Machining length %6.2f m", loaded->machining_length_mm / 1000);
    shell::MessageBox(text, MessageButtons::kOk, MessageIcon::kInformation);
  }
  return 0;
}

}  // namespace kovrane::files
