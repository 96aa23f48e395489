// `kovrane-cli render` from the outside: the sample program drawn and simulated into PNG files
// read back, and the refusals an operator meets.
#include <gtest/gtest.h>

#include <string>

#include "cli_runner.h"
#include "kernel/png_file.h"
#include "support/store_fixture.h"
#include "tlx/writer.h"

namespace kovrane {
namespace {

class RenderCliTest : public test::StoreTest {
 protected:
  CliResult Render(std::vector<std::string> arguments) {
    // The options a test passes follow the render word, so the first element of its list is the
    // program to draw.
    arguments.insert(arguments.begin(), {"--program-dir", folder_.string(), "render"});
    return RunCli(arguments);
  }
  const std::string sample_ = std::string(KOVRANE_SOURCE_DIR) + "/resources/samples/pocket.tlx";
};

// Pixels of a colour family: the raw part's (200, 180, 120) shaded, the feed moves' cyan.
int CountPixels(const kernel::Image& image, bool (*test)(std::uint32_t)) {
  int count = 0;
  for (const std::uint32_t pixel : image.pixels) count += test(pixel) ? 1 : 0;
  return count;
}
bool IsWood(std::uint32_t p) {
  // Shading that scales the three channels alike keeps their order: (200, 180, 120) at half light
  // is (100, 90, 60) and still counts. Greys fail because their channels are equal, and the floor
  // on blue drops near-black pixels.
  return kernel::RedOf(p) > kernel::GreenOf(p) && kernel::GreenOf(p) > kernel::BlueOf(p) &&
         kernel::BlueOf(p) > 10;
}
bool IsCyan(std::uint32_t p) {
  // No pixel can be both cyan and wood: here green is above 60 and red below 30, while wood needs
  // red above green.
  return kernel::RedOf(p) < 30 && kernel::GreenOf(p) > 60 && kernel::BlueOf(p) > 60;
}

TEST_F(RenderCliTest, DrawsAndSimulatesTheSampleIntoPng) {
  const std::string wire = temp_.File("wire.png"), cut = temp_.File("cut.png");
  CliResult result = Render({sample_, "--view", "top", "--size", "320x200", "--out", wire});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("View: top\nImage: 320x200\nWritten: " + wire), std::string::npos)
      << result.out;
  kernel::Image image;
  ASSERT_EQ(kernel::ReadPng(wire, &image), 0);
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 200);
  EXPECT_GT(CountPixels(image, IsCyan), 200);
  // At most a twentieth of the 64000 pixels, 3200, may be wood in the wire view. The simulated
  // views below must show more than a fifth, 12800, which tells a solid part from an outline.
  EXPECT_LT(CountPixels(image, IsWood), 320 * 200 / 20);  // the raw part's edges only

  result = Render({sample_, "--simulate", "--size", "320x200", "--out", cut});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(kernel::ReadPng(cut, &image), 0);
  EXPECT_GT(CountPixels(image, IsWood), 320 * 200 / 5);

  // Half-way: the same stock, cut less.
  const std::string half = temp_.File("half.png");
  result = Render({sample_, "--simulate", "--until", "50", "--size", "320x200", "--out", half});
  ASSERT_EQ(result.status, 0) << result.err;
  kernel::Image half_image;
  ASSERT_EQ(kernel::ReadPng(half, &half_image), 0);
  EXPECT_GT(CountPixels(half_image, IsWood), 320 * 200 / 5);
  // Both pictures pass the wood count, so this comparison is what shows that --until changed the
  // result.
  EXPECT_NE(half_image.pixels, image.pixels);
}

TEST_F(RenderCliTest, RefusesWhatItCannotDraw) {
  const std::string out = temp_.File("out.png");
  const std::string text = temp_.File("program.txt");
  test::WriteFileBytes(text, "G1 X1\n");
  CliResult result = Render({text, "--out", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("The file \"" + text + "\" hasn’t the right extension."), std::string::npos)
      << result.err;

  // Arcs are drawn once the optimiser has made lines of them; without it they are refused.
  std::vector<std::uint8_t> bytes;
  // The writer fills the vector it points to, so bytes is read after EndOfProgram has added the
  // last command.
  tlx::Writer writer(&bytes);
  tlx::AxisBlock start, arc;
  start.Set(tlx::kFieldX, 0);
  start.Set(tlx::kFieldY, 0);
  start.Set(tlx::kFieldZ, 0);
  // From X 0 to X 10 with radius 5 the chord equals the diameter, a half circle.
  arc.Set(tlx::kFieldX, 10);
  arc.Set(tlx::kFieldR, 5);
  writer.Move(tlx::kFeedMove, start);
  writer.Move(tlx::kArcClockwise, arc);
  writer.EndOfProgram();
  const std::string arcs = temp_.File("arcs.tlx");
  test::WriteFileBytes(arcs, std::string(bytes.begin(), bytes.end()));
  // Written under the same program directory that Render passes, so the next run finds the
  // optimiser switched off. If this failed, the arc might be turned into lines and drawn.
  ASSERT_EQ(RunCli({"--program-dir", folder_.string(), "settings", "set",
                    "PreferenceKVX3\\Optimiser", "Optimiser", "0"}).status, 0);
  result = Render({arcs, "--out", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("605"), std::string::npos) << result.err;

  // Command lines refused with status 2: no output file, an unknown view, a size without a height,
  // a size too small, a percentage above 100, and --until without --simulate.
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{sample_}, {sample_, "--out", out, "--view", "below"},
        {sample_, "--out", out, "--size", "640"}, {sample_, "--out", out, "--size", "8x8"},
        {sample_, "--out", out, "--simulate", "--until", "101"}, {sample_, "--out", out, "--until", "50"}}) {
    EXPECT_EQ(Render(usage).status, 2);
  }
}

}  // namespace
}  // namespace kovrane
