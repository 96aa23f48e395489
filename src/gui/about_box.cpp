/*
 * Shows the text it is given in a label the user can select and copy from, above a single OK
 * button that accepts the dialog. The widgets are its children, so Qt deletes them with it.
 */
#include "gui/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace kovrane::gui {

AboutBox::AboutBox(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About Kovrane"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("c1533"));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace kovrane::gui
