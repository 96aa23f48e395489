// The parameter side of the simulated KVX3 board, from the line: the demo machine in its flash
// field by field, the block read back for each parameter version, the upload handshake (erase,
// header, four pages, the last 32 bytes, restart) and the ways an upload fails, and the block
// written by `kvx3-sim --write-params`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "board_test.h"
#include "platform/process.h"
#include "sim/kvx3_default_machine.h"

namespace kovrane::sim::testing {
namespace {

using namespace std::chrono_literals;

// Four pages of 256 bytes plus a tail of 32: 4 x 256 + 32 = 1056.
constexpr std::size_t kBlockSize = 1056;

// Reads through at(), so an offset past the end throws instead of returning stray memory. The
// result is unsigned and 32 bits wide, which lets Le32 shift it by 16 without touching a sign bit.
std::uint32_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The two halves are joined as unsigned and turned signed at the end, so a stored negative such as
// -20000 comes back as itself.
std::int32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(Le16(b, at) | (Le16(b, at + 2) << 16));
}
// Narrowing to 16 bits restores the sign: the bytes 0x80 0xF3 give 0xF380, which is -3200 here and
// 62336 from Le16.
std::int16_t LeInt16(const Bytes& b, std::size_t at) {
  return static_cast<std::int16_t>(Le16(b, at));
}
// Reinterprets the four bytes as an IEEE float; a plain cast would convert the integer's value
// instead.
float LeFloat(const Bytes& b, std::size_t at) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(Le32(b, at)));
}
// Writes in place, low byte first, and does not grow the vector: the block must already reach at +
// 3. The checksum is left as it was, so a block meant for upload needs SetChecksum afterwards.
void SetLe32(Bytes* b, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i) {
    (*b)[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
  }
}

// The sum modulo 65536 of every byte but the checksum word at 262.
std::uint32_t BlockSum(const Bytes& block) {
  // Cannot overflow for a block: 1056 bytes of 255 add up to 269280.
  unsigned sum = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Leaving out the checksum's own bytes means that storing the sum does not change it, so
    // SetChecksum can be repeated with the same result.
    if (i != 262 && i != 263) sum += block[i];
  }
  return sum & 0xFFFF;
}

// Call this after the last edit to the block, since any later change to another byte can make the
// stored sum stale.
void SetChecksum(Bytes* block) {
  const std::uint32_t sum = BlockSum(*block);
  (*block)[262] = static_cast<std::uint8_t>(sum);
  (*block)[263] = static_cast<std::uint8_t>(sum >> 8);
}

// Returns a fresh vector on each call, so a test can edit its block without affecting the others.
Bytes DemoBlock() {
  const ParameterBlock block = DefaultMachineBlock();
  return Bytes(block.begin(), block.end());
}

// In these three requests the last byte is the sum of the two before it.
const Bytes kReadParam = {0x09, 0x00, 0x09};
const Bytes kParamVersion = {0x6D, 0x00, 0x6D};
const Bytes kReadIdent = {0x01, 0x00, 0x01};
const Bytes kParamLoad = WithSum({0x04, 0xA5, 0x5A});
// The word 0x87 0x00 that opens and closes the header is also the trailer UploadSteps puts after
// the last 32 bytes.
const Bytes kHeader = {0x87, 0x00, 0x04, 0x00, 0x10, 0x00, 0x05, 0x00, 0x87, 0x00};

// What the program sends in an upload, each piece with what the board answers to it.
struct Step {
  Bytes send;
  Bytes answer;
};

// Gives seven steps in a fixed order that the tests index directly: 0 the load command, 1 the
// header, 2 to 5 the pages, 6 the tail. The block must hold at least 1024 bytes, or the page
// iterators run past its end.
std::vector<Step> UploadSteps(const Bytes& block) {
  std::vector<Step> steps = {{kParamLoad, {0x06, 0xC4, 'e', 'e'}}, {kHeader, {'p', 'p'}}};
  for (std::size_t page = 0; page < 4; ++page) {
    steps.push_back({Bytes(block.begin() + 256 * page, block.begin() + 256 * (page + 1)),
                     {'p', 'p'}});
  }
  // With its two trailer bytes the last piece is 34 bytes long, and its answer is 's' 's' rather
  // than the 'p' 'p' of a page.
  Bytes tail(block.begin() + 1024, block.end());
  tail.push_back(0x87);
  tail.push_back(0x00);
  steps.push_back({tail, {'s', 's'}});
  return steps;
}

