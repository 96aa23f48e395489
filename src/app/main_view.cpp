/*
 * Runs the main window: events from the view arrive in the On... methods, and their results go
 * back to it as menus, button states and texts. IsEnabled holds the rules for both drawing a
 * control and accepting its command, and busy_ blocks them together. Demarrer_Chargement fills
 * loaded_ and has PrepareMachine ready the tool, speed and travels; StartMachining then goes
 * through OnMesOutil or straight to Usiner, which hands over to the control dialog. Polling of the
 * door is paused while machining, the dashboard or the inputs and outputs dialog runs, and
 * StopMachining returns the window to having no file.
 */
#include "app/main_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "app/command_line.h"
#include "config/machine_params.h"
#include "config/password.h"
#include "files/tool_table.h"
#include "files/tlx_listing.h"
#include "files/toolpath_drawing.h"
#include "kernel/kernel.h"
#include "link/door_watch.h"
#include "link/machine_ops.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/program_dir.h"
#include "config/settings.h"
#include "link/session.h"
#include "run/run_info.h"
#include "run/run_state.h"
#include "run/tool_change.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/format.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"

namespace kovrane::app {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

constexpr double kMmPerInch = 25.4;
constexpr int kStringMm = 5;
constexpr int kStringInch = 6;
constexpr int kStringNotActive = 136;
constexpr int kStringInformation = 503;
constexpr int kStringSuggestion = 566;
constexpr int kStringPutToolWithSpeed = 572;
constexpr int kStringPutTool = 573;
constexpr int kStringNoTool = 574;
constexpr int kStringSetSpeed = 597;
constexpr int kStringChangeTool = 626;
constexpr int kStringEstimate = 138;  // "%i machining(s) in %i d %s h %s min %s sec"
constexpr int kStringLastStage = 578;
constexpr int kStringCheckMachineType = 599;
constexpr int kStringChangerNotActive = 148;
constexpr int kStringPreheating = 149;
constexpr int kStringEnglish = 160;
constexpr int kStringSensorApproachAndMeasure = 506;
constexpr int kStringSensorApproach = 507;
constexpr int kStringToolAboveSensor = 508;
constexpr int kStringToolMeasure = 509;
constexpr int kStringConditionsNotMet = 548;
constexpr int kStringMachiningCancelled = 549;
constexpr int kStringInitParameters = 550;
constexpr int kStringInitMainWindow = 551;
constexpr int kStringStartMachining = 593;
constexpr int kQuitExitCode = 18;
constexpr int kPreheatEndPollMs = 5;
constexpr int kTimerStartUpMs = 300;
constexpr int kTimerEndOfStartMs = 1000;
constexpr int kTimerMachineStateMs = 1000;
constexpr const char* kPleaseWait = "Please, wait...";
// The surfacing program, beside this one.
constexpr const char* kMartyrPlateProgram = "Plorinex";

// The menu commands that work; the others are shown greyed until their machinery lands.
constexpr int kWorkingCommands[] = {
    kMenuOpen,          kMenuSeeTextFile,
    kMenuExit,          kMenuLoadLastStage,    kMenuMachiningMode,
    kMenuAutomaticToolMeasure, kMenuCheckMachineType, kMenuToolForSimulation,
    kMenuMillimetres,   kMenuInches,           kMenuAbout,
    kMenuHelp,          kMenuMartyrPlate,      kMenuSpindlePreheating,
};
// ShowButtons walks this list and asks IsEnabled about each id. A control added here also needs a
// case there, or it falls to the default branch and stays disabled.
constexpr int kButtons[] = {kButtonStart,   kButtonStop,            kButtonToolMeasure,
                            kButtonMachine, kButtonSimulationPanel, kButtonLoad,
                            kButtonExit,    kRadioMachining,        kRadioMachiningAndSimulation,
                            kRadioSimulation, kEditThickness};

template <std::size_t N>
bool Contains(const int (&list)[N], int id) {
  for (const int item : list) {
    if (item == id) return true;
  }
  return false;
}

MenuItem Command(int id, const char* text, bool checkable = false, bool checked = false) {
  MenuItem item;
  item.id = id;
  item.text = text;
  item.checkable = checkable;
  item.checked = checked;
  return item;
}

MenuItem Separator() { return MenuItem{}; }

}  // namespace

MainView::MainView(MainWindowView& view) : view_(view) {}

MainView::~MainView() = default;

