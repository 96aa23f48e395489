#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console_ui_port.h"
#include "platform/scripted_ui_port.h"

namespace kovrane::platform {
namespace {

TEST(ScriptedUiPort, AnswersInOrderAndRecordsEverything) {
  ScriptedUiPort port;
  // Makes port the one that Ui() reaches in the calls below.
  ScopedUi scoped(port);
  port.QueueAnswer(MessageAnswer::kNo);
  port.QueueFile("/tmp/part.tlx");
  port.QueuePassword("secret");

  EXPECT_EQ(Ui().ShowMessage("Done.", "Information.", MessageButtons::kOk, MessageIcon::kNone),
            MessageAnswer::kOk);  // a plain message takes no queued answer
  EXPECT_EQ(Ui().ShowMessage("Go on?", "Caution.", MessageButtons::kYesNo, MessageIcon::kWarning),
            MessageAnswer::kNo);
  EXPECT_EQ(Ui().ShowMessage("Again?", "", MessageButtons::kOkCancel, MessageIcon::kQuestion),
            MessageAnswer::kOk);  // none left: default button, counted
  std::string path, password;
  EXPECT_TRUE(Ui().ChooseFileToOpen({"Open", "", {}, ""}, &path));
  EXPECT_EQ(path, "/tmp/part.tlx");
  // The one queued file went to the open request, so the save request is declined and counts as
  // unanswered.
  EXPECT_FALSE(Ui().ChooseFileToSave({"Save", "", {}, ""}, &path));
  EXPECT_TRUE(Ui().AskPassword("Password:", &password));
  EXPECT_EQ(password, "secret");

  Ui().WaitBar().SetIndication("Connecting...");
  Ui().WaitBar().ShowProgress(true);
  Ui().WaitBar().SetProgress(40);
  Ui().WaitBar().ShowProgress(false);
  Ui().WaitBar().ShowWindow(false);

  const auto shown = port.messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].text, "Go on?");
  EXPECT_EQ(shown[1].caption, "Caution.");
  EXPECT_EQ(shown[1].icon, MessageIcon::kWarning);
  // The two are the "Again?" question and the save request.
  EXPECT_EQ(port.unanswered(), 2);
  EXPECT_EQ(port.prompts(), (std::vector<std::string>{"Open", "Save", "Password:"}));
  EXPECT_EQ(port.wait_bar(),
            (std::vector<std::string>{"text Connecting...", "progress shown", "progress 40",
                                      "progress hidden", "show 0"}));
}

// Captures what a console port prints.
struct Captured {
  // The buffers and sizes are declared before the streams because open_memstream keeps their
  // addresses; initialising them later would overwrite what it stored.
  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_buffer, &out_size);
  std::FILE* err = open_memstream(&err_buffer, &err_size);
  ~Captured() {
    // Closing a memory stream can still move its buffer, so the buffers are freed only afterwards;
    // freeing them is the caller's duty.
    std::fclose(out);
    std::fclose(err);
    std::free(out_buffer);
    std::free(err_buffer);
  }
  // The buffer pointer and size are up to date only after a flush.
  std::string Out() { std::fflush(out); return std::string(out_buffer, out_size); }
  std::string Err() { std::fflush(err); return std::string(err_buffer, err_size); }
};

TEST(ConsoleUiPort, UnattendedQuestionsAreDeclinedUnlessAnswered) {
  Captured captured;
  ConsoleUiPort port(captured.out, captured.err);
  // With no answers set, the port picks the declining button: No here, Cancel for the next
  // message.
  EXPECT_EQ(port.ShowMessage("Use the program without machine?", "Caution.",
                             MessageButtons::kYesNo, MessageIcon::kWarning),
            MessageAnswer::kNo);
  EXPECT_EQ(port.ShowMessage("Shut the door.", "", MessageButtons::kOkCancel, MessageIcon::kNone),
            MessageAnswer::kCancel);
  ConsoleUiPort::Answers answers;
  answers.yes = true;
  answers.ok = true;
  port.SetAnswers(answers);
  EXPECT_EQ(port.ShowMessage("Again?", "", MessageButtons::kYesNoCancel, MessageIcon::kNone),
            MessageAnswer::kYes);
  EXPECT_EQ(port.ShowMessage("Retry?", "", MessageButtons::kRetryCancel, MessageIcon::kNone),
            MessageAnswer::kRetry);

  // The message with the warning icon goes to the error stream, those without an icon to the
  // output stream. A caption is put before the text with a colon, and an empty one leaves no
  // trace.
  EXPECT_EQ(captured.Err(), "Caution.: Use the program without machine?\n-> No\n");
  EXPECT_EQ(captured.Out(), "Shut the door.\n-> Cancel\nAgain?\n-> Yes\nRetry?\n-> Retry\n");
}

