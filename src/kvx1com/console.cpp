// The terminal console as logic. The library has no window on Linux: what a window would show
// goes to a ConsoleView, and the host's window (or none) feeds keys through ConsoleKeyDown and
// ConsoleCharacter. Two kinds of thread meet here: the callers (the host's key and text calls,
// the streamer's and the immediate commands' debug echoes) and the polling thread, which every
// 100 ms sends the command typed with Enter and, in terminal mode, collects what the board sent.
//
// The shared state sits behind one mutex; the view is never called with it held, so a view may
// block (a file chooser) or call back into the console. The view pointer has its own
// reader-writer lock: every call into a view holds it shared, so SetConsoleView waits until no
// thread is inside the view it replaces.
//
// The default view, for hosts that install none, keeps the console log "kvx1console.log" in the
// library's log folder: the text as the console would show it (set_text starts the file afresh,
// add_text, the typed characters and the board's bytes are appended) with the caption and
// status changes as lines of their own, "[caption] ..." and "[status] ...". Beeps and the file
// map's message go to the host's message handler; its file choosers choose nothing, so Ctrl+S
// and Ctrl+L only beep.
#include "kvx1com/console.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "kvx1com/file_map.h"
#include "kvx1com/host.h"
#include "kvx1com/serial.h"

namespace kvx1com {
namespace {

constexpr std::size_t kKeyBufferChars = 512;
constexpr auto kPollPeriod = std::chrono::milliseconds(100);
constexpr int kCarriageReturn = 13;
constexpr int kBackspace = 8;
constexpr int kCtrlL = 12;
constexpr int kCtrlS = 19;
constexpr int kCtrlT = 20;
constexpr int kFirstPlainCode = 27;  // with Ctrl held, codes below this are control keys

// Ctrl+S: a name for a program backup; Ctrl+L: an OP-code file to map.
constexpr FileChoice kBackupChoice = {
    true, "Load from controler", "SB Program|*.PRG|Text Files|*.TXT|All Files|*.*", "PRG",
    "Backup.prg", false};
constexpr FileChoice kOpCodeChoice = {
    false, "Load in controler", "KVX1 OP Code|*.HEX|All Files|*.*", "HEX", "", true};

const char kLogName[] = "kvx1console.log";
const char kCaption[] = "Terminal Console";
const char kInitialStatus[] = "    QX Generic Terminal Console.";

class LogView final : public ConsoleView {
 public:
  void SetText(const std::string& text) override { Write(text, "wb"); }
  void AppendText(const std::string& text) override { Write(text, "ab"); }
  void SetStatus(const std::string& text) override { WriteLine("[status] " + text); }
  void SetCaption(const std::string& text) override { WriteLine("[caption] " + text); }
  void Beep() override { HostBeep(); }
  bool ChooseFile(const FileChoice&, std::string*) override { return false; }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    ShowHostMessage(text, caption);
  }

 private:
  // Status and caption lines start on a line of their own, whatever the board's text left.
  void WriteLine(const std::string& line) {
    std::lock_guard lock(mutex_);
    WriteLocked((at_line_start_ ? "" : "\n") + line + "\n", "ab");
  }
  void Write(const std::string& text, const char* mode) {
    std::lock_guard lock(mutex_);
    WriteLocked(text, mode);
  }
  void WriteLocked(const std::string& text, const char* mode) {
    // Opened for every write: the log stays whole when the host reads or removes it meanwhile.
    std::FILE* file = std::fopen(LogPath(kLogName).c_str(), mode);
    if (file == nullptr) return;  // the console shows no errors of its own
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    if (!text.empty()) {
      at_line_start_ = text.back() == '\n';
    } else if (mode[0] == 'w') {
      at_line_start_ = true;
    }
  }

  std::mutex mutex_;  // keeps each write whole; guards at_line_start_
  bool at_line_start_ = true;
};

struct KeyBuffer {
  bool send = false;
  std::string chars;  // at most kKeyBufferChars
};

struct ConsoleState;
void Close(ConsoleState& s);

struct ConsoleState {
  // A polling thread still running when the library is unloaded or the process ends is stopped
  // here, before the members it uses go.
  ~ConsoleState() { Close(*this); }

