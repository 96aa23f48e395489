// The TLX converter: velocity profiles, arcs, waits and outputs as packet bytes, the stop
// rules, the packet table's capacity, the pre-count, the text dump and the debug output.
// Programs are built with the TLX writer; most cases call the converter in kvx1com_core, and
// the bounded and unbounded exports are exercised through the library loaded as a host loads it.
#include "kvx1com/converter.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kvx1com/host.h"
#include "kvx1com/kvx1com.h"
#include "kvx1com/packet_table.h"
#include "kvx1com/state.h"
#include "support/temp_folder.h"
#include "tlx/writer.h"

namespace kvx1com {
namespace {

namespace tlx = kovrane::tlx;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 1600 / 5 gives 320 steps per mm; the literal 1600.0 keeps the division in floating point. It
// holds for an axis only while its xmm and xps keep their defaults, so a test that changes them
// has to write its step counts out.
constexpr double kStepsPerMm = 1600.0 / 5;  // the default axes

// The strings are copies, so the assertions do not depend on the handler's pointers staying valid
// after the call.
struct Message {
  std::string text;
  std::string caption;
};
// The handler is a plain function without a context argument, so it needs a global to write to.
// SetUp empties it, and loops that count messages per case must empty it themselves.
std::vector<Message> g_messages;

// Messages of another kind are dropped, so the size checks in the tests count message boxes alone.
void RecordMessage(const char* text, const char* caption, int kind) {
  if (kind == KVX1COM_MESSAGE_BOX) g_messages.push_back({text, caption});
}

// A program under construction, written by the project's TLX writer.
class Program {
 public:
  // The writer holds the address of bytes_ and appends there, so a Program must not change its
  // address by a bytewise or memberwise copy.
  Program() : writer_(&bytes_) {}
  // A memberwise copy would leave the new writer appending to the other program's bytes. This one
  // copies the bytes and gives them a writer of their own, so both programs can grow
  // independently.
  Program(const Program& other) : bytes_(other.bytes_), writer_(&bytes_) {}
  // Memberwise assignment would bring back the shared writer. With the copy constructor declared
  // there is no implicit move either, so returning a Program by value copies it unless the copy is
  // elided.
  Program& operator=(const Program&) = delete;
  Program& Feed(float mm_min) { return Then([&] { writer_.FeedRate(mm_min); }); }
  // An axis left out is absent from the record's block, which is not the same as passing 0: the
  // value 0 is written and sends that axis to 0.
  Program& Move(tlx::Code code, std::optional<float> x, std::optional<float> y = {},
                std::optional<float> z = {}) {
    tlx::AxisBlock block;
    if (x) block.Set(tlx::kFieldX, *x);
    if (y) block.Set(tlx::kFieldY, *y);
    if (z) block.Set(tlx::kFieldZ, *z);
    writer_.Move(code, block);
    return *this;
  }
  // Takes a ready block, for moves that need more than X, Y and Z, such as arcs with a centre or a
  // move with an A field.
  Program& Block(tlx::Code code, const tlx::AxisBlock& block) {
    writer_.Move(code, block);
    return *this;
  }
  // Gives access to records that have no chaining method here. Such a call ends the chain, so the
  // next record starts a new statement on the Program.
  tlx::Writer& writer() { return writer_; }
  // The bytes go in as given, which lets a test place undefined codes and records with unusual
  // sizes in the middle of well-formed ones.
  Program& Raw(const Bytes& raw) { return Then([&] { writer_.Raw(raw); }); }
  Program& End() { return Then([&] { writer_.EndOfProgram(); }); }
  const Bytes& bytes() const { return bytes_; }

 private:
  // Runs the write at once and returns the program, so the records lie in the order of the chained
  // calls.
  template <typename F>
  Program& Then(F&& write) {
    write();
    return *this;
  }
  // Must stay declared before writer_: members are built in declaration order, and the copy
  // constructor fills these bytes before the writer gets their address.
  Bytes bytes_;
  tlx::Writer writer_;
};

tlx::AxisBlock ArcBlock(std::initializer_list<std::pair<tlx::Field, float>> fields) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : fields) block.Set(field, value);
  return block;
}

