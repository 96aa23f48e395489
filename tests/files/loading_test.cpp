// The loading pipeline as the operator meets it: which files it takes, the last-stage file, the
// optimiser's place, the tool table and its questions, the thickness rules and the drawing.
#include "files/loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "files/optimiser.h"
#include "files/tlx_listing.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "link/controller.h"
#include "link/session.h"
#include "platform/scripted_ui_port.h"
#include "run/run_info.h"
#include "shell/error_codes.h"
#include "sim/kvx3_default_machine.h"
#include "support/store_fixture.h"
#include "tlx/writer.h"

namespace kovrane::files {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;

// Sets just the axes listed, so a move can leave the others out, as the plunge in Z does in
// Write().
tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> fields) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : fields) block.Set(field, value);
  return block;
}

// The number is stored in one byte, so a value above 255 would wrap around.
tlx::ToolDefinition Tool(int number, const char* label) {
  tlx::ToolDefinition tool;
  tool.tool_number = static_cast<std::uint8_t>(number);
  tool.green = 200;
  tool.profile = tlx::kProfileCylindrical;
  tool.diameter_mm = 6;
  tool.cutting_height_mm = 15;
  tool.max_usable_height_mm = 25;
  tool.label = label;
  return tool;
}

class LoadingTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
    config::MachineParams params;
    // The session gets its machine parameters from the simulator's default block, with no board
    // connected. The raw bytes are copied first and converted to working units in place, and only
    // then published to the session.
    const sim::ParameterBlock block = sim::DefaultMachineBlock();
    std::copy(block.begin(), block.end(), params.bytes.begin());
    config::ToWorkingUnits(&params);
    link::SetSessionParameters(params);
    // The kernel is one global object shared by the tests in the process, so a drawing left open
    // is closed before a new one is started.
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  void TearDown() override {
    kernel::Global().endgraph();
    // The tool table is global too; without this, tools of one test would still be there in the
    // next.
    ProgramToolTable().Clear();
    StoreTest::TearDown();
  }

  // A pocket 20 x 10 mm, 3 mm deep, with tool 1 defined, and whatever `extra` adds first.
  std::string Write(const std::string& name, void (*extra)(tlx::Writer&) = nullptr) {
    // `extra` writes before the tool definition, so its records are the first the loader meets. It
    // is a plain function pointer, which a lambda can convert to only if it captures nothing.
    std::vector<std::uint8_t> bytes;
    tlx::Writer w(&bytes);
    if (extra) extra(w);
    w.ToolDefinition(Tool(1, "End mill 6"));
    w.ToolSelection(1);
    w.SpindleSpeed(18000);
    w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
    w.FeedRate(600);
    w.Move(tlx::kFeedMove, Block({{tlx::kFieldZ, -3}}));
    w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 20}}));
    w.Move(tlx::kFeedMove, Block({{tlx::kFieldY, 10}}));
    w.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, 5}}));
    w.EndOfProgram();
    const std::string path = temp_.File(name);
    test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  int Load(const std::string& path) { return KVX1ChargerFichier(path, LoadOptions(), &loaded_); }
  // The texts shown since the last Mark().
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    const auto messages = ui_.messages();
    for (std::size_t i = mark_; i < messages.size(); ++i) texts.push_back(messages[i].text);
    return texts;
  }
  // The port keeps its messages for the whole test; the mark moves the start of what Shown()
  // returns without erasing anything.
  void Mark() { mark_ = ui_.messages().size(); }

  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
  LoadedFile loaded_;
  std::size_t mark_ = 0;
};

