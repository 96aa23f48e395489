// The ISO line reader, the words of a line, and the move writer.
//
// Per line the hot path does: one pass over the input bytes that drops blanks and unprintable
// characters and upper-cases letters into the line buffer (a table look-up and a store per byte,
// comments aside); one pass over the line dispatching on each word's letter; per number word, a
// scan of its characters and an exact integer-and-division conversion; per move, a comparison of
// each coordinate with the last position and the axis block appended to an output chunk. Input
// and output move in 64 KiB chunks; the wait bar hears of the progress only when the percentage
// changes.
//
// Moves are written one step late: a feed move waits as the pending move until the next one
// arrives, so that two feed moves in a row can be wrapped in an automatic non-stop section
// (command 14 before the first, command 15 at the next flush).
#include "files/iso_engine.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "files/iso_number.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"
#include "tlx/writer.h"

namespace kovrane::files {
namespace {

// Texts of the string table.
constexpr int kStringError = 189;         // "ERROR ... in the line %i : %s\n  --> %s\n\n"
constexpr int kStringQuote = 190;         // "Quote on line %i : %s\n  --> %s\n\n"
constexpr int kStringIgnoredWord = 200;   // "For the command : '%s' of block '%s' : %s ..."
constexpr int kStringSpindleSpeed = 201;  // "Spindle Speed %i tr/min unexpected."
constexpr int kStringNotEnded = 202;      // "%s. File processing not ended."
constexpr int kStringNoProgramNumber = 205;
constexpr int kStringNotUsed = 206;       // "Command not used."
constexpr int kStringTwoFeeds = 211;      // "Two successive speed."

constexpr std::size_t kLineCapacity = 2000;
constexpr std::size_t kMaxLineChars = 1998;
constexpr std::size_t kMaxNumberChars = 20;
constexpr std::size_t kInputChunk = 64 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;
constexpr float kUnknown = 1e8f;  // a coordinate not known yet
constexpr double kMmPerInch = 25.4;

// The ignored-command comment around the text of an error or a remark.
constexpr std::string_view kIgnoredHead = "[ Commande ISO \"";
constexpr std::string_view kIgnoredTail = "\" ignorée. ]";

// Returned by the word handlers when the rest of the line is not converted (an error was
// reported, or the line ended the program). Fatal codes are positive.
constexpr int kLineDone = -1;

// What a byte outside comments becomes: dropped, kept (upper-cased: kMapped holds the byte to
// store), or one of the bytes the reader handles apart.
enum ByteClass : std::uint8_t { kDrop = 0, kKeep = 1, kLineFeed, kOpen, kClose };

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = '!'; c <= '~'; ++c) classes[c] = kKeep;
  classes['\n'] = kLineFeed;
  classes['('] = kOpen;
  classes[')'] = kClose;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

constexpr std::array<char, 256> MakeMapped() {
  std::array<char, 256> mapped{};
  for (int c = 0; c < 256; ++c) {
    mapped[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return mapped;
}
constexpr std::array<char, 256> kMapped = MakeMapped();

// The field of an axis letter (its index in the letter table), -1 for any other byte.
constexpr std::array<std::int8_t, 256> MakeAxisFields() {
  std::array<std::int8_t, 256> fields{};
  for (auto& field : fields) field = -1;
  for (std::size_t i = 0; i < tlx::kLetterTable.size(); ++i) {
    fields[static_cast<unsigned char>(tlx::kLetterTable[i])] = static_cast<std::int8_t>(i);
  }
  return fields;
}
constexpr std::array<std::int8_t, 256> kAxisFields = MakeAxisFields();

constexpr std::array<bool, 256> MakeNumberChars() {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c) chars[c] = IsIsoNumberChar(static_cast<unsigned char>(c));
  return chars;
}
constexpr std::array<bool, 256> kNumberChars = MakeNumberChars();

constexpr std::uint16_t Bit(int field) { return static_cast<std::uint16_t>(1u << field); }
constexpr std::uint16_t kLinearLetters =
    Bit(tlx::kFieldX) | Bit(tlx::kFieldY) | Bit(tlx::kFieldZ) | Bit(tlx::kFieldA);
constexpr std::uint16_t kArcWords =
    Bit(tlx::kFieldR) | Bit(tlx::kFieldI) | Bit(tlx::kFieldJ) | Bit(tlx::kFieldK);
constexpr std::uint16_t kArcLetters =
    Bit(tlx::kFieldX) | Bit(tlx::kFieldY) | Bit(tlx::kFieldZ) | kArcWords;
// Lengths in inches: X, Y, Z and the arc words. A to W are angles or other axes.
constexpr std::uint16_t kInchLetters = Bit(tlx::kFieldX) | Bit(tlx::kFieldY) |
                                       Bit(tlx::kFieldZ) | kArcWords;
// The fields that have a position (X to W); R, I, J, K are kept as given.
constexpr int kPositionFields = tlx::kFieldW + 1;
constexpr int kLetterCount = static_cast<int>(tlx::kLetterTable.size());

// Integer operands: the value truncated toward zero, held inside the operand's range (a value
// beyond it would otherwise wrap, and a spindle speed of -100 would become 65436 rev/min).
std::int32_t Truncate(float value) {
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}
std::uint16_t ClampU16(std::int32_t value) {
  return static_cast<std::uint16_t>(value < 0 ? 0 : value > 0xFFFF ? 0xFFFF : value);
}
std::uint8_t ClampU8(std::int32_t value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 0xFF ? 0xFF : value);
}

std::string Word(char letter, std::int32_t number) {
  return letter + std::to_string(number);
}

class Engine {
 public:
  Engine(IsoInput& input, ByteOutput& tlx, ByteOutput& report, const IsoEngineSettings& settings)
      : input_(input),
        tlx_out_(tlx),
        report_(report),
        input_buffer_(new std::uint8_t[kInputChunk]),
        in_pos_(input_buffer_.get()),
        in_end_(input_buffer_.get()),
        input_size_(settings.input_size),
        metric_(settings.metric),
        scale_(settings.scale_factor) {
    for (float& position : last_) position = kUnknown;
    tlx_.reserve(kOutputChunk + 4096);
  }

