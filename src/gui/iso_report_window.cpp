// The report window: two plain-text editors side by side under their titles, the buttons below.
// The report line that names the ISO line is marked with an extra selection, so that marking it
// never moves the report's caret (which would ask the logic again).
#include "gui/iso_report_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextBlock>

#include "gui/gui_thread.h"

namespace kovrane::gui {
namespace {

constexpr int kReportText = 1758;
constexpr int kIsoText = 1759;
constexpr int kIgnoreButton = 1760;
constexpr int kCancelButton = 2;
constexpr int kSaveButton = 3;
constexpr int kWidth = 1000;
constexpr int kHeight = 600;

// The number goes in unpadded, so 1758 gives "c1758" and 2 gives "c2".
QString ObjectName(int id) { return QStringLiteral("c%1").arg(id); }

QPlainTextEdit* AddText(QWidget* parent, int id, bool read_only) {
  auto* text = new QPlainTextEdit(parent);
  text->setObjectName(ObjectName(id));
  text->setReadOnly(read_only);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);  // one report or program line per row
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Keeps the marked line visible while the other text has the focus.
  QPalette palette = text->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight,
                   palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  text->setPalette(palette);
  return text;
}

// The file's bytes as text: UTF-8 when they are, else one character a byte.
QString Decode(const std::string& bytes, bool* latin1) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  // The call returns a lazy object and the assignment to a QString does the decoding, so
  // hasError() can be asked only after this line.
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  *latin1 = utf8.hasError();
  // Latin-1 maps each byte to the character of the same value, so this second reading cannot fail:
  // a lone byte 0xE9, which is invalid UTF-8, becomes U+00E9, and toLatin1() turns it back into
  // 0xE9.
  if (*latin1) text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

}  // namespace

IsoReportWindow::IsoReportWindow(const std::string& report_path, const std::string& iso_path,
                                 QWidget* parent)
    : QDialog(parent), logic_(report_path, iso_path) {
  setWindowTitle(tr("ISO file conversion report"));
  resize(kWidth, kHeight);

  auto* grid = new QGridLayout(this);
  report_ = AddText(this, kReportText, true);
  iso_ = AddText(this, kIsoText, false);
  grid->addWidget(new QLabel(tr("Report"), this), 0, 0);
  grid->addWidget(new QLabel(tr("ISO file"), this), 0, 1);
  grid->addWidget(report_, 1, 0);
  grid->addWidget(iso_, 1, 1);
  grid->setRowStretch(1, 1);

  auto* buttons = new QHBoxLayout();
  const struct {
    int id;
    const char* text;
    void (files::IsoReportDialog::*handler)();
  } actions[] = {{kIgnoreButton, "Ignore warnings and continue", &files::IsoReportDialog::OnIgnoreWarnings},
                 {kSaveButton, "Save ISO file and open it", &files::IsoReportDialog::OnSaveIsoAndOpen},
                 {kCancelButton, "Cancel", &files::IsoReportDialog::OnCancel}};
  buttons->addStretch(1);
  for (const auto& action : actions) {
    auto* button = new QPushButton(tr(action.text), this);
    button->setObjectName(ObjectName(action.id));
    button->setAutoDefault(false);  // Enter in the ISO text is a new line, not a way out
    // The clicked lambda outlives the local actions array, so it captures its own copy of the
    // member pointer rather than the loop's reference.
    const auto handler = action.handler;
    connect(button, &QPushButton::clicked, this, [this, handler] { (logic_.*handler)(); });
    buttons->addWidget(button);
  }
  grid->addLayout(buttons, 2, 0, 1, 2);

  // The logic reaches the editors through this view's overrides, which use report_ and iso_
  // unchecked, so both must exist by now. The caret signal is connected only afterwards, so that
  // filling the report here is not taken for the operator moving the caret.
  logic_.Attach(this);
  // The signal also fires for moves within one line, so the logic can be told the same line
  // repeatedly. Block numbers count from 0: the caret on the third report line passes 2.
  connect(report_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    logic_.OnReportSelectionChanged(report_->textCursor().blockNumber());
  });
}

