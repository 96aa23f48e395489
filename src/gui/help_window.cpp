// The help window: a text browser over the guide's resource and a find field under it. Qt's
// Markdown reader names no heading, so the anchors the guide's links point to are added to the
// document once it is read; pictures wider than the window's default are shown scaled down.
#include "gui/help_window.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace kovrane::gui {
namespace {

// Serves in two forms: as it stands it is a path for QFile, and with "qrc" in front it becomes the
// URL qrc:/guide/user-guide.md for the browser.
const QString kGuideResource = QStringLiteral(":/guide/user-guide.md");
constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 760;
constexpr int kMaxImageWidth = 720;  // leaves the default window its margins and scroll bar

// Holds the one help window. The QPointer turns null by itself when the window is destroyed, so
// ShowUserGuide can tell a closed window from an open one.
QPointer<HelpWindow>& OpenWindow() {
  static QPointer<HelpWindow> window;
  return window;
}

// Marks each heading with its anchor; a repeated heading gets "-1", "-2"... as on GitHub.
QSet<QString> AddHeadingAnchors(QTextDocument* document) {
  QHash<QString, int> seen;
  QSet<QString> anchors;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // Level 0 is ordinary text.
    if (block.blockFormat().headingLevel() == 0) continue;
    QString anchor = HeadingAnchor(block.text());
    // The count is kept under the plain anchor and read before it is raised: the first "Setup"
    // reads 0 and stays "setup", the second reads 1 and becomes "setup-1", the third "setup-2".
    if (const int repeats = seen[anchor]++) anchor += QStringLiteral("-%1").arg(repeats);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorNames({anchor});
    // Merging adds the anchor and leaves the heading's font and size as they were.
    cursor.mergeCharFormat(format);
    anchors.insert(anchor);
  }
  return anchors;
}

void FitImages(QTextDocument* document, const QUrl& base) {
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat image = fragment.charFormat().toImageFormat();
      // Image names in the guide may be relative, so they are resolved against the guide's own
      // URL. A picture that cannot be loaded gives a null image of width 0 and falls under the
      // test below.
      const QImage picture = document->resource(QTextDocument::ImageResource,
                                                base.resolved(QUrl(image.name())))
                                 .value<QImage>();
      if (picture.width() <= kMaxImageWidth) continue;
      image.setWidth(kMaxImageWidth);
      // Keeps the proportions: a picture of 1440 by 900 is shown at 720 by 450. The cast avoids an
      // integer division.
      image.setHeight(static_cast<double>(picture.height()) * kMaxImageWidth / picture.width());
      QTextCursor cursor(document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(image);
    }
  }
}

}  // namespace

// Links in the guide must be spelled by this rule. Spaces are not merged, so "Tools & Speeds (mm)"
// gives "tools--speeds-mm": the "&" and the brackets vanish, and the spaces on both sides of the
// "&" stay as two hyphens.
QString HeadingAnchor(const QString& heading) {
  QString anchor;
  for (const QChar c : heading.toLower()) {
    if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
      anchor += c;
    } else if (c == QLatin1Char(' ')) {
      anchor += QLatin1Char('-');
    }
  }
  return anchor;
}

// Returns an empty string when the resource cannot be opened.
QString UserGuideMarkdown() {
  QFile file(kGuideResource);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      browser_(new QTextBrowser(this)),
      find_(new QLineEdit(this)) {
  setWindowTitle(tr("Kovrane - Operator's guide"));
  browser_->setObjectName(QStringLiteral("guide"));
  // The browser would read the guide again on each link, losing the headings' anchors.
  browser_->setOpenLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QUrl page = url.adjusted(QUrl::RemoveFragment);
    // A link within the guide may arrive as a bare "#setup" or with the guide's full address; both
    // scroll here. Other addresses go to the desktop's handler.
    if (page.isEmpty() || page == browser_->source()) {
      ShowHeading(url.fragment());
    } else {
      QDesktopServices::openUrl(url);
    }
  });
  const QUrl source(QStringLiteral("qrc") + kGuideResource);
  // Sets up the document that the next two calls modify, so it comes first. Setting the source
  // again would build a new document without the anchors and the scaled pictures.
  browser_->setSource(source, QTextDocument::MarkdownResource);
  anchors_ = AddHeadingAnchors(browser_->document());
  FitImages(browser_->document(), source);

  find_->setObjectName(QStringLiteral("find"));
  find_->setPlaceholderText(tr("Find (Enter: next, Shift+F3: previous)"));
  find_->setClearButtonEnabled(true);
  connect(find_, &QLineEdit::returnPressed, this, [this] { Find(false); });
  auto* find_row = new QHBoxLayout();
  auto* label = new QLabel(tr("&Find:"), this);
  label->setBuddy(find_);
  find_row->addWidget(label);
  find_row->addWidget(find_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_, 1);
  layout->addLayout(find_row);

  QSize size(kDefaultWidth, kDefaultHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Limits width and height separately: with 1280 by 720 available the bound is 1152 by 648, and
    // the window opens at 900 by 648.
    size = size.boundedTo(screen->availableSize() * 0.9);
  }
  resize(size);
  browser_->setFocus();
}

// An unknown anchor leaves the view where it is and returns false.
bool HelpWindow::ShowHeading(const QString& anchor) {
  if (!anchors_.contains(anchor)) return false;
  browser_->scrollToAnchor(anchor);
  return true;
}

// Receives the keys that the focused child did not accept. Enter in the find field is handled by
// returnPressed instead.
void HelpWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
  } else if (event->matches(QKeySequence::Find)) {
    find_->setFocus();
    find_->selectAll();
  } else if (event->matches(QKeySequence::FindNext)) {
    Find(false);
  } else if (event->matches(QKeySequence::FindPrevious)) {
    Find(true);
  } else {
    QWidget::keyPressEvent(event);
  }
}

// From the current selection on, going round the end of the guide once.
void HelpWindow::Find(bool backward) {
  const QString text = find_->text();
  if (text.isEmpty()) return;
  const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward
                                                  : QTextDocument::FindFlags();
  bool found = browser_->find(text, flags);
  if (!found) {
    // textCursor() returns a copy, so the move takes effect with setTextCursor. It also drops the
    // selection, and the second search covers the guide from its start, or from its end when going
    // backward.
    QTextCursor cursor = browser_->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    browser_->setTextCursor(cursor);
    found = browser_->find(text, flags);
  }
  find_->setStyleSheet(found ? QString() : QStringLiteral("background: #f4c7c3"));
}

// The parent counts only when a window is created; while one is open, later calls reuse it. An
// empty anchor keeps the reading position. The caller does not own the result, which dies when the
// user closes the window.
HelpWindow* ShowUserGuide(QWidget* parent, const QString& anchor) {
  QPointer<HelpWindow>& window = OpenWindow();
  if (!window) {
    window = new HelpWindow(parent ? parent->window() : nullptr);
    // Closing deletes the window instead of hiding it, which empties the QPointer and makes the
    // next call build a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  if (!anchor.isEmpty()) window->ShowHeading(anchor);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace kovrane::gui
