/*
 * Builds the control panel from Qt widgets, files those the logic addresses in controls_ under
 * their numbers, and ties them to one logic object. Clicks, jog holds, edits, scroll bars, keys
 * and timers go to logic_ with such a number, and its answers come back through the view methods,
 * which look the widget up again. The sketch paints Qt lines over the kernel's image from the last
 * state it was given. Order matters at both ends: the logic is created after its controls and
 * destroyed before them, and ending the dialog goes through Close, which acts once.
 */
#include "gui/dashboard_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "gui/scroll_bars.h"
#include "kernel/kernel.h"

namespace kovrane::gui {
namespace {

namespace d = operation::dashboard;
using platform::ScrollAction;

// The Qt object name of a control: number 1132 gives "c1132".
QString Name(int id) { return QStringLiteral("c%1").arg(id); }


// The dashboard's key numbers of Qt's keys; 0 for a key it does not handle. The numeric pad's
// + and - only: the others are typed.
int KeyNumber(const QKeyEvent& event) {
  // A 0 makes Key decline the event, which then goes on to the widget. The + of the main keyboard
  // thus still zooms the sketch, while the numeric pad's + is offered to the logic.
  switch (event.key()) {
    case Qt::Key_PageUp: return d::kKeyPageUp;
    case Qt::Key_PageDown: return d::kKeyPageDown;
    case Qt::Key_Left: return d::kKeyLeft;
    case Qt::Key_Up: return d::kKeyUp;
    case Qt::Key_Right: return d::kKeyRight;
    case Qt::Key_Down: return d::kKeyDown;
    case Qt::Key_Plus: return event.modifiers() & Qt::KeypadModifier ? d::kKeyAdd : 0;
    case Qt::Key_Minus: return event.modifiers() & Qt::KeypadModifier ? d::kKeySubtract : 0;
    case Qt::Key_F5: return d::kKeyF5;
    case Qt::Key_F7: return d::kKeyF7;
    default: return 0;
  }
}

// Tells the focus-out check in eventFilter which push buttons are held rather than clicked. The
// list must name each button made with JogButton: one left out would lose the focus while held
// without the logic being told.
bool IsJogButton(int id) {
  static constexpr int kJogs[] = {d::kJogBackLeft,   d::kJogYPlus,   d::kJogBackRight,
                                  d::kJogXMinus,     d::kJogXPlus,   d::kJogFrontLeft,
                                  d::kJogYMinus,     d::kJogFrontRight, d::kJogZPlus,
                                  d::kJogZMinus,     d::kJogAPlus,   d::kJogAMinus,
                                  d::kJogCPlus,      d::kJogCMinus};
  for (const int jog : kJogs) {
    if (jog == id) return true;
  }
  return false;
}

// Workpiece coordinates (mm) in the kernel's model frame: Y and Z reversed.
kernel::Point3 ModelPoint(double x, double y, double z) { return {x, -y, -z}; }

constexpr int kSpindleWidthPx = 5;
constexpr int kSpindleHeightPx = 30;
const QColor kMachiningColour(255, 128, 0);

}  // namespace

// --- the sketch ----------------------------------------------------------------------------------

DashboardSketchArea::DashboardSketchArea(QWidget* parent) : DrawingArea(kernel::Global(), parent) {
  // Replaces the 320 by 240 minimum set by the base class.
  setMinimumSize(300, 260);
}

// Takes a new state: the machine volume goes to the kernel as a box, and the rest is kept for
// paintEvent to draw over the image.
void DashboardSketchArea::Show(const operation::DashboardSketch& sketch) {
  sketch_ = sketch;
  if (Select()) {
    const auto& low = sketch.box_min;
    const auto& high = sketch.box_max;
    // The same sign change as ModelPoint, so that the kernel's box and the lines painted over it
    // coincide.
    kernel().putbox({static_cast<float>(low[0]), static_cast<float>(-low[1]),
                     static_cast<float>(-low[2]), static_cast<float>(high[0]),
                     static_cast<float>(-high[1]), static_cast<float>(-high[2])},
                    kMachineBox);
    if (!shown_) {
      ShowStandardView(kernel::kViewIso);  // fitted to the volume the first time
    } else {
      kernel().fitview(0, 0);  // an automatic view follows the volume; the operator's stays
      kernel().redraw();
    }
  }
  shown_ = true;
  // The spindle and its lines are Qt's and not part of the kernel's image, so a repaint is asked
  // for even when the kernel could not be selected.
  update();
}

void DashboardSketchArea::Forget() {
  // The box sits in the global kernel, which outlives this window; left there, it would remain
  // after the dashboard has gone.
  if (kernel().started()) kernel().freebox(kMachineBox);
}

void DashboardSketchArea::paintEvent(QPaintEvent* event) {
  // The base class covers the whole area with the kernel's image, so it must paint first. Its
  // painter has also ended by the time the one below opens on the same widget.
  DrawingArea::paintEvent(event);
  if (!shown_) return;
  QPainter painter(this);
  if (!sketch_.zones_text.empty()) {
    painter.setPen(Qt::yellow);
    painter.drawText(QRect(8, 6, width() - 16, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(sketch_.zones_text));
  }
  // Selecting first makes current_view this window's view and not another drawing's. Without a
  // started kernel there is no projection, and only the text above is shown.
  const kernel::View* view = Select() ? kernel().current_view() : nullptr;
  if (!view) return;
  // From workpiece millimetres to a pixel of this widget, through the view the kernel drew with,
  // so the lines follow each turn, pan and zoom.
  auto at = [view](double x, double y, double z) {
    const kernel::ScreenPoint p = view->Project(ModelPoint(x, y, z));
    return QPointF(p.x, p.y);
  };
  // The bits of a corner's number choose low or high on X, Y and Z. Corner 5 (binary 101) is high
  // X, low Y, high Z; only its Y bit is clear, so it draws the single edge to corner 7. Over the
  // eight corners this gives four edges per axis, twelve in all.
  auto box_edges = [&](const std::array<double, 3>& low, const std::array<double, 3>& high) {
    for (int i = 0; i < 8; ++i) {
      for (int axis = 0; axis < 3; ++axis) {
        if (i & (1 << axis)) continue;  // each edge once, from its lower corner
        const int j = i | (1 << axis);
        auto corner = [&](int c) {
          return at(c & 1 ? high[0] : low[0], c & 2 ? high[1] : low[1], c & 4 ? high[2] : low[2]);
        };
        painter.drawLine(corner(i), corner(j));
      }
    }
  };
  const auto& s = sketch_.spindle;
  const auto& low = sketch_.box_min;
  const auto& high = sketch_.box_max;
  if (sketch_.machining_box_valid) {
    painter.setPen(kMachiningColour);
    box_edges(sketch_.machining_min, sketch_.machining_max);
  }
  // Through the spindle point, one line along each axis across the machine volume.
  painter.setPen(Qt::red);
  painter.drawLine(at(low[0], s[1], s[2]), at(high[0], s[1], s[2]));
  painter.drawLine(at(s[0], low[1], s[2]), at(s[0], high[1], s[2]));
  painter.drawLine(at(s[0], s[1], low[2]), at(s[0], s[1], high[2]));
  const QPointF tip = at(s[0], s[1], s[2]);
  // The spindle is a symbol of fixed pixel size, standing on its point whatever the zoom. A tip at
  // (100, 200) gives a rectangle from (97.5, 170) to (102.5, 200).
  const QRectF spindle(tip.x() - kSpindleWidthPx / 2.0, tip.y() - kSpindleHeightPx,
                       kSpindleWidthPx, kSpindleHeightPx);
  painter.fillRect(spindle, Qt::lightGray);
  painter.setPen(Qt::white);
  painter.drawRect(spindle);
}

// --- the window ----------------------------------------------------------------------------------

DashboardWindow::DashboardWindow(QWidget* parent, operation::DashboardHooks hooks)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dashboard"));  // dialog 137
  setWindowTitle(tr("Machine control panel"));
  setSizeGripEnabled(true);
  auto* columns = new QHBoxLayout(this);

  // Left: the coordinates and the buttons that set origins, measure, park and run the spindle.
  auto* left = new QVBoxLayout;
  auto* rows_box = new QGroupBox(tr("Coordinates"), this);
  auto* rows = new QGridLayout(rows_box);
  const char* const axes[] = {"X", "Y", "Z", "A", "C"};
  // 0 marks a heading without a control number, which the logic cannot reach. A and C have
  // numbers, so ShowControl and SetText work on them.
  const int headers[] = {0, 0, 0, d::kALabel, d::kCLabel};
  for (int axis = 0; axis < 5; ++axis) {
    auto* header = headers[axis] ? qobject_cast<QLabel*>(Label(headers[axis], tr(axes[axis])))
                                 : new QLabel(tr(axes[axis]), this);
    header->setAlignment(Qt::AlignCenter);
    rows->addWidget(header, 0, axis + 1);
  }
  const struct {
    const char* label;
    const std::array<int, 5>& ids;
    bool read_only;
    const char* tip;
  } coordinate_rows[] = {
      {"Spindle Position  (SP) :", d::kSpindleRow, true, "Where the spindle is, from the machine origin"},
      {"Workpiece origin (WOP) :", d::kOriginRow, true, "The stored workpiece origin"},
      {"New OP (NOP) :", d::kNewOriginRow, false,
       "The new workpiece origin: typed, or taken from the spindle; stored with OK"}};
  // Row 0 holds the axis headings. The three coordinate rows take 1 to 3 and leave row at 4 for
  // the thickness.
  int row = 1;
  for (const auto& line : coordinate_rows) {
    rows->addWidget(new QLabel(tr(line.label), this), row, 0);
    for (int axis = 0; axis < 5; ++axis) {
      QWidget* edit = Edit(line.ids[static_cast<std::size_t>(axis)], line.read_only);
      edit->setToolTip(tr(line.tip));
      rows->addWidget(edit, row, axis + 1);
    }
    ++row;
  }
  auto* thickness_label = new QLabel(tr("Thickness of Workpiece (added to OP Z) :"), this);
  rows->addWidget(thickness_label, row, 0, 1, 3);
  QWidget* thickness = Edit(d::kThickness, false);
  thickness_label->setBuddy(thickness);
  // Column 3 is the Z column (axis 2 plus one for the captions), so the thickness stands under the
  // Z values it is added to.
  rows->addWidget(thickness, row, 3);
  left->addWidget(rows_box);

  auto* origin_box = new QGroupBox(tr("Origins"), this);
  auto* origins = new QGridLayout(origin_box);
  origins->addWidget(Button(d::kMachineOrigin, tr("Machine Origin Measurement"),
                            tr("Measures the machine origin on the origin sensors")),
                     0, 0, 1, 5);
  const char* const pops[] = {"POP X", "POP Y", "POP Z", "NWO A", "POP C"};
  for (int axis = 0; axis < 5; ++axis) {
    origins->addWidget(Button(d::kOriginFromSpindle[static_cast<std::size_t>(axis)],
                              tr(pops[axis]),
                              tr("New origin of %1 := spindle position").arg(axes[axis])),
                       1, axis);
  }
  origins->addWidget(Button(d::kCopyAllAxes, tr("Copy SP in NWO on all axis (POP X,Y,Z,A)")), 2,
                     0, 1, 5);
  left->addWidget(origin_box);

  auto* tool_box = new QGroupBox(tr("Tool and parking"), this);
  auto* tools = new QGridLayout(tool_box);
  tools->addWidget(Button(d::kApproach, tr("Approach"), tr("Moves above the tool sensor")), 0, 0);
  tools->addWidget(Button(d::kToolMeasurement, tr("Tool measurement"),
                          tr("Measures the tool on the tool sensor")),
                   0, 1);
  tools->addWidget(Button(d::kToolChangeParking, tr("Tool change"),
                          tr("Parks where the tool can be changed")),
                   1, 0);
  tools->addWidget(Button(d::kReleaseParking, tr("Release"),
                          tr("Parks out of the working area")),
                   1, 1);
  left->addWidget(tool_box);

  auto* spindle_box = new QGroupBox(tr("Spindle"), this);
  auto* spindle = new QGridLayout(spindle_box);
  auto* spindle_on = new QCheckBox(tr("Spindle On"), this);
  Add(d::kSpindleOn, spindle_on);
  // clicked comes from the operator only; SetChecked does not emit it, so a state set by the logic
  // is not sent back to it as a command.
  connect(spindle_on, &QCheckBox::clicked, this, [this] { logic_->OnCommand(d::kSpindleOn); });
  spindle->addWidget(spindle_on, 0, 0);
  spindle->addWidget(Label(d::kSpindleLabel, tr("Speed (rev/min)")), 0, 1);
  spindle->addWidget(Edit(d::kSpindleEdit, false), 0, 2);
  QWidget* spindle_bar = Bar(d::kSpindleBar);
  spindle_bar->setToolTip(tr("Spindle speed (numeric pad + and -)"));
  spindle->addWidget(spindle_bar, 1, 0, 1, 3);
  left->addWidget(spindle_box);

  auto* children = new QHBoxLayout;
  children->addWidget(Button(d::kCrank, tr("Crank"), tr("Drives the axes with the handwheel")));
  children->addWidget(Button(d::kRemoteControlBox, tr("Remote control box"),
                             tr("The maintenance control panel")));
  left->addLayout(children);
  left->addStretch(1);
  auto* leave = new QHBoxLayout;
  leave->addWidget(Button(d::kOk, tr("Save the new workpiece origin and back to park position "),
                          tr("Stores the new origin, stops the spindle and parks")));
  leave->addWidget(Button(d::kCancel, tr("Cancel"), tr("Leaves without storing the new origin")));
  left->addLayout(leave);
  columns->addLayout(left);

  // Middle: the jogs.
  auto* jog = new QVBoxLayout;
  auto* mode_box = new QGroupBox(tr("Jog"), this);
  auto* modes = new QGridLayout(mode_box);
  const char* const mode_texts[] = {"Continuous", "Increments ", "1 (mm or \xC2\xB0)",
                                    "0.1 (mm or \xC2\xB0)", "0.01 (mm or \xC2\xB0)"};
  for (int mode = 0; mode < 5; ++mode) {
    // Radio buttons with the same parent exclude one another, so the five modes need a box of
    // their own. Their clicks are not forwarded: the choice can be read through Checked.
    auto* radio = new QRadioButton(tr(mode_texts[mode]), mode_box);
    Add(d::kJogModeRadios[static_cast<std::size_t>(mode)], radio);
    modes->addWidget(radio, mode / 2, mode % 2);
  }
  jog->addWidget(mode_box);
  controls_[d::kJogModeRadios[0]]->setToolTip(tr("The axis moves while its button or key is held"));

  auto* xy_box = new QGroupBox(tr("X and Y"), this);
  auto* xy = new QGridLayout(xy_box);
  xy->addWidget(Label(d::kIncrementsLabel, tr("Increments (mm)")), 0, 0, 1, 2);
  xy->addWidget(Edit(d::kXYIncrement, false), 0, 2);
  // Places in the grid follow the directions of travel: Y+ above, X- to the left, the diagonals in
  // the corners. Row 0 is taken by the increment and the centre, row 2 column 1, stays empty.
  const struct {
    int id;
    const char* text;
    const char* tip;
    int row, column;
  } pad[] = {{d::kJogBackLeft, "\xE2\x86\x96", "X- and Y+", 1, 0},
             {d::kJogYPlus, "Y+", "Y+ (Up arrow)", 1, 1},
             {d::kJogBackRight, "\xE2\x86\x97", "X+ and Y+", 1, 2},
             {d::kJogXMinus, "X-", "X- (Left arrow)", 2, 0},
             {d::kJogXPlus, "X+", "X+ (Right arrow)", 2, 2},
             {d::kJogFrontLeft, "\xE2\x86\x99", "X- and Y-", 3, 0},
             {d::kJogYMinus, "Y-", "Y- (Down arrow)", 3, 1},
             {d::kJogFrontRight, "\xE2\x86\x98", "X+ and Y-", 3, 2}};
  for (const auto& button : pad) {
    xy->addWidget(JogButton(button.id, QString::fromUtf8(button.text), tr(button.tip)), button.row,
                  button.column);
  }
  xy->addWidget(Bar(d::kXYSpeedBar), 4, 0, 1, 2);
  // Created empty; SetText fills it.
  xy->addWidget(Label(d::kXYSpeedText, {}), 4, 2);
  jog->addWidget(xy_box);

  auto* z_box = new QGroupBox(tr("Z"), this);
  auto* z = new QGridLayout(z_box);
  z->addWidget(Label(d::kIncrementLabel, tr("Increment (mm)")), 0, 0, 1, 2);
  z->addWidget(Edit(d::kZIncrement, false), 0, 2);
  z->addWidget(JogButton(d::kJogZPlus, tr("Z+"), tr("Z up (Page Up)")), 1, 0);
  z->addWidget(JogButton(d::kJogZMinus, tr("Z-"), tr("Z down (Page Down)")), 1, 1);
  z->addWidget(Bar(d::kZSpeedBar), 2, 0, 1, 2);
  z->addWidget(Label(d::kZSpeedText, {}), 2, 2);
  jog->addWidget(z_box);

  auto* rotary_box = new QGroupBox(tr("A and C"), this);
  auto* rotary = new QGridLayout(rotary_box);
  rotary->addWidget(Label(d::kAngularLabels[0], tr("Increment (\xC2\xB0)")), 0, 0, 1, 2);
  rotary->addWidget(Edit(d::kAngularIncrement, false), 0, 2, 1, 2);
  rotary->addWidget(JogButton(d::kJogAPlus, tr("A+"), tr("A positive")), 1, 0);
  rotary->addWidget(JogButton(d::kJogAMinus, tr("A-"), tr("A negative")), 1, 1);
  rotary->addWidget(JogButton(d::kJogCPlus, tr("C+"), tr("C positive")), 1, 2);
  rotary->addWidget(JogButton(d::kJogCMinus, tr("C-"), tr("C negative")), 1, 3);
  rotary->addWidget(Label(d::kAngularLabels[1], tr("Speed")), 2, 0);
  rotary->addWidget(Bar(d::kAngularSpeedBar), 2, 1, 1, 2);
  rotary->addWidget(Label(d::kAngularSpeedText, {}), 2, 3);
  rotary->addWidget(Label(d::kAngularLabels[2], tr("Rotary axes: angles in degrees")), 3, 0, 1,
                    4);
  jog->addWidget(rotary_box);
  jog->addStretch(1);
  columns->addLayout(jog);

  // Right: the sketch.
  sketch_ = new DashboardSketchArea(this);
  sketch_->setObjectName(Name(d::kSketch));
  // With this filter the arrow keys are offered to the logic before the drawing area sees them;
  // those it takes jog an axis instead of panning the view.
  sketch_->installEventFilter(this);
  controls_[d::kSketch] = sketch_;
  columns->addWidget(sketch_, 1);

  resize(1240, 680);
  // Last, because the logic receives this window as its view and may use any control. The handlers
  // connected above read logic_ only when they are called.
  logic_ = std::make_unique<operation::CTableauBord>(*this, std::move(hooks));
}

DashboardWindow::~DashboardWindow() {
  // Done while the logic and its controls both exist, for the case where the dialog never went
  // through done.
  Close();
  // The controls go after the logic: the edit with the focus would still report its end.
  for (const auto& [id, widget] : controls_) widget->disconnect(this);
  // Reset here and not with the members, so that it goes while the window is still whole. The
  // event handlers that test logic_ then pass events on.
  logic_.reset();
}

// Files a control under its number. The map does not own the widget, which Qt deletes with its
// parent, and a second widget under the same number would replace the first.
QWidget* DashboardWindow::Add(int id, QWidget* widget) {
  widget->setObjectName(Name(id));
  controls_[id] = widget;
  // Keys reach the dashboard from every control but the edits, where they are typed.
  if (!qobject_cast<QLineEdit*>(widget)) widget->installEventFilter(this);
  return widget;
}

QWidget* DashboardWindow::Button(int id, const QString& text, const QString& tip) {
  auto* button = new QPushButton(text, this);
  button->setAutoDefault(false);  // Return in an edit takes the value; it does not leave
  if (!tip.isEmpty()) button->setToolTip(tip);
  connect(button, &QPushButton::clicked, this, [this, id] { logic_->OnCommand(id); });
  return Add(id, button);
}

QWidget* DashboardWindow::JogButton(int id, const QString& text, const QString& tip) {
  auto* button = new QPushButton(text, this);
  button->setAutoDefault(false);
  // With repetition on, a held button would keep emitting released and pressed, and one long jog
  // would become a series of stops and starts.
  button->setAutoRepeat(false);
  button->setToolTip(tip);
  button->setMinimumSize(44, 32);
  // A jog lasts as long as the hold, so both ends are forwarded rather than the click. Qt also
  // emits released when the pointer is dragged off the held button, which ends the jog there.
  connect(button, &QPushButton::pressed, this, [this, id] { logic_->OnJogPress(id); });
  connect(button, &QPushButton::released, this, [this, id] { logic_->OnJogRelease(id); });
  return Add(id, button);
}

// An edit for a number. A read-only one gets neither filter nor signal, so the logic hears nothing
// of its focus.
QWidget* DashboardWindow::Edit(int id, bool read_only) {
  auto* edit = new QLineEdit(this);
  edit->setReadOnly(read_only);
  edit->setMinimumWidth(64);
  edit->setAlignment(Qt::AlignRight);
  if (!read_only) {
    edit->installEventFilter(this);  // for its focus only
    // Emitted on Return and when the focus leaves, so OnEditDone can come without the operator
    // having confirmed anything.
    connect(edit, &QLineEdit::editingFinished, this, [this, id] { logic_->OnEditDone(id); });
  } else {
    edit->setFocusPolicy(Qt::ClickFocus);  // Tab goes through what the operator may change
  }
  return Add(id, edit);
}

QWidget* DashboardWindow::Bar(int id) {
  auto* bar = new QScrollBar(Qt::Horizontal, this);
  bar->setMinimumWidth(120);
  // A scroll bar takes no focus by default; this lets Tab and a click reach it. Keys that the
  // logic takes are still stopped by the filter before they move the bar.
  bar->setFocusPolicy(Qt::StrongFocus);
  ConnectScrollBar(bar, this, [this, id](ScrollAction action, int position) {
    logic_->OnScroll(id, action, position);
  });
  return Add(id, bar);
}

QWidget* DashboardWindow::Label(int id, const QString& text) {
  auto* label = new QLabel(text, this);
  return Add(id, label);
}

QWidget* DashboardWindow::Control(int id) const {
  // find rather than an index, which would insert a null widget for an unknown number; the
  // destructor's loop relies on there being none.
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

int DashboardWindow::IdOf(const QObject* widget) const {
  // A search through the whole map, acceptable since it runs only on changes of focus. It relies
  // on 0 not being used as a control number.
  for (const auto& [id, control] : controls_) {
    if (control == widget) return id;
  }
  return 0;
}

// Only edits have a text to give; a label, a button or an unknown number gives the same empty
// string as an empty edit.
std::string DashboardWindow::Text(int id) const {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) return edit->text().toStdString();
  return {};
}

// Tries the kinds of widget that carry a text; for a bar, the sketch or an unknown number nothing
// happens. Setting an edit's text does not emit editingFinished, so OnEditDone is not called in
// return.
void DashboardWindow::SetText(int id, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(shown);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(shown);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(shown);
  }
}

