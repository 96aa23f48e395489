// libFuzzer harness of the TLX reader. For any bytes, with both layouts of command 9: the
// reader never reads outside the data (AddressSanitizer), every command it returns lies inside
// the data and follows the previous one without a gap, an error leaves the cursor where it was
// and says so again, every defined command written back gives the bytes it was read from, and
// ForEach sees exactly what Next() sees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tlx/reader.h"
#include "tlx/writer.h"

namespace {

using namespace kovrane::tlx;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Touches every byte a view points at, so that a view reaching past the data is caught.
unsigned Touch(const void* data, std::size_t size) {
  unsigned sum = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

volatile unsigned g_sink;

struct Seen {
  std::size_t offset, size;
  std::uint8_t code;
  std::uint16_t present;
  float first_value;
};

// Walks with Next(); returns the commands seen and the final result in *result.
std::vector<Seen> Walk(const std::uint8_t* data, std::size_t size, PreparatoryLayout layout,
                       int* result) {
  std::vector<Seen> seen;
  *result = 0;
  ReaderOptions options;
  options.preparatory = layout;
  Reader reader(data, size, options);
  Command command;
  std::size_t expected = 0;
  std::vector<std::uint8_t> written;
  while (!reader.AtEnd()) {
    const int error = reader.Next(&command);
    if (error != 0) {
      Check(error == kErrTooManyMaskFields || error == kErrMalformed);
      Check(reader.offset() == expected);
      Check(command.offset == expected && command.code == data[expected]);
      Check(reader.Next(&command) == error);
      *result = error;
      return seen;
    }
    seen.push_back({command.offset, command.size, command.code, command.block.PresentBits(),
                    command.block.values[0]});
    Check(command.offset == expected);
    Check(command.size >= 1 && command.size <= size - expected);
    Check(command.bytes == data + expected && command.code == data[expected]);
    Check(command.defined == IsDefined(command.code));
    unsigned sum = Touch(command.bytes, command.size);
    if (!command.defined) {
      Check(command.size == 1);
    } else {
      switch (command.code) {
        case kComment:
        case kProgramText: sum += Touch(command.text.data(), command.text.size()); break;
        case kDataBlock: sum += Touch(command.data.data(), command.data.size()); break;
        case kPointSeries:
          for (int i = 0; i < command.point_count; ++i) {
            const Point point = command.SeriesPoint(i);
            sum += static_cast<unsigned>(point.x_mm == point.y_mm);
          }
          break;
        case kToolDefinition: sum += Touch(command.tool.label.data(), command.tool.label.size()); break;
        case kRawPartDefinition:
          sum += Touch(command.raw_part.label.data(), command.raw_part.label.size());
          break;
        default: break;
      }
      if (!(command.code == kPreparatoryFunction && layout == PreparatoryLayout::kBlockOnly)) {
        written.clear();
        Writer writer(&written);
        Check(writer.Write(command) == 0);
        Check(written.size() == command.size &&
              std::memcmp(written.data(), command.bytes, command.size) == 0);
      }
    }
    g_sink = sum;
    expected += command.size;
    Check(reader.offset() == expected);
    if (command.code == kEndOfProgram) Check(reader.AtEnd() && reader.ended_by_command_8());
  }
  Check(reader.ended_by_command_8() || expected == size);
  return seen;
}

// The same walk through ForEach must see the same commands and end the same way.
void CompareForEach(const std::uint8_t* data, std::size_t size, PreparatoryLayout layout,
                    const std::vector<Seen>& expected, int expected_result) {
  ReaderOptions options;
  options.preparatory = layout;
  Reader reader(data, size, options);
  std::size_t index = 0;
  const int result = reader.ForEach([&](const Command& command) {
    Check(index < expected.size());
    const Seen& want = expected[index++];
    Check(command.offset == want.offset && command.size == want.size &&
          command.code == want.code);
    const bool block_command = command.code <= kArcCounterClockwise ||
                               command.code == kWorkpieceOrigin ||
                               (command.code == kPreparatoryFunction);
    if (block_command) {
      Check(command.block.PresentBits() == want.present);
      Check(std::memcmp(&command.block.values[0], &want.first_value, 4) == 0);
    }
    return 0;
  });
  Check(result == expected_result);
  Check(index == expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const PreparatoryLayout layout :
       {PreparatoryLayout::kGNumberThenBlock, PreparatoryLayout::kBlockOnly}) {
    int result = 0;
    const std::vector<Seen> seen = Walk(data, size, layout, &result);
    CompareForEach(data, size, layout, seen, result);
  }
  return 0;
}
