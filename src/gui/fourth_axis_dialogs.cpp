// The assistant's windows. The pictures of the setup and of the control piece are drawn here, to
// scale with the widget, rather than shipped as images: they only show which distance is which.
#include "gui/fourth_axis_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace kovrane::gui {
namespace {

namespace axis = corrections::fourth_axis;

constexpr int kCancelButton = 2;
constexpr int kSetupPicture = 375;
constexpr int kControlPiecePicture = 376;

// The number becomes the widget's Qt object name, so id 375 gives "c375". Controls in the three
// dialogs and both sketches take their names through here.
QString ObjectName(int id) { return QStringLiteral("c%1").arg(id); }

// Keeps what the filter lets through of an edit's text, the caret at its end when it cut.
void FilterEdit(QLineEdit* edit, bool allow_sign) {
  const std::string text = edit->text().toStdString();
  const std::string kept = corrections::FilterCalibrationEdit(text, allow_sign);
  // Leaving early when nothing was cut keeps the caret where the user is typing; setText would
  // move it even for identical text.
  if (kept == text) return;
  edit->setText(QString::fromStdString(kept));
  edit->end(/*mark=*/false);
}

// A dimension line between two points with its name beside the middle.
void DrawDimension(QPainter& painter, QPointF from, QPointF to, const QString& name,
                   QPointF label_offset) {
  painter.drawLine(from, to);
  // A vector of 6 pixels along the line; across is the same vector turned by 90 degrees. For a
  // line from (0, 0) to (100, 0), along is (6, 0) and across (0, 6), so the first arrowhead runs
  // from (0, 0) to (6, 3) and (6, -3). The floor of 1.0 avoids a division by zero when the two
  // points coincide.
  const QPointF along = (to - from) / std::max(1.0, QLineF(from, to).length()) * 6;
  const QPointF across(-along.y(), along.x());
  // The sign turns each arrowhead inwards: in the same example the one at the far end opens back
  // to (94, 3) and (94, -3).
  for (const auto& [tip, sign] : {std::pair{from, 1.0}, std::pair{to, -1.0}}) {
    painter.drawLine(tip, tip + sign * along + across * 0.5);
    painter.drawLine(tip, tip + sign * along - across * 0.5);
  }
  // The offset is in pixels from the middle to the left end of the text's baseline, which is why
  // the labels of horizontal lines pass a negative x.
  painter.drawText((from + to) / 2 + label_offset, name);
}

// A picture drawn to the widget's size in the palette's colours: a pen of the text's colour on
// the base colour.
class Sketch : public QWidget {
 public:
  // The minimum size keeps the drawing legible, since shapes scale with the widget while text,
  // arrowheads and small gaps stay at fixed sizes.
  Sketch(int id, QSize minimum, QWidget* parent) : QWidget(parent) {
    setObjectName(ObjectName(id));
    setMinimumSize(minimum);
  }

 protected:
  // Called by paintEvent with the background filled and a solid one-pixel pen in the ink colour
  // already set. The size is in pixels. An implementation may leave any pen or brush behind,
  // because the painter lasts for one paint event.
  virtual void Draw(QPainter& painter, double w, double h, const QColor& ink) = 0;

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().base());
    const QColor ink = palette().text().color();
    painter.setPen(QPen(ink, 1));
    Draw(painter, width(), height(), ink);
  }
};

// The setup seen from above: the A axis along X with its chuck, the four pieces held on it, and
// the three distances the edits ask for.
class SetupSketch : public Sketch {
 public:
  explicit SetupSketch(QWidget* parent) : Sketch(kSetupPicture, {420, 200}, parent) {}

