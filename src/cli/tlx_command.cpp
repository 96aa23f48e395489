// `kovrane-cli tlx dump IN.tlx`: a TLX program one command a line, for tests and debugging:
// the command's offset, its code, a short name and its operands, values in their shortest
// exact form. Undefined codes are shown and passed over (one byte); a malformed command ends
// the dump with its error.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "files/whole_file.h"
#include "shell/error_text.h"
#include "tlx/reader.h"

namespace kovrane::cli {
namespace {

// Dump also calls this for a command that failed to parse, so each byte value needs an answer, and
// the default supplies it.
const char* Name(std::uint8_t code) {
  switch (code) {
    case tlx::kRapidMove: return "rapid";
    case tlx::kFeedMove: return "line";
    case tlx::kArcClockwise: return "arc-cw";
    case tlx::kArcCounterClockwise: return "arc-ccw";
    case tlx::kComment: return "comment";
    case tlx::kFeedRate: return "feed";
    case tlx::kSpindleSpeed: return "spindle-speed";
    case tlx::kToolSelection: return "tool";
    case tlx::kEndOfProgram: return "end";
    case tlx::kPreparatoryFunction: return "g-function";
    case tlx::kAuxiliaryFunction: return "m-function";
    case tlx::kPointSeries: return "points";
    case tlx::kLabel: return "label";
    case tlx::kNonStopStart: return "non-stop-start";
    case tlx::kNonStopEnd: return "non-stop-end";
    case tlx::kDataBlock: return "data";
    case tlx::kPartProgramNumber: return "program-number";
    case tlx::kProgramText: return "program-text";
    case tlx::kReturnToOrigin: return "return-to-origin";
    case tlx::kToolDefinition: return "tool-definition";
    case tlx::kRawPartDefinition: return "raw-part";
    case tlx::kOptimisedMarker: return "optimised";
    case tlx::kNoThicknessMarker: return "no-thickness";
    case tlx::kDwellMilliseconds: return "dwell-ms";
    case tlx::kSpindleState: return "spindle";
    case tlx::kDwellSeconds: return "dwell-s";
    case tlx::kWorkpieceOrigin: return "workpiece-origin";
    case tlx::kMachineHoming: return "homing";
    case tlx::kControllerInitialisation: return "controller-init";
    default: return "undefined";
  }
}

// Without a precision, to_chars writes the fewest digits that read back to the same float, with no
// locale involved: 0.1f gives 0.1, not 0.100000001. It adds no terminating null, hence the string
// built from the end pointer. 64 characters are more than a float in this form needs.
std::string Number(float value) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, result.ptr);
}

// Keeps a text on one line and unambiguous: quotes and backslashes get a backslash and control
// characters become \x escapes, so a line feed shows as \x0a. Bytes from 0x80 up pass through
// unchanged.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and count as a control
    // character below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A field beyond the letter table gives '?' instead of reading past its end.
char Letter(tlx::Field field) {
  return field < static_cast<int>(tlx::kLetterTable.size())
             ? tlx::kLetterTable[static_cast<std::size_t>(field)]
             : '?';
}

// The masks are printed as well as the letters, so the raw presence bits can be compared with the
// fields decoded from them.
std::string Block(const tlx::AxisBlock& block, bool with_values) {
  char masks[16];
  // mask2 counts only when this bit of the first mask announces it, so it is left out otherwise.
  if (block.mask1 & tlx::kMaskSecondByte) {
    std::snprintf(masks, sizeof masks, " mask=%02x,%02x", block.mask1, block.mask2);
  } else {
    std::snprintf(masks, sizeof masks, " mask=%02x", block.mask1);
  }
  std::string text = masks;
  for (const tlx::Field field : tlx::kBlockOrder) {
    if (!block.Has(field)) continue;
    text += ' ';
    text += Letter(field);
    if (with_values) text += "=" + Number(block.Get(field));
  }
  return text;
}

