// The main view's actions on the simulated board with the door watched: Start machining and the
// tool measure behind the door and homing gates, the spindle preheating, the keys, the end of
// start-up, the simulation-only start, the surfacing program and the door's line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "app/main_view.h"
#include "app/recording_view.h"
#include "app/spindle_preheat.h"
#include "config/settings.h"
#include "link/door_rule.h"
#include "link/door_watch.h"
#include "link/kvx3_wire.h"
#include "link/machine_fixture.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/program_dir.h"

namespace kovrane::app {
namespace {

using platform::MessageAnswer;
namespace settings = config::settings;
namespace kvx3 = kovrane::kvx3;

// Drives a MainView, drawn on a recording view, against the simulated board while the door watch
// polls it. A test sets the door and queues the operator's answers, calls an action of the view,
// then judges it by the board's request log, the messages shown and what the view recorded. The
// session, the door watch and the quit request are shared by the whole process, so the fixture
// sets them up and clears them around each test. The close delay is short to keep the waits short,
// and the random test at the end gives the same value to its door rule.
constexpr std::int64_t kDelayMs = 50;

// Request codes that make the machine move or turn.
bool IsMotion(const std::vector<std::uint8_t>& request) {
  // Has to come first: an empty request has no code byte to read.
  if (request.empty()) return false;
  const std::uint8_t code = request[0];
  // A spindle command counts by its second byte: {kCmdSpindle, 1} is motion, {kCmdSpindle, 0}
  // stops the spindle and is not.
  return code == kvx3::kFrameMove || code == kvx3::kCmdSearchHome ||
         (code == kvx3::kCmdSpindle && request.size() > 1 && request[1] != 0);
}

class MainViewMachineTest : public link::MachineTest {
 protected:
  // The watch is resumed under an ASSERT: if that fails, gtest skips the test body, so no test
  // runs with the door unwatched.
  void SetUp() override {
    MachineTest::SetUp();
    Connect();
    link::Door().SetCloseDelayMs(kDelayMs);
    ASSERT_EQ(link::Door().ResumePolling(), 0);
    // Stands in for the control dialog. It notes the mode and how long the request log is at that
    // moment, which lets a test split the log into before and after the dialog.
    hooks_.control_dialog = [this](int mode) {
      dialog_modes_.push_back(mode);
      requests_at_dialog_ = board_.requests().size();
      return false;
    };
    main_.SetHooks(hooks_);
    main_.Initialise();
    platform::ClearQuitRequest();
  }
  void TearDown() override {
    // The watch stops before the base fixture is taken down, the reverse of the order in SetUp.
    link::Door().Stop();
    platform::ClearQuitRequest();
    MachineTest::TearDown();
  }

  // Lets the watch see the door as the board now has it, and the delay pass.
  void SettleDoor() {
    // The poll makes the watch take in the new door state at once; the sleep of 3 x 50 = 150 ms
    // then outlasts the 50 ms close delay with a margin.
    ASSERT_EQ(link::PollDoorNow(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs * 3));
  }
  int MotionRequests() const {
    int count = 0;
    for (const auto& request : board_.requests()) count += IsMotion(request);
    return count;
  }
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    for (const auto& message : ui_.messages()) texts.push_back(message.text);
    return texts;
  }
  bool WasShown(const std::string& text) const {
    for (const auto& shown : Shown()) {
      if (shown == text) return true;
    }
    return false;
  }

