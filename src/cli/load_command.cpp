// `kovrane-cli load FILE [--params FILE.qmp]`: the whole loading pipeline as the program runs it
// (conversion, optimisation, listing when the settings ask, the walk), for the machine of
// --params (else the program directory's last good block, else the demo machine), then what the
// load found: frames, the estimated time, the box, the tools, the raw part, the thickness and
// the machining length. Questions are declined and remarks printed, as without an operator.
#include <cstdio>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "cli/cli.h"
#include "cli/controller.h"
#include "files/loading.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "platform/program_dir.h"

namespace kovrane::cli {

int LoadForCommand(const std::string& params_path, const std::string& path,
                   files::LoadedFile* loaded) {
  if (const int exit = UseMachine(params_path)) return exit;
  kernel::Global().initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
  const int result = files::KVX1ChargerFichier(path, files::LoadOptions(), loaded);
  if (result == 0) return kExitOk;
  if (result != -1) PrintFailure(result);  // -1: the load has said why
  return kExitFailed;
}

int RunLoadCommand(Arguments& arguments) {
  const Command& command = *FindCommand("load");
  std::string params_path;
  arguments.TakeOption("--params", &params_path);
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one ISO or TLX file");
  files::LoadedFile loaded;
  if (const int exit = LoadForCommand(params_path, positionals[0], &loaded)) return exit;
  const int repetitions = app::MainView::RepetitionCount();
  std::printf("File: %s\nMachining file: %s\nFrames: %d\nEstimated time: %s\n",
              loaded.path.c_str(), loaded.machining_path.c_str(), loaded.frame_count,
              app::MainView::EstimateText(static_cast<long long>(loaded.pass_estimate_s),
                                          repetitions).c_str());
  const auto& e = loaded.extent;
  if (loaded.frame_count > 0 && e[0] <= e[5]) {
    // The extent is kept as the display has it (Y and Z negated): back to the file's axes.
    std::printf("Moves: X %.3f to %.3f, Y %.3f to %.3f, Z %.3f to %.3f mm\n", e[0], e[5], -e[6],
                -e[1], -e[7], -e[2]);
  }
  if (loaded.has_raw_part) {
    std::printf("Raw part: %.3f x %.3f x %.3f mm, origin %.3f, %.3f, %.3f\n",
                loaded.raw_size_mm[0], loaded.raw_size_mm[1], loaded.raw_size_mm[2],
                loaded.raw_origin_mm[0], loaded.raw_origin_mm[1], loaded.raw_origin_mm[2]);
  }
  std::printf("Thickness: %.3f mm\n", loaded.thickness_mm);
  for (const files::ToolEntry& tool : files::ProgramToolTable().entries()) {
    if (tool.profile < 0) {
      std::printf("Tool %d: no shape\n", tool.number);
    } else {
      std::printf("Tool %d: %s, profile %d, diameter %.3f mm, cutting height %.3f mm\n",
                  tool.number, tool.label.c_str(), tool.profile, tool.diameter_mm,
                  tool.cutting_height_mm);
    }
  }
  std::printf("First tool: %d\nFirst spindle speed: %d rev/min\nMachining length: %.2f m\n",
              loaded.first_tool, loaded.first_spindle_speed, loaded.machining_length_mm / 1000);
  if (!loaded.drawn) std::printf("Tool path not drawn (large file)\n");
  return kExitOk;
}

}  // namespace kovrane::cli
