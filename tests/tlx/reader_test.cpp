// The TLX reader on byte fixtures: command sizes by the cursor rule, typed values, the errors,
// and malformed data that must never be read past its end (every buffer here is a heap block
// of exactly its size, so AddressSanitizer catches a read beyond it).
#include "tlx/reader.h"

#include <gtest/gtest.h>

#include "tlx_bytes.h"

#include <cstring>
#include <string>
#include <vector>

#include "tlx/writer.h"

namespace kovrane::tlx {
namespace {

using tlx::testing::Bytes;
using tlx::testing::Cat;
using tlx::testing::F32;

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// The first command of `bytes`, read from an exact-size copy.
int ReadOne(const Bytes& bytes, Command* command, ReaderOptions options = {}) {
  const Bytes exact(bytes.begin(), bytes.end());
  Reader reader(exact, options);
  const int error = reader.Next(command);
  command->bytes = nullptr;  // points into `exact`
  command->text = {};
  command->data = {};
  command->tool.label = {};
  command->raw_part.label = {};
  return error;
}

// One fixture per code of the catalogue, with the size the cursor rule gives it.
struct SizeCase {
  const char* what;
  Bytes bytes;
  std::size_t size;
};

std::vector<SizeCase> SizeCases() {
  return {
      {"move, empty mask", {0x00, 0x00}, 2},
      {"move XYZ", Cat({{0x01, 0x70}, F32(1), F32(2), F32(3)}), 14},
      {"arc, mask 0x80 0x08: the I field", Cat({{0x02, 0x80, 0x08}, F32(5)}), 7},
      {"arc XY and IJ", Cat({{0x03, 0xE0, 0x0C}, F32(1), F32(2), F32(3), F32(4)}), 19},
      {"all fourteen fields", Cat({{0x00, 0xFF, 0x7F}, Repeat(0, 56)}), 59},
      {"comment of 0 characters", {0x04, 0x00}, 2},
      {"comment", {0x04, 0x03, 'a', 'b', 'c'}, 5},
      {"feed", Cat({{0x05}, F32(600)}), 5},
      {"spindle speed", {0x06, 0x10, 0x27}, 3},
      {"tool", {0x07, 0x03, 0x00}, 3},
      {"end", {0x08}, 1},
      {"preparatory function", Cat({{0x09, 0x11, 0x00, 0x40}, F32(7)}), 8},
      {"auxiliary function", {0x0A, 0x08, 0x00}, 3},
      {"point series of 2", Cat({{0x0B, 0x02}, Repeat(0, 16)}), 18},
      {"point series of 0", {0x0B, 0x00}, 2},
      {"label", {0x0D, 0x0A, 0x00, 0x01, 0x00}, 5},
      {"non-stop start", {0x0E}, 1},
      {"non-stop end", {0x0F}, 1},
      {"data block", {0x10, 0x03, 0x00, 1, 2, 3}, 6},
      {"part program number", {0x12, 0xFF, 0xFF, 0xFF, 0xFF}, 5},
      {"program text", {0x13, 0x01, 'x'}, 3},
      {"return to origin", {0x14, 0x0C}, 2},
      {"tool definition L = 21", Cat({{0x64, 21}, Repeat(0, 21)}), 23},
      {"tool definition L = 30", Cat({{0x64, 30}, Repeat(0, 21), Repeat('a', 9)}), 32},
      {"raw part L = 27", Cat({{0x65, 27}, Repeat(0, 27)}), 29},
      {"optimised marker", {0xC8}, 1},
      {"no-thickness marker", {0xC9}, 1},
      {"dwell ms", {0xF9, 0xE8, 0x03}, 3},
      {"spindle state", {0xFA, 0x01}, 2},
      {"dwell s", {0xFB, 0x02}, 2},
      {"workpiece origin", Cat({{0xFC, 0x10}, F32(-1)}), 6},
      {"homing, mask 0x70", {0xFD, 0x70}, 2},
      {"homing, mask 0x80: second mask, no values", {0xFD, 0x80, 0x00}, 3},
      {"controller initialisation", {0xFE}, 1},
  };
}

TEST(TlxReader, EveryCodeHasTheSizeOfItsOperands) {
  for (const SizeCase& c : SizeCases()) {
    // Behind each command, a marker that must be the next command read.
    const Bytes bytes = Cat({c.bytes, {0x0E}});
    Reader reader(bytes);
    Command command;
    ASSERT_EQ(reader.Next(&command), 0) << c.what;
    EXPECT_TRUE(command.defined) << c.what;
    EXPECT_EQ(command.code, c.bytes[0]) << c.what;
    EXPECT_EQ(command.size, c.size) << c.what;
    if (command.code == kEndOfProgram) continue;
    EXPECT_EQ(reader.offset(), c.size) << c.what;
    ASSERT_EQ(reader.Next(&command), 0) << c.what;
    EXPECT_EQ(command.code, kNonStopStart) << c.what;
    EXPECT_EQ(command.offset, c.size) << c.what;
    EXPECT_TRUE(reader.AtEnd()) << c.what;
  }
}

// Every proper prefix of a command is cut off by the end of the data: error 2, cursor kept,
// and nothing read beyond the buffer.
TEST(TlxReader, ACommandCutOffByTheEndIsMalformed) {
  for (const SizeCase& c : SizeCases()) {
    for (std::size_t length = 1; length < c.size; ++length) {
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(length));
      Reader reader(cut);
      Command command;
      EXPECT_EQ(reader.Next(&command), kErrMalformed) << c.what << ", " << length << " bytes";
      EXPECT_EQ(reader.offset(), 0u);
      EXPECT_EQ(command.code, c.bytes[0]);
    }
  }
}

TEST(TlxReader, LengthsThatRunPastTheDataOrUnderTheFixedFieldsAreMalformed) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"comment of 5 with 4 bytes", {0x04, 0x05, 'a', 'b', 'c', 'd'}},
      {"comment of 255 with none", {0x04, 0xFF}},
      {"data block of 65535", {0x10, 0xFF, 0xFF, 0x00}},
      {"point series of 255 with one point", Cat({{0x0B, 0xFF}, Repeat(0, 8)})},
      {"tool definition L = 22 with 21 bytes", Cat({{0x64, 22}, Repeat(0, 21)})},
      {"tool definition L = 20", Cat({{0x64, 20}, Repeat(0, 20), {0x08}})},
      {"raw part L = 26", Cat({{0x65, 26}, Repeat(0, 26), {0x08}})},
      {"move announcing 3 values with 2", Cat({{0x00, 0x70}, F32(1), F32(2)})},
  };
  for (const auto& [what, bytes] : cases) {
    Command command;
    EXPECT_EQ(ReadOne(bytes, &command), kErrMalformed) << what;
  }
}

