// The report dialog's behaviour and the command line's form of it.
#include "files/iso_report_dialog.h"

#include <charconv>
#include <cstdio>
#include <utility>
#include <vector>

#include "files/whole_file.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::files {
namespace {

constexpr int kStringContinue = 193;  // "The machine could have an incoherent behavior. ..."
constexpr int kStringOnLine = 197;    // " on line "
constexpr int kStringIsoFilter = 198;  // "Machining file (*.iso)|*.iso||"
constexpr int kLinesAbove = 2;

// A file that cannot be read gives the same empty text as an empty one, so the dialog still opens.
// The bytes are copied as they are, without decoding.
std::string ReadText(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (ReadWholeFile(path, &bytes) != 0) return {};
  return std::string(bytes.begin(), bytes.end());
}


// Line `index` of `text` (lines separated by "\n"); empty past the end.
std::string_view LineOf(std::string_view text, int index) {
  // Skips `index` line feeds, then cuts at the next one. In "a\nb", index 1 starts at 2 and gives
  // "b". The result is a view into `text`, so it must not outlive it.
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) return {};
    start = feed + 1;
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

bool FindReportedIsoLine(std::string_view report, int report_line, int* iso_line,
                         int* found_line) {
  const std::string marker = shell::LoadString(kStringOnLine);
  // An empty marker would be found at the start of every line, so a missing string ends the search
  // here.
  if (marker.empty() || report_line < 0) return false;
  for (int line = report_line; line >= 0 && line >= report_line - kLinesAbove; --line) {
    const std::string_view text = LineOf(report, line);
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) continue;
    const char* const digits = text.data() + at + marker.size();
    int number = 0;
    const auto [end, error] = std::from_chars(digits, text.data() + text.size(), number);
    // A marker without a number right after it, or with one too large for an int, does not end the
    // search: the line above is tried next.
    if (error != std::errc() || end == digits) continue;
    *iso_line = number;
    *found_line = line;
    return true;
  }
  return false;
}

IsoReportDialog::IsoReportDialog(std::string report_path, std::string iso_path)
    : report_path_(std::move(report_path)), iso_path_(std::move(iso_path)) {}

// The report text is kept because each caret move searches it again. The ISO text is not: the
// operator edits it in the view, and saving reads it back from there.
void IsoReportDialog::Attach(IsoReportView* view) {
  view_ = view;
  report_text_ = ReadText(report_path_);
  view_->SetReportText(report_text_);
  view_->SetIsoText(ReadText(iso_path_));
}

void IsoReportDialog::OnReportSelectionChanged(int report_line) {
  int iso_line = 0;
  int found_line = 0;
  if (!view_ || !FindReportedIsoLine(report_text_, report_line, &iso_line, &found_line)) return;
  view_->HighlightReportLine(found_line);
  // The report counts ISO lines from 1 and the view from 0, so 12 selects 11; 0 or less selects
  // the first line.
  view_->SelectIsoLine(iso_line > 0 ? iso_line - 1 : 0);
}

void IsoReportDialog::OnIgnoreWarnings() {
  if (shell::MessageBox(shell::LoadString(kStringContinue), platform::MessageButtons::kYesNo,
                        platform::MessageIcon::kQuestion) == platform::MessageAnswer::kYes) {
    End(DialogResult::kOk);
  }
}

void IsoReportDialog::OnCancel() { End(DialogResult::kCancel); }

void IsoReportDialog::OnSaveIsoAndOpen() {
  if (!view_) return;
  platform::FileRequest request;
  request.initial_path = iso_path_;
  request.filters = platform::ParseFilters(shell::LoadString(kStringIsoFilter));
  request.default_extension = "iso";
  std::string path;
  if (!platform::Ui().ChooseFileToSave(request, &path)) return;

  const std::string text = view_->IsoText();
  int error = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) error = err::kFileWrite;
    // Buffered bytes may reach the disk only at the close, so a failing close is a write error
    // too. The file is closed even after a short write.
    if (std::fclose(file) != 0 && error == 0) error = err::kFileWrite;
  } else {
    error = err::kFileCannotOpenOrCreate;
  }
  if (error != 0) {
    shell::TexteErreur(error, /*show=*/true);
    return;
  }
  // The path and the flag are set before End, which closes the view, so that Review describes the
  // saved file. After a failed write neither has changed.
  iso_path_ = path;
  saved_ = true;
  End(DialogResult::kOk);
}

ReportReview IsoReportDialog::Review() const {
  ReportReview review;
  // Cancelled or not yet closed, the dialog gives the default decision of ReportReview.
  if (result_ != DialogResult::kOk) return review;
  review.decision = saved_ ? ReportDecision::kConvertSaved : ReportDecision::kAccept;
  if (saved_) review.saved_iso_path = iso_path_;
  return review;
}

void IsoReportDialog::End(DialogResult result) {
  // Stored before the view closes, so that code run by Close already sees the result.
  result_ = result;
  if (view_) view_->Close(result);
}

ReportReview ConsoleIsoReportReviewer::Review(const IsoConversionSummary& summary) {
  ReportReview review;
  if (accept_warnings_) {
    review.decision = ReportDecision::kAccept;
    return review;
  }
  std::fprintf(err_,
               "The report %s holds %lld remark(s) and %lld error(s); --accept-warnings keeps "
               "the TLX file as written.\n",
               summary.report_path.c_str(), static_cast<long long>(summary.remarks),
               static_cast<long long>(summary.errors));
  return review;
}

}  // namespace kovrane::files
