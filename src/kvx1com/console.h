// The terminal console: what the board sends shown as text, monitor commands typed by the
// operator and sent with a carriage return in terminal mode, the debug echoes of the library,
// and the OP-code file map. On a Linux host there is no window of the library's own: the
// console's text, caption and status go to a ConsoleView (by default the console log in the
// log folder and the host's message handler), and the host feeds keys through the key filter.
#pragma once

#include <string>

namespace kvx1com {

// What a file chooser of the console asks for.
struct FileChoice {
  bool save;                      // a name to write to; else an existing file to read
  const char* title;
  const char* filter;             // "description|patterns" pairs joined by "|"
  const char* default_extension;  // without the dot
  const char* default_name;       // proposed name, "" for none
  bool must_exist;
};

// What the console shows and asks. Called from the console's polling thread and the host's
// threads, possibly at the same time, and never with the console's own lock held: a view may
// block in a chooser or call back into the console (not into SetConsoleView, which waits for
// every view call to return).
//
// Without one installed the console uses its default view: the console log "kvx1console.log" in
// the log folder (LogPath) holds the text (SetText starts it afresh, AppendText appends) and the
// caption and status changes as lines "[caption] ..." and "[status] ..."; Beep and ShowMessage
// go to the host's handler (host.h); both choosers choose nothing. A host that has a window
// installs a view of its own.
//
// The text is a terminal's: the board's bytes and the characters typed (not Ctrl keys), each as
// its byte, Enter a carriage return and Backspace byte 8.
class ConsoleView {
 public:
  virtual ~ConsoleView() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void AppendText(const std::string& text) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void Beep() = 0;
  // The file choosers of Ctrl+S and Ctrl+L, starting in the current directory; false when none
  // was chosen.
  virtual bool ChooseFile(const FileChoice& choice, std::string* path) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

// Installs the view (not owned; nullptr restores the default). Returns once no thread is inside
// the view it replaces, so the old one may be destroyed then.
void SetConsoleView(ConsoleView* view);

// The exports' side.
void ShowConsole(int channel);
void ConsoleSetText(const std::string& text);
void ConsoleAddText(const std::string& text);
void GoTerminal();
void StopTerminal();
bool IsConsoleRunning();  // open and in terminal mode
bool ConsoleOpen();
// Closes the console: its polling thread ends (library unload, host request).
void CloseConsole();

// Keys from the host: a key pressed (F1, F12) and a character typed (with Ctrl held or not).
// Ignored while the console is closed, as a window that is not there takes no keys.
enum class ConsoleKey { kF1, kF12 };
void ConsoleKeyDown(ConsoleKey key);
void ConsoleCharacter(int code, bool ctrl);

}  // namespace kvx1com