// Must run before the view is used for commands: IsEnabled, StartMachining and PrepareMachine rely
// on the features copied here.
void MainView::Initialise() {
  {
    link::MachineGuard guard("MainView::Initialise");
    // Without the guard nothing has been set or shown yet, and the method leaves it so. The
    // guard's block ends before the view is filled, so the machine is not held while the window is
    // drawn.
    if (!guard.held()) return;
    const config::MachineParams& params = link::Session().params;
    features_.tool_sensor = (params.Options() & config::kOptionToolSensor) != 0;
    features_.spindle_regulation = (params.Options() & config::kOptionSpindleRegulation) != 0;
    features_.tool_changer = (params.ToolChangerOptions() & config::kChangerInstalled) != 0;
    features_.tool_button = (params.ToolChangerOptions() & config::kChangerToolButton) != 0;
    title_ = params.ModelName();
  }
  // title_ serves twice: as the window title that StopMachining restores, and as the machine model
  // handed to the file loader. A machine without a model name therefore gives the application
  // title in both places.
  if (title_.empty()) title_ = shell::LoadString(shell::kStringApplicationTitle);
  metric_ = config::ReadInt(settings::kModeMetrique) != 0;
  // Every start begins with no workpiece thickness, the Z origins following.
  link::KVX1SetEpaisseurBrut(0);
  repetition_count_ = RepetitionCount();

  view_.SetTitle(title_);
  view_.ShowToolChangerBar(features_.tool_changer);
  view_.SetOperatingMode(operating_mode_);
  view_.SetControlText(kFieldEstimatedTime, "0");
  ShowUnit();
  ShowThickness();
  ShowMenus();
  ShowButtons();
}

// Both redraws are needed, since Menus and IsEnabled read busy_ and the view keeps what it was
// last given.
void MainView::SetBusy(bool busy) {
  busy_ = busy;
  ShowMenus();
  ShowButtons();
}

std::vector<Menu> MainView::Menus() const {
  // While busy the whole menu bar is replaced by one menu without entries, so there is nothing to
  // pick.
  if (busy_) return {Menu{kPleaseWait, {}}};
  std::vector<Menu> menus = AllMenus();
  for (Menu& menu : menus) {
    // An entry with id 0 is disabled without asking IsEnabled.
    for (MenuItem& item : menu.items) item.enabled = item.id != 0 && IsEnabled(item.id);
  }
  return menus;
}

// The check marks are read afresh from the settings at each call, apart from the units, which
// follow metric_. A command that toggles a setting therefore just writes it and calls ShowMenus.
// The tool measure is shown as unchecked on a machine without a sensor, even when its setting is
// on.
std::vector<Menu> MainView::AllMenus() const {
  const bool changer_active = config::ReadInt(settings::kActif) == 1;
  const bool measure_auto = features_.tool_sensor && config::ReadInt(settings::kMesAuto) != 0;
  return {
      Menu{"&File",
           {Command(kMenuOpen, "&Open..."), Command(kMenuClose, "&Close"), Separator(),
            Command(kMenuLoadLastStage, "Load last stage"),
            Command(kMenuSeeTextFile, "See text file"), Separator(),
            Command(kMenuExit, "&Exit")}},
      Menu{"&Machine",
           {Command(kMenuSpindlePreheating, "Spindle preheating"),
            Command(kMenuMartyrPlate, "Machining martyr plate..."), Separator(),
            Command(kMenuChangingTool, "Changing tool"),
            Command(kMenuAutomaticToolChanger, "Automatic tool changer", true, changer_active),
            Command(kMenuToolChangerSettings, "Tool changer settings"),
            Command(kMenuDispenserSettings, "Dispenser settings"), Separator(),
            Command(kMenuMachineSettings, "Machine settings"),
            Command(kMenuFourthAxis, "4th Axis adjustment")}},
      Menu{"&Options",
           {Command(kMenuMachiningMode, "Machining mode"),
            Command(kMenuAutomaticToolMeasure, "Automatic tool measure", true, measure_auto),
            Command(kMenuCheckMachineType, "Check the type of machine", true,
                    config::ReadInt(settings::kVerifMod) != 0),
            Command(kMenuToolFilter, "Tool filter"),
            Command(kMenuToolForSimulation, "Tool for simulation", true,
                    config::ReadInt(settings::kDemander) != 0),
            Separator(), Command(kMenuMillimetres, "mm", true, metric_),
            Command(kMenuInches, "inch", true, !metric_)}},
      Menu{"&Help", {Command(kMenuHelp, "&Help"), Command(kMenuAbout, "&About Kovrane...")}},
  };
}

void MainView::ShowMenus() { view_.SetMenus(Menus()); }

void MainView::ShowButtons() {
  for (const int id : kButtons) view_.SetControlEnabled(id, IsEnabled(id));
}