// Each step's answer exactly, and nothing after it within `gap_ms`.
void RunSteps(Terminal* line, const std::vector<Step>& steps, int gap_ms = 100) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Asking for one byte more than expected makes a surplus byte show up as a mismatch. An empty
    // answer means the board must stay silent. A failed ASSERT leaves this helper but not the test
    // that called it.
    ASSERT_EQ(line->Exchange(steps[i].send, steps[i].answer.size() + 1, gap_ms), steps[i].answer)
        << "step " << i;
  }
}

// The block the board sends back, after checking the reply's length and sum.
Bytes ReadBlock(Terminal* line, std::size_t length = kBlockSize) {
  // The three extra bytes are 0x06 and 0x09 in front of the data and a one-byte sum behind it.
  const Bytes reply = line->Exchange(kReadParam, length + 3);
  // The length is tested first, so the indexing after it stays in range. Every failure returns an
  // empty block, which callers notice by its size or contents.
  if (reply.size() != length + 3 || reply[0] != 0x06 || reply[1] != 0x09) return {};
  const Bytes data(reply.begin() + 2, reply.end() - 1);
  unsigned sum = 0;
  for (const std::uint8_t b : data) sum += b;
  // This sum covers the data alone, modulo 256, and is separate from the 16-bit checksum stored
  // inside the block at 262.
  if (reply.back() != static_cast<std::uint8_t>(sum)) return {};
  return data;
}

using Kvx3Parameters = BoardTest;

