// The catalogue's names: read from the header's own text, so that a code added there without a
// message (outside the group said to have none), or a number given two names, fails here.
#include "shell/error_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "shell/error_text.h"
#include "shell/string_table.h"

namespace kovrane::shell {
namespace {

struct HeaderCodes {
  std::map<std::string, int> codes;  // name to code, for every constant the header declares
  std::set<std::string> untexted;    // those of the group without a text of their own
};

HeaderCodes ReadHeader() {
  std::ifstream file(std::string(KOVRANE_SOURCE_DIR) + "/src/shell/error_codes.h");
  EXPECT_TRUE(file) << "error_codes.h not found";
  const std::regex declaration(R"(^inline constexpr int (k\w+) = (-?\d+);)");
  HeaderCodes header;
  bool in_untexted = false;  // from the group's heading to the next blank line
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) in_untexted = false;
    if (line.starts_with("// Without a text of their own")) in_untexted = true;
    if (line.find("constexpr") == std::string::npos) continue;
    std::smatch match;
    if (!std::regex_search(line, match, declaration)) {
      ADD_FAILURE() << "not read as a code: " << line;
      continue;
    }
    header.codes[match[1]] = std::stoi(match[2]);
    if (in_untexted) header.untexted.insert(match[1]);
  }
  return header;
}

TEST(ErrorCodes, EachCodeHasOneNameAndEveryPositiveOneItsText) {
  const HeaderCodes header = ReadHeader();
  const std::map<std::string, int>& codes = header.codes;
  ASSERT_GT(codes.size(), 100u);
  // Those the operator sees in the generic form, and no others.
  EXPECT_EQ(header.untexted, (std::set<std::string>{"kIdentAnsweredAck", "kWrongByte"}));
  // The text read is the header compiled in.
  EXPECT_EQ(codes.at("kControllerFault"), err::kControllerFault);
  EXPECT_EQ(codes.at("kCancelled"), err::kCancelled);
  EXPECT_EQ(codes.at("kBadAnswerZones"), err::kBadAnswerZones);

  std::map<int, std::string> names;
  for (const auto& [name, code] : codes) {
    const auto [earlier, added] = names.emplace(code, name);
    EXPECT_TRUE(added) << code << " is both " << earlier->second << " and " << name;
    if (code > 0) {
      EXPECT_NE(HasString(kCatalogueBase + code), header.untexted.contains(name))
          << name << " (" << code << ")";
    }
  }
}

}  // namespace
}  // namespace kovrane::shell