  void Run(IsoEngineResult* result) {
    int fatal = 0;
    while (!end_ && fatal == 0) {
      ++line_number_;
      std::int64_t depth_before = depth_;
      bool at_end_of_file = false;
      const int read = ReadLine(&at_end_of_file);
      if (at_end_of_file) {
        // The lines of a comment left open are written as comments all the same, but the
        // program lost its end to it: an error, on the line where that comment began.
        if (depth_ > 0) {
          ++errors_;
          fatal = report_.Write(open_comment_report_.data(), open_comment_report_.size());
        }
        // The end of the file reads as M02.
        SetLine("M02");
        depth_before = depth_ = 0;
      }
      if (read != 0) {
        end_ = true;
        fatal = Report(kStringError, shell::FormatString(kStringNotEnded,
                                                         {shell::TexteErreur(read)}));
        ++errors_;
      }
      Progress();
      line_n_ = 0;
      if (fatal == 0 && !end_) fatal = ConvertLine(depth_before);
      previous_n_ = line_n_;
      if (fatal == 0 && tlx_.size() >= kOutputChunk) fatal = WriteOut();
    }
    if (fatal == 0) {
      Flush();
      writer_.EndOfProgram();
      fatal = WriteOut();
    }
    result->fatal = fatal;
    result->line_number = line_number_;
    result->line_text.assign(line_, line_length_);
    result->remarks = remarks_;
    result->errors = errors_;
  }

 private:
  // --- Input ---

  // Fills the input chunk. Returns 0 (nothing more at the end) or 222.
  int Refill() {
    consumed_before_chunk_ += in_end_ - input_buffer_.get();
    in_pos_ = in_end_ = input_buffer_.get();
    if (input_failed_) return err::kFileRead;
    std::size_t count = 0;
    if (input_.Read(input_buffer_.get(), kInputChunk, &count) != 0 || count > kInputChunk) {
      input_failed_ = true;
      return err::kFileRead;
    }
    in_end_ = in_pos_ + count;
    pump_due_ = true;
    return 0;
  }

