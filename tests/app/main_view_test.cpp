// The main view's logic through a recording view: menus and their greyed items, the busy
// switch, the thickness in mm and inch, the menu commands that work.
#include "app/main_view.h"
#include "app/recording_view.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "config/settings.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "shell/error_codes.h"
#include "sim/kvx3_default_machine.h"
#include "tlx/writer.h"
#include "link/controller.h"
#include "link/session.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"

namespace kovrane::app {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;

// Runs the main view on a recording view, with scripted operator answers and a settings store of
// its own, and checks menus, controls, messages and stored settings after each action. Tests call
// Initialise themselves, because the settings and machine options that it reads often have to be
// set first. The load tests build on this fixture: they add the demo machine and the simulation
// kernel, write small programs with the TLX writer, and follow a file from loading to unloading.
// Session, kernel and tool table are process-wide, so each test has to start from a known state.
// The members rely on their order: main_ is built from view_, and scoped_ from ui_.
class MainViewTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
    link::Session().params.SetModelName("KVX3 demo");
    // The tool sensor is the one option set, which is what lets the automatic tool measure be
    // ticked later on.
    link::Session().params.SetOptions(config::kOptionToolSensor);
  }
  link::ScopedController controller_;
  RecordingView view_;
  MainView main_{view_};
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

TEST_F(MainViewTest, OpensIdleWithWhatWorksEnabled) {
  main_.Initialise();
  EXPECT_EQ(view_.title, "KVX3 demo");
  EXPECT_FALSE(view_.bar);  // no tool changer
  EXPECT_EQ(view_.mode, 0);
  EXPECT_EQ(view_.texts[kLabelThicknessUnit], "mm");
  EXPECT_EQ(view_.texts[kEditThickness], "0");
  EXPECT_EQ(view_.texts[kFieldEstimatedTime], "0");
  ASSERT_EQ(view_.menus.size(), 4u);
  struct Case {
    int id;
    bool enabled;
  };
  for (const Case c : {Case{kMenuClose, false}, Case{kMenuDispenserSettings, false},
                       Case{kMenuOpen, true}, Case{kMenuExit, true}, Case{kMenuMachiningMode, true},
                       Case{kMenuMillimetres, true}, Case{kMenuAbout, true}}) {
    // An ASSERT, since the next line follows the pointer.
    ASSERT_NE(view_.Item(c.id), nullptr) << c.id;
    EXPECT_EQ(view_.Item(c.id)->enabled, c.enabled) << c.id;
  }
  EXPECT_TRUE(view_.Item(kMenuMillimetres)->checked);
  EXPECT_FALSE(view_.Item(kMenuInches)->checked);
  // No file loaded: nothing to start or stop.
  EXPECT_FALSE(view_.enabled[kButtonStart]);
  EXPECT_FALSE(view_.enabled[kButtonStop]);
  EXPECT_TRUE(view_.enabled[kButtonExit]);
  EXPECT_TRUE(view_.enabled[kRadioSimulation]);
}

TEST_F(MainViewTest, BusySwitchSwapsTheMenusAndDisablesTheControls) {
  main_.Initialise();
  main_.SetBusy(true);
  // While busy, a single menu without items replaces the four, so there is no entry left to
  // choose.
  ASSERT_EQ(view_.menus.size(), 1u);
  EXPECT_EQ(view_.menus[0].title, "Please, wait...");
  EXPECT_TRUE(view_.menus[0].items.empty());
  // Goes through whatever controls the view has recorded, so a newly added control is covered
  // without changing the test.
  for (const auto& [id, enabled] : view_.enabled) EXPECT_FALSE(enabled) << id;
  main_.OnMenu(kMenuExit);  // menu 128 is not there while busy
  EXPECT_FALSE(view_.closed);
  main_.SetBusy(false);
  EXPECT_EQ(view_.menus.size(), 4u);
  EXPECT_TRUE(view_.enabled[kButtonExit]);
  main_.OnMenu(kMenuExit);
  EXPECT_TRUE(view_.closed);
}

