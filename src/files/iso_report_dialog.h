// The conversion report dialog (dialog 369, `CDlgTraitementTexte`): the report beside the ISO
// text, a click on a report entry showing its ISO line, and the operator's three ways out:
// accept the TLX file as written, give up, or save the corrected ISO text and convert it again.
//
// The behaviour is here; the window (src/gui) implements IsoReportView and forwards its events.
// kovrane-cli has no window: ConsoleIsoReportReviewer answers from its command line instead.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "files/iso_converter.h"

namespace kovrane::files {

enum class DialogResult { kNone, kOk, kCancel };

// The controls of dialog 369. Texts are handed over as the files' bytes (UTF-8 in practice; a
// comment of the ISO program may hold any byte, which the window shows as it can). Lines are
// counted from 0 and separated by "\n".
class IsoReportView {
 public:
  virtual ~IsoReportView() = default;
  virtual void SetReportText(const std::string& text) = 0;  // control 1758, read-only
  virtual void SetIsoText(const std::string& text) = 0;     // control 1759, editable
  virtual std::string IsoText() const = 0;                  // control 1759 as edited
  // Selects ISO line `line` in control 1759 and scrolls it into view (a line past the end
  // selects the last one).
  virtual void SelectIsoLine(int line) = 0;
  virtual void HighlightReportLine(int line) = 0;           // in control 1758
  virtual void Close(DialogResult result) = 0;              // ends the modal dialog
};

class IsoReportDialog {
 public:
  IsoReportDialog(std::string report_path, std::string iso_path);

  // Loads both files into the view's controls (a file that cannot be read leaves its control
  // empty).
  void Attach(IsoReportView* view);

  // The caret moved to line `report_line` of the report: finds the ISO line it names (string
  // 197, " on line ", in that line or up to two lines above) and shows it.
  void OnReportSelectionChanged(int report_line);
  // Button 1760 "Ignore warnings and continue": asks string 193; YES closes with OK.
  void OnIgnoreWarnings();
  // Button 2 "Cancel" (and closing the window).
  void OnCancel();
  // Button 3 "Save ISO file and open it": asks for a file name (string 198's filter, the
  // current ISO path proposed), writes the edited ISO text to it and closes with OK and the
  // "saved" flag. A file that cannot be written shows its error and the dialog stays open.
  void OnSaveIsoAndOpen();

  DialogResult result() const { return result_; }
  bool saved() const { return saved_; }
  const std::string& iso_path() const { return iso_path_; }  // the saved path once saved
  // The converter's decision from how the dialog closed.
  ReportReview Review() const;

 private:
  void End(DialogResult result);

  const std::string report_path_;
  std::string iso_path_;
  std::string report_text_;
  IsoReportView* view_ = nullptr;
  DialogResult result_ = DialogResult::kNone;
  bool saved_ = false;
};

// The ISO line number named by report line `report_line` of `report`: string 197 followed by a
// number, in that line or, failing that, in up to two lines above. Returns false when none of
// them names one; else sets *iso_line (1-based, as reported) and *found_line (the report line
// that names it).
bool FindReportedIsoLine(std::string_view report, int report_line, int* iso_line,
                         int* found_line);

// kovrane-cli's form of the report: accepts the TLX file when told to (--accept-warnings), and
// otherwise declines, after saying on `err` where the report is.
class ConsoleIsoReportReviewer : public IsoReportReviewer {
 public:
  ConsoleIsoReportReviewer(std::FILE* err, bool accept_warnings)
      : err_(err), accept_warnings_(accept_warnings) {}
  ReportReview Review(const IsoConversionSummary& summary) override;

 private:
  std::FILE* const err_;
  const bool accept_warnings_;
};

}  // namespace kovrane::files
