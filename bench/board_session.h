// What the benchmarks that drive the simulated board share: a folder of their own for the
// settings store and the program directory, a fresh controller, an operator who answers
// nothing, the display kernel started when asked, the session connected to a board the way the
// program's start-up leaves it (the demo machine's parameters), and the process's CPU clock.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/machine_params.h"
#include "config/settings_store.h"
#include "kernel/kernel.h"
#include "link/com.h"
#include "link/controller.h"
#include "link/door_watch.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "sim/kvx3_default_machine.h"

namespace kovrane::bench {

class BoardWorkspace {
 public:
  explicit BoardWorkspace(const char* name, bool with_kernel = false)
      : folder_(std::filesystem::temp_directory_path() /
                ("kovrane-" + std::string(name) + "-" + std::to_string(getpid()))),
        with_kernel_(with_kernel) {
    std::filesystem::create_directories(folder_);
    setenv(config::kSettingsFileVariable, (folder_ / "registry.reg").c_str(), 1);
    config::ForgetStoreCache();
    platform::SetProgramDirectory(folder_.string());
    if (with_kernel_) {
      kernel::Global().SetMessageSink([](const std::string&) {});
      kernel::Global().initgraph(0, 0, 0, 20,
                                 platform::ProgramDirectory() + "Simulation/Velmo.dat");
    }
  }
  ~BoardWorkspace() {
    link::Door().Stop();
    if (with_kernel_) kernel::Global().endgraph();
    link::ComClose();
    platform::SetProgramDirectory("");
    config::ForgetStoreCache();
    unsetenv(config::kSettingsFileVariable);
    std::filesystem::remove_all(folder_);
  }
  BoardWorkspace(const BoardWorkspace&) = delete;
  BoardWorkspace& operator=(const BoardWorkspace&) = delete;

  std::string Path(const char* name) const { return (folder_ / name).string(); }

 private:
  std::filesystem::path folder_;
  bool with_kernel_;
  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

// Opens the line to the board on `device` at 38400 bit/s and connects the session as the
// program's start-up leaves it, with the demo machine's parameters (the board's own), every
// restriction zone on and the door watched. Returns 0 or the error.
inline int ConnectDemoSession(const std::string& device) {
  link::SetComDevicePath(1, device);
  if (const int error =
          link::ComOpen(1, 38400, 8, link::kTwoStopBits, link::kNoParity, false, false)) {
    return error;
  }
  bool unprogrammed = false;
  if (const int error = link::Imm_IdentKVX1(&unprogrammed)) return error;
  std::uint8_t ident[12] = {};
  int length = 0;
  if (const int error = link::Imm_ReadIdentKVX1(ident, &length)) return error;
  link::SessionState& session = link::Session();
  std::copy(ident, ident + 12, session.ident.begin());
  session.ident_length = length;
  session.connected = true;
  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);
  link::LoadStoredOrigins(0);
  if (const int error = link::Imm_ZonesKVX1(255)) return error;
  // The run's and the dashboard's gates ask the door watch.
  return link::Door().watching() ? 0 : link::Door().Start();
}

inline double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kovrane::bench