// Buttons and menu commands alike.
bool MainView::IsEnabled(int id) const {
  if (busy_) return false;
  switch (id) {
    case kRadioMachining:
    case kRadioMachiningAndSimulation:
    case kRadioSimulation:
    case kEditThickness:
    case kButtonExit:
      return true;
    case kButtonStart:
    case kButtonStop:
      return file_loaded_;
    case kButtonLoad:
      return !file_loaded_;  // a loaded file stays until Stop unloads it
    case kButtonToolMeasure:
      return features_.tool_sensor;
    case kButtonMachine:
      // An empty hook disables its button here, which is why OnRegleMachine and OnSimulationPanel
      // call their hooks without testing them. The 4th axis command relies on the same rule in
      // OnMenu.
      return static_cast<bool>(hooks_.dashboard);
    case kButtonSimulationPanel:
      return static_cast<bool>(hooks_.control_dialog);
    case kMenuSpindlePreheating:
      return features_.spindle_regulation;
    case kMenuFourthAxis:
      return hooks_.fourth_axis_assistant && config::ReadInt(settings::kCorrectionDentale) == 1;
    default:
      return Contains(kWorkingCommands, id);
  }
}

void MainView::ShowUnit() {
  view_.SetControlText(kLabelThicknessUnit, shell::LoadString(metric_ ? kStringMm : kStringInch));
}

// The thickness is kept in millimetres whatever the display unit, and converted here for show:
// 12.7 mm reads 12.7 in metric and 0.5 in inches.
void MainView::ShowThickness() {
  const double thickness_mm = link::KVX1GetEpaisseurBrut();
  view_.SetControlText(kEditThickness,
                       shell::FormatText("%g", {metric_ ? thickness_mm : thickness_mm / kMmPerInch}));
}

// Changes the display and the setting but not the stored thickness, so switching back and forth
// loses no precision.
void MainView::SetMetric(bool metric) {
  config::WriteInt(settings::kModeMetrique, metric ? 1 : 0);
  metric_ = metric;
  ShowUnit();
  ShowThickness();
  ShowMenus();
}

void MainView::OnThicknessEdited(const std::string& text) {
  double value = config::ParseDecimalText(text);
  // A negative thickness counts as none. Entered as 2 in inches, the value is stored as 50.8 mm,
  // and the field is then rewritten from the stored value, which replaces what was typed.
  if (value < 0) value = 0;
  link::KVX1SetEpaisseurBrut(metric_ ? value : value * kMmPerInch);
  ShowThickness();
}

void MainView::OnOperatingMode(int mode) {
  if (mode >= 0 && mode <= 2) operating_mode_ = mode;
  // The view is updated even when the mode was refused, so that the radio buttons go back to the
  // mode still in force.
  view_.SetOperatingMode(operating_mode_);
}

// Reports the number of the last stage and does nothing else: no file is loaded and no state
// changes.
void MainView::LoadLastStage() {
  int index = 0;
  if (const int error = run::ReadLastStage(&index)) {
    shell::TexteErreur(error, true);
    return;
  }
  shell::MessageBox(shell::FormatString(kStringLastStage, {index}), MessageButtons::kOk,
                    MessageIcon::kInformation);
}

// Commands that change a check mark leave the switch with break and reach ShowMenus at the end;
// the others return. The units return too, because SetMetric redraws the menus itself.
void MainView::OnMenu(int id) {
  if (busy_ || !IsEnabled(id)) return;
  switch (id) {
    case kMenuExit:
      view_.Close();
      return;
    case kMenuOpen:
      if (!file_loaded_) Demarrer_Chargement(true);
      return;
    case kMenuSeeTextFile: {
      const std::string listing = platform::ProgramDirectory() + files::kListingFileName;
      // The result is a system error number, so strerror gives its text rather than the program's
      // own error table.
      if (const int error = view_.OpenTextFile(listing)) {
        shell::MessageBox(listing + ": " + std::strerror(error));
      }
      return;
    }
    case kMenuLoadLastStage:
      LoadLastStage();
      return;
    case kMenuMachiningMode:
      if (view_.RunMachiningModeDialog()) {
        repetition_count_ = RepetitionCount();
        view_.SetControlText(kFieldEstimatedTime, "0");  // no file loaded to estimate
      }
      return;
    case kMenuAutomaticToolMeasure:
      config::WriteInt(settings::kMesAuto, config::ReadInt(settings::kMesAuto) != 0 ? 0 : 1);
      break;
    case kMenuCheckMachineType:
      // Turning the check off is immediate. Turning it on asks first, and an answer other than Yes
      // leaves it off.
      if (config::ReadInt(settings::kVerifMod) != 0) {
        config::WriteInt(settings::kVerifMod, 0);
      } else if (shell::MessageBox(shell::LoadString(kStringCheckMachineType),
                                   MessageButtons::kYesNo,
                                   MessageIcon::kWarning) == MessageAnswer::kYes) {
        config::WriteInt(settings::kVerifMod, 1);
      }
      break;
    case kMenuToolForSimulation:
      config::WriteInt(settings::kDemander, config::ReadInt(settings::kDemander) != 0 ? 0 : 1);
      break;
    case kMenuMillimetres:
    case kMenuInches:
      SetMetric(id == kMenuMillimetres);
      return;
    case kMenuAbout:
      view_.ShowAbout(AboutText());
      return;
    case kMenuHelp:
      view_.ShowUserGuide();
      return;
    case kMenuSpindlePreheating:
      SpindlePreheating();
      return;
    case kMenuMartyrPlate:
      MartyrPlate();
      return;
    case kMenuFourthAxis:
      hooks_.fourth_axis_assistant();
      return;
    default:
      return;
  }
  ShowMenus();
}

