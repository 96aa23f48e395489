// The help window on the offscreen platform: it opens on the guide, a link of the table of
// contents scrolls to its heading, Escape closes it. And the guide against the program: every
// link it holds leads to a heading, every picture it shows is compiled in, every string or error
// it names exists, and every text it quotes is the program's text.
#include "gui/help_window.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "shell/string_table.h"

namespace kovrane::gui {
namespace {

constexpr int kErrorBase = 30000;

// The first block holding a link to `href`, with the cursor inside the link.
QTextCursor FindLink(QTextDocument* document, const QString& href) {
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().anchorHref() == href) {
        QTextCursor cursor(document);
        cursor.setPosition(it.fragment().position() + 1);
        return cursor;
      }
    }
  }
  return {};
}

QTextBlock FindHeading(QTextDocument* document, const QString& text) {
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() > 0 && block.text() == text) return block;
  }
  return {};
}

TEST(HelpWindowTest, OpensOnTheGuideFollowsItsContentsAndClosesOnEscape) {
  QPointer<HelpWindow> window = ShowUserGuide(nullptr);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(ShowUserGuide(nullptr), window.data()) << "one window, raised again";
  QTextBrowser* browser = window->browser();
  EXPECT_TRUE(browser->toPlainText().startsWith(QStringLiteral("Kovrane operator's guide\n")));
  QScrollBar* scroll = browser->verticalScrollBar();
  ASSERT_EQ(scroll->value(), 0);

  const QTextCursor link = FindLink(browser->document(), QStringLiteral("#loading-a-file"));
  ASSERT_FALSE(link.isNull()) << "the contents link to \"Loading a file\"";
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(link).center());
  const QTextBlock heading = FindHeading(browser->document(), QStringLiteral("Loading a file"));
  ASSERT_TRUE(heading.isValid());
  const int top = qRound(browser->document()->documentLayout()->blockBoundingRect(heading).top());
  EXPECT_GT(top, 0);
  EXPECT_NEAR(scroll->value(), std::min(top, scroll->maximum()), 1);

  QTest::keyClick(browser, Qt::Key_Escape);
  EXPECT_FALSE(window && window->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window) << "deleted once closed";
}

TEST(UserGuideTest, EveryLinkPictureStringAndQuoteOfTheGuideIsTheProgramOne) {
  shell::ResetStringTable();
  const QString guide = UserGuideMarkdown();
  ASSERT_FALSE(guide.isEmpty());
  HelpWindow window;
  QStringList faults;

  const QRegularExpression link(QStringLiteral(R"(\]\(#([^)]+)\))"));
  for (const auto& match : link.globalMatch(guide)) {
    if (!window.ShowHeading(match.captured(1))) faults << "no heading for #" + match.captured(1);
  }
  const QRegularExpression picture(QStringLiteral(R"(!\[[^\]]*\]\(([^)#]+)\))"));
  for (const auto& match : picture.globalMatch(guide)) {
    if (!QFile::exists(":/guide/" + match.captured(1))) faults << "not compiled in: " + match.captured(1);
  }
  // "string 538" or "error 285": the text of string 538, or of error 285 (string 30285).
  const auto id = [](const QRegularExpressionMatch& match) {
    const int number = match.captured(u"number").toInt();
    return match.captured(u"kind").compare(QStringLiteral("error"), Qt::CaseInsensitive) == 0
               ? kErrorBase + number
               : number;
  };
  const QRegularExpression named(QStringLiteral(R"(\b(?<kind>string|error) (?<number>\d+)\b)"),
                                 QRegularExpression::CaseInsensitiveOption);
  for (const auto& match : named.globalMatch(guide)) {
    if (!shell::HasString(id(match))) faults << "no text for " + match.captured(0);
  }
  // A quote: > "TEXT" (string N), line breaks of the program's text left out.
  const QRegularExpression quote(QStringLiteral(R"re(^\s*> "(.*)" \((?<kind>string|error) (?<number>\d+)\)$)re"),
                                 QRegularExpression::MultilineOption);
  int quotes = 0;
  for (const auto& match : quote.globalMatch(guide)) {
    ++quotes;
    const QString text = QString::fromStdString(shell::LoadString(id(match))).simplified();
    if (match.captured(1) != text) faults << match.captured(0).trimmed() + "\n  program: " + text;
  }
  EXPECT_GT(quotes, 10);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

}  // namespace
}  // namespace kovrane::gui
