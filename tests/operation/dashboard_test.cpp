// The dashboard's logic against the simulated board, through a recording view: the jog modes and
// their distances, continuous jogs stopped by the release, the focus and a failed position read,
// keys, the inch display, origins kept or dropped by OK and Cancel, the thickness, and the gates.
#include "operation/dashboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "config/settings.h"
#include "link/kvx3_wire.h"
#include "link/machine_fixture.h"
#include "platform/clock.h"
#include "shell/string_table.h"

namespace kovrane::operation {
namespace {

namespace d = dashboard;
namespace settings = config::settings;
using platform::MessageAnswer;
using platform::ScrollAction;

// Stands in for the window by keeping what the dashboard writes in maps and sets that the tests
// read. The tests also write to it directly to play the user, and none of those writes notifies
// the dashboard.
class RecordingView : public DashboardView {
 public:
  std::string Text(int id) const override {
    const auto at = texts.find(id);
    return at == texts.end() ? std::string() : at->second;
  }
  void SetText(int id, const std::string& text) override { texts[id] = text; }
  bool Checked(int id) const override { return checked.count(id) != 0; }
  // Unchecking a radio leaves its whole group empty, while checking one clears the group first.
  // The insert comes after the loop because the loop erases the id itself as well.
  void SetChecked(int id, bool on) override {
    if (!on) {
      checked.erase(id);
      return;
    }
    // The jog modes are one radio group.
    for (const int radio : d::kJogModeRadios) {
      if (radio == id) {
        for (const int other : d::kJogModeRadios) checked.erase(other);
      }
    }
    checked.insert(id);
  }
  void EnableControl(int id, bool on) override { enabled[id] = on; }
  void ShowControl(int id, bool on) override { shown[id] = on; }
  void SetScrollRange(int id, int low, int high) override { ranges[id] = {low, high}; }
  void SetScrollPosition(int id, int position) override { positions[id] = position; }
  // Only the id is kept and no timer ever fires by itself, so a test calls OnTimer when it wants a
  // refresh.
  void StartTimer(int id, int) override { timers.insert(id); }
  void StopTimer(int id) override { timers.erase(id); }
  void DrawSketch(const DashboardSketch& sketch) override {
    last_sketch = sketch;
    ++sketches;
  }
  void ShowMinimised(bool on) override { minimised = on; }
  void EndDialog(bool ok) override { ended = ok ? 1 : 0; }
  // Lets a test slip one event into the middle of a move. It is taken out of the member before it
  // runs, because it may call back into the dashboard, and the sleep then keeps a waiting loop
  // from spinning.
  void PumpEvents(int max_wait_ms) override {
    if (during_pump) {
      auto event = std::move(during_pump);  // once
      event();
    }
    platform::SleepMs(max_wait_ms);
  }

  std::map<int, std::string> texts;
  std::set<int> checked;
  std::map<int, bool> enabled, shown;
  std::map<int, std::pair<int, int>> ranges;
  std::map<int, int> positions;
  std::set<int> timers;
  DashboardSketch last_sketch;
  int sketches = 0;
  bool minimised = false;
  int ended = -1;  // -1 open, 0 Cancel, 1 OK
  std::function<void()> during_pump;  // an event the window handles while a move lasts
};

class DashboardTest : public link::MachineTest {
 protected:
  // Connects (the board's own speed by default), homes the machine and opens the dashboard.
  void Open(const sim::Kvx3Options& options = Fast()) {
    Connect(options);
    link::Door().SetCloseDelayMs(0);
    bool homed = false;
    ASSERT_TRUE(link::TraitePOMNecessaire(&homed, true, true));
    OpenOnly();
  }
  // Opens the dashboard without touching the machine, for tests that have no connection or that
  // reopen the dialog on a machine already homed.
  void OpenOnly() {
    dashboard_ = std::make_unique<CTableauBord>(view_);
    dashboard_->OnInitDialog();
    // A dialog that closed itself while opening has ended set to 0 or 1. The last message shown is
    // then quoted as the likely reason.
    ASSERT_EQ(view_.ended, -1) << (ui_.messages().empty() ? "" : ui_.messages().back().text);
  }
  void TearDown() override {
    // The pointer is null when a test stopped before OpenOnly built the dashboard. OnClose has to
    // come before the reset, as it is a call on the object.
    if (dashboard_) dashboard_->OnClose();
    dashboard_.reset();
    link::Door().Stop();
    MachineTest::TearDown();
  }
  // Takes an index into the radio group, not a control id. Only the view changes, so the dashboard
  // finds the mode there when a button is pressed.
  void Mode(int mode) { view_.SetChecked(d::kJogModeRadios[static_cast<std::size_t>(mode)], true); }
  void Click(int id) { dashboard_->OnCommand(id); }
  // Follows the order of a real edit: focus, then the new text, then the end of the edit, which is
  // when the dashboard reads the field.
  void Type(int id, const std::string& text) {
    dashboard_->OnEditFocus(id);
    view_.texts[id] = text;
    dashboard_->OnEditDone(id);
  }
  std::array<double, 5> At() const { return board_.state().position; }
  int RequestsOf(std::uint8_t code) const {
    int count = 0;
    for (const auto& request : board_.requests()) count += !request.empty() && request[0] == code;
    return count;
  }

