// The machining and simulation control dialog's window on the simulated board: a loaded program
// machined to its end with the progress shown, Exit stopping a run (the window closing only at
// the end of the run), and the simulation of the toolpath played in the window's drawing area.
#include "gui/control_dialog_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "files/loading.h"
#include "gui/drawing_area.h"
#include "gui/wait_bar_widget.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "link/machine_fixture.h"
#include "run/run_info.h"
#include "run/run_state.h"
#include "shell/string_table.h"

namespace kovrane::gui {
namespace {

namespace c = run::control;

// Board coordinates, origins 0: a square at Z -2 (as the samples are written).
constexpr const char* kSquare =
    "N10 G90\nN20 T1 M6\nN30 S12000 M3\nN40 G0 X100. Y-100. Z-5.\nN50 G1 Z-7. F300\n"
    "N60 X300. F1200\nN70 Y-300.\nN80 X100.\nN90 Y-100.\nN100 G0 Z-5.\nN110 M5\nN120 M2\n";

class ControlDialogWindowTest : public link::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    InstallWaitBarEventLoop();  // as the program does: the run's indications reach the bar
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  void TearDown() override {
    kernel::Global().endgraph();
    files::ProgramToolTable().Clear();
    MachineTest::TearDown();
  }
  // The square loaded; without a tool sensor the tool change at the start only asks for the
  // tool (the measure's moves would come between the program's frames).
  run::RunJob Load() {
    config::MachineParams& params = link::Session().params;
    params.SetOptions(params.Options() & ~config::kOptionToolSensor);
    const std::string path = (folder_ / "square.iso").string();
    std::ofstream(path) << kSquare;
    EXPECT_EQ(files::KVX1ChargerFichier(path, files::LoadOptions(), &loaded_), 0);
    return files::RunJobFor(loaded_);
  }
  // Serves the window's events until it has closed, 60 s at most.
  static bool UntilClosed(ControlDialogWindow& window) {
    for (int i = 0; i < 6000 && !window.logic().closed(); ++i) QTest::qWait(10);
    return window.logic().closed();
  }
  QString Text(ControlDialogWindow& window, int id) {
    return qobject_cast<QLabel*>(window.Control(id))->text();
  }

  files::LoadedFile loaded_;
  run::RunOwner owner_;
};

TEST_F(ControlDialogWindowTest, MachinesTheLoadedProgramToItsEndAndCloses) {
  Connect();
  const run::RunJob job = Load();
  ControlDialogWindow window(owner_, run::ControlMode::kMachining, job);
  window.show();
  window.logic().OnInitDialog();
  EXPECT_TRUE(window.Control(c::kSuspension)->isVisible());
  EXPECT_FALSE(window.findChild<QWidget*>("simulation_view")->isVisible());  // reduced window
  ASSERT_TRUE(UntilClosed(window));
  EXPECT_EQ(board_.state().frames_executed, board_.state().frames_received);
  EXPECT_GE(board_.state().frames_executed, loaded_.frame_count);
  EXPECT_FALSE(run::Control().runActive);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ControlDialogWindowTest, ExitStopsTheRunAndTheWindowClosesAtItsEnd) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 1;  // the machine's own time: long enough to be stopped
  Connect(options);
  const run::RunJob job = Load();
  ControlDialogWindow window(owner_, run::ControlMode::kMachining, job);
  window.show();
  window.logic().OnInitDialog();
  // The first tool's change comes first; then the progress is refreshed every 500 ms.
  for (int i = 0; i < 1000 && Text(window, c::kTimeText).isEmpty(); ++i) QTest::qWait(10);
  EXPECT_TRUE(Text(window, c::kTimeText).startsWith("Machining 1/1. Left time :"))
      << Text(window, c::kTimeText).toStdString();
  QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(c::kExit)), Qt::LeftButton);
  EXPECT_FALSE(window.logic().closed());  // not before the worker has ended the run
  ASSERT_TRUE(UntilClosed(window));
  EXPECT_LT(board_.state().frames_executed, loaded_.frame_count);
  EXPECT_FALSE(run::Control().runActive);
}

TEST_F(ControlDialogWindowTest, SimulationPlaysTheToolpathInTheWindow) {
  Connect();  // the machine's speeds time the toolpath
  const run::RunJob job = Load();
  ControlDialogWindow window(owner_, run::ControlMode::kSimulation, job);
  window.resize(900, 600);
  window.show();
  window.logic().OnInitDialog();
  EXPECT_TRUE(window.Control(c::kStart)->isVisible());
  EXPECT_FALSE(window.Control(c::kSuspension)->isVisible());
  EXPECT_EQ(window.windowTitle().toStdString(), shell::LoadString(519));
  // Fast enough to be well into the square within the wait.
  window.logic().OnScroll(c::kSimulationSpeed, run::ScrollAction::kThumbPosition, 80);
  QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(c::kStart)), Qt::LeftButton);
  QTest::qWait(400);
  QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(c::kPause)), Qt::LeftButton);
  // Paused: the last stage is where the simulation stopped, somewhere in the file.
  int stage = -1;
  EXPECT_EQ(run::ReadLastStage(&stage), 0);
  EXPECT_GT(stage, 0);
  QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(c::kExit)), Qt::LeftButton);
  EXPECT_TRUE(window.logic().closed());
}

TEST_F(ControlDialogWindowTest, RenderingOptionButtonsReachTheSimulation) {
  Connect();
  const run::RunJob job = Load();
  ControlDialogWindow window(owner_, run::ControlMode::kSimulation, job);
  window.resize(900, 600);
  window.show();
  window.logic().OnInitDialog();
  kernel::Kernel& kernel = kernel::Global();
  const auto handle = window.findChild<DrawingArea*>("simulation_view")->handle();
  const int links = kernel.channel(0).link_count();
  const struct {
    int id;
    bool (*done)(const kernel::Kernel&, int links);
  } buttons[] = {
      {c::kMachineView, [](const kernel::Kernel& k, int) { return k.machine().defined; }},
      {c::kColours, [](const kernel::Kernel& k, int) { return k.scheme() == kernel::kSchemeLight; }},
      {c::kTool, [](const kernel::Kernel& k, int) { return !(k.layers() & kernel::kLayerTool); }},
      {c::kToolPath, [](const kernel::Kernel& k, int) { return !(k.layers() & kernel::kLayerPath); }},
      {c::kWorkpiece, [](const kernel::Kernel& k, int) { return !(k.layers() & kernel::kLayerWorkpiece); }},
      {c::kDone, [](const kernel::Kernel& k, int n) { return k.machine_state().link == n - 1; }},
  };
  for (const auto& button : buttons) {
    SCOPED_TRACE(button.id);
    auto* widget = qobject_cast<QAbstractButton*>(window.Control(button.id));
    ASSERT_NE(widget, nullptr);
    const bool check = qobject_cast<QCheckBox*>(widget) != nullptr;
    EXPECT_EQ(check, button.id == c::kTool || button.id == c::kToolPath || button.id == c::kWorkpiece);
    EXPECT_EQ(widget->isChecked(), check);
    QTest::mouseClick(widget, Qt::LeftButton);
    EXPECT_FALSE(widget->isChecked());
    ASSERT_TRUE(kernel.selectwindow(handle));
    EXPECT_TRUE(button.done(kernel, links));
  }
  QTest::mouseClick(qobject_cast<QPushButton*>(window.Control(c::kExit)), Qt::LeftButton);
}

}  // namespace
}  // namespace kovrane::gui
