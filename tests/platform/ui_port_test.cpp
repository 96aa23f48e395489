#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console_ui_port.h"
#include "platform/scripted_ui_port.h"

namespace kovrane::platform {
namespace {

TEST(ScriptedUiPort, AnswersInOrderAndRecordsEverything) {
  ScriptedUiPort port;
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
  EXPECT_FALSE(Ui().ChooseFileToSave({"Save", "", {}, ""}, &path));
  EXPECT_TRUE(Ui().AskPassword("Password:", &password));
  EXPECT_EQ(password, "secret");

  Ui().WaitBar().SetIndication("Connecting...");
  Ui().WaitBar().StartTicking();
  Ui().WaitBar().SetPercentage(40);
  Ui().WaitBar().StopTicking();
  Ui().WaitBar().ShowWindow(false);

  const auto shown = port.messages();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].text, "Go on?");
  EXPECT_EQ(shown[1].caption, "Caution.");
  EXPECT_EQ(shown[1].icon, MessageIcon::kWarning);
  EXPECT_EQ(port.unanswered(), 2);
  EXPECT_EQ(port.prompts(), (std::vector<std::string>{"Open", "Save", "Password:"}));
  EXPECT_EQ(port.wait_bar(), (std::vector<std::string>{"text Connecting...", "start", "percent 40",
                                                       "stop", "show 0"}));
}

// Captures what a console port prints.
struct Captured {
  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_buffer, &out_size);
  std::FILE* err = open_memstream(&err_buffer, &err_size);
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
    std::free(out_buffer);
    std::free(err_buffer);
  }
  std::string Out() { std::fflush(out); return std::string(out_buffer, out_size); }
  std::string Err() { std::fflush(err); return std::string(err_buffer, err_size); }
};

TEST(ConsoleUiPort, UnattendedQuestionsAreDeclinedUnlessAnswered) {
  Captured captured;
  ConsoleUiPort port(captured.out, captured.err);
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

  EXPECT_EQ(captured.Err(), "Caution.: Use the program without machine?\n-> No\n");
  EXPECT_EQ(captured.Out(), "Shut the door.\n-> Cancel\nAgain?\n-> Yes\nRetry?\n-> Retry\n");
}

TEST(ConsoleUiPort, WaitBarPrintsOnlyChanges) {
  Captured captured;
  ConsoleUiPort port(captured.out, captured.err);
  WaitBarSink& bar = port.WaitBar();
  bar.SetIndication("Loading...");
  bar.SetIndication("Loading...");
  bar.SetPercentage(10);
  bar.SetPercentage(10);
  bar.SetPercentage(20);
  EXPECT_EQ(captured.Err(), "Loading...\nLoading... 10 %\nLoading... 20 %\n");
}

}  // namespace
}  // namespace kovrane::platform
