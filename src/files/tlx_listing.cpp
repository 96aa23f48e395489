// The listing's texts, one per command code. Numbers are formatted with std::to_chars, which
// gives printf's digits without depending on the process's locale (a GUI sets the user's, and a
// French one would turn every decimal point into a comma).
#include "files/tlx_listing.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/program_dir.h"
#include "shell/error_codes.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"
#include "tlx/reader.h"

namespace kovrane::files {
namespace {

// Turns the bytes of a TLX program into a readable French text file, one command after another,
// each opened by its position in the input. The reader decodes a command, the Add functions append
// its text to one buffer, and the file object writes that buffer out whenever it has grown large
// and once more after the loop. A faulty or unknown command ends the listing at that point: what
// was already decoded is still written, followed by a trailer giving the error code, and the same
// code goes back to the caller unless a write fails.
constexpr int kHeaderString = 196;  // "Content of the File %s\n"
// Compared after a whole command has been added, so the buffer can exceed 65536 bytes by the
// length of one command's text.
constexpr std::size_t kFlushBytes = 1 << 16;
// Counted in bytes, since Label cuts a string_view.
constexpr std::size_t kLabelMaxChars = 99;

// The position prefix, "(", eight digits, ")" and two blanks, takes twelve characters, so
// continuation lines start two columns to the right of their command's text.
constexpr std::string_view kIndent = "              ";  // 14 blanks

// The listing's text, built in memory and written out in large pieces.
class Text {
 public:
  void Add(std::string_view text) { buffer_.append(text); }

  // printf's "%W.Pf".
  void Fixed(double value, int width, int precision) {
    // The largest double has 309 digits before the point; with a sign, the point and the three
    // decimals at most asked for here it fits in 400, so the conversion's error code needs no
    // test.
    char digits[400];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    Pad(digits, result.ptr, width);
  }

  // printf's "%Wi" and "%Wu".
  void Integer(long long value, int width = 0) {
    // The longest long long takes 20 characters with its sign.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    Pad(digits, result.ptr, width);
  }

  // Gives direct access for appending single or repeated characters, and lets ListingFile::Write
  // empty the buffer once it has been handed over.
  std::string& buffer() { return buffer_; }

 private:
  // The width is a minimum, as in printf: 3.5 asked as 9.3 becomes "3.500" after four blanks,
  // while a number longer than the width is written whole. Widths of 2 or 3 with two decimals
  // therefore never pad, as "0.00" already takes four characters.
  void Pad(const char* begin, const char* end, int width) {
    const auto length = static_cast<int>(end - begin);
    if (length < width) buffer_.append(static_cast<std::size_t>(width - length), ' ');
    buffer_.append(begin, end);
  }

  std::string buffer_;
};

// The listing file, unbuffered underneath: Text holds the pending bytes, so a failed write is
// seen at the write that failed.
class ListingFile {
 public:
  // Mode "w" creates the file or empties an existing one, so an earlier listing is lost as soon as
  // this one is opened.
  explicit ListingFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  // Covers the return taken without Close; Close leaves a null pointer behind, so the file is not
  // closed twice.
  ~ListingFile() {
    if (file_) std::fclose(file_);
  }
  // A copy would hold the same FILE pointer and close it a second time.
  ListingFile(const ListingFile&) = delete;
  ListingFile& operator=(const ListingFile&) = delete;

  bool opened() const { return file_ != nullptr; }

  // Writes out what `text` holds. False on a write error.
  bool Write(std::string& text) {
    // An empty text counts as written and never reaches fwrite. The file must be open.
    const bool written =
        text.empty() || std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    // Cleared even after a failure, so the lost bytes are not tried again and the caller has to
    // act on the result.
    text.clear();
    return written;
  }

  // To be called once, on an open file. Its result matters because some systems report a write
  // error only when the file is closed.
  bool Close() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

