// A main window that records what the main view shows it and answers its dialogs from the
// test's script.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_view.h"

namespace kovrane::app {

// Stands in for the main window: the code under test drives it through the view interface, and the
// test reads the public fields afterwards. Setters overwrite, so a field holds the last value
// shown, while dialogs and the user guide are counted and opened paths accumulate in order. Dialog
// results come from what the test stored in the fields before the call.
class RecordingView : public MainWindowView {
 public:
  void SetTitle(const std::string& text) override { title = text; }
  void SetMenus(const std::vector<Menu>& shown) override { menus = shown; }
  void SetControlEnabled(int id, bool on) override { enabled[id] = on; }
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void SetOperatingMode(int chosen) override { mode = chosen; }
  void ShowToolChangerBar(bool shown) override { bar = shown; }
  void ShowAbout(const std::string& text) override { about = text; }
  // The callback runs while the dialog is nominally open, so a test can change state there as an
  // operator would; the dialog then counts as accepted, with or without a callback.
  bool RunMachiningModeDialog() override {
    ++mode_dialogs;
    if (on_mode_dialog) on_mode_dialog();
    return true;
  }
  std::string RunSpindleSpeedDialog() override {
    ++speed_dialogs;
    return speed_typed;
  }
  void SetWaitCursor(bool waiting) override { wait_cursor = waiting; }
  int OpenTextFile(const std::string& path) override {
    opened.push_back(path);
    return 0;
  }
  void ShowMinimised(bool on) override { minimised = on; }
  void StartTimer(int id, int period_ms) override { timers[id] = period_ms; }
  // Erasing the entry leaves in timers only those still running.
  void StopTimer(int id) override { timers.erase(id); }
  void ShowMachineState(const std::string& text) override { machine_state = text; }
  void ShowUserGuide() override { ++guides; }
  void Close() override { closed = true; }
  void Quit(int code) override { exit_code = code; }

  // Searches the menus last shown and skips entries with empty text, even when their id matches.
  // The pointer leads into menus, so the next SetMenus makes it invalid.
  const MenuItem* Item(int id) const {
    for (const Menu& menu : menus) {
      for (const MenuItem& item : menu.items) {
        if (item.id == id && !item.text.empty()) return &item;
      }
    }
    return nullptr;
  }

  std::string title;
  std::vector<Menu> menus;
  std::map<int, bool> enabled;
  std::map<int, std::string> texts;
  // No mode chosen yet; -1 keeps that apart from a mode of 0.
  int mode = -1;
  bool bar = true;
  std::string about;
  int mode_dialogs = 0;
  std::function<void()> on_mode_dialog;
  int speed_dialogs = 0;
  std::string speed_typed = "13500";
  bool wait_cursor = false;
  std::vector<std::string> opened;
  bool minimised = false;
  std::map<int, int> timers;
  std::string machine_state;
  int guides = 0;
  bool closed = false;
  int exit_code = -1;
};

}  // namespace kovrane::app
