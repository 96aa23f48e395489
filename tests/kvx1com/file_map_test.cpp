// The OP-code file map: the zone table and the record count over Intel HEX text, damaged text
// included, and kvx1-map run from the outside as a shell would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvx1com/file_map.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace kvx1com {
namespace {

// One record, ":" count address type data checksum, with `data` given as hexadecimal text.
std::string Record(int type, std::uint32_t address, const std::string& data) {
  // Two hexadecimal characters make one byte, so `data` needs an even length.
  const unsigned count = static_cast<unsigned>(data.size() / 2);
  // The address enters the sum as two separate bytes, as it stands in the record.
  unsigned sum = count + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    sum += std::stoul(data.substr(i, 2), nullptr, 16);
  char head[16], tail[8];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", count, address & 0xFFFF, type);
  // The checksum makes all bytes of the record add up to 0 modulo 256. For ":02000004000F" the sum
  // is 0x15 and the checksum EB. The outer mask turns 0x100 into 00 when the sum already ends in
  // 00.
  std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return head + data + tail;
}

// Eight bytes from the given address. Their content has no effect on the map.
std::string Data(std::uint32_t address) { return Record(0, address, "0102030405060708"); }

// The value becomes the part of the address above bit 15 for the data records that follow: 0x000F
// and then data at 0x8000 means 0xF8000.
std::string Upper(std::uint32_t upper) {
  char data[8];
  std::snprintf(data, sizeof data, "%04X", upper);
  return Record(4, 0, data);
}

// The end record touches no zone but is counted like the others.
const std::string kEnd = ":00000001FF\n";

// The text in a heap block of exactly its size, so that a read past its end is caught.
FileMap MapExact(const std::string& text) {
  const auto bytes = std::make_unique<char[]>(text.size() + 1);  // +1: a zero-length block
  text.copy(bytes.get(), text.size());
  return MapHexText(std::string_view(bytes.get(), text.size()));
}

TEST(FileMapTest, ZonesAndRecords) {
  struct Case {
    const char* what;
    std::string text;
    // The zones that were touched are combined by OR: 0xF8000 gives 0x02 and 0xC1234 gives 0x10,
    // together 0x12.
    std::uint32_t zones;
    int records;
  };
  // Both kinds of extended record set the same upper part: a segment value of 0x000A leads to
  // 0xA0000 and is not shifted by only four bits. Addresses keep 20 bits, so an upper part of
  // 0x0018 means 0x180000, which wraps to 0x80000 and gives 0x40.
  const std::vector<Case> cases = {
      {"data at 0xF8000 and 0xC1234",
       Upper(0x000F) + Data(0x8000) + Upper(0x000C) + Data(0x1234) + kEnd, 0x12, 5},
      {"extended address 0x000F then data at 0x8000", Upper(0x000F) + Data(0x8000), 0x02, 2},
      {"no upper part yet: below 0x80000", Data(0xF800) + kEnd, 0x00, 2},
      {"the upper part stays until the next one",
       Upper(0x000A) + Data(0x0000) + Data(0xFFFF) + Upper(0x0008) + Data(0x0010), 0x60, 5},
      {"a one-byte upper part reads two characters", Record(4, 0, "0C") + Data(0x1234), 0x10, 2},
      {"a segment record sets the upper part too", Record(2, 0, "000A") + Data(0x0000), 0x20, 2},
      {"addresses wrap at 20 bits", Upper(0x0018) + Data(0x0000), 0x40, 2},
      {"lower-case hexadecimal", ":02000004000fEB\n:08f800000102030405060708dc\n", 0x02, 2},
      {"a data record of count 0 touches nothing", Upper(0x000F) + ":00800000" + "80\n", 0x00, 2},
      {"an extended record of count 0 keeps the upper part",
       Upper(0x000F) + ":00000004FC\n" + Data(0x8000), 0x02, 3},
      {"text without records", "not a hex file\n", 0x00, 0},
      {"empty text", "", 0x00, 0},
      // Damaged records count but map nothing; the records after them still do.
      {"a record cut short at the end", Upper(0x000F) + ":1080", 0x00, 2},
      {"a colon alone at the end", Upper(0x000F) + Data(0x8000) + ":", 0x02, 3},
      {"a header that is not hexadecimal", Upper(0x000C) + ":10G00000\n" + Data(0x0000), 0x10, 3},
      {"an upper part that is not hexadecimal keeps the last one",
       Upper(0x000C) + ":020000040X0FEB\n" + Data(0x0000), 0x10, 3},
      {"an upper part cut short keeps the last one", Upper(0x000C) + ":02000004F", 0x00, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileMap map = MapExact(c.text);
    EXPECT_EQ(map.zones, c.zones);
    EXPECT_EQ(map.records, c.records);
  }
}

// Each zone is checked at its first and last address. The zones are not in one simple order:
// 0xE0000 to 0xEFFFF shares 0x02 with the top 32 KB, and 0xF0000 to 0xF3FFF belongs to none, like
// everything below 0x80000.
TEST(FileMapTest, ZoneBoundaries) {
  const struct {
    std::uint32_t address;
    std::uint32_t zone;
  } cases[] = {
      {0xFFFFF, 0x02}, {0xF8000, 0x02}, {0xF7FFF, 0x04}, {0xF6000, 0x04}, {0xF5FFF, 0x08},
      {0xF4000, 0x08}, {0xF3FFF, 0x00}, {0xF0000, 0x00}, {0xEFFFF, 0x02}, {0xE0000, 0x02},
      {0xDFFFF, 0x10}, {0xC0000, 0x10}, {0xBFFFF, 0x20}, {0xA0000, 0x20}, {0x9FFFF, 0x40},
      {0x80000, 0x40}, {0x7FFFF, 0x00}, {0x00000, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A record counts by its start address alone: the eight bytes from 0xF7FFF run on into
    // 0xF8000, yet the result is 0x04 without 0x02.
    EXPECT_EQ(MapExact(Upper(c.address >> 16) + Data(c.address & 0xFFFF)).zones, c.zone);
  }
}

// The map is padded to four upper-case hexadecimal digits, while the count is decimal behind one
// space. 0x7E has the bits of all the zones in the boundary table.
TEST(FileMapTest, MessageAndCaption) {
  EXPECT_EQ(MapMessage({0x12, 5}), "Map = 0012");
  EXPECT_EQ(MapCaption({0x12, 5}), " 5");
  EXPECT_EQ(MapMessage({0x7E, 0}), "Map = 007E");
  EXPECT_EQ(MapCaption({0x7E, 0}), " 0");
}

class MapProgramTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the program under test opens it. Binary mode keeps the line ends as given.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }

  struct Result {
    // Starts at -1, so a run that never reported an exit status can't pass for a success.
    int status = -1;
    std::string out, err;
  };
  // Puts the program's path in front as the first argument. The value checked here tells whether
  // the program could be run; its own exit status goes into the result for the caller to judge.
  static Result Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KVX1_MAP_PATH);
    Result result;
    EXPECT_EQ(kovrane::platform::RunProgram(arguments, &result.out, &result.status, &result.err),
              0);
    return result;
  }

  // Must stay before dir_, which is initialised from it.
  kovrane::test::TempFolder folder_;
  const std::filesystem::path dir_ = folder_.path();
};