void MainView::OnButton(int id) {
  if (!IsEnabled(id)) return;
  switch (id) {
    case kButtonExit:
      view_.Close();
      return;
    case kButtonLoad:
      if (!file_loaded_) Demarrer_Chargement(true);
      return;
    case kButtonStop:
      StopMachining();
      return;
    case kButtonStart:
      StartMachining();
      return;
    case kButtonToolMeasure:
      OnMesOutil();
      return;
    case kButtonMachine:
      OnRegleMachine();
      return;
    case kButtonSimulationPanel:
      OnSimulationPanel();
      return;
    default:
      return;
  }
}

// Mode 1 gives machining with simulation and other modes plain machining. The spindle speed comes
// from spindle_speed_ and not from loaded_, because PrepareMachine may have asked the operator for
// it when the file gave none.
run::RunJob MainView::Job(int mode) const {
  run::RunJob job = files::RunJobFor(
      loaded_, mode == 1 ? run::RunMode::kMachiningAndSimulation : run::RunMode::kMachining);
  job.first_spindle_speed = spindle_speed_;
  return job;
}

void MainView::Quit() {
  platform::PostQuitMessage(kQuitExitCode);
  view_.Quit(kQuitExitCode);
}

// The mode takes effect at once, while the path waits until FinishKovraneInit or LanceSimulation
// loads it.
void MainView::SetCommandLine(const CommandLine& line) {
  command_line_ = line;
  if (line.mode) OnOperatingMode(*line.mode);
}

// Ends the start in one of three ways. A file on the command line is loaded, which frees the
// window by itself; with a machine but no file, the window is freed by the end-of-start timer one
// second later; with neither, it is freed here at once, with Start and Stop off.
void MainView::FinishKovraneInit() {
  view_.StartTimer(kTimerStartUp, kTimerStartUpMs);
  if (const int error = link::Door().ResumePolling()) shell::TexteErreur(error, true);
  view_.StartTimer(kTimerMachineState, kTimerMachineStateMs);
  if (!command_line_.path.empty()) {
    Demarrer_Chargement(true, command_line_.path);
  } else if (link::IsConnected()) {
    view_.StartTimer(kTimerEndOfStart, kTimerEndOfStartMs);
  } else {
    SetBusy(false);
    view_.SetControlEnabled(kButtonStart, false);
    view_.SetControlEnabled(kButtonStop, false);
    shell::DeleterBarrePatientez();
  }
  RefreshMachineState();
}

void MainView::OnTimer(int id) {
  switch (id) {
    case kTimerStartUp:
      // The two start-up timers are stopped at their first tick and so act once; the machine-state
      // timer is left running and refreshes the state line about once a second.
      view_.StopTimer(id);
      return;
    case kTimerEndOfStart:
      view_.StopTimer(id);
      SetBusy(false);
      shell::DeleterBarrePatientez();
      return;
    case kTimerMachineState:
      RefreshMachineState();
      return;
    default:
      return;
  }
}

// Runs the simulation dialog by itself and then quits, whatever the dialog returned. The load is
// not interactive, so it neither marks a file as loaded nor prepares the machine, and without a
// path the dialog opens with no file drawn.
void MainView::LanceSimulation() {
  shell::DeleterBarrePatientez();
  // The kernel is not reentrant: the file is drawn before the dialog, not beside it.
  if (!command_line_.path.empty()) {
    Demarrer_Chargement(false, command_line_.path);
    kernel::Global().redraw();
  }
  if (hooks_.control_dialog) hooks_.control_dialog(kDialogSimulation);
  Quit();
}

bool MainView::OnKeyPress(int key) {
  // The mark left by releasing Control is used up by the next key press, whichever key it is.
  // Control then Page Up opens the inputs and outputs, but Control, another key, then Page Up does
  // not.
  const bool released = control_released_;
  control_released_ = false;
  if (key != kKeyPageUp || !released || busy_) return false;
  // From here the key counts as handled, even when the password is refused or no dialog is
  // installed.
  if (!config::AskSettingsPassword()) return true;
  if (!hooks_.inputs_outputs) return true;
  link::Door().PausePolling();
  hooks_.inputs_outputs();
  if (const int error = link::Door().ResumePolling()) shell::TexteErreur(error, true);
  return true;
}

void MainView::OnKeyRelease(int key) {
  if (key == kKeyControl) control_released_ = true;
}

