// The machining control dialog's logic without a window, over a recording view, with runs on the
// simulated board: what each mode shows, the override and spindle scroll bars, the buttons and
// their rules while a run is active, suspension and resumption across two openings, and tool
// changes in the middle of a run.
#include "run/control_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "link/kvx3_wire.h"
#include "machine_fixture.h"
#include "platform/clock.h"
#include "program_frames.h"
#include "run/program_list.h"
#include "run/run_info.h"
#include "run/run_owner.h"
#include "run_program.h"
#include "run/run_state.h"
#include "shell/wait_bar.h"

namespace kovrane::run {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;

class RecordingView : public ControlDialogView {
 public:
  void ShowControl(int id, bool on) override { shown[id] = on; }
  void EnableControl(int id, bool on) override { enabled[id] = on; }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void SetScrollRange(int id, int low, int high) override { ranges[id] = {low, high}; }
  void SetScrollPosition(int id, int position) override { positions[id] = position; }
  void SetProgress(int percent) override { progress = percent; }
  void SetWindowText(const std::string& text) override { title = text; }
  void SetWindowSize(WindowSize to) override { size = to; }
  void StartTimer(int id, int) override { timers.insert(id); }
  void StopTimer(int id) override { timers.erase(id); }
  void Close() override { ++closes; }

  std::map<int, bool> shown, enabled;
  std::map<int, std::string> texts;
  std::map<int, std::pair<int, int>> ranges;
  std::map<int, int> positions;
  int progress = -1;
  std::string title;
  WindowSize size = WindowSize::kWithSimulation;
  std::set<int> timers;
  int closes = 0;
};

// The scripted operator, who can also look at the machine while a message is up.
class WatchingUi : public platform::ScriptedUiPort {
 public:
  std::function<void(const std::string& text)> on_message;
  MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                            platform::MessageButtons buttons, platform::MessageIcon icon) override {
    if (on_message) on_message(text);
    return ScriptedUiPort::ShowMessage(text, caption, buttons, icon);
  }
};

class ControlDialogTest : public link::MachineTest {
 protected:
  // One opening of the dialog: served as the window's event loop would until it closes, the
  // refresh timer firing at every turn; `tick` runs at each turn too.
  void Open(ControlMode mode, const std::function<void(CContSimul&)>& tick = {}) {
    CContSimul dialog(view_, owner_, mode, job_);
    view_.closes = 0;
    dialog.OnInitDialog();
    const std::int64_t give_up_ms = platform::TickMs() + 60000;
    while (!dialog.closed() && platform::TickMs() < give_up_ms) {
      owner_.OwnerQueue().DispatchPending();
      shell::PumpMessages();
      if (dialog.closed()) break;
      if (view_.timers.count(kRefreshTimer)) dialog.OnTimer(kRefreshTimer);
      if (tick) tick(dialog);
      platform::SleepMs(5);
    }
    ASSERT_TRUE(dialog.closed());
    EXPECT_EQ(view_.closes, 1);
  }