TEST_F(MainViewTest, ThicknessIsShownAndReadInTheChosenUnit) {
  main_.Initialise();
  // A decimal comma is accepted as well as a point.
  main_.OnThicknessEdited("12,5");
  EXPECT_DOUBLE_EQ(link::KVX1GetEpaisseurBrut(), 12.5);
  main_.OnMenu(kMenuInches);
  EXPECT_EQ(config::ReadInt(settings::kModeMetrique), 0);
  EXPECT_EQ(view_.texts[kLabelThicknessUnit], "inch");
  // The thickness itself stays in millimetres and only its display changes: 12.5 / 25.4 =
  // 0.492126.
  EXPECT_EQ(view_.texts[kEditThickness], "0.492126");
  EXPECT_TRUE(view_.Item(kMenuInches)->checked);
  main_.OnThicknessEdited("1");
  EXPECT_NEAR(link::KVX1GetEpaisseurBrut(), 25.4, 1e-9);
  EXPECT_EQ(view_.texts[kEditThickness], "1");
  // A negative thickness is taken as 0 rather than kept or refused.
  main_.OnThicknessEdited("-3");
  EXPECT_EQ(link::KVX1GetEpaisseurBrut(), 0);

  MainView again(view_);  // the unit chosen is kept for the next start
  again.Initialise();
  EXPECT_FALSE(again.metric());
}

TEST_F(MainViewTest, MachiningModeRecomputesTheRepetitionCount) {
  main_.Initialise();
  EXPECT_EQ(main_.repetition_count(), 1);
  // Plays the operator by writing the settings while the dialog is open; the view must read them
  // again once it closes.
  view_.on_mode_dialog = [] {
    config::WriteInt(settings::kDuplicationActif, 1);
    config::WriteInt(settings::kDuplicationX, 1);
    config::WriteInt(settings::kNbDuplicationX, 2);
    config::WriteInt(settings::kDuplicationY, 0);
    config::WriteInt(settings::kNbDuplicationY, 5);  // Y not ticked: no factor
    config::WriteInt(settings::kRepeterUsinage, 1);
    config::WriteInt(settings::kNbRepetition, 1);
  };
  main_.OnMenu(kMenuMachiningMode);
  EXPECT_EQ(view_.mode_dialogs, 1);
  // Each enabled count is one more than the number stored: (2 + 1) in X, 1 for the unticked Y and
  // (1 + 1) runs give 3 x 1 x 2 = 6.
  EXPECT_EQ(main_.repetition_count(), 6);
}

// Stored by hand or by an older dialog, a count may be anything an int holds: the product must
// come out right, or at INT_MAX with its sign, and never overflow (the sanitizers would stop here).
TEST_F(MainViewTest, RepetitionCountOfAnyStoredCountsNeverOverflows) {
  struct Case {
    int in_x, in_y, recurrences;  // additional duplications and recurrences, all enabled
    int count;
  };
  // Each factor is the stored number plus one, so {2, 1, 1} gives 3 x 2 x 2 = 12. INT_MAX plus one
  // already exceeds an int and has to be formed in a wider type. The lower limit is -INT_MAX, not
  // INT_MIN: {69999, 69999, -2} is 70000 x 70000 x -1 and stops at -2147483647. A zero factor has
  // to win even after the product has reached the limit.
  const Case cases[] = {
      {2, 1, 1, 12},
      {69999, 69999, 0, 2147483647},         // 70000 x 70000
      {0, 0, INT_MAX, 2147483647},           // 2^31 runs
      {69999, 69999, -2, -2147483647},       // the sign of the product is kept
      {INT_MAX, INT_MAX, -2, -2147483647},
      {INT_MAX, -1, INT_MAX, 0},             // a zero factor after a clamped one
      {0, 0, INT_MIN, -2147483647},
      {46339, 46339, 0, 2147395600},         // 46340^2, the largest square below the limit
      {-2, INT_MAX, 0, -2147483647},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.in_x) + " " + std::to_string(c.in_y) + " " +
                             std::to_string(c.recurrences);
    // All the switches are turned on, so that each of the three stored numbers enters the product.
    for (const config::Setting* enabled :
         {&settings::kDuplicationActif, &settings::kDuplicationX, &settings::kDuplicationY,
          &settings::kRepeterUsinage}) {
      ASSERT_EQ(config::WriteInt(*enabled, 1), 0);
    }
    ASSERT_EQ(config::WriteInt(settings::kNbDuplicationX, c.in_x), 0);
    ASSERT_EQ(config::WriteInt(settings::kNbDuplicationY, c.in_y), 0);
    ASSERT_EQ(config::WriteInt(settings::kNbRepetition, c.recurrences), 0);
    // A new view for each case, so the count comes from the store and not from the case before.
    MainView view(view_);
    view.Initialise();  // at start, as after the machining-mode dialog
    EXPECT_EQ(view.repetition_count(), c.count) << name;
  }
  // Only the enabled factors count.
  ASSERT_EQ(config::WriteInt(settings::kRepeterUsinage, 0), 0);
  ASSERT_EQ(config::WriteInt(settings::kNbDuplicationY, 3), 0);
  // X still holds -2 from the last case and Y is now 3, so the result is (-2 + 1) x (3 + 1) = -4.
  // The static call reads the store directly, without a view being initialised.
  EXPECT_EQ(MainView::RepetitionCount(), -4);
}

