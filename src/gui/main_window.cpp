/*
 * Builds the main window's widgets and carries signals between them and app::MainView, which makes
 * the decisions. Widgets that the logic addresses are registered in controls_ under their control
 * number. Clicks, finished edits, keys, menu choices and timers go to logic_ as numbers or text,
 * and logic_ answers through the setter methods, which look the widget up again. The constructor
 * builds the widgets before it creates logic_, because MainView receives this window as its view.
 * The window belongs to the GUI thread, as Qt widgets do.
 */
#include "gui/main_window.h"

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QButtonGroup>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "gui/about_box.h"
#include "gui/drawing_area.h"
#include "gui/help_window.h"
#include "gui/machining_mode_dialog.h"
#include "platform/process.h"

namespace kovrane::gui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Turns a control number into a Qt object name, so that a widget can be found by name as well: 7
// becomes "c7". Menu actions use the prefix "m" instead, which keeps the two number ranges apart.
QString Name(int id) { return QStringLiteral("c%1").arg(id); }

constexpr int kToolChangerBarWidth = 530;
constexpr int kToolChangerBarHeight = 90;
constexpr int kPanelWidth = 260;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  auto* central = new QWidget(this);
  auto* columns = new QHBoxLayout(central);

  // The form's controls, top to bottom in the order an operator uses them.
  auto* panel = new QWidget(central);
  panel->setFixedWidth(kPanelWidth);
  auto* form = new QVBoxLayout(panel);
  form->setContentsMargins(0, 0, 0, 0);
  form->addWidget(AddButton(app::kButtonLoad, tr("&Load")));

  auto* mode_box = new QGroupBox(tr("Operating mode"), panel);
  auto* mode_layout = new QVBoxLayout(mode_box);
  modes_ = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
  } radios[] = {{app::kRadioMachining, "Machining"},
                {app::kRadioMachiningAndSimulation, "Machining and simulation"},
                {app::kRadioSimulation, "Simulation"}};
  // The loop index is both the mode number and the button's id in modes_: 0 is machining, 1
  // machining and simulation, 2 simulation. The order of radios therefore fixes what
  // OnOperatingMode receives and what SetOperatingMode selects, so reordering the rows changes the
  // meaning of the modes. The control number is separate and serves controls_ only.
  for (int mode = 0; mode < 3; ++mode) {
    auto* radio = new QRadioButton(tr(radios[mode].text), mode_box);
    radio->setObjectName(Name(radios[mode].id));
    modes_->addButton(radio, mode);
    mode_layout->addWidget(radio);
    controls_[radios[mode].id] = radio;
  }
  form->addWidget(mode_box);
  form->addWidget(AddButton(app::kButtonStart, tr("Start machining")));
  form->addWidget(AddButton(app::kButtonStop, tr("Stop machining")));

  auto* fields = new QFormLayout();
  auto* thickness_row = new QHBoxLayout();
  thickness_ = new QLineEdit(panel);
  thickness_->setObjectName(Name(app::kEditThickness));
  controls_[app::kEditThickness] = thickness_;
  auto* unit = new QLabel(panel);
  unit->setObjectName(Name(app::kLabelThicknessUnit));
  controls_[app::kLabelThicknessUnit] = unit;
  thickness_row->addWidget(thickness_);
  thickness_row->addWidget(unit);
  fields->addRow(tr("Thickness:"), thickness_row);
  form->addLayout(fields);
  // The estimate is a sentence ("1 machining(s) in 0 d 00 h 12 min 30 sec"): its own full line.
  form->addWidget(new QLabel(tr("Estimated time:"), panel));
  auto* estimate = new QLabel(panel);
  estimate->setObjectName(Name(app::kFieldEstimatedTime));
  estimate->setWordWrap(true);
  estimate->setFrameShape(QFrame::StyledPanel);
  estimate->setTextInteractionFlags(Qt::TextSelectableByMouse);
  controls_[app::kFieldEstimatedTime] = estimate;
  form->addWidget(estimate);

  form->addWidget(AddButton(app::kButtonToolMeasure, tr("Tool sensor approach and measure")));
  form->addWidget(AddButton(app::kButtonMachine, tr("Machine")));
  form->addWidget(AddButton(app::kButtonSimulationPanel, tr("Simulation control panel")));
  // The stretch takes up the spare height, which keeps Exit at the bottom of the panel, away from
  // the machine buttons.
  form->addStretch(1);
  form->addWidget(AddButton(app::kButtonExit, tr("&Exit")));
  columns->addWidget(panel);

  // The tool-changer bar (shown only with a changer), and the drawing area filling the rest.
  auto* view = new QVBoxLayout();
  changer_bar_ = new QFrame(central);
  changer_bar_->setObjectName(QStringLiteral("c362"));
  changer_bar_->setFixedSize(kToolChangerBarWidth, kToolChangerBarHeight);
  changer_bar_->setFrameShape(QFrame::StyledPanel);
  // ShowToolChangerBar changes only the visibility, so the bar stays disabled when it appears. It
  // is not entered in controls_ either, so SetControlEnabled cannot reach it.
  changer_bar_->setEnabled(false);
  changer_bar_->hide();
  view->addWidget(changer_bar_);
  auto* drawing = new DrawingArea(kernel::Global(), central);
  drawing->setObjectName(Name(app::kDrawingArea));
  controls_[app::kDrawingArea] = drawing;
  view->addWidget(drawing, 1);
  columns->addLayout(view, 1);
  setCentralWidget(central);

  // The door and homing line: the operator sees at a glance whether the machine may move.
  machine_state_ = new QLabel(this);
  machine_state_->setObjectName(QStringLiteral("machine_state"));
  statusBar()->addPermanentWidget(machine_state_);

  // F1 and Shift+F1 open the operator's guide wherever the focus is.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_F1), QKeySequence(Qt::SHIFT | Qt::Key_F1)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { ShowUserGuide(); });
  }
  // Installed on the application, not on this window, because a filter on the window would miss
  // keys delivered straight to a focused child such as the thickness edit.
  qApp->installEventFilter(this);

  logic_ = std::make_unique<app::MainView>(*this);
  // idClicked comes from the operator's clicks and not from setChecked, so a mode set through
  // SetOperatingMode is not reported back to the logic.
  connect(modes_, &QButtonGroup::idClicked, this, [this](int mode) {
    logic_->OnOperatingMode(mode);
  });
  // Sent on Enter or when the edit loses the focus, not per typed character, so the logic does not
  // see half-typed numbers. Text set by SetControlText does not trigger it.
  connect(thickness_, &QLineEdit::editingFinished, this, [this] {
    logic_->OnThicknessEdited(thickness_->text().toStdString());
  });
}

