// The door watch and the gates against the simulated board: what the door thread makes of the
// board's door, what the gates ask the operator and send, how the watch fails and ends, and the
// door rule over a long random sequence of door changes and motions.
#include "link/door_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "door_rule.h"
#include "link/kvx3_wire.h"
#include "link/machine_ops.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/string_table.h"

namespace kovrane::link {
namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using Clock = std::chrono::steady_clock;

// The delay every test here starts with; the random sequence at the end replaces it with a shorter
// one.
constexpr std::int64_t kDelayMs = 300;

// Each test starts with a connected session and a door thread that reads only on request. The
// tests change the door on board_ and look at the result in Door(), in the operator's messages and
// in the requests the board received.
class DoorWatchTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Connect();
    Door().SetCloseDelayMs(kDelayMs);
  }

  void TearDown() override {
    // The door thread uses the port and the board, so it has to end before the base class closes
    // the one and stops the other.
    Door().Stop();
    MachineTest::TearDown();
  }

  // Connect() started the watch; the periodic polls begin here.
  void StartWatching() {
    ASSERT_TRUE(Door().watching());
    ASSERT_EQ(Door().ResumePolling(), 0);
  }

  // Polls `condition` until it holds, for 5 s at most.
  template <typename Condition>
  static bool Eventually(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
      if (condition()) return true;
      platform::SleepMs(1);
    }
    // One more look, for a condition that came true during the last sleep.
    return condition();
  }

  // A door read that fails: said once, and no move is allowed any more.
  void ExpectWatchStopsOn(sim::FaultKind kind) {
    StartWatching();
    // One good reading first, so that the injected fault is what ends the watch and not a poor
    // start.
    ASSERT_EQ(PollDoorNow(), 0);
    sim::FaultRule rule;
    rule.kind = kind;
    // Limited to the door command, so the next door reading sets the fault off.
    rule.command = kvx3::kCmdDoor;
    board_.Inject(rule);
    ASSERT_TRUE(Eventually([] { return !Door().watching(); }));
    // Waited for separately: the message need not be there yet at the moment watching() turns
    // false.
    ASSERT_TRUE(Eventually([&] { return ui_.messages().size() == 1; }));
    const auto shown = ui_.messages()[0];
    EXPECT_TRUE(shown.text.ends_with("\n\nThe monitoring of the door is stopped.")) << shown.text;
    EXPECT_GT(shown.text.size(), shell::LoadString(576).size());  // after the error's text
    EXPECT_EQ(shown.icon, MessageIcon::kError);
    EXPECT_FALSE(Door().moves_allowed());

    // With the watch ended, the gate refuses with a message of its own instead of relying on the
    // last reading, which said shut.
    EXPECT_FALSE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
    ASSERT_EQ(ui_.messages().size(), 2u);
    EXPECT_EQ(ui_.messages()[1].text, "Error N 353: The door state could not be read in time.");
    EXPECT_FALSE(Door().moves_allowed());
  }

  // Counts by the first byte, which is the request's code. The board's log keeps a limited number
  // of requests, so counts taken at two moments compare well only in a short test.
  int RequestsOf(std::uint8_t code) const {
    const auto requests = board_.requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [code](const auto& r) {
      return !r.empty() && r[0] == code;
    }));
  }
};

