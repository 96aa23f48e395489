// The program's main window: the menu bar, the form of the main view (load, operating mode,
// start and stop, thickness, tool measurement, machine, simulation panel, estimated time, exit)
// beside the drawing area, and the tool-changer bar above it. A thin view: every click goes to
// app::MainView, which decides what the window shows.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>

#include "app/main_view.h"
#include "gui/view_timers.h"

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace kovrane::gui {

class MainWindow : public QMainWindow, public app::MainWindowView {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  app::MainView& logic() { return *logic_; }
  // The widget of a control number (buttons, edits, labels, the drawing area); nullptr if none.
  QWidget* Control(int id) const;

  // app::MainWindowView
  void SetTitle(const std::string& title) override;
  void SetMenus(const std::vector<app::Menu>& menus) override;
  void SetControlEnabled(int id, bool enabled) override;
  void SetControlText(int id, const std::string& text) override;
  void SetOperatingMode(int mode) override;
  void ShowToolChangerBar(bool shown) override;
  void ShowAbout(const std::string& text) override;
  bool RunMachiningModeDialog() override;
  std::string RunSpindleSpeedDialog() override;
  void SetWaitCursor(bool waiting) override;
  int OpenTextFile(const std::string& path) override;
  void ShowMinimised(bool minimised) override;
  void StartTimer(int id, int period_ms) override;
  void StopTimer(int id) override;
  void ShowMachineState(const std::string& text) override;
  void ShowUserGuide() override;
  void Close() override;
  void Quit(int exit_code) override;

 protected:
  // The view's own key routes come before the window's handling.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QAbstractButton* AddButton(int id, const QString& text);

  std::map<int, QWidget*> controls_;
  QButtonGroup* modes_ = nullptr;
  QFrame* changer_bar_ = nullptr;
  QLineEdit* thickness_ = nullptr;
  QLabel* machine_state_ = nullptr;
  ViewTimers timers_{*this};
  std::unique_ptr<app::MainView> logic_;
};

}  // namespace kovrane::gui
