// The report window wired to its logic: both files shown, a caret move in the report selecting
// the ISO line it names, the three ways out, and the reviewer the program installs running the
// window modally and handing the converter the operator's decision.
#include "gui/iso_report_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include "modal_robot.h"
#include "platform/scripted_ui_port.h"
#include "support/temp_folder.h"

namespace kovrane::gui {
namespace {

const std::string kReport =
    "ISO Conversion  -> TLX of the file /x.iso :\n"  // 0
    "\n"                                            // 1
    "Quote on line 3 : S0\n"                        // 2
    "  --> Spindle Speed 0 tr/min unexpected.\n";   // 3
// The line ends are CR LF on purpose: the editor shows plain line feeds, so the tests can tell
// whether the original ends are restored on saving.
const std::string kIso = "%\r\nG0X0Y0\r\nS0\r\nG1X10F100\r\nM30\r\n";

class IsoReportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileBytes(report_path_, kReport);
    test::WriteFileBytes(iso_path_, kIso);
  }

  // Returns null without a failure when the number is unknown, so a test has to check the result
  // itself where that matters.
  static QPlainTextEdit* Text(const QWidget& window, int id) {
    return window.findChild<QPlainTextEdit*>(QStringLiteral("c%1").arg(id));
  }
  static QPushButton* Button(const QWidget& window, int id) {
    return window.findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
  }

  // The order of these members counts. The paths are built from folder_, and scoped_ takes ui_, so
  // each must come after what it uses; destruction in reverse order then ends scoped_ while ui_
  // still exists.
  test::TempFolder folder_;
  const std::string report_path_ = folder_.File("report.txt");
  const std::string iso_path_ = folder_.File("part.iso");
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

TEST_F(IsoReportWindowTest, ShowsBothFilesAndTheIsoLineAReportLineNames) {
  IsoReportWindow window(report_path_, iso_path_);
  window.show();
  QPlainTextEdit* report = Text(window, 1758);
  QPlainTextEdit* iso = Text(window, 1759);
  ASSERT_NE(report, nullptr);
  ASSERT_NE(iso, nullptr);
  EXPECT_TRUE(report->isReadOnly());
  EXPECT_FALSE(iso->isReadOnly());
  EXPECT_EQ(report->toPlainText().toStdString(), kReport);
  EXPECT_EQ(iso->toPlainText(), "%\nG0X0Y0\nS0\nG1X10F100\nM30\n");
  // Either answer will do: font() tells what was asked for, QFontInfo what the platform really
  // found, and the two can differ where few fonts are installed.
  EXPECT_TRUE(report->font().fixedPitch() || QFontInfo(report->font()).fixedPitch());

  // The caret on the message under "Quote on line 3": ISO line 3 selected, the quote marked.
  QTextCursor caret(report->document()->findBlockByNumber(3));
  // Moving the caret from code emits the same cursorPositionChanged signal as a click or an arrow
  // key, so the window reacts as it would for the operator.
  report->setTextCursor(caret);
  EXPECT_EQ(iso->textCursor().selectedText(), "S0");
  EXPECT_EQ(iso->textCursor().block().blockNumber(), 2);
  // Fatal, because the next line indexes the first selection.
  ASSERT_EQ(report->extraSelections().size(), 1);
  EXPECT_EQ(report->extraSelections()[0].cursor.block().blockNumber(), 2);

  // The bytes given back for saving are the file's, line ends included.
  EXPECT_EQ(window.IsoText(), kIso);
}

TEST_F(IsoReportWindowTest, IgnoreClosesWithOkOnYesOnly) {
  // Each answer gets a new window, since Yes closes it. After No it must stay open with no result,
  // as if the button had not been pressed.
  for (const auto answer : {platform::MessageAnswer::kNo, platform::MessageAnswer::kYes}) {
    IsoReportWindow window(report_path_, iso_path_);
    window.show();
    // Queued before the click, because the question is asked and answered while the click is being
    // handled.
    ui_.QueueAnswer(answer);
    QTest::mouseClick(Button(window, 1760), Qt::LeftButton);
    const bool yes = answer == platform::MessageAnswer::kYes;
    EXPECT_EQ(window.isVisible(), !yes);
    EXPECT_EQ(window.logic().result(), yes ? files::DialogResult::kOk : files::DialogResult::kNone);
    if (yes) {
      EXPECT_EQ(window.result(), QDialog::Accepted);
      EXPECT_EQ(window.logic().Review().decision, files::ReportDecision::kAccept);
    }
  }
  // ui_ belongs to the fixture and keeps its messages over both rounds: one question per window
  // makes two.
  ASSERT_EQ(ui_.messages().size(), 2);
  EXPECT_EQ(ui_.messages()[0].text,
            "The machine could have an incoherent behavior. \n\nDo you really want to continue?");
}

TEST_F(IsoReportWindowTest, CancelAndEscapeDecline) {
  for (const bool escape : {false, true}) {
    IsoReportWindow window(report_path_, iso_path_);
    window.show();
    if (escape) {
      QTest::keyClick(&window, Qt::Key_Escape);
    } else {
      QTest::mouseClick(Button(window, 2), Qt::LeftButton);
    }
    EXPECT_FALSE(window.isVisible()) << escape;
    EXPECT_EQ(window.logic().result(), files::DialogResult::kCancel) << escape;
    EXPECT_EQ(window.logic().Review().decision, files::ReportDecision::kCancel) << escape;
  }
}

TEST_F(IsoReportWindowTest, ReviewerRunsTheWindowAndSavesTheEditedIso) {
  const std::string saved_path = folder_.File("corrected.iso");
  // The file name has to be waiting before button 3 is clicked, as the save asks for it during
  // that click.
  ui_.QueueFile(saved_path);
  ModalRobot robot({[](QWidget* modal) {
    auto* window = qobject_cast<IsoReportWindow*>(modal);
    if (!window) return false;
    QPlainTextEdit* iso = Text(*window, 1759);
    // Block 2 is selected from its start to its end, without the line break, so the insertion
    // replaces "S0" alone. The number of lines stays the same and the saved file differs from kIso
    // in that one line.
    QTextCursor line(iso->document()->findBlockByNumber(2));
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.insertText(QStringLiteral("S12000"));
    QTest::mouseClick(Button(*window, 3), Qt::LeftButton);
    return true;
  }});
  QtIsoReportReviewer reviewer;
  files::IsoConversionSummary summary;
  summary.report_path = report_path_;
  summary.iso_path = iso_path_;
  summary.remarks = 1;
  // Filled on the worker through the reference capture, and read only after RunOnWorker has
  // returned.
  files::ReportReview review;
  // From a worker, as a conversion in the loading pipeline asks.
  RunOnWorker([&] { review = reviewer.Review(summary); });
  EXPECT_TRUE(robot.finished());
  EXPECT_EQ(robot.unexpected(), 0);
  EXPECT_EQ(review.decision, files::ReportDecision::kConvertSaved);
  EXPECT_EQ(review.saved_iso_path, saved_path);
  EXPECT_EQ(test::ReadFileBytes(saved_path), "%\r\nG0X0Y0\r\nS12000\r\nG1X10F100\r\nM30\r\n");
  // The correction goes to the new file; the ISO file the window was opened on keeps its bytes.
  EXPECT_EQ(test::ReadFileBytes(iso_path_), kIso);
}

}  // namespace
}  // namespace kovrane::gui
