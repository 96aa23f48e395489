// A settings store of its own for each test: a file in a fresh folder named by the variable.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/settings_store.h"

namespace kovrane::config {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("kovrane-settings-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "registry.reg").string();
    setenv(kSettingsFileVariable, path_.c_str(), 1);
    ForgetStoreCache();
    SetSettingsProblemReporter([this](const std::string& text) { reports_.push_back(text); });
  }
  void TearDown() override {
    SetSettingsProblemReporter(nullptr);
    ForgetStoreCache();
    unsetenv(kSettingsFileVariable);
    std::filesystem::remove_all(folder_);
  }
  std::string FileText() const {
    std::ifstream file(path_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void WriteFile(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::vector<std::string> reports_;
};

}  // namespace kovrane::config