TEST_F(DoorWatchTest, PollsFollowTheDoorAndMovesWaitTheDelayAfterItShuts) {
  StartWatching();
  ASSERT_EQ(PollDoorNow(), 0);
  EXPECT_FALSE(Door().door_open());
  EXPECT_TRUE(Door().moves_allowed());

  // The periodic poll sees the door open, with nobody asking.
  board_.SetDoorOpen(true);
  ASSERT_TRUE(Eventually([] { return Door().door_open(); }));
  EXPECT_FALSE(Door().moves_allowed());

  // Taken before the board's door is shut. The watch can only learn of it later, so moves may not
  // be allowed earlier than 300 ms after this time.
  const Clock::time_point shut = Clock::now();
  board_.SetDoorOpen(false);
  ASSERT_EQ(PollDoorNow(), 0);
  EXPECT_FALSE(Door().door_open());
  // On a loaded machine the reading alone may have used up the delay, and moves would then rightly
  // be allowed.
  if (Clock::now() - shut < std::chrono::milliseconds(kDelayMs)) {
    EXPECT_FALSE(Door().moves_allowed());
  }
  ASSERT_TRUE(Eventually([] { return Door().moves_allowed(); }));
  EXPECT_GE(Clock::now() - shut, std::chrono::milliseconds(kDelayMs));

  // Paused, the thread reads only when asked.
  ASSERT_EQ(Door().PausePolling(), 0);
  ASSERT_EQ(PollDoorNow(), 0);
  const int reads = RequestsOf(kvx3::kCmdDoor);
  // Three periods leave room for a periodic poll to show up in the count if the pause did not
  // hold.
  platform::SleepMs(3 * DoorWatch::kPollPeriodMs);
  EXPECT_EQ(RequestsOf(kvx3::kCmdDoor), reads);
  ASSERT_EQ(PollDoorNow(), 0);
  EXPECT_EQ(RequestsOf(kvx3::kCmdDoor), reads + 1);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(DoorWatchTest, DoorGateAsksToShutTheDoorOrWaitsForTheDelay) {
  StartWatching();
  board_.SetDoorOpen(true);
  ASSERT_EQ(PollDoorNow(), 0);

  // OK with the door still open asks again; Cancel refuses.
  ui_.QueueAnswer(MessageAnswer::kOk);
  // Answers are queued before the call because the gate asks from within it. OK leads to a new
  // reading, which still says open, so the second question takes the Cancel. The out value is then
  // true, while a Cancel to the first question sets it to false.
  ui_.QueueAnswer(MessageAnswer::kCancel);
  bool opened = false;
  EXPECT_FALSE(TraitePorteOuverteEtZoneChangeur(&opened, false));
  EXPECT_TRUE(opened);
  ASSERT_EQ(ui_.messages().size(), 2u);
  for (const auto& shown : ui_.messages()) {
    EXPECT_EQ(shown.text, "Shut the door and THEN click \"OK\".");
    EXPECT_EQ(shown.buttons, MessageButtons::kOkCancel);
  }
  ui_.QueueAnswer(MessageAnswer::kCancel);
  EXPECT_FALSE(TraitePorteOuverteEtZoneChangeur(&opened, false));
  EXPECT_FALSE(opened);
  EXPECT_EQ(ui_.messages().size(), 3u);

  // Shut but within the delay: the gate waits, showing 540, and then allows.
  const Clock::time_point shut = Clock::now();
  board_.SetDoorOpen(false);
  // No reading is requested beforehand: the gate has to take its own, since the last known state
  // was open and would bring up question 538 again.
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(&opened, false));
  EXPECT_GE(Clock::now() - shut, std::chrono::milliseconds(kDelayMs));
  EXPECT_FALSE(opened);
  EXPECT_EQ(ui_.messages().size(), 3u);
  const auto bar = ui_.wait_bar();
  EXPECT_NE(std::find(bar.begin(), bar.end(), "text Initialization of the CNC."), bar.end());
  EXPECT_EQ(bar.back(), "show 0");

  // Shut for longer: allowed at once, without a word.
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(&opened, false));
  // An unchanged record means the wait bar was not touched a second time.
  EXPECT_EQ(ui_.wait_bar().size(), bar.size());
}