// The demo machine, read from the line, against the values it was set up with (fixed-point
// values are the working value x 2^n, truncated).
TEST_F(Kvx3Parameters, FlashHoldsTheDemoMachine) {
  StartBoard();
  const Bytes block = ReadBlock(line.get());
  // Has to stop the test on a short block, because later reads index it without a range check.
  ASSERT_EQ(block.size(), kBlockSize);
  EXPECT_EQ(Le16(block, 262), BlockSum(block));
  EXPECT_EQ(block, board.flash_block());

  struct Int {
    std::size_t offset;
    int width;  // 2 unsigned, -2 signed, 4 signed
    std::int64_t value;
    const char* what;
  };
  // Travels are in eighths of a unit: 600 mm x 8 = 4800, and 2 pi x 8 = 50.27 is cut to 50.
  // Truncation shows elsewhere too: 0.01 x 2^19 = 5242.88 is stored as 5242.
  const Int ints[] = {
      {0, 4, 262144, "ball-bearing distance 1 mm x 2^18"},
      {4, 2, 52428, "2^19 x 1 m/s^2 x 1000 / 10000 Hz"},
      {6, 2, 26214, "2^19 x 0.5 m/s^2 x 1000 / 10000 Hz"},
      {8, 2, 262, "2^19 / (2000 x 1 m/s^2)"},
      {10, 2, 524, "2^19 / (2000 x 0.5 m/s^2)"},
      {12, 4, 262144, "minimum speed 0.5 mm/s x 2^19"},
      {16, 4, 53687, "1 / (2 x 10000 Hz) x 2^30"},
      // X, Y, Z, A, C axis records at 32 + 40 n.
      {32 + 0, 4, 10240, "X delta 5 Hz x 2^11"},
      {32 + 4, -2, 4800, "X travel max 600 mm"},
      {32 + 6, -2, 0, "X travel min"},
      {32 + 8, 4, 5242, "X inversion fault 0.01 mm x 2^19"},
      {32 + 12, 4, 104857600, "X 200 pulses/mm x 2^19"},
      {32 + 16, 4, 687194767, "X 0.005 mm/pulse x 2^37"},
      {32 + 36, 2, 0x0801, "X active, clock and direction"},
      {32 + 38, 2, 0x43, "X homing flags: check the origin sensor, margin 8 pulses"},
      {72 + 4, -2, 0, "Y travel max: home"},
      {72 + 6, -2, -3200, "Y travel min -400 mm, over the table"},
      {72 + 12, 4, 104857600, "Y 200 pulses/mm"},
      {72 + 36, 2, 0x0801, "Y flags"},
      {72 + 38, 2, 0x43, "Y homing flags"},
      {112 + 4, -2, 0, "Z travel max"},
      {112 + 6, -2, -960, "Z travel min -120 mm"},
      {112 + 12, 4, 104857600, "Z 200 pulses/mm"},
      {112 + 36, 2, 0x0801, "Z flags"},
      {112 + 38, 2, 0x43, "Z homing flags"},
      {152 + 4, -2, 50, "A travel max 2 pi rad in eighths"},
      {152 + 6, -2, -50, "A travel min"},
      {152 + 8, 4, 524, "A inversion fault 0.001 rad x 2^19"},
      {152 + 12, 4, 196608000, "A 3000 pulses/rad x 2^16"},
      {152 + 16, 4, 733007751, "A 1/3000 rad/pulse x 2^41"},
      {152 + 36, 2, 0x0801, "A flags"},
      {152 + 38, 2, 0x40, "A homing flags: margin only"},
      {192 + 12, 4, 0, "C pulses"},
      {192 + 36, 2, 0x0800, "C inactive, clock and direction"},
      {192 + 38, 2, 0, "C homing flags"},
      {240, 4, 5242, "handwheel slow resolution 0.01 mm"},
      {244, 4, 524, "handwheel slow resolution 0.001 mm"},
      {256, 2, 0x245, "tool sensor, spindle regulation, drivers validated, zone 3"},
      {258, 1, 0, "tool sensor not in a changer"},
      {259, 1, 255, "no changer-door input"},
      {264, 4, 0, "zone 1 corner X"},
      {280, 4, 100000, "zone 3 corner X 500 mm in pulses"},
      {284, 4, -20000, "zone 3 corner Y -100 mm in pulses"},
      {296, 2, 8, "reduced acceleration up to 2 mm"},
      {298, -2, 40, "Z parking clearance 5 mm in eighths"},
      {372 + 8, 4, 2000, "X microsteps"},
      {420 + 8, 4, 2000, "A microsteps"},
      {436 + 8, 4, 0, "C microsteps"},
      {452, 1, 0, "no tool changer"},
  };
  for (const Int& f : ints) {
    // The single byte is the default for width 1; the other widths replace it. Signedness matters
    // at width 2, where 52428 read as signed would be -13108.
    std::int64_t value = block[f.offset];
    if (f.width == 4) value = Le32(block, f.offset);
    if (f.width == 2) value = Le16(block, f.offset);
    if (f.width == -2) value = LeInt16(block, f.offset);
    EXPECT_EQ(value, f.value) << f.what;
  }
  // Covers X, Y, Z and A; the C record, inactive in this machine, is left out.
  for (std::size_t axis = 0; axis < 4; ++axis) {
    const std::size_t record = 32 + 40 * axis;
    EXPECT_EQ(Bytes(block.begin() + record + 20, block.begin() + record + 23),
              (Bytes{51, 38, 20}))
        << "currents of axis " << axis;
  }

  struct Float {
    std::size_t offset;
    float value;
    const char* what;
  };
  // Compared for exact equality, so each literal must round to the same float the block stores;
  // 0.01f matches where the double 0.01 would not.
  const Float floats[] = {
      {20, 10000.0f, "internal frequency"},
      {24, 550.0f, "tool sensor X"},
      {28, -350.0f, "tool sensor Y"},
      {232, 2.0f, "probing speed"},
      {972, 3000.0f, "spindle minimum"},
      {976, 24000.0f, "spindle maximum"},
      {356, 0.01f, "accuracy"},
      {372, 100.0f, "X max speed"},
      {376, 5.0f, "X screw step"},
      {384, 0.0f, "X homing position"},
      {388, 100.0f, "Y max speed"},
      {404, 50.0f, "Z max speed"},
      {420, 6.0f, "A max speed"},
      {424, static_cast<float>(std::numbers::pi / 5), "A step: 2 pi / 10"},
      {436, 0.0f, "C max speed"},
  };
  for (const Float& f : floats) EXPECT_EQ(LeFloat(block, f.offset), f.value) << f.what;

  // The string is built up to the first zero byte, so this also checks that the name is terminated
  // right after its last character.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 300)),
            "KVX3 demo 3 axes + A");
  for (std::size_t i = 453; i <= 467; ++i) EXPECT_EQ(block[i], 255) << "changer I/O " << i;

  // Every converted field within the limit the program checks before an upload.
  struct Limit {
    std::size_t offset;
    int shift;
    double limit;
  };
  // Each entry bounds stored / 2^shift. Several limits sit just under what a signed 32-bit field
  // can hold: 4095 x 2^19 = 2146959360, against a maximum of 2147483647.
  std::vector<Limit> limits = {{240, 19, 4095}, {244, 19, 4095}, {12, 19, 4095},
                               {0, 18, 8191},   {16, 30, 1.99}};
  for (std::size_t axis = 0; axis < 5; ++axis) {
    const std::size_t record = 32 + 40 * axis;
    const bool rotary = axis >= 3;
    limits.push_back({record, 11, 1048575});
    limits.push_back({record + 8, 19, 4095});
    // Rotary axes (A and C) keep 16 fraction bits instead of 19, which leaves room for up to 32760
    // pulses per radian in the same 32 bits.
    limits.push_back({record + 12, rotary ? 16 : 19, rotary ? 32760.0 : 2047.0});
    limits.push_back({record + 16, rotary ? 41 : 37, rotary ? 0.0009716 : 0.01554});
  }
  for (const Limit& l : limits) {
    // Scaling by 2^-shift recovers the working value: X's 104857600 / 2^19 = 200 pulses per mm.
    EXPECT_LE(std::ldexp(Le32(block, l.offset), -l.shift), l.limit) << "offset " << l.offset;
  }
}