TEST_F(LoadingTest, ATlxFileBecomesFramesToolpathToolsAndBox) {
  const std::string path = Write("pocket.tlx");
  LoadOptions options;
  options.interactive = true;
  options.machine_model = "KVX3 demo";
  std::string title;
  options.set_title = [&title](const std::string& text) { title = text; };
  ASSERT_EQ(KVX1ChargerFichier(path, options, &loaded_), 0) << testing::PrintToString(Shown());
  EXPECT_EQ(title, "KVX3 demo - " + path);
  EXPECT_EQ(config::ReadText(settings::kLastMachiningFilePath), path);
  // The path to machine is the optimiser's output and not the file that was opened, while the
  // setting above remembers the operator's file.
  EXPECT_EQ(loaded_.machining_path, platform::ProgramDirectory() + kOptimisedFile);
  EXPECT_GT(loaded_.frame_count, 5);
  EXPECT_GT(loaded_.pass_estimate_s, 0);
  EXPECT_EQ(loaded_.first_tool, 1);
  EXPECT_EQ(loaded_.first_spindle_speed, 18000);
  // The plunge from Z 5 to Z -3 is 8 mm, then 20 in X, 10 in Y and 8 back up, 46 in all. The first
  // rapid to X0 Y0 Z5 adds nothing.
  EXPECT_NEAR(loaded_.machining_length_mm, 8 + 20 + 10 + 8, 1e-3);
  // The extent as the display has it: Y and Z negated; the box with 2 mm more in Z.
  EXPECT_EQ(loaded_.extent[0], 0);
  EXPECT_EQ(loaded_.extent[5], 20);
  EXPECT_EQ(loaded_.extent[1], -10);
  EXPECT_EQ(loaded_.extent[7], 3);
  // The path spans Z -3 to 5, which becomes -5 to 3 once negated; 2 mm more at both ends gives -7
  // to 5. Y 0 to 10 becomes -10 to 0 and X stays 0 to 20, neither of them widened.
  EXPECT_EQ(loaded_.display_box, (std::array<float, 6>{0, -10, -7, 20, 0, 5}));
  ASSERT_EQ(ProgramToolTable().count(), 1);
  EXPECT_EQ(ProgramToolTable().entries()[0].label, "End mill 6");
  const kernel::Kernel& kernel = kernel::Global();
  EXPECT_GT(kernel.channel(0).link_count(), 5);
  ASSERT_NE(kernel.FindTool(1), nullptr);
  EXPECT_TRUE(kernel.box(0).defined);
  EXPECT_EQ(kernel.machine_state().link, 0);  // the load ends at the start of the path
  // The deepest point is 3 mm below a thickness of 0: the martyr plate is cut.
  EXPECT_EQ(Shown(), std::vector<std::string>{"Caution! The martyr plate will be tooled of 3.00 mm depth."});
}

TEST_F(LoadingTest, OnlyIsoAndTlxInAnyCaseAreTaken) {
  const std::string text = temp_.File("program.txt");
  test::WriteFileBytes(text, "G1 X1\n");
  EXPECT_EQ(Load(text), -1);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0], "The file \"" + text + "\" hasn’t the right extension.");

  const std::string iso = temp_.File("POCKET.ISO");
  // The arc starts at X10, where N6 ends, and I15 J0 is its centre in absolute coordinates: radius
  // 5, ending at X20, which is also its furthest point in X.
  test::WriteFileBytes(iso, "%1\nN1 G90 G71\nN2 T1 M6\nN3 S9000 M3\nN4 G0 X0 Y0 Z5\n"
                            "N5 G1 Z-1 F300\nN6 X10\nN7 G2 X20 Y0 I15 J0\nN8 G0 Z5\nM2\n");
  ASSERT_EQ(Load(iso), 0) << testing::PrintToString(Shown());
  EXPECT_TRUE(std::filesystem::exists(platform::ProgramDirectory() + kConvertedFile));
  EXPECT_EQ(loaded_.first_tool, 1);
  EXPECT_NEAR(loaded_.extent[5], 20, 1e-3);  // the arc, as lines, reaches X 20
}