// Copies the float in the host's byte order. On a little-endian host 1.0 becomes 00 00 80 3F, the
// same bytes that the pre-count test writes by hand for its X value.
Bytes F32(float value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// A packet's fields as the board reads them.
std::int32_t Signed24(const std::uint8_t* p) {
  // The low byte comes first: 00 FB FF is read as 0xFFFB00.
  std::int32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
  // Bit 23 is the sign, so 0xFFFB00 becomes 0xFFFB00 - 0x1000000 = -1280.
  return (value & 0x800000) ? value - 0x1000000 : value;
}
// Rates are read without a sign so that bit 23 shows up as a flag instead of turning the value
// negative.
std::int32_t Unsigned24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
std::int32_t Unsigned16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

struct Segment {  // 'A', 'L', 'D'
  char letter;
  // These are positions, not distances: a 4 mm move shows X 640 in its 'A' packet and X 1280 in
  // its 'D' packet.
  std::int32_t x, y, z;              // steps
  // Each rate is a magnitude, also when its axis moves in the negative direction. What it measures
  // depends on the letter: steps per second in 'L', and a scaled speed change per millisecond in
  // 'A' and 'D'.
  std::int32_t x_rate, y_rate, z_rate;  // as sent, bit 23 included
  std::int32_t duration_ms;
};
// Packets are numbered from 1. The letter is byte 0, six 3-byte fields fill bytes 1 to 18 and the
// duration bytes 19 and 20, which leaves byte 21 for the checksum. The initialiser is positional,
// so its order must follow the fields of Segment.
Segment SegmentOf(int number) {
  const std::uint8_t* p = Packets().at(number).bytes;
  return {static_cast<char>(p[0]), Signed24(p + 1),    Signed24(p + 4),
          Signed24(p + 7),         Unsigned24(p + 10), Unsigned24(p + 13),
          Unsigned24(p + 16),      Unsigned16(p + 19)};
}

struct ArcPacket {  // 'J', 'H'
  char letter;
  std::int32_t x, y, z, centre_x, centre_y;
  std::int32_t radius_x, radius_y, start_units, end_units, angular_step, z_rate, duration_ms;
};
// Five signed 3-byte fields fill bytes 1 to 15, then seven 2-byte fields fill bytes 16 to 29. The
// initialiser has to keep the field order of ArcPacket; all the fields after the letter have one
// type, so a swap would still compile.
ArcPacket ArcOf(int number) {
  const std::uint8_t* p = Packets().at(number).bytes;
  return {static_cast<char>(p[0]), Signed24(p + 1),    Signed24(p + 4),    Signed24(p + 7),
          Signed24(p + 10),        Signed24(p + 13),   Unsigned16(p + 16), Unsigned16(p + 18),
          Unsigned16(p + 20),      Unsigned16(p + 22), Unsigned16(p + 24), Unsigned16(p + 26),
          Unsigned16(p + 28)};
}

// Joins the first byte of each counted packet in table order, so one string such as "ALD" checks
// both the number of packets and their sequence.
std::string Letters() {
  std::string letters;
  for (int i = 1; i <= Packets().count; ++i) letters += static_cast<char>(Packets().at(i).bytes[0]);
  return letters;
}

// Copies just entry.length bytes, checksum included, so a comparison does not see what lies behind
// a short packet in its slot.
Bytes EntryBytes(int number) {
  const PacketEntry& entry = Packets().at(number);
  return Bytes(entry.bytes, entry.bytes + entry.length);
}

using kovrane::test::ReadFileBytes;

// The state, the packet table and the message handler are shared by the whole process, so each
// test starts by putting them back to known values.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState(nullptr);
    // Gives the table its first size again. A test that precompiles may leave it larger, and the
    // full-table test counts on the initial capacity of 255 packets.
    Packets().Reset(kInitialPacketRoom);
    g_messages.clear();
    SetMessageHandler(RecordMessage);
    ::setenv("KVX1COM_LOG_DIR", log_dir_.c_str(), 1);
  }
  void TearDown() override {
    // Takes the handler and the log folder away again, so that code running after the test does
    // not write into a folder that is about to go.
    SetMessageHandler(nullptr);
    ::unsetenv("KVX1COM_LOG_DIR");
  }

  // Hands the same summary_ to each conversion. The tests that loop over cases compare it with the
  // values of a single program, so they rely on its totals not adding up from call to call.
  std::int32_t Convert(const Program& program, bool stop_at_tool_change = false) {
    return ConvertTlx(program.bytes().data(), program.bytes().size(), stop_at_tool_change,
                      &summary_);
  }

  // Must be declared before log_dir_, whose initialiser asks it for the path.
  kovrane::test::TempFolder log_folder_;
  const std::filesystem::path log_dir_ = log_folder_.path();
  ConversionSummary summary_;
};

// The move goes from the start position to itself. It is still counted as a move in the summary,
// so the number of moves and the number of packets are independent.
TEST_F(ConverterTest, AMoveOfLengthZeroGivesNoPacketAndNoTrace) {
  State().debug_map = kDebugTrace;
  EXPECT_EQ(Convert(Program().Feed(600).Move(tlx::kFeedMove, 0, 0, 0).End()), 0);
  EXPECT_EQ(Packets().count, 0);
  EXPECT_EQ(summary_.moves, 1);
  EXPECT_EQ(ReadFileBytes(log_dir_ / "kvxdbg.log"), "");
}

TEST_F(ConverterTest, AShortMoveAcceleratesToTheMidpointAndDecelerates) {
  // 3000 mm/min is 50 mm/s, reached after h = 50² / (2 × 250) = 5 mm: a 4 mm move never does.
  ASSERT_EQ(Convert(Program().Feed(3000).Move(tlx::kFeedMove, 4).End()), 2);
  const Segment a = SegmentOf(1), d = SegmentOf(2);
  EXPECT_EQ(a.letter, 'A');
  EXPECT_EQ(d.letter, 'D');
  // The exact value is 126.49 ms and the nearest whole number would be 126, so this also checks
  // that the duration is rounded up.
  EXPECT_EQ(a.duration_ms, 127);  // 1000 × √(4 / 250) = 126.5
  EXPECT_EQ(d.duration_ms, a.duration_ms);
  // The two ramps meet halfway, at 2 mm or 640 steps.
  EXPECT_EQ(a.x, 2 * kStepsPerMm);
  EXPECT_EQ(d.x, 4 * kStepsPerMm);
  // Peak 127 × 250 / 1000 = 31.75 mm/s reached in 127 ms: 0.25 mm/s per ms, × 320 × 1024.
  EXPECT_EQ(a.x_rate, 81920);
  // The deceleration has the size of the acceleration, with bit 23 set to mark that the speed
  // falls.
  EXPECT_EQ(d.x_rate, 81920 | 0x800000);
  // The mark is also set on an axis at rest: Y has rate 0 and bit 23 alone.
  EXPECT_EQ(d.y_rate, 0x800000);
  // The time in a table entry is the sum up to the end of that packet: 127 + 127 ms.
  EXPECT_EQ(Packets().at(2).time, 254);
}