bool DashboardWindow::Checked(int id) const {
  auto* button = qobject_cast<QAbstractButton*>(Control(id));
  return button && button->isChecked();
}

void DashboardWindow::SetChecked(int id, bool checked) {
  // In the jog mode group, checking one radio clears the others, but Qt does not let the checked
  // one be cleared. Change the mode by checking the new one.
  if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

void DashboardWindow::EnableControl(int id, bool enabled) {
  if (QWidget* widget = Control(id)) widget->setEnabled(enabled);
}

void DashboardWindow::ShowControl(int id, bool shown) {
  if (QWidget* widget = Control(id)) widget->setVisible(shown);
}

void DashboardWindow::SetScrollRange(int id, int low, int high) {
  if (auto* bar = qobject_cast<QAbstractSlider*>(Control(id))) SetBarRange(bar, low, high);
}

void DashboardWindow::SetScrollPosition(int id, int position) {
  if (auto* bar = qobject_cast<QAbstractSlider*>(Control(id))) SetBarPosition(bar, position);
}

void DashboardWindow::StartTimer(int id, int period_ms) { timers_.Start(id, period_ms); }

void DashboardWindow::StopTimer(int id) { timers_.Stop(id); }

void DashboardWindow::DrawSketch(const operation::DashboardSketch& sketch) { sketch_->Show(sketch); }

void DashboardWindow::ShowMinimised(bool minimised) {
  if (minimised) {
    showMinimized();
  } else {
    showNormal();
  }
}

void DashboardWindow::EndDialog(bool ok) {
  // Set before closing starts, so that a reject arriving on the way ends the dialog instead of
  // sending another Cancel to the logic.
  ending_ = true;
  if (ok) {
    accept();
  } else {
    // Named with its class to pass over this window's own reject. Both branches then reach done,
    // and through it Close.
    QDialog::reject();
  }
}

// Lets the interface live while the logic waits in a loop of its own. With 50 ms, a key after 10
// ms ends the wait there, and otherwise the timer does at about 50. Clicks, keys and timers are
// delivered inside this call, so the logic can be entered again, or the dialog ended, before it
// returns.
void DashboardWindow::PumpEvents(int max_wait_ms) {
  // Waits for the next event, the timer bounding the wait: a move's end is no event.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(max_wait_ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

bool DashboardWindow::event(QEvent* event) {
  // Once another window is active, the release of a held key or button may go there, so the logic
  // is told now. The test is needed because events can also arrive while there is no logic.
  if (event->type() == QEvent::WindowDeactivate && logic_) logic_->OnFocusLost();
  return QDialog::event(event);
}

// Sees the events of the watched controls before they do. Returning true keeps a key from the
// control; focus events are only observed and go on.
bool DashboardWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!logic_) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (!qobject_cast<QLineEdit*>(watched)) {
        return Key(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
      }
      break;
    case QEvent::FocusIn:
      if (qobject_cast<QLineEdit*>(watched)) logic_->OnEditFocus(IdOf(watched));
      break;
    case QEvent::FocusOut:
      // The filter runs before the button handles the loss of focus, so isDown still tells whether
      // it was held. Losing the focus from a button at rest is not reported.
      if (auto* button = qobject_cast<QPushButton*>(watched);
          button && button->isDown() && IsJogButton(IdOf(watched))) {
        logic_->OnFocusLost();
      }
      break;
    default:
      break;
  }
  return false;
}