  RecordingView view_;
  std::unique_ptr<CTableauBord> dashboard_;
};

TEST_F(DashboardTest, EachIncrementalModeMovesItsAxisByItsStep) {
  Open();
  view_.texts[d::kXYIncrement] = "2.5";
  view_.texts[d::kZIncrement] = "0.5";
  view_.texts[d::kAngularIncrement] = "90";
  struct Case {
    int mode;
    int button;
    int axis;
    double moved;  // mm, or radians for A
  };
  // Mode 1 takes the typed increments, and modes 2, 3 and 4 are fixed steps of 1, 0.1 and 0.01 mm.
  // The 90 typed for A is in degrees and comes out as pi / 2 = 1.5708 radians. For the diagonal
  // button only the X part is checked.
  const Case cases[] = {
      {2, d::kJogXPlus, 0, 1},      {3, d::kJogXMinus, 0, -0.1},   {1, d::kJogYMinus, 1, -2.5},
      {4, d::kJogYPlus, 1, 0.01},   {1, d::kJogZMinus, 2, -0.5},   {3, d::kJogZPlus, 2, 0.1},
      {1, d::kJogBackRight, 0, 2.5}, {1, d::kJogAPlus, 3, 1.5707963267948966},
  };
  for (const Case& c : cases) {
    Mode(c.mode);
    const auto before = At();
    dashboard_->OnJogPress(c.button);
    // The increment is already complete when the press returns, so this release must neither
    // shorten it nor start anything.
    dashboard_->OnJogRelease(c.button);
    const auto after = At();
    EXPECT_NEAR(after[c.axis] - before[c.axis], c.moved, 1e-3)
        << "mode " << c.mode << ", button " << c.button;
    EXPECT_FALSE(dashboard_->continuous_jog());
  }
  // The spindle row shows where the machine is.
  EXPECT_NEAR(std::stod(view_.Text(d::kSpindleRow[0])), At()[0], 1e-3);
  EXPECT_TRUE(view_.timers.empty());
}

TEST_F(DashboardTest, IncrementsOutsideTheirLimitsAreRefusedWithoutMoving) {
  Open();
  Mode(d::kJogIncrements);
  // One value above the limit, one below zero, one angle past a full turn and one with a comma for
  // the decimal point.
  const std::pair<int, const char*> edits[] = {
      {d::kXYIncrement, "10000.5"}, {d::kZIncrement, "-1"}, {d::kAngularIncrement, "361"},
      {d::kXYIncrement, "1,5"}};
  for (const auto& [id, text] : edits) {
    // All three fields go back to a valid 1 first, so the edit under test is the only bad one. X
    // is the button pressed even for the Z and angular edits, which shows that a bad value in any
    // field stops the move.
    view_.texts[d::kXYIncrement] = "1";
    view_.texts[d::kZIncrement] = "1";
    view_.texts[d::kAngularIncrement] = "1";
    view_.texts[id] = text;
    // Messages pile up over the loop, so each round counts from where the last one ended.
    const std::size_t shown = ui_.messages().size();
    const auto before = At();
    dashboard_->OnJogPress(d::kJogXPlus);
    dashboard_->OnJogRelease(d::kJogXPlus);
    EXPECT_EQ(At(), before) << text;
    ASSERT_EQ(ui_.messages().size(), shown + 1) << text;
    EXPECT_TRUE(ui_.messages().back().text.starts_with("Please enter a number between 0 and "));
  }
}

// The machine in its own time, so that a continuous jog lasts until it is stopped.
sim::Kvx3Options RealTime() {
  sim::Kvx3Options options;
  options.speed_factor = 1;
  return options;
}

TEST_F(DashboardTest, ContinuousJogRunsWhileHeldAndStopsOnReleaseFocusLossOrFailedRead) {
  Open(RealTime());
  Mode(d::kJogContinuous);
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"release", [&] { dashboard_->OnJogRelease(d::kJogXPlus); }},
      {"focus lost", [&] { dashboard_->OnFocusLost(); }},
      {"position read failed",
       [&] {
         // The board stays silent on the next position request, and the timer call makes the
         // dashboard send that request. The jog must end there, since the display could no longer
         // follow the axis.
         sim::FaultRule rule;
         rule.kind = sim::FaultKind::kSilence;
         rule.command = kvx3::kCmdPos;
         board_.Inject(rule);
         dashboard_->OnTimer(d::kJogXPlus);
       }},
  };
  for (const Case& c : cases) {
    const auto before = At();
    dashboard_->OnJogPress(d::kJogXPlus);
    ASSERT_TRUE(dashboard_->continuous_jog()) << c.name;
    // The timer carries the id of the held button, and it is the only one running.
    EXPECT_EQ(view_.timers, std::set<int>{d::kJogXPlus});
    platform::SleepMs(150);
    dashboard_->OnTimer(d::kJogXPlus);  // the refresh while the axis runs
    EXPECT_TRUE(board_.state().moving) << c.name;
    c.stop();
    EXPECT_FALSE(dashboard_->continuous_jog()) << c.name;
    EXPECT_TRUE(view_.timers.empty()) << c.name;
    EXPECT_EQ(board_.state().mode, 0) << c.name;
    const auto stopped = At();
    EXPECT_GT(stopped[0], before[0]) << c.name;
    // A stop known only to the dashboard would leave the axis running. After another 100 ms the
    // position must be exactly the same, with no tolerance.
    platform::SleepMs(100);
    EXPECT_EQ(At(), stopped) << c.name << ": the axis runs on";
    // After a loss of focus or a failed read the user still lets go of the button, so a release
    // with no jog running must do no harm. It also leaves the button up for the next round.
    dashboard_->OnJogRelease(d::kJogXPlus);  // the button's own release, after the stop
  }
  // The failed read was said.
  ASSERT_FALSE(ui_.messages().empty());
}

