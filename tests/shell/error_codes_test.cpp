// The catalogue's names: read from the header's own text, so that a code added there without a
// message, or a number given two names, fails here.
#include "shell/error_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "shell/error_text.h"
#include "shell/string_table.h"

namespace kovrane::shell {
namespace {

// Name to code, for every constant the header declares.
std::map<std::string, int> HeaderCodes() {
  std::ifstream file(std::string(KOVRANE_SOURCE_DIR) + "/src/shell/error_codes.h");
  EXPECT_TRUE(file) << "error_codes.h not found";
  const std::regex declaration(R"(^inline constexpr int (k\w+) = (-?\d+);)");
  std::map<std::string, int> codes;
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("constexpr") == std::string::npos) continue;
    std::smatch match;
    if (!std::regex_search(line, match, declaration)) {
      ADD_FAILURE() << "not read as a code: " << line;
      continue;
    }
    codes[match[1]] = std::stoi(match[2]);
  }
  return codes;
}

TEST(ErrorCodes, EachCodeHasOneNameAndEveryPositiveOneItsText) {
  const std::map<std::string, int> codes = HeaderCodes();
  ASSERT_GT(codes.size(), 100u);
  // The text read is the header compiled in.
  EXPECT_EQ(codes.at("kControllerFault"), err::kControllerFault);
  EXPECT_EQ(codes.at("kCancelled"), err::kCancelled);
  EXPECT_EQ(codes.at("kBadAnswerZones"), err::kBadAnswerZones);

  std::map<int, std::string> names;
  for (const auto& [name, code] : codes) {
    const auto [earlier, added] = names.emplace(code, name);
    EXPECT_TRUE(added) << code << " is both " << earlier->second << " and " << name;
    if (code > 0) {
      EXPECT_TRUE(HasString(kCatalogueBase + code)) << name << " (" << code << ")";
    }
  }
}

}  // namespace
}  // namespace kovrane::shell