TEST_F(ConverterTest, ALongMoveCruisesAndItsDurationsAddUpToLengthOverFeedPlusRamp) {
  struct Case {
    const char* name;
    tlx::Code code;
    float feed_mm_min;
    float x_mm;
    // In mm/s, so the feed of 600 mm/min appears here as 10. The rapid has the same feed in its
    // program but must run at 50.
    double v_mm_s;  // the speed the move must use
  };
  const Case cases[] = {
      {"feed move", tlx::kFeedMove, 600, 10, 10},
      {"rapid move uses vmax, not the feed", tlx::kRapidMove, 600, 100, 50},
      {"long feed move", tlx::kFeedMove, 1200, 100, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Convert(Program().Feed(c.feed_mm_min).Move(c.code, c.x_mm).End()), 3);
    EXPECT_EQ(Letters(), "ALD");
    const Segment a = SegmentOf(1), l = SegmentOf(2), d = SegmentOf(3);
    // During the two ramps the average speed is half the cruise speed, which costs one ramp time
    // on top of length / speed. For 10 mm at 10 mm/s that is 1000 + 40 = 1040 ms.
    const double expected_ms = 1000 * c.x_mm / c.v_mm_s + 1000 * c.v_mm_s / 250;
    // Three durations are each a whole number of milliseconds, so the sum may be off by about one
    // for each.
    EXPECT_NEAR(a.duration_ms + l.duration_ms + d.duration_ms, expected_ms, 3);
    EXPECT_EQ(a.duration_ms, d.duration_ms);
    EXPECT_EQ(d.x, c.x_mm * kStepsPerMm);
    // The cruise rate is the feed in steps per second.
    EXPECT_NEAR(l.x_rate, c.v_mm_s * kStepsPerMm, c.v_mm_s * kStepsPerMm * 0.002);
    EXPECT_EQ(Packets().at(3).time, a.duration_ms + l.duration_ms + d.duration_ms);
    EXPECT_NEAR(summary_.path_length_mm, c.x_mm, 1e-4);
  }
}

TEST_F(ConverterTest, PacketsCarryMachineCoordinatesAndTheirChecksum) {
  // Non-stop mode: one 'L' at 10 mm/s over 5 mm, 501 ms. Y is mirrored: TLX 4 is machine -4.
  Program program;
  program.Feed(600);
  program.writer().NonStopStart();
  program.Move(tlx::kFeedMove, 3, 4);
  program.writer().DwellSeconds(2);
  program.writer().SpindleState(tlx::kSpindleClockwise);
  program.End();
  // Makes the spin-up wait as short as it can be. Without this the last packet would carry the
  // default spin-up time and the byte comparison would not hold.
  State().user_params.t_broche = 0;
  // Four packets from six records: the feed, the switch to non-stop mode and the end give none,
  // while the spindle record gives both an 'O' and a 'T'.
  ASSERT_EQ(Convert(program), 4);
  // The rates come from the rounded duration: 960 / 0.501 = 1916.2 and 1280 / 0.501 = 2554.9, both
  // cut to whole steps. The Y rate is positive although Y runs to -1280, because the sign is in
  // the position alone.
  EXPECT_THAT(EntryBytes(1),
              ElementsAre('L', 0xC0, 0x03, 0x00,  // X 960 steps
                          0x00, 0xFB, 0xFF,       // Y -1280
                          0x00, 0x00, 0x00,       // Z 0
                          0x7C, 0x07, 0x00,       // X 1916 steps/s (5.988 mm/s)
                          0xFA, 0x09, 0x00,       // Y 2554 steps/s
                          0x00, 0x00, 0x00,       // Z
                          0xF5, 0x01,             // 501 ms
                          0x2A));
  EXPECT_THAT(EntryBytes(2), ElementsAre('T', 0xD0, 0x07, 0xD0));  // 2000 ms
  EXPECT_THAT(EntryBytes(3), ElementsAre('O', 0x01, 0x01, 0x00, 0xF6));  // set, spindle
  EXPECT_THAT(EntryBytes(4), ElementsAre('T', 0x01, 0x00, 0xFA));  // t_broche 0 waits 1 ms
  const PacketEntry& last = Packets().at(4);
  // Records are counted from 1, with those that give no packet included: feed, 14, move, 251,
  // spindle.
  EXPECT_EQ(last.record, 5);
  // The offset is where the packet's record starts, 18 here. The move takes 10 bytes: its code, a
  // mask byte and two 4-byte values.
  EXPECT_EQ(last.offset, 5 + 1 + 10 + 2);  // after the feed, 14, the move and the 251
  // The 'O' packet counts for 1 ms of its own, as the spin-up wait does, so the total is 2503 ms.
  EXPECT_EQ(last.time, 501 + 2000 + 1 + 1);
  EXPECT_EQ(last.moves, 1);
  EXPECT_EQ(last.length, 4);
}

TEST_F(ConverterTest, UserParametersPlaceAndScaleTheMachine) {
  Kvx1UserParams& params = State().user_params;
  // Sets where the path begins, not where it ends: the target below stays at 10 + 2 = 12 mm.
  params.xstart = 1;
  params.xoffset = 10;
  params.yoffset = 20;
  params.zoffset = 30;
  params.xmm = 4;
  params.xps = 400;  // 100 steps per mm
  ASSERT_EQ(Convert(Program().Feed(600).Move(tlx::kFeedMove, 2, 5, 6).End()), 3);
  const Segment d = SegmentOf(3);
  EXPECT_EQ(d.x, 1200);                   // 10 + 2 mm
  EXPECT_EQ(d.y, 15 * kStepsPerMm);       // 20 - 5 mm
  EXPECT_EQ(d.z, 24 * kStepsPerMm);       // 30 - 6 mm
  // X runs from its start at 1 to 12, so it adds 11 mm and not 12, while Y and Z begin at 0. The
  // length is √922, about 30.36 mm.
  EXPECT_NEAR(summary_.path_length_mm, std::sqrt(11.0 * 11 + 15 * 15 + 24 * 24), 1e-4);
}

