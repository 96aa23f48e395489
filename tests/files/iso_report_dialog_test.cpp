// The conversion report dialog's behaviour through a scripted view: the look-up of the ISO line
// named by a report line, the three buttons, and a correction saved from the dialog converted
// again by the converter.
#include "files/iso_report_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"

namespace kovrane::files {
namespace {

const std::string kReport =
    "ISO Conversion  -> TLX of the file /x.iso :\n"                  // 0
    "\n"                                                            // 1
    "Quote on line 3 : S0\n"                                        // 2
    "  --> Spindle Speed 0 tr/min unexpected.\n"                    // 3
    "\n"                                                            // 4
    "ERROR ---- ERROR ---- ERROR in the line 5 : G1Q\n"             // 5
    "  --> For the command : 'Q' of block 'G1Q' : Command not used.\n"  // 6
    "\n"                                                            // 7
    "Quote on line 12 : (IT SAYS on line 99)F2\n"                   // 8
    "  --> Two successive speed.\n";                                // 9

TEST(FindReportedIsoLineTest, LooksInTheLineAndUpToTwoAbove) {
  struct Case {
    int selected;
    bool found;
    int iso_line, found_line;
  };
  const Case cases[] = {
      {2, true, 3, 2},   {3, true, 3, 2},  {4, true, 3, 2},    {5, false, 0, 0},
      {6, false, 0, 0},  {8, true, 12, 8}, {9, true, 12, 8},   {0, false, 0, 0},
      {-1, false, 0, 0}, {10, true, 12, 8}, {40, false, 0, 0},
  };
  for (const Case& c : cases) {
    int iso_line = 0, found_line = 0;
    EXPECT_EQ(FindReportedIsoLine(kReport, c.selected, &iso_line, &found_line), c.found)
        << c.selected;
    // The two outputs are compared after a successful look-up alone; nothing is required of them
    // when the result is false.
    if (!c.found) continue;
    EXPECT_EQ(iso_line, c.iso_line) << c.selected;
    EXPECT_EQ(found_line, c.found_line) << c.selected;
  }
}

// Stands in for the window: the text setters overwrite, while selections, highlights and closings
// are appended, so a test can check both how often and in what order they came. Assigning `iso`
// directly plays the operator's typing, because IsoText() hands that same string back to the
// dialog.
class FakeView : public IsoReportView {
 public:
  void SetReportText(const std::string& text) override { report = text; }
  void SetIsoText(const std::string& text) override { iso = text; }
  std::string IsoText() const override { return iso; }
  void SelectIsoLine(int line) override { selected_iso_lines.push_back(line); }
  void HighlightReportLine(int line) override { highlighted.push_back(line); }
  void Close(DialogResult result) override { closed.push_back(result); }

  std::string report, iso;
  std::vector<int> selected_iso_lines, highlighted;
  std::vector<DialogResult> closed;
};

class IsoReportDialogTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Write("report.txt", kReport);
    Write("prog.iso", "G0X0\nS0\nG1Q\n");
  }

  std::string Path(const std::string& name) const { return temp_.File(name); }
  void Write(const std::string& name, const std::string& text) {
    test::WriteFileBytes(folder_ / name, text);
  }

  platform::ScriptedUiPort port_;
  // Declared after port_ because it is built from a reference to it; members are destroyed in
  // reverse order, so the scope ends while the port still exists.
  platform::ScopedUi scoped_{port_};
  FakeView view_;
};

TEST_F(IsoReportDialogTest, ShowsBothFilesAndTheLineAReportEntryNames) {
  IsoReportDialog dialog(Path("report.txt"), Path("prog.iso"));
  dialog.Attach(&view_);
  EXPECT_EQ(view_.report, kReport);
  EXPECT_EQ(view_.iso, "G0X0\nS0\nG1Q\n");

  dialog.OnReportSelectionChanged(3);  // the message line under "Quote on line 3"
  dialog.OnReportSelectionChanged(6);  // names no line: nothing moves
  EXPECT_EQ(view_.highlighted, std::vector<int>{2});
  EXPECT_EQ(view_.selected_iso_lines, std::vector<int>{2});
  EXPECT_TRUE(view_.closed.empty());
}

TEST_F(IsoReportDialogTest, IgnoreWarningsAsksFirst) {
  IsoReportDialog dialog(Path("report.txt"), Path("prog.iso"));
  dialog.Attach(&view_);
  // Answers are used in the order queued: No meets the first press and leaves the dialog open, Yes
  // meets the second and closes it.
  port_.QueueAnswer(platform::MessageAnswer::kNo);
  port_.QueueAnswer(platform::MessageAnswer::kYes);
  dialog.OnIgnoreWarnings();
  EXPECT_TRUE(view_.closed.empty());
  dialog.OnIgnoreWarnings();
  EXPECT_EQ(view_.closed, std::vector<DialogResult>{DialogResult::kOk});
  EXPECT_EQ(dialog.Review().decision, ReportDecision::kAccept);

  // The refused press and the accepted one each put the question, hence two messages.
  const auto messages = port_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text,
            "The machine could have an incoherent behavior. \n\nDo you really want to continue?");
  EXPECT_EQ(messages[0].buttons, platform::MessageButtons::kYesNo);
}