TEST_F(DashboardTest, KeysJogWhileHeldAndTheirRepeatsAreIgnored) {
  Open(RealTime());
  Mode(d::kJogContinuous);
  EXPECT_TRUE(dashboard_->OnKeyDown(d::kKeyDown, false));
  EXPECT_TRUE(dashboard_->continuous_jog());
  const std::int64_t requests = board_.requests_received();
  EXPECT_TRUE(dashboard_->OnKeyDown(d::kKeyDown, true));   // auto-repeat
  // This press is not flagged as a repeat, so the dashboard has to remember by itself that the key
  // is down. Both presses still return true, as the key is its own, but neither sends a request to
  // the board.
  EXPECT_TRUE(dashboard_->OnKeyDown(d::kKeyDown, false));  // held still
  EXPECT_EQ(board_.requests_received(), requests);
  platform::SleepMs(50);
  EXPECT_TRUE(board_.state().moving);
  EXPECT_TRUE(dashboard_->OnKeyUp(d::kKeyDown));
  EXPECT_FALSE(dashboard_->continuous_jog());
  EXPECT_EQ(board_.state().mode, 0);
  EXPECT_FALSE(dashboard_->OnKeyDown('A', false));  // not the dashboard's
}

TEST_F(DashboardTest, ClicksArrivingDuringAnIncrementWaitForItsEnd) {
  Open(RealTime());
  Mode(2);  // 1 mm at the jog speed: some tens of milliseconds
  const auto before = At();
  bool handled = false;
  // Set before the press, because OnJogPress returns only when the increment has ended and pumps
  // events meanwhile. The release and the origin click both arrive while the axis is still moving.
  view_.during_pump = [&] {
    dashboard_->OnJogRelease(d::kJogXPlus);
    Click(d::kOriginFromSpindle[0]);
    handled = true;
  };
  dashboard_->OnJogPress(d::kJogXPlus);
  EXPECT_TRUE(handled);
  EXPECT_NEAR(At()[0] - before[0], 1, 1e-3);  // the release did not cut the increment short
  // The origin was taken where the increment ended, not where the click came.
  EXPECT_NEAR(link::Session().new_origins[0], At()[0], 1e-3);
  ASSERT_EQ(ui_.messages().size(), 1u);  // the reminder before the first origin, nothing else
  EXPECT_EQ(ui_.messages()[0].text, shell::LoadString(590));
}