TEST_F(DoorWatchTest, ChangerZoneCheckRunsOnMachinesWithAChanger) {
  int checks = 0;
  // Passes on the first check and fails from the second on, so the call that is refused also tells
  // how often the hook ran.
  SetGateHooks({.changer_zone_check = [&] { return ++checks == 1 ? 0 : err::kChangerDoorNotOpen; },
                .dashboard_refresh = {}});
  StartWatching();
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
  EXPECT_EQ(checks, 0);  // the demo machine has no changer

  config::MachineParams& params = Session().params;
  // Adds the changer's bit and keeps the other options. The reference is to the session's own
  // parameters, so the gate sees the change at once.
  params.SetU8(452, params.ToolChangerOptions() | config::kChangerInstalled);
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(nullptr, true));  // skipped on request
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, shell::TexteErreur(err::kChangerDoorNotOpen));
}

TEST_F(DoorWatchTest, WithoutTheMachineOnlyTheDoorFlagCounts) {
  StartWatching();
  // Periodic polls would raise the request count compared below.
  ASSERT_EQ(Door().PausePolling(), 0);
  ASSERT_EQ(PollDoorNow(), 0);
  // Only the session's flag changes. The board still answers, so a request sent in spite of the
  // flag would be counted.
  Session().connected = false;
  const std::int64_t before = board_.requests_received();
  EXPECT_TRUE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
  bool homed = true;
  EXPECT_TRUE(TraitePOMNecessaire(&homed, true, false));
  // The gate clears the out value even when it has nothing to do, so a true left from an earlier
  // call does not survive.
  EXPECT_FALSE(homed);
  EXPECT_EQ(board_.requests_received(), before);

  // A door last seen open stays so.
  Session().connected = true;
  board_.SetDoorOpen(true);
  ASSERT_EQ(PollDoorNow(), 0);
  Session().connected = false;
  // Refused without a question: the flag alone decides here.
  EXPECT_FALSE(TraitePorteOuverteEtZoneChangeur(nullptr, false));
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(DoorWatchTest, HomingGateHomesWhenTheBoardAsks) {
  int refreshes = 0;
  SetGateHooks({.changer_zone_check = {}, .dashboard_refresh = [&] { ++refreshes; }});
  StartWatching();
  ASSERT_TRUE(board_.state().homing_needed);

  ui_.QueueAnswer(MessageAnswer::kCancel);
  bool homed = true;
  EXPECT_FALSE(TraitePOMNecessaire(&homed, true, false));
  EXPECT_FALSE(homed);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "Machine origin positioning is going to start!");
  EXPECT_EQ(RequestsOf(kvx3::kCmdSearchHome), 0);

  // No question: homed at once, the wait bar left for the caller.
  EXPECT_TRUE(TraitePOMNecessaire(&homed, false, true));
  EXPECT_TRUE(homed);
  EXPECT_EQ(ui_.messages().size(), 1u);
  EXPECT_GT(RequestsOf(kvx3::kCmdSearchHome), 0);
  EXPECT_FALSE(board_.state().homing_needed);
  // One refresh for both calls together, so the cancelled one caused none.
  EXPECT_EQ(refreshes, 1);
  const auto bar = ui_.wait_bar();
  const auto shown = std::find(bar.rbegin(), bar.rend(), "text Machine origin positioning.");
  ASSERT_NE(shown, bar.rend());
  // Both searches run from the end of the record. The first finds the latest homing text, the
  // second looks for a "show 0" in the entries after it and returns its end, `shown`, when there
  // is none: the bar was not hidden after the homing.
  EXPECT_EQ(std::find(bar.rbegin(), shown, "show 0"), shown);

  // Homed already: nothing asked, nothing done.
  const int homings = RequestsOf(kvx3::kCmdSearchHome);
  EXPECT_TRUE(TraitePOMNecessaire(&homed, true, false));
  EXPECT_FALSE(homed);
  // Compared with the earlier count and not with zero, since the homing above has already left its
  // requests in the log.
  EXPECT_EQ(RequestsOf(kvx3::kCmdSearchHome), homings);
  EXPECT_EQ(ui_.messages().size(), 1u);

  // The door gate comes first.
  board_.SetDoorOpen(true);
  ui_.QueueAnswer(MessageAnswer::kCancel);
  // The board needs no homing any more, yet the question about the door comes up: the door is
  // checked whether or not a homing is due.
  EXPECT_FALSE(TraitePOMNecessaire(&homed, true, false));
  EXPECT_EQ(ui_.messages().back().text, shell::LoadString(538));
}

