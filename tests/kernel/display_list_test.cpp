// The kernel's display list, colours and machine state: what the loading walk stores and what
// the simulation and the windows read back, with the messages an operator or developer sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/kernel.h"

namespace kovrane::kernel {
namespace {

using ::testing::ElementsAre;

// Each test starts from a kernel that has been through initgraph and uses channel 0. Whatever the
// kernel reports lands in messages_ in order, so a test that compares the whole list also proves
// that nothing else was reported.
class DisplayList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before initgraph, so a line reported during start-up would be kept too and
    // would break the exact comparisons below.
    kernel_.SetMessageSink([this](const std::string& line) { messages_.push_back(line); });
    kernel_.initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  Kernel kernel_;
  std::vector<std::string> messages_;
};

// The return value is the file's index in the channel, counted from 0. Kind and name together form
// the key: "part" of kind 3 and "part" of kind 4 are separate files, and asking for the first
// again gives back 2 and leaves the count at 4.
TEST_F(DisplayList, FilesAreFoundByKindAndNameAndMadeWithoutName) {
  EXPECT_EQ(kernel_.putfile(4), 0);
  EXPECT_EQ(kernel_.putfile(4), 1);  // no name: always a new file
  EXPECT_EQ(kernel_.putfile(3, "part"), 2);
  EXPECT_EQ(kernel_.putfile(4, "part"), 3);
  EXPECT_EQ(kernel_.putfile(3, "part"), 2);
  EXPECT_EQ(kernel_.channel(0).files.size(), 4u);
  EXPECT_EQ(kernel_.getfile(1), 1);
  EXPECT_EQ(kernel_.getfile(4), std::nullopt);
  EXPECT_EQ(kernel_.getfile(-1), std::nullopt);
  // The two failed lookups must not move the current file: it is still the one that getfile(1)
  // selected.
  EXPECT_EQ(kernel_.channel(0).current_file, 1);
}

// With no putfile first, the channel has no active file, and so no active link either. The two
// calls signal failure differently: putrec gives -1, since its good results are indexes from 0,
// while putlien gives 1 against 0 for success.
TEST_F(DisplayList, LinksAndRecordsNeedTheirParentInEitherLanguage) {
  EXPECT_EQ(kernel_.putrec(1, 2, 3, kRecordFeed, 0), -1);
  EXPECT_EQ(kernel_.putlien(0, 7), 1);
  kernel_.SetLanguage(Language::kFrench);
  EXPECT_EQ(kernel_.putrec(1, 2, 3, kRecordFeed, 0), -1);
  EXPECT_EQ(kernel_.putlien(0, 7), 1);
  EXPECT_THAT(messages_, ElementsAre("ERROR putrec TLIEN non active", "ERROR putlien TFILE non active",
                                     "ERREUR putrec TLIEN non actif", "ERREUR putlien TFILE non actif"));
  // A refused call must leave no half-made entry behind.
  EXPECT_EQ(kernel_.channel(0).record_count(), 0);
  EXPECT_EQ(kernel_.channel(0).link_count(), 0);
}

TEST_F(DisplayList, TraceLinesOnRequest) {
  kernel_.SetTrace(true);
  kernel_.putfile(4, "pocket");
  kernel_.putlien(0, 12);
  kernel_.putrec(1.5f, -2, 3, kRecordFeed, 4);
  // Whole strings are compared, so the leading spaces, the six decimals and the space that ends
  // the putrec line are part of the expected format.
  EXPECT_THAT(messages_, ElementsAre(" putfile pocket", " putlien 0 level 0 file 0",
                                     " putrec 5 4 1.500000 -2.000000 3.000000 "));
}

// Each table is filled one entry past a boundary: 2001 records give a capacity of 4000, 10001
// links give 20000, and 21 files give 40. The entries read back lie on both sides of the boundary,
// so one lost or shifted while the table grew would show.
TEST_F(DisplayList, TablesGrowByTheirStepsKeepingEveryEntry) {
  kernel_.putfile(4);
  for (int link = 0; link < 10001; ++link) {
    ASSERT_EQ(kernel_.putlien(0, link), 0);
    // Only links 0 to 2000 get a record, one each, so record i belongs to link i. The later links
    // stay empty, which the LinkEnd checks rely on.
    if (link < 2001) {
      ASSERT_EQ(kernel_.putrec(static_cast<float>(link), 0, 0, kRecordFeed, 0), link);
    }
  }
  for (int file = 1; file < 21; ++file) kernel_.putfile(4);
  const Channel& channel = kernel_.channel(0);
  EXPECT_EQ(channel.records.capacity(), 4000u);
  EXPECT_EQ(channel.links.capacity(), 20000u);
  EXPECT_EQ(channel.files.capacity(), 40u);
  for (int i : {0, 1999, 2000}) EXPECT_EQ(channel.records[static_cast<std::size_t>(i)].x, i);
  for (int i : {0, 9999, 10000}) EXPECT_EQ(channel.links[static_cast<std::size_t>(i)].value, i);
  EXPECT_EQ(channel.LinkEnd(2000) - channel.links[2000].first_record, 1);  // its one record
  // A link without records ends where it starts, so a walk from first_record to LinkEnd does
  // nothing.
  EXPECT_EQ(channel.LinkEnd(2001) - channel.links[2001].first_record, 0);
}

TEST_F(DisplayList, ATableThatCannotGrowKeepsWhatItHasAndSaysSo) {
  kernel_.putfile(4);
  kernel_.putlien(0, 0);
  // The limits equal the sizes at which the tables must next grow, so the 2001st record and the
  // 21st file are the first to be refused.
  kernel_.mutable_channel(0).records.set_limit(2000);
  kernel_.mutable_channel(0).files.set_limit(20);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(kernel_.putrec(static_cast<float>(i), 0, 0, kRecordFeed, 0), i);
  EXPECT_EQ(kernel_.putrec(1, 1, 1, kRecordFeed, 0), -1);
  // One file exists already, so these 19 bring the table to exactly 20.
  for (int i = 1; i < 20; ++i) kernel_.putfile(4);
  EXPECT_EQ(kernel_.putfile(4), -1);
  kernel_.SetLanguage(Language::kFrench);
  EXPECT_EQ(kernel_.putrec(1, 1, 1, kRecordFeed, 0), -1);
  // The number in each message is the capacity asked for, not the one in place. The filling calls
  // themselves must report nothing.
  EXPECT_THAT(messages_, ElementsAre("ERROR TREC allocation 4000", "ERROR Tfile allocation 40",
                                     "ERREUR d allocation TREC 4000"));
  EXPECT_EQ(kernel_.channel(0).record_count(), 2000);
  EXPECT_EQ(kernel_.channel(0).records[1999].x, 1999);
}

// Six moves make six links but eight records, because a move whose tool differs from the one
// before first stores a tool change in the same link. Here that happens for tool 3 at the start
// and again when tool 5 takes over.
TEST_F(DisplayList, MovesStoreTheirTypeColourToolChangeAndLength) {
  kernel_.clearlist(0);
  kernel_.putfile(4);
  kernel_.putmove(0, 10, 3, -1, 0, 0, 0);
  kernel_.putmove(0, 11, 3, 0, 3, 4, 0);
  kernel_.putmove(0, 12, 5, 1, 3, 4, 2);
  // A feed mode colours only the moves stored after it; records already in the list keep the
  // colour they were given.
  kernel_.setfeedmode(0, 2);
  kernel_.putmove(0, 13, 5, 2, 3, 0, 2);
  kernel_.setfeedmode(0, 3);
  kernel_.putmove(0, 14, 5, 5, 0, 0, 2);
  kernel_.putmove(0, 15, 5, 4, 0, 0, 0);
  const Channel& channel = kernel_.channel(0);
  struct Expected {
    int type, colour;
  };
  const int tool_change = kRecordStateChange;
  // This table is built after the last setfeedmode, so feed_colour(0) is already the colour of
  // mode 3. The earlier feed colours sit just before it in the palette, hence the minus 1 and
  // minus 2.
  const std::vector<Expected> expected = {
      {tool_change, 0},      {kRecordStartPoint, kernel_.start_colour()},
      {kRecordRapid, kernel_.rapid_colour()},
      {tool_change, 0},      {kRecordFeed, kernel_.feed_colour(0) - 2},  // cyan, before mode 2
      {kRecordClockwiseArc, kernel_.feed_colour(0) - 1},  // blue
      {kRecordFeedOther, kernel_.feed_colour(0)},         // magenta
      {kRecordRapidOther, kernel_.rapid_colour()}};
  ASSERT_EQ(channel.record_count(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(channel.records[i].type, expected[i].type);
    EXPECT_EQ(channel.records[i].colour, expected[i].colour);
  }
  EXPECT_EQ(kernel_.palette().colour(channel.records[4].colour).name, "cyan");
  EXPECT_EQ(kernel_.palette().colour(channel.records[5].colour).name, "blue");
  EXPECT_EQ(kernel_.palette().colour(channel.records[6].colour).name, "magenta");
  // A tool change reuses the coordinate fields: x tells which quantity changed and z carries the
  // new tool number.
  EXPECT_EQ(channel.records[3].x, kLoadToolQuantity);
  EXPECT_EQ(channel.records[3].z, 5);
  ASSERT_EQ(channel.link_count(), 6);
  EXPECT_EQ(channel.links[0].value, 10);
  // A link's length is the distance from the previous end point: (0,0,0) to (3,4,0) is 5, and from
  // there up to z 2 is 2.
  EXPECT_EQ(channel.links[1].length_mm, 5);
  EXPECT_EQ(channel.links[2].length_mm, 2);
  EXPECT_EQ(kernel_.putmove(0, 16, 5, 6, 0, 0, 0), 1);  // no such kind: nothing stored
  EXPECT_EQ(channel.link_count(), 6);
}

TEST_F(DisplayList, ShowblockReplaysTheMachineStateToTheLink) {
  kernel_.putfile(4);
  kernel_.putmove(0, 100, 1, -1, 0, 0, 0);
  kernel_.putmove(0, 101, 1, 1, 10, 0, 0);
  kernel_.putmove(0, 102, 2, 0, 10, 0, -5);
  kernel_.putmove(0, 103, 2, 1, 10, 20, -5);
  struct Case {
    int mode, block;
    int link, tool, motion_mode;
    double x, y, z, length;
  };
  // The rows run in order on one kernel, and mode 0 steps on from wherever the row before left the
  // cursor, so they cannot be reordered. Mode 1 looks for a block number and mode 2 returns to the
  // first link. The length adds up from the start: 10 along x, then 5 down gives 15 at block 102,
  // and 20 along y gives 35 at block 103.
  const Case cases[] = {
      {1, 102, 2, 2, 0, 10, 0, -5, 15},
      {1, 999, 0, 1, -1, 0, 0, 0, 0},  // no such block: the first link
      {0, 0, 1, 1, 1, 10, 0, 0, 10},   // onward from the cursor
      {0, 0, 2, 2, 0, 10, 0, -5, 15},
      {1, 103, 3, 2, 1, 10, 20, -5, 35},
      {0, 0, 3, 2, 1, 10, 20, -5, 35},  // stays on the last link
      {2, 0, 0, 1, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " block " << c.block);
    kernel_.showblock(c.mode, c.block);
    const MachineState& state = kernel_.machine_state();
    EXPECT_EQ(state.link, c.link);
    EXPECT_EQ(state.tool, c.tool);
    EXPECT_EQ(state.motion_mode, c.motion_mode);
    EXPECT_EQ(state.position.x, c.x);
    EXPECT_EQ(state.position.y, c.y);
    EXPECT_EQ(state.position.z, c.z);
    EXPECT_DOUBLE_EQ(state.length_mm, c.length);
  }
}

TEST(Palette, ShadeRampsFollowTheirFormula) {
  // shade j of v among n: v * 0.1 * (n - 1 - j) / n + (v * (j + 1)) div n, truncated.
  struct Case {
    int value, shade, shades, expected;
  };
  // Shade 9 of 20 for 255 shows why the division must be whole: 12.75 + 127 is cut to 139, whereas
  // 127.5 would give 140. For the last shade the first term vanishes and the full value remains.
  const Case cases[] = {
      {255, 0, 20, 36}, {255, 9, 20, 139}, {255, 19, 20, 255}, {128, 0, 20, 18},
      {128, 19, 20, 128}, {255, 0, 1, 255}, {0, 5, 20, 0},     {200, 1, 3, 139},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShadeValue(c.value, c.shade, c.shades), c.expected)
        << c.value << " shade " << c.shade << " of " << c.shades;
  }
  Palette palette;
  const int orange = palette.Allocate("#ff8000", 20, {});
  ASSERT_EQ(palette.Shades(orange).size(), 20u);
  EXPECT_EQ(palette.Full(orange), PackRgb(255, 128, 0));
  // Each channel follows the ramp separately: 255 gives 36, 128 gives 18 and 0 stays 0.
  EXPECT_EQ(palette.Shades(orange)[0], PackRgb(36, 18, 0));
  EXPECT_EQ(HexColourName(255, 128, 0), "#ff8000");
}

TEST(Palette, ColoursAreSharedUntilThePaletteIsFull) {
  std::vector<std::string> reports;
  const auto report = [&reports](const std::string& text) { reports.push_back(text); };
  Palette palette;
  EXPECT_EQ(palette.Allocate("black", 1, report), 0);
  EXPECT_EQ(palette.Allocate("white", 20, report), 1);
  EXPECT_EQ(palette.Allocate("white", 5, report), 1);   // enough shades already
  EXPECT_EQ(palette.Allocate("white", 0, report), 1);   // below 1 counts as 1
  EXPECT_EQ(palette.Allocate("white", 30, report), 2);  // more shades: a colour of its own
  // One entry for black, 20 for the first white and 30 for the second; the shared requests and the
  // one for 0 shades add none.
  EXPECT_EQ(palette.entries_used(), 51);
  EXPECT_EQ(palette.Allocate("mauve", 3, report), kFallbackColour);
  EXPECT_EQ(palette.Allocate("#12345g", 3, report), kFallbackColour);
  EXPECT_THAT(reports, ElementsAre(" erreur couleur mauve", " erreur couleur #12345g"));
  // Fills the palette in blocks of 255 shades under differing names, stopping when another block
  // would not fit.
  for (int i = 0; palette.entries_used() + 255 <= kPaletteSize; ++i) {
    ASSERT_GT(palette.Allocate(HexColourName(i, 0, 0), 255, report), 2);
  }
  const int used = palette.entries_used();
  // A request that does not fit must take no entries, so that the smaller one after it can still
  // use exactly what is left.
  EXPECT_EQ(palette.Allocate("#010203", 255, report), kFallbackColour);
  EXPECT_EQ(palette.entries_used(), used);
  EXPECT_NE(palette.Allocate("#010203", kPaletteSize - used, report), kFallbackColour);
  EXPECT_EQ(palette.entries_used(), kPaletteSize);
}

TEST(KernelSetUp, InitgraphOncePerRunWithTheConfiguration) {
  // The variables must be set before initgraph reads them, and are removed right after so that
  // later tests in this process do not see them. ZBX_APT takes effect, but the machine comes from
  // the argument in spite of ZBX_MACHINE.
  setenv("ZBX_APT", "/opt/apt.words", 1);
  setenv("ZBX_MACHINE", "ignored", 1);
  Kernel kernel;
  kernel.initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  unsetenv("ZBX_APT");
  unsetenv("ZBX_MACHINE");
  const Configuration& configuration = kernel.configuration();
  EXPECT_EQ(configuration.apt, "/opt/apt.words");
  EXPECT_EQ(configuration.grammar, "grammar");
  EXPECT_EQ(configuration.cltype, "");
  EXPECT_EQ(configuration.machine, "Simulation/Velmo.dat");
  EXPECT_EQ(configuration.control, "Simulation/Velmo.dat/control");
  EXPECT_THAT(kernel.macro_variables(),
              testing::IsSupersetOf({"FICHIER.num", "FICHIER.niveau", "FICHIER.nom", "FICHIER.format"}));
  EXPECT_EQ(kernel.palette().colour(kernel.background_colour()).name, "#000000");
  EXPECT_EQ(kernel.palette().colour(kernel.rapid_colour()).name, "red");
  EXPECT_EQ(kernel.palette().colour(kernel.rapid_colour()).shades, 20);
  const int colours = kernel.palette().colour_count();
  // While the kernel is started, a second initgraph changes neither colours nor configuration.
  // Only after endgraph, which also empties the list, does a new call take effect.
  kernel.initgraph(255, 255, 255, 10, "other");  // already started
  EXPECT_EQ(kernel.palette().colour_count(), colours);
  EXPECT_EQ(kernel.configuration().machine, "Simulation/Velmo.dat");
  kernel.putfile(4);
  kernel.putmove(0, 1, 1, 0, 1, 2, 3);
  kernel.endgraph();
  EXPECT_EQ(kernel.channel(0).record_count(), 0);
  kernel.initgraph(255, 255, 255, 300, "other");  // shades capped at 255
  EXPECT_EQ(kernel.palette().colour(kernel.background_colour()).name, "#ffffff");
  EXPECT_EQ(kernel.palette().colour(kernel.rapid_colour()).shades, 255);
}

TEST_F(DisplayList, ToolsTakeTheirShapeAndColourBySlot) {
  // The first two numbers decide a cutter's shape: 3 is half of 6, so the end is a full ball,
  // while 1 on a 10 cutter leaves a corner radius.
  const double ball[] = {6, 3, 20, 40};
  const double corner[] = {10, 1, 20, 40};
  const double drill[] = {8, 0, 118, 30, 50};
  kernel_.puttool(1, -1, kToolCutter, ball);
  kernel_.puttool(2, -1, kToolCutter, corner);
  kernel_.puttool(3, 7, kToolPointed, drill);
  // Targets above 10 mean a tool slot, here slot 2, which holds tool 2 because the tools were
  // stored in order.
  kernel_.settoolcolor(0, 255, 0, 2 + 10);
  kernel_.settoolcolor(255, 128, 0, 1);  // a display colour: the rapid moves'
  using Kind = ToolShape::Kind;
  ASSERT_NE(kernel_.FindTool(1), nullptr);
  EXPECT_EQ(kernel_.FindTool(1)->shape.kind, Kind::kBall);
  EXPECT_EQ(kernel_.FindTool(2)->shape.kind, Kind::kCornerRadius);
  EXPECT_EQ(kernel_.FindTool(2)->cutting_height_mm, 20);
  EXPECT_EQ(kernel_.FindTool(3)->shape.kind, Kind::kPointed);
  EXPECT_EQ(kernel_.FindTool(3)->shape.included_angle_deg, 118);
  EXPECT_EQ(kernel_.FindTool(3)->usable_height_mm, 50);
  EXPECT_EQ(kernel_.FindTool(3)->alias, 7);
  EXPECT_EQ(kernel_.palette().Full(kernel_.FindTool(2)->colour), PackRgb(0, 255, 0));
  // A tool that was given no colour holds -1, which is no palette index, so check it before
  // looking up a colour.
  EXPECT_EQ(kernel_.FindTool(1)->colour, -1);
  EXPECT_EQ(kernel_.palette().colour(kernel_.rapid_colour()).name, "#ff8000");
  // Tools 1 to 3 hold their slots already, so this fills the table exactly.
  for (int tool = 4; tool <= kToolSlots; ++tool) kernel_.puttool(tool, -1, kToolCutter, ball);
  kernel_.puttool(kToolSlots + 1, -1, kToolCutter, ball);  // no free slot: nothing stored
  EXPECT_EQ(kernel_.FindTool(kToolSlots + 1), nullptr);
  kernel_.puttool(2, -1, kToolCutter, ball);  // a known tool keeps its slot and colour
  EXPECT_EQ(kernel_.FindTool(2)->shape.kind, Kind::kBall);
  EXPECT_EQ(kernel_.palette().Full(kernel_.FindTool(2)->colour), PackRgb(0, 255, 0));
}

}  // namespace
}  // namespace kovrane::kernel