// The encoding flag is dropped because the report is read-only and is not turned back into bytes
// here.
void IsoReportWindow::SetReportText(const std::string& text) {
  bool latin1 = false;
  report_->setPlainText(Decode(text, &latin1));
}

// Sets the two flags that IsoText() needs to undo this conversion, so text, encoding and line ends
// have to come from the same load. For example, "G0\r\nG1" is shown as "G0\nG1" with iso_crlf_
// set, and comes back as "G0\r\nG1".
void IsoReportWindow::SetIsoText(const std::string& text) {
  QString shown = Decode(text, &iso_latin1_);
  iso_crlf_ = shown.contains(QLatin1StringView("\r\n"));
  if (iso_crlf_) shown.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
  iso_->setPlainText(shown);
}

std::string IsoReportWindow::IsoText() const {
  QString text = iso_->toPlainText();
  // toPlainText() separates lines with a bare '\n', so the carriage returns are put back while the
  // text is still a QString, before it is encoded.
  if (iso_crlf_) text.replace(QLatin1Char('\n'), QLatin1StringView("\r\n"));
  return (iso_latin1_ ? text.toLatin1() : text.toUtf8()).toStdString();
}

void IsoReportWindow::SelectIsoLine(int line) {
  QTextBlock block = iso_->document()->findBlockByNumber(line);
  if (!block.isValid()) block = iso_->document()->lastBlock();
  QTextCursor cursor(block);
  // The new cursor stands at the start of the block, so keeping the anchor there selects the
  // line's text without its line break.
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  iso_->setTextCursor(cursor);
  iso_->centerCursor();
}

void IsoReportWindow::HighlightReportLine(int line) {
  const QTextBlock block = report_->document()->findBlockByNumber(line);
  // Unlike SelectIsoLine(), a line the report does not have changes nothing, and the previous mark
  // stays.
  if (!block.isValid()) return;
  QTextEdit::ExtraSelection mark;
  mark.cursor = QTextCursor(block);
  mark.format.setBackground(report_->palette().color(QPalette::Active, QPalette::Highlight));
  mark.format.setForeground(report_->palette().color(QPalette::Active, QPalette::HighlightedText));
  // The cursor selects no text; this property is what makes the format cover the whole row.
  mark.format.setProperty(QTextFormat::FullWidthSelection, true);
  // The list replaces the earlier one, so one line at most is marked.
  report_->setExtraSelections({mark});
}

// done() ends exec() without going through reject(), so closing from the logic does not come back
// as another OnCancel().
void IsoReportWindow::Close(files::DialogResult result) {
  done(result == files::DialogResult::kOk ? QDialog::Accepted : QDialog::Rejected);
}

// The base class is not called: the dialog stays open until the logic answers with Close().
void IsoReportWindow::reject() { logic_.OnCancel(); }

QtIsoReportReviewer::QtIsoReportReviewer(QWidget* parent)
    : gui_context_(std::make_unique<QObject>()), parent_(parent) {}

QtIsoReportReviewer::~QtIsoReportReviewer() = default;

files::ReportReview QtIsoReportReviewer::Review(const files::IsoConversionSummary& summary) {
  files::ReportReview review;
  // The lambda writes to a local and reads the summary by reference, so the call must have
  // finished before Review() returns.
  RunOnThreadOf(gui_context_.get(), [&] {
    // Widgets may be touched only on the GUI thread, so the owner is looked up inside the call. If
    // no modal dialog is open and the parent has been destroyed, parent_ is null and the window
    // opens without an owner.
    QWidget* owner = QApplication::activeModalWidget();
    IsoReportWindow window(summary.report_path, summary.iso_path, owner ? owner : parent_.data());
    window.exec();
    // The outcome is copied out while the window, and the logic inside it, still exist.
    review = window.logic().Review();
  });
  return review;
}

}  // namespace kovrane::gui
