/*
 * Checks how the program's working folder is chosen, created and entered, and how folder names get
 * their final slash. The choice depends on process-wide state, namely an explicit setting, an
 * environment variable and the current directory, so the fixture restores that state after each
 * test.
 */
#include "platform/program_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_folder.h"

namespace kovrane::platform {
namespace {

class ProgramDirTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_cwd_ = std::filesystem::current_path(); }
  void TearDown() override {
    SetProgramDirectory("");
    unsetenv(kProgramDirVariable);
    // Leaves the test's folder before temp_ is destroyed, since members outlive TearDown().
    std::filesystem::current_path(saved_cwd_);
  }
  test::TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it.
  const std::filesystem::path root_ = temp_.path();
  std::filesystem::path saved_cwd_;
};

TEST_F(ProgramDirTest, ChoiceOrderOptionThenVariableThenExecutableFolder) {
  unsetenv(kProgramDirVariable);
  const std::string default_dir = ProgramDirectory();
  EXPECT_EQ(default_dir.back(), '/');
  EXPECT_TRUE(default_dir == ExecutableDirectory() || default_dir.find("kovrane/") != std::string::npos);

  setenv(kProgramDirVariable, (root_ / "from-env").c_str(), 1);
  EXPECT_EQ(ProgramDirectory(), (root_ / "from-env").string() + "/");

  // The variable is still set here, so this shows the explicit setting winning over it. The
  // doubled slash is reduced to one, and the call itself creates the folder.
  ASSERT_EQ(SetProgramDirectory((root_ / "from-option//").string()), 0);
  EXPECT_EQ(ProgramDirectory(), (root_ / "from-option").string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "from-option"));
}

TEST_F(ProgramDirTest, EnterMakesItTheCurrentDirectory) {
  ASSERT_EQ(SetProgramDirectory((root_ / "work").string()), 0);
  ASSERT_EQ(EnterProgramDirectory(), 0);
  // The current directory is reported with symbolic links resolved, so the expected path is made
  // canonical too.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root_ / "work"));
}

TEST_F(ProgramDirTest, AFileInTheWayIsReported) {
  std::FILE* file = std::fopen((root_ / "plain").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_NE(SetProgramDirectory((root_ / "plain").string()), 0);
}

TEST(WithTrailingSlash, Cases) {
  EXPECT_EQ(WithTrailingSlash("/a/b"), "/a/b/");
  EXPECT_EQ(WithTrailingSlash("/a/b///"), "/a/b/");
  // The root keeps its only slash instead of being stripped or doubled.
  EXPECT_EQ(WithTrailingSlash("/"), "/");
  EXPECT_EQ(WithTrailingSlash(""), "./");
}

}  // namespace
}  // namespace kovrane::platform