  // Reads one line into line_: upper case and no blank or unprintable byte outside comments,
  // every byte kept inside them; the comment depth carries on to the next line. Returns 0, or
  // 222, 302 (more than 1998 bytes kept) or 386 (a ")" outside any comment). *at_end_of_file:
  // there was no byte left to read.
  int ReadLine(bool* at_end_of_file) {
    line_length_ = 0;
    *at_end_of_file = false;
    bool any = false;
    std::size_t length = 0;
    std::int64_t depth = depth_;
    char* const line = line_;
    for (;;) {
      if (in_pos_ == in_end_) {
        if (const int error = Refill()) {
          line_length_ = length;
          return error;
        }
        if (in_pos_ == in_end_) {
          *at_end_of_file = !any;
          line_length_ = length;
          depth_ = depth;
          return 0;
        }
      }
      any = true;
      const std::uint8_t* p = in_pos_;
      const std::uint8_t* const end = in_end_;
      int error = 0;
      bool line_end = false;
      while (p < end && !line_end && error == 0) {
        if (depth == 0) {
          // Outside comments: the byte goes in mapped; the index moves on only when kept, so
          // a dropped byte is overwritten by the next one (the buffer has room for it).
          while (p < end) {
            const std::uint8_t c = *p++;
            const std::uint8_t kind = kClasses[c];
            if (kind > kKeep) {
              if (kind == kLineFeed) {
                line_end = true;
              } else if (kind == kClose) {
                error = err::kUnexpectedBracket;
              } else if (length == kMaxLineChars) {
                error = err::kIsoLineTooLong;
              } else {
                line[length++] = '(';
                depth = 1;
              }
              break;
            }
            line[length] = kMapped[c];
            length += kind;
            if (length > kMaxLineChars) {
              length = kMaxLineChars;
              error = err::kIsoLineTooLong;
              break;
            }
          }
        } else {
          while (p < end) {
            const std::uint8_t c = *p++;
            if (c == '\n') {
              line_end = true;
              break;
            }
            if (length == kMaxLineChars) {
              error = err::kIsoLineTooLong;
              break;
            }
            line[length++] = static_cast<char>(c);
            if (c == '(') {
              ++depth;
            } else if (c == ')' && --depth == 0) {
              break;
            }
          }
        }
      }
      in_pos_ = p;
      line_length_ = length;
      depth_ = depth;
      if (error != 0) return error;
      if (line_end) return 0;
    }
  }

  void SetLine(std::string_view text) {
    std::memcpy(line_, text.data(), text.size());
    line_length_ = text.size();
  }

  std::string_view LineText() const { return {line_, line_length_}; }
  std::string_view Rest(std::size_t position) const {
    return position < line_length_ ? std::string_view(line_ + position, line_length_ - position)
                                   : std::string_view();
  }

  // The position in the ISO text to the wait bar, each time the percentage changes; then the
  // windows' messages are handled, also after each new input chunk, so that the windows stay
  // alive without a look at the message queue on every line.
  void Progress() {
    if (input_size_ > 0) {
      const std::int64_t consumed = consumed_before_chunk_ + (in_pos_ - input_buffer_.get());
      if (consumed >= next_progress_) {
        std::int64_t percent = consumed * 100 / input_size_;
        if (percent > 100) percent = 100;
        shell::WaitBarPercentage(static_cast<int>(percent));
        next_progress_ = ((percent + 1) * input_size_ + 99) / 100;
        pump_due_ = true;
      }
    }
    if (pump_due_) {
      pump_due_ = false;
      shell::PumpMessages();
    }
  }

  // --- Output ---

  int WriteOut() {
    if (tlx_.empty()) return 0;
    const int error =
        tlx_out_.Write(reinterpret_cast<const char*>(tlx_.data()), tlx_.size());
    tlx_.clear();
    return error;
  }

  // A report entry (string 189 or 190) for the current line.
  int Report(int string_id, const std::string& message) {
    const std::string text =
        shell::FormatString(string_id, {line_number_, LineText(), message});
    return report_.Write(text.data(), text.size());
  }

  int Remark(const std::string& message) {
    ++remarks_;
    return Report(kStringQuote, message);
  }