TEST_F(ConverterTest, ArcAnglesSweepAndFields) {
  struct Case {
    const char* name;
    tlx::Code code;
    float centre_x_mm;
    float end_x_mm;
    // A whole turn has 16384 units. Its start and end are the same point, so 0 and 16384 both name
    // it, and the direction decides which is the start: clockwise counts down from 16384,
    // counter-clockwise up from 0.
    std::int32_t start_units, end_units;
    double sweep_rad;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      // Start on the negative X side of the centre: 8192 units.
      {"half turn counter-clockwise", tlx::kArcCounterClockwise, 10, 20, 8192, 16384, pi},
      {"half turn clockwise", tlx::kArcClockwise, 10, 20, 8192, 0, pi},
      // End point = start point: a whole turn either way.
      {"full circle clockwise", tlx::kArcClockwise, -10, 0, 16384, 0, 2 * pi},
      {"full circle counter-clockwise", tlx::kArcCounterClockwise, -10, 0, 0, 16384, 2 * pi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    program.Feed(600).Block(c.code, ArcBlock({{tlx::kFieldX, c.end_x_mm},
                                              {tlx::kFieldY, 0},
                                              {tlx::kFieldI, c.centre_x_mm},
                                              {tlx::kFieldJ, 0}}));
    // One packet covers the whole sweep, since an arc has no ramp packets before or after it.
    ASSERT_EQ(Convert(program.End()), 1);
    const ArcPacket arc = ArcOf(1);
    EXPECT_EQ(arc.letter, 'J');  // 1 rad/s is 2607 units/s
    EXPECT_EQ(arc.start_units, c.start_units);
    EXPECT_EQ(arc.end_units, c.end_units);
    EXPECT_EQ(arc.x, c.end_x_mm * kStepsPerMm);
    EXPECT_EQ(arc.centre_x, c.centre_x_mm * kStepsPerMm);
    EXPECT_EQ(arc.radius_x, 10 * kStepsPerMm);
    EXPECT_EQ(arc.radius_y, 10 * kStepsPerMm);
    // 1 rad/s is 2607.6 units/s, and 2607.6 × 1.024 = 2670.2 is cut to 2670. The value depends on
    // the angular speed alone, so it is the same for the four cases.
    EXPECT_EQ(arc.angular_step, 2670);  // 16384 / 2π × 1024 / 1000
    // About 3142 ms for a half turn and 6283 ms for a whole one.
    EXPECT_NEAR(arc.duration_ms, 1000 * c.sweep_rad, 1);  // 10 mm/s on a 10 mm radius
    EXPECT_EQ(Packets().at(1).time, arc.duration_ms);
    // Radius times angle: 31.416 mm or 62.832 mm.
    EXPECT_NEAR(summary_.path_length_mm, 10 * c.sweep_rad, 1e-3);
  }
}

TEST_F(ConverterTest, HelixAndSlowArc) {
  // K 2 mm per turn over half a turn lowers the machine Z by 1 mm (TLX Z points the other way).
  Program program;
  // 60 mm/min is 1 mm/s, which on the 10 mm radius gives the 0.1 rad/s of the slow arc packet.
  program.Feed(60).Block(tlx::kArcCounterClockwise,
                         ArcBlock({{tlx::kFieldX, 20},
                                   {tlx::kFieldY, 0},
                                   {tlx::kFieldI, 10},
                                   {tlx::kFieldJ, 0},
                                   {tlx::kFieldK, 2}}));
  ASSERT_EQ(Convert(program.End()), 1);
  const ArcPacket arc = ArcOf(1);
  EXPECT_EQ(arc.letter, 'H');  // 0.1 rad/s is 260 units/s
  EXPECT_EQ(arc.z, -1 * kStepsPerMm);
  // π / 0.1 rad/s is 31.416 s. The feed applies to the circle and not to the helix: the longer
  // helical path, √(31.416² + 1²) = 31.432 mm, would take 16 ms more and fall outside the
  // tolerance.
  EXPECT_NEAR(arc.duration_ms, 31416, 1);
  // 320 steps in 31.416 s is 10.2 steps/s, sent as a positive number although Z goes down.
  EXPECT_NEAR(arc.z_rate, kStepsPerMm / 31.416, 1);
}

TEST_F(ConverterTest, ArcsWithoutEndPointOrCentreAreDroppedWithTheirMessage) {
  struct Case {
    const char* name;
    tlx::AxisBlock block;
    const char* message;
  };
  const Case cases[] = {
      {"radius only", ArcBlock({{tlx::kFieldX, 5}, {tlx::kFieldY, 5}, {tlx::kFieldR, 5}}),
       "Circle by radius: multiple solutions"},
      {"no centre", ArcBlock({{tlx::kFieldX, 5}, {tlx::kFieldY, 5}}), "Missing I J R"},
      {"no Y", ArcBlock({{tlx::kFieldX, 5}, {tlx::kFieldI, 0}, {tlx::kFieldJ, 5}}),
       "Missing X and/or Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler appends, so without this the second case would see two messages.
    g_messages.clear();
    Program program;
    // The arc would end at X 5, so the length of the move to X 10 shows whether the position was
    // changed: 10 mm if it was not, 5 mm if it was.
    program.Feed(600).Block(tlx::kArcClockwise, c.block).Move(tlx::kFeedMove, 10);
    ASSERT_EQ(Convert(program.End()), 3);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, c.message);
    EXPECT_EQ(g_messages[0].caption, "Do_Arc()");
    // The position stayed where it was: the move after it still covers 10 mm.
    EXPECT_EQ(Letters(), "ALD");
    EXPECT_NEAR(summary_.path_length_mm, 10, 1e-4);
  }
}

// Cruising moves give a single 'L' without ramps. A refused rapid sends nothing but updates the
// position, unlike a dropped arc, which leaves it alone.
TEST_F(ConverterTest, NonStopModeCruisesAndRefusesRapids) {
  Program program;
  program.Feed(600);
  program.writer().NonStopStart();
  program.Move(tlx::kFeedMove, 1).Move(tlx::kRapidMove, 5).Move(tlx::kFeedMove, 6);
  program.writer().NonStopEnd();
  program.Move(tlx::kFeedMove, 16);
  // Two cruises, the wait for leaving the mode, and three packets for the last move, which has
  // ramps again.
  ASSERT_EQ(Convert(program.End()), 6);
  EXPECT_EQ(Letters(), "LLTALD");
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].text, "CMD 0 while continuous mode ON");
  EXPECT_EQ(g_messages[0].caption, "Error");
  // The refused rapid still moved the position: the next cruise goes from 5 to 6 mm.
  EXPECT_EQ(SegmentOf(2).duration_ms, 101);
  // 320 / 0.101 = 3168.3, cut to whole steps: the rate follows from the rounded duration, not from
  // the feed, which would give 3200.
  EXPECT_EQ(SegmentOf(2).x_rate, 3168);  // 1 mm in 101 ms: 9.901 mm/s
  EXPECT_EQ(Unsigned16(Packets().at(3).bytes + 1), 20);  // leaving non-stop mode waits 20 ms
  EXPECT_EQ(summary_.feed_rises, 2);  // F600 from 0, then 14 from 0 to 600
  EXPECT_EQ(summary_.feed_falls, 1);  // 15
}