 protected:
  // Positions are fractions of the width and height so that the picture follows a resize; the
  // worked numbers below take the minimum size, 420 by 200.
  void Draw(QPainter& painter, double w, double h, const QColor& ink) override {
    // The chuck on the left, the axis through the pieces.
    const double axis_y = h * 0.42;
    // Centred on the axis: axis_y is 84, and the chuck runs from 48 to 120. Its right edge, at 12%
    // of the width (50.4), is the face from which the axis and the distances start.
    const QRectF chuck(w * 0.04, axis_y - h * 0.18, w * 0.08, h * 0.36);
    painter.setBrush(palette().mid());
    painter.drawRect(chuck);
    painter.setPen(QPen(ink, 1, Qt::DashDotLine));
    painter.drawLine(QPointF(chuck.right(), axis_y), QPointF(w * 0.96, axis_y));
    painter.setPen(QPen(ink, 1));
    painter.drawText(QPointF(w * 0.90, axis_y - 6), QStringLiteral("A"));

    // Pieces 1 and 2 near the chuck, 3 and 4 a piece spacing further.
    const double piece_w = w * 0.07, piece_h = h * 0.2;
    // The second piece of a pair starts 1.6 piece widths after the first, leaving a gap of 0.6. At
    // width 420 the left edges are 100.8, 147.84, 310.8 and 357.84, and piece 4 ends at 387.24,
    // short of the axis's end at 403.2. Changing these fractions must keep that order.
    const double first_x = w * 0.24, spacing = w * 0.5;
    const double xs[] = {first_x, first_x + piece_w * 1.6, first_x + spacing,
                         first_x + spacing + piece_w * 1.6};
    painter.setBrush(palette().button());
    for (int index = 0; index < 4; ++index) {
      const QRectF piece(xs[index], axis_y - piece_h / 2, piece_w, piece_h);
      painter.drawRect(piece);
      painter.drawText(piece, Qt::AlignCenter, QString::number(index + 1));
    }
    // Without this the origin's circle would be filled like a piece and hide the end of the axis
    // line.
    painter.setBrush(Qt::NoBrush);

    // The workpiece origin on the chuck's face, and the distances measured from it.
    const double origin_x = chuck.right();
    painter.drawEllipse(QPointF(origin_x, axis_y), 4, 4);
    // Both lower rows clear the chuck, whose bottom is at 60% of the height; the top row lies
    // above it, at 12%.
    const double row1 = h * 0.72, row2 = h * 0.86, row_top = h * 0.12;
    painter.setPen(QPen(ink, 1, Qt::DotLine));
    // The guide lines stand on the chuck's face and on the left edges of pieces 1 and 3, the edges
    // that the dimension lines below run between. They go 4 pixels past the lower row so that its
    // arrowheads meet a line.
    for (const double x : {origin_x, xs[0], xs[2]}) {
      painter.drawLine(QPointF(x, row_top), QPointF(x, row2 + 4));
    }
    // DrawDimension uses the painter's current pen, so the solid one must be back before the
    // arrows are drawn.
    painter.setPen(QPen(ink, 1));
    DrawDimension(painter, {origin_x, row1}, {xs[0], row1}, QStringLiteral("X piece"), {-20, -5});
    DrawDimension(painter, {xs[0], row2}, {xs[2], row2}, QStringLiteral("X between pieces"),
                  {-45, -5});
    // Starts at the widget's left border, which stands for the zero of X in this picture.
    DrawDimension(painter, {0, row_top}, {origin_x, row_top}, QStringLiteral("X origin"),
                  {-10, -5});
  }
};

// The control piece seen from above and from the side, with the three dimensions shown beside.
class ControlPieceSketch : public Sketch {
 public:
  explicit ControlPieceSketch(QWidget* parent) : Sketch(kControlPiecePicture, {240, 150}, parent) {}