TEST_F(IsoReportDialogTest, CancelGivesUp) {
  IsoReportDialog dialog(Path("report.txt"), Path("prog.iso"));
  dialog.Attach(&view_);
  dialog.OnCancel();
  EXPECT_EQ(view_.closed, std::vector<DialogResult>{DialogResult::kCancel});
  EXPECT_EQ(dialog.Review().decision, ReportDecision::kCancel);
}

TEST_F(IsoReportDialogTest, SaveWritesTheEditedText) {
  IsoReportDialog dialog(Path("report.txt"), Path("prog.iso"));
  dialog.Attach(&view_);
  view_.iso = "G0X0\nS100\n";

  dialog.OnSaveIsoAndOpen();  // the chooser is cancelled: nothing happens
  EXPECT_TRUE(view_.closed.empty());

  port_.QueueFile(Path("no/such/folder/fixed.iso"));  // cannot be written: said, dialog stays
  dialog.OnSaveIsoAndOpen();
  EXPECT_TRUE(view_.closed.empty());
  // The count of one also shows that the cancelled chooser before it reported nothing.
  ASSERT_EQ(port_.messages().size(), 1u);
  EXPECT_EQ(port_.messages()[0].text, "Error N 221: The file cannot be opened or created.");

  port_.QueueFile(Path("fixed.iso"));
  dialog.OnSaveIsoAndOpen();
  EXPECT_EQ(view_.closed, std::vector<DialogResult>{DialogResult::kOk});
  EXPECT_EQ(test::ReadFileBytes(Path("fixed.iso")), "G0X0\nS100\n");
  EXPECT_TRUE(dialog.saved());
  // Review() is read after the dialog has closed; the decision and the saved path together tell
  // the converter which file to take next.
  const ReportReview review = dialog.Review();
  EXPECT_EQ(review.decision, ReportDecision::kConvertSaved);
  EXPECT_EQ(review.saved_iso_path, Path("fixed.iso"));
}

// The converter shows the dialog; the operator corrects the line and saves; the saved file is
// converted again and its clean report needs no review.
TEST_F(IsoReportDialogTest, SavedCorrectionIsConvertedAgain) {
  // Runs a whole dialog inside the converter's call to Review(), with its own view. The results
  // are copied to members because the dialog and the view are gone when the call returns.
  class DialogReviewer : public IsoReportReviewer {
   public:
    ReportReview Review(const IsoConversionSummary& summary) override {
      ++shown;
      IsoReportDialog dialog(summary.report_path, summary.iso_path);
      FakeView view;
      dialog.Attach(&view);
      dialog.OnReportSelectionChanged(2);
      selected = view.selected_iso_lines;
      view.iso = "G0X1\n";
      dialog.OnSaveIsoAndOpen();
      return dialog.Review();
    }
    int shown = 0;
    std::vector<int> selected;
  };

  DialogReviewer reviewer;
  // The file choice must be queued before the conversion starts, since the dialog opens and saves
  // within ConvertIsoToTlx.
  port_.QueueFile(Path("fixed.iso"));
  IsoConversionOptions options;
  options.report_path = Path("conversion.txt");
  options.reviewer = &reviewer;
  Write("bad.iso", "G0X1Q\n");
  IsoConversionSummary summary;
  // The result is 0 although the first pass reported an error, because the outcome is that of the
  // corrected file.
  EXPECT_EQ(ConvertIsoToTlx(Path("bad.iso"), Path("out.tlx"), options, &summary), 0);
  EXPECT_EQ(reviewer.shown, 1);
  EXPECT_EQ(reviewer.selected, std::vector<int>{});  // errors say " in the line "
  EXPECT_EQ(summary.iso_path, Path("fixed.iso"));
  // The length of 7 is needed because the data contains zero bytes: built from the pointer alone,
  // the string would stop at the first byte and be empty.
  EXPECT_EQ(test::ReadFileBytes(Path("out.tlx")), std::string("\x00\x40\x00\x00\x80\x3F\x08", 7));
}

TEST(ConsoleIsoReportReviewerTest, AcceptsOnlyWhenTold) {
  IsoConversionSummary summary;
  summary.report_path = "/p/RapportConversionIsoTlx.txt";
  summary.remarks = 2;
  summary.errors = 1;
  char* text = nullptr;
  std::size_t size = 0;
  // Both reviewers write to this one memory stream, so the comparison below also proves that the
  // two reviews together print a single message.
  std::FILE* err = open_memstream(&text, &size);
  ConsoleIsoReportReviewer accepting(err, true);
  ConsoleIsoReportReviewer refusing(err, false);
  EXPECT_EQ(accepting.Review(summary).decision, ReportDecision::kAccept);
  EXPECT_EQ(refusing.Review(summary).decision, ReportDecision::kCancel);
  // The buffer and its size are sure to be up to date only after a flush or a close, so the stream
  // is closed before they are read. The buffer then belongs to the caller, who frees it.
  std::fclose(err);
  EXPECT_EQ(std::string(text, size),
            "The report /p/RapportConversionIsoTlx.txt holds 2 remark(s) and 1 error(s); "
            "--accept-warnings keeps the TLX file as written.\n");
  std::free(text);
}

}  // namespace
}  // namespace kovrane::files