  std::mutex lifecycle;  // serialises ShowConsole and CloseConsole (starting and joining)

  std::mutex mutex;              // guards the fields below
  std::condition_variable wake;  // the polling thread's sleep, cut short by CloseConsole
  bool running = false;
  bool terminal = false;
  int channel = 1;
  unsigned session = 0;  // a polling thread serves only the session that started it
  KeyBuffer keys;
  KeyBuffer last_command;  // the key buffer as it was sent last, for F12
  std::thread poller;

  std::shared_mutex view_mutex;  // shared by every call into a view; exclusive to replace it
  ConsoleView* view = nullptr;   // nullptr: the default view
  LogView log_view;
};

ConsoleState& Shared() {
  static ConsoleState state;
  return state;
}

template <typename Call>
void WithView(Call&& call) {
  ConsoleState& s = Shared();
  std::shared_lock lock(s.view_mutex);
  call(s.view != nullptr ? *s.view : s.log_view);
}

void ShowStatus(const std::string& text) {
  WithView([&](ConsoleView& view) { view.SetStatus(text); });
}

void SetTerminal(bool on) {
  ConsoleState& s = Shared();
  bool running = false;
  {
    std::lock_guard lock(s.mutex);
    s.terminal = on;
    running = s.running;
  }
  if (!running) return;
  WithView(
      [&](ConsoleView& view) { view.SetCaption(std::string(kCaption) + (on ? " On" : " Off")); });
}

// Ctrl+L's map: a file that cannot be read maps like an empty one, with no message.
void ShowFileMap(const std::string& path) {
  std::string text;
  if (ReadHexFile(path, &text) != 0 || text.empty()) return;
  const FileMap map = MapHexText(text);
  WithView([&](ConsoleView& view) { view.ShowMessage(MapMessage(map), MapCaption(map)); });
}

void ControlKey(int code) {
  std::string path;
  if (code == kCtrlS) {
    bool chosen = false;
    WithView([&](ConsoleView& view) { chosen = view.ChooseFile(kBackupChoice, &path); });
    if (chosen) ShowStatus(path);
  } else if (code == kCtrlL) {
    bool chosen = false;
    WithView([&](ConsoleView& view) { chosen = view.ChooseFile(kOpCodeChoice, &path); });
    if (chosen) {
      ShowStatus(path);
      ShowFileMap(path);
    }
  } else if (code == kCtrlT) {
    // Switched as go_terminal and stop_terminal do, caption included, so that the caption
    // always tells the mode.
    ConsoleState& s = Shared();
    bool on = false;
    {
      std::lock_guard lock(s.mutex);
      on = !s.terminal;
    }
    SetTerminal(on);
  }
  WithView([](ConsoleView& view) { view.Beep(); });
}

// The bytes waiting when the turn starts: a board that never stops talking cannot hold the
// polling thread in one turn.
std::string ReadWaiting(int channel) {
  std::string arrived;
  for (int waiting = BytesWaiting(channel); waiting > 0; --waiting) {
    std::string byte;
    bool got = false;
    if (ReadOneByte(channel, &byte, &got) != 0 || !got) break;
    arrived += byte;
  }
  return arrived;
}

void PollLoop(unsigned session) {
  ConsoleState& s = Shared();
  std::unique_lock lock(s.mutex);
  const auto ended = [&] { return !s.running || s.session != session; };
  for (;;) {
    s.wake.wait_for(lock, kPollPeriod, ended);
    if (ended()) return;
    bool send = false;
    std::string command;
    if (s.keys.send) {
      s.keys.send = false;
      s.last_command = s.keys;
      command.swap(s.keys.chars);
      send = true;
    }
    const bool terminal = s.terminal;
    const int channel = s.channel;
    lock.unlock();

    if (send) {
      ShowStatus("Last command  ->  " + command + "<cr>");
      if (terminal) SendText(channel, command + "\r");  // failures are not the console's to show
    }
    if (terminal) {
      const std::string arrived = ReadWaiting(channel);
      if (!arrived.empty()) WithView([&](ConsoleView& view) { view.AppendText(arrived); });
    }
    lock.lock();
  }
}

void Close(ConsoleState& s) {
  std::lock_guard lifecycle(s.lifecycle);
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.terminal = false;
  }
  s.wake.notify_all();
  if (!s.poller.joinable()) return;
  // A view that closes the console from the polling thread's own call cannot wait for itself;
  // that thread sees the session end as soon as the call returns.
  if (s.poller.get_id() == std::this_thread::get_id()) {
    s.poller.detach();
  } else {
    s.poller.join();
  }
}

}  // namespace

