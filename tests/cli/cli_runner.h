// Running kovrane-cli from the outside, as an operator's shell would: exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kovrane {

struct CliResult {
  int status = -1;
  std::string out, err;
};

inline CliResult RunCli(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), KOVRANE_CLI_PATH);
  CliResult result;
  EXPECT_EQ(platform::RunProgram(arguments, &result.out, &result.status, &result.err), 0);
  return result;
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace kovrane
