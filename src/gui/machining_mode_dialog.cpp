// The machining-mode window: group boxes stacked from top to bottom (tool change, clamping,
// duplication, repetition, start and stop), each a grid, so that the dialog takes its size from
// its texts and fits a 1366x768 screen in any style. The X and Y duplication columns sit side by
// side to keep the window short.
#include "gui/machining_mode_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kovrane::gui {
namespace {

namespace mode = operation::machining_mode;

// The buttons' numbers in the dialog template, for their object names as for the other controls.
constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;

QString ObjectName(int id) { return QStringLiteral("c%1").arg(id); }

}  // namespace

// Builds the controls first and lets the logic fill them last. AddCheckBox() and AddEdit()
// register each control under its number, and the logic then reaches it by that number alone, so a
// new setting needs a control created through one of them.
MachiningModeDialog::MachiningModeDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Machining mode"));

  auto* tool_change = new QGroupBox(this);
  auto* tool_change_layout = new QVBoxLayout(tool_change);
  // The box is created as a child of the dialog, and the group's layout then makes it a child of
  // the group box. The pointer kept in check_boxes_ stays valid through that move.
  tool_change_layout->addWidget(AddCheckBox(mode::kIgnoreToolChange, "Ignore tool change"));

  auto* clamping = new QGroupBox(this);
  auto* clamping_layout = new QGridLayout(clamping);
  clamping_layout->addWidget(AddCheckBox(mode::kClampUnclamp, "Clamp unclamp"), 0, 0, 1, 2);
  // One row for each side, with the numbers of its two check boxes and of the edit beside each.
  // The loop below builds both sides alike, so a wrong number here would tie a control to another
  // setting.
  const struct {
    const char* title;
    int clamp, clamp_number, unclamp, unclamp_number;
  } sides[] = {
      {"Inputs", mode::kInputClamp, mode::kInputClampNumber, mode::kInputUnclamp,
       mode::kInputUnclampNumber},
      {"Outputs", mode::kOutputClamp, mode::kOutputClampNumber, mode::kOutputUnclamp,
       mode::kOutputUnclampNumber},
  };
  for (int column = 0; column < 2; ++column) {
    auto* side = new QGroupBox(sides[column].title, clamping);
    auto* side_layout = new QGridLayout(side);
    side_layout->addWidget(AddCheckBox(sides[column].clamp, "Clamp"), 0, 0);
    side_layout->addWidget(AddEdit(sides[column].clamp_number), 0, 1);
    side_layout->addWidget(AddCheckBox(sides[column].unclamp, "Unclamp"), 1, 0);
    side_layout->addWidget(AddEdit(sides[column].unclamp_number), 1, 1);
    // Row 0 holds the "Clamp unclamp" box across both columns; the sides go beneath it, inputs in
    // column 0 and outputs in column 1.
    clamping_layout->addWidget(side, 1, column);
  }

  auto* duplication = new QGroupBox(this);
  auto* duplication_layout = new QGridLayout(duplication);
  duplication_layout->addWidget(
      AddCheckBox(mode::kDuplicate, "Duplicate machining (Offset)"), 0, 0, 1, 5);
  const struct {
    const char* title;
    int axis, count, translation;
  } axes[] = {
      {"In X", mode::kDuplicateInX, mode::kDuplicationsInX, mode::kTranslationInXmm},
      {"In Y", mode::kDuplicateInY, mode::kDuplicationsInY, mode::kTranslationInYmm},
  };
  // Columns 0-1 for X, 3-4 for Y; column 2 keeps the halves apart.
  duplication_layout->setColumnMinimumWidth(2, 3 * fontMetrics().averageCharWidth());
  for (int axis = 0; axis < 2; ++axis) {
    // Axis 0 starts at column 0 and axis 1 at column 3. Labels go in that column and edits in the
    // next, so Y uses 3 and 4 and the spacer column 2 stays empty.
    const int column = 3 * axis;
    duplication_layout->addWidget(AddCheckBox(axes[axis].axis, axes[axis].title), 1, column, 1,
                                  2);
    auto* count_label = new QLabel("Duplications (additional):", duplication);
    QLineEdit* count = AddEdit(axes[axis].count);
    count_label->setBuddy(count);
    duplication_layout->addWidget(count_label, 2, column);
    duplication_layout->addWidget(count, 2, column + 1);
    auto* translation_label = new QLabel("Translation (mm):", duplication);
    QLineEdit* translation = AddEdit(axes[axis].translation);
    translation_label->setBuddy(translation);
    duplication_layout->addWidget(translation_label, 3, column);
    duplication_layout->addWidget(translation, 3, column + 1);
    // The number is copied because the axes array is gone once the constructor returns, while the
    // lambda runs later.
    const int id = axes[axis].translation;
    // textEdited fires for the operator's typing but not for setText(), so a translation written
    // by the logic through SetText() does not return to it as an edit.
    connect(translation, &QLineEdit::textEdited, this,
            [this, id] { logic_.OnTranslationChanged(id); });
  }

  auto* repetition = new QGroupBox(this);
  auto* repetition_layout = new QGridLayout(repetition);
  repetition_layout->addWidget(AddCheckBox(mode::kRepeat, "Repeat machining"), 0, 0, 1, 2);
  auto* recurrences_label = new QLabel("Recurrences (additional):", repetition);
  QLineEdit* recurrences = AddEdit(mode::kRecurrences);
  recurrences_label->setBuddy(recurrences);
  repetition_layout->addWidget(recurrences_label, 1, 0);
  repetition_layout->addWidget(recurrences, 1, 1);
  repetition_layout->setColumnStretch(2, 1);  // the count keeps an edit's width

  auto* start_stop = new QGroupBox(this);
  auto* start_stop_layout = new QVBoxLayout(start_stop);
  start_stop_layout->addWidget(AddCheckBox(mode::kStartStop, "\"Start\" and \"Stop\""));
  start_stop_layout->addWidget(AddCheckBox(mode::kParking, "Parking between each machining"));

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName(ObjectName(kOkButton));
  // Enter in one of the edits presses OK.
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  cancel->setObjectName(ObjectName(kCancelButton));
  // The buttons go to the overrides below, not straight to QDialog, so the logic hears of the
  // choice before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &MachiningModeDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &MachiningModeDialog::reject);

  auto* layout = new QVBoxLayout(this);
  // The order of this list is the order of the groups on the screen.
  for (QWidget* group : {static_cast<QWidget*>(tool_change), static_cast<QWidget*>(clamping),
                         static_cast<QWidget*>(duplication), static_cast<QWidget*>(repetition),
                         static_cast<QWidget*>(start_stop)}) {
    layout->addWidget(group);
  }
  layout->addWidget(buttons);
  // The dialog keeps the size its layout asks for, and the operator cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // This has to come after all the controls are made: the accessors below ignore a number they do
  // not know, so a control added later would miss its stored value without any error.
  logic_.Open();
}