// Each result that is not empty begins with a space, because Dump puts it straight after the name;
// a new case must do the same. Codes without operands, and those unknown here, fall to the default
// and add nothing.
std::string Operands(const tlx::Command& c) {
  using std::to_string;
  switch (c.code) {
    case tlx::kRapidMove:
    case tlx::kFeedMove:
    case tlx::kArcClockwise:
    case tlx::kArcCounterClockwise:
    case tlx::kWorkpieceOrigin: return Block(c.block, true);
    case tlx::kMachineHoming: return Block(c.block, false);
    case tlx::kPreparatoryFunction: return " G=" + to_string(c.g_number) + Block(c.block, true);
    case tlx::kComment:
    case tlx::kProgramText: return " " + Quoted(c.text);
    case tlx::kFeedRate: return " F=" + Number(c.feed_mm_min);
    case tlx::kSpindleSpeed: return " S=" + to_string(c.speed_rev_min);
    case tlx::kToolSelection: return " T=" + to_string(c.tool_number);
    case tlx::kAuxiliaryFunction: return " M=" + to_string(c.m_number);
    case tlx::kPointSeries: {
      std::string text = " n=" + to_string(c.point_count);
      for (int i = 0; i < c.point_count; ++i) {
        const tlx::Point point = c.SeriesPoint(i);
        text += " (" + Number(point.x_mm) + "," + Number(point.y_mm) + ")";
      }
      return text;
    }
    case tlx::kLabel:
      return " block=" + to_string(c.block_number) + " sub=" + to_string(c.sub_block_number);
    case tlx::kDataBlock: {
      std::string text = " n=" + to_string(c.data.size()) + " ";
      // Two digits a byte with no separator: the bytes 0x0a and 0xff give " n=2 0aff".
      for (const std::uint8_t byte : c.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
      }
      return text;
    }
    case tlx::kPartProgramNumber: return " number=" + to_string(c.program_number);
    case tlx::kReturnToOrigin: {
      char flags[16];
      std::snprintf(flags, sizeof flags, " flags=%02x", c.axis_flags);
      return flags;
    }
    case tlx::kToolDefinition: {
      const tlx::ToolDefinition& t = c.tool;
      return " tool=" + to_string(t.tool_number) + " rgb=" + to_string(t.red) + "," +
             to_string(t.green) + "," + to_string(t.blue) + " profile=" + to_string(t.profile) +
             " diameter=" + Number(t.diameter_mm) + " cutting=" + Number(t.cutting_height_mm) +
             " max=" + Number(t.max_usable_height_mm) + " angle-radius=" +
             Number(t.angle_or_radius) + " label=" + Quoted(t.label);
    }
    case tlx::kRawPartDefinition: {
      const tlx::RawPartDefinition& p = c.raw_part;
      return " rgb=" + to_string(p.red) + "," + to_string(p.green) + "," + to_string(p.blue) +
             " size=" + Number(p.size_x_mm) + "," + Number(p.size_y_mm) + "," +
             Number(p.size_z_mm) + " origin=" + Number(p.origin_x_mm) + "," +
             Number(p.origin_y_mm) + "," + Number(p.origin_z_mm) + " label=" + Quoted(p.label);
    }
    case tlx::kDwellMilliseconds: return " ms=" + to_string(c.dwell_ms);
    case tlx::kSpindleState: return " state=" + to_string(c.spindle_state);
    case tlx::kDwellSeconds: return " s=" + to_string(c.dwell_s);
    default: return "";
  }
}

// Returns 0 or the first error, from reading the file or from the reader. Lines printed before an
// error stay in the output.
int Dump(const std::string& path) {
  std::vector<std::uint8_t> data;
  if (const int error = files::ReadWholeFile(path, &data)) return error;
  tlx::Reader reader(data);
  tlx::Command command;
  while (!reader.AtEnd()) {
    const int error = reader.Next(&command);
    if (error) {
      // This line takes its position from the reader, where an ordinary line takes it from the
      // command. The code shown is the one found in command after Next failed.
      std::printf("%zu %u %s error %d\n", reader.offset(), command.code, Name(command.code), error);
      return error;
    }
    // The reader's verdict comes first, so even a code that Name knows is shown as undefined when
    // the reader did not mark it as defined.
    std::printf("%zu %u %s%s\n", command.offset, command.code,
                command.defined ? Name(command.code) : "undefined", Operands(command).c_str());
  }
  return 0;
}

}  // namespace

int RunTlxCommand(Arguments& arguments) {
  const Command& command = *FindCommand("tlx");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  // The count is tested first, so positionals[0] is read only when it exists.
  if (positionals.size() != 2 || positionals[0] != "dump") {
    return UsageError(command, "expected: dump IN.tlx");
  }
  if (const int error = Dump(positionals[1])) {
    // stdout is usually fully buffered when redirected; flushing it here puts the dump lines ahead
    // of the error message when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", shell::TexteErreur(error).c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kovrane::cli