TEST_F(DoorWatchTest, ConfirmationIsAskedAgainAfterAHoming) {
  StartWatching();
  const std::string text = "Tool sensor approach and tool measure?";
  // Homing first, then the text on the machine as it stands.
  ui_.QueueAnswer(MessageAnswer::kOk);
  // The first OK answers the homing question 541, the second the caller's text. Once homed, each
  // later call uses up a single answer.
  ui_.QueueAnswer(MessageAnswer::kOk);
  bool homed = false;
  EXPECT_TRUE(ConfirmAndCheck(text, &homed));
  EXPECT_TRUE(homed);
  ASSERT_EQ(ui_.messages().size(), 2u);
  EXPECT_EQ(ui_.messages()[0].text, shell::LoadString(541));
  EXPECT_EQ(ui_.messages()[1].text, text);

  ui_.QueueAnswer(MessageAnswer::kOk);
  EXPECT_TRUE(ConfirmAndCheck(text, &homed));
  EXPECT_FALSE(homed);
  ui_.QueueAnswer(MessageAnswer::kCancel);
  EXPECT_FALSE(ConfirmAndCheck(text, &homed));
  ASSERT_EQ(ui_.messages().size(), 4u);
  EXPECT_EQ(ui_.messages()[2].text, text);
  EXPECT_EQ(ui_.messages()[3].text, text);
}

TEST_F(DoorWatchTest, FailedReadStopsTheWatchForGoodWhenTheBoardVanishes) {
  ExpectWatchStopsOn(sim::FaultKind::kVanish);
}

// Here the device stays but no reply comes, so the failure shows only once the read gives up
// waiting. That has to happen within the 5 s of Eventually.
TEST_F(DoorWatchTest, FailedReadStopsTheWatchForGoodWhenTheBoardFallsSilent) {
  ExpectWatchStopsOn(sim::FaultKind::kSilence);
}

TEST_F(DoorWatchTest, ThreadEndsAtExitWithinItsBound) {
  StartWatching();
  // The refused start must leave the running thread unharmed, which the reading after it confirms.
  EXPECT_EQ(Door().Start(), err::kDoorThreadStart);  // one at a time
  ASSERT_EQ(PollDoorNow(), 0);
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(Door().Stop(), 0);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
  EXPECT_FALSE(Door().watching());
  EXPECT_EQ(Door().Stop(), 0);  // already ended: at once
  // The thread has ended: a new one can start.
  EXPECT_EQ(Door().Start(), 0);
  EXPECT_TRUE(Door().watching());
}

