// gui_screenshots OUTDIR: draws the main window (1366 x 768, the demo machine's parameters, the
// sample TLX program loaded and drawn), the control dialog simulating it, the machine control
// panel without a machine, the wait bar in the middle of a conversion, the password dialog, the
// machining-mode dialog with a few options ticked, the tool-management dialog in the shipped
// French texts, the tool selection with one tool chosen, the conversion report of a sample
// program with two faults and the help window on the guide's contents, and saves them as PNG files in OUTDIR (docs/screenshots/ in the repository). Runs on
// the offscreen platform unless told otherwise; the settings and files it touches live in a
// temporary folder.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "config/machine_params.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "files/iso_converter.h"
#include "files/toolpath_drawing.h"
#include "files/whole_file.h"
#include "gui/drawing_area.h"
#include "gui/fourth_axis_dialogs.h"
#include "gui/help_window.h"
#include "gui/iso_report_window.h"
#include "gui/machining_mode_dialog.h"
#include "gui/tool_management_dialog.h"
#include "gui/control_dialog_window.h"
#include "gui/dashboard_window.h"
#include "gui/main_window.h"
#include "gui/password_dialog.h"
#include "gui/tool_selection_dialog.h"
#include "gui/wait_bar_widget.h"
#include "kernel/kernel.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "sim/kvx3_default_machine.h"

