// `kovrane-cli render FILE --out PNG [--view V] [--size WxH] [--simulate] [--params FILE.qmp]`:
// the toolpath of a TLX or ISO program drawn by the display kernel as loading draws it (an ISO
// program converted, then optimised when the settings ask for it), in one standard view, into a
// PNG image; with --simulate, the stock of the raw part cut by the whole program.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "config/settings.h"
#include "files/iso_converter.h"
#include "files/iso_report_dialog.h"
#include "files/optimiser.h"
#include "files/toolpath_drawing.h"
#include "files/whole_file.h"
#include "kernel/kernel.h"
#include "kernel/png_file.h"
#include "platform/program_dir.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::cli {
namespace {

constexpr int kStringWrongExtension = 557;
constexpr int kConversionIndication = 558;
constexpr kernel::Kernel::WindowHandle kImageWindow = 1;
constexpr int kLargestSide = 16384;

int Fail(int error) {
  std::fprintf(stderr, "%s\n", shell::TexteErreur(error).c_str());
  return kExitFailed;
}

// A folder of its own for the converted and optimised files, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrane-render-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The TLX program to draw: the file itself, or what converting and optimising made of it.
int PrepareProgram(const std::string& path, const std::string& params_path,
                   const ScratchFolder& scratch, std::string* program) {
  std::string extension = path.size() >= 3 ? path.substr(path.size() - 3) : "";
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != "iso" && extension != "tlx") {
    std::fprintf(stderr, "%s\n", shell::FormatString(kStringWrongExtension, {path}).c_str());
    return kExitFailed;
  }
  *program = path;
  if (scratch.path().empty()) return Fail(err::kInternal);
  if (extension == "iso") {
    files::ConsoleIsoReportReviewer reviewer(stderr, true);  // drawing only: remarks are shown
    files::IsoConversionOptions options;
    options.scale_factor = files::IsoScaleFactorSetting();
    options.reviewer = &reviewer;
    options.report_path = scratch.path() + "/report.txt";
    shell::ChangeIndication(kConversionIndication);
    const int result = files::ConvertIsoToTlx(path, scratch.path() + "/TlxFile.tlx", options);
    shell::DeleterBarrePatientez();
    if (result != 0) return Fail(result);
    *program = scratch.path() + "/TlxFile.tlx";
  }
  if (config::ReadIntOr(config::settings::kOptimiserActif, 1) != 0) {
    const std::string optimised = scratch.path() + "/" + files::kOptimisedFile;
    files::OptimiserReport report;
    if (const int exit = OptimiseProgram(*program, optimised, params_path, &report)) return exit;
    *program = optimised;
  }
  return kExitOk;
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
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one TLX or ISO file");
  if (!has_out) return UsageError(command, "--out PNG is needed");
  const std::vector<std::string> views = {"top", "side", "front", "iso"};
  const auto view = std::find(views.begin(), views.end(), view_name);
  if (view == views.end()) return UsageError(command, "unknown view: " + view_name);
  int width = 0, height = 0;
  if (!ParseSize(size_text, &width, &height)) {
    return UsageError(command, "bad --size (WIDTHxHEIGHT, 16 to 16384 each): " + size_text);
  }

  ScratchFolder scratch;
  std::string program;
  if (const int exit = PrepareProgram(positionals[0], params_path, scratch, &program)) return exit;
  std::vector<std::uint8_t> bytes;
  if (const int error = files::ReadWholeFile(program, &bytes)) return Fail(error);

  kernel::Kernel kernel;
  kernel.initgraph(0, 0, 0, 20, platform::ProgramDirectory() + "Simulation/Velmo.dat");
  kernel.setwindow(kImageWindow, width, height, 1);
  files::ToolpathDrawing drawing(kernel);
  drawing.Clear();
  drawing.Begin();
  std::optional<tlx::RawPartDefinition> raw_part;
  const int walked = files::DrawTlxProgram(bytes, &drawing, &raw_part);
  std::array<double, 6> extent{};
  if (walked == 0 && (raw_part || drawing.Extent(&extent))) {
    drawing.Finish(raw_part ? files::RawPartBox(*raw_part) : files::PathBox(extent));
  }
  drawing.End();
  if (walked != 0) return Fail(walked);

  kernel.stdview(static_cast<int>(view - views.begin()));
  kernel.fitview(0, 0);
  if (simulate) {
    const int error = kernel.initsimul(0, 0);
    if (error == 1) {
      std::fprintf(stderr, "Nothing to simulate: the program has no moves.\n");
      return kExitFailed;
    }
    if (error != 0) return Fail(error);
    const int links = kernel.channel(0).link_count();
    for (int link = 0; link < links; ++link) kernel.simulink(0, link);
  }
  kernel.redraw();
  if (const int error = kernel::WritePng(*kernel.image(), out)) return Fail(error);
  std::printf("Moves: %lld\nView: %s\nImage: %dx%d%s\nWritten: %s\n", drawing.moves(),
              view_name.c_str(), width, height, simulate ? " (simulated stock)" : "", out.c_str());
  return kExitOk;
}

}  // namespace kovrane::cli