TEST_F(LoadingTest, AnotherFileResetsTheLastStageTheSameKeepsIt) {
  const std::string first = Write("first.tlx"), second = Write("second.tlx");
  ASSERT_EQ(Load(first), 0);
  // 42 is an arbitrary stage that no load would write, so finding it again after reloading the
  // same path shows the file was left alone.
  ASSERT_EQ(run::WriteLastStage(42), 0);
  ASSERT_EQ(Load(first), 0);
  int stage = -1;
  ASSERT_EQ(run::ReadLastStage(&stage), 0);
  EXPECT_EQ(stage, 42);
  ASSERT_EQ(Load(second), 0);
  ASSERT_EQ(run::ReadLastStage(&stage), 0);
  EXPECT_EQ(stage, 0);
}

TEST_F(LoadingTest, FilesThatCannotBeLoaded) {
  // Without the optimiser, an arc stays an arc.
  ASSERT_EQ(config::WriteInt(settings::kOptimiserActif, 0), 0);
  const std::string arc = Write("arc.tlx", [](tlx::Writer& w) {
    w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
    w.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 10}, {tlx::kFieldR, 5}}));
  });
  EXPECT_EQ(Load(arc), err::kArcInFile);
  const std::string tools = Write("tools.tlx", [](tlx::Writer& w) {
    // Tools 2 to capacity + 1 fill the table exactly; tool 1, which Write() defines afterwards, is
    // the one too many.
    for (int tool = 2; tool <= kToolTableCapacity + 1; ++tool) w.ToolDefinition(Tool(tool, "T"));
  });
  EXPECT_EQ(Load(tools), err::kTooManyTools);
  const std::string tool_zero = Write("zero.tlx", [](tlx::Writer& w) { w.ToolSelection(0); });
  EXPECT_EQ(Load(tool_zero), err::kToolZero);
  EXPECT_EQ(Load(temp_.File("missing.tlx")), -1);
  // Looks at the last message alone, since the loads before this one may have shown their own.
  EXPECT_EQ(Shown().back(), "Opening of the file \"" + temp_.File("missing.tlx") + "\" impossible.");
}

