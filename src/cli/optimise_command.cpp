// `kovrane-cli optimise IN.tlx OUT.tlx [--params FILE.qmp]`: the speed optimiser as loading runs
// it, with the corrections the settings ask for. The machine is the one of --params, else the
// program directory's last good block, else the demo machine, so that a program can be
// optimised without a controller. Prints what was read and written and the machining time.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "config/machine_params.h"
#include "config/settings.h"
#include "files/optimiser.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "shell/error_text.h"
#include "shell/wait_bar.h"
#include "sim/kvx3_default_machine.h"

namespace kovrane::cli {
namespace {

constexpr int kOptimiserIndication = 560;  // "Optimization of the speeds..."

// The block in controller units: the named file, the last good one when there is one (a broken
// one is refused, not passed over), or the demo machine. `*path` names the file read.
int MachineBlock(std::string* path, config::MachineParams* block) {
  if (path->empty()) {
    const std::string last = platform::ProgramDirectory() + config::kLastMachineFile;
    if (!std::filesystem::exists(last)) {
      const sim::ParameterBlock demo = sim::DefaultMachineBlock();
      std::copy(demo.begin(), demo.end(), block->bytes.begin());
      return 0;
    }
    *path = last;
  }
  if (const int error = config::ReadParameterFile(*path, false, block)) return error;
  return config::CheckUsableBlock(*block);
}

int Fail(int error, const std::string& what = "") {
  std::fprintf(stderr, "%s%s%s\n", shell::TexteErreur(error).c_str(), what.empty() ? "" : ": ",
               what.c_str());
  return kExitFailed;
}


int OptimiseProgram(const std::string& in, const std::string& out, std::string params_path,
                    files::OptimiserReport* report) {
  config::MachineParams working;
  if (const int error = MachineBlock(&params_path, &working)) return Fail(error, params_path);
  config::ToWorkingUnits(&working);
  const files::PlannerSettings settings = files::ReadPlannerSettings(
      working, config::DeriveSpeeds(working).a_radius_mm, files::ReductionRatioSetting());
  // As the session loads them: Z falls back on the homing position.
  std::array<double, 4> origins{};
  for (int axis = 0; axis < 4; ++axis) {
    origins[axis] = config::ReadRealOr(config::settings::kOriginePieceAxe,
                                       axis == 2 ? working.HomingPosition(2) : 0.0, axis);
  }
  shell::ChangeIndication(kOptimiserIndication);
  const int result = files::Optimise(in, out, settings, origins, report);
  shell::DeleterBarrePatientez();
  return result == 0 ? kExitOk : Fail(result);
}

}  // namespace

int UseMachine(std::string params_path) {
  config::MachineParams working;
  if (const int error = MachineBlock(&params_path, &working)) return Fail(error, params_path);
  config::ToWorkingUnits(&working);
  link::SetSessionParameters(working);
  // As the session loads them: Z falls back on the homing position.
  link::LoadStoredOrigins(working.HomingPosition(2));
  return kExitOk;
}

int RunOptimiseCommand(Arguments& arguments) {
  const Command& command = *FindCommand("optimise");
  std::string params_path;
  arguments.TakeOption("--params", &params_path);
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 2) return UsageError(command, "expected an input and an output file");

  files::OptimiserReport report;
  if (const int exit = OptimiseProgram(positionals[0], positionals[1], params_path, &report)) {
    return exit;
  }

  const long long seconds = std::llround(report.machining_time_s);
  std::printf("Moves read: %lld\nMoves written: %lld\nChains: %lld\nLongest chain: %lld nodes\n"
              "Machining time: %lld h %02lld min %02lld s\n",
              report.moves_in, report.moves_out, report.chains, report.longest_chain,
              seconds / 3600, seconds / 60 % 60, seconds % 60);
  return kExitOk;
}

}  // namespace kovrane::cli
