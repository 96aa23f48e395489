// A machine for the tests of motion: a fresh controller, the simulated board with its demo
// machine on a pseudo-terminal, a session connected to it the way the program's start-up leaves
// it (working parameters, speeds, origins, every restriction zone on), the settings store and
// the program directory in a folder of the test's own, and a scripted operator.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/machine_params.h"
#include "config/settings_store.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/door_watch.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::link {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("kovrane-machine-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(folder_);
    setenv(config::kSettingsFileVariable, (folder_ / "registry.reg").c_str(), 1);
    config::ForgetStoreCache();
    previous_program_dir_ = platform::ProgramDirectory();
    ASSERT_EQ(platform::SetProgramDirectory(folder_.string()), 0);
  }

  void TearDown() override {
    ComClose();
    board_.Stop();
    platform::SetProgramDirectory(previous_program_dir_);
    config::ForgetStoreCache();
    unsetenv(config::kSettingsFileVariable);
    std::filesystem::remove_all(folder_);
  }

  static sim::Kvx3Options Fast() {
    sim::Kvx3Options options;
    options.speed_factor = 0;
    return options;
  }

  // Starts the board and connects the session to it.
  void Connect(const sim::Kvx3Options& options = Fast()) {
    ASSERT_EQ(board_.Start(options), 0);
    SetComDevicePath(1, board_.device_path());
    ASSERT_EQ(ComOpen(1, 38400, 8, kTwoStopBits, kNoParity, false, false), 0);
    bool unprogrammed = false;
    ASSERT_EQ(Imm_IdentKVX1(&unprogrammed), 0);
    std::uint8_t ident[12] = {};
    int length = 0;
    ASSERT_EQ(Imm_ReadIdentKVX1(ident, &length), 0);
    SessionState& session = Session();
    std::copy(ident, ident + 12, session.ident.begin());
    session.ident_length = length;
    session.connected = true;
    config::MachineParams params;
    const std::vector<std::uint8_t> block = board_.flash_block();
    std::copy(block.begin(), block.end(), params.bytes.begin());
    config::ToWorkingUnits(&params);
    SetSessionParameters(params);
    LoadStoredOrigins(0);
    ASSERT_EQ(Imm_ZonesKVX1(255), 0);
    // As in the program: the door watch answers the gates (it reads the door only when asked
    // until polling is resumed).
    if (!Door().watching()) {
      ASSERT_EQ(Door().Start(), 0);
    }
  }

  // The move frames the board received, oldest first.
  std::vector<std::vector<std::uint8_t>> MoveFrames() const {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& request : board_.requests()) {
      if (!request.empty() && request[0] == kvx3::kFrameMove) frames.push_back(request);
    }
    return frames;
  }

  ScopedController controller_;
  std::filesystem::path folder_;
  std::string previous_program_dir_;
  sim::Kvx3Simulator board_;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

}  // namespace kovrane::link