  // The text of a remark or an error, as a comment of the TLX file. The converter makes this
  // text itself, so it never stops the conversion for its length: a text that would not fit
  // in one command (a long line quoted twice) is cut at a character boundary.
  void IgnoredComment(std::string_view text) {
    const std::size_t room = 255 - kIgnoredHead.size() - kIgnoredTail.size();
    if (text.size() > room) {
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut);
    }
    std::string comment;
    comment.reserve(255);
    comment.append(kIgnoredHead).append(text).append(kIgnoredTail);
    writer_.Comment(comment);
  }

  // An error on a word: reported with string 200, written as an ignored-command comment, and
  // the rest of the line is not converted.
  int WordError(std::string_view word, const std::string& message, std::size_t position) {
    const std::string text = shell::FormatString(
        kStringIgnoredWord, {word, LineText(), message, Rest(position)});
    ++errors_;
    if (const int error = Report(kStringError, text)) return error;
    IgnoredComment(text);
    return kLineDone;
  }

  int CatalogueError(std::string_view word, int code, std::size_t position) {
    return WordError(word, shell::TexteErreur(code), position);
  }

  // --- Words ---

  int ConvertLine(std::int64_t depth_before) {
    motion_word_ = false;
    std::size_t position = 0;
    if (depth_ > 0) {
      // The line ends inside a comment: all of it is one comment.
      if (depth_before == 0) {
        open_comment_report_ = shell::FormatString(
            kStringError, {line_number_, LineText(), shell::TexteErreur(err::kCommentNotEnded)});
      }
      return writer_.Comment(LineText()) == 0 ? 0 : tlx::kErrTooLong;
    }
    if (depth_before > 0) {
      // A comment carried from the lines above closes on this line.
      std::int64_t depth = depth_before;
      while (position < line_length_ && depth > 0) {
        const char c = line_[position++];
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          --depth;
        }
      }
      if (writer_.Comment(std::string_view(line_, position)) != 0) return tlx::kErrTooLong;
    }
    const int result = ConvertWords(position);
    return result > 0 ? result : 0;
  }

  int ConvertWords(std::size_t position) {
    while (position < line_length_) {
      const char c = line_[position];
      const int field = kAxisFields[static_cast<unsigned char>(c)];
      if (motion_word_ && field < 0) {
        return CatalogueError(Word('G', mode_), err::kNoParameters, position);
      }
      int result = 0;
      switch (c) {
        case '/': return 0;
        case '%': result = ProgramNumber(&position); break;
        case '(': result = Comment(&position); break;
        case ':':
          return writer_.ProgramText(Rest(position + 1)) == 0 ? kLineDone : tlx::kErrTooLong;
        case 'F': result = Feed(&position); break;
        case 'G': result = GWord(&position); break;
        case 'M': result = MWord(&position); break;
        case 'N': result = NWord(&position); break;
        case 'S': result = SpindleSpeed(&position); break;
        case 'T': result = Tool(&position); break;
        default:
          if (field >= 0) {
            result = Move(&position);
          } else {
            result = WordError(std::string_view(&line_[position], 1),
                               shell::LoadString(kStringNotUsed), position);
          }
          break;
      }
      if (result != 0) return result;
    }
    if (motion_word_) return CatalogueError(Word('G', mode_), err::kNoParameters, position);
    return 0;
  }

  // The number after a letter at *position (moved past it). Returns 0, or the error of the
  // word (388 without digits, 387 with more than 20).
  int Number(std::size_t* position, std::string_view word, float* value) {
    const std::size_t start = *position;
    const IsoNumber number = ReadIsoNumber(line_ + start, line_ + line_length_);
    if (number.length == 0) return CatalogueError(word, err::kNoDigits, start);
    if (number.length > kMaxNumberChars) return CatalogueError(word, err::kTooManyDigits, start);
    *value = number.value;
    *position = start + number.length;
    return 0;
  }

  int IntegerNumber(std::size_t* position, std::string_view word, std::int32_t* value) {
    float number = 0;
    if (const int error = Number(position, word, &number)) return error;
    *value = Truncate(number);
    return 0;
  }

  int ProgramNumber(std::size_t* position) {
    ++*position;
    std::int32_t number = 0;
    if (*position < line_length_ && kNumberChars[static_cast<unsigned char>(line_[*position])]) {
      if (const int error = IntegerNumber(position, "%", &number)) return error;
    } else if (const int error = Remark(shell::LoadString(kStringNoProgramNumber))) {
      return error;
    }
    writer_.PartProgramNumber(number);
    return 0;
  }

  int Comment(std::size_t* position) {
    const std::size_t start = *position;
    std::size_t end = start + 1;
    for (std::int64_t depth = 1; end < line_length_ && depth > 0; ++end) {
      if (line_[end] == '(') {
        ++depth;
      } else if (line_[end] == ')') {
        --depth;
      }
    }
    *position = end;
    return writer_.Comment(std::string_view(line_ + start, end - start)) == 0
               ? 0
               : tlx::kErrTooLong;
  }

  int Feed(std::size_t* position) {
    ++*position;
    float feed = 0;
    if (const int error = Number(position, "F", &feed)) return error;
    if (!metric_) feed = static_cast<float>(feed * kMmPerInch);
    if (feed_waiting_) {
      if (move_pending_ && feed_line_ <= pending_line_) {
        writer_.FeedRate(feed_);
        feed_waiting_ = false;
      } else if (const int error = Remark(shell::LoadString(kStringTwoFeeds))) {
        return error;
      }
    }
    feed_ = feed;
    feed_line_ = line_number_;
    feed_waiting_ = true;
    return 0;
  }

  int GWord(std::size_t* position) {
    ++*position;
    std::int32_t g = 0;
    if (const int error = IntegerNumber(position, "G", &g)) return error;
    switch (g) {
      case 0:
      case 1:
      case 2:
      case 3:
        mode_ = g;
        motion_word_ = true;
        return 0;
      case 4: return Dwell(position);
      case 14:
        if (!section_open_) {
          ++sub_block_;
          writer_.Label(block_, sub_block_);
          writer_.NonStopStart();
          section_open_ = true;
        }
        return 0;
      case 15: Flush(); return 0;
      case 16: automatic_non_stop_ = false; return 0;
      case 28: return ReturnToOrigin(position);
      case 70: metric_ = false; return 0;
      case 71: metric_ = true; return 0;
      case 90: relative_ = false; return 0;
      case 91: relative_ = true; return 0;
      default: return WordError(Word('G', g), shell::LoadString(kStringNotUsed), *position);
    }
  }

  int Dwell(std::size_t* position) {
    Flush();
    if (*position >= line_length_ || line_[*position] != 'F') {
      return CatalogueError("G4", err::kDwellWithoutFeed, *position);
    }
    ++*position;
    std::int32_t seconds = 0;
    if (const int error = IntegerNumber(position, "F", &seconds)) return error;
    writer_.DwellSeconds(ClampU8(seconds));
    return 0;
  }

  int ReturnToOrigin(std::size_t* position) {
    Flush();
    std::uint8_t flags = 0;
    std::uint16_t seen = 0;
    std::size_t at = *position;
    int result = 0;
    while (at < line_length_) {
      const int field = kAxisFields[static_cast<unsigned char>(line_[at])];
      if (field < 0 || (seen & Bit(field))) break;
      seen |= Bit(field);
      if (field > tlx::kFieldA) {
        result = CatalogueError("G28", err::kBadParameter, at);
        if (result > 0) return result;
        flags = 0;
        break;
      }
      static constexpr std::uint8_t kFlags[] = {tlx::kReturnX, tlx::kReturnY, tlx::kReturnZ,
                                                tlx::kReturnA};
      flags |= kFlags[field];
      ++at;
    }
    if (flags != 0) {
      writer_.ReturnToOrigin(flags);
    } else {
      writer_.ReturnToOrigin(tlx::kReturnZ);
      writer_.ReturnToOrigin(tlx::kReturnX | tlx::kReturnY);
      writer_.ReturnToOrigin(tlx::kReturnA);
    }
    // The machine is now at its origin on those axes, which says nothing of the workpiece
    // coordinates: a later move must write every coordinate it gives.
    ForgetPosition();
    *position = at;
    return result;
  }

  int MWord(std::size_t* position) {
    Flush();
    ++*position;
    std::int32_t m = 0;
    if (const int error = IntegerNumber(position, "M", &m)) return error;
    switch (m) {
      case 2: end_ = true; return kLineDone;
      case 3: writer_.SpindleState(tlx::kSpindleClockwise); return 0;
      case 4: writer_.SpindleState(tlx::kSpindleCounterClockwise); return 0;
      case 5: writer_.SpindleState(tlx::kSpindleStop); return 0;
      case 6: return 0;
      default: return WordError(Word('M', m), shell::LoadString(kStringNotUsed), *position);
    }
  }

  int NWord(std::size_t* position) {
    ++*position;
    std::int32_t n = 0;
    if (const int error = IntegerNumber(position, "N", &n)) return error;
    line_n_ = n;
    if (previous_n_ == 0) {
      block_ = ClampU16(n);
      sub_block_ = 0;
      writer_.Label(block_, sub_block_);
    }
    return 0;
  }

  int SpindleSpeed(std::size_t* position) {
    Flush();
    ++*position;
    std::int32_t speed = 0;
    if (const int error = IntegerNumber(position, "S", &speed)) return error;
    if (speed <= 0) {
      const std::string text = shell::FormatString(kStringSpindleSpeed, {speed});
      if (const int error = Remark(text)) return error;
      IgnoredComment(text);
    }
    writer_.SpindleSpeed(ClampU16(speed));
    ForgetPosition();
    mode_ = 1;
    return 0;
  }

  int Tool(std::size_t* position) {
    Flush();
    ++*position;
    std::int32_t tool = 0;
    if (const int error = IntegerNumber(position, "T", &tool)) return error;
    writer_.ToolSelection(ClampU16(tool));
    ForgetPosition();
    mode_ = 1;
    return 0;
  }

  void ForgetPosition() {
    for (float& position : last_) position = kUnknown;
  }

  // --- Moves ---

  int Move(std::size_t* position) {
    motion_word_ = false;
    std::uint16_t seen = 0;
    float values[kLetterCount];
    std::size_t at = *position;
    while (at < line_length_) {
      const int field = kAxisFields[static_cast<unsigned char>(line_[at])];
      if (field < 0 || (seen & Bit(field))) break;
      const std::size_t letter = at++;
      if (const int error = Number(&at, std::string_view(&line_[letter], 1), &values[field])) {
        return error;
      }
      seen |= Bit(field);
    }
    *position = at;

    const std::uint16_t allowed = mode_ <= 1 ? kLinearLetters : kArcLetters;
    if (seen & ~allowed) return CatalogueError(Word('G', mode_), err::kBadParameter, at);

    tlx::AxisBlock block;
    float next[kPositionFields];
    std::uint16_t changed = 0;
    for (unsigned fields = seen; fields != 0; fields &= fields - 1) {
      const int field = std::countr_zero(fields);
      float value = values[field];
      if (!metric_ && (kInchLetters & Bit(field))) {
        value = static_cast<float>(value * kMmPerInch);
      }
      if (field < kPositionFields) {
        if (relative_) {
          if (last_[field] == kUnknown) {
            return CatalogueError(Word('G', mode_), err::kRelativeWithoutStart, at);
          }
          value += last_[field];
        }
        if (value == last_[field]) continue;
        next[field] = value;
        changed |= Bit(field);
      }
      AddField(&block, field, value);
    }
    if (block.mask1 == 0) return 0;

    // Linear moves cannot reach here with arc words (refused above); an arc needs its radius
    // or both coordinates of its centre.
    const bool radius = seen & Bit(tlx::kFieldR);
    const bool centre = (seen & Bit(tlx::kFieldI)) && (seen & Bit(tlx::kFieldJ));
    if (mode_ >= 2 && !radius && !centre) return CatalogueError("G", err::kBadParameter, at);

    for (int field = 0; field < kPositionFields; ++field) {
      if (changed & Bit(field)) last_[field] = next[field];
    }
    WriteOrKeep(static_cast<tlx::Code>(mode_), block);
    return 0;
  }

  // AxisBlock::Set for a block being built, inline: the field is not in it yet.
  static void AddField(tlx::AxisBlock* block, int field, float value) {
    const int position = tlx::kBlockPosition[static_cast<std::size_t>(field)];
    if (position < 7) {
      block->mask1 = static_cast<std::uint8_t>(block->mask1 | (0x40 >> position));
    } else {
      block->mask1 = static_cast<std::uint8_t>(block->mask1 | tlx::kMaskSecondByte);
      block->mask2 = static_cast<std::uint8_t>(block->mask2 | (1 << (13 - position)));
    }
    block->values[static_cast<std::size_t>(position)] = value;
  }

  // The move writer, one step late for feed moves.
  void WriteOrKeep(tlx::Code code, const tlx::AxisBlock& block) {
    if (code == tlx::kRapidMove) {
      Flush();
      WriteMove(code, block, line_number_);
      return;
    }
    if (move_pending_) {
      if (automatic_non_stop_ && !section_open_) {
        writer_.NonStopStart();
        section_open_ = true;
      }
      WriteMove(pending_code_, pending_, pending_line_);
    }
    move_pending_ = true;
    pending_code_ = code;
    pending_ = block;
    pending_line_ = line_number_;
  }

  void WriteMove(tlx::Code code, tlx::AxisBlock block, std::int64_t line) {
    if (feed_waiting_ && feed_line_ <= line) {
      writer_.FeedRate(feed_);
      feed_waiting_ = false;
    }
    if (scale_ != 1.0f) {
      for (float& value : block.values) value *= scale_;
    }
    writer_.Move(code, block);
  }

  // Writes the pending move and closes an open non-stop section.
  void Flush() {
    if (move_pending_) {
      WriteMove(pending_code_, pending_, pending_line_);
      move_pending_ = false;
    }
    if (section_open_) {
      writer_.NonStopEnd();
      section_open_ = false;
    }
  }

  IsoInput& input_;
  ByteOutput& tlx_out_;
  ByteOutput& report_;

  // Input: one chunk at a time.
  std::unique_ptr<std::uint8_t[]> input_buffer_;
  const std::uint8_t* in_pos_;
  const std::uint8_t* in_end_;
  std::int64_t consumed_before_chunk_ = 0;
  bool input_failed_ = false;
  const std::int64_t input_size_;
  std::int64_t next_progress_ = 0;  // input offset at which the percentage changes
  bool pump_due_ = false;

  // Output: one chunk at a time.
  std::vector<std::uint8_t> tlx_;
  tlx::Writer writer_{&tlx_};

  // The line.
  char line_[kLineCapacity];
  std::size_t line_length_ = 0;
  std::int64_t line_number_ = 0;
  std::int64_t depth_ = 0;  // comment depth at the end of the line read
  // The report's error for the comment still open, should the file end inside it.
  std::string open_comment_report_;

  // The program's modal state.
  bool metric_;
  const float scale_;
  int mode_ = 1;
  bool motion_word_ = false;  // a G00 to G03 word that no axis word has followed yet
  bool relative_ = false;
  float last_[kPositionFields];
  bool automatic_non_stop_ = true;
  bool section_open_ = false;
  std::uint16_t block_ = 1;
  std::uint16_t sub_block_ = 0;
  std::int32_t previous_n_ = 0;
  std::int32_t line_n_ = 0;
  bool feed_waiting_ = false;
  float feed_ = 0;
  std::int64_t feed_line_ = 0;
  bool move_pending_ = false;
  tlx::Code pending_code_ = tlx::kFeedMove;
  tlx::AxisBlock pending_;
  std::int64_t pending_line_ = 0;
  bool end_ = false;

  std::int64_t remarks_ = 0;
  std::int64_t errors_ = 0;
};

}  // namespace

void RunIsoEngine(IsoInput& input, ByteOutput& tlx, ByteOutput& report,
                  const IsoEngineSettings& settings, IsoEngineResult* result) {
  try {
    const auto engine = std::make_unique<Engine>(input, tlx, report, settings);
    engine->Run(result);
  } catch (const std::bad_alloc&) {
    *result = IsoEngineResult();
    result->fatal = err::kNoMemoryToRead;
  }
}

}  // namespace kovrane::files