// Holding a key may produce repeated pairs of release and press. The presses are passed on marked
// as repeats and the releases are swallowed, so the logic sees one release, when the key really
// goes up.
bool DashboardWindow::Key(QKeyEvent* event, bool press) {
  const int key = KeyNumber(*event);
  if (key == 0) return false;
  if (press) return logic_->OnKeyDown(key, event->isAutoRepeat());
  if (event->isAutoRepeat()) return true;  // the key is still held
  return logic_->OnKeyUp(key);
}

void DashboardWindow::keyPressEvent(QKeyEvent* event) {
  // Reached by keys that the focused control left unused, such as F5 in an edit, which the filter
  // does not offer to the logic.
  if (logic_ && Key(event, true)) return;
  QDialog::keyPressEvent(event);
}

void DashboardWindow::keyReleaseEvent(QKeyEvent* event) {
  if (logic_ && Key(event, false)) return;
  QDialog::keyReleaseEvent(event);
}

void DashboardWindow::hideEvent(QHideEvent* event) {
  // A hidden window cannot count on receiving the release that ends a jog. As done closes the
  // logic before the dialog hides, this call can also come after OnClose.
  if (logic_) logic_->OnFocusLost();
  QDialog::hideEvent(event);
}

void DashboardWindow::timerEvent(QTimerEvent* event) {
  // Translates Qt's timer number into the one the logic gave to StartTimer; a negative result
  // means the timer is not one of its own.
  if (const int id = timers_.IdOf(event->timerId()); id >= 0) {
    logic_->OnTimer(id);
    return;
  }
  QDialog::timerEvent(event);
}

