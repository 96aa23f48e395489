// The About box (dialog 100): the program's version and product entries in one text (control
// 1533), and OK.
#pragma once

#include <QDialog>

namespace kovrane::gui {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(const QString& text, QWidget* parent = nullptr);
};

}  // namespace kovrane::gui