void MainView::StartMachining() {
  // The conditions run from left to right, so the question appears just when the machine will
  // move, has a changer, has this control switched on, and the changer is not active. Simulation
  // alone, mode 2, skips both this question and the tool measure.
  if (operating_mode_ != 2 && features_.tool_changer &&
      config::ReadInt(settings::kControlerChangeurActifPourUsinage) != 0 &&
      config::ReadInt(settings::kActif) == 0 &&
      shell::MessageBox(shell::LoadString(kStringChangerNotActive), MessageButtons::kOkCancel) !=
          MessageAnswer::kOk) {
    return;
  }
  if (operating_mode_ != 2 && features_.tool_sensor && config::ReadInt(settings::kMesAuto) != 0) {
    // Usiner is not called here: OnMesOutil offers it to the operator once the measure has
    // succeeded.
    OnMesOutil();
  } else {
    Usiner();
  }
}

void MainView::Usiner() {
  if (!hooks_.control_dialog) return;
  if (operating_mode_ != 2) {
    bool homed = false;
    // With this setting on, the homing check is asked to go ahead without putting its question to
    // the operator.
    const bool no_question = config::ReadInt(settings::kStartStopActif) != 0;
    if (!link::TraitePOMNecessaire(&homed, true, no_question)) {
      platform::Ui().ShowMessage(shell::LoadString(kStringConditionsNotMet),
                                 shell::LoadString(kStringMachiningCancelled), MessageButtons::kOk,
                                 MessageIcon::kWarning);
      return;
    }
  }
  // Polling must be off before the dialog takes over the link to the machine. If it cannot be
  // paused, the method stops here, before the window has been minimised, so there is nothing to
  // restore.
  if (const int error = link::Door().PausePolling()) {
    shell::TexteErreur(error, true);
    return;
  }
  shell::ChangeIndication(kStringInitParameters);
  view_.ShowMinimised(true);
  const bool quit = hooks_.control_dialog(DialogModeFor(operating_mode_));
  // When the dialog asks to quit, the program ends directly: polling is not resumed and the window
  // stays minimised.
  if (quit) {
    Quit();
    return;
  }
  AfterControlDialog();
}

// Back from the control dialog: the door watched again, the machine homed when it asks and
// moved off the working area, the window as it was.
void MainView::AfterControlDialog() {
  if (const int error = link::Door().ResumePolling()) shell::TexteErreur(error, true);
  shell::ChangeIndication(kStringInitMainWindow);
  if (operating_mode_ != 2) {
    bool homed = false;
    // Parking follows a successful homing check, since its move needs a known position. A parking
    // error is shown but does not stop the steps below, so the window comes back in either case.
    if (link::TraitePOMNecessaire(&homed, false, true)) {
      if (const int error = link::KVX1Parking(link::kNoRackPosition, false, false, false)) {
        shell::TexteErreur(error, true);
      }
    }
  }
  ShowButtons();
  kernel::Global().redraw();
  view_.ShowMinimised(false);
  // The thickness belongs to the link layer and is read again, so a change made during the dialog
  // appears in the field.
  ShowThickness();
  shell::DeleterBarrePatientez();
  RefreshMachineState();
}

// Measures in two moves, each confirmed by the operator: the approach to the sensor, then the
// measure itself. A refusal at either confirmation ends the method without an error message.
void MainView::OnMesOutil() {
  bool homed = false;
  if (!link::ConfirmAndCheck(shell::LoadString(kStringSensorApproachAndMeasure), &homed)) return;
  shell::ChangeIndication(kStringSensorApproach);
  int error = link::KVX1ToolSensorApproach(false);
  // The wait bar is taken down before the error is looked at, so it goes away on failure too and
  // does not stay up behind the next question.
  shell::DeleterBarrePatientez();
  if (error == 0) {
    if (!link::ConfirmAndCheck(shell::LoadString(kStringToolAboveSensor), &homed)) return;
    shell::ChangeIndication(kStringToolMeasure);
    error = link::KVX1MesureCapteurOutil(true);
    shell::DeleterBarrePatientez();
  }
  RefreshMachineState();
  if (error != 0) {
    // A cancel is the operator's own choice and is not reported; other errors are shown. Both skip
    // the offer to start machining.
    if (error != err::kCancelled) shell::TexteErreur(error, true);
    return;
  }
  if (file_loaded_ &&
      platform::Ui().ShowMessage(shell::LoadString(kStringStartMachining),
                                 shell::LoadString(kStringSuggestion), MessageButtons::kOkCancel,
                                 MessageIcon::kQuestion) == MessageAnswer::kOk) {
    Usiner();
  }
}

