// The machining window on the simulated board: a loaded program runs to its end with its
// progress shown, and Stop ends it early.
#include "gui/run_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "config/machine_params.h"
#include "files/loading.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "link/machine_fixture.h"
#include "run/run_state.h"

namespace kovrane::gui {
namespace {

// Board coordinates, origins 0: a square at Z -2 (as the samples are written).
constexpr const char* kSquare =
    "N10 G90\nN20 T1 M6\nN30 S12000 M3\nN40 G0 X100. Y-100. Z-5.\nN50 G1 Z-7. F300\n"
    "N60 X300. F1200\nN70 Y-300.\nN80 X100.\nN90 Y-100.\nN100 G0 Z-5.\nN110 M5\nN120 M2\n";

class RunWindowTest : public link::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  void TearDown() override {
    kernel::Global().endgraph();
    files::ProgramToolTable().Clear();
    MachineTest::TearDown();
  }
  run::RunJob Load() {
    const std::string path = (folder_ / "square.iso").string();
    std::ofstream(path) << kSquare;
    EXPECT_EQ(files::KVX1ChargerFichier(path, files::LoadOptions(), &loaded_), 0);
    run::RunJob job;
    job.pass_estimate_s = loaded_.pass_estimate_s;
    job.first_tool = loaded_.first_tool;
    job.first_spindle_speed = loaded_.first_spindle_speed;
    return job;
  }
  files::LoadedFile loaded_;
};

TEST_F(RunWindowTest, RunsTheLoadedProgramToItsEnd) {
  Connect();
  // Without a tool sensor the tool change at the start only asks for the tool: the measure's moves
  // would come between the program's frames.
  config::MachineParams& params = link::Session().params;
  params.SetOptions(params.Options() & ~config::kOptionToolSensor);
  const run::RunJob job = Load();
  ASSERT_GT(loaded_.frame_count, 5);
  QString progress;
  QTimer::singleShot(0, [&] {
    if (auto* label = QApplication::activeModalWidget()
                          ? QApplication::activeModalWidget()->findChild<QLabel*>("run_progress")
                          : nullptr) {
      progress = label->text();
    }
  });
  EXPECT_EQ(RunMachiningWindow(nullptr, job), 0);
  EXPECT_EQ(board_.state().frames_executed, board_.state().frames_received);
  EXPECT_GE(board_.state().frames_executed, loaded_.frame_count);
  EXPECT_FALSE(run::Control().runActive);
}

TEST_F(RunWindowTest, StopEndsTheRunEarly) {
  sim::Kvx3Options options = Fast();
  options.speed_factor = 1;  // the machine's own time: long enough to be stopped
  Connect(options);
  const run::RunJob job = Load();
  QTimer::singleShot(300, [] {
    QWidget* window = QApplication::activeModalWidget();
    ASSERT_NE(window, nullptr);
    window->findChild<QPushButton*>("run_stop")->click();
  });
  RunMachiningWindow(nullptr, job);
  EXPECT_LT(board_.state().frames_executed, loaded_.frame_count);
  EXPECT_FALSE(run::Control().runActive);
}

}  // namespace
}  // namespace kovrane::gui