// Off a terminal (a log, a pipe) every new value is a plain line; nothing is printed for the
// bar while it or the window is hidden.
TEST(ConsoleUiPort, WaitBarWritesPlainLinesOffATerminal) {
  Captured captured;
  ConsoleUiPort port(captured.out, captured.err);
  WaitBarSink& bar = port.WaitBar();
  bar.ShowWindow(true);
  bar.SetIndication("Loading...");
  // The same text again prints nothing.
  bar.SetIndication("Loading...");
  bar.SetProgress(10);  // bar still hidden
  bar.ShowProgress(true);
  bar.SetProgress(10);
  bar.SetProgress(10);
  bar.SetProgress(20);
  bar.ShowProgress(false);
  // This value is dropped for good: showing the bar again on the next line does not print 30 %.
  bar.SetProgress(30);
  bar.ShowProgress(true);
  bar.ShowWindow(false);
  bar.SetProgress(40);
  bar.ShowWindow(true);
  bar.SetIndication("Loading...");  // shown again after a hide: printed again
  // 40 was already set while the window was hidden, yet it is printed now, so a value that was not
  // shown does not count as a repeat.
  bar.SetProgress(40);
  EXPECT_EQ(captured.Err(),
            "Loading...\nLoading... 10 %\nLoading... 20 %\nLoading...\nLoading... 40 %\n");
  EXPECT_EQ(captured.Out(), "");
}

// A pseudo-terminal in raw mode, so that the bytes read on the master side are the bytes written.
struct PseudoTerminal {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  std::FILE* slave = nullptr;
  PseudoTerminal() {
    // Any failed step leaves slave null, which the test asserts on before using the terminal.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    termios mode{};
    tcgetattr(fd, &mode);
    // Without raw mode the terminal would turn each "\n" into "\r\n" and the comparison would
    // fail.
    cfmakeraw(&mode);
    tcsetattr(fd, TCSANOW, &mode);
    // The stream takes over fd, so closing slave also closes the descriptor.
    slave = fdopen(fd, "w");
  }
  ~PseudoTerminal() {
    if (slave) std::fclose(slave);
    if (master >= 0) close(master);
  }
  // Collects bytes until the expected number has come, since a terminal may deliver them in
  // pieces. After 5 s of silence or a read error it returns what it has, so a short output shows
  // up as a mismatch instead of a hang.
  std::string Read(std::size_t expected) {
    std::string bytes;
    char buffer[256];
    while (bytes.size() < expected) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) break;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
};

TEST(ConsoleUiPort, WaitBarRedrawsInPlaceOnATerminal) {
  PseudoTerminal terminal;
  ASSERT_NE(terminal.slave, nullptr);
  Captured captured;
  // Only the error stream is a terminal; the wait bar writes there.
  ConsoleUiPort port(captured.out, terminal.slave);
  WaitBarSink& bar = port.WaitBar();
  bar.ShowWindow(true);
  bar.SetIndication("Homing...");
  bar.ShowProgress(true);
  bar.SetProgress(0);
  bar.SetProgress(50);
  bar.SetProgress(50);
  bar.SetProgress(100);
  bar.SetIndication("Measuring...");  // the bar's line is ended first
  bar.SetProgress(5);
  bar.ShowProgress(false);
  bar.ShowWindow(false);
  // The bar has 20 cells of 5 % each, so 50 % fills 10 and 5 % fills 1. Each redraw starts with
  // "\r" to overwrite the line, and the repeated 50 draws nothing. Hiding the bar ends its line,
  // and hiding the window after that adds no second line end.
  const std::string expected =
      "Homing...\n"
      "\r[                    ]   0 %"
      "\r[##########          ]  50 %"
      "\r[####################] 100 %\n"
      "Measuring...\n"
      "\r[#                   ]   5 %\n";
  EXPECT_EQ(terminal.Read(expected.size()), expected);
}

}  // namespace
}  // namespace kovrane::platform
