// The tool-management window. Its radio buttons do not toggle by themselves: the logic reads the
// state a click found and sets the next one, as the dialog's own rules say.
#include "gui/tool_management_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kovrane::gui {
namespace {

namespace tools = operation::tool_management;

// Number 42 gives "c42", a name by which a control can be looked up from outside with findChild.
QString ObjectName(int id) { return QStringLiteral("c%1").arg(id); }

// On a click Qt calls nextCheckState before it emits clicked. The empty override leaves the state
// as it was, so a Checked() call made from the logic's OnClicked still sees the state before the
// click, and only SetChecked changes it.
class ManualRadioButton : public QRadioButton {
 public:
  explicit ManualRadioButton(QWidget* parent) : QRadioButton(parent) {
    // The radios of all rows share the dialog as parent. With auto-exclusion on, checking one
    // would uncheck the others, and Qt would refuse to uncheck the checked one.
    setAutoExclusive(false);
  }

 protected:
  void nextCheckState() override {}
};

}  // namespace

// The logic receives this view before any control exists. The maps are declared ahead of logic_,
// so they are already constructed then, though still empty.
ToolManagementDialog::ToolManagementDialog(QWidget* parent, const std::string& program_directory)
    : QDialog(parent), logic_(*this, program_directory) {
  auto* top = new QHBoxLayout;
  for (const int id : {tools::kHomeButton, tools::kParkingButton, tools::kDashboardButton,
                       tools::kOkButton}) {
    top->addWidget(AddButton(id, new QPushButton(this)));
  }
  // OK goes through accept() alone. AddButton leaves its click unconnected, so the logic does not
  // get it a second time through OnClicked.
  connect(buttons_[tools::kOkButton], &QAbstractButton::clicked, this,
          &ToolManagementDialog::accept);
  // The cast holds because the loop above has just created this button as a QPushButton. As the
  // default button it also answers Enter.
  static_cast<QPushButton*>(buttons_[tools::kOkButton])->setDefault(true);

  // Columns: change, radio, tool label, measure, X edit and unit, Z edit and unit.
  auto* grid = new QGridLayout;
  grid->addWidget(AddLabel(tools::kToolChangeLabel), 0, 0);
  grid->addWidget(AddLabel(tools::kActiveToolLabel), 0, 1);
  grid->addWidget(AddLabel(tools::kToolNumberLabel), 0, 2);
  grid->addWidget(AddLabel(tools::kToolMeasureLabel), 0, 3);
  // Each gauge heading spans two columns, the edit and its unit: 4 and 5 for X, 6 and 7 for Z.
  grid->addWidget(AddLabel(tools::kXGaugeLabel), 0, 4, 1, 2);
  grid->addWidget(AddLabel(tools::kZGaugeLabel), 0, 6, 1, 2);
  for (int n = 0; n < tools::kRows; ++n) {
    const tools::Row& row = tools::kToolRows[n];
    const int line = n + 1;
    grid->addWidget(AddButton(row.change_button, new QPushButton(this)), line, 0);
    grid->addWidget(AddButton(row.radio, new ManualRadioButton(this)), line, 1, Qt::AlignCenter);
    grid->addWidget(AddLabel(row.label), line, 2, Qt::AlignCenter);
    grid->addWidget(AddButton(row.measure_button, new QPushButton(this)), line, 3);
    grid->addWidget(AddEdit(row.x_edit), line, 4);
    grid->addWidget(AddLabel(row.x_unit), line, 5);
    grid->addWidget(AddEdit(row.z_edit), line, 6);
    grid->addWidget(AddLabel(row.z_unit), line, 7);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(grid);
  // The window follows its layout's size hint: the operator cannot resize it, and it adapts when a
  // text set later needs more room.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // This must stay last: the setters below find controls through the maps and silently ignore a
  // number not yet registered.
  logic_.Open();
}

void ToolManagementDialog::SetTitle(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void ToolManagementDialog::SetText(int id, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (const auto edit = edits_.find(id); edit != edits_.end()) {
    // setText emits no textEdited: only what the operator types is filtered.
    edit->second->setText(shown);
  } else if (const auto label = labels_.find(id); label != labels_.end()) {
    label->second->setText(shown);
  } else if (const auto button = buttons_.find(id); button != buttons_.end()) {
    button->second->setText(shown);
  }
}

// Only edits are read. A label, a button or an unknown number gives the same empty string as an
// empty edit.
std::string ToolManagementDialog::Text(int id) const {
  const auto found = edits_.find(id);
  return found != edits_.end() ? found->second->text().toStdString() : std::string();
}

// Qt also cuts a text already longer than the limit: with 5, "123456" becomes "12345".
void ToolManagementDialog::SetMaxLength(int id, int characters) {
  if (const auto found = edits_.find(id); found != edits_.end()) {
    found->second->setMaxLength(characters);
  }
}

bool ToolManagementDialog::Checked(int id) const {
  const auto found = buttons_.find(id);
  return found != buttons_.end() && found->second->isChecked();
}

// setChecked emits toggled but not clicked, so the logic can call this from OnClicked without
// being called again.
void ToolManagementDialog::SetChecked(int id, bool checked) {
  if (const auto found = buttons_.find(id); found != buttons_.end()) {
    found->second->setChecked(checked);
  }
}

void ToolManagementDialog::SetEnabled(int id, bool enabled) {
  if (const auto found = edits_.find(id); found != edits_.end()) {
    found->second->setEnabled(enabled);
  }
}

// The false means "do not mark": the caret moves to the end and any selection is dropped.
void ToolManagementDialog::SetCaretAtEnd(int id) {
  if (const auto found = edits_.find(id); found != edits_.end()) found->second->end(false);
}

// With the whole text selected, the operator's next keystroke replaces the rejected entry.
void ToolManagementDialog::SelectForCorrection(int id) {
  const auto found = edits_.find(id);
  if (found == edits_.end()) return;
  found->second->setFocus();
  found->second->selectAll();
}

// Closing depends on the logic's answer here only; Escape goes through reject() and does not ask
// it.
void ToolManagementDialog::accept() {
  if (logic_.Ok()) QDialog::accept();
}

// The map only refers to the button, which its Qt parent owns. The lambda captures the number by
// value, so one handler serves every button but OK.
QAbstractButton* ToolManagementDialog::AddButton(int id, QAbstractButton* button) {
  button->setObjectName(ObjectName(id));
  buttons_[id] = button;
  if (id != tools::kOkButton) {
    connect(button, &QAbstractButton::clicked, this, [this, id] { logic_.OnClicked(id); });
  }
  return button;
}

QLineEdit* ToolManagementDialog::AddEdit(int id) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(ObjectName(id));
  edit->setMinimumWidth(10 * fontMetrics().averageCharWidth());
  edits_[id] = edit;
  // The signal comes after the edit has taken the new text, so Text(id) called from the handler
  // returns what was just typed.
  connect(edit, &QLineEdit::textEdited, this, [this, id] { logic_.OnGaugeChanged(id); });
  return edit;
}

QLabel* ToolManagementDialog::AddLabel(int id) {
  auto* label = new QLabel(this);
  label->setObjectName(ObjectName(id));
  labels_[id] = label;
  return label;
}

bool RunToolManagementDialog(QWidget* parent) {
  ToolManagementDialog dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace kovrane::gui