  RecordingView view_;
  // Must stay below view_: members are built in the order they are declared, and this one is built
  // from view_.
  MainView main_{view_};
  MainViewHooks hooks_;
  std::vector<int> dialog_modes_;
  // Stays 0 if the dialog never opens; a loop over the requests before the dialog then has nothing
  // to walk.
  std::size_t requests_at_dialog_ = 0;
};

TEST_F(MainViewMachineTest, StartWithTheDoorOpenMovesNothingAndSaysWhy) {
  board_.SetDoorOpen(true);
  SettleDoor();
  ui_.QueueAnswer(MessageAnswer::kCancel);  // "Shut the door and THEN click "OK"."
  main_.Usiner();
  EXPECT_TRUE(dialog_modes_.empty());
  EXPECT_EQ(MotionRequests(), 0);
  ASSERT_FALSE(ui_.messages().empty());
  // The last message is the one compared, because the door question is shown before the refusal.
  const auto last = ui_.messages().back();
  EXPECT_EQ(last.text, "Conditions of machining not fulfilled.");
  EXPECT_EQ(last.caption, "The machining is canceled.");
  EXPECT_FALSE(view_.minimised);
}

TEST_F(MainViewMachineTest, StartHomesWhenAskedThenRunsTheDialogAndFreesTheWorkingArea) {
  SettleDoor();
  ui_.QueueAnswer(MessageAnswer::kOk);  // "Machine origin positioning is going to start!"
  main_.OnButton(kButtonStart);  // no file loaded: the button is greyed
  EXPECT_TRUE(dialog_modes_.empty());
  // Called directly, past the greyed button, so the run starts although no file is loaded.
  main_.Usiner();
  ASSERT_EQ(dialog_modes_, std::vector<int>{kDialogMachining});
  EXPECT_TRUE(WasShown("Machine origin positioning is going to start!"));
  const auto requests = board_.requests();
  // Homed before the dialog, parked after it.
  bool homed_before = false;
  // With 12 requests logged when the dialog opened, indices 0 to 11 are searched here for the
  // homing and the second loop starts at 12.
  for (std::size_t i = 0; i < requests_at_dialog_ && i < requests.size(); ++i) {
    homed_before |= requests[i][0] == kvx3::kCmdSearchHome;
  }
  EXPECT_TRUE(homed_before);
  bool moved_after = false;
  for (std::size_t i = requests_at_dialog_; i < requests.size(); ++i) {
    moved_after |= requests[i][0] == kvx3::kFrameMove;
  }
  EXPECT_TRUE(moved_after);
  EXPECT_FALSE(view_.minimised);
}

TEST_F(MainViewMachineTest, SimulationOnlyStartsWithoutTheGates) {
  // The same open door that stops a machining start must not stop a simulation; no answer is
  // queued for a door question.
  board_.SetDoorOpen(true);
  SettleDoor();
  main_.OnOperatingMode(2);
  main_.Usiner();
  EXPECT_EQ(dialog_modes_, std::vector<int>{kDialogSimulation});
  EXPECT_EQ(MotionRequests(), 0);
}

TEST_F(MainViewMachineTest, PreheatingRunsTheSpindleUpInFiveStepsAndStopsIt) {
  SpindlePreheat preheat;
  PreheatSteps quick;
  // Five holds of 5 ms replace the default ones, so the whole run-up ends quickly.
  quick.hold_ms = {5, 5, 5, 5, 5};
  quick.check_ms = 1;
  ASSERT_EQ(preheat.Start(quick), 0);
  preheat.Wait();
  EXPECT_EQ(preheat.result(), 0);
  std::vector<std::uint8_t> spindle;
  int speeds = 0;
  for (const auto& request : board_.requests()) {
    if (request[0] == kvx3::kCmdSpindle) spindle.push_back(request[1]);
    speeds += request[0] == kvx3::kCmdSpindleSpeed;
  }
  EXPECT_EQ(speeds, 5);
  // One start and one stop for five speed requests: the spindle is not switched off between the
  // steps.
  EXPECT_EQ(spindle, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_FALSE(board_.state().spindle_on);

  // Closing the message cuts the first step short.
  SpindlePreheat cut;
  // Started with the default steps, as the 5 ms holds of the quick ones could be over before
  // Cancel is reached.
  ASSERT_EQ(cut.Start(), 0);
  while (!board_.state().spindle_on) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cut.Cancel();
  cut.Wait();
  EXPECT_FALSE(board_.state().spindle_on);
}

TEST_F(MainViewMachineTest, PreheatingNeverStartsTheSpindleWithTheDoorOpen) {
  link::Session().params.SetOptions(link::Session().params.Options() |
                                    config::kOptionSpindleRegulation);
  // Initialised again because the fixture's call came before the regulation option was added.
  main_.Initialise();
  board_.SetDoorOpen(true);
  SettleDoor();
  ui_.QueueAnswer(MessageAnswer::kCancel);  // the door question
  main_.OnMenu(kMenuSpindlePreheating);
  EXPECT_FALSE(board_.state().spindle_on);
  EXPECT_EQ(MotionRequests(), 0);
  EXPECT_FALSE(WasShown("SPINDLE PREHEATING\n\nPlease wait for the spindle to stop then click OK."));
}

TEST_F(MainViewMachineTest, ControlReleasedThenPageUpOpensTheInputsOutputs) {
  int opened = 0;
  hooks_.inputs_outputs = [&] { ++opened; };
  main_.SetHooks(hooks_);
  struct Case {
    std::vector<std::pair<bool, int>> keys;  // (pressed, key)
    int opened;
  };
  // One view goes through all the cases. Page Up alone opens nothing, a released Control arms it,
  // and key 65 pressed in between disarms it again.
  const Case cases[] = {
      {{{true, kKeyPageUp}}, 0},
      {{{true, kKeyControl}, {false, kKeyControl}, {true, kKeyPageUp}}, 1},
      {{{false, kKeyControl}, {true, 65}, {true, kKeyPageUp}}, 0},
  };
  for (const Case& c : cases) {
    opened = 0;
    ui_.QueuePassword("tromb");
    for (const auto& [pressed, key] : c.keys) {
      if (pressed) {
        main_.OnKeyPress(key);
      } else {
        main_.OnKeyRelease(key);
      }
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_TRUE(link::Door().watching());
  }
}

TEST_F(MainViewMachineTest, EndOfStartUpFreesTheWindowASecondLater) {
  main_.SetBusy(true);
  main_.FinishKovraneInit();
  EXPECT_TRUE(main_.busy());
  ASSERT_EQ(view_.timers.count(kTimerEndOfStart), 1u);
  // The recording view only notes the timer and its interval; the test calls OnTimer itself, so no
  // real second passes.
  EXPECT_EQ(view_.timers[kTimerEndOfStart], 1000);
  main_.OnTimer(kTimerEndOfStart);
  EXPECT_FALSE(main_.busy());
  // The timer is gone after its first tick, so the end of start-up runs once.
  EXPECT_EQ(view_.timers.count(kTimerEndOfStart), 0u);
  EXPECT_FALSE(view_.enabled[kButtonStart]);
  // The door's line is there from the start.
  EXPECT_EQ(view_.machine_state, "Door: shut - homing needed");
  board_.SetDoorOpen(true);
  SettleDoor();
  main_.OnTimer(kTimerMachineState);
  EXPECT_EQ(view_.machine_state, "Door: OPEN - homing needed");
}

TEST_F(MainViewMachineTest, SimulationOnlyStartRunsTheDialogThenQuitsWithCode18) {
  main_.LanceSimulation();
  EXPECT_EQ(dialog_modes_, std::vector<int>{kDialogSimulation});
  EXPECT_EQ(view_.exit_code, 18);
  EXPECT_EQ(platform::RequestedQuitCode(), 18);
  EXPECT_TRUE(board_.requests().empty() || MotionRequests() == 0);
}

TEST_F(MainViewMachineTest, MartyrPlateStartsTheSurfacingProgramWithOneArgument) {
  link::Session().params.SetModelName("KVX3 demo");
  main_.OnMenu(kMenuMartyrPlate);
  ASSERT_EQ(ui_.messages().size(), 1u);
  // rfind from position 0 compares the beginning only, leaving the rest of the message free.
  EXPECT_EQ(ui_.messages()[0].text.rfind("The surfacing program cannot be started:\n", 0), 0u);

  const std::string program = platform::ProgramDirectory() + "Plorinex";
  const std::string out = platform::ProgramDirectory() + "argument.txt";
  {
    std::ofstream script(program);
    // The script writes the argument count and the first argument to a .part file and renames it
    // when complete, so the wait below cannot find a half-written file.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out << ".part' && mv '" << out
           << ".part' '" << out << "'\n";
  }
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  main_.OnMenu(kMenuMartyrPlate);
  // Waits at most 500 x 10 ms, 5 seconds, for the started program to leave its file.
  for (int i = 0; i < 500 && !std::ifstream(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string argument;
  std::getline(std::ifstream(out), argument);
  const config::MachineParams& p = link::Session().params;
  char expected[128];
  // The leading 1 is the argument count: the text must arrive as one argument despite the space in
  // the model name. Travels are kept in eighths, so a span of 2400 would print as 300.00.
  std::snprintf(expected, sizeof expected, "1|KVX3 demo/%4.2f/%4.2f/EN/1",
                (p.TravelMaxEighths(0) - p.TravelMinEighths(0)) * 0.125,
                (p.TravelMaxEighths(1) - p.TravelMinEighths(1)) * 0.125);
  EXPECT_EQ(argument, expected);
}

// The door rule over the main view's buttons: Start machining (the control dialog moves the
// machine, as a run does), the tool measure and the spindle preheating, in a seeded random
// sequence with the door opened and shut between them.
TEST_F(MainViewMachineTest, NoButtonMovesTheMachineWhileTheDoorIsOpenNorJustAfter) {
  constexpr int kSteps = 300;
  link::Session().params.SetOptions(link::Session().params.Options() |
                                    config::kOptionSpindleRegulation);
  main_.Initialise();
  // The fixed seed repeats the same stream of draws, though the timing still varies between runs.
  std::mt19937 random(20261215);
  link::DoorRule rule(board_, std::chrono::milliseconds(kDelayMs));
  link::DoorShuttingOperator operator_ui(rule, random);
  platform::ScopedUi scoped(operator_ui);
  // Replaces the fixture's hook with a real jog. The step depends on the position read: at -60 the
  // second argument is 0x04, at -40 it is 0, so repeated runs work around -50.
  hooks_.control_dialog = [](int) {
    link::Axes now{};
    EXPECT_EQ(link::KVX1ReadPositions(&now), 0);
    EXPECT_EQ(link::KVX1JogStep(0x04, now[2] < -50 ? 0x04 : 0, false, 2), 0);
    return false;
  };
  main_.SetHooks(hooks_);

  int door_changes = 0, presses = 0;
  for (int step = 0; step < kSteps; ++step) {
    const unsigned pick = random() % 100;
    // A pick below 25 changes the door only once the last change has been read; otherwise it falls
    // into the sleep branch. So a pick of 10 with the door not yet read just waits.
    if (pick < 25 && rule.door_read()) {
      rule.open() ? rule.Close() : rule.Open();
      ++door_changes;
    } else if (pick < 50) {
      // Three sleeps in four last 0 to 9 ms; the fourth lasts 40 to 69 ms, on either side of the
      // 50 ms close delay, where a press comes closest to the rule's limit.
      platform::SleepMs(random() % 4 ? random() % 10 : kDelayMs - 10 + random() % 30);
    } else {
      ++presses;
      switch (random() % 3) {
        case 0:
          main_.Usiner();
          break;
        case 1:
          main_.OnMesOutil();
          break;
        default:
          main_.OnMenu(kMenuSpindlePreheating);
          break;
      }
    }
    rule.Collect();
  }
  const std::vector<std::string> violations = rule.Violations();
  std::printf("main view door rule: %d steps, %d door changes, %d presses, %d motion requests\n",
              kSteps, door_changes, presses, rule.motion_requests());
  // The streamed text is evaluated only on failure, so violations[0] is not touched when the list
  // is empty.
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations, first: " << violations[0];
  // Keeps the test from passing merely because nothing ever moved.
  EXPECT_GT(rule.motion_requests(), 0);
  EXPECT_TRUE(link::Door().watching());
}

}  // namespace
}  // namespace kovrane::app