void MainView::OnRegleMachine() {
  // While this is false, OnHandedCommandLine turns away the command line of a second start, so no
  // file is loaded under the open dashboard. It is set again once polling has resumed and the
  // window is restored.
  main_window_active_ = false;
  link::Door().PausePolling();
  view_.ShowMinimised(true);
  hooks_.dashboard();
  ShowThickness();
  if (const int error = link::Door().ResumePolling()) shell::TexteErreur(error, true);
  shell::ChangeIndication(kStringInitMainWindow);
  kernel::Global().redraw();
  view_.ShowMinimised(false);
  main_window_active_ = true;
  shell::DeleterBarrePatientez();
  RefreshMachineState();
}

void MainView::OnSimulationPanel() {
  view_.ShowMinimised(true);
  const bool quit = hooks_.control_dialog(kDialogPanel);
  // The window is restored before the quit test, so it is back in view on both paths.
  view_.ShowMinimised(false);
  if (quit) {
    Quit();
    return;
  }
  kernel::Global().redraw();
}

void MainView::SpindlePreheating() {
  bool door_was_opened = false;
  // Preheating starts only if the door and changer check lets it; its door answer is not used
  // further.
  if (!link::TraitePorteOuverteEtZoneChangeur(&door_was_opened, false)) return;
  if (const int error = preheat_.Start()) {
    shell::MessageBox(std::string("Spindle preheating: ") + std::strerror(error));
    return;
  }
  // The message stays open while the spindle runs, and closing it is what ends the preheating: OK
  // and Cancel have the same effect, as the answer is not looked at.
  shell::MessageBox(shell::LoadString(kStringPreheating), MessageButtons::kOkCancel,
                    MessageIcon::kInformation);
  preheat_.Cancel();
  // Once the message is closed the spindle has stopped; the worker may show an error meanwhile.
  while (preheat_.running()) {
    // Messages are pumped while the worker winds down, so that a box it shows can be drawn and
    // answered. Calling Wait straight away would block this thread with that box still open; after
    // the loop it has little left to wait for.
    shell::PumpMessages();
    platform::SleepMs(kPreheatEndPollMs);
  }
  preheat_.Wait();
}

void MainView::MartyrPlate() {
  std::string model;
  double x_travel = 0, y_travel = 0;
  {
    // The values are copied out under the guard and the guard is dropped before the other program
    // starts, so the machine is not held during the launch.
    link::MachineGuard guard("MainView::MartyrPlate");
    if (!guard.held()) return;
    const config::MachineParams& params = link::Session().params;
    model = params.ModelName();
    // Travels are stored in eighths, so limits of 0 and 3200 give a travel of 400, passed on as
    // 400.00.
    x_travel = (params.TravelMaxEighths(0) - params.TravelMinEighths(0)) * 0.125;
    y_travel = (params.TravelMaxEighths(1) - params.TravelMinEighths(1)) * 0.125;
  }
  const std::string program = platform::ProgramDirectory() + kMartyrPlateProgram;
  // One argument, as the surfacing program reads its line; never through a shell.
  const std::string argument =
      shell::FormatText("%s/%4.2f/%4.2f/%s/%i", {model, x_travel, y_travel,
                                                 shell::LoadString(kStringEnglish), metric_ ? 1 : 0});
  if (const int error = platform::StartProgram({program, argument})) {
    shell::MessageBox("The surfacing program cannot be started:\n" + program + "\n\n" +
                      std::strerror(error));
  }
}

// The tests go by priority. An unconnected machine gets no homing text; a door that is not watched
// is reported as such even if door_open is set; an open door comes before the delay on moves. A
// watched, shut door with moves allowed and homing needed gives "Door: shut - homing needed".
std::string MainView::MachineStateText(bool connected, bool watching, bool door_open,
                                       bool moves_allowed, bool homing_needed) {
  if (!connected) return door_open ? "Without machine - door open" : "Without machine";
  std::string text;
  if (!watching) {
    text = "Door: not watched (moves refused)";
  } else if (door_open) {
    text = "Door: OPEN";
  } else if (!moves_allowed) {
    text = "Door: shut, moves allowed in a moment";
  } else {
    text = "Door: shut";
  }
  return text + (homing_needed ? " - homing needed" : " - machine homed");
}

void MainView::RefreshMachineState() {
  bool connected = false;
  {
    // Never waits for the machine: while an operation holds it the line keeps its last reading.
    platform::ScopedLock lock(link::MachineLock(), 0);
    if (!lock.held()) return;
    connected = link::Session().connected;
    // While the door polls are paused a dialog talks to the machine: no query comes between.
    bool needed = homing_needed_;
    if (connected && link::Door().cycle_event.IsSet() &&
        link::Imm_HomingNeededKVX1(&needed) == 0) {
      homing_needed_ = needed;
    }
  }
  const link::DoorWatch& door = link::Door();
  view_.ShowMachineState(MachineStateText(connected, door.watching(), door.door_open(),
                                          door.moves_allowed(), homing_needed_));
}