TEST_F(MainViewTest, SettingsTogglesAndTheLastStage) {
  main_.Initialise();
  // Turning the check on asks for confirmation, and No leaves the setting at 0.
  ui_.QueueAnswer(MessageAnswer::kNo);
  main_.OnMenu(kMenuCheckMachineType);
  EXPECT_EQ(config::ReadInt(settings::kVerifMod), 0);
  ui_.QueueAnswer(MessageAnswer::kYes);
  main_.OnMenu(kMenuCheckMachineType);
  EXPECT_EQ(config::ReadInt(settings::kVerifMod), 1);
  EXPECT_TRUE(view_.Item(kMenuCheckMachineType)->checked);
  main_.OnMenu(kMenuCheckMachineType);  // turning it off asks nothing
  EXPECT_EQ(config::ReadInt(settings::kVerifMod), 0);
  // Two messages for three clicks: the third, which turned the check off, showed none.
  ASSERT_EQ(ui_.messages().size(), 2u);
  EXPECT_EQ(ui_.messages()[0].text.rfind("Kovrane will check the type of machine", 0), 0u);

  main_.OnMenu(kMenuAutomaticToolMeasure);
  EXPECT_TRUE(view_.Item(kMenuAutomaticToolMeasure)->checked);  // the machine has a sensor

  main_.OnMenu(kMenuLoadLastStage);  // no file yet
  ASSERT_EQ(ui_.messages().size(), 3u);
  EXPECT_EQ(ui_.messages()[2].text, "Error N 221: The file cannot be opened or created.");
  // The length is given because the text contains zero bytes. The four bytes 77 00 00 00 are read
  // with the low byte first: 0x77 = 119, the order named in the message.
  std::ofstream(folder_ / "DernierBloc", std::ios::binary).write("\x77\0\0\0", 4);
  main_.OnMenu(kMenuLoadLastStage);
  EXPECT_EQ(ui_.messages()[3].text, "The machining will start from the order:119");
}

TEST_F(MainViewTest, FourthAxisAssistantOnlyWhileTheDentalCorrectionIsOn) {
  int opened = 0;
  MainViewHooks hooks;
  hooks.fourth_axis_assistant = [&opened] { ++opened; };
  main_.SetHooks(hooks);
  main_.Initialise();
  EXPECT_FALSE(view_.Item(kMenuFourthAxis)->enabled);
  // Choosing a greyed item must do nothing, even when the command arrives directly.
  main_.OnMenu(kMenuFourthAxis);
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(config::WriteInt(settings::kCorrectionDentale, 1), 0);
  // Writing the setting does not touch the menus on display; they take it up when they are built
  // again, which leaving the busy state does.
  main_.SetBusy(false);  // the menus shown again
  EXPECT_TRUE(view_.Item(kMenuFourthAxis)->enabled);
  main_.OnMenu(kMenuFourthAxis);
  EXPECT_EQ(opened, 1);
}

TEST_F(MainViewTest, AboutTextNamesTheVersion) {
  main_.Initialise();
  main_.OnMenu(kMenuAbout);
  // Only the start of the text is compared, so the descriptions that follow may change freely.
  EXPECT_EQ(view_.about.rfind("\n  Version: 0.1.0.0\n\n  FileDescription:\t", 0), 0u) << view_.about;
  EXPECT_NE(view_.about.find("  ProductName:\tKovrane\n\n"), std::string::npos);
}


