// The operator's guide in a window of its own. The guide (docs/user-guide.md) and the pictures it
// shows are compiled into the program as Qt resources, so the window always shows the guide of
// this very build, wherever the program was copied to.
//
// The window is non-modal and single: ShowUserGuide opens it, or brings the open one forward,
// optionally at a heading. Headings get the anchors GitHub gives them ("Running a job" ->
// "running-a-job"), so the guide's links work the same here and where the repository is read.
// Keys: Escape closes, Ctrl+F goes to the find field, Enter or F3 finds the next match and
// Shift+F3 the previous one.
#pragma once

#include <QSet>
#include <QString>
#include <QWidget>

class QKeyEvent;
class QLineEdit;
class QTextBrowser;

namespace kovrane::gui {

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit HelpWindow(QWidget* parent = nullptr);

  // Scrolls to the heading with that anchor; false when the guide has none.
  bool ShowHeading(const QString& anchor);
  QTextBrowser* browser() const { return browser_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Find(bool backward);

  QTextBrowser* browser_;
  QLineEdit* find_;
  QSet<QString> anchors_;
};

// The anchor GitHub gives a heading: lower case, spaces as hyphens, other punctuation dropped.
QString HeadingAnchor(const QString& heading);

// The guide's Markdown text, as compiled in.
QString UserGuideMarkdown();

// Opens the guide's window (owned by `parent`'s window), or raises the one already open; at the
// heading `anchor` when given. The window deletes itself when closed.
HelpWindow* ShowUserGuide(QWidget* parent, const QString& anchor = {});

}  // namespace kovrane::gui