// A board on an older version holds the part of the demo machine its version knows (the
// spindle speeds at 972 are beyond version 2), with the checksum over that part.
TEST_F(Kvx3Parameters, OlderVersionsReadTheBlocksBeginning) {
  for (const auto& [version, length] : {std::pair{5, 1056}, {4, 1052}, {3, 980}, {1, 936}}) {
    Bytes demo = DemoBlock();
    // Zeros add nothing to the sum, so the checksum taken over the full block equals the one over
    // the first `length` bytes. The checksum word at 262 lies inside even the shortest part, 936
    // bytes.
    std::fill(demo.begin() + length, demo.end(), 0);
    SetChecksum(&demo);
    Kvx3Simulator other;
    Kvx3Options options = Instant();
    options.parameter_version = version;
    ASSERT_EQ(other.Start(options), 0);
    Terminal terminal(other.device_path());
    EXPECT_EQ(terminal.Exchange(kParamVersion, 5),
              (Bytes{0x06, 0x6D, static_cast<std::uint8_t>(version), 0x00,
                     static_cast<std::uint8_t>(version)}));
    const auto size = static_cast<std::size_t>(length);
    // The full reply is size + 3 bytes; the fourth extra byte would reveal a board that sends more
    // than its version holds.
    EXPECT_EQ(terminal.Exchange(kReadParam, size + 4, 100),
              Ack(0x09, Bytes(demo.begin(), demo.begin() + length)))
        << version;
    EXPECT_EQ(other.parameter_version(), version);
  }
}