TEST_F(ConverterTest, WaitsAreClampedToTheirField) {
  struct Case {
    const char* name;
    Bytes record;
    int expected_ms;
  };
  // The wait in a 'T' packet is 16 bits wide and at least 1 ms. Command 249 has a 16-bit count of
  // milliseconds, low byte first, so it can't exceed the field; command 251 counts seconds in one
  // byte and does so from 66 s on. Here 100 s would be 100000 ms.
  const Case cases[] = {
      {"251 of 2 s", {251, 2}, 2000},
      {"249 of 0 ms", {249, 0, 0}, 1},
      {"249 of 60000 ms", {249, 0x60, 0xEA}, 60000},
      {"251 beyond 65535 ms", {251, 100}, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Convert(Program().Raw(c.record).End()), 1);
    EXPECT_EQ(Packets().at(1).bytes[0], 'T');
    EXPECT_EQ(Unsigned16(Packets().at(1).bytes + 1), c.expected_ms);
    EXPECT_EQ(summary_.total_time_ms, c.expected_ms);
  }
}

// The first speed record switches the spindle on. The second speed and the clockwise state find it
// running and send nothing; the stop sends an 'O' without a wait, and the next start sends 'O' and
// 'T' again.
TEST_F(ConverterTest, TheSpindleStartsOnceAndWaitsItsSpinUp) {
  State().user_params.t_broche = 1500;
  Program program;
  program.writer().SpindleSpeed(10000);
  program.writer().SpindleSpeed(12000);
  program.writer().SpindleState(tlx::kSpindleClockwise);
  program.writer().SpindleState(tlx::kSpindleStop);
  program.writer().SpindleState(tlx::kSpindleCounterClockwise);
  ASSERT_EQ(Convert(program.End()), 5);
  EXPECT_EQ(Letters(), "OTOOT");
  EXPECT_EQ(Unsigned16(Packets().at(2).bytes + 1), 1500);
  EXPECT_EQ(Packets().at(3).bytes[1], 2);  // reset
  EXPECT_EQ(Packets().at(4).bytes[1], 1);  // set again
  // Each 'O' adds 1 ms and each of the two starts adds its 1500 ms: 3003 ms together.
  EXPECT_EQ(summary_.total_time_ms, 1 + 1500 + 1 + 1 + 1500);
}

TEST_F(ConverterTest, StopRules) {
  auto program = [](std::uint8_t stop_code) {
    Program p;
    p.Feed(600).Move(tlx::kFeedMove, 10);
    // The three bytes make one complete record when the code is the tool change, with the tool
    // number low byte first. For the other codes the conversion ends at the first of them.
    p.Raw({stop_code, 3, 0});  // a tool change to tool 3, or a code that is not converted
    p.Move(tlx::kFeedMove, 20).End();
    p.Move(tlx::kFeedMove, 30);  // behind the end: never read
    return p;
  };
  struct Case {
    const char* name;
    std::uint8_t code;
    bool stop_at_tool_change;
    int packets;
    int records;
    const char* message;
  };
  // The record that stops the conversion is counted: feed, move, stop code make 3. Without a stop
  // the second move and the end record make it 5, and the tool change itself sends no packet.
  const Case cases[] = {
      {"tool change with the stop flag", tlx::kToolSelection, true, 3, 3, nullptr},
      {"tool change without it", tlx::kToolSelection, false, 6, 5, nullptr},
      {"command 20, not in the library's table", 20, false, 3, 3, "Commande TLX inatendue: 20"},
      {"undefined code 12", 12, false, 3, 3, "Commande TLX inatendue: 12"},
      {"code 252", 252, false, 3, 3, "Commande TLX inatendue: 252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    EXPECT_EQ(Convert(program(c.code), c.stop_at_tool_change), c.packets);
    EXPECT_EQ(summary_.records, c.records);
    // A stop at a tool change is a normal end, so it must stay silent, while an unexpected code is
    // named in the message.
    if (c.message != nullptr) {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0].text, c.message);
      EXPECT_EQ(g_messages[0].caption, "Erreur");
    } else {
      EXPECT_TRUE(g_messages.empty());
    }
  }
}