// A number without a check box reads as unchecked.
bool MachiningModeDialog::Checked(int id) const {
  const auto found = check_boxes_.find(id);
  return found != check_boxes_.end() && found->second->isChecked();
}

// setChecked() does not emit clicked, so a change made by the logic does not call
// OnCheckBoxClicked() again.
void MachiningModeDialog::SetChecked(int id, bool checked) {
  const auto found = check_boxes_.find(id);
  if (found != check_boxes_.end()) found->second->setChecked(checked);
}

// An unknown number gives the same empty string as an empty edit, so the caller cannot tell the
// two apart.
std::string MachiningModeDialog::Text(int id) const {
  const auto found = edits_.find(id);
  return found != edits_.end() ? found->second->text().toStdString() : std::string();
}

void MachiningModeDialog::SetText(int id, const std::string& text) {
  const auto found = edits_.find(id);
  if (found != edits_.end()) found->second->setText(QString::fromStdString(text));
}

// Works for check boxes and edits alike, as Control() searches both maps.
void MachiningModeDialog::SetEnabled(int id, bool enabled) {
  if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

void MachiningModeDialog::SetCaretAtEnd(int id) {
  const auto found = edits_.find(id);
  if (found != edits_.end()) found->second->end(/*mark=*/false);
}

// With the whole text selected and the focus in the edit, the next key typed replaces the refused
// number.
void MachiningModeDialog::SelectForCorrection(int id) {
  const auto found = edits_.find(id);
  if (found == edits_.end()) return;
  found->second->setFocus();
  found->second->selectAll();
}

void MachiningModeDialog::accept() {
  // Settings writes fail silently throughout the program: the dialog closes as after any OK.
  if (logic_.Ok() == mode::kNumberOutOfRange) return;
  // Ends exec() with Accepted, which RunMachiningModeDialog() reports as true. Returning before
  // this line is what keeps the dialog open.
  QDialog::accept();
}

// Escape and the window's close button also arrive here through QDialog, so the logic is told of
// every such dismissal before the dialog goes.
void MachiningModeDialog::reject() {
  logic_.Cancel();
  QDialog::reject();
}

// Registers the box under its number and sends its clicks to the logic. Numbers must be unique: a
// second box with the same number would take the first one's place in the map, and the first could
// no longer be read or set.
QCheckBox* MachiningModeDialog::AddCheckBox(int id, const QString& text) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(ObjectName(id));
  check_boxes_[id] = box;
  connect(box, &QCheckBox::clicked, this, [this, id] { logic_.OnCheckBoxClicked(id); });
  return box;
}

// No signal is connected here. The constructor adds one for the translations; the other edits are
// simply read through Text().
QLineEdit* MachiningModeDialog::AddEdit(int id) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(ObjectName(id));
  edits_[id] = edit;
  return edit;
}

// Null when neither map has the number, so callers must test the result.
QWidget* MachiningModeDialog::Control(int id) const {
  if (const auto box = check_boxes_.find(id); box != check_boxes_.end()) return box->second;
  if (const auto edit = edits_.find(id); edit != edits_.end()) return edit->second;
  return nullptr;
}

bool RunMachiningModeDialog(QWidget* parent) {
  MachiningModeDialog dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

// Returns at once with the dialog still open. OK and Cancel both end in QDialog::done(), which
// honours the delete-on-close attribute, so the returned pointer must not be used after the dialog
// has closed.
MachiningModeDialog* ShowMachiningModeDialog(QWidget* parent) {
  auto* dialog = new MachiningModeDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  return dialog;
}

}  // namespace kovrane::gui