// The filter has to go before the members do: eventFilter uses logic_, which is destroyed right
// after this body, while QObject drops its filters only later in its own destructor.
MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Keys typed in this window only (a dialog's keys are its own), each key once.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
      watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A held key produces repeated press and release events. They bypass the logic, so a held Ctrl
    // does not look like one that is let go and pressed again.
    if (key->isAutoRepeat()) return QMainWindow::eventFilter(watched, event);
    // Keys other than these two are still reported, but as 0: the letter A arrives as 0, and the
    // logic cannot tell it from B.
    const int code = key->key() == Qt::Key_Control ? app::kKeyControl
                     : key->key() == Qt::Key_PageUp ? app::kKeyPageUp
                                                    : 0;
    if (event->type() == QEvent::KeyRelease) {
      logic_->OnKeyRelease(code);
    } else if (logic_->OnKeyPress(code)) {
      // The logic used the press, so the focused widget does not get it. A release is reported and
      // then passed on in any case.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Creates a push button and registers it under id. The handler reads logic_ when the click comes,
// not here, which is why buttons can be connected before the constructor has created logic_. A
// second button with the same id would take the first one's place in controls_.
QAbstractButton* MainWindow::AddButton(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(Name(id));
  controls_[id] = button;
  connect(button, &QPushButton::clicked, this, [this, id] { logic_->OnButton(id); });
  return button;
}

QWidget* MainWindow::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void MainWindow::SetTitle(const std::string& title) { setWindowTitle(Q(title)); }

void MainWindow::SetMenus(const std::vector<app::Menu>& menus) {
  QMenuBar* bar = menuBar();
  // clear() takes the entries off the bar, but the QMenu objects stay its children. Without the
  // deletion below, each rebuild would leave another set behind.
  bar->clear();
  // The menu commands are queued, so no menu is running its own code now.
  qDeleteAll(bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
  for (const app::Menu& menu : menus) {
    QMenu* shown = bar->addMenu(Q(menu.title));
    shown->menuAction()->setEnabled(!menu.items.empty());
    for (const app::MenuItem& item : menu.items) {
      // An item with empty text stands for a separator; its id and flags are ignored.
      if (item.text.empty()) {
        shown->addSeparator();
        continue;
      }
      QAction* action = shown->addAction(Q(item.text));
      action->setObjectName(QStringLiteral("m%1").arg(item.id));
      action->setEnabled(item.enabled);
      action->setCheckable(item.checkable);
      // Setting the mark does not emit triggered, so building the menus runs no command.
      action->setChecked(item.checked);
      // The handler needs its own copy of the number, because item refers to the caller's list,
      // which may be gone when the operator picks the entry.
      const int id = item.id;
      // Queued: the handler may rebuild the menus that hold this action.
      connect(action, &QAction::triggered, this, [this, id] { logic_->OnMenu(id); },
              Qt::QueuedConnection);
    }
  }
}

void MainWindow::SetControlEnabled(int id, bool enabled) {
  if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

// Picks the setter by the widget's real type; radio buttons count as buttons. An unknown id gives
// a null control, which fails each cast, so the call does nothing, as it does for the drawing
// area.
void MainWindow::SetControlText(int id, const std::string& text) {
  QWidget* control = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    edit->setText(Q(text));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(Q(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(Q(text));
  }
}

void MainWindow::SetOperatingMode(int mode) {
  // A mode without a button, such as 3, leaves the selection as it is. Checking one radio unchecks
  // the others, since the group is exclusive.
  if (QAbstractButton* radio = modes_->button(mode)) radio->setChecked(true);
}

void MainWindow::ShowToolChangerBar(bool shown) { changer_bar_->setVisible(shown); }

void MainWindow::ShowAbout(const std::string& text) {
  AboutBox about(Q(text), this);
  about.exec();
}

// The gui:: prefix is needed: the bare name would find this member function and not the free one.
bool MainWindow::RunMachiningModeDialog() { return gui::RunMachiningModeDialog(this); }

std::string MainWindow::RunSpindleSpeedDialog() {
  QDialog dialog(this);
  dialog.setObjectName("spindle_speed_dialog");  // dialog 349
  dialog.setWindowTitle("Spindle speed");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(
      "No defined spindle speed in the opened file.\n\nPlease, enter a spindle speed:", &dialog));
  auto* row = new QHBoxLayout;
  auto* speeds = new QComboBox(&dialog);
  speeds->setObjectName("control_1132");
  speeds->setEditable(true);
  speeds->addItems({"8000", "9500", "13500", "20500", "24000"});
  row->addWidget(speeds);
  row->addWidget(new QLabel("RPM", &dialog));
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.exec();
  // The box starts at "8000", its first item, and is editable, so the result may be any text, even
  // empty. It comes back unparsed and does not depend on how the dialog was closed.
  return speeds->currentText().toStdString();
}

// Qt keeps override cursors on a stack, so each true needs its own false: after two true calls and
// one false the wait cursor is still shown.
void MainWindow::SetWaitCursor(bool waiting) {
  if (waiting) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

int MainWindow::OpenTextFile(const std::string& path) {
  // The desktop's viewer, or the one the environment names; never through a shell.
  const char* viewer = std::getenv("KOVRANE_TEXT_VIEWER");
  // An empty variable counts as unset. The path is an argument of its own, so spaces in it need no
  // quoting.
  return platform::StartProgram({viewer && *viewer ? viewer : "xdg-open", path});
}

void MainWindow::ShowMinimised(bool minimised) {
  if (minimised) {
    showMinimized();
  } else {
    // Coming back from minimised fills the screen; the size the window had before is not restored.
    showMaximized();
  }
}

void MainWindow::StartTimer(int id, int period_ms) { timers_.Start(id, period_ms); }

void MainWindow::StopTimer(int id) { timers_.Stop(id); }

void MainWindow::timerEvent(QTimerEvent* event) {
  // Qt's timer id is translated back to the number given to StartTimer. A negative result means
  // the timer is not one of the view's, and the event goes to the base class; 0 is a valid number.
  if (const int id = timers_.IdOf(event->timerId()); id >= 0) {
    logic_->OnTimer(id);
    return;
  }
  QMainWindow::timerEvent(event);
}

void MainWindow::ShowMachineState(const std::string& text) { machine_state_->setText(Q(text)); }

void MainWindow::ShowUserGuide() { gui::ShowUserGuide(this); }

void MainWindow::Close() { close(); }

void MainWindow::Quit(int exit_code) {
  close();
  // exit() returns at once; the event loop ends with exit_code when control gets back to it, so
  // code after a Quit call still runs.
  QCoreApplication::exit(exit_code);
}

}  // namespace kovrane::gui
