// The conversion report window (dialog 369): the Qt view of files::IsoReportDialog. The report
// (1758, read-only) beside the ISO text (1759, editable), both in a monospace font; moving the
// caret in the report shows the ISO line it names; buttons 1760 "Ignore warnings and continue",
// 2 "Cancel" and 3 "Save ISO file and open it" go to the logic, which decides when it closes.
//
// QtIsoReportReviewer is what the program installs with files::SetIsoReportReviewer: each
// conversion with remarks runs the window modally, on the GUI thread whatever thread converts.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

#include "files/iso_converter.h"
#include "files/iso_report_dialog.h"

class QPlainTextEdit;

namespace kovrane::gui {

class IsoReportWindow : public QDialog, public files::IsoReportView {
  Q_OBJECT

 public:
  // Built already filled from both files: exec() it, or show() it without a modal loop.
  IsoReportWindow(const std::string& report_path, const std::string& iso_path,
                  QWidget* parent = nullptr);

  files::IsoReportDialog& logic() { return logic_; }

  // files::IsoReportView
  void SetReportText(const std::string& text) override;
  void SetIsoText(const std::string& text) override;
  std::string IsoText() const override;
  void SelectIsoLine(int line) override;
  void HighlightReportLine(int line) override;
  void Close(files::DialogResult result) override;

  // Escape and the window's close button are the Cancel button.
  void reject() override;

 private:
  QPlainTextEdit* report_ = nullptr;
  QPlainTextEdit* iso_ = nullptr;
  // How the ISO file's bytes became text, so that saving gives back the same bytes for the
  // lines the operator did not touch.
  bool iso_latin1_ = false;
  bool iso_crlf_ = false;
  files::IsoReportDialog logic_;
};

class QtIsoReportReviewer : public files::IsoReportReviewer {
 public:
  // Construct on the GUI thread. `parent`: the window the dialog opens over when no modal
  // dialog is in front (not owned; may go before the reviewer).
  explicit QtIsoReportReviewer(QWidget* parent = nullptr);
  ~QtIsoReportReviewer() override;

  void SetParentWindow(QWidget* parent) { parent_ = parent; }

  files::ReportReview Review(const files::IsoConversionSummary& summary) override;

 private:
  std::unique_ptr<QObject> gui_context_;  // lives on the GUI thread; receives the queued calls
  QPointer<QWidget> parent_;
};

}  // namespace kovrane::gui
