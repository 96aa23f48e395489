#include "app/main_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "app/command_line.h"
#include "config/machine_params.h"
#include "files/tool_table.h"
#include "files/tlx_listing.h"
#include "files/toolpath_drawing.h"
#include "kernel/kernel.h"
#include "link/machine_ops.h"
#include "platform/program_dir.h"
#include "config/settings.h"
#include "link/session.h"
#include "run/run_info.h"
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
constexpr const char* kPleaseWait = "Please, wait...";

// The menu commands that work today; the others are shown greyed until their machinery lands.
constexpr int kWorkingCommands[] = {
    kMenuOpen,          kMenuSeeTextFile,
    kMenuExit,          kMenuLoadLastStage,    kMenuMachiningMode,
    kMenuAutomaticToolMeasure, kMenuCheckMachineType, kMenuToolForSimulation,
    kMenuMillimetres,   kMenuInches,           kMenuAbout,
};
// The buttons that work today (with the operating-mode radios and the thickness edit).
constexpr int kWorkingButtons[] = {kButtonExit, kButtonLoad, kButtonStop};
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
  item.enabled = Contains(kWorkingCommands, id);
  item.checkable = checkable;
  item.checked = checked;
  return item;
}

MenuItem Separator() { return MenuItem{}; }

}  // namespace

MainView::MainView(MainWindowView& view) : view_(view) {}

void MainView::Initialise() {
  {
    link::MachineGuard guard("MainView::Initialise");
    if (!guard.held()) return;
    const config::MachineParams& params = link::Session().params;
    features_.tool_sensor = (params.Options() & config::kOptionToolSensor) != 0;
    features_.spindle_regulation = (params.Options() & config::kOptionSpindleRegulation) != 0;
    features_.tool_changer = (params.ToolChangerOptions() & config::kChangerInstalled) != 0;
    features_.tool_button = (params.ToolChangerOptions() & config::kChangerToolButton) != 0;
    title_ = params.ModelName();
  }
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

void MainView::SetBusy(bool busy) {
  busy_ = busy;
  ShowMenus();
  ShowButtons();
}

std::vector<Menu> MainView::Menus() const {
  if (busy_) return {Menu{kPleaseWait, {}}};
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
  for (const int id : kButtons) {
    bool enabled = !busy_;
    if (enabled) {
      switch (id) {
        case kRadioMachining:
        case kRadioMachiningAndSimulation:
        case kRadioSimulation:
        case kEditThickness:
          break;
        case kButtonStart:
        case kButtonStop:
          enabled = file_loaded_ && Contains(kWorkingButtons, id);
          break;
        case kButtonLoad:
          enabled = !file_loaded_;  // a loaded file stays until Stop unloads it
          break;
        case kButtonToolMeasure:
          enabled = features_.tool_sensor && Contains(kWorkingButtons, id);
          break;
        default:
          enabled = Contains(kWorkingButtons, id);
          break;
      }
    }
    view_.SetControlEnabled(id, enabled);
  }
}

void MainView::ShowUnit() {
  view_.SetControlText(kLabelThicknessUnit, shell::LoadString(metric_ ? kStringMm : kStringInch));
}

void MainView::ShowThickness() {
  const double thickness_mm = link::KVX1GetEpaisseurBrut();
  view_.SetControlText(kEditThickness,
                       shell::FormatText("%g", {metric_ ? thickness_mm : thickness_mm / kMmPerInch}));
}

void MainView::SetMetric(bool metric) {
  config::WriteInt(settings::kModeMetrique, metric ? 1 : 0);
  metric_ = metric;
  ShowUnit();
  ShowThickness();
  ShowMenus();
}

void MainView::OnThicknessEdited(const std::string& text) {
  double value = config::ParseDecimalText(text);
  if (value < 0) value = 0;
  link::KVX1SetEpaisseurBrut(metric_ ? value : value * kMmPerInch);
  ShowThickness();
}

void MainView::OnOperatingMode(int mode) {
  if (mode >= 0 && mode <= 2) operating_mode_ = mode;
  view_.SetOperatingMode(operating_mode_);
}

void MainView::LoadLastStage() {
  int index = 0;
  if (const int error = run::ReadLastStage(&index)) {
    shell::TexteErreur(error, true);
    return;
  }
  shell::MessageBox(shell::FormatString(kStringLastStage, {index}), MessageButtons::kOk,
                    MessageIcon::kInformation);
}

void MainView::OnMenu(int id) {
  if (busy_ || !Contains(kWorkingCommands, id)) return;
  switch (id) {
    case kMenuExit:
      view_.Close();
      return;
    case kMenuOpen:
      if (!file_loaded_) Demarrer_Chargement(true);
      return;
    case kMenuSeeTextFile: {
      const std::string listing = platform::ProgramDirectory() + files::kListingFileName;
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
    default:
      return;
  }
  ShowMenus();
}

void MainView::OnButton(int id) {
  if (busy_) return;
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
    default:
      return;
  }
}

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
    view_.SetControlEnabled(kButtonStop, false);
    view_.SetControlEnabled(kButtonStart, false);
  }
  return result;
}

// The dialog's text as a decimal integer, 0 when it is not one.
int MainView::AskSpindleSpeed() {
  const std::string text = view_.RunSpindleSpeedDialog();
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && value > 0 && value <= INT32_MAX ? static_cast<int>(value) : 0;
}

// Steps 6 to 11 after a load: the tool and the spindle speed the file needs, then the travels.
int MainView::PrepareMachine() {
  const bool connected = [] {
    link::MachineGuard guard("Demarrer_Chargement");
    return guard.held() && link::Session().connected;
  }();
  // With spindle regulation the speed is the file's, else the operator's; the board takes it.
  const auto regulated_speed = [&]() -> int {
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
    const files::ToolEntry* entry = files::ProgramToolTable().Find(tool);
    const std::string name = entry ? entry->label : "";
    const auto information = [](const std::string& text) {
      platform::Ui().ShowMessage(text, shell::LoadString(kStringInformation), MessageButtons::kOk,
                                 MessageIcon::kWarning);
    };
    if (config::ReadInt(settings::kActif) != 0) {
      if (!features_.spindle_regulation) {
        if (spindle_speed_ != 0) {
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
      if (spindle_speed_ != 0 && !features_.spindle_regulation) {
        text = shell::FormatString(kStringPutToolWithSpeed, {spindle_speed_, tool, name});
      } else {
        if (features_.spindle_regulation) {
          if (const int error = regulated_speed()) return error;
        }
        text = shell::FormatString(kStringPutTool, {tool, name});
      }
      if (features_.tool_changer && features_.tool_button && hooks_.manual_tool_change) {
        if (const int error = hooks_.manual_tool_change(text)) return error;
      } else {
        information(text);
      }
      config::WriteInt(settings::kOutilBroche, tool);
    }
  }
  return link::KVX1CheckTravel(true);
}

void MainView::OnHandedCommandLine(const std::string& command_line) {
  if (!main_window_active_ || busy_) {
    shell::MessageBox(shell::LoadString(kStringNotActive), MessageButtons::kOk,
                      MessageIcon::kWarning);
    return;
  }
  StopMachining();
  const CommandLine line = ParseCommandLine(command_line);
  if (line.mode) OnOperatingMode(*line.mode);
  if (!line.path.empty()) Demarrer_Chargement(true, line.path);
}

void MainView::StopMachining() {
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