  std::vector<FrameBytes> ListFrames() const { return ProgramFrames(); }
  std::vector<FrameBytes> Executed() const { return ExecutedProgramFrames(board_); }
  bool Shown(const std::string& start) const { return ShownBy(ui_, start); }
  static bool ShownBy(const platform::ScriptedUiPort& ui, const std::string& start) {
    for (const auto& message : ui.messages()) {
      if (message.text.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  RecordingView view_;
  RunOwner owner_;
  RunJob job_;
};

// Which controls each mode shows, its window text and size; Suspension with no run closes.
TEST_F(ControlDialogTest, ModeTable) {
  using namespace control;
  struct ModeCase {
    ControlMode mode;
    const char* title;
    bool machining, simulation, start_pause, stop_simulation;
  };
  const ModeCase cases[] = {
      {ControlMode::kPanel, "Simulation control panel", false, true, false, false},
      {ControlMode::kSimulation, "Simulation", false, true, true, false},
      {ControlMode::kMachiningAndSimulation, "Machining and simulation", true, true, false, true},
      {ControlMode::kMachining, "Machining", true, false, false, false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.title);
    RecordingView view;
    {
      RunOwner owner;  // never served: the run the machining modes post does not start
      CContSimul dialog(view, owner, c.mode, job_);
      dialog.OnInitDialog();
      for (int id : {kProgress, kFeedText, kSpindleText, kSpindleBar, kTimeText, kOverrideBar,
                     kSuspension, kZPlus, kZMinus}) {
        EXPECT_EQ(view.shown[id], c.machining) << id;
      }
      for (int id : {kViewIso, kViewXY, kViewXZ, kViewYZ, kMachineView, kWorkpieceView, kWire,
                     kRealistic, kColours, kTool, kToolPath, kWorkpiece, kDone, kRotation, kZoom,
                     kSimulationSpeed, kViewScrollX, kViewScrollY}) {
        EXPECT_EQ(view.shown[id], c.simulation) << id;
      }
      EXPECT_EQ(view.shown[kStart], c.start_pause);
      EXPECT_EQ(view.shown[kPause], c.start_pause);
      EXPECT_EQ(view.shown[kStopSimulation], c.stop_simulation);
      for (int id : {kSprayInterval, kSprayDuration}) {
        EXPECT_FALSE(view.shown.at(id));
        EXPECT_FALSE(view.enabled.at(id));
      }
      EXPECT_EQ(view.title, c.title);
      EXPECT_EQ(view.size, c.simulation ? WindowSize::kWithSimulation : WindowSize::kReduced);
      EXPECT_EQ(Control().spindleSpeedRequest, -1);
      dialog.OnButton(kSuspension);
      EXPECT_TRUE(dialog.closed());
      EXPECT_EQ(view.closes, 1);
    }
  }
  const auto bar = ui_.wait_bar();
  EXPECT_NE(std::find(bar.begin(), bar.end(), "text Initialization of the window."), bar.end());
}

// The feed override moves by 1 and 10 per cent, follows the thumb, and never leaves 1 to 100;
// what it shows is what the worker is asked for.
TEST_F(ControlDialogTest, OverrideScrollBar) {
  struct Step {
    int from;
    ScrollAction action;
    int thumb;
    int expected;
  };
  const Step steps[] = {
      {100, ScrollAction::kLineRight, 0, 100}, {100, ScrollAction::kLineLeft, 0, 99},
      {100, ScrollAction::kPageLeft, 0, 90},   {50, ScrollAction::kPageRight, 0, 60},
      {5, ScrollAction::kPageLeft, 0, 1},      {1, ScrollAction::kLineLeft, 0, 1},
      {2, ScrollAction::kLineLeft, 0, 1},      {95, ScrollAction::kPageRight, 0, 100},
      {50, ScrollAction::kThumbTrack, 37, 37}, {50, ScrollAction::kThumbPosition, 0, 1},
      {50, ScrollAction::kThumbTrack, -20, 1}, {50, ScrollAction::kThumbTrack, 150, 100},
  };
  CContSimul dialog(view_, owner_, ControlMode::kMachining, job_);
  dialog.OnInitDialog();
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.from) + " -> " + std::to_string(s.expected));
    dialog.OnScroll(control::kOverrideBar, ScrollAction::kThumbTrack, s.from);
    dialog.OnScroll(control::kOverrideBar, s.action, s.thumb);
    EXPECT_EQ(dialog.override_percent(), s.expected);
    EXPECT_EQ(view_.positions[control::kOverrideBar], s.expected);
    EXPECT_FLOAT_EQ(Control().overrideRequest, s.expected * 0.01f);
  }
}