 protected:
  // The ink goes unused because paintEvent has already set the pen from it.
  void Draw(QPainter& painter, double w, double h, const QColor&) override {
    painter.setBrush(palette().button());
    // From above: a square boss of side D on a block Y wide.
    const QRectF block(w * 0.08, h * 0.2, w * 0.36, h * 0.6);
    // Both sides come from the width, so the boss stays square whatever the widget's proportions:
    // 48 by 48 pixels at width 240. The block takes its height from h and may change shape.
    const QRectF boss(block.center().x() - w * 0.1, block.center().y() - w * 0.1, w * 0.2,
                      w * 0.2);
    painter.drawRect(block);
    painter.drawRect(boss);
    // From the side: the block Z high.
    const QRectF side(w * 0.6, h * 0.35, w * 0.32, h * 0.45);
    painter.drawRect(side);
    painter.setBrush(Qt::NoBrush);
    // The dimension lines keep 8 pixels off the shapes they measure, so the arrowheads do not run
    // into the outlines.
    DrawDimension(painter, {boss.left(), boss.top() - 8}, {boss.right(), boss.top() - 8},
                  QStringLiteral("D"), {-4, -4});
    DrawDimension(painter, {block.left() - 8, block.top()}, {block.left() - 8, block.bottom()},
                  QStringLiteral("Y"), {-14, 4});
    DrawDimension(painter, {side.right() + 8, side.top()}, {side.right() + 8, side.bottom()},
                  QStringLiteral("Z"), {6, 4});
  }
};

}  // namespace

