// The ISO-to-TLX conversion itself: reads an ISO program (G-code) line by line from a byte
// source, keeps the small modal state of the program, writes the TLX commands through the TLX
// writer, and appends each remark and error to the conversion report.
//
// It knows no file and no setting: the caller (iso_converter.h) opens the files, reads the
// settings, writes the report's header and summary and shows the report. That keeps this part
// pure enough to run on bytes in memory (the fuzz harness does) and fast: it streams, holding
// one input chunk, one line and one output chunk whatever the size of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovrane::files {

// Where the ISO text comes from.
class IsoInput {
 public:
  virtual ~IsoInput() = default;
  // Reads at most `capacity` bytes into `buffer` and sets *count; *count = 0 at the end of the
  // text. Returns 0, or 222 when the source cannot be read.
  virtual int Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* count) = 0;
};

// Where the TLX bytes and the report's texts go.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  // Returns 0, 223 when the bytes cannot be written, or 221 when the destination cannot be
  // opened.
  virtual int Write(const char* data, std::size_t size) = 0;
};

struct IsoEngineSettings {
  bool metric = true;         // "ModeMetrique": the units at the start of the program
  float scale_factor = 1.0f;  // applied to every coordinate written
  std::int64_t input_size = 0;  // bytes of the ISO text, for the progress; 0: no progress sent
};

struct IsoEngineResult {
  // 0 when the program was converted to its end (remarks and errors included); otherwise the
  // code that stopped it at once: 223 (TLX or report write), 221 (report cannot be opened),
  // 328 (a comment or program text too long for one command).
  int fatal = 0;
  std::int64_t line_number = 0;  // the last line read (the line of the fatal error)
  std::string line_text;         // that line as read (upper case, blanks removed)
  std::int64_t remarks = 0;
  std::int64_t errors = 0;
};

// Converts the whole text of `input` into `tlx`, appending remarks and errors to `report`.
// Sends the progress in per cent to the wait bar when it changes and keeps the calling
// thread's windows alive; starting and stopping the bar is the caller's. Never throws; memory
// stays bounded whatever the input.
void RunIsoEngine(IsoInput& input, ByteOutput& tlx, ByteOutput& report,
                  const IsoEngineSettings& settings, IsoEngineResult* result);

}  // namespace kovrane::files