// A board on parameter version 3 takes a block whose X axis has 400 pulses per mm and comes
// back on version 5, counting positions in the new pulses, with the machine to home again.
TEST_F(Kvx3Parameters, UploadStoresTheBlockAndRestartsOnIt) {
  Kvx3Options options = Instant();
  options.parameter_version = 3;
  StartBoard(options);
  // Homing first gives the later homing_needed check its meaning: the upload must have undone it.
  ASSERT_EQ(Exchange({0x4D, 0x00, 0x4D}, 3), (Bytes{0x06, 0x4D, 0x06}));  // homed
  Bytes block = DemoBlock();
  SetLe32(&block, 32 + 12, 400 << 19);
  // The inverse of the pulses per mm has to change with it: 1 / 400 = 0.0025, stored as 343597383.
  // The long long literal is needed because 2^37 does not fit in 32 bits.
  SetLe32(&block, 32 + 16, static_cast<std::int32_t>(0.0025 * (1ll << 37)));
  // Copies 14 characters and the terminating zero, which cuts off what remains of the longer demo
  // name.
  std::memcpy(block.data() + 300, "Second machine", 15);
  block[1055] = 0xA7;  // in the last 32 bytes
  SetChecksum(&block);

  RunSteps(line.get(), UploadSteps(block));
  EXPECT_EQ(Exchange({'A'}, 1), Bytes{'C'});
  EXPECT_EQ(Exchange(kReadIdent, 15).size(), 15u);
  EXPECT_EQ(Exchange(kParamVersion, 5), (Bytes{0x06, 0x6D, 0x05, 0x00, 0x05}));
  // ReadBlock expects all 1056 bytes, while a board still on version 3 would send 980 and give an
  // empty block here.
  EXPECT_EQ(ReadBlock(line.get()), block);
  EXPECT_EQ(board.flash_block(), block);

  const Kvx3State state = board.state();
  EXPECT_EQ(state.parameter_uploads, 1);
  EXPECT_FALSE(state.flash_loading);
  EXPECT_TRUE(state.homing_needed);
  // X follows the uploaded block. The demo block holds 0 for C, so C's 3000 does not come from the
  // upload.
  EXPECT_EQ(state.pulses_per_unit, (std::array<double, 5>{400, 200, 200, 3000, 3000}));
  ASSERT_EQ(Exchange(Move(0x41, {Mm(10), Feed(5)}), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  // 10 mm x 400 pulses per mm; at the former 200 it would be 2000.
  EXPECT_EQ(PosX(), 4000);
}

// In real time, over a line paced at its rate: the erase takes its time, and the board says
// nothing while it restarts, then answers within the 600 ms the program waits.
TEST_F(Kvx3Parameters, RestartingBoardIsSilentThenIdentifies) {
  Kvx3Options options;
  options.pace = true;
  options.baud = 115200;
  StartBoard(options);
  std::vector<Step> steps = UploadSteps(DemoBlock());
  const auto start = std::chrono::steady_clock::now();
  // The load command is sent apart from the others so that its answer, which comes once the erase
  // is over, can be timed alone.
  ASSERT_EQ(Exchange(steps[0].send, 4), steps[0].answer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "the erase was instant";
  steps.erase(steps.begin());
  // RunSteps waits out the gap after each answer, the last one included, so a short gap leaves
  // more of the restart to observe.
  RunSteps(line.get(), steps, 50);
  const auto stored = std::chrono::steady_clock::now();
  EXPECT_TRUE(board.state().flash_loading);
  EXPECT_TRUE(line->Exchange({'A'}, 1, 100).empty()) << "answered while restarting";
  // Counted from the moment the steps ended, so the 100 ms spent listening for silence is part of
  // the 600 ms.
  std::this_thread::sleep_until(stored + 600ms);
  EXPECT_EQ(Exchange({'A'}, 1), Bytes{'C'});
  EXPECT_EQ(board.state().parameter_uploads, 1);
}

// Each case fails after step 0, when the erase is already done, so the old block is gone whichever
// later piece goes wrong.
TEST_F(Kvx3Parameters, FailedUploadsLeaveTheFlashErased) {
  const std::vector<Step> good = UploadSteps(DemoBlock());
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<FaultRule> rule;
  };
  Bytes wrong_header = kHeader;
  wrong_header[2] = 5;
  FaultRule refuse;
  // 0x78 is the character 'x' that the refused page gets as its answer. Pages count from 1 in the
  // rule: page 2 is good[3], bytes 256 to 511.
  ASSERT_EQ(ParseFaultRule("refusepage=0x78@page=2", &refuse, nullptr), 0);
  std::vector<Step> wrong_trailer = good;
  wrong_trailer.back().send.back() = 0x01;
  // With the answer cleared, RunSteps requires silence after the bad trailer instead of 's' 's'.
  wrong_trailer.back().answer.clear();
  const Case cases[] = {
      {"wrong header", {good[0], {wrong_header, {}}}, std::nullopt},
      {"refused page", {good[0], good[1], good[2], {good[3].send, {'x', 'x'}}}, refuse},
      {"wrong trailer", wrong_trailer, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulator for each case, so neither the erased flash nor the injected rule carries
    // over to the next.
    Kvx3Simulator other;
    ASSERT_EQ(other.Start(Instant()), 0);
    if (c.rule) other.Inject(*c.rule);
    Terminal terminal(other.device_path());
    RunSteps(&terminal, c.steps);
    // Back to its commands at once, with an erased flash that no longer checks.
    EXPECT_EQ(terminal.Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
    const Bytes erased = ReadBlock(&terminal);
    EXPECT_EQ(erased, Bytes(kBlockSize, 0xFF));
    // An erased block stores 0xFFFF as its checksum, while its other 1054 bytes of 0xFF sum to
    // 268770, or 6626 modulo 65536.
    EXPECT_NE(Le16(erased, 262), BlockSum(erased));
    EXPECT_EQ(other.state().parameter_uploads, 0);
    EXPECT_FALSE(other.state().flash_loading);
  }
}

TEST_F(Kvx3Parameters, StalledUploadGivesUpAfterTwoSeconds) {
  StartBoard();
  const std::vector<Step> steps = UploadSteps(DemoBlock());
  // Stops after the first page, which the board has acknowledged by then.
  RunSteps(line.get(), {steps[0], steps[1], steps[2]});
  // Half a page made of requests: the loader takes them as data.
  Bytes half;
  while (half.size() < 128) half.insert(half.end(), kReadMode.begin(), kReadMode.end());
  ASSERT_TRUE(line->Write(half));
  // The two waits bracket the limit: at 1.5 s the loader must still be waiting, and after a
  // further second, at about 2.5 s, it must have given up.
  EXPECT_TRUE(line->Quiet(1500));
  EXPECT_TRUE(board.state().flash_loading);
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(board.state().flash_loading);
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  // The first page was accepted, yet none of it shows in the flash: an upload that breaks off
  // leaves every byte at 0xFF.
  EXPECT_EQ(ReadBlock(line.get()), Bytes(kBlockSize, 0xFF));
  EXPECT_EQ(board.state().parameter_uploads, 0);
}

TEST_F(Kvx3Parameters, BlockGivenAtStartFillsTheFlash) {
  Bytes block = DemoBlock();
  SetLe32(&block, 32 + 12, 100 << 19);  // X 100 pulses/mm
  SetLe32(&block, 72 + 12, 0);          // Y left to the options
  Kvx3Options options = Instant();
  // The checksum was not renewed after the two edits; the test expects Start to take the block and
  // the board to return it byte for byte.
  options.parameter_block = block;
  // A different value for each axis shows where each result comes from. A nonzero field in the
  // block wins (X 100, Z 200, A 3000), and a zero falls back to the option (Y 2, C 5).
  options.pulses_per_unit = {1, 2, 3, 4, 5};
  StartBoard(options);
  EXPECT_EQ(ReadBlock(line.get()), block);
  EXPECT_EQ(board.state().pulses_per_unit, (std::array<double, 5>{100, 2, 200, 3000, 5}));

  Kvx3Simulator other;
  // One byte short, 1055, is enough for Start to refuse the block with an error number.
  options.parameter_block.pop_back();
  EXPECT_EQ(other.Start(options), EINVAL);
}

// The file written by kvx3-sim --write-params, and the sample kept in the tree, are the demo
// machine's block.
TEST(Kvx3SimParams, WriteParamsWritesTheDemoMachine) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kvx3-params-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "demo.qmp").string();
  std::string out, err;
  int status = -1;
  // The return value tells whether the program could be run; its own exit code arrives in
  // `status`. The failing write further down therefore still returns 0 here, with status 1.
  ASSERT_EQ(platform::RunProgram({KVX3_SIM_PATH, "--speed", "0", "--write-params", file}, &out,
                                 &status, &err),
            0);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(out, "");
  std::ifstream written(file, std::ios::binary);
  // The stream iterators take raw bytes without skipping whitespace, and the extra parentheses
  // keep the line from being parsed as a function declaration.
  const Bytes bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), kBlockSize);
  EXPECT_EQ(Le16(bytes, 262), BlockSum(bytes));
  EXPECT_EQ(bytes, DemoBlock());

  const std::filesystem::path sample =
      std::filesystem::path(KOVRANE_SOURCE_DIR) / "resources/samples/demo-machine.qmp";
  std::ifstream kept(sample, std::ios::binary);
  ASSERT_TRUE(kept.is_open()) << sample;
  // Compares the kept sample with the file just written, so a change to the demo machine fails
  // here until the sample is regenerated.
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), bytes)
      << "regenerate the sample with kvx3-sim --write-params";

  // The directory "missing" is not created, so opening the file fails with the system's "No such
  // file or directory", which the message must pass on.
  const std::string nowhere = (dir / "missing" / "demo.qmp").string();
  ASSERT_EQ(platform::RunProgram({KVX3_SIM_PATH, "--write-params", nowhere}, &out, &status, &err),
            0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "kvx3-sim: cannot write " + nowhere + ": No such file or directory\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kovrane::sim::testing
