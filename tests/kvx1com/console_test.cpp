// The terminal console's logic with a recording view: keys typed as the host would feed them,
// commands arriving on a pseudo-terminal peer in the board's place, the board's bytes coming
// back into the text, the control keys and the default view's console log.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvx1com/console.h"
#include "kvx1com/serial.h"
#include "sim/pty.h"
#include "support/temp_folder.h"
#include "test_support.h"

namespace kvx1com {
namespace {

constexpr auto kPatience = std::chrono::seconds(5);
// Only forms the variable name KVX1COM_COM7, through which the port is pointed at the
// pseudo-terminal, so no real serial port is needed.
constexpr int kPort = 7;
const char kInitialStatus[] = "    QX Generic Terminal Console.";

// The console is driven through free functions, so its state outlives a single test. SetUp and
// TearDown therefore open and release the channel, the view and the environment variable around
// each one.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board_.Open(), 0);
    // Has to be set before OpenChannel, which is given only the port number and finds the
    // pseudo-terminal by this variable.
    setenv(("KVX1COM_COM" + std::to_string(kPort)).c_str(), board_.device_path().c_str(), 1);
    ASSERT_EQ(OpenChannel(1, kPort, 19200), 0);
    SetConsoleView(&view_);
  }
  void TearDown() override {
    // The console is closed and the view detached first, because view_ is destroyed with the
    // fixture and must not be reachable afterwards.
    CloseConsole();
    SetConsoleView(nullptr);
    CloseChannel(1);
    unsetenv(("KVX1COM_COM" + std::to_string(kPort)).c_str());
  }

  static void Type(const std::string& keys) {
    // The cast keeps characters above 127 from turning negative where char is signed. The false
    // marks a key typed without Ctrl.
    for (const char c : keys) ConsoleCharacter(static_cast<unsigned char>(c), false);
  }

