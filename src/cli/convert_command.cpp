// `kovrane-cli convert IN.iso OUT.tlx [--scale PERCENT] [--report PATH] [--accept-warnings]`:
// the ISO to TLX conversion as loading runs it, with the report dialog in its console form.
// Prints the report's summary and the TLX path. A report with remarks or errors is accepted
// only with --accept-warnings; otherwise the conversion is refused (error 389), the TLX file
// staying as written.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "files/iso_converter.h"
#include "files/iso_report_dialog.h"
#include "shell/error_text.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::cli {
namespace {

constexpr int kConversionIndication = 558;  // "Conversion of the ISO file..."
constexpr int kStringSummary = 192;  // "\nISO Conversion -> TLX : %i Quote(s), %i error(s).\n"

}  // namespace

int RunConvertCommand(Arguments& arguments) {
  const Command& command = *FindCommand("convert");
  std::string scale_text;
  const bool scale_given = arguments.TakeOption("--scale", &scale_text);
  files::IsoConversionOptions options;
  arguments.TakeOption("--report", &options.report_path);
  const bool accept_warnings = arguments.TakeFlag("--accept-warnings");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 2) return UsageError(command, "expected an ISO file and a TLX file");
  if (scale_given) {
    std::int64_t percent = 0;
    if (!ParseInteger(scale_text, 1, 1000000, &percent)) {
      return UsageError(command, "bad value for --scale: " + scale_text);
    }
    options.scale_factor = static_cast<float>(percent) / 100.0f;
  } else {
    options.scale_factor = files::IsoScaleFactorSetting();
  }
  files::ConsoleIsoReportReviewer reviewer(stderr, accept_warnings);
  options.reviewer = &reviewer;

  files::IsoConversionSummary summary;
  shell::ChangeIndication(kConversionIndication);
  shell::WaitBarStart();
  const int result = files::ConvertIsoToTlx(positionals[0], positionals[1], options, &summary);
  shell::WaitBarStop();
  shell::DeleterBarrePatientez();

  if (summary.lines > 0) {
    std::string text = shell::FormatString(kStringSummary, {summary.remarks, summary.errors});
    if (!text.empty() && text.front() == '\n') text.erase(0, 1);
    std::printf("%s", text.c_str());
  }
  if (result != 0) {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(result).c_str());
    return kExitFailed;
  }
  std::printf("%s\n", positionals[1].c_str());
  return kExitOk;
}

}  // namespace kovrane::cli
