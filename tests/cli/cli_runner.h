// Running kovrane-cli from the outside, as an operator's shell would: exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_folder.h"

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

}  // namespace kovrane