void DashboardWindow::reject() {
  if (ending_) {
    QDialog::reject();
    return;
  }
  // Nothing closes here: the window stays open until the logic answers with EndDialog.
  logic_->OnCommand(d::kCancel);
}

void DashboardWindow::done(int result) {
  // Accepting and rejecting both end here. The logic closes first, while the window is still shown
  // and its result not yet set.
  Close();
  QDialog::done(result);
}

void DashboardWindow::Close() {
  if (ended_ || !logic_) return;
  // Set before the calls below, so that a second entry, from OnClose or later from the destructor,
  // returns at once.
  ended_ = true;
  // Timers stop first so that none ticks into a closed logic. The sketch's box goes last, since a
  // drawing made during OnClose would put it back.
  timers_.StopAll();
  logic_->OnClose();
  sketch_->Forget();
}

bool RunDashboard(QWidget* parent, operation::DashboardHooks hooks) {
  DashboardWindow window(parent, std::move(hooks));
  // Qt applies a window's modality when it is shown, so this comes before show and not with exec.
  window.setWindowModality(Qt::ApplicationModal);
  window.show();  // opening draws the sketch at the window's size
  window.logic().OnInitDialog();
  // Opening can already end the dialog. exec would then show it again, clear its result and wait
  // for a logic that has closed.
  if (!window.ended()) window.exec();
  return window.result() == QDialog::Accepted;
}

}  // namespace kovrane::gui
