// The sample program of resources/samples, made with the writer. The committed file must be
// what the writer makes today; to remake it after a deliberate change, run this test with
// KOVRANE_WRITE_SAMPLES=1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "tlx/reader.h"
#include "tlx/writer.h"

namespace kovrane::tlx {
namespace {

using Bytes = std::vector<std::uint8_t>;

const char kSamplePath[] = KOVRANE_SAMPLES_DIR "/pocket.tlx";

AxisBlock Xy(float x, float y) {
  AxisBlock block;
  block.Set(kFieldX, x);
  block.Set(kFieldY, y);
  return block;
}

AxisBlock Z(float z) {
  AxisBlock block;
  block.Set(kFieldZ, z);
  return block;
}

// A 40 x 40 mm square and a 10 mm circle (as 24 line moves) in a 60 x 60 x 10 block, with a
// 6 mm end mill: what the converter writes for a small ISO program, plus the definitions.
Bytes MakeSample() {
  Bytes out;
  Writer writer(&out);
  writer.PartProgramNumber(1001);
  writer.Comment("(Square pocket 40 x 40 mm and a circle, 6 mm end mill)");
  RawPartDefinition part;
  part.red = 200;
  part.green = 180;
  part.blue = 120;
  part.size_x_mm = 60;
  part.size_y_mm = 60;
  part.size_z_mm = 10;
  part.origin_x_mm = 10;
  part.origin_y_mm = 10;
  part.label = "Oak block 60 x 60 x 10";
  writer.RawPartDefinition(part);
  ToolDefinition tool;
  tool.tool_number = 1;
  tool.blue = 255;
  tool.green = 128;
  tool.profile = kProfileCylindrical;
  tool.diameter_mm = 6;
  tool.cutting_height_mm = 15;
  tool.max_usable_height_mm = 25;
  tool.label = "End mill 6 mm";
  writer.ToolDefinition(tool);

  writer.Label(10, 0);
  writer.ToolSelection(1);
  writer.SpindleSpeed(18000);
  writer.SpindleState(kSpindleClockwise);
  writer.Move(kRapidMove, Z(5));
  writer.Move(kRapidMove, Xy(0, 0));
  writer.FeedRate(300);
  writer.Move(kFeedMove, Z(-1));

  writer.Label(20, 1);
  writer.NonStopStart();
  writer.FeedRate(1200);
  writer.Move(kFeedMove, Xy(40, 0));
  writer.Move(kFeedMove, Xy(40, 40));
  writer.Move(kFeedMove, Xy(0, 40));
  writer.Move(kFeedMove, Xy(0, 0));
  writer.NonStopEnd();

  writer.Move(kRapidMove, Z(5));
  writer.Move(kRapidMove, Xy(30, 20));
  writer.FeedRate(300);
  writer.Move(kFeedMove, Z(-2));
  writer.Label(30, 1);
  writer.NonStopStart();
  writer.FeedRate(900);
  for (int i = 1; i <= 24; ++i) {
    const double angle = 2 * std::numbers::pi * i / 24;
    writer.Move(kFeedMove, Xy(static_cast<float>(20 + 10 * std::cos(angle)),
                              static_cast<float>(20 + 10 * std::sin(angle))));
  }
  writer.NonStopEnd();

  writer.Move(kRapidMove, Z(5));
  writer.DwellMilliseconds(500);
  writer.SpindleState(kSpindleStop);
  writer.ReturnToOrigin(kReturnZ);
  writer.ReturnToOrigin(kReturnX | kReturnY);
  writer.EndOfProgram();
  return out;
}

TEST(TlxSample, CommittedSampleIsWhatTheWriterMakes) {
  const Bytes sample = MakeSample();
  if (std::getenv("KOVRANE_WRITE_SAMPLES")) {
    std::ofstream(kSamplePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(sample.data()), static_cast<long>(sample.size()));
  }
  std::ifstream file(kSamplePath, std::ios::binary);
  const Bytes committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, sample);

  Reader reader(committed);
  Command command;
  int commands = 0;
  while (!reader.AtEnd()) {
    ASSERT_EQ(reader.Next(&command), 0);
    ASSERT_TRUE(command.defined);
    ++commands;
  }
  EXPECT_TRUE(reader.ended_by_command_8());
  EXPECT_EQ(reader.offset(), committed.size());
  EXPECT_EQ(commands, 58);
}

}  // namespace
}  // namespace kovrane::tlx
