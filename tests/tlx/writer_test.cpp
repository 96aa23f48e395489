// The TLX writer: the exact bytes of the layouts, the length limits, and the axis block's masks
// as fields are added and taken away.
#include "tlx/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tlx/reader.h"

namespace kovrane::tlx {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TlxWriter, WritesTheLayoutsByteForByte) {
  Bytes out;
  Writer writer(&out);
  AxisBlock xyz;
  xyz.Set(kFieldX, 1);
  xyz.Set(kFieldY, 2);
  xyz.Set(kFieldZ, 3);
  ASSERT_EQ(writer.Move(kRapidMove, xyz), 0);
  writer.EndOfProgram();
  // Mask 0x70 is X 0x40, Y 0x20 and Z 0x10. Bit 7 is clear, so the values follow at once, low byte
  // first: 1.0f is 0x3F800000, stored 00 00 80 3F.
  EXPECT_EQ(out, (Bytes{0x00, 0x70, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                        0x40, 0x40, 0x08}));

  out.clear();
  AxisBlock arc;
  arc.Set(kFieldI, 2);
  arc.Set(kFieldX, 1);
  ASSERT_EQ(writer.Move(kArcCounterClockwise, arc), 0);
  writer.FeedRate(600);
  writer.SpindleSpeed(10000);
  writer.Label(10, 1);
  writer.ReturnToOrigin(kReturnZ);
  writer.PartProgramNumber(-2);
  EXPECT_EQ(out, (Bytes{0x03, 0xC0, 0x08, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,
                        0x05, 0x00, 0x00, 0x16, 0x44, 0x06, 0x10, 0x27, 0x0D, 0x0A, 0x00, 0x01,
                        0x00, 0x14, 0x10, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));

  out.clear();
  ToolDefinition tool;
  tool.tool_number = 3;
  tool.label = "abc";
  ASSERT_EQ(writer.ToolDefinition(tool), 0);
  EXPECT_EQ(out.size(), 2u + 21 + 3);
  // The length byte counts the 21 fixed bytes and the 3 of the label, but not the code or itself.
  EXPECT_EQ(out[1], 24);
  RawPartDefinition part;
  ASSERT_EQ(writer.RawPartDefinition(part), 0);
  // The tool's 26 bytes are still in front, so the raw part's length byte is at index 27.
  EXPECT_EQ(out.size(), 26u + 29);
  EXPECT_EQ(out[27], 27);

  out.clear();
  AxisBlock homing;
  homing.Set(kFieldA, 123);  // homing writes masks only
  homing.Set(kFieldV, 5);
  ASSERT_EQ(writer.MachineHoming(homing), 0);
  // 0x88 is bit 7 plus A 0x08, and 0x20 is V.
  EXPECT_EQ(out, (Bytes{0xFD, 0x88, 0x20}));
}

TEST(TlxWriter, TooLongForOneCommandIs328AndWritesNothing) {
  Bytes out;
  Writer writer(&out);
  const std::string text(256, 'x');
  EXPECT_EQ(writer.Comment(text), kErrTooLong);
  EXPECT_EQ(writer.ProgramText(text), kErrTooLong);
  EXPECT_EQ(writer.PointSeries(std::vector<Point>(256)), kErrTooLong);
  EXPECT_EQ(writer.DataBlock(Bytes(65536)), kErrTooLong);
  ToolDefinition tool;
  // 21 fixed bytes + 235 make 256, one more than a length byte holds; for the raw part below, 27 +
  // 229 do the same.
  tool.label = std::string_view(text).substr(0, 235);
  EXPECT_EQ(writer.ToolDefinition(tool), kErrTooLong);
  RawPartDefinition part;
  part.label = std::string_view(text).substr(0, 229);
  EXPECT_EQ(writer.RawPartDefinition(part), kErrTooLong);
  AxisBlock bad;
  bad.mask1 = 0x80;
  bad.mask2 = 0x80;
  EXPECT_EQ(writer.Move(kFeedMove, bad), kErrTooManyMaskFields);
  Command undefined;
  undefined.code = 12;
  EXPECT_EQ(writer.Write(undefined), kErrUnknownCommand);
  // Every refused call shared this buffer, so one check covers them all.
  EXPECT_TRUE(out.empty());

  // The longest that fit.
  EXPECT_EQ(writer.Comment(std::string_view(text).substr(0, 255)), 0);
  tool.label = std::string_view(text).substr(0, 234);
  EXPECT_EQ(writer.ToolDefinition(tool), 0);
  EXPECT_EQ(out.size(), 257u + 257);
}

TEST(TlxWriter, AxisBlockMasksFollowTheFields) {
  AxisBlock block;
  EXPECT_EQ(block.EncodedSize(), 1u);
  block.Set(kFieldK, 1);
  // K lives in the second mask, so the first holds only bit 7.
  EXPECT_EQ(block.mask1, 0x80);
  EXPECT_EQ(block.mask2, 0x02);
  block.Set(kFieldR, 2);
  block.Set(kFieldUnnamed, 3);
  EXPECT_EQ(block.mask1, 0x81);
  EXPECT_EQ(block.mask2, 0x03);
  EXPECT_EQ(block.Count(), 3);
  // Two mask bytes and three 4-byte values.
  EXPECT_EQ(block.EncodedSize(), 2u + 12);
  block.Remove(kFieldK);
  block.Remove(kFieldUnnamed);
  EXPECT_EQ(block.mask1, 0x01);  // no field of the second byte left: the byte goes
  EXPECT_FALSE(block.Has(kFieldK));
  EXPECT_TRUE(block.Has(kFieldR));
  EXPECT_EQ(block.EncodedSize(), 5u);
}

}  // namespace
}  // namespace kovrane::tlx