TEST(TlxReader, SecondMaskByteWithBit7IsError1) {
  const std::vector<Bytes> cases = {
      Cat({{0x00, 0x80, 0x80}, F32(1)}),
      {0x01, 0xF0, 0xFF},
      Cat({{0x09, 0x00, 0x00, 0x80, 0x81}, F32(1)}),
      {0xFC, 0x80, 0x80},
      {0xFD, 0x80, 0x80},
  };
  for (const Bytes& bytes : cases) {
    Reader reader(bytes);
    Command command;
    EXPECT_EQ(reader.Next(&command), kErrTooManyMaskFields) << int(bytes[0]);
    EXPECT_EQ(reader.offset(), 0u);
    EXPECT_FALSE(reader.AtEnd());
  }
}

TEST(TlxReader, UndefinedCodesAreOneByteForTheCallerToJudge) {
  const Bytes bytes = {12, 17, 21, 99, 102, 199, 202, 248, 255, 0x08};
  Reader reader(bytes);
  Command command;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_EQ(reader.Next(&command), 0);
    EXPECT_FALSE(command.defined) << int(bytes[i]);
    EXPECT_FALSE(IsDefined(bytes[i]));
    EXPECT_EQ(command.code, bytes[i]);
    EXPECT_EQ(command.size, 1u);
    EXPECT_EQ(command.offset, i);
  }
  ASSERT_EQ(reader.Next(&command), 0);
  EXPECT_EQ(command.code, kEndOfProgram);
}

TEST(TlxReader, ReadingStopsAtCommand8AndNothingBehindItIsInterpreted) {
  // Behind the end: a cut-off move and a bad second mask byte, neither ever looked at.
  const Bytes bytes = {0x0E, 0x08, 0x00, 0x80, 0x80, 0x04, 0xFF};
  Reader reader(bytes);
  Command command;
  ASSERT_EQ(reader.Next(&command), 0);
  ASSERT_EQ(reader.Next(&command), 0);
  EXPECT_EQ(command.code, kEndOfProgram);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_TRUE(reader.ended_by_command_8());
  EXPECT_EQ(reader.offset(), 2u);
  EXPECT_EQ(reader.Next(&command), kErrMalformed);  // nothing more to read

  // Without command 8 the program ends at its last byte; empty data has no command at all.
  const Bytes no_end = {0x0E, 0x0F};
  Reader open_ended(no_end);
  ASSERT_EQ(open_ended.Next(&command), 0);
  ASSERT_EQ(open_ended.Next(&command), 0);
  EXPECT_TRUE(open_ended.AtEnd());
  EXPECT_FALSE(open_ended.ended_by_command_8());
  Reader empty(nullptr, 0);
  EXPECT_TRUE(empty.AtEnd());
}