TEST_F(DashboardTest, OkStoresTheNewOriginAndSendsItCancelKeepsTheStoredOne) {
  // Written before Open, because the rows are filled from the stored origin when the dialog opens.
  config::WriteReal(settings::kOriginePieceAxe, 12.5, 0);
  Open();
  EXPECT_EQ(view_.Text(d::kOriginRow[0]), "12.5");
  EXPECT_EQ(view_.Text(d::kNewOriginRow[0]), "12.5");
  // 1 mm along each axis the demo machine has, away from where homing left it.
  Mode(2);
  for (const int button : {d::kJogXPlus, d::kJogYMinus, d::kJogZMinus, d::kJogAPlus}) {
    dashboard_->OnJogPress(button);
    dashboard_->OnJogRelease(button);
  }
  // Each axis from the spindle: X and A as the board counts them, Y and Z from the travel's top.
  const std::array<double, 4> expected = {At()[0], -At()[1], -At()[2], At()[3]};
  for (std::size_t axis = 0; axis < expected.size(); ++axis) {
    Click(d::kOriginFromSpindle[axis]);
    EXPECT_NEAR(link::Session().new_origins[axis], expected[axis], 1e-3) << "axis " << axis;
  }
  EXPECT_NE(view_.Text(d::kNewOriginRow[0]), "12.5");
  // Cancel must drop all four new origins: X keeps its stored 12.5 and the other axes, never
  // stored, still read 0.
  Click(d::kCancel);
  EXPECT_EQ(view_.ended, 0);
  dashboard_->OnClose();
  EXPECT_DOUBLE_EQ(config::ReadReal(settings::kOriginePieceAxe, 0), 12.5);
  for (int axis = 1; axis < 4; ++axis) EXPECT_EQ(config::ReadReal(settings::kOriginePieceAxe, axis), 0);

  // Assigning keeps the same object, so the old dashboard's view stays valid until OpenOnly
  // replaces it. The blank maps ensure that the texts checked next come from the new dialog.
  view_ = RecordingView();
  OpenOnly();
  EXPECT_EQ(view_.Text(d::kNewOriginRow[0]), "12.5");  // the stored origin again
  // The machine has not moved since the single clicks, so copying all axes at once must give the
  // same expected values.
  Click(d::kCopyAllAxes);
  // Counted after the copy, so the one extra request expected below can come only from OK.
  const int sent = RequestsOf(kvx3::kCmdOrigins);
  Click(d::kOk);
  EXPECT_EQ(view_.ended, 1);
  for (std::size_t axis = 0; axis < expected.size(); ++axis) {
    const double stored = config::ReadReal(settings::kOriginePieceAxe, static_cast<int>(axis));
    EXPECT_NEAR(stored, expected[axis], 1e-3) << "axis " << axis;
    EXPECT_NEAR(link::Session().stored_origins[axis], stored, 1e-6);
  }
  EXPECT_EQ(RequestsOf(kvx3::kCmdOrigins), sent + 1);  // the board works with them at once
  EXPECT_EQ(board_.state().zones, 255);
}

TEST_F(DashboardTest, OkSavesTheOriginWithoutAMachine) {
  OpenOnly();  // not connected
  Type(d::kNewOriginRow[1], "-42.25");
  EXPECT_DOUBLE_EQ(link::Session().new_origins[1], -42.25);
  Click(d::kOk);
  EXPECT_EQ(view_.ended, 1);
  EXPECT_DOUBLE_EQ(config::ReadReal(settings::kOriginePieceAxe, 1), -42.25);
  // The streamed text is evaluated only if the check fails, and then there is a message for
  // front() to return.
  EXPECT_TRUE(ui_.messages().empty()) << ui_.messages().front().text;
}

TEST_F(DashboardTest, InchModeRelabelsShowsAndReadsBackInInches) {
  config::WriteInt(settings::kModeMetrique, 0);
  config::WriteReal(settings::kOriginePieceAxe, 25.4, 0);
  Open();
  EXPECT_TRUE(dashboard_->inch());
  EXPECT_EQ(view_.Text(d::kJogModeRadios[2]), "1/25.4 ( inch )");
  EXPECT_EQ(view_.Text(d::kJogModeRadios[3]), "1/254 ( inch )");
  EXPECT_EQ(view_.Text(d::kJogModeRadios[4]), "1/2540 ( inch )");
  EXPECT_EQ(view_.Text(d::kIncrementsLabel), "Increments (inch)");
  EXPECT_EQ(view_.Text(d::kIncrementLabel), "Increment (inch)");
  EXPECT_EQ(view_.Text(d::kOriginRow[0]), "1");
  // Only the display is in inches. The session keeps millimetres, so 2 becomes 2 * 25.4 = 50.8.
  Type(d::kNewOriginRow[0], "2");
  EXPECT_DOUBLE_EQ(link::Session().new_origins[0], 50.8);
  // The bar counts mm/min whatever the display unit: 1000 / 60 = 16.67 mm/s, and divided by 25.4
  // that is 0.66 inch/s, padded to six characters.
  dashboard_->OnScroll(d::kXYSpeedBar, ScrollAction::kThumbPosition, 1000);
  EXPECT_EQ(view_.Text(d::kXYSpeedText), "  0.66 inch/s");
  // The fixed steps stay millimetres; typed increments are inches.
  Mode(d::kJogIncrements);
  view_.texts[d::kXYIncrement] = "0.1";
  const auto before = At();
  dashboard_->OnJogPress(d::kJogXPlus);
  EXPECT_NEAR(At()[0] - before[0], 2.54, 1e-3);
}

