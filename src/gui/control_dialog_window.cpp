/*
 * Builds the run's control window and links the run logic, the owner's message queue and the
 * simulation driver. Clicks, bar moves and timer ticks go to the logic, which acts on the widgets
 * through the window's methods, addressing them by control id. KernelSimulation turns the
 * simulation's buttons and bars into driver calls and shows the errors they return. Messages from
 * the run's worker wake the window through a hook and are dispatched on its own thread. The logic
 * is made last, and RunControlDialog initialises it before the window is run.
 */
#include "gui/control_dialog_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "gui/drawing_area.h"
#include "gui/scroll_bars.h"
#include "kernel/kernel.h"
#include "shell/error_text.h"

namespace kovrane::gui {
namespace {

namespace c = run::control;

// The object name is "c" and the control number, so control 1533 would be "c1533".
QString Name(int id) { return QStringLiteral("c%1").arg(id); }

constexpr int kPanelWidth = 300;
constexpr int kScrollRangePx = 500;  // the view scroll bars move the drawing by up to this

// The check buttons' layers.
int LayerOf(int control) {
  switch (control) {
    case c::kTool:
      return kernel::kLayerTool;
    case c::kToolPath:
      return kernel::kLayerPath;
    case c::kWorkpiece:
      return kernel::kLayerWorkpiece;
    default:
      // 0 also tells the constructor that a button is a plain push button and not a layer's check
      // box.
      return 0;
  }
}

}  // namespace

void KernelSimulation::Prepare() { driver_.Show(); }

void KernelSimulation::Start() {
  if (const int error = driver_.Start()) shell::TexteErreur(error, true);
}

void KernelSimulation::Pause() {
  // The driver also leaves the last-stage file where the simulation stopped.
  if (const int error = driver_.Pause()) shell::TexteErreur(error, true);
}

// The view changes return no error, so error stays 0 for them; the other actions leave their code
// in it for the one report at the end. A control not listed here does nothing.
void KernelSimulation::Press(int control) {
  int error = 0;
  switch (control) {
    case c::kViewIso:
      driver_.ShowStandardView(kernel::kViewIso);
      break;
    case c::kViewXY:
      driver_.ShowStandardView(kernel::kViewTop);
      break;
    case c::kViewXZ:
      driver_.ShowStandardView(kernel::kViewFront);
      break;
    case c::kViewYZ:
      driver_.ShowStandardView(kernel::kViewSide);
      break;
    case c::kWorkpieceView:
      driver_.FitWorkpiece();
      break;
    case c::kMachineView:
      error = driver_.ShowMachine();
      break;
    case c::kWire:
    case c::kRealistic:
      error = driver_.SetRendering(control == c::kWire ? files::SimulationRendering::kWire
                                                       : files::SimulationRendering::kRealistic);
      break;
    case c::kColours:
      error = driver_.NextColours();
      break;
    case c::kTool:
    case c::kToolPath:
    case c::kWorkpiece:
      // The new state is the opposite of what the driver shows now, not what the check box says.
      // The two agree because both start as shown and each click turns both.
      error = driver_.ShowLayer(LayerOf(control), !driver_.shows(LayerOf(control)));
      break;
    case c::kDone:
      error = driver_.Done();
      break;
    default:
      break;
  }
  if (error != 0) shell::TexteErreur(error, true);
}

// Speed, zoom and rotation pass the bar's position as it is. The view bars pass only the change
// since the last call, so the position must be stored after each one: going from 100 to 130
// scrolls by 30, and back to 100 by -30.
void KernelSimulation::Scroll(int control, run::ScrollAction action, int position) {
  (void)action;
  switch (control) {
    case c::kSimulationSpeed:
      driver_.SetSpeed(position);
      break;
    case c::kZoom:
      driver_.SetZoomSlider(position);
      break;
    case c::kRotation:
      driver_.SetRotationSlider(position);
      break;
    case c::kViewScrollX:
      driver_.Scroll(position - scroll_x_, 0);
      scroll_x_ = position;
      break;
    case c::kViewScrollY:
      driver_.Scroll(0, position - scroll_y_);
      scroll_y_ = position;
      break;
    default:
      break;
  }
}

// The order matters: the widgets are entered in controls_ first, the driver then needs the drawing
// area's handle, and the logic comes last because it is given both the window and the simulation.
ControlDialogWindow::ControlDialogWindow(run::RunOwner& owner, run::ControlMode mode,
                                         const run::RunJob& job,
                                         run::SimulationControls* simulation, QWidget* parent)
    : QDialog(parent), owner_(owner) {
  setObjectName(QStringLiteral("control_dialog"));  // dialog 136
  setWindowTitle(QStringLiteral("SIMULATION"));
  auto* columns = new QHBoxLayout(this);
  auto* panel = new QWidget(this);
  panel->setFixedWidth(kPanelWidth);
  auto* form = new QVBoxLayout(panel);
  form->setContentsMargins(0, 0, 0, 0);

  // Machining: what the run does and what the operator may change while it runs.
  progress_ = new QProgressBar(panel);
  progress_->setObjectName(Name(c::kProgress));
  progress_->setRange(0, 100);
  controls_[c::kProgress] = progress_;
  form->addWidget(progress_);
  for (const int id : {c::kFeedText, c::kSpindleText, c::kTimeText}) {
    auto* label = new QLabel(panel);
    label->setObjectName(Name(id));
    label->setWordWrap(true);
    controls_[id] = label;
    form->addWidget(label);
  }
  AddBar(form, c::kOverrideBar, false, tr("Feed override (%)"));
  AddBar(form, c::kSpindleBar, false, tr("Spindle speed (rev/min)"));
  auto* z_row = new QHBoxLayout;
  AddButton(z_row, c::kZPlus, tr("Z+"));
  AddButton(z_row, c::kZMinus, tr("Z-"));
  form->addLayout(z_row);

  // Simulation: its buttons, views and speed.
  simulation_box_ = new QGroupBox(tr("Simulation"), panel);
  auto* sim = new QVBoxLayout(simulation_box_);
  auto* run_row = new QHBoxLayout;
  AddButton(run_row, c::kStart, tr("Start"));
  AddButton(run_row, c::kPause, tr("Pause"));
  sim->addLayout(run_row);
  AddButton(sim, c::kStopSimulation, tr("Stop simulation"));
  auto* views = new QGridLayout;
  const struct {
    int id;
    const char* text;
  } buttons[] = {{c::kViewIso, "ISO"},        {c::kViewXY, "XY"},       {c::kViewXZ, "XZ"},
                 {c::kViewYZ, "YZ"},          {c::kMachineView, "Machine"},
                 {c::kWorkpieceView, "Workpiece view"},                 {c::kWire, "Wire"},
                 {c::kRealistic, "Realistic"}, {c::kColours, "Colors"}, {c::kTool, "Tool"},
                 {c::kToolPath, "Tool path"}, {c::kWorkpiece, "Workpiece"}, {c::kDone, "Done"}};
  int cell = 0;
  for (const auto& button : buttons) {
    auto* holder = new QHBoxLayout;
    // The layers' check buttons start checked, as the driver shows every layer; only their
    // clicks change it.
    AddButton(holder, button.id, tr(button.text), LayerOf(button.id) != 0);
    // Three to a row: the thirteenth button, cell 12, lands in row 4, column 0.
    views->addLayout(holder, cell / 3, cell % 3);
    ++cell;
  }
  sim->addLayout(views);
  AddBar(sim, c::kRotation, true, tr("Rotation"));
  AddBar(sim, c::kZoom, true, tr("Zoom"));
  AddBar(sim, c::kSimulationSpeed, true, tr("Simulation speed"));
  AddBar(sim, c::kViewScrollX, false, tr("Scroll across"));
  AddBar(sim, c::kViewScrollY, false, tr("Scroll up and down"));
  AddBar(sim, c::kSprayInterval, true, tr("Spraying interval"));
  AddBar(sim, c::kSprayDuration, true, tr("Spraying duration"));
  form->addWidget(simulation_box_);
  form->addStretch(1);

  auto* leave_row = new QHBoxLayout;
  AddButton(leave_row, c::kSuspension, tr("Suspension"));
  AddButton(leave_row, c::kExit, tr("Exit"));
  form->addLayout(leave_row);
  columns->addWidget(panel);

  drawing_ = new DrawingArea(kernel::Global(), this);
  drawing_->setObjectName(QStringLiteral("simulation_view"));
  drawing_->setMinimumSize(480, 360);
  columns->addWidget(drawing_, 1);
  // A simulation passed by the caller is used as it is. Otherwise the window makes its own driver,
  // except for machining, where simulation stays null and no simulation timer runs.
  if (!simulation && mode != run::ControlMode::kMachining) {
    driver_ = std::make_unique<files::SimulationDriver>(kernel::Global(), drawing_->handle());
    kernel_simulation_ = std::make_unique<KernelSimulation>(*driver_);
    simulation = kernel_simulation_.get();
    simulation_timer_ = startTimer(files::kSimulationTickMs);
    // The simulation's sliders start where the driver rests.
    const struct {
      int id, low, high, value;
    } bars[] = {{c::kSimulationSpeed, files::kSpeedSliderMin, files::kSpeedSliderMax,
                 files::kSpeedSliderDefault},
                {c::kZoom, 0, 2 * files::kZoomSliderRest, files::kZoomSliderRest},
                {c::kRotation, -180, 180, 0},
                {c::kViewScrollX, -kScrollRangePx, kScrollRangePx, 0},
                {c::kViewScrollY, -kScrollRangePx, kScrollRangePx, 0}};
    for (const auto& bar : bars) {
      // The range goes first because a Qt slider holds its value within its current range, 0 to 99
      // until it is changed; a position set earlier could be cut to that.
      SetScrollRange(bar.id, bar.low, bar.high);
      SetScrollPosition(bar.id, bar.value);
    }
  }

  // The run's worker sends and posts to the owner's queue: each arrival schedules a dispatch on
  // this thread (the wake hook runs under the queue's lock, where posting a Qt event is safe).
  owner_.OwnerQueue().SetWakeHook([this] {
    // The queued call makes Serve run later from the event loop, outside the queue's lock. With
    // the window as context, Qt drops calls still waiting when the window is destroyed.
    QMetaObject::invokeMethod(this, [this] { Serve(); }, Qt::QueuedConnection);
  });
  logic_ = std::make_unique<run::CContSimul>(*this, owner_, mode, job, simulation);
}

// The hook goes first, so that a message arriving from now on no longer calls into this window.
// The logic is then destroyed while the widgets, the driver and the simulation it was given still
// exist.
ControlDialogWindow::~ControlDialogWindow() {
  owner_.OwnerQueue().SetWakeHook(nullptr);
  logic_.reset();
}

void ControlDialogWindow::Serve() { owner_.OwnerQueue().DispatchPending(); }

// `checked` chooses the kind of button as well as its first state: true makes a check box that
// starts checked. Setting that state raises no clicked signal, so the logic hears only of the
// operator's clicks. The lambda reads logic_ when clicked, which lets the buttons be made before
// the logic.
void ControlDialogWindow::AddButton(QLayout* layout, int id, const QString& text, bool checked) {
  QAbstractButton* button = nullptr;
  if (checked) {
    button = new QCheckBox(text, this);
    button->setChecked(true);
  } else {
    button = new QPushButton(text, this);
  }
  button->setObjectName(Name(id));
  controls_[id] = button;
  connect(button, &QAbstractButton::clicked, this, [this, id] { logic_->OnButton(id); });
  layout->addWidget(button);
}

void ControlDialogWindow::AddBar(QLayout* layout, int id, bool slider, const QString& label) {
  auto* caption = new QLabel(label, this);
  QAbstractSlider* bar = nullptr;
  if (slider) {
    bar = new QSlider(Qt::Horizontal, this);
  } else {
    bar = new QScrollBar(Qt::Horizontal, this);
  }
  bar->setObjectName(Name(id));
  // ShowControl finds the caption by this buddy link when it hides or shows the bar.
  caption->setBuddy(bar);
  controls_[id] = bar;
  ConnectScrollBar(bar, this, [this, id](run::ScrollAction action, int position) {
    logic_->OnScroll(id, action, position);
  });
  layout->addWidget(caption);
  layout->addWidget(bar);
}

// Null for an id without a widget; the callers test for it, so such an id is passed over.
QWidget* ControlDialogWindow::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

void ControlDialogWindow::ShowControl(int control, bool shown) {
  QWidget* widget = Control(control);
  if (!widget) return;
  widget->setVisible(shown);
  // A bar's caption goes with it.
  for (QLabel* label : findChildren<QLabel*>()) {
    // The feed, spindle and time labels have no buddy, and widget is not null here, so they never
    // match.
    if (label->buddy() == widget) label->setVisible(shown);
  }
}

void ControlDialogWindow::EnableControl(int control, bool enabled) {
  if (QWidget* widget = Control(control)) widget->setEnabled(enabled);
}

// Only labels and buttons take a text. For a bar, or an id without a widget, both casts give null
// and the call does nothing.
void ControlDialogWindow::SetControlText(int control, const std::string& text) {
  QWidget* widget = Control(control);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(QString::fromStdString(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(QString::fromStdString(text));
  }
}

void ControlDialogWindow::SetScrollRange(int control, int low, int high) {
  // The progress bar is not a QAbstractSlider, so its id is ignored here; its range is set once in
  // the constructor.
  if (auto* bar = qobject_cast<QAbstractSlider*>(Control(control))) SetBarRange(bar, low, high);
}

void ControlDialogWindow::SetScrollPosition(int control, int position) {
  if (auto* bar = qobject_cast<QAbstractSlider*>(Control(control))) SetBarPosition(bar, position);
}

void ControlDialogWindow::SetProgress(int percent) { progress_->setValue(percent); }

void ControlDialogWindow::SetWindowText(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void ControlDialogWindow::SetWindowSize(run::WindowSize size) {
  const bool reduced = size == run::WindowSize::kReduced;
  drawing_->setVisible(!reduced);
  // Hiding the group box takes its buttons and bars with it, since the layouts made them its
  // children. adjustSize follows so that the window shrinks to what is left.
  simulation_box_->setVisible(!reduced);
  adjustSize();
}

void ControlDialogWindow::StartTimer(int id, int period_ms) { timers_.Start(id, period_ms); }

void ControlDialogWindow::StopTimer(int id) { timers_.Stop(id); }

void ControlDialogWindow::timerEvent(QTimerEvent* event) {
  // Qt's timer ids are never 0, so a window without its own simulation never gets here and driver_
  // is set whenever Tick is called.
  if (event->timerId() == simulation_timer_) {
    driver_->Tick();
    return;
  }
  // timers_ turns Qt's timer id back into the logic's own; a negative result means the timer is
  // not one of the logic's, and the event goes on to QDialog.
  if (const int id = timers_.IdOf(event->timerId()); id >= 0) {
    logic_->OnTimer(id);
    return;
  }
  QDialog::timerEvent(event);
}

// Escape and the title bar's close button both arrive here. Until Close has set closing_ they
// count as a press of Exit, so the logic decides whether and when the window goes.
void ControlDialogWindow::reject() {
  if (closing_) {
    QDialog::reject();
    return;
  }
  logic_->OnButton(c::kExit);
}

// closing_ is set first so that a later reject goes through to QDialog. The timers stop before
// accept ends the event loop, so no more ticks reach the logic or the driver; clearing
// simulation_timer_ keeps a second call from killing the same timer again.
void ControlDialogWindow::Close() {
  closing_ = true;
  timers_.StopAll();
  if (simulation_timer_) killTimer(simulation_timer_);
  simulation_timer_ = 0;
  QDialog::accept();
}

void RunControlDialog(QWidget* parent, run::RunOwner& owner, run::ControlMode mode,
                      const run::RunJob& job, run::SimulationControls* simulation) {
  ControlDialogWindow window(owner, mode, job, simulation, parent);
  window.logic().OnInitDialog();
  // The logic may already have closed the window while initialising. Its accept came before exec,
  // so calling exec now would show the window again and wait for another close.
  if (!window.logic().closed()) window.exec();
}

}  // namespace kovrane::gui