// Works on its own copy of the measures: the edits start from the values passed in, and accept()
// reads them back into measures_. The caller's measures are not touched from here.
PieceEntryDialog::PieceEntryDialog(int piece, const corrections::PieceMeasures& measures,
                                   QWidget* parent)
    : QDialog(parent), measures_(measures) {
  setWindowTitle(QString::fromStdString(
      corrections::PieceEntryCaption("Please enter the dimension of the piece", piece)));
  auto* grid = new QGridLayout;
  // The order of the rows is also the order in which the edits are created, and so Qt's default
  // Tab order.
  const struct {
    int id;
    const char* label;
    double value_mm;
  } rows[] = {{axis::kEditMeasureX, "Measure &X :", measures.x},
              {axis::kEditMeasureA, "Measure &A :", measures.a},
              {axis::kEditMeasureB, "Measure &B :", measures.b}};
  for (int row = 0; row < 3; ++row) {
    auto* label = new QLabel(rows[row].label, this);
    QLineEdit* edit = AddEdit(rows[row].id, rows[row].value_mm);
    // The buddy makes the letter after "&" work: Alt+X moves the focus to the edit for X.
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(new QLabel("mm", this), row, 2);
  }
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName(ObjectName(axis::kButtonExit));
  ok->setDefault(true);
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole)
      ->setObjectName(ObjectName(kCancelButton));
  connect(buttons, &QDialogButtonBox::accepted, this, &PieceEntryDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PieceEntryDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  // Holds the dialog at the size its contents ask for; the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Also enters the edit in edits_, where accept() looks it up by id; an edit made without this
// function would be missing there.
QLineEdit* PieceEntryDialog::AddEdit(int id, double value_mm) {
  auto* edit = new QLineEdit(QString::fromStdString(corrections::PieceEntryText(value_mm)), this);
  edit->setObjectName(ObjectName(id));
  connect(edit, &QLineEdit::textEdited, this, [edit] { FilterEdit(edit, /*allow_sign=*/false); });
  edits_[id] = edit;
  return edit;
}

// OK does not keep the dialog open for a correction: when ReadPieceEntry returns false, the dialog
// closes as if cancelled, and the caller sees Rejected in both cases. edits_.at would throw for an
// id without an edit, so the constructor has to create all three.
void PieceEntryDialog::accept() {
  const auto text = [this](int id) { return edits_.at(id)->text().toStdString(); };
  if (corrections::ReadPieceEntry(text(axis::kEditMeasureX), text(axis::kEditMeasureA),
                                  text(axis::kEditMeasureB), &measures_)) {
    // The qualified name calls the base class; a plain accept() would call this override again
    // without end.
    QDialog::accept();
  } else {
    QDialog::reject();
  }
}

// The texts are copied into labels during construction, so they need not outlive the constructor.
ControlPieceDialog::ControlPieceDialog(const corrections::ControlPieceTexts& texts,
                                       QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Check"));
  auto* values = new QVBoxLayout;
  // The pairs hold pointers to avoid copying the strings; they are used within this loop only,
  // while texts is still alive.
  for (const auto& [id, text] : {std::pair{axis::kLabelControlD, &texts.d},
                                 std::pair{axis::kLabelControlY, &texts.y},
                                 std::pair{axis::kLabelControlZ, &texts.z}}) {
    auto* label = new QLabel(QString::fromStdString(*text), this);
    label->setObjectName(ObjectName(id));
    values->addWidget(label);
  }
  values->addStretch();
  auto* row = new QHBoxLayout;
  // The stretch of 1 gives extra width to the sketch, while the column of values keeps its own.
  row->addWidget(new ControlPieceSketch(this), 1);
  row->addLayout(values);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName(ObjectName(axis::kButtonExit));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

// By the time this body runs, logic_ already holds a reference to this dialog as its view, but the
// maps are empty and active_ is null. The body therefore creates and registers the controls first
// and starts the logic at the end.
FourthAxisAssistantDialog::FourthAxisAssistantDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Enter the piece dimension to set up the 4th axis"));

  auto* pieces = new QGroupBox("Pieces", this);
  auto* pieces_layout = new QGridLayout(pieces);
  for (int index = 0; index < 4; ++index) {
    // The first button's caption, less its trailing "1", names the pieces in the labels.
    pieces_layout->addWidget(
        AddButton(axis::kPieceButtons[index], QStringLiteral("Piece %1").arg(index + 1)), index, 0);
    // The question marks stand until the logic replaces the whole line through SetText, which
    // finds the label by the id registered below.
    auto* label =
        new QLabel(QStringLiteral("Piece %1 :  X=??? A=??? B=???").arg(index + 1), pieces);
    label->setObjectName(ObjectName(axis::kPieceLabels[index]));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labels_[axis::kPieceLabels[index]] = label;
    pieces_layout->addWidget(label, index, 1);
  }
  pieces_layout->setColumnStretch(1, 1);

  auto* setup = new QGroupBox("Setup", this);
  auto* setup_layout = new QGridLayout(setup);
  const struct {
    int id;
    const char* label;
  } edits[] = {{axis::kEditWorkpieceOriginXmm, "X &origin (mm):"},
               {axis::kEditFirstPieceOriginXmm, "X of the first &piece (mm):"},
               {axis::kEditBetweenPiecesMm, "X &between pieces (mm):"},
               {axis::kEditToolDiameterMm, "Calibration &tool diameter (mm):"}};
  for (int row = 0; row < 4; ++row) {
    auto* label = new QLabel(edits[row].label, setup);
    // AddEdit makes the edit a child of the dialog; adding it to setup_layout, already installed
    // on the group box, moves it into that box. The piece buttons change parent in the same way.
    QLineEdit* edit = AddEdit(edits[row].id);
    label->setBuddy(edit);
    setup_layout->addWidget(label, row, 0);
    setup_layout->addWidget(edit, row, 1);
  }

  active_ = new QCheckBox("Acti&ve", this);
  active_->setObjectName(ObjectName(axis::kCheckActive));
  // Connected to clicked rather than toggled: a setChecked from SetChecked emits toggled alone, so
  // the logic does not get its own change back as a click.
  connect(active_, &QCheckBox::clicked, this,
          [this](bool checked) { logic_.OnActiveClicked(checked); });
  auto* actions = new QHBoxLayout;
  actions->addWidget(active_);
  actions->addStretch();
  actions->addWidget(AddButton(axis::kButtonActivate, "&Activate"));
  actions->addWidget(AddButton(axis::kButtonDeactivate, "&Deactivate"));
  actions->addWidget(AddButton(axis::kButtonControlPiece, "&Control piece dimension"));
  QAbstractButton* exit = AddButton(axis::kButtonExit, "E&xit");
  actions->addWidget(exit);

  auto* right = new QVBoxLayout;
  right->addWidget(pieces);
  right->addWidget(setup);
  auto* top = new QHBoxLayout;
  top->addWidget(new SetupSketch(this), 1);
  top->addLayout(right);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(actions);

  // Has to stay last. The view's functions pass over ids that are not registered yet, so texts set
  // earlier would be lost, and SetChecked needs active_ to exist.
  logic_.Open();
}

// Looks among the edits, then the buttons. Any other id, a label's included, gives an empty
// string.
std::string FourthAxisAssistantDialog::Text(int id) const {
  if (const auto edit = edits_.find(id); edit != edits_.end()) {
    return edit->second->text().toStdString();
  }
  if (const auto button = buttons_.find(id); button != buttons_.end()) {
    // The "&" is taken out of a copy, so the button keeps its shortcut: "&Control piece dimension"
    // is returned as "Control piece dimension".
    return button->second->text().remove(QLatin1Char('&')).toStdString();
  }
  return {};
}

// Reaches edits and labels; a button's id or an unknown one is ignored. As setText does not emit
// textEdited, the logic can rewrite an edit while handling OnEditChanged without being called
// again for it.
void FourthAxisAssistantDialog::SetText(int id, const std::string& text) {
  if (const auto edit = edits_.find(id); edit != edits_.end()) {
    edit->second->setText(QString::fromStdString(text));
  } else if (const auto label = labels_.find(id); label != labels_.end()) {
    label->second->setText(QString::fromStdString(text));
  }
}

// Control() covers the check box, buttons and edits; for a label or an unknown id nothing happens.
void FourthAxisAssistantDialog::SetEnabled(int id, bool enabled) {
  if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

void FourthAxisAssistantDialog::SetChecked(int id, bool checked) {
  if (id == axis::kCheckActive) active_->setChecked(checked);
}

void FourthAxisAssistantDialog::SetCaretAtEnd(int id) {
  if (const auto edit = edits_.find(id); edit != edits_.end()) edit->second->end(/*mark=*/false);
}

// Blocks in a nested event loop until the entry is closed. *measures is written on acceptance
// alone, so after false the caller still has its old values; false also covers OK with an entry
// that could not be read.
bool FourthAxisAssistantDialog::EnterPiece(int piece, corrections::PieceMeasures* measures) {
  PieceEntryDialog dialog(piece, *measures, this);
  if (dialog.exec() != QDialog::Accepted) return false;
  *measures = dialog.measures();
  return true;
}

void FourthAxisAssistantDialog::ShowControlPiece(const corrections::ControlPieceTexts& texts) {
  ControlPieceDialog dialog(texts, this);
  // The result is dropped: closing with OK or with Escape comes to the same.
  dialog.exec();
}

QAbstractButton* FourthAxisAssistantDialog::AddButton(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(ObjectName(id));
  button->setAutoDefault(false);  // Enter in an edit does not press a button
  buttons_[id] = button;
  // Exit bypasses the logic and closes with the same result as Escape. The other buttons pass
  // their id to OnButton, captured by value since the lambda outlives this call.
  if (id == axis::kButtonExit) {
    connect(button, &QPushButton::clicked, this, &QDialog::reject);
  } else {
    connect(button, &QPushButton::clicked, this, [this, id] { logic_.OnButton(id); });
  }
  return button;
}

QLineEdit* FourthAxisAssistantDialog::AddEdit(int id) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(ObjectName(id));
  edits_[id] = edit;
  // The logic gets just the id and can fetch the new text through Text(id), so the edit must be in
  // edits_ before the user can type.
  connect(edit, &QLineEdit::textEdited, this, [this, id] { logic_.OnEditChanged(id); });
  return edit;
}

// Labels are left out, which is why SetEnabled cannot grey them. The caller has to check for null.
QWidget* FourthAxisAssistantDialog::Control(int id) const {
  if (id == axis::kCheckActive) return active_;
  if (const auto button = buttons_.find(id); button != buttons_.end()) return button->second;
  if (const auto edit = edits_.find(id); edit != edits_.end()) return edit->second;
  return nullptr;
}

void RunFourthAxisAssistant(QWidget* parent) {
  FourthAxisAssistantDialog dialog(parent);
  dialog.exec();
}

}  // namespace kovrane::gui
