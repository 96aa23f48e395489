// Reading a machining file whole: its bytes, or the code of what went wrong.
#include "files/whole_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace kovrane::files {
namespace {

TEST(WholeFile, ReadsEveryByteOrSaysWhy) {
  const test::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  const std::string bytes("\x00\x70\xFF\x08tail", 8);
  std::ofstream((dir / "prog.tlx").string(), std::ios::binary) << bytes;
  std::ofstream((dir / "empty.tlx").string(), std::ios::binary);

  std::vector<std::uint8_t> read;
  EXPECT_EQ(ReadWholeFile((dir / "prog.tlx").string(), &read), 0);
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
  EXPECT_EQ(ReadWholeFile((dir / "empty.tlx").string(), &read), 0);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(ReadWholeFile((dir / "missing.tlx").string(), &read), 217);
  EXPECT_EQ(ReadWholeFile(dir.string(), &read), 217);  // a folder is no machining file
}

}  // namespace
}  // namespace kovrane::files
