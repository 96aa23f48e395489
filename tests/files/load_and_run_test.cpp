// An ISO program from the file to the machine: loaded as the program loads it (converted,
// optimised, walked) and machined on the simulated board by the run loop, which must execute
// every frame of the load in order and report the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/loading.h"
#include "kernel/kernel.h"
#include "machine_fixture.h"
#include "program_frames.h"
#include "run/run_owner.h"
#include "run/run_report.h"
#include "sim/kvx3_simulator.h"
#include "support/eventually.h"

namespace kovrane::files {
namespace {

class LoadAndRunTest : public link::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    kernel::Global().endgraph();
    kernel::Global().SetMessageSink([](const std::string&) {});
    kernel::Global().initgraph(0, 0, 0, 20, "Simulation/Velmo.dat");
  }
  void TearDown() override {
    kernel::Global().endgraph();
    MachineTest::TearDown();
  }
};

// A square pocket with a circle in it, in the board's own coordinates (the work origin at the
// machine's: Y negative over the table, Z negative downward), as a CAM program writes it.
constexpr const char* kPocket =
    "(POCKET AND CIRCLE)\nN10 G90\nN20 T1 M6\nN30 S12000 M3\nN40 G0 X100. Y-100. Z-5.\n"
    "N50 G1 Z-11. F300\nN60 X140. F1200\nN70 Y-140.\nN80 X100.\nN90 Y-100.\nN100 G0 Z-5.\n"
    "N110 X130. Y-120.\nN120 G1 Z-12. F300\nN130 G2 X130. Y-120. I120. J-120. F900\n"
    "N140 G0 Z-5.\nN150 X110. Y-110.\nN160 M5\nN170 M2\n";

TEST_F(LoadAndRunTest, AnIsoProgramIsLoadedAndMachined) {
  Connect();
  const std::string path = (folder_ / "pocket.iso").string();
  {
    std::ofstream iso(path);
    iso << kPocket;
  }
  LoadedFile loaded;
  ASSERT_EQ(KVX1ChargerFichier(path, LoadOptions(), &loaded), 0);
  ASSERT_GT(loaded.frame_count, 30);  // the circle in short lines
  EXPECT_EQ(loaded.first_tool, 1);
  EXPECT_EQ(loaded.first_spindle_speed, 12000);

  run::RunOwner owner;
  ASSERT_EQ(owner.Start(RunJobFor(loaded)), 0);
  ASSERT_EQ(owner.Wait(), run::RunOwner::Outcome::kEnded);
  EXPECT_EQ(owner.result(), 0);
  // The run ends once every frame is sent; the board then works through what it holds.
  ASSERT_TRUE(test::Eventually([this] { return board_.state().pending_frames == 0; }, std::chrono::seconds(30)));
  // The program's frames, in order and none between them. The parking of the tool change at the
  // start may have the very bytes of one of them, so they are looked for as a run of frames.
  const auto executed = run::ExecutedProgramFrames(board_), program = run::ProgramFrames();
  ASSERT_GE(executed.size(), program.size());
  EXPECT_NE(std::search(executed.begin(), executed.end(), program.begin(), program.end()),
            executed.end());
  EXPECT_FALSE(board_.state().spindle_on);

  std::ifstream file(folder_ / run::kRunReportFile);
  std::stringstream report;
  report << file.rdbuf();
  const std::string total = std::to_string(loaded.frame_count);
  EXPECT_NE(report.str().find("TRAMES : total :" + total + ", envoyées :" + total + ", effectuées :"),
            std::string::npos)
      << report.str();
  EXPECT_NE(report.str().find("\t\t\t\t   Erreur:0\n"), std::string::npos);
}

}  // namespace
}  // namespace kovrane::files
