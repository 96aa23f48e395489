/*
 * Runs common command-line programs to check argument passing, captured output, exit status and
 * the errno values returned when a start fails.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kovrane::platform {
namespace {

TEST(RunProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  std::string output;
  int status = -1;
  // printf repeats its format for each remaining argument, so every argument shows up in its own
  // brackets and any splitting or expansion would be visible.
  ASSERT_EQ(RunProgram({"printf", "[%s]", "a b", "x;rm -f y", "$(id)", "'q'"}, &output, &status),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "[a b][x;rm -f y][$(id)]['q']");
}

TEST(RunProgram, ExitStatusAndStandardErrorAreReported) {
  std::string output, errors;
  int status = -1;
  // The call returns 0 because ls did start; its own failure appears only in status and errors.
  ASSERT_EQ(RunProgram({"ls", "/no/such/folder"}, &output, &status, &errors), 0);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(output.empty());
  EXPECT_FALSE(errors.empty());
}

TEST(StartProgram, MissingProgramIsReported) {
  EXPECT_EQ(StartProgram({"/no/such/program"}), ENOENT);
  EXPECT_EQ(StartProgram({}), EINVAL);
  pid_t pid = 0;
  EXPECT_EQ(StartProgram({"true"}, &pid), 0);
  EXPECT_GT(pid, 0);
}

}  // namespace
}  // namespace kovrane::platform