// The spindle speed bar spans the machine's spindle range, moves by 1.25 % and 2.5 % of it, and
// leaves the speed pending for the worker.
TEST_F(ControlDialogTest, SpindleScrollBar) {
  Connect();
  const int low = static_cast<int>(link::Session().params.SpindleMinRpm());
  const int high = static_cast<int>(link::Session().params.SpindleMaxRpm());
  ASSERT_GT(high - low, 100);
  const int line = static_cast<int>(std::lround((high - low) * 0.0125));
  const int page = static_cast<int>(std::lround((high - low) * 0.025));
  CContSimul dialog(view_, owner_, ControlMode::kMachining, job_);
  dialog.OnInitDialog();
  EXPECT_EQ(view_.ranges[control::kSpindleBar], std::make_pair(low, high));
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kThumbTrack, low);
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kLineRight, 0);
  EXPECT_EQ(dialog.spindle_rpm(), low + line);
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kPageRight, 0);
  EXPECT_EQ(dialog.spindle_rpm(), low + line + page);
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kPageLeft, 0);
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kPageLeft, 0);
  EXPECT_EQ(dialog.spindle_rpm(), low);
  dialog.OnScroll(control::kSpindleBar, ScrollAction::kThumbTrack, high + 1000);
  EXPECT_EQ(dialog.spindle_rpm(), high);
  EXPECT_EQ(view_.positions[control::kSpindleBar], high);
  EXPECT_TRUE(Control().spindleSpeedPending);
  EXPECT_EQ(Control().spindleSpeedRequest, high);
}

// Exit in machining mode during a run asks the worker to stop and waits for the end of the run
// to close; Z+ and Z- reach the board's Z origin meanwhile; the refresh shows the run.
TEST_F(ControlDialogTest, ExitDuringARunClosesAtTheEndOfTheRun) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 4;
  Connect(options);
  BuildProgram(60);
  double z_before = 0, z_after_plus = 0;
  bool closed_while_running = false;
  int stage = 0;
  ASSERT_NO_FATAL_FAILURE(Open(ControlMode::kMachining, [&](CContSimul& dialog) {
    const std::size_t executed = Executed().size();
    if (stage == 0 && executed >= 5) {
      z_before = board_.state().origins[2];
      dialog.OnButton(control::kZPlus);
      EXPECT_FLOAT_EQ(Control().zOffsetRequest, 0.01f);
      stage = 1;
    } else if (stage == 1 && executed >= 15) {
      z_after_plus = board_.state().origins[2];
      EXPECT_EQ(view_.texts[control::kFeedText], "20 mm/s");
      EXPECT_EQ(view_.texts[control::kTimeText].rfind("Machining 1/1. Left time :0 d 00 h 00 min ", 0), 0u)
          << view_.texts[control::kTimeText];
      dialog.OnButton(control::kZMinus);
      stage = 2;
    } else if (stage == 2 && executed >= 25) {
      EXPECT_NEAR(board_.state().origins[2], z_before, 1e-4);
      dialog.OnButton(control::kExit);
      stage = 3;
    } else if (stage == 3) {
      closed_while_running |= dialog.closed() && owner_.running();
    }
  }));
  EXPECT_EQ(stage, 3);
  EXPECT_NEAR(z_after_plus - z_before, 0.01, 1e-4);
  EXPECT_FALSE(closed_while_running);
  EXPECT_FALSE(owner_.running());
  EXPECT_EQ(owner_.result(), 0);
  const auto executed = Executed();
  const auto list = ListFrames();
  EXPECT_LT(executed.size(), list.size());
  EXPECT_TRUE(std::equal(executed.begin(), executed.end(), list.begin()));
  const auto bar = ui_.wait_bar();
  EXPECT_NE(std::find(bar.begin(), bar.end(),
                      "text Please, wait until the sequence of machining is terminated..."),
            bar.end());
}

// Suspension closes the dialog with the worker suspended; the next opening resumes it, and the
// board runs every frame once: none lost, none doubled.
TEST_F(ControlDialogTest, SuspensionAndResumptionAcrossTwoOpenings) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 4;
  Connect(options);
  BuildProgram(60);
  bool asked = false;
  ASSERT_NO_FATAL_FAILURE(Open(ControlMode::kMachining, [&](CContSimul& dialog) {
    if (!asked && Executed().size() >= 20) {
      dialog.OnButton(control::kSuspension);
      asked = true;
    }
  }));
  ASSERT_TRUE(owner_.suspended());
  EXPECT_FALSE(board_.state().moving);
  EXPECT_FALSE(board_.state().spindle_on);
  EXPECT_GT(ResumeIndex(), 0);
  const std::size_t executed_while_open = Executed().size();
  EXPECT_LT(executed_while_open, ListFrames().size());
  ASSERT_NO_FATAL_FAILURE(Open(ControlMode::kMachining));
  EXPECT_FALSE(owner_.running());
  EXPECT_EQ(owner_.result(), 0);
  EXPECT_EQ(Executed(), ListFrames());
  EXPECT_TRUE(Shown("Machining finished."));
}