namespace {

using namespace kovrane;

bool Save(QWidget& widget, const QDir& folder, const char* name) {
  widget.show();
  QCoreApplication::processEvents();
  const QString path = folder.filePath(QString::fromLatin1(name));
  const bool saved = widget.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
  return saved;
}

// Keeps the report for the picture, and the conversion declined.
class KeepReport : public files::IsoReportReviewer {
 public:
  files::ReportReview Review(const files::IsoConversionSummary&) override { return {}; }
};

bool WriteText(const QString& path, const std::string& text) {
  std::FILE* file = std::fopen(qPrintable(path), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_screenshots OUTDIR\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir work;
  setenv(config::kSettingsFileVariable, qPrintable(work.filePath("registry.reg")), 1);
  config::ForgetStoreCache();
  platform::SetProgramDirectory(work.path().toStdString());

  config::MachineParams params;
  const sim::ParameterBlock block = sim::DefaultMachineBlock();
  std::copy(block.begin(), block.end(), params.bytes.begin());
  config::ToWorkingUnits(&params);
  link::SetSessionParameters(params);

  bool saved = true;
  kernel::Global().initgraph(0, 0, 0, 20, work.filePath("Simulation/Velmo.dat").toStdString());
  gui::MainWindow window;
  window.resize(1366, 768);
  window.logic().Initialise();
  window.show();
  QCoreApplication::processEvents();
  {
    // The sample program loaded and drawn, as after Load (its messages answered unseen).
    platform::ScriptedUiPort answers;
    platform::ScopedUi scoped(answers);
    if (window.logic().Demarrer_Chargement(true, KOVRANE_SAMPLES_DIR "/pocket.tlx") != 0) return 1;
  }
  window.ShowMachineState(app::MainView::MachineStateText(true, true, false, true, false));
  saved &= Save(window, folder, "main_window.png");
  {
    // The control dialog simulating the sample, a good part of the way through.
    run::RunOwner owner;
    gui::ControlDialogWindow control(owner, run::ControlMode::kSimulation, run::RunJob{});
    control.resize(1100, 720);
    control.show();
    control.logic().OnInitDialog();
    control.SetScrollPosition(run::control::kSimulationSpeed, 62);
    control.logic().OnScroll(run::control::kSimulationSpeed, run::ScrollAction::kThumbPosition,
                             62);
    control.logic().OnButton(run::control::kStart);
    QElapsedTimer playing;
    playing.start();
    while (playing.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    control.logic().OnButton(run::control::kPause);
    saved &= Save(control, folder, "control_dialog.png");
  }
  {
    // The machine control panel without a machine, the sample's volume in the machine's.
    platform::ScriptedUiPort answers;
    platform::ScopedUi scoped(answers);
    gui::DashboardWindow dashboard;
    dashboard.show();
    dashboard.logic().OnInitDialog();
    dashboard.SetText(operation::dashboard::kNewOriginRow[0], "120");
    dashboard.logic().OnEditDone(operation::dashboard::kNewOriginRow[0]);
    saved &= Save(dashboard, folder, "dashboard.png");
  }

  gui::WaitBarWidget bar;
  bar.SetIndication("Conversion of the ISO file...");
  bar.ShowProgress(true);
  bar.SetProgress(40);
  saved &= Save(bar, folder, "wait_bar.png");

  gui::PasswordDialog password;
  saved &= Save(password, folder, "password.png");

  config::WriteInt(config::settings::kDuplicationActif, 1);
  config::WriteInt(config::settings::kDuplicationX, 1);
  config::WriteInt(config::settings::kNbDuplicationX, 2);
  config::WriteText(config::settings::kXoffsetMm, "65,5");
  config::WriteInt(config::settings::kStartStopActif, 1);
  gui::MachiningModeDialog mode;
  saved &= Save(mode, folder, "machining_mode.png");

  gui::ToolManagementDialog tool_management(nullptr, KOVRANE_RESOURCES_DIR);
  saved &= Save(tool_management, folder, "tool_management.png");

  std::vector<operation::StockTool> catalogue;
  const struct {
    int slot;
    const char* name;
  } tools[] = {{1, "Flat end mill 3 mm"}, {3, "Flat end mill 6 mm"}, {6, "Ball nose 4 mm"},
               {7, "Ball nose 8 mm"},     {10, "V-bit 90 degrees"}, {13, "Drill 2.5 mm"},
               {15, "Drill 5 mm"},        {18, "Corner radius 10 mm"}};
  for (const auto& tool : tools) {
    operation::StockTool entry;
    entry.slot = tool.slot;
    entry.name = tool.name;
    entry.colour = operation::SlotColour(tool.slot);
    catalogue.push_back(entry);
  }
  gui::ToolSelectionDialog selection(catalogue, /*number_from_choice=*/true);
  selection.findChild<QListWidget*>(QStringLiteral("c1216"))->setCurrentRow(2);
  saved &= Save(selection, folder, "tool_selection.png");
  {
    // The fourth-axis assistant with three of its four pieces measured.
    const char* measures[3][3] = {{"16.02", "8.01", "7.99"}, {"16", "8.03", "8"},
                                  {"15.98", "8", "8.04"}};
    for (int piece = 1; piece <= 3; ++piece) {
      config::WriteText(config::settings::kDimAPiece, measures[piece - 1][0], piece);
      config::WriteText(config::settings::kDimBPiece, measures[piece - 1][1], piece);
      config::WriteText(config::settings::kDimCPiece, measures[piece - 1][2], piece);
    }
    config::WriteReal(config::settings::kOriginePieceAxe, 64, 0);
    gui::FourthAxisAssistantDialog assistant;
    saved &= Save(assistant, folder, "fourth_axis.png");
  }
  // The sample ISO program with its spindle speed left at 0 and a command the converter skips.
  std::vector<std::uint8_t> sample;
  if (files::ReadWholeFile(KOVRANE_SAMPLES_DIR "/pocket.iso", &sample) != 0) return 1;
  std::string iso(sample.begin(), sample.end());
  iso.replace(iso.find("S18000"), 6, "S0");
  iso.replace(iso.find("N120"), 4, "N120 Q7");
  const QString iso_path = work.filePath("pocket.iso");
  const QString report_path = work.filePath("report.txt");
  if (!WriteText(iso_path, iso)) return 1;
  KeepReport keep;
  files::IsoConversionOptions options;
  options.report_path = report_path.toStdString();
  options.reviewer = &keep;
  files::ConvertIsoToTlx(iso_path.toStdString(), work.filePath("pocket.tlx").toStdString(),
                         options);
  gui::IsoReportWindow report(report_path.toStdString(), iso_path.toStdString());
  report.show();
  auto* report_text = report.findChild<QPlainTextEdit*>(QStringLiteral("c1758"));
  QTextCursor caret = report_text->textCursor();
  caret.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 3);
  report_text->setTextCursor(caret);
  saved &= Save(report, folder, "iso_report.png");

  gui::HelpWindow help;
  help.resize(900, 700);
  saved &= Save(help, folder, "help_window.png");

  return saved ? 0 : 1;
}