 private:
  std::FILE* file_;
};

std::string_view YesNo(bool yes) { return yes ? "OUI" : "NON"; }

std::string_view ProfileName(std::uint8_t profile) {
  switch (profile) {
    case tlx::kProfileCylindrical: return "cylindrique";
    case tlx::kProfileConical: return "cônique";
    case tlx::kProfileHemispherical: return "hémisphérique";
    case tlx::kProfileDrill: return "foret";
    default: return "(non identifié)";
  }
}

// The result points into the caller's label, which must outlive it; a label shorter than the limit
// comes back whole.
std::string_view Label(std::string_view label) { return label.substr(0, kLabelMaxChars); }

// "   %c" and, with values, " %9.3f" for each field present, in block order. The fourteenth
// field has no letter in the letter table; it is shown as "?".
void AddBlock(Text& out, const tlx::AxisBlock& block, bool with_values) {
  // The highest of the fourteen bits stands for the first position in block order: position 0
  // tests bit 13 and position 13 tests bit 0. A mask of 0x2001 thus lists the first and the last
  // field.
  unsigned bits = block.PresentBits();
  for (int position = 0; position < tlx::kFieldCount; ++position) {
    if (!((bits >> (13 - position)) & 1)) continue;
    const tlx::Field field = tlx::kBlockOrder[position];
    const char letter = field < static_cast<int>(tlx::kLetterTable.size())
                            ? tlx::kLetterTable[static_cast<std::size_t>(field)]
                            : '?';
    out.Add("   ");
    out.buffer().push_back(letter);
    if (with_values) {
      out.Add(" ");
      out.Fixed(block.Get(field), 9, 3);
    }
  }
}

// The text that opens a command's line before anything of its operands is read, which is what
// the line shows when those operands turn out to be faulty.
void AddHead(Text& out, const tlx::Command& command, int error) {
  switch (command.code) {
    case tlx::kRapidMove: out.Add("G00"); break;
    case tlx::kFeedMove: out.Add("G01"); break;
    case tlx::kArcClockwise: out.Add("G02"); break;
    case tlx::kArcCounterClockwise: out.Add("G03"); break;
    case tlx::kPreparatoryFunction:
      // AddCommand passes 0 and gets the number printed; after a failed read only the
      // too-many-fields error does, because the number had been read by then.
      if (error != 0 && error != tlx::kErrTooManyMaskFields) break;  // no G number read
      out.Add("G");
      out.Integer(command.g_number);
      out.Add(" (fonction préparatoire)");
      break;
    case tlx::kWorkpieceOrigin:
      out.Add("Prise d'Origine Pièce en position courante + les décalages suivants :\n");
      break;
    case tlx::kMachineHoming:
      out.Add(
          "Prise d'Origine Machine sur tous les axes.\n Alors qu'une POM était demandée sur "
          "les axes suivants  :\n");
      break;
    default: break;
  }
}

// The last line is left open for conical and hemispherical tools and closed for the others; as the
// main loop ends every command with a newline, those others are followed by a blank line.
void AddToolDefinition(Text& out, const tlx::ToolDefinition& tool) {
  out.Add("Déf. Outil N°");
  out.Integer(tool.tool_number);
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Libellé  : ");
  out.Add(Label(tool.label));
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Couleurs : Rouge=");
  out.Integer(tool.red);
  out.Add(", Vert=");
  out.Integer(tool.green);
  out.Add(", Bleu=");
  out.Integer(tool.blue);
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Profil   : ");
  out.Add(ProfileName(tool.profile));
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Diamètre : ");
  out.Fixed(tool.diameter_mm, 2, 2);
  out.Add(" mm\n");
  out.Add(kIndent);
  out.Add(" Hauteur coupant ");
  out.Fixed(tool.cutting_height_mm, 2, 2);
  out.Add(" mm, Hauteur maxi utilisable ");
  out.Fixed(tool.max_usable_height_mm, 3, 2);
  out.Add(" mm\n");
  // One field serves two profiles: degrees for a conical tool, millimetres for a hemispherical
  // one. Other profiles leave it out.
  if (tool.profile == tlx::kProfileConical) {
    out.Add(kIndent);
    out.Add(" Angle    : ");
    out.Fixed(tool.angle_or_radius, 2, 2);
    out.Add(" degrés");
  } else if (tool.profile == tlx::kProfileHemispherical) {
    out.Add(kIndent);
    out.Add(" Rayon du coupant : ");
    out.Fixed(tool.angle_or_radius, 2, 2);
    out.Add(" mm");
  }
}

void AddRawPartDefinition(Text& out, const tlx::RawPartDefinition& part) {
  out.Add("Format du Brut :\n");
  out.Add(kIndent);
  out.Add(" Libellé       : ");
  out.Add(Label(part.label));
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Dimensions    : X=");
  out.Fixed(part.size_x_mm, 3, 1);
  out.Add(", Y=");
  out.Fixed(part.size_y_mm, 3, 1);
  out.Add(", Z=");
  out.Fixed(part.size_z_mm, 3, 1);
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Couleurs      : Rouge=");
  out.Integer(part.red);
  out.Add(", Vert=");
  out.Integer(part.green);
  out.Add(", Bleu=");
  out.Integer(part.blue);
  out.Add("\n");
  out.Add(kIndent);
  out.Add(" Origine pièce : X=");
  out.Fixed(part.origin_x_mm, 3, 1);
  out.Add(", Y=");
  out.Fixed(part.origin_y_mm, 3, 1);
  out.Add(", Z=");
  out.Fixed(part.origin_z_mm, 3, 1);
  out.Add(" (Z vaut 0 en surface)\n");
}

// The text of a command; false for a code the listing has no text for (12, 16, 201 and the
// undefined codes).
bool AddCommand(Text& out, const tlx::Command& command) {
  switch (command.code) {
    case tlx::kRapidMove:
    case tlx::kFeedMove:
    case tlx::kArcClockwise:
    case tlx::kArcCounterClockwise:
    case tlx::kPreparatoryFunction:
    case tlx::kWorkpieceOrigin:
      AddHead(out, command, 0);
      AddBlock(out, command.block, true);
      return true;
    case tlx::kMachineHoming:
      AddHead(out, command, 0);
      AddBlock(out, command.block, false);  // letters only: homing carries no values
      return true;
    case tlx::kComment:
    case tlx::kProgramText: {
      const std::size_t length = command.text.size();
      out.Add("*** ");
      out.Add(command.text);
      out.Add(" ");
      // Stars fill the line to a constant 55 characters: a text of 10 gets 40 stars, one of 47
      // gets 3. From 48 on the count stays at 3, which also keeps the unsigned subtraction from
      // wrapping.
      out.buffer().append(length < 48 ? 50 - length : 3, '*');
      return true;
    }
    case tlx::kFeedRate:
      out.Add("F ");
      // Feeds are held in mm/min and shown in mm/s: 1500 gives "25.00".
      out.Fixed(command.feed_mm_min / 60.0f, 3, 2);
      out.Add(" mm/s");
      return true;
    case tlx::kSpindleSpeed:
      out.Add("Vitesse broche : ");
      out.Integer(command.speed_rev_min);
      out.Add(" t/min");
      return true;
    case tlx::kToolSelection:
      out.Add("T ");
      out.Integer(command.tool_number);
      out.Add(" (N° outil)");
      return true;
    case tlx::kEndOfProgram:
      out.Add("Fin du T.L.X. (OK)\n------------------");
      return true;
    case tlx::kAuxiliaryFunction:
      out.Add("M");
      out.Integer(command.m_number);
      out.Add(" (fonction auxiliaire)");
      return true;
    case tlx::kPointSeries:
      out.Add("Série de ");
      out.Integer(command.point_count);
      out.Add(" points :\n");
      // Points are numbered from 1; a count of zero leaves just the opening and closing lines.
      for (int i = 0; i < command.point_count; ++i) {
        const tlx::Point point = command.SeriesPoint(i);
        out.Add(kIndent);
        out.Add("Point ");
        out.Integer(i + 1, 3);
        out.Add(" :  X ");
        out.Fixed(point.x_mm, 9, 3);
        out.Add("  Y ");
        out.Fixed(point.y_mm, 9, 3);
        out.Add("\n");
      }
      out.Add("            Fin de la série.");
      return true;
    case tlx::kLabel:
      out.Add("Etiquette : Bloc ");
      out.Integer(command.block_number);
      out.Add(", sous-bloc ");
      out.Integer(command.sub_block_number);
      return true;
    case tlx::kNonStopStart: out.Add("Début du mode Sans arrêt"); return true;
    case tlx::kNonStopEnd: out.Add("Fin du mode Sans arrêt"); return true;
    case tlx::kPartProgramNumber:
      out.Add("NumeroDeProgrammePiece ");
      out.Integer(command.program_number);
      return true;
    case tlx::kReturnToOrigin: {
      const std::uint8_t flags = command.axis_flags;
      out.Add("Retour rapide origine X : ");
      out.Add(YesNo(flags & tlx::kReturnX));
      out.Add(", Y : ");
      out.Add(YesNo(flags & tlx::kReturnY));
      out.Add(", Z : ");
      out.Add(YesNo(flags & tlx::kReturnZ));
      out.Add(", A : ");
      out.Add(YesNo(flags & tlx::kReturnA));
      out.Add(", C ");
      out.Add(YesNo(flags & tlx::kReturnSecondRotary));
      return true;
    }
    case tlx::kToolDefinition: AddToolDefinition(out, command.tool); return true;
    case tlx::kRawPartDefinition: AddRawPartDefinition(out, command.raw_part); return true;
    case tlx::kOptimisedMarker: out.Add("Fichier TLX optimisé"); return true;
    case tlx::kDwellMilliseconds:
      out.Add("Tempo ");
      out.Integer(command.dwell_ms);
      out.Add(" millisec.");
      return true;
    case tlx::kSpindleState:
      // Any state other than stop and clockwise is shown as anticlockwise.
      out.Add(command.spindle_state == tlx::kSpindleStop        ? "Arrêt"
              : command.spindle_state == tlx::kSpindleClockwise ? "Marche"
                                                                : "Marche anti-horaire");
      out.Add(" broche");
      return true;
    case tlx::kDwellSeconds:
      out.Add("Tempo ");
      out.Integer(command.dwell_s);
      out.Add(" sec.");
      return true;
    case tlx::kControllerInitialisation: out.Add("Initialisation de la CN"); return true;
    // Nothing has been added at this point, so the caller's error message follows the position
    // directly.
    default:
      return false;
  }
}

}  // namespace

int ListTlx(const std::uint8_t* data, std::size_t size, const std::string& tlx_path) {
  // The two strings are joined without a separator, so one of them has to supply it.
  return ListTlxTo(data, size, tlx_path, platform::ProgramDirectory() + kListingFileName);
}

int ListTlxTo(const std::uint8_t* data, std::size_t size, const std::string& tlx_path,
              const std::string& listing_path) {
  ListingFile file(listing_path);
  if (!file.opened()) return err::kFileCannotOpenOrCreate;

  Text out;
  out.Add(shell::FormatString(kHeaderString, {tlx_path}));
  out.Add("------------------------\n(pos. TLX)\n");

  int result = 0;
  // No percentage equals -1, so the first command always updates the wait bar.
  int last_percent = -1;
  tlx::Reader reader(data, size);
  tlx::Command command;
  while (!reader.AtEnd()) {
    // Taken before Next moves the reader, so that it marks where the command starts.
    const std::size_t position = reader.offset();
    if (size != 0) {
      // Multiplied before dividing to keep the integer result useful: offset 199 of 400 bytes
      // gives 200 x 100 / 400 = 50. The test on size above prevents a division by zero.
      const int percent = static_cast<int>((position + 1) * 100 / size);
      if (percent != last_percent) {
        shell::WaitBarPercentage(percent);
        last_percent = percent;
      }
    }
    shell::PumpMessages();

    out.Add("(");
    // Positions are shown counted from 1, the reader's offsets being counted from 0.
    out.Integer(static_cast<long long>(position) + 1, 8);
    out.Add(")  ");
    if (const int error = reader.Next(&command)) {
      // The line stays unfinished in the buffer, with what is known of the command; the trailer's
      // leading line break ends it.
      AddHead(out, command, error);
      result = error;
      break;
    }
    if (!command.defined || !AddCommand(out, command)) {
      out.Add("\r\nERREUR : La commande TLX N° ");
      out.Integer(command.code);
      out.Add(" n'existe pas !\n********\n");
      result = tlx::kErrUnknownCommand;
      break;
    }
    out.Add("\n");
    // The write is attempted only once the threshold is reached; otherwise the text waits for a
    // later command or for the write after the loop.
    if (out.buffer().size() >= kFlushBytes && !file.Write(out.buffer())) {
      result = err::kFileWrite;
      break;
    }
  }

  // Writes the remainder on success and on a read error alike, so the listing shows everything up
  // to the fault. After a failed write it is skipped, the buffer having been emptied.
  if (result != err::kFileWrite && !file.Write(out.buffer())) result = err::kFileWrite;
  if (result != 0) {
    // The trailer goes after whatever could be written; a file that refuses it still closes.
    out.buffer().clear();
    out.Add("\r\nERREUR ");
    out.Integer(result);
    out.Add(". Conversion interrompue.\n*************************************\n");
    // A write error here replaces the reader's code, so the caller then learns of the file's
    // failure and not of the program's.
    if (!file.Write(out.buffer())) result = err::kFileWrite;
  }
  // The file is closed in every case, but a failure to close is reported only when no earlier
  // error is.
  if (!file.Close() && result == 0) result = err::kFileWrite;
  return result;
}

}  // namespace kovrane::files
