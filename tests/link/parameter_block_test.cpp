// The session's parameter block against the simulated board: an upload the board refuses, and
// the block operations without a machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/machine_params.h"
#include "link/com.h"
#include "link/session.h"
#include "machine_fixture.h"
#include "platform/scripted_ui_port.h"
#include "sim/kvx3_default_machine.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::link {
namespace {

using ParameterBlockTest = MachineTest;

// Each case gets its own board and message port, so the refusal injected for page 0 can't reach
// the page 2 case. Both refusals return the same code, so only the message list tells where the
// upload stopped.
TEST_F(ParameterBlockTest, RefusedUploadIsReportedAndTheBlockStaysInWorkingUnits) {
  struct Case {
    int page;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {0, {"Echec de l'émission de l'entête PARAM"}},
      {2, {"Pas de p\nChargement échoué", "Problème d'émission"}},
  };
  for (const Case& c : cases) {
    platform::ScriptedUiPort ui;
    platform::ScopedUi scoped(ui);
    sim::Kvx3Simulator board;
    sim::Kvx3Options options;
    options.speed_factor = 0;
    ASSERT_EQ(board.Start(options), 0);
    SetComDevicePath(1, board.device_path());
    int port = 1;
    bool unprogrammed = false;
    ASSERT_EQ(KVX1InitCom(38400, &port, &unprogrammed), 0);
    // The default block comes in the board's units, so it is converted before it becomes the
    // session's block.
    config::MachineParams working;
    const sim::ParameterBlock flash = sim::DefaultMachineBlock();
    std::copy(flash.begin(), flash.end(), working.bytes.begin());
    config::ToWorkingUnits(&working);
    SetSessionParameters(working);
    sim::FaultRule refuse;
    refuse.kind = sim::FaultKind::kRefusePage;
    refuse.code = 0x15;
    refuse.page = c.page;
    board.Inject(refuse);

    EXPECT_EQ(KVX1SendParameters(), 748) << c.page;
    std::vector<std::string> texts;
    for (const auto& shown : ui.messages()) texts.push_back(shown.text);
    EXPECT_EQ(texts, c.messages) << c.page;
    EXPECT_FLOAT_EQ(Session().params.PulsesPerUnit(0), 200.0f);  // converted back
    // Checked after each case in the same folder: a refused upload must not leave the block on
    // disk as the last machine.
    EXPECT_FALSE(std::filesystem::exists(folder_ / config::kLastMachineFile));
    // Closed before the board goes out of scope, since the next case opens port 1 on a new device.
    ComClose();
  }
}

// No Connect() here: each operation returns 0 and shows nothing.
TEST_F(ParameterBlockTest, WithoutMachineTheControllerOperationsDoNothing) {
  EXPECT_FALSE(Session().connected);
  EXPECT_EQ(KVX1SendParameters(), 0);
  EXPECT_EQ(KVX1ReadParameters(5), 0);
  EXPECT_EQ(KVX1SetOriginFromPosition(0), 0);
  EXPECT_TRUE(ui_.messages().empty());
}

}  // namespace
}  // namespace kovrane::link