void SetConsoleView(ConsoleView* view) {
  ConsoleState& s = Shared();
  std::unique_lock lock(s.view_mutex);
  s.view = view;
}

void ShowConsole(int channel) {
  ConsoleState& s = Shared();
  std::lock_guard lifecycle(s.lifecycle);
  unsigned session = 0;
  {
    std::lock_guard lock(s.mutex);
    if (s.running) return;
    s.running = true;
    s.terminal = false;
    s.channel = channel;
    s.keys = KeyBuffer{};
    session = ++s.session;
  }
  WithView([](ConsoleView& view) {
    view.SetCaption(kCaption);
    view.SetStatus(kInitialStatus);
  });
  // A thread left by a console closed from its own view call ends with its session.
  if (s.poller.joinable()) s.poller.join();
  // Started after the first status so that none of its own can come before it.
  s.poller = std::thread(PollLoop, session);
}

void CloseConsole() { Close(Shared()); }

bool ConsoleOpen() {
  ConsoleState& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.running;
}

bool IsConsoleRunning() {
  ConsoleState& s = Shared();
  std::lock_guard lock(s.mutex);
  return s.running && s.terminal;
}

void ConsoleSetText(const std::string& text) {
  if (!ConsoleOpen()) return;
  WithView([&](ConsoleView& view) { view.SetText(text); });
}

void ConsoleAddText(const std::string& text) {
  if (!ConsoleOpen()) return;
  WithView([&](ConsoleView& view) { view.AppendText(text); });
}

void GoTerminal() { SetTerminal(true); }
void StopTerminal() { SetTerminal(false); }

void ConsoleKeyDown(ConsoleKey key) {
  ConsoleState& s = Shared();
  {
    std::lock_guard lock(s.mutex);
    if (!s.running) return;
    if (key == ConsoleKey::kF12) {
      s.keys = s.last_command;
      s.keys.send = true;
    } else {
      s.keys.chars.clear();
    }
  }
  WithView([&](ConsoleView& view) {
    if (key == ConsoleKey::kF12) {
      view.Beep();
    } else {
      view.SetText("");
    }
  });
}

void ConsoleCharacter(int code, bool ctrl) {
  if (!ConsoleOpen()) return;
  if (ctrl && code < kFirstPlainCode) {
    ControlKey(code);
    return;
  }
  ConsoleState& s = Shared();
  bool full = false;
  std::string buffering;
  {
    std::lock_guard lock(s.mutex);
    if (code == kCarriageReturn) {
      s.keys.send = true;
    } else if (code == kBackspace) {
      if (!s.keys.chars.empty()) s.keys.chars.pop_back();
    } else if (s.keys.chars.size() >= kKeyBufferChars) {
      full = true;
    } else {
      s.keys.chars.push_back(static_cast<char>(code));
    }
    buffering = "Buffering -> " + s.keys.chars;
  }
  if (full) ShowStatus("KB_Buffer is full !");
  ShowStatus(buffering);
  // The text box takes the key after the filter, as a terminal's screen does: the character
  // joins the text, Enter and Backspace as their bytes, even when the buffer refused it.
  const std::string typed(1, static_cast<char>(code));
  WithView([&](ConsoleView& view) { view.AppendText(typed); });
}

}  // namespace kvx1com
