// The main view as logic: what the operator's main window shows and does, independent of the
// toolkit that draws it. The window (gui/main_window.h) implements MainWindowView and hands
// every click to MainView; tests drive MainView with a recording view.
//
// It owns the main window's state: the menus (menu 128, and menu 316 while the busy switch is
// on), which buttons are enabled, the operating mode, the workpiece thickness shown in mm or
// inch, the window title (the machine model's name), the estimated time and the repetition
// count. Actions whose machinery is not part of the program yet are shown greyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/spindle_preheat.h"
#include "files/loading.h"
#include "run/run_loop.h"

namespace kovrane::app {

// Controls of the main view (form 101).
inline constexpr int kButtonStart = 1079;
inline constexpr int kButtonStop = 1014;
inline constexpr int kEditThickness = 1009;
inline constexpr int kLabelThicknessUnit = 1761;
inline constexpr int kButtonToolMeasure = 1095;
inline constexpr int kButtonMachine = 1026;
inline constexpr int kButtonSimulationPanel = 1027;
inline constexpr int kRadioMachining = 1023;
inline constexpr int kRadioMachiningAndSimulation = 1024;
inline constexpr int kRadioSimulation = 1025;
inline constexpr int kButtonLoad = 1005;
inline constexpr int kButtonExit = 1011;
inline constexpr int kDrawingArea = 1128;
inline constexpr int kFieldEstimatedTime = 1010;

// Menu 128's commands, and the one item of menu 316.
enum MenuCommand : int {
  kMenuOpen = 32772,
  kMenuClose = 32771,
  kMenuExit = 57665,
  kMenuSpindlePreheating = 32826,
  kMenuMartyrPlate = 32776,
  kMenuLoadLastStage = 32778,
  kMenuChangingTool = 32811,
  kMenuMachineSettings = 32798,
  kMenuAutomaticToolChanger = 32825,
  kMenuMachiningMode = 32822,
  kMenuToolChangerSettings = 32810,
  kMenuDispenserSettings = 32820,
  kMenuAutomaticToolMeasure = 32807,
  kMenuCheckMachineType = 32809,
  kMenuToolFilter = 32808,
  kMenuToolForSimulation = 32813,
  kMenuSeeTextFile = 32805,
  kMenuMillimetres = 32829,
  kMenuInches = 32830,
  kMenuFourthAxis = 32831,
  kMenuAbout = 57664,
  kMenuHelp = 57667,
  kMenuPleaseWait = 0,
};

struct MenuItem {
  int id = 0;  // 0 with an empty text: a separator
  std::string text;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// What the machine can do, from its parameters: the view enables its actions from it.
struct MachineFeatures {
  bool tool_sensor = false;
  bool spindle_regulation = false;
  bool tool_changer = false;
  bool tool_button = false;  // the changer's button that frees the tool
};

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetMenus(const std::vector<Menu>& menus) = 0;
  virtual void SetControlEnabled(int id, bool enabled) = 0;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual void SetOperatingMode(int mode) = 0;  // 0, 1 or 2: the radio button to tick
  virtual void ShowToolChangerBar(bool shown) = 0;
  virtual void ShowAbout(const std::string& text) = 0;
  // Runs dialog 329 modally; true when the operator pressed OK.
  virtual bool RunMachiningModeDialog() = 0;
  // Runs dialog 349 ("Spindle speed") modally; its combo box's text as typed.
  virtual std::string RunSpindleSpeedDialog() = 0;
  virtual void SetWaitCursor(bool waiting) = 0;
  // Opens the file in the desktop's text viewer; 0 or an errno value.
  virtual int OpenTextFile(const std::string& path) = 0;
  // The main window is minimised while a dialog that drives the machine is open.
  virtual void ShowMinimised(bool minimised) = 0;
  // Timer `id` calls MainView::OnTimer every `period_ms` until stopped.
  virtual void StartTimer(int id, int period_ms) = 0;
  virtual void StopTimer(int id) = 0;
  // The line that tells the operator the door's and the homing's state.
  virtual void ShowMachineState(const std::string& text) = 0;
  virtual void ShowUserGuide() = 0;
  virtual void Close() = 0;
  // Ends the program with `exit_code`.
  virtual void Quit(int exit_code) = 0;
};

// What the view calls on that later parts of the program provide; unset, each is skipped.
struct MainViewHooks {
  // The automatic tool changer puts `tool` into the spindle: 0 or an error code.
  std::function<int(int tool)> change_tool;
  // The manual tool change: shows `text`, waits for the tool button (default: the control
  // dialog's wait, run::ManualToolChangeWait).
  std::function<int(const std::string& text)> manual_tool_change;
  // The machining and simulation control dialog, run modally in its mode `dialog_mode`
  // (kDialogPanel to kDialogMachining); true when it asks the program to quit.
  std::function<bool(int dialog_mode)> control_dialog;
  // The dashboard, run modally.
  std::function<void()> dashboard;
  // The inputs/outputs dialog, once the settings password was accepted.
  std::function<void()> inputs_outputs;
  // The fourth-axis correction assistant, run modally (menu 32831, while the dental correction is
  // on).
  std::function<void()> fourth_axis_assistant;
};

// The control dialog's modes: the simulation control panel, simulation only, machining and
// simulation, machining.
inline constexpr int kDialogPanel = 0;
inline constexpr int kDialogSimulation = 1;
inline constexpr int kDialogMachiningAndSimulation = 2;
inline constexpr int kDialogMachining = 3;
// The dialog's mode for an operating mode (0 machining, 1 machining and simulation, 2
// simulation).
inline constexpr int DialogModeFor(int operating_mode) { return 3 - operating_mode; }

// Keys the view routes itself (the virtual-key numbers of the program's key handling).
inline constexpr int kKeyControl = 17;
inline constexpr int kKeyPageUp = 33;

// Timers of the view.
inline constexpr int kTimerEndOfStart = 1;  // 1000 ms after start-up: the busy switch off
inline constexpr int kTimerStartUp = 2;     // 300 ms, stops itself
inline constexpr int kTimerMachineState = 3;  // the door and homing line

class MainView {
 public:
  explicit MainView(MainWindowView& view);
  ~MainView();

