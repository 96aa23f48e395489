// The ISO to TLX converter as the loading pipeline calls it: an ISO program (G-code text) in, a
// TLX file and the conversion report "RapportConversionIsoTlx.txt" out. When the report holds a
// remark or an error, the operator reviews it (the report dialog in the program, a flag on the
// command line) and accepts the TLX file as written, gives up, or saves a corrected ISO text,
// which is then converted again from a fresh state with a new report.
//
//   files::IsoConversionOptions options;
//   options.scale_factor = files::IsoScaleFactorSetting();
//   const int result = files::ConvertIsoToTlx(iso_path, program_dir + "TlxFile.tlx", options);
//
// One conversion at a time, on the thread that owns the wait bar (the caller shows it and
// starts its progress bar; the converter sends the percentage).
#pragma once

#include <cstdint>
#include <string>

namespace kovrane::files {

inline constexpr const char* kIsoReportFileName = "RapportConversionIsoTlx.txt";
inline constexpr const char* kConvertedTlxFileName = "TlxFile.tlx";

// What a finished conversion produced; the report's summary.
struct IsoConversionSummary {
  std::string iso_path;     // the ISO file converted (the saved one after a correction)
  std::string tlx_path;
  std::string report_path;
  std::int64_t lines = 0;   // lines read, the end of the file included
  std::int64_t remarks = 0;
  std::int64_t errors = 0;
};

// The operator's decision on a report that holds remarks or errors.
enum class ReportDecision {
  kCancel,          // give up: the conversion returns 389
  kAccept,          // "Ignore warnings and continue": the TLX file as written
  kConvertSaved,    // "Save ISO file and open it": convert the saved file again
};

struct ReportReview {
  ReportDecision decision = ReportDecision::kCancel;
  std::string saved_iso_path;  // with kConvertSaved
};

// Shows the report to the operator (dialog 369 in the program, a console form in kovrane-cli).
class IsoReportReviewer {
 public:
  virtual ~IsoReportReviewer() = default;
  virtual ReportReview Review(const IsoConversionSummary& summary) = 0;
};

// The reviewer of the process (the program installs its report dialog). Not owned; nullptr
// restores the default, which declines as an unattended run must. Returns the previous one.
IsoReportReviewer* SetIsoReportReviewer(IsoReportReviewer* reviewer);

struct IsoConversionOptions {
  float scale_factor = 1.0f;  // every coordinate written is multiplied by it
  std::string report_path;    // empty: kIsoReportFileName in the program directory
  IsoReportReviewer* reviewer = nullptr;  // nullptr: the process's (SetIsoReportReviewer)
};

// The scale factor of the settings: "PourcentageFacteurEchelle" of
// "PreferenceKVX3\ConversionIsoPcp", in per cent, divided by 100.
float IsoScaleFactorSetting();

// Converts the ISO file into the TLX file (replacing it) and writes the report. The units at
// the start come from the setting "ModeMetrique" of "Settings".
//
// Returns 0 when the TLX file is converted and, if the report holds remarks or errors, the
// operator accepted it; 389 when the operator refused, or when an error stopped the conversion
// (a TLX or report write, a text too long for one command: the message 188 with the error's
// text has been shown, and the TLX file is incomplete); 236 when the ISO file is not found;
// 221 when a file cannot be opened or created (nothing has been converted). *summary (optional)
// describes the last conversion that ran to its end.
int ConvertIsoToTlx(const std::string& iso_path, const std::string& tlx_path,
                    const IsoConversionOptions& options, IsoConversionSummary* summary = nullptr);

// As the loading pipeline calls it: the default report and the process's reviewer.
int ConvertIsoToTlx(const std::string& iso_path, const std::string& tlx_path, float scale_factor);

}  // namespace kovrane::files