// Each skipped record must be passed by its exact size. One byte too many or too few and the walk
// would take data for the next code, so the single move at the end would not come out as it
// should.
TEST_F(ConverterTest, RecordsTheLibrarySkipsAreSizedByTheFormat) {
  Program program;
  program.writer().Comment("hello");
  tlx::ToolDefinition tool;
  tool.label = "ball 6";
  program.writer().ToolDefinition(tool);
  // The second byte is the number of bytes that follow, here 3, and the skip has to trust that
  // number and not a fixed layout.
  program.Raw({101, 3, 1, 2, 3});  // a raw part shorter than its fixed fields
  program.writer().AuxiliaryFunction(8);
  program.writer().Label(10, 1);
  program.writer().OptimisedMarker();
  const tlx::Point points[] = {{1, 2}, {3, 4}};
  program.writer().PointSeries(points);
  // The mask 0x60 has two bits set, so two 4-byte values follow it.
  program.Raw({9, 0x60}).Raw(F32(1)).Raw(F32(2));  // command 9: a bare axis block
  program.Feed(600);
  // A move with an A field: X is used, A ignored.
  tlx::AxisBlock with_a;
  with_a.Set(tlx::kFieldX, 10);
  with_a.Set(tlx::kFieldA, 90);
  program.Block(tlx::kFeedMove, with_a);
  ASSERT_EQ(Convert(program.End()), 3);
  EXPECT_EQ(summary_.end, WalkEnd::kEndRecord);
  // Eight skipped records, the feed, the move and the end.
  EXPECT_EQ(summary_.records, 11);
  EXPECT_EQ(SegmentOf(3).x, 10 * kStepsPerMm);
}

TEST_F(ConverterTest, AFullTableStopsTheConversionAndLeavesNothingToStream) {
  Program program;
  program.Feed(600);
  // Each move is 10 mm long at 10 mm/s and gives 'A', 'L' and 'D', so 85 moves fill 255 entries
  // exactly and the 86th no longer fits.
  for (int i = 1; i <= 86; ++i) program.Move(tlx::kFeedMove, static_cast<float>(i * 10));
  program.End();  // 258 packets

  EXPECT_EQ(Convert(program), kErrPacketTableFull);
  EXPECT_EQ(summary_.end, WalkEnd::kTableFull);
  EXPECT_EQ(summary_.packets, 255);
  // The count is set to 0 so that a partial program can't be streamed, although the summary still
  // tells how many packets were stored.
  EXPECT_EQ(Packets().count, 0);
  // Looks past the count, at an entry that is still within the table's room: the 'D' of move 85.
  EXPECT_EQ(Packets().at(255).bytes[0], 'D');  // stored up to the capacity
  const Kvx1RunInfo info = RunInfoSnapshot();
  EXPECT_EQ(info.packets_total, 0);
  EXPECT_EQ(info.last_status, KVX1COM_ERR_PACKET_TABLE_FULL);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_THAT(g_messages[0].text, HasSubstr("Packet table full"));

  // Sized for the program first, the same conversion fits.
  EXPECT_EQ(PrecompileTlx(program.bytes().data(), program.bytes().size(), false), 258);
  // The pre-count gives 258 and the entries are numbered from 1, so the table needs one slot more.
  EXPECT_EQ(Packets().room(), 258 + 1);
  EXPECT_EQ(RunInfoSnapshot().packets_total, 258);
  EXPECT_EQ(RunInfoSnapshot().last_status, 0);
}

// The pre-count gives each record the highest number of packets it may produce, without working
// out the motion. A short move counts 3 although it gives 2, and a tool change counts 1 although
// it may give none. The precompiling call sizes the table from this number, so it must never be
// too low.
TEST_F(ConverterTest, ThePreCountBoundsEveryRecordsPackets) {
  struct Case {
    const char* name;
    Bytes record;
    int count;
  };
  const Bytes x1 = {0x40, 0, 0, 0x80, 0x3F};  // mask X, 1.0
  // The head is taken by value, so the shared pieces such as x1 stay unchanged and calls can be
  // nested.
  auto with = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"rapid", with({0}, x1), 3},
      {"feed move", with({1}, x1), 3},
      {"feed move in non-stop mode", with(with({14, 1}, x1), {15}), 1 + 1},
      {"arc", with({2}, x1), 1},
      {"tool change", {7, 1, 0}, 1},
      {"spindle speed", {6, 0x10, 0x27}, 2},
      {"spindle state", {250, 1}, 2},
      {"waits", {249, 5, 0, 251, 1}, 2},
      {"point series of 3", with({11, 3}, Bytes(24, 0)), 3},
      {"no packet", {5, 0, 0, 0x16, 0x44, 10, 8, 0, 13, 1, 0, 1, 0, 200, 4, 0}, 0},
      {"stops at a code it does not convert", with({20, 0x40}, with({0}, x1)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes program = with(c.record, {8, 0, 0x40, 0, 0, 0, 0});  // a rapid behind the end
    EXPECT_EQ(PrecountPackets(program.data(), program.size(), false), c.count);
  }
  // A tool change, a spindle start and the end. The stop flag still counts the tool change but
  // nothing after it: 1 against 1 + 2.
  const Bytes tool_change = {7, 1, 0, 250, 1, 8};
  EXPECT_EQ(PrecountPackets(tool_change.data(), tool_change.size(), true), 1);
  EXPECT_EQ(PrecountPackets(tool_change.data(), tool_change.size(), false), 3);
}

