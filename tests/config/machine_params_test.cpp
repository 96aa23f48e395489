/*
 * Tests the machine-parameter block in memory and on disk, addressing most fields by their byte
 * offset. Plausible() builds a good block in working units; the tests spoil one or two fields of a
 * fresh copy and expect a particular error code. On the way to a file the order is conversion to
 * controller units, then the checksum, then writing, since each step works on the bytes the one
 * before has left. Range limits belong to the conversion, while the check of motion values catches
 * zeros, infinities and values that are not numbers.
 */
#include "config/machine_params.h"

#include <cmath>
#include <fstream>
#include <functional>

#include "shell/error_codes.h"
#include "support/store_fixture.h"

namespace kovrane::config {
namespace {

using test::StoreTest;

// A block in working units with every fixed-point field at a plausible value.
MachineParams Plausible() {
  MachineParams params;
  for (int axis = 0; axis < kAxisCount; ++axis) {
    // Offsets 0, 8, 12 and 16 are relative to the axis's record. Axes 0 to 2 are linear and get
    // 200 pulses per mm with the matching 1/200 = 0.005 mm per pulse; the others turn and are
    // given per radian.
    const int record = MachineParams::AxisRecord(axis);
    params.SetF32(record, 1000.0f);                            // delta Hz
    params.SetF32(record + 8, 0.5f);                           // inversion fault
    params.SetF32(record + 12, axis < 3 ? 200.0f : 3000.0f);   // pulses per unit
    params.SetF32(record + 16, axis < 3 ? 0.005f : 0.0003f);   // units per pulse
    params.SetF32(MachineParams::SpeedRecord(axis), axis < 3 ? 100.0f : 6.0f);
  }
  params.SetF32(240, 10.0f);
  params.SetF32(244, 20.0f);
  params.SetF32(12, 0.5f);
  params.SetF32(0, 1.0f);
  params.SetF32(16, 0.00005f);
  params.SetF32(20, 10000.0f);
  params.SetModelName("Test machine");
  return params;
}

TEST(MachineParams, LimitsAreCheckedInOrderAndTheLimitItselfPasses) {
  struct Field {
    int offset;
    float limit;
    int error;
  };
  // The rows follow the order in which the limits are checked. When several fields are out of
  // range the earliest row decides the code, so a new limit belongs at its place in that order.
  const Field fields[] = {
      {240, 4095.0f, 707}, {244, 4095.0f, 708}, {32, 1048575.0f, 709}, {192, 1048575.0f, 713},
      {40, 4095.0f, 719},  {200, 4095.0f, 723}, {44, 2047.0f, 724},    {124, 2047.0f, 726},
      {164, 32760.0f, 727}, {204, 32760.0f, 728}, {48, 0.01554f, 729}, {128, 0.01554f, 731},
      {168, 0.0009716f, 732}, {208, 0.0009716f, 733}, {12, 4095.0f, 741}, {0, 8191.0f, 742},
      {16, 1.99f, 743},
  };
  for (const Field& field : fields) {
    MachineParams at_limit = Plausible();
    at_limit.SetF32(field.offset, field.limit);
    EXPECT_EQ(ToControllerUnits(&at_limit), 0) << field.error;

    MachineParams above = Plausible();
    // The next float above the limit, the smallest possible excess; 1e30 merely gives the
    // direction.
    above.SetF32(field.offset, std::nextafter(field.limit, 1e30f));
    const MachineParams before = above;
    EXPECT_EQ(ToControllerUnits(&above), field.error);
    // The whole block is compared, so a field converted before the faulty one was found would
    // show. A refused block is thus still in working units.
    EXPECT_EQ(above.bytes, before.bytes) << field.error;  // nothing converted

    MachineParams not_a_number = Plausible();
    // Comparisons such as greater-than are false for a value that is not a number, so a plain test
    // against the limit would let it through.
    not_a_number.SetF32(field.offset, std::nanf(""));
    EXPECT_EQ(ToControllerUnits(&not_a_number), field.error);
  }
  // Two faults at once: the first in the order wins.
  MachineParams both = Plausible();
  both.SetF32(16, 5.0f);
  both.SetF32(244, 5000.0f);
  // Offset 244 (708) comes before offset 16 (743) in the table, although it was spoiled second.
  EXPECT_EQ(ToControllerUnits(&both), 708);
}

TEST(MachineParams, ConversionsTruncateAndComeBack) {
  MachineParams params = Plausible();
  params.SetU8(30, 0xAB);  // a byte the program does not know
  ASSERT_EQ(ToControllerUnits(&params), 0);
  // Pulses per unit become fixed point with 19 fractional bits: 200 is stored as 104857600.
  EXPECT_EQ(params.I32(MachineParams::AxisRecord(0) + 12), 200 << 19);
  // With 30 fractional bits 0.00005 becomes 53687.09, cut to 53687. The limit of 1.99 gives about
  // 2.137 billion, just inside a signed 32-bit integer.
  EXPECT_EQ(params.I32(16), static_cast<std::int32_t>(std::ldexp(0.00005f, 30)));
  EXPECT_EQ(params.U8(30), 0xAB);
  EXPECT_FLOAT_EQ(params.MaxSpeed(0), 100.0f);  // floats stay floats
  ToWorkingUnits(&params);
  EXPECT_FLOAT_EQ(params.PulsesPerUnit(0), 200.0f);
  // Truncation loses a fraction of the last step, hence a tolerance and not equality.
  EXPECT_NEAR(params.UnitsPerPulse(3), 0.0003f, 1e-9);
  EXPECT_EQ(params.ModelName(), "Test machine");
}

TEST(MachineParams, DerivedSpeeds) {
  MachineParams params = Plausible();
  params.SetF32(MachineParams::SpeedRecord(1), 80.0f);
  params.SetF32(MachineParams::SpeedRecord(2), 50.0f);
  const DerivedSpeeds speeds = DeriveSpeeds(params);
  // X may do 100 mm/s and Y 80, and the slower one sets the XY rapid: 80 * 60 = 4800 mm/min.
  EXPECT_DOUBLE_EQ(speeds.xy_rapid_mm_min, 4800.0);
  EXPECT_DOUBLE_EQ(speeds.z_rapid_mm_min, 3000.0);
  EXPECT_NEAR(speeds.angular_deg_s, 6.0 * 57.29577951308232, 1e-9);
  EXPECT_NEAR(speeds.a_radius_mm, 80.0 / 6.0, 1e-6);
  params.SetF32(MachineParams::SpeedRecord(3), 0.0f);
  // With a rotary speed of zero, 80 / 0 has no usable value and a fixed radius is expected. Below,
  // 80 / 0.01 = 8000 is held to 230.
  EXPECT_DOUBLE_EQ(DeriveSpeeds(params).a_radius_mm, 2.236);
  params.SetF32(MachineParams::SpeedRecord(3), 0.01f);
  EXPECT_DOUBLE_EQ(DeriveSpeeds(params).a_radius_mm, 230.0);
}

// Values positions, speeds and times are derived from must be numbers the machine can move
// with, whatever the range checks let through.
TEST(MachineParams, MotionValuesMustBeUsable) {
  const float nan = std::nanf("");
  const int x = MachineParams::AxisRecord(0), a = MachineParams::AxisRecord(3);
  struct Case {
    const char* what;
    std::function<void(MachineParams*)> change;
    int result;
  };
  const Case cases[] = {
      {"plausible", [](MachineParams*) {}, 0},
      {"zero internal frequency", [](MachineParams* p) { p->SetF32(20, 0); }, 743},
      {"internal frequency not a number", [&](MachineParams* p) { p->SetF32(20, nan); }, 743},
      {"no resolution on active X",
       [&](MachineParams* p) {
         // Plausible() does not mark its axes active. Without this flag the zero resolution would
         // be accepted, as in the inactive-axis case further down.
         p->SetU16(x + 36, kAxisActive);
         p->SetF32(x + 16, 0);
       },
       729},
      {"no pulses per radian on active A",
       [&](MachineParams* p) {
         p->SetU16(a + 36, kAxisActive);
         p->SetF32(a + 12, 0);
       },
       727},
      {"no resolution on an inactive axis", [&](MachineParams* p) { p->SetF32(a + 16, 0); }, 0},
      {"maximum speed not a number",
       [&](MachineParams* p) { p->SetF32(MachineParams::SpeedRecord(2), nan); }, 704},
      {"infinite homing position",
       [](MachineParams* p) { p->SetF32(MachineParams::SpeedRecord(4) + 12, INFINITY); }, 704},
      {"tool sensor not a number", [&](MachineParams* p) { p->SetF32(24, nan); }, 704},
  };
  for (const Case& c : cases) {
    MachineParams params = Plausible();
    c.change(&params);
    EXPECT_EQ(CheckMotionValues(params), c.result) << c.what;
  }

  // A flash erased from some page on: every range check passes, the checksum may even hold.
  MachineParams erased;
  // Four 0xFF bytes read as a float are not a number, which is how the internal frequency is
  // caught once the checksum has been made to hold. Before that the checksum error comes first.
  erased.bytes.fill(0xFF);
  EXPECT_EQ(CheckUsableBlock(erased), err::kChecksum);
  erased.SetChecksum();
  EXPECT_EQ(CheckUsableBlock(erased), 743);
}

class ParameterFileTest : public StoreTest {};

TEST_F(ParameterFileTest, ChecksumAndFiles) {
  MachineParams params = Plausible();
  ASSERT_EQ(ToControllerUnits(&params), 0);
  // Set after the conversion, which changes the bytes that are summed.
  params.SetChecksum();
  EXPECT_TRUE(params.ChecksumValid());
  const std::string path = (folder_ / "machine.qmp").string();
  ASSERT_EQ(WriteParameterFile(path, false, params), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 1056u);

  MachineParams read;
  ASSERT_EQ(ReadParameterFile(path, false, &read), 0);
  EXPECT_EQ(read.bytes, params.bytes);
  EXPECT_TRUE(read.ChecksumValid());
  // The first and last bytes of the block and the two neighbours of the checksum at 262 and 263,
  // so a sum that starts late, stops early or skips too much is noticed.
  for (int offset : {0, 261, 264, 1055}) {
    MachineParams changed = read;
    changed.bytes[offset] ^= 0x01;
    EXPECT_FALSE(changed.ChecksumValid()) << offset;
  }

  // A file one byte short opens but cannot fill the block, giving 222; a path that cannot be
  // opened or created gives 221.
  std::filesystem::resize_file(path, 1055);
  EXPECT_EQ(ReadParameterFile(path, false, &read), 222);
  EXPECT_EQ(ReadParameterFile((folder_ / "none.qmp").string(), false, &read), 221);
  EXPECT_EQ(WriteParameterFile((folder_ / "no/such/folder.qmp").string(), false, params), 221);
}

}  // namespace
}  // namespace kovrane::config