// Loading from the main window on the demo machine, and unloading.
class MainViewLoadTest : public MainViewTest {
 protected:
  // Puts the whole default machine block in place of the few session parameters set by the base
  // fixture. The bytes are copied first and converted to working units afterwards, as the
  // conversion works on what is already in the block.
  void SetUp() override {
    MainViewTest::SetUp();
    config::MachineParams params;
    const sim::ParameterBlock block = sim::DefaultMachineBlock();
    std::copy(block.begin(), block.end(), params.bytes.begin());
    params.SetModelName("KVX3 demo");
    config::ToWorkingUnits(&params);
    link::SetSessionParameters(params);
    // The workpiece origin over the middle of the table, 50 mm down.
    link::Session().stored_origins = {300, 200, 50, 0, 0};
    // The kernel is global and may still be open from an earlier test, so it is closed before it
    // is opened again.
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  void TearDown() override {
    kernel::Global().endgraph();
    // The tool table outlives the fixture; left filled, it would show the next test tools it never
    // loaded.
    files::ProgramToolTable().Clear();
    MainViewTest::TearDown();
  }
  // A 20 mm slot 1 mm deep, with tool 1 described and a spindle speed unless told otherwise.
  std::string Program(bool with_tool) {
    std::vector<std::uint8_t> bytes;
    tlx::Writer w(&bytes);
    // The spindle speed is left out together with the tool, so the bare program leaves both open.
    if (with_tool) {
      tlx::ToolDefinition tool;
      tool.tool_number = 1;
      tool.diameter_mm = 6;
      tool.label = "End mill 6";
      w.ToolDefinition(tool);
      w.ToolSelection(1);
      w.SpindleSpeed(18000);
    }
    // Each block sets only the axes that change. The tool goes to X10 Y10 Z5, then down to Z-1
    // with X and Y kept, then to X30: 30 - 10 = 20 mm of slot.
    tlx::AxisBlock start, down, along;
    start.Set(tlx::kFieldX, 10);
    start.Set(tlx::kFieldY, 10);
    start.Set(tlx::kFieldZ, 5);
    down.Set(tlx::kFieldZ, -1);
    along.Set(tlx::kFieldX, 30);
    w.Move(tlx::kRapidMove, start);
    w.FeedRate(600);
    w.Move(tlx::kFeedMove, down);
    w.Move(tlx::kFeedMove, along);
    w.EndOfProgram();
    // Two names, so that one test can have both programs on disk at the same time.
    const std::string path = temp_.File(with_tool ? "slot.tlx" : "bare.tlx");
    test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    for (const auto& message : ui_.messages()) texts.push_back(message.text);
    return texts;
  }
};

TEST_F(MainViewLoadTest, LoadShowsTheEstimateAsksForTheToolAndStopUnloads) {
  main_.Initialise();
  const std::string path = Program(true);
  // Answers the file chooser that the Load button opens.
  ui_.QueueFile(path);
  main_.OnButton(kButtonLoad);
  EXPECT_TRUE(main_.file_loaded());
  EXPECT_EQ(view_.title, "KVX3 demo - " + path);
  // The seconds are left open, as the test is about the form of the estimate and not its exact
  // length.
  EXPECT_TRUE(std::regex_match(view_.texts[kFieldEstimatedTime],
                               std::regex(R"(1 machining\(s\) in 0 d 00 h 00 min \d\d sec)")))
      << view_.texts[kFieldEstimatedTime];
  EXPECT_FALSE(view_.enabled[kButtonLoad]);  // loaded until Stop
  EXPECT_TRUE(view_.enabled[kButtonStop]);
  EXPECT_FALSE(main_.busy());
  EXPECT_FALSE(view_.wait_cursor);
  // The demo machine regulates its spindle: the file's speed is the board's, the operator only
  // puts the tool.
  const auto shown = Shown();
  // Guards the call to back() below, which needs at least one message.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Please, put the tool number 1: End mill 6. THEN click \"OK\".");
  EXPECT_EQ(view_.speed_dialogs, 0);
  EXPECT_EQ(config::ReadInt(config::settings::kOutilBroche), 1);
  EXPECT_GT(kernel::Global().channel(0).link_count(), 0);

  // Stop has to undo everything the load left behind: the title and estimate, the tool table, the
  // links in the kernel's channel and its box.
  main_.OnButton(kButtonStop);
  EXPECT_FALSE(main_.file_loaded());
  EXPECT_EQ(view_.title, "KVX3 demo");
  EXPECT_EQ(view_.texts[kFieldEstimatedTime], "0");
  EXPECT_TRUE(view_.enabled[kButtonLoad]);
  EXPECT_FALSE(view_.enabled[kButtonStop]);
  EXPECT_EQ(files::ProgramToolTable().count(), 0);
  EXPECT_EQ(kernel::Global().channel(0).link_count(), 0);
  EXPECT_FALSE(kernel::Global().box(0).defined);
}

TEST_F(MainViewLoadTest, AFileWithoutToolOrSpeedOnARegulatedSpindle) {
  // Replaces all the options of the demo machine, so spindle regulation is the only one left on.
  link::Session().params.SetOptions(config::kOptionSpindleRegulation);
  main_.Initialise();
  ui_.QueueAnswer(platform::MessageAnswer::kNo);  // no tool chosen for the simulation
  ASSERT_EQ(main_.Demarrer_Chargement(true, Program(false)), 0);
  EXPECT_EQ(Shown().back(),
            "Caution! This machining file doesn’t mention any tool. So, check that you put the "
            "right tool before starting the machining.");
  // Nothing in the file gives a speed, so the operator is asked once; the program with a speed
  // brings up no such dialog.
  EXPECT_EQ(view_.speed_dialogs, 1);
  EXPECT_EQ(main_.spindle_speed(), 13500);
}

TEST_F(MainViewLoadTest, ASecondStartLoadsItsFileUnlessADialogHasTheMachine) {
  main_.Initialise();
  const std::string first = Program(true), second = Program(false);
  ASSERT_EQ(main_.Demarrer_Chargement(true, first), 0);
  ui_.QueueAnswer(platform::MessageAnswer::kNo);  // no tool chosen for the simulation
  // The quotes keep the path in one piece, and /D selects mode 1, checked below. The new file
  // takes the place of the one already loaded, with no Stop in between.
  main_.OnHandedCommandLine("\"" + second + "\" /D");  // as a second start hands it
  EXPECT_TRUE(main_.file_loaded());
  EXPECT_EQ(main_.loaded().path, second);
  EXPECT_EQ(view_.mode, 1);

  // From here the main window counts as inactive: the handed file is refused with a message and
  // the second one stays loaded.
  main_.SetMainWindowActive(false);
  main_.OnHandedCommandLine(first);
  EXPECT_EQ(main_.loaded().path, second);
  EXPECT_EQ(Shown().back(), "You can load a file only when the main window of the pilot is active !");
}

TEST_F(MainViewLoadTest, ACancelledChoiceOrAFailedLoadLeavesNothingToStart) {
  main_.Initialise();
  main_.OnButton(kButtonLoad);  // the chooser is cancelled
  EXPECT_FALSE(main_.file_loaded());
  EXPECT_TRUE(view_.enabled[kButtonLoad]);
  // Cancelling the chooser is not an error, so no message may appear.
  EXPECT_TRUE(Shown().empty());

  config::WriteInt(config::settings::kOptimiserActif, 0);
  std::vector<std::uint8_t> bytes;
  tlx::Writer w(&bytes);
  w.ToolSelection(0);
  const std::string path = temp_.File("zero.tlx");
  test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
  // The error comes back to the caller and is shown to the operator too. Since the load itself
  // failed, no file is held and Stop stays greyed.
  EXPECT_EQ(main_.Demarrer_Chargement(true, path), err::kToolZero);
  EXPECT_FALSE(main_.file_loaded());
  EXPECT_FALSE(view_.enabled[kButtonStop]);
  EXPECT_FALSE(view_.enabled[kButtonStart]);
  EXPECT_EQ(Shown().back(), "Error N° 6 : Tool 0 forbidden.");
}

TEST_F(MainViewLoadTest, AFileThatCannotBeMachinedCanStillBeUnloaded) {
  // Both changer flags go into one parameter byte, and before Initialise, so the view starts with
  // the changer present.
  link::Session().params.SetU8(452, config::kChangerInstalled | config::kChangerToolButton);
  main_.Initialise();
  MainViewHooks hooks;
  // The tool change fails after the file has been read, so the error is returned while the file
  // remains loaded, unlike a load that fails on its contents.
  hooks.manual_tool_change = [](const std::string&) { return err::kPistonNotRetracted; };
  main_.SetHooks(hooks);
  EXPECT_EQ(main_.Demarrer_Chargement(true, Program(true)), err::kPistonNotRetracted);
  EXPECT_TRUE(main_.file_loaded());
  EXPECT_FALSE(view_.enabled[kButtonStart]);
  EXPECT_FALSE(view_.enabled[kButtonLoad]);
  // Stop is the only way out here, with Start and Load both greyed, so the test ends at once if it
  // is not enabled.
  ASSERT_TRUE(view_.enabled[kButtonStop]);
  main_.OnButton(kButtonStop);
  EXPECT_FALSE(main_.file_loaded());
  EXPECT_TRUE(view_.enabled[kButtonLoad]);
}

}  // namespace
}  // namespace kovrane::app
