#include "run/tlx_program.h"

#include <numbers>

#include "config/settings.h"
#include "link/protocol.h"
#include "run/program_list.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "tlx/reader.h"

namespace kovrane::run {
namespace {

constexpr float kStartFeedMmMin = 30;
constexpr int kStringUnknownCode = 524;  // "TLX code N%i unknown."
constexpr double kRadiansPerDegree = std::numbers::pi / 180;

// The flags of command 20 in the order of the return-to-zero mask's bits: X, Y, Z, A, C.
constexpr std::uint8_t kReturnFlags[] = {tlx::kReturnX, tlx::kReturnY, tlx::kReturnZ,
                                         tlx::kReturnA, tlx::kReturnSecondRotary};

// What the walk keeps between commands besides the segment builder.
class Walk {
 public:
  explicit Walk(TlxProgram* program)
      : program_(program),
        a_ratio_(config::ReadReal(config::settings::kRapportReduction4emeAxe)) {}

  // One command: 0, an error, or kEnd when the program ends here.
  static constexpr int kEnd = -1;
  static constexpr int kUnknown = -2;  // not a command of a machining file
  int Command(const tlx::Command& command) {
    SegmentBuilder& builder = Builder();
    const int result = Apply(command, builder);
    builder.previous = builder.target;
    return result;
  }

 private:
  int Apply(const tlx::Command& command, SegmentBuilder& builder) {
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
        return Move(command, builder);
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise:
        return err::kArcInFile;
      case tlx::kPointSeries:
        return err::kPointSeriesInFile;
      case tlx::kFeedRate:
        builder.programmed_feed_mm_min = command.feed_mm_min;
        return 0;
      case tlx::kSpindleSpeed:
        if (!spindle_speed_seen_) program_->first_spindle_speed = command.speed_rev_min;
        spindle_speed_seen_ = true;
        PositionUnknown(builder);
        return KVX1AddSpindleSpeed(command.speed_rev_min);
      case tlx::kToolSelection: {
        const int tool = command.tool_number & 0xFF;
        if (tool == 0) return err::kToolZero;
        if (program_->first_tool == 0) program_->first_tool = tool;
        PositionUnknown(builder);
        return KVX1AddTool(tool);
      }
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
        for (int bit = 0; bit < 5; ++bit) {
          if (command.axis_flags & kReturnFlags[bit]) mask |= 1 << bit;
        }
        PositionUnknown(builder);
        return KVX1AddReturnToZero(mask);
      }
      case tlx::kDwellMilliseconds:
        return KVX1AddDwell(command.dwell_ms);
      case tlx::kDwellSeconds:
        return KVX1AddDwell(command.dwell_s * 1000.0);
      case tlx::kSpindleState:
        // A start only when stopped (1 and 2 both run it); every stop is recorded.
        if (command.spindle_state == tlx::kSpindleStop) {
          spindle_running_ = false;
          return KVX1AddFlag(false);
        }
        if (spindle_running_) return 0;
        spindle_running_ = true;
        return KVX1AddFlag(true);
      case tlx::kComment:
      case tlx::kProgramText:
      case tlx::kPreparatoryFunction:
      case tlx::kAuxiliaryFunction:
      case tlx::kLabel:
      case tlx::kPartProgramNumber:
      case tlx::kDataBlock:
      case tlx::kToolDefinition:
      case tlx::kRawPartDefinition:
      case tlx::kOptimisedMarker:
      case tlx::kNoThicknessMarker:
      case tlx::kMachineHoming:
        return 0;
      default:
        return kUnknown;
    }
  }

  // Fields absent from the block keep their target. A turns by the reduction ratio; the file's
  // second rotary axis is the machine's C.
  int Move(const tlx::Command& command, SegmentBuilder& builder) {
    const bool is_g1 = command.code == tlx::kFeedMove;
    if (!is_g1 && non_stop_) return err::kRapidInNonStop;
    const tlx::AxisBlock& block = command.block;
    constexpr tlx::Field kLinear[] = {tlx::kFieldX, tlx::kFieldY, tlx::kFieldZ};
    for (int axis = 0; axis < 3; ++axis) {
      if (block.Has(kLinear[axis])) builder.target[axis] = block.Get(kLinear[axis]);
    }
    if (block.Has(tlx::kFieldA)) {
      builder.target[3] =
          static_cast<float>(block.Get(tlx::kFieldA) * a_ratio_ * kRadiansPerDegree);
    }
    if (block.Has(tlx::kFieldB)) {
      builder.target[4] = static_cast<float>(block.Get(tlx::kFieldB) * kRadiansPerDegree);
    }
    return KVX1AddSegment(is_g1, non_stop_, &first_move_);
  }

  // After a tool, a spindle speed or a return to zero the file must give X, Y and Z again.
  void PositionUnknown(SegmentBuilder& builder) {
    builder.target.fill(kUnknownCoordinate);
    first_move_ = true;
  }

  TlxProgram* const program_;
  const double a_ratio_;
  bool first_move_ = true;
  bool non_stop_ = false;
  bool spindle_running_ = false;
  bool spindle_speed_seen_ = false;
};

}  // namespace

int BuildTlxProgram(const std::uint8_t* data, std::size_t size, TlxProgram* program) {
  *program = TlxProgram();
  if (const int error = KVX1ResetProgramList(kLoadingCapacity)) return error;
  Builder().programmed_feed_mm_min = kStartFeedMmMin;
  Walk walk(program);
  // An unknown code is passed over byte by byte: the reader starts again after it.
  std::size_t base = 0;
  tlx::Reader reader(data, size);
  int result = 0;
  for (int index = 0; !reader.AtEnd(); ++index) {
    tlx::Command command;
    if ((result = reader.Next(&command)) != 0) {
      program->error_offset = base + reader.offset();
      break;
    }
    Builder().order_number = index;
    result = walk.Command(command);
    if (result == Walk::kUnknown) {
      shell::MessageBox(shell::FormatString(kStringUnknownCode, {static_cast<int>(command.code)}));
      base += command.offset + 1;
      reader = tlx::Reader(data + base, size - base);
      result = 0;
    } else if (result == Walk::kEnd) {
      result = 0;
      break;
    } else if (result != 0) {
      program->error_offset = base + command.offset;
      break;
    }
  }
  const link::FrameList& list = link::ProgramList();
  program->frame_count = list.count;
  if (list.count > 0) {
    program->pass_estimate_s =
        list.frames[static_cast<std::size_t>(list.count - 1)].cumulative_ms / 1000.0;
  }
  return result;
}

}  // namespace kovrane::run