// Loads a file, shows its estimated time and, when interactive, readies the machine for it. A
// failure to get the run information counts as a failed load, so the file is then not marked as
// loaded. The result is 0, -1 for a cancel, which shows no message, or an error that has been
// shown.
int MainView::Demarrer_Chargement(bool interactive, const std::string& path) {
  if (interactive) SetBusy(true);
  view_.SetWaitCursor(true);
  files::LoadOptions options;
  options.interactive = interactive;
  options.machine_model = title_;
  options.set_title = [this](const std::string& title) { view_.SetTitle(title); };
  int result = files::KVX1ChargerFichier(path, options, &loaded_);
  if (result == 0) {
    run::RunInfo info;
    result = run::KVX1GetRunInfo(false, &info);
    if (result == 0) {
      view_.SetControlText(kFieldEstimatedTime,
                           EstimateText(info.total_time_ms / 1000, repetition_count_));
    }
  }
  if (interactive) {
    SetBusy(false);
    ShowThickness();
    if (result == 0) {
      // SetBusy has just drawn the buttons with the old value of this flag, hence the second
      // ShowButtons. The flag is set before PrepareMachine, so a file the machine refuses still
      // counts as loaded.
      file_loaded_ = true;
      spindle_speed_ = loaded_.first_spindle_speed;
      ShowButtons();
      result = PrepareMachine();
      ShowThickness();
    }
  }
  view_.SetWaitCursor(false);
  if (result != 0) {
    if (result != -1) shell::TexteErreur(result, true);
    // A file that loaded but cannot be machined (its travels, the spindle speed refused) can
    // still be unloaded: without Stop the operator could load nothing else.
    view_.SetControlEnabled(kButtonStop, file_loaded_);
    view_.SetControlEnabled(kButtonStart, false);
  }
  return result;
}

// The dialog's text as a decimal integer, 0 when it is not one.
int MainView::AskSpindleSpeed() {
  const std::string text = view_.RunSpindleSpeedDialog();
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Text after the number is ignored: "1200 rpm" gives 1200, while "rpm", "0" and "-5" give 0.
  return end != text.c_str() && value > 0 && value <= INT32_MAX ? static_cast<int>(value) : 0;
}

// Steps 6 to 11 after a load: the tool and the spindle speed the file needs, then the travels.
int MainView::PrepareMachine() {
  const bool connected = link::IsConnected();
  // With spindle regulation the speed is the file's, else the operator's; the board takes it.
  const auto regulated_speed = [&]() -> int {
    // The operator is asked only when no speed is known yet, and the answer stays in
    // spindle_speed_, where Job picks it up for the run. Without a machine the speed is kept but
    // not sent.
    if (spindle_speed_ == 0) spindle_speed_ = AskSpindleSpeed();
    return connected ? link::KVX1SetSpindleSpeed(spindle_speed_) : 0;
  };
  const int tool = loaded_.first_tool;
  if (tool == 0) {
    shell::MessageBox(shell::LoadString(kStringNoTool), MessageButtons::kOk, MessageIcon::kWarning);
    if (features_.spindle_regulation) {
      if (const int error = regulated_speed()) return error;
    }
  } else {
    const std::string name = files::ProgramToolName(tool);
    const auto information = [](const std::string& text) {
      platform::Ui().ShowMessage(text, shell::LoadString(kStringInformation), MessageButtons::kOk,
                                 MessageIcon::kWarning);
    };
    // With the changer active, a tool already in the spindle raises no question. An error from the
    // change is shown without ending the preparation, unlike a refused spindle speed.
    if (config::ReadInt(settings::kActif) != 0) {
      if (!features_.spindle_regulation) {
        if (spindle_speed_ != 0) {
          // The wait bar is removed first, so that it does not stand in front of the message.
          shell::DeleterBarrePatientez();
          information(shell::FormatString(kStringSetSpeed, {spindle_speed_}));
        }
      } else if (const int error = regulated_speed()) {
        return error;
      }
      if (config::ReadInt(settings::kOutilBroche) != tool &&
          platform::Ui().ShowMessage(shell::FormatString(kStringChangeTool, {tool, name}),
                                     shell::LoadString(kStringSuggestion), MessageButtons::kYesNo,
                                     MessageIcon::kWarning) == MessageAnswer::kYes &&
          hooks_.change_tool) {
        if (const int error = hooks_.change_tool(tool)) shell::TexteErreur(error, true);
      }
    } else {
      std::string text;
      // Without regulation the operator sets the speed by hand, so the message names it together
      // with the tool. With regulation the speed is sent to the board first and the message names
      // the tool alone.
      if (spindle_speed_ != 0 && !features_.spindle_regulation) {
        text = shell::FormatString(kStringPutToolWithSpeed, {spindle_speed_, tool, name});
      } else {
        if (features_.spindle_regulation) {
          if (const int error = regulated_speed()) return error;
        }
        text = shell::FormatString(kStringPutTool, {tool, name});
      }
      if (features_.tool_changer && features_.tool_button) {
        // An installed hook takes the place of the built-in wait. An error from either leaves
        // before the tool number is written, so the setting goes on naming the tool that was there
        // before.
        const int error = hooks_.manual_tool_change ? hooks_.manual_tool_change(text)
                                                    : run::ManualToolChangeWait(text, {});
        if (error) return error;
      } else {
        information(text);
      }
      // Reached once the operator has acknowledged the tool; from now on the setting names it as
      // the one in the spindle.
      config::WriteInt(settings::kOutilBroche, tool);
    }
  }
  return link::KVX1CheckTravel(true);
}