// Tool 3 taken in the middle of the program, with the operator changing tools by hand.
struct ToolCase {
  const char* name;
  int spindle_tool;     // "OutilBroche" before the run
  bool in_table;        // the loaded file's table knows tool 3
  MessageAnswer resume;  // the answer to "The machining resumes."
  int changes;
  bool whole_run;  // else the run stops at the tool frame
};

class ControlDialogToolTest : public ControlDialogTest,
                              public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ControlDialogToolTest, ToolChangeMidRun) {
  const ToolCase& c = GetParam();
  config::WriteInt(settings::kOutilBroche, c.spindle_tool);
  Connect();
  BuildProgram(10);
  const int tool_frame = link::ProgramList().count;
  ASSERT_EQ(KVX1AddTool(3), 0);
  ForgetPosition();
  AddMoves(10, true);
  job_.find_tool = [&](int tool, std::string* name, bool* machined) {
    *name = "Flat 3 mm";
    *machined = true;
    return tool != 3 || c.in_table;
  };
  WatchingUi ui;
  platform::ScopedUi scoped(ui);
  bool spindle_on_at_change = true;
  std::array<double, 5> at_change{};
  std::size_t executed_at_change = 0;
  ui.on_message = [&](const std::string& text) {
    if (text.rfind("Please, put the tool number 3: Flat 3 mm.", 0) != 0) return;
    spindle_on_at_change = board_.state().spindle_on;
    at_change = board_.state().position;
    executed_at_change = Executed().size();
  };
  ui.QueueAnswer(MessageAnswer::kOk);  // the homing the board asks for before the run
  ui.QueueAnswer(MessageAnswer::kNo);  // no tool measure on the machine's sensor
  ui.QueueAnswer(c.resume);
  ASSERT_NO_FATAL_FAILURE(Open(ControlMode::kMachining));
  EXPECT_FALSE(owner_.running());
  EXPECT_EQ(owner_.result(), 0);
  EXPECT_EQ(owner_.tool_changes(), c.changes);
  const auto list = ListFrames();
  const std::vector<FrameBytes> before_tool(list.begin(), list.begin() + tool_frame);
  EXPECT_EQ(Executed(), c.whole_run ? list : before_tool);
  if (c.changes == 0) {
    EXPECT_FALSE(ShownBy(ui, "Please, put the tool number"));
    EXPECT_FALSE(ShownBy(ui, "The machining resumes."));
    return;
  }
  // The machine waited for the operator with the spindle off, parked, the first tool's frames
  // all done.
  EXPECT_FALSE(spindle_on_at_change);
  const config::MachineParams& params = link::Session().params;
  EXPECT_NEAR(at_change[0], params.HomingPosition(0), 0.1);
  EXPECT_NEAR(at_change[1], params.HomingPosition(1), 0.1);
  EXPECT_EQ(executed_at_change, before_tool.size());
  EXPECT_TRUE(ShownBy(ui, "Tool sensor approach and tool measure?"));
  EXPECT_TRUE(ShownBy(ui, "The machining resumes."));
  EXPECT_EQ(ui.unanswered(), 0);
  EXPECT_EQ(config::ReadInt(settings::kOutilBroche), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlDialogToolTest,
    ::testing::Values(ToolCase{"ManualChange", 1, true, MessageAnswer::kOk, 1, true},
                      ToolCase{"AlreadyInTheSpindle", 3, true, MessageAnswer::kOk, 0, true},
                      ToolCase{"ResumptionCancelled", 1, true, MessageAnswer::kCancel, 1, false},
                      ToolCase{"MissingFromTheTable", 1, false, MessageAnswer::kOk, 0, false}),
    [](const ::testing::TestParamInfo<ToolCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace kovrane::run