  // `count` bytes as the board receives them, or fewer when they do not come in time.
  std::string BoardReads(std::size_t count) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
      // Waiting in slices of 50 ms lets the loop look at the deadline again, so a missing byte
      // ends in a short string and a failed comparison, not a hang.
      pollfd p{board_.master_fd(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[64];
      // Never reads more than was asked for, so bytes of a following command stay queued for the
      // next BoardReads.
      const ssize_t n =
          read(board_.master_fd(), buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  // For statuses that may come some time after the key, such as "Last command". The "Buffering"
  // ones are compared directly after Type.
  bool StatusBecomes(const std::string& text) {
    return Eventually([&] { return view_.status() == text; });
  }

  kovrane::sim::PseudoTerminal board_;
  RecordingView view_;
};

TEST_F(ConsoleTest, TerminalModeSendsTheTypedCommands) {
  ShowConsole(1);
  EXPECT_TRUE(ConsoleOpen());
  EXPECT_FALSE(IsConsoleRunning());  // open, terminal mode still off
  EXPECT_EQ(view_.caption(), "Terminal Console");
  EXPECT_EQ(view_.statuses(), std::vector<std::string>{kInitialStatus});

  GoTerminal();
  EXPECT_TRUE(IsConsoleRunning());
  EXPECT_EQ(view_.caption(), "Terminal Console On");

  Type("K");
  EXPECT_EQ(view_.status(), "Buffering -> K");
  Type("\r");
  EXPECT_EQ(BoardReads(2), "K\r");
  EXPECT_TRUE(StatusBecomes("Last command  ->  K<cr>"));

  const int beeps = view_.beeps();
  // F12 sends the command with its carriage return, and adds one beep to the count taken just
  // before.
  ConsoleKeyDown(ConsoleKey::kF12);  // the last command again
  EXPECT_EQ(BoardReads(2), "K\r");
  EXPECT_EQ(view_.beeps(), beeps + 1);

  // Return on an empty buffer still sends a lone carriage return. It also shows that F12 left no K
  // in the buffer.
  Type("\r");
  EXPECT_EQ(BoardReads(1), "\r");
  EXPECT_TRUE(StatusBecomes("Last command  ->  <cr>"));

  Type("AB\b");
  EXPECT_EQ(view_.status(), "Buffering -> A");
  Type("\r");
  EXPECT_EQ(BoardReads(2), "A\r");

  StopTerminal();
  EXPECT_FALSE(IsConsoleRunning());
  EXPECT_EQ(view_.caption(), "Terminal Console Off");
}

TEST_F(ConsoleTest, CommandsAreSentOnlyInTerminalMode) {
  ShowConsole(1);
  Type("X\r");
  // Waits until X has been dealt with while terminal mode is off. Switching the mode on sooner
  // could let a pending X through and spoil the check below.
  EXPECT_TRUE(StatusBecomes("Last command  ->  X<cr>"));

  const int beeps = view_.beeps();
  // Control keys arrive as the letter's place in the alphabet: T is 20, S 19, L 12 and A 1.
  ConsoleCharacter(20, true);  // Ctrl+T
  EXPECT_TRUE(IsConsoleRunning());
  EXPECT_EQ(view_.caption(), "Terminal Console On");
  EXPECT_EQ(view_.beeps(), beeps + 1);
  Type("K\r");
  EXPECT_EQ(BoardReads(2), "K\r");  // and no "X\r" before it

  ConsoleCharacter(20, true);
  EXPECT_FALSE(IsConsoleRunning());
  EXPECT_EQ(view_.beeps(), beeps + 2);
}

TEST_F(ConsoleTest, TheBoardsBytesJoinTheText) {
  ShowConsole(1);
  ConsoleSetText("host: ");
  GoTerminal();
  const std::string reply = "K\r\nOK\r\n>";
  ASSERT_EQ(write(board_.master_fd(), reply.data(), reply.size()),
            static_cast<ssize_t>(reply.size()));
  // The bytes may arrive in several pieces, so the whole text is awaited; on failure the part that
  // did arrive is printed.
  EXPECT_TRUE(Eventually([&] { return view_.text() == "host: " + reply; })) << view_.text();
  ConsoleAddText("[echo]");
  EXPECT_EQ(view_.text(), "host: " + reply + "[echo]");
}

// The text box takes each typed character after the key filter, as a terminal's screen shows
// it, also when the key buffer refuses it; Ctrl keys are not text.
TEST_F(ConsoleTest, TypedCharactersJoinTheText) {
  ShowConsole(1);
  ConsoleSetText("> ");
  // The text keeps the backspace as a character, while the key buffer applies it: AB becomes A,
  // then AC, which is the command reported.
  Type("AB\bC\r");
  ConsoleCharacter(1, true);  // Ctrl+A
  EXPECT_EQ(view_.text(), "> AB\bC\r");
  EXPECT_TRUE(StatusBecomes("Last command  ->  AC<cr>"));

  Type(std::string(512, 'a'));
  // Empties the text but not the full key buffer, so the z that follows shows up in the text
  // although the buffer refuses it.
  ConsoleSetText("");
  Type("z");
  EXPECT_EQ(view_.status(), "Buffering -> " + std::string(512, 'a'));
  EXPECT_EQ(view_.text(), "z");
}

TEST_F(ConsoleTest, KeyBufferHoldsFiveHundredTwelveCharacters) {
  ShowConsole(1);
  const std::string full(512, 'a');
  Type(full);
  EXPECT_EQ(view_.status(), "Buffering -> " + full);
  Type("b");
  std::vector<std::string> statuses = view_.statuses();
  ASSERT_GE(statuses.size(), 2u);
  // A refused key gives two statuses, the warning and then the unchanged buffer, hence the look at
  // the last but one.
  EXPECT_EQ(statuses[statuses.size() - 2], "KB_Buffer is full !");
  EXPECT_EQ(statuses.back(), "Buffering -> " + full);

  // Backspace brings 512 characters down to 511, which leaves room for exactly one more: 511 times
  // a, then c.
  Type("\bc");
  EXPECT_EQ(view_.status(), "Buffering -> " + full.substr(1) + "c");

  ConsoleSetText("old text");
  // F1 clears the key buffer as well as the text; otherwise the d below would follow the 512
  // characters.
  ConsoleKeyDown(ConsoleKey::kF1);
  EXPECT_EQ(view_.text(), "");
  Type("d");
  EXPECT_EQ(view_.status(), "Buffering -> d");
}

TEST_F(ConsoleTest, ControlKeysOpenTheChoosersAndTheFileMap) {
  const kovrane::test::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  const std::string hex = (dir / "op.hex").string();
  const std::string empty = (dir / "empty.hex").string();
  // Intel HEX records, each ending in a checksum that brings the byte sum to 0 modulo 256:
  // 02+00+00+04+00+0F is 15 hex, and EB makes it 100. An edited record needs a new last byte. The
  // temporary stream closes the file at the end of the statement, before Ctrl+L reads it.
  std::ofstream(hex, std::ios::binary) << ":02000004000FEB\n:0280000001027B\n"
                                          ":02000004000CEE\n:021234000102B5\n:00000001FF\n";
  std::ofstream(empty, std::ios::binary);
  ShowConsole(1);

  // Empty names stand for a chooser left without a choice; the keys still beep once each.
  view_.SetChoices("", "");
  int beeps = view_.beeps();
  ConsoleCharacter(19, true);  // Ctrl+S
  ConsoleCharacter(12, true);  // Ctrl+L
  EXPECT_EQ(view_.beeps(), beeps + 2);
  EXPECT_EQ(view_.status(), kInitialStatus);  // nothing chosen, nothing shown
  EXPECT_TRUE(view_.messages().empty());

  EXPECT_EQ(view_.asked(),
            (std::vector<std::string>{
                "save|Load from controler|SB Program|*.PRG|Text Files|*.TXT|All Files|*.*|PRG|"
                "Backup.prg|any",
                "open|Load in controler|KVX1 OP Code|*.HEX|All Files|*.*|HEX||must exist"}));

  view_.SetChoices("Backup.prg", hex);
  ConsoleCharacter(19, true);
  EXPECT_EQ(view_.status(), "Backup.prg");
  ConsoleCharacter(12, true);
  EXPECT_EQ(view_.status(), hex);
  EXPECT_EQ(view_.messages(), std::vector<std::string>{"Map = 0012| 5"});

  view_.SetChoices("", empty);
  ConsoleCharacter(12, true);
  EXPECT_EQ(view_.status(), empty);
  EXPECT_EQ(view_.messages().size(), 1u);  // an empty file shows no map

  beeps = view_.beeps();
  ConsoleCharacter(1, true);  // Ctrl+A: a control key with no use, beeps all the same
  EXPECT_EQ(view_.beeps(), beeps + 1);
  EXPECT_EQ(view_.status(), empty);
}

TEST_F(ConsoleTest, NothingHappensWhileClosed) {
  ConsoleSetText("lost");
  ConsoleAddText("lost");
  Type("lost");
  ConsoleKeyDown(ConsoleKey::kF12);
  GoTerminal();
  EXPECT_FALSE(ConsoleOpen());
  EXPECT_FALSE(IsConsoleRunning());
  EXPECT_EQ(view_.text(), "");
  EXPECT_TRUE(view_.statuses().empty());
  EXPECT_EQ(view_.beeps(), 0);

  ShowConsole(1);
  EXPECT_FALSE(IsConsoleRunning());  // terminal mode starts off each time
  ShowConsole(1);                    // already open: nothing
  EXPECT_EQ(view_.statuses(), std::vector<std::string>{kInitialStatus});

  GoTerminal();
  CloseConsole();
  EXPECT_FALSE(ConsoleOpen());
  EXPECT_FALSE(IsConsoleRunning());
  ConsoleAddText("lost");
  EXPECT_EQ(view_.text(), "");

  ShowConsole(1);  // and open again
  EXPECT_TRUE(ConsoleOpen());
  // One initial status for each of the two openings; the repeated ShowConsole and GoTerminal added
  // none.
  EXPECT_EQ(view_.statuses().size(), 2u);
}

TEST_F(ConsoleTest, TheDefaultViewKeepsTheConsoleLog) {
  const kovrane::test::TempFolder dir;
  setenv("KVX1COM_LOG_DIR", dir.path().c_str(), 1);
  // A null view selects the built-in one, which writes to the folder named by the variable above.
  SetConsoleView(nullptr);

  ShowConsole(1);
  ConsoleSetText("hello\n");  // starts the log afresh
  ConsoleAddText("partial");
  GoTerminal();
  Type("K");
  CloseConsole();

  // What ShowConsole logged is gone because ConsoleSetText started afresh. The unfinished
  // "partial" gets a line break before the caption's line, and K appears twice: first in the
  // status, then as typed text. Closing adds nothing.
  EXPECT_EQ(kovrane::test::ReadFileBytes(dir.path() / "kvx1console.log"),
            "hello\npartial\n[caption] Terminal Console On\n[status] Buffering -> K\nK");
  unsetenv("KVX1COM_LOG_DIR");
}

}  // namespace
}  // namespace kvx1com