  // Reads the settings and the session's machine parameters and shows everything.
  void Initialise();
  // On: menu 316 replaces the main menu and every button is disabled. Off: menu 128 again and
  // the buttons enabled as the machine and the loaded file allow.
  void SetBusy(bool busy);
  void OnMenu(int id);
  void OnButton(int id);
  // Leaving the thickness edit: the text typed, in the unit shown.
  void OnThicknessEdited(const std::string& text);
  void OnOperatingMode(int mode);

  // Loads a machining file (`path` empty: the operator chooses it) and, with `interactive`,
  // prepares the machine for it: the tool and spindle-speed messages, the travel check. Returns
  // the load's result (0, -1 when cancelled, or the error shown).
  int Demarrer_Chargement(bool interactive, const std::string& path = {});
  // Button 1014: unloads the file and clears the toolpath.
  void StopMachining();
  // The command line a second start of the program handed over: the current file stopped and
  // the named one loaded, its mode switch applied; string 136 while the main window is not the
  // active one (a dialog that drives the machine is open).
  void OnHandedCommandLine(const std::string& command_line);
  void SetMainWindowActive(bool active) { main_window_active_ = active; }
  void SetHooks(MainViewHooks hooks) { hooks_ = std::move(hooks); }

  // The command line the program was started with: its mode, and the file loaded at the end of
  // start-up.
  void SetCommandLine(const CommandLine& line);
  // The last step of start-up: the door polled, then the file of the command line loaded, or the
  // busy switch turned off (a second later when a machine is connected).
  void FinishKovraneInit();
  // Simulation-only start (/S): the file loaded, the control dialog run, then the program ends.
  void LanceSimulation();
  void OnTimer(int id);
  // Keys before the window's own handling: releasing Ctrl then pressing Page Up opens the
  // inputs/outputs dialog after the settings password. True when the key was used.
  bool OnKeyPress(int key);
  void OnKeyRelease(int key);

  // Button 1079: the tool-changer question, then the tool measure or the machining.
  void StartMachining();
  // The machining in the operating mode, through the control dialog, once the gates allow it.
  void Usiner();
  // Button 1095: tool sensor approach and measure, then the machining when a file is loaded.
  void OnMesOutil();
  // Menu 32826: the spindle run up in steps until the operator closes message 149.
  void SpindlePreheating();
  // Menu 32776: the surfacing program, started with the machine's model and travels.
  void MartyrPlate();
  // The door and homing line, read again.
  void RefreshMachineState();
  static std::string MachineStateText(bool connected, bool watching, bool door_open,
                                      bool moves_allowed, bool homing_needed);

  // The run of the loaded file in operating mode 0 or 1.
  run::RunJob Job(int mode) const;
  std::vector<Menu> Menus() const;
  bool busy() const { return busy_; }
  bool file_loaded() const { return file_loaded_; }
  const files::LoadedFile& loaded() const { return loaded_; }
  int spindle_speed() const { return spindle_speed_; }
  bool metric() const { return metric_; }
  int operating_mode() const { return operating_mode_; }
  int repetition_count() const { return repetition_count_; }
  const MachineFeatures& features() const { return features_; }

  // The About box's text: the version, then the product's description, copyright and name.
  static std::string AboutText();
  // 1 x (duplications in X + 1) x (in Y + 1) x (repetitions + 1), each factor only when the
  // machining-mode settings enable it. Whatever the stored counts, the result is that product
  // when an int holds it, else INT_MAX with the product's sign (the counts are signed).
  static int RepetitionCount();
  // Control 1010's text (string 138): the repetitions and the time they take, one run lasting
  // `one_run_seconds`.
  static std::string EstimateText(long long one_run_seconds, int repetitions);

 private:
  void ShowThickness();
  void ShowUnit();
  void ShowButtons();
  void ShowMenus();
  void SetMetric(bool metric);
  void LoadLastStage();
  int PrepareMachine();
  int AskSpindleSpeed();
  std::vector<Menu> AllMenus() const;
  bool IsEnabled(int id) const;
  void Quit();
  void OnRegleMachine();
  void OnSimulationPanel();
  void AfterControlDialog();

  MainWindowView& view_;
  MachineFeatures features_;
  std::string title_;
  bool busy_ = false;
  bool metric_ = true;
  bool file_loaded_ = false;
  int operating_mode_ = 0;
  int repetition_count_ = 1;
  files::LoadedFile loaded_;
  bool main_window_active_ = true;
  int spindle_speed_ = 0;  // the file's, or the operator's when it names none
  MainViewHooks hooks_;
  CommandLine command_line_;
  bool control_released_ = false;  // Ctrl was released and no other key pressed since
  bool homing_needed_ = false;     // as last read from the controller
  SpindlePreheat preheat_;
};

}  // namespace kovrane::app
