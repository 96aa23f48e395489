// A test with a settings store of its own: "registry.reg" in a folder of the test's own, named by
// the variable the store reads, with the store's cache forgotten on both sides of the test and
// the problems it reports kept for the test to look at. The folder can also serve as the program
// directory for the length of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "platform/program_dir.h"
#include "temp_folder.h"

namespace kovrane::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv(config::kSettingsFileVariable, path_.c_str(), 1);
    config::ForgetStoreCache();
    config::SetSettingsProblemReporter(
        [this](const std::string& text) { reports_.push_back(text); });
  }
  void TearDown() override {
    if (program_directory_set_) platform::SetProgramDirectory("");
    config::SetSettingsProblemReporter(nullptr);
    config::ForgetStoreCache();
    unsetenv(config::kSettingsFileVariable);
  }

  // Makes the folder the program directory until the test ends. Returns 0 or an errno value.
  int UseFolderAsProgramDirectory() {
    program_directory_set_ = true;
    return platform::SetProgramDirectory(folder_.string());
  }

  // The store file's bytes.
  std::string FileText() const { return ReadFileBytes(path_); }
  void WriteFile(const std::string& path, const std::string& text) const {
    WriteFileBytes(path, text);
  }

  TempFolder temp_;
  const std::filesystem::path folder_ = temp_.path();
  const std::string path_ = temp_.File("registry.reg");
  std::vector<std::string> reports_;

 private:
  bool program_directory_set_ = false;
};

}  // namespace kovrane::test