void MainView::OnHandedCommandLine(const std::string& command_line) {
  // A line handed over while the window is busy or the dashboard is open is dropped with a message
  // and not kept for later.
  if (!main_window_active_ || busy_) {
    shell::MessageBox(shell::LoadString(kStringNotActive), MessageButtons::kOk,
                      MessageIcon::kWarning);
    return;
  }
  // The current file is unloaded before the new line is read, so a line without a path still
  // closes it. The driver check is not used here, as it belongs to the start of the program.
  StopMachining();
  const CommandLine line = ParseCommandLine(command_line);
  if (line.mode) OnOperatingMode(*line.mode);
  if (!line.path.empty()) Demarrer_Chargement(true, line.path);
}

void MainView::StopMachining() {
  // With a run active, the homing check must pass before anything is cleared. If it is refused,
  // the file, its tools and the buttons stay as they were.
  if (run::Control().runActive) {
    bool homed = false;
    if (!link::TraitePOMNecessaire(&homed, true, false)) {
      shell::TexteErreur(err::kConditionsNotMet, true);
      return;
    }
  }
  // From here everything a load has set is put back: the file, its speed and tools, the thickness,
  // the title, the time and the drawing. ShowButtons comes last, as it reads file_loaded_ to swap
  // Start and Stop for Load.
  file_loaded_ = false;
  loaded_ = files::LoadedFile();
  spindle_speed_ = 0;
  files::ProgramToolTable().Clear();
  link::KVX1SetEpaisseurBrut(0);
  ShowThickness();
  view_.SetTitle(title_);
  view_.SetControlText(kFieldEstimatedTime, "0");
  files::ToolpathDrawing(kernel::Global()).Clear();
  ShowButtons();
}

std::string MainView::AboutText() {
  std::string text = shell::FormatText(
      "\n  Version: %d.%d.%d.%d\n\n",
      {KOVRANE_VERSION_MAJOR, KOVRANE_VERSION_MINOR, KOVRANE_VERSION_PATCH, 0});
  const std::initializer_list<std::pair<const char*, const char*>> entries = {
      {"FileDescription", "Kovrane, operator program of the milling machines"},
      {"LegalCopyright", "Copyright (C) 2026 the Kovrane developers"},
      {"ProductName", "Kovrane"},
  };
  for (const auto& [name, value] : entries) {
    text += shell::FormatText("  %s:\t%s\n\n", {name, value});
  }
  return text;
}

std::string MainView::EstimateText(long long one_run_seconds, int repetitions) {
  const shell::TimeSpanParts span =
      shell::SplitTimeSpan(static_cast<double>(one_run_seconds) * repetitions);
  return shell::FormatString(kStringEstimate, {repetitions, span.days, span.hours, span.minutes,
                                               span.seconds});
}

// The settings hold additional runs, so each active one multiplies by its value plus one. With 2
// more in X, 1 more in Y and 4 repeats the count is 3 x 2 x 5 = 30; with everything switched off
// it is 1. The X and Y counts need the general duplication switch as well as their own.
int MainView::RepetitionCount() {
  // Each factor is at most 2^31 in size and the count is kept within +-INT_MAX, so every product
  // fits in 64 bits; a count clamped once stays clamped, with the right sign, through any factor
  // but 0, so clamping at each step gives what clamping the exact product would.
  std::int64_t count = 1;
  const auto times = [&count](const config::Setting& additional) {
    constexpr std::int64_t kLimit = std::numeric_limits<int>::max();
    count = std::clamp(count * (std::int64_t{config::ReadInt(additional)} + 1), -kLimit, kLimit);
  };
  if (config::ReadInt(settings::kDuplicationActif) != 0) {
    if (config::ReadInt(settings::kDuplicationX) != 0) times(settings::kNbDuplicationX);
    if (config::ReadInt(settings::kDuplicationY) != 0) times(settings::kNbDuplicationY);
  }
  if (config::ReadInt(settings::kRepeterUsinage) != 0) times(settings::kNbRepetition);
  return static_cast<int>(count);
}

}  // namespace kovrane::app