TEST_F(MapProgramTest, PrintsTheMapAndTheRecordCount) {
  const std::string two_zones =
      Write("op.hex", Upper(0x000F) + Data(0x8000) + Upper(0x000C) + Data(0x1234) + kEnd);
  const std::string one = Write("one.hex", Data(0x0000));
  const std::string empty = Write("empty.hex", "");
  // A single record is printed in the singular, "--" ends the options, and a file without records
  // prints nothing but still exits with 0.
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{two_zones}, "Map = 0012 (5 records)\n"},
      {{"--", one}, "Map = 0000 (1 record)\n"},
      {{empty}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(MapProgramTest, RefusesWhatItCannotRead) {
  const std::string missing = (dir_ / "missing.hex").string();
  Result result = Run({missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kvx1-map: cannot read " + missing + ": No such file or directory\n");

  // A directory can often be opened for reading and fails at the first read, so this covers a
  // failing read where the case above covers a failing open.
  result = Run({dir_.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "kvx1-map: cannot read " + dir_.string() + ": Is a directory\n");
}

TEST_F(MapProgramTest, CommandLine) {
  const std::string file = Write("op.hex", Data(0x0000));
  // Exactly one file is required: none, two, an unknown option, and "--" with no file or two files
  // behind it are refused. They exit with 2, which a script can tell from the 1 of an unreadable
  // file.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {file, file}, {"-x"}, {"--"}, {"--", file, file}}) {
    SCOPED_TRACE(arguments.size());
    const Result result = Run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: kvx1-map FILE.HEX"), std::string::npos);
  }
  // Help that was asked for goes to standard output with status 0, while the usage text after a
  // wrong command line goes to standard error.
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match at the very start alone, so this checks that the output begins
  // with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: kvx1-map FILE.HEX\n", 0), 0u);
  EXPECT_EQ(help.err, "");
}

}  // namespace
}  // namespace kvx1com
