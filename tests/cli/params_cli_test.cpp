// kovrane-cli params: machine-parameter files and the controller's block, from the outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli_runner.h"
#include "support/store_fixture.h"

namespace kovrane {
namespace {

// Runs the program through RunCli with the fixture's folder_ as program directory, so that a test
// can look there for what a command leaves behind, such as LastMachine.qmp.
class ParamsCli : public test::StoreTest {
 protected:
  using Result = CliResult;
  Result Cli(std::vector<std::string> arguments) {
    // Goes in front of the command's own words: params check F is run as --program-dir folder
    // params check F.
    arguments.insert(arguments.begin(), {"--program-dir", folder_.string()});
    return RunCli(arguments);
  }
  std::string Sample() const { return std::string(KOVRANE_SOURCE_DIR) + "/resources/samples/demo-machine.qmp"; }
};

TEST_F(ParamsCli, ShowAndCheckAFile) {
  const Result shown = Cli({"params", "show", Sample()});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // With a start position of 0, rfind can match at index 0 alone, which makes this a test of how
  // the output begins.
  EXPECT_EQ(shown.out.rfind("Model: KVX3 demo 3 axes + A\nChecksum: 0x", 0), 0u) << shown.out;
  EXPECT_NE(shown.out.find(" (holds)\n"), std::string::npos);
  EXPECT_NE(shown.out.find("Axis X: active, driver CD, travel 0 to 600 mm, 200 pulses/mm"),
            std::string::npos);
  EXPECT_EQ(Cli({"params", "check", Sample()}).status, 0);

  // One byte changed: the checksum no longer holds.
  std::ifstream in(Sample(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Flipping the lowest bit moves the byte sum by exactly one, so the stored sum cannot still
  // match. Byte 500 lies clear of the sum's own bytes, 262 and 263.
  bytes[500] = static_cast<char>(bytes[500] ^ 1);
  const std::string changed = (folder_ / "changed.qmp").string();
  std::ofstream(changed, std::ios::binary) << bytes;
  const Result bad = Cli({"params", "check", changed});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error N 262: Checksum error.: " + changed + "\n");

  const std::string short_file = (folder_ / "short.qmp").string();
  // One byte short of the 1056-byte block. These bytes also carry the changed byte 500, yet the
  // size error 222 is expected and not the checksum error 262.
  std::ofstream(short_file, std::ios::binary) << bytes.substr(0, 1055);
  EXPECT_EQ(Cli({"params", "check", short_file}).err,
            "Error N 222: Error reading the file.: " + short_file + "\n");
}

// A block whose checksum holds but that the machine cannot move with (no internal frequency)
// is neither passed by the check nor uploaded.
TEST_F(ParamsCli, ABlockWithoutInternalFrequencyIsRefused) {
  std::ifstream in(Sample(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fill(bytes.begin() + 20, bytes.begin() + 24, '\0');
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The two bytes that hold the sum are left out of it. It is stored modulo 65536, low byte
    // first: 0x1234 puts 0x34 at 262 and 0x12 at 263. Without this step the file would be refused
    // for its checksum before the frequency counted.
    if (i != 262 && i != 263) sum += static_cast<unsigned char>(bytes[i]);
  }
  bytes[262] = static_cast<char>(sum & 0xFF);
  bytes[263] = static_cast<char>((sum >> 8) & 0xFF);
  const std::string path = (folder_ / "no-frequency.qmp").string();
  std::ofstream(path, std::ios::binary) << bytes;

  const std::string refused =
      "Error N 743: The internal frequency must be between 0 and 1.99.: " + path + "\n";
  for (const auto& arguments : {std::vector<std::string>{"params", "check", path},
                                std::vector<std::string>{"--sim", "params", "upload", path}}) {
    const Result result = Cli(arguments);
    EXPECT_EQ(result.status, 1) << arguments[1];
    EXPECT_EQ(result.err, refused) << arguments[1];
    EXPECT_EQ(result.out, "") << arguments[1];
  }
}

TEST_F(ParamsCli, ReadThenUploadRoundTripsTheBlock) {
  const std::string path = (folder_ / "controller.qmp").string();
  const Result read = Cli({"--sim", "params", "read", path});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(std::filesystem::file_size(path), 1056u);
  const Result upload = Cli({"--sim", "params", "upload", path});
  EXPECT_EQ(upload.status, 0) << upload.err;
  EXPECT_EQ(upload.out, "Uploaded " + path + " and read it back: identical\n");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "LastMachine.qmp"));
  // Status 2 marks a wrong command line, where a refused file gives 1.
  EXPECT_EQ(Cli({"params", "upload", path}).status, 2);  // no controller named
}

}  // namespace
}  // namespace kovrane
