// `kovrane-cli render FILE --out PNG [--view V] [--size WxH] [--simulate [--until P]]`:
// a program loaded as the program loads it (an ISO program converted, then optimised when the
// settings ask for it) and its toolpath drawn by the display kernel in one standard view into a
// PNG image; with --simulate, the stock of the raw part cut by the whole program, or by the share
// of its moves that --until gives.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/controller.h"
#include "files/loading.h"
#include "kernel/kernel.h"
#include "kernel/png_file.h"
#include "platform/program_dir.h"

namespace kovrane::cli {
namespace {

constexpr kernel::Kernel::WindowHandle kImageWindow = 1;
constexpr int kLargestSide = 16384;

int Fail(int error) {
  PrintFailure(error);
  return kExitFailed;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  std::int64_t w = 0, h = 0;
  if (!ParseInteger(text.substr(0, x), 16, kLargestSide, &w) ||
      !ParseInteger(text.substr(x + 1), 16, kLargestSide, &h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

int RunRenderCommand(Arguments& arguments) {
  const Command& command = *FindCommand("render");
  std::string view_name = "iso", size_text = "1280x800", out, params_path;
  arguments.TakeOption("--view", &view_name);
  arguments.TakeOption("--size", &size_text);
  arguments.TakeOption("--params", &params_path);
  const bool has_out = arguments.TakeOption("--out", &out);
  const bool simulate = arguments.TakeFlag("--simulate");
  std::string until_text = "100";
  const bool has_until = arguments.TakeOption("--until", &until_text);
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one TLX or ISO file");
  if (!has_out) return UsageError(command, "--out PNG is needed");
  const std::vector<std::string> views = {"top", "side", "front", "iso"};
  const auto view = std::find(views.begin(), views.end(), view_name);
  if (view == views.end()) return UsageError(command, "unknown view: " + view_name);
  std::int64_t until_percent = 0;
  if (!ParseInteger(until_text, 0, 100, &until_percent)) {
    return UsageError(command, "bad --until (a percentage of the moves, 0 to 100): " + until_text);
  }
  if (has_until && !simulate) return UsageError(command, "--until goes with --simulate");
  int width = 0, height = 0;
  if (!ParseSize(size_text, &width, &height)) {
    return UsageError(command, "bad --size (WIDTHxHEIGHT, 16 to 16384 each): " + size_text);
  }
  // The image's window first, so that the load draws into it.
  kernel::Kernel& kernel = kernel::Global();
  kernel.initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
  kernel.setwindow(kImageWindow, width, height, 1);
  files::LoadedFile loaded;
  if (const int exit = LoadForCommand(params_path, positionals[0], &loaded)) return exit;

  kernel.stdview(static_cast<int>(view - views.begin()));
  kernel.fitview(0, 0);
  if (simulate) {
    const int error = kernel.initsimul(0, 0);
    if (error == 1) {
      std::fprintf(stderr, "Nothing to simulate: the program has no moves.\n");
      return kExitFailed;
    }
    if (error != 0) return Fail(error);
    const int links = static_cast<int>(kernel.channel(0).link_count() * until_percent / 100);
    for (int link = 0; link < links; ++link) kernel.simulink(0, link);
  }
  kernel.redraw();
  if (const int error = kernel::WritePng(*kernel.image(), out)) return Fail(error);
  std::printf("Moves: %d\nView: %s\nImage: %dx%d%s\nWritten: %s\n", kernel.channel(0).link_count(),
              view_name.c_str(), width, height, simulate ? " (simulated stock)" : "", out.c_str());
  return kExitOk;
}

}  // namespace kovrane::cli