TEST_F(DoorWatchTest, NoMotionWhileTheDoorIsOpenNorWithinTheDelayAfterItShuts) {
  constexpr int kSteps = 1000;
  constexpr std::int64_t kShortDelayMs = 50;
  Door().SetCloseDelayMs(kShortDelayMs);
  StartWatching();
  // The seed fixes the numbers but not the whole course: what a number is used for also depends on
  // whether the door has been read by then.
  std::mt19937 random(20250611);
  // Must be given the same delay as the watch: with a longer one here, moves the watch rightly
  // allows would count as violations.
  DoorRule rule(board_, std::chrono::milliseconds(kShortDelayMs));
  DoorShuttingOperator operator_ui(rule, random);
  // Takes the place of the fixture's ui_ until the end of the test, so the questions reach the
  // operator that can shut the door.
  platform::ScopedUi scoped(operator_ui);

  int door_changes = 0, attempts = 0, refused = 0;
  for (int step = 0; step < kSteps; ++step) {
    const unsigned pick = random() % 100;
    // A pick under 20 while the last change is still unread falls through to the wait: 12 changes
    // the door once it has been read and sleeps otherwise. The wait is 0 to 9 ms four times in
    // five, else 40 to 69 ms, on both sides of the 50 ms delay.
    if (pick < 20 && rule.door_read()) {
      rule.open() ? rule.Close() : rule.Open();
      ++door_changes;
    } else if (pick < 50) {
      // Mostly a moment, sometimes about the delay.
      platform::SleepMs(random() % 5 ? random() % 10
                                     : kShortDelayMs - 10 + random() % 30);
    } else {
      ++attempts;
      // The door changes only from this loop or from the operator inside the gate, so it cannot
      // open between a passed gate and the motion that follows.
      if (!TraitePorteOuverteEtZoneChangeur(nullptr, false)) {
        ++refused;
      } else {
        // Away from the restriction zone (X 500 and up, Y -100 and up) and the travel limits.
        const Axes centre = {200, -270, -50, 0, 0};
        Axes now{};
        ASSERT_EQ(KVX1ReadPositions(&now), 0);
        const bool rapid = random() % 2;
        switch (random() % 4) {
          case 0: {
            const int axis = random() % 3;
            const int mask = 1 << axis;
            // Steps towards the centre, so that repeated jogs do not drift to a limit. With X at
            // 150, below 200, mask and direction are both 1 and X goes up; at 250 the direction is
            // 0 and it goes down.
            ASSERT_EQ(KVX1JogStep(mask, now[axis] < centre[axis] ? mask : 0, rapid,
                                  1 + random() % 5),
                      0);
            break;
          }
          case 1:
            ASSERT_EQ(KVX1JogStart(0x04, random() % 2 ? 0x04 : 0, rapid, false), 0);
            // Stopped at once, which keeps the travel of a jog in a random direction short.
            ASSERT_EQ(KVX1JogStop(), 0);
            break;
          case 2: {
            // X lies in 10 to 399, Y in -390 to -151 and Z in -100 to -11, so no target reaches
            // the zone.
            const Axes target = {10.0 + random() % 390, -390.0 + random() % 240,
                                 -100.0 + random() % 90, 0, 0};
            ASSERT_EQ(KVX1MoveAxes(target, 0x07, rapid), 0);
            break;
          }
          default:
            // Only switching on counts as a motion request under the rule; switching off may come
            // at any time.
            ASSERT_EQ(Imm_SpindleKVX1(true), 0);
            ASSERT_EQ(Imm_SpindleKVX1(false), 0);
            break;
        }
      }
    }
    // Needed at each step: it takes the requests before they drop out of the board's log, and it
    // updates door_read(), without which the door could not change again.
    rule.Collect();
  }

  const std::vector<std::string> violations = rule.Violations();
  const auto asked = operator_ui.messages();
  // The operator shuts the door before each OK, so the OK answers count the closings made by the
  // operator.
  const auto shut_on_ok = std::count_if(asked.begin(), asked.end(), [](const auto& shown) {
    return shown.answer == MessageAnswer::kOk;
  });
  std::printf("door rule: %d steps, %d door changes by the script and %d on OK, %d motion "
              "attempts, %d refused, %d motion requests sent, %lld requests checked\n",
              kSteps, door_changes, static_cast<int>(shut_on_ok), attempts, refused,
              rule.motion_requests(),
              static_cast<long long>(board_.requests_received()));
  // The message is built only on failure, so violations[0] is not touched when the list is empty.
  EXPECT_TRUE(violations.empty()) << violations.size() << " violations, first: " << violations[0];
  // Without a refusal and a motion sent, an empty list of violations would prove nothing.
  EXPECT_GT(refused, 0);
  EXPECT_GT(rule.motion_requests(), 0);
  for (const auto& shown : asked) EXPECT_EQ(shown.text, shell::LoadString(538));
  EXPECT_TRUE(Door().watching());
}

}  // namespace
}  // namespace kovrane::link