TEST_F(DashboardTest, SpeedsOpeningOptionsAndTheThicknessNeverNegative) {
  config::WriteText(settings::kPupitre, "ok");  // not exactly "OK"
  Open();
  EXPECT_FALSE(view_.enabled[d::kRemoteControlBox]);
  dashboard_->OnScroll(d::kXYSpeedBar, ScrollAction::kThumbPosition, 1000);
  EXPECT_EQ(view_.Text(d::kXYSpeedText), " 16.67 mm/s");
  EXPECT_DOUBLE_EQ(link::Session().xy_jog_mm_min, 1000);

  // Taken before any edit. The refused -3 counts as a thickness of 0, so typing 4 afterwards
  // raises the Z origin by exactly 4.
  const double stored_z = link::Session().stored_origins[2];
  Type(d::kThickness, "-3");
  EXPECT_EQ(view_.Text(d::kThickness), "0");
  Type(d::kThickness, "4");
  EXPECT_DOUBLE_EQ(config::ReadReal(settings::kEpaisCorrect), 4);
  EXPECT_DOUBLE_EQ(link::Session().stored_origins[2], stored_z + 4);
  // A change of thickness moves the stored and the new Z origin alike, so both rows show the same
  // value.
  EXPECT_EQ(view_.Text(d::kOriginRow[2]), view_.Text(d::kNewOriginRow[2]));

  // The setting is looked at when the dialog opens, so the change to "OK" shows only after closing
  // and opening again.
  dashboard_->OnClose();
  dashboard_.reset();
  config::WriteText(settings::kPupitre, "OK");
  view_ = RecordingView();
  OpenOnly();
  EXPECT_TRUE(view_.enabled[d::kRemoteControlBox]);
}

TEST_F(DashboardTest, DoorOpenRefusesMovesAndZonesNeedThePassword) {
  Open();
  board_.SetDoorOpen(true);
  // Reads the door at once, so the press below already meets an open door instead of depending on
  // when the next regular poll falls.
  ASSERT_EQ(link::PollDoorNow(), 0);
  Mode(2);
  ui_.QueueAnswer(MessageAnswer::kCancel);  // "Shut the door and THEN click OK."
  const auto before = At();
  dashboard_->OnJogPress(d::kJogXPlus);
  dashboard_->OnJogRelease(d::kJogXPlus);
  EXPECT_EQ(At(), before);
  ASSERT_FALSE(ui_.messages().empty());
  EXPECT_EQ(ui_.messages().back().text, shell::LoadString(538));
  board_.SetDoorOpen(false);
  ASSERT_EQ(link::PollDoorNow(), 0);

  config::WriteText(settings::kMotDePasse, "secret");
  ui_.QueuePassword("wrong");  // then "Wrong password!" and Cancel
  // The key and the button lead to the same switch and both ask for the password. A wrong one
  // leaves the zones as they were.
  EXPECT_TRUE(dashboard_->OnKeyDown(d::kKeyF5, false));
  EXPECT_FALSE(dashboard_->zones_neutralised());
  ui_.QueuePassword("secret");
  Click(d::kToggleZones);
  EXPECT_TRUE(dashboard_->zones_neutralised());
  EXPECT_EQ(board_.state().zones, 0);
  EXPECT_EQ(view_.last_sketch.zones_text, "restriction Zones are neutralised");
  // No password is queued here, so the zones can come back to 255 only if switching them on asks
  // for none. The note in the sketch must go away with it.
  Click(d::kToggleZones);  // back on without a password
  EXPECT_EQ(board_.state().zones, 255);
  EXPECT_TRUE(view_.last_sketch.zones_text.empty());
}

}  // namespace
}  // namespace kovrane::operation