TEST_F(LoadingTest, ThicknessFollowsTheRawPartAndItsMarker) {
  struct Case {
    const char* name;
    float origin_z;
    bool no_thickness_marker;
    int martyr_plate;
    double thickness;
    std::size_t messages;
  };
  // With the origin at 0 the thickness is the raw part's 10 mm, and a cut 3 mm deep stays inside
  // it. An origin of 4 or the marker brings the thickness to 0, so the same cut reaches the plate
  // and gives one message. Without a martyr plate the thickness is also 0, but there is nothing to
  // warn about.
  const Case cases[] = {
      {"origin on the top", 0, false, 1, 10, 0},
      {"origin above the bottom", 4, false, 1, 0, 1},  // 3 mm below 0: the plate is cut
      {"no-thickness marker", 0, true, 1, 0, 1},
      {"no martyr plate", 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    ASSERT_EQ(config::WriteInt(settings::kPOPsurPM, c.martyr_plate), 0);
    // A static local can be used in a lambda without being captured, which keeps the lambda
    // convertible to the function pointer Write() takes. It is assigned separately because a
    // static's initialiser runs once, not on each turn of the loop.
    static Case current;
    current = c;
    const std::string path = Write("raw.tlx", [](tlx::Writer& w) {
      tlx::RawPartDefinition raw;
      raw.size_x_mm = 60;
      raw.size_y_mm = 40;
      raw.size_z_mm = 10;
      raw.origin_z_mm = current.origin_z;
      w.RawPartDefinition(raw);
      if (current.no_thickness_marker) w.NoThicknessMarker();
    });
    ASSERT_EQ(Load(path), 0);
    EXPECT_EQ(loaded_.thickness_mm, c.thickness);
    EXPECT_EQ(link::KVX1GetEpaisseurBrut(), c.thickness);
    EXPECT_EQ(Shown().size(), c.messages);
    // With a raw part defined, the box is that part and not the path with its margin: an origin of
    // 4 gives Z -4 to 6. It follows the part's size even in the cases where the thickness comes
    // out as 0.
    EXPECT_EQ(loaded_.display_box, (std::array<float, 6>{0, -40, -current.origin_z, 60, 0,
                                                         10 - current.origin_z}));
  }
}

TEST_F(LoadingTest, QuestionsAboutToolsAndLargeFiles) {
  // A file naming no tool: the operator is asked once whether to choose one.
  std::vector<bool> selections;
  // Plays the tool selection window: it returns number 3 through the pointer and adds the matching
  // entry to the program's table itself. The flag is recorded to tell the two questions apart:
  // true for the file naming no tool, false for tool 7 without a shape.
  SetToolSelector([&selections](bool from_choice, int* tool) {
    selections.push_back(from_choice);
    *tool = 3;
    ToolEntry entry;
    entry.number = 3;
    ProgramToolTable().Add(entry);
  });
  std::vector<std::uint8_t> bytes;
  tlx::Writer w(&bytes);
  // These moves come before any tool selection, which is what raises the first question.
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 10}}));
  w.ToolSelection(7);  // a tool without a shape, and "Demander" set: asked too
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}}));
  w.EndOfProgram();
  const std::string path = temp_.File("bare.tlx");
  test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(config::WriteInt(settings::kDemander, 1), 0);
  ui_.QueueAnswer(MessageAnswer::kYes);
  ui_.QueueAnswer(MessageAnswer::kYes);
  ASSERT_EQ(Load(path), 0);
  // The selector refers to the local vector, so it is removed before that vector goes out of
  // scope.
  SetToolSelector(nullptr);
  EXPECT_EQ(selections, (std::vector<bool>{true, false}));
  const auto shown = Shown();
  ASSERT_GE(shown.size(), 2u);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the message begins with this text; its remainder is left unchecked.
  EXPECT_EQ(shown[0].rfind("The machining file doesn’t mention any tool.", 0), 0u);
  EXPECT_EQ(shown[1].rfind("The machining file doesn’t mention the shape of the tool N7", 0), 0u);
  EXPECT_EQ(kernel::Global().channel(0).records[0].z, 3);  // drawn with the chosen tool

  // Above the size limit: asked whether to draw; NO loads it for machining only.
  ASSERT_EQ(config::WriteInt(settings::kTailleMaxTlxPourSimulAuto, 10), 0);
  // Turned off again so that the size question is the one to use the single queued No.
  ASSERT_EQ(config::WriteInt(settings::kDemander, 0), 0);
  Mark();
  ui_.QueueAnswer(MessageAnswer::kNo);
  ASSERT_EQ(Load(Write("large.tlx")), 0);
  EXPECT_FALSE(loaded_.drawn);
  EXPECT_GT(loaded_.frame_count, 0);
  EXPECT_EQ(kernel::Global().channel(0).link_count(), 0);
  EXPECT_EQ(Shown()[0].rfind("This file is large", 0), 0u);
}

TEST_F(LoadingTest, ListingAndMachiningLengthWhenTheSettingsAskForThem) {
  ASSERT_EQ(config::WriteInt(settings::kGenerer, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kMachiningLengthShown, 1), 0);
  // With no martyr plate the depth warning stays away, and the length can be the sole message
  // expected below.
  ASSERT_EQ(config::WriteInt(settings::kPOPsurPM, 0), 0);
  ASSERT_EQ(Load(Write("pocket.tlx")), 0);
  EXPECT_TRUE(std::filesystem::exists(platform::ProgramDirectory() + kListingFileName));
  // The 46 mm of the pocket are 0.046 m, shown as 0.05 with two decimals.
  EXPECT_EQ(Shown(), std::vector<std::string>{"Machining length   0.05 m"});
}

}  // namespace
}  // namespace kovrane::files