TEST_F(ConverterTest, ATruncatedRecordEndsTheConversionWithItsMessage) {
  Program program;
  program.Feed(600).Move(tlx::kFeedMove, 10).Move(tlx::kFeedMove, 20, 5);
  // Every cut inside the last move; the copy is exactly as long as the cut, so that the
  // sanitizer catches any read past it.
  const std::size_t last_move = program.bytes().size() - 10;
  // Starts one byte into the record, because a cut exactly at its start would leave a whole number
  // of records, which is not a truncation.
  for (std::size_t cut = last_move + 1; cut < program.bytes().size(); ++cut) {
    SCOPED_TRACE(cut);
    g_messages.clear();
    const Bytes truncated(program.bytes().begin(),
                          program.bytes().begin() + static_cast<std::ptrdiff_t>(cut));
    // The three packets of the first move are kept, and the message gives the start of the damaged
    // record, not the place of the cut.
    EXPECT_EQ(ConvertTlx(truncated.data(), truncated.size(), false, &summary_), 3);
    EXPECT_EQ(summary_.end, WalkEnd::kTruncated);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0].text, "Truncated TLX record at byte " + std::to_string(last_move));
  }
  // Without command 8 the program ends at its last byte, quietly.
  g_messages.clear();
  EXPECT_EQ(Convert(program), 6);
  EXPECT_EQ(summary_.end, WalkEnd::kDataEnd);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(ConverterTest, TheExtentOfAProgramWithoutLengthEndsAtItsLastRecord) {
  const Bytes garbage(64, 0x01);  // moves with X, forever: read past, they would run on
  // Puts the garbage directly behind the program, so a walk that misses the end shows up as a
  // larger extent.
  auto extent = [&](const Bytes& program, bool stop) {
    Bytes data = program;
    data.insert(data.end(), garbage.begin(), garbage.end());
    return ProgramExtent(data.data(), stop);
  };
  Program program;
  program.Feed(600).Move(tlx::kFeedMove, 10);
  program.writer().Comment("x");
  program.writer().ToolSelection(2);
  program.Block(tlx::kArcClockwise, ArcBlock({{tlx::kFieldX, 1}, {tlx::kFieldI, 2}}));
  const std::size_t before_end = program.bytes().size();
  // Works on a copy, so the end record is not in the program used for the next checks. The end
  // code counts as part of the extent.
  EXPECT_EQ(extent(Program(program).End().bytes(), false), before_end + 1);
  // Code 16 also ends the program. It adds one byte, and the two bytes behind it are left out.
  EXPECT_EQ(extent(Program(program).Raw({16, 0xFF, 0xFF}).bytes(), false), before_end + 1);
  // Feed, move, a comment of one character and the tool change: 17 bytes. The tool change is
  // included and the arc behind it is not.
  EXPECT_EQ(extent(program.bytes(), true), 5u + 6 + 3 + 3);  // up to the tool change
  // A second mask byte with bit 7 set: the walk stops there after the mask bytes.
  EXPECT_EQ(extent(Bytes{1, 0x80, 0x80}, false), 3u);
}

// The dump shows the values as the program has them: Y is not mirrored and F stays in mm/min.
TEST_F(ConverterTest, TheTextDumpWritesOneLinePerRecord) {
  Program program;
  program.Feed(600);
  program.writer().NonStopStart();
  program.Move(tlx::kFeedMove, 1.5f, -2);
  program.writer().Comment("hi");
  // This is record 5. It gets no line in the dump but still takes a number, so the lines go from
  // 00004 to 00006.
  program.writer().Label(10, 0);
  program.Block(tlx::kArcClockwise,
              ArcBlock({{tlx::kFieldX, 1}, {tlx::kFieldY, 2}, {tlx::kFieldI, 0},
                        {tlx::kFieldJ, 1}}));
  program.Raw({9, 0x41}).Raw(F32(5)).Raw(F32(0.25f));  // X and R
  const tlx::Point points[] = {{1, 2}};
  program.writer().PointSeries(points);
  program.writer().DwellSeconds(2);
  program.writer().SpindleState(1);
  program.writer().ToolSelection(3);
  program.End();

  DumpTlx(program.bytes().data(), program.bytes().size(), false);
  EXPECT_EQ(ReadFileBytes(log_dir_ / "tlxdbg.log"),
            "00001\t 5\tF=600\n"
            "00002\t 14\tON\n"
            "00003\t 1\tX=1.5\tY=-2\n"
            "00004\t 4\thi\n"
            "00006\t 2\tX=1\tY=2\tI=0\tJ=1\n"
            "00007\t 9\tX=5\tR=0.25\n"
            "00008\t 11\tSerie , X=1 Y=2\n"
            "00009\t 251\tTempo =2\n"
            "00010\t 250\tBroche On/Off =1\n"
            "00011\t 7\tNumero outil=3\n"
            "The End\n");

  // With the stop flag the line of the tool change is still written, and the closing line is not.
  DumpTlx(program.bytes().data(), program.bytes().size(), true);
  const std::string stopped = ReadFileBytes(log_dir_ / "tlxdbg.log");
  EXPECT_THAT(stopped, ::testing::EndsWith("00011\t 7\tNumero outil=3\n"));
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(ConverterTest, DebugBitsGiveStatisticsTraceAndRawLog) {
  // Bit 0 asks for the statistics message; the other two write the trace and the raw packet log.
  State().debug_map = 1 | kDebugTrace | kDebugRawLog;
  Program program;
  program.Feed(600).Move(tlx::kFeedMove, 20).Move(tlx::kRapidMove, 0);
  program.writer().DwellSeconds(1);
  // Three packets for the move out, three for the rapid back to 0 and one for the wait.
  ASSERT_EQ(Convert(program.End()), 7);

  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].caption, "");
  std::istringstream lines(g_messages[0].text);
  std::string line;
  std::getline(lines, line);
  // The process time is measured and differs from run to run, so its line is matched by pattern
  // and the fixed lines after it are compared exactly.
  EXPECT_THAT(line, ::testing::MatchesRegex("Process Time = [0-9]+ ms"));
  std::vector<std::string> next;
  for (int i = 0; i < 5 && std::getline(lines, line); ++i) next.push_back(line);
  EXPECT_THAT(next, ElementsAre("Nombre de commandes = 5", "", "Cmd 0\t1", "Cmd 1\t1",
                                "Cmd 2\t0"));
  // The distance is 20 mm out and 20 mm back. The feed record raises the speed once from 0, which
  // is the single Acc.
  EXPECT_THAT(g_messages[0].text, HasSubstr("\nCmd 251\t1\nBufferedTime\t" +
                                            std::to_string(summary_.total_time_ms) +
                                            "\nFifoCnt\t7\nAcc\t1\nDec\t0\nmm\t40"));

  std::string raw;
  for (int i = 1; i <= 7; ++i) {
    const Bytes bytes = EntryBytes(i);
    raw.append(bytes.begin(), bytes.end());
  }
  // The raw log is the packets one after another, checksums included, with nothing between them.
  EXPECT_EQ(ReadFileBytes(log_dir_ / "binout.log"), raw);
  const std::string trace = ReadFileBytes(log_dir_ / "kvxdbg.log");
  // Each trace entry starts with the record number and the packet number: record 2 gave packet 1,
  // since the feed gave none.
  EXPECT_THAT(trace, ::testing::StartsWith("00002 00001\nc A\nx "));
  // The ramp to 10 mm/s takes 1000 × 10 / 250 = 40 ms and is sent as 41.
  EXPECT_THAT(trace, HasSubstr("\nzva 0\nt 41\ncs "));
  // The bytes are written in packet order: 1000 ms is 0x03E8, low byte first, and the checksum 228
  // is E4.
  EXPECT_THAT(trace, HasSubstr("00004 00007\nc T\nt 1000\ncs 228\n<54><E8><03><E4>\n"));
}