TEST(TlxReader, AxisBlockValuesLandInTheirFieldsInBlockOrder) {
  // Mask 1: X, A, R; mask 2: U, I, K and the unnamed field. Values 1..7 in block order.
  const Bytes bytes = Cat({{0x02, 0xC9, 0x4B}, F32(1), F32(2), F32(3), F32(4), F32(5), F32(6),
                           F32(7)});
  Command command;
  ASSERT_EQ(ReadOne(bytes, &command), 0);
  const AxisBlock& block = command.block;
  EXPECT_EQ(block.Count(), 7);
  const std::pair<Field, float> expected[] = {{kFieldX, 1}, {kFieldA, 2}, {kFieldR, 3},
                                              {kFieldU, 4}, {kFieldI, 5}, {kFieldK, 6},
                                              {kFieldUnnamed, 7}};
  for (const auto& [field, value] : expected) {
    EXPECT_TRUE(block.Has(field)) << field;
    EXPECT_EQ(block.Get(field), value) << field;
  }
  for (Field absent : {kFieldY, kFieldZ, kFieldB, kFieldC, kFieldV, kFieldW, kFieldJ}) {
    EXPECT_FALSE(block.Has(absent)) << absent;
    EXPECT_EQ(block.Get(absent), 0.0f) << absent;
  }
  // The letter table names the fields by index.
  EXPECT_EQ(kLetterTable[kFieldR], 'R');
  EXPECT_EQ(kLetterTable[kFieldI], 'I');

  // A second mask byte is read only when bit 7 of the first says so.
  ASSERT_EQ(ReadOne(Cat({{0x00, 0x40}, F32(9)}), &command), 0);
  EXPECT_EQ(command.block.PresentBits(), 1u << 13);
  EXPECT_EQ(command.size, 6u);
}

TEST(TlxReader, CommandNineFollowsTheLayoutAsked) {
  // G number 17 then a block with X; read without the G number, 0x11 is the mask (R and X).
  const Bytes bytes = Cat({{0x09, 0x11, 0x00, 0x40}, F32(7)});
  Command command;
  ASSERT_EQ(ReadOne(bytes, &command), 0);
  EXPECT_EQ(command.g_number, 17);
  EXPECT_EQ(command.block.Get(kFieldX), 7.0f);
  EXPECT_EQ(command.size, 8u);

  const Bytes block_only = Cat({{0x09, 0x50}, F32(1), F32(2)});
  ReaderOptions kvx1;
  kvx1.preparatory = PreparatoryLayout::kBlockOnly;
  ASSERT_EQ(ReadOne(block_only, &command, kvx1), 0);
  EXPECT_EQ(command.g_number, 0);
  EXPECT_EQ(command.block.Get(kFieldX), 1.0f);
  EXPECT_EQ(command.block.Get(kFieldZ), 2.0f);
  EXPECT_EQ(command.size, 10u);
}

