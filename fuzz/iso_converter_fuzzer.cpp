// libFuzzer harness of the ISO to TLX converter. For any bytes as an ISO program: the
// conversion ends (with the TLX end command) or stops with 328, never reads or writes outside a
// buffer (AddressSanitizer), and the result does not depend on how the input arrives (whole, or
// a few bytes per read). The TLX written reads back whole with the reader, holds only the
// commands and axis fields the converter may write, opens and closes non-stop sections in turn
// with no rapid move inside one, and ends at its only command 8. The report has one entry per
// remark or error counted. Number words convert exactly as strtof converts them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/iso_engine.h"
#include "files/iso_number.h"
#include "tlx/reader.h"

namespace {

using namespace kovrane;

void Check(bool condition) {
  if (!condition) std::abort();
}

class MemoryInput : public files::IsoInput {
 public:
  MemoryInput(const std::uint8_t* data, std::size_t size, std::size_t step)
      : data_(data), size_(size), step_(step) {}
  int Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count) override {
    std::size_t n = size_ - at_;
    if (n > capacity) n = capacity;
    if (step_ != 0 && n > step_) n = step_;
    if (n != 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    *count = n;
    return 0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t step_;
  std::size_t at_ = 0;
};

class MemoryOutput : public files::ByteOutput {
 public:
  int Write(const char* data, std::size_t size) override {
    bytes.append(data, size);
    return 0;
  }
  std::string bytes;
};

struct Run {
  files::IsoEngineResult result;
  std::string tlx;
  std::string report;
};

Run Convert(const std::uint8_t* data, std::size_t size, bool metric, std::size_t step) {
  MemoryInput input(data, size, step);
  MemoryOutput tlx, report;
  files::IsoEngineSettings settings;
  settings.metric = metric;
  settings.input_size = static_cast<std::int64_t>(size);
  Run run;
  files::RunIsoEngine(input, tlx, report, settings, &run.result);
  run.tlx = std::move(tlx.bytes);
  run.report = std::move(report.bytes);
  return run;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

void CheckTlx(const std::string& bytes) {
  constexpr std::uint16_t kLinearFields = (1u << 13) | (1u << 12) | (1u << 11) | (1u << 10);
  // X Y Z and R (block position 6), I J K (positions 10 to 12).
  constexpr std::uint16_t kArcFields =
      (1u << 13) | (1u << 12) | (1u << 11) | (1u << 7) | (1u << 3) | (1u << 2) | (1u << 1);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  tlx::Reader reader(data, bytes.size());
  tlx::Command command;
  bool open = false;
  bool ended = false;
  while (!reader.AtEnd()) {
    Check(reader.Next(&command) == 0);
    Check(command.defined);
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove:
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise: {
        const std::uint16_t present = command.block.PresentBits();
        Check(present != 0);
        Check((present & ~(command.code <= tlx::kFeedMove ? kLinearFields : kArcFields)) == 0);
        Check(!(command.code == tlx::kRapidMove && open));
        break;
      }
      case tlx::kNonStopStart: Check(!open); open = true; break;
      case tlx::kNonStopEnd: Check(open); open = false; break;
      case tlx::kEndOfProgram: Check(!open); ended = true; break;
      case tlx::kComment:
      case tlx::kFeedRate:
      case tlx::kSpindleSpeed:
      case tlx::kToolSelection:
      case tlx::kLabel:
      case tlx::kPartProgramNumber:
      case tlx::kProgramText:
      case tlx::kSpindleState:
      case tlx::kDwellSeconds:
        break;
      case tlx::kReturnToOrigin: Check((command.axis_flags & ~0x78) == 0); break;
      default: Check(false);
    }
  }
  Check(ended && reader.offset() == bytes.size());
}

void CheckNumber(const std::uint8_t* data, std::size_t size) {
  char text[21];
  std::size_t length = 0;
  for (std::size_t i = 0; i < size && length < 20; ++i) {
    if (files::IsIsoNumberChar(data[i])) text[length++] = static_cast<char>(data[i]);
  }
  text[length] = 0;
  const float mine = files::ParseIsoNumber(text, length);
  const float libc = std::strtof(text, nullptr);
  Check(std::memcmp(&mine, &libc, sizeof mine) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckNumber(data, size);
  const bool metric = size == 0 || (data[0] & 1) == 0;
  const Run whole = Convert(data, size, metric, 0);
  const Run pieces = Convert(data, size, metric, size == 0 ? 1 : 1 + data[size - 1] % 7);
  Check(whole.result.fatal == 0 || whole.result.fatal == 328);
  Check(whole.tlx == pieces.tlx && whole.report == pieces.report);
  Check(whole.result.fatal == pieces.result.fatal &&
        whole.result.line_number == pieces.result.line_number &&
        whole.result.line_text == pieces.result.line_text);
  Check(Count(whole.report, "\n  --> ") ==
        static_cast<std::size_t>(whole.result.remarks + whole.result.errors));
  if (whole.result.fatal == 0) CheckTlx(whole.tlx);
  return 0;
}