TEST_F(ConverterTest, RunInfoAfterAConversion) {
  {
    // The fields get nine different values, so a field that is kept can be told from one that is
    // set or cleared. The inner block gives the mutex back before the conversion updates the same
    // structure.
    std::lock_guard lock(State().run_info_mutex);
    State().run_info = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  }
  PacketsSentCounter() = 12;
  ASSERT_EQ(Convert(Program().Feed(600).Move(tlx::kFeedMove, 10).Move(tlx::kFeedMove, 20).End()),
            6);
  const Kvx1RunInfo info = RunInfoSnapshot();
  EXPECT_EQ(info.total_time_ms, summary_.total_time_ms);
  EXPECT_EQ(info.total_time_ms, Packets().at(6).time);
  EXPECT_EQ(info.time_reached_ms, 0);
  EXPECT_EQ(info.time_queued_ms, 3);  // kept
  // Takes the number of moves in the program, while the offset and the record number next to it go
  // back to 0.
  EXPECT_EQ(info.moves_reached, 2);
  EXPECT_EQ(info.offset_reached, 0);
  EXPECT_EQ(info.record_reached, 0);
  EXPECT_EQ(info.packets_sent, 0);
  EXPECT_EQ(info.packets_total, 6);
  EXPECT_EQ(info.last_status, 0);
  // The counter restarts at -1 and not at 0, although the packets_sent field of the run info shows
  // 0.
  EXPECT_EQ(PacketsSentCounter(), -1);
}

// ---- Through the library, as a host calls it ----

std::vector<Message> g_library_messages;
// Filters as RecordMessage does, but into its own list, so messages from the loaded library stay
// apart from those of the core linked into the tests.
void RecordLibraryMessage(const char* text, const char* caption, int kind) {
  if (kind == KVX1COM_MESSAGE_BOX) g_library_messages.push_back({text, caption});
}

TEST(ConverterExports, BoundedAndUnboundedFormsAgreeAndTheBoundedOnesStopAtTheLength) {
  // RTLD_NOW makes a missing symbol fail here and not at a later call. RTLD_LOCAL keeps the
  // library's symbols from serving other libraries loaded afterwards.
  void* handle = dlopen(KVX1COM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // decltype takes the type from the public header, so the calls below are checked against the
  // declared signatures while the address comes from the library.
  auto set_handler = reinterpret_cast<decltype(&KVX1COM_SetMessageHandler)>(
      dlsym(handle, "KVX1COM_SetMessageHandler"));
  auto read = reinterpret_cast<decltype(&vq_TlxRead)>(dlsym(handle, "vq_TlxRead"));
  auto read_n = reinterpret_cast<decltype(&vq_TlxReadN)>(dlsym(handle, "vq_TlxReadN"));
  auto precomp_n = reinterpret_cast<decltype(&vq_PrecompN)>(dlsym(handle, "vq_PrecompN"));
  auto run_info = reinterpret_cast<decltype(&vq_Get_Run_Info)>(dlsym(handle, "vq_Get_Run_Info"));
  // dlsym returns null for a name that is not exported; stopping here prevents a call through a
  // null pointer.
  ASSERT_TRUE(set_handler && read && read_n && precomp_n && run_info);
  set_handler(RecordLibraryMessage);

  Program program;
  program.Feed(600).Move(tlx::kFeedMove, 10).Move(tlx::kFeedMove, 20);
  program.End();
  const std::int32_t flag = 0;
  // This form gets no length and finds the end by the end record, so the program must have one.
  EXPECT_EQ(read(program.bytes().data(), &flag), 6);
  const std::int32_t length = static_cast<std::int32_t>(program.bytes().size());
  EXPECT_EQ(read_n(program.bytes().data(), &length, &flag), 6);
  Kvx1RunInfo info{};
  run_info(&info);
  EXPECT_EQ(info.packets_total, 6);
  EXPECT_TRUE(g_library_messages.empty());

  // Cut inside the second move, in a buffer of exactly that size.
  const std::int32_t cut = length - 4;
  const Bytes truncated(program.bytes().begin(), program.bytes().begin() + cut);
  EXPECT_EQ(precomp_n(truncated.data(), &cut, &flag), 3);
  ASSERT_EQ(g_library_messages.size(), 1u);
  EXPECT_EQ(g_library_messages[0].text, "Truncated TLX record at byte 11");
  EXPECT_EQ(g_library_messages[0].caption, "Erreur");

  // A null program or a length of 0 gives no packets and is not an error.
  const std::int32_t none = 0;
  EXPECT_EQ(read_n(nullptr, &length, &flag), 0);
  EXPECT_EQ(read_n(program.bytes().data(), &none, &flag), 0);
  // Must come before dlclose: this pointer and the others from dlsym lead into the library and
  // can't be used once it is unloaded.
  set_handler(nullptr);
  dlclose(handle);
}

}  // namespace
}  // namespace kvx1com