TEST(TlxReader, DefinitionsAndScalarsAreDecoded) {
  const Bytes tool = Cat({{0x64, 30, 4, 255, 128, 0, 1}, F32(6), F32(12.5f), F32(30), F32(45),
                          {'E', 'n', 'd', ' ', 'm', 'i', 'l', 'l', '6'}, {0x08}});
  Reader reader(tool);
  Command command;
  ASSERT_EQ(reader.Next(&command), 0);
  EXPECT_EQ(command.tool.tool_number, 4);
  EXPECT_EQ(command.tool.red, 255);
  EXPECT_EQ(command.tool.green, 128);
  EXPECT_EQ(command.tool.blue, 0);
  EXPECT_EQ(command.tool.profile, kProfileConical);
  EXPECT_EQ(command.tool.diameter_mm, 6.0f);
  EXPECT_EQ(command.tool.cutting_height_mm, 12.5f);
  EXPECT_EQ(command.tool.max_usable_height_mm, 30.0f);
  EXPECT_EQ(command.tool.angle_or_radius, 45.0f);
  EXPECT_EQ(command.tool.label, "End mill6");

  const Bytes part = Cat({{0x65, 27, 10, 20, 30}, F32(100), F32(50), F32(8), F32(1), F32(2),
                          F32(0)});
  Reader part_reader(part);
  ASSERT_EQ(part_reader.Next(&command), 0);
  EXPECT_EQ(command.raw_part.blue, 30);
  EXPECT_EQ(command.raw_part.size_x_mm, 100.0f);
  EXPECT_EQ(command.raw_part.size_z_mm, 8.0f);
  EXPECT_EQ(command.raw_part.origin_y_mm, 2.0f);
  EXPECT_EQ(command.raw_part.label, "");

  const Bytes scalars = Cat({{0x12, 0xFE, 0xFF, 0xFF, 0xFF}, {0x0D, 0x0A, 0x00, 0x02, 0x00},
                             {0x0B, 0x01}, F32(1.5f), F32(-2), {0x10, 0x01, 0x00, 0xAB}});
  Reader scalar_reader(scalars);
  ASSERT_EQ(scalar_reader.Next(&command), 0);
  EXPECT_EQ(command.program_number, -2);
  ASSERT_EQ(scalar_reader.Next(&command), 0);
  EXPECT_EQ(command.block_number, 10);
  EXPECT_EQ(command.sub_block_number, 2);
  ASSERT_EQ(scalar_reader.Next(&command), 0);
  ASSERT_EQ(command.point_count, 1);
  EXPECT_EQ(command.SeriesPoint(0).x_mm, 1.5f);
  EXPECT_EQ(command.SeriesPoint(0).y_mm, -2.0f);
  ASSERT_EQ(scalar_reader.Next(&command), 0);
  ASSERT_EQ(command.data.size(), 1u);
  EXPECT_EQ(command.data[0], 0xAB);
}

// ForEach walks as Next() does (the fast path for one-mask-byte moves included, up to the
// last bytes of the data), stops when told, and ends on a read error with its code.
TEST(TlxReader, ForEachSeesWhatNextSees) {
  Bytes program;
  Writer writer(&program);
  for (int i = 0; i < 40; ++i) {
    AxisBlock block;
    block.Set(kFieldX, static_cast<float>(i));
    if (i % 3 == 0) block.Set(kFieldZ, -1);
    if (i % 7 == 0) block.Set(kFieldJ, 2);
    writer.Move(i % 2 ? kFeedMove : kRapidMove, block);
    if (i % 5 == 0) writer.Comment("c");
  }
  const Bytes exact(program.begin(), program.end());  // no command 8: ends at the last byte

  std::vector<std::pair<std::size_t, float>> by_next, by_each;
  Reader reader(exact);
  Command command;
  while (!reader.AtEnd()) {
    ASSERT_EQ(reader.Next(&command), 0);
    by_next.emplace_back(command.offset, command.block.Get(kFieldZ));
  }
  Reader each(exact);
  EXPECT_EQ(each.ForEach([&](const Command& c) {
              by_each.emplace_back(c.offset, c.block.Get(kFieldZ));
              return 0;
            }),
            0);
  EXPECT_EQ(by_each, by_next);
  EXPECT_TRUE(each.AtEnd());

  Reader stopped(exact);
  int seen = 0;
  EXPECT_EQ(stopped.ForEach([&](const Command&) { return ++seen == 3 ? 605 : 0; }), 605);
  EXPECT_EQ(stopped.offset(), by_next[3].first);  // after the third command

  const Bytes faulty = Cat({exact, {0x01, 0x80, 0x80}});
  Reader failing(faulty);
  EXPECT_EQ(failing.ForEach([](const Command&) { return 0; }), kErrTooManyMaskFields);
  EXPECT_EQ(failing.offset(), exact.size());
}

// What the reader gives, the writer gives back byte for byte: every fixture, read and written
// again, makes the same bytes.
TEST(TlxReader, EveryCommandWritesBackAsItWasRead) {
  for (const SizeCase& c : SizeCases()) {
    Reader reader(c.bytes);
    Command command;
    ASSERT_EQ(reader.Next(&command), 0) << c.what;
    Bytes written;
    Writer writer(&written);
    ASSERT_EQ(writer.Write(command), 0) << c.what;
    EXPECT_EQ(written, c.bytes) << c.what;
  }
}

}  // namespace
}  // namespace kovrane::tlx
