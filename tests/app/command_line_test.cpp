// The command line as the program reads it: the file, the mode switch after it, /T.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace kovrane::app {
namespace {

TEST(CommandLine, FileModeAndDriverCheck) {
  struct Case {
    const char* raw;
    const char* path;
    int mode;  // -1: unchanged
    bool driver_check;
  };
  const Case cases[] = {
      {"", "", -1, false},
      {"C:\\Kovrane\\Kovrane.exe", "", -1, false},
      {"\"C:\\Program Files\\Kovrane.EXE\" \"D:\\jobs\\part one.tlx\"", "D:\\jobs\\part one.tlx",
       -1, false},
      {"kovrane.exe /home/op/part.tlx /U", "/home/op/part.tlx", 0, false},
      {"/home/op/part.iso /D", "/home/op/part.iso", 1, false},
      {"\"/home/op/my part.tlx\" /S", "/home/op/my part.tlx", 2, false},
      {"/T", "", -1, true},
      {"Kovrane.exe /T /jobs/part.tlx /U", "/jobs/part.tlx", 0, true},
      {"/jobs/MENU.tlx /S /T", "/jobs/MENU.tlx", 2, true},
      {"/jobs/TRAY/U", "/jobs/TRAY/U", -1, false},  // a path that ends like a switch
      {"a.b", "", -1, false},                       // three characters name no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const CommandLine line = ParseCommandLine(c.raw);
    EXPECT_EQ(line.path, c.path);
    EXPECT_EQ(line.mode.value_or(-1), c.mode);
    EXPECT_EQ(line.driver_check, c.driver_check);
  }
}

}  // namespace
}  // namespace kovrane::app
