// The geometric corrections against measurement files and settings on disk: the straightness
// tables, the dental parameters on a worked example, cutting a move at the tables' keys, the
// debug box, and the refusal of a measurement file that does not hold numbers.
#include "corrections/corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/scripted_ui_port.h"
#include "shell/error_codes.h"
#include "support/store_fixture.h"

namespace kovrane::corrections {
namespace {

namespace settings = config::settings;
using platform::MessageAnswer;

constexpr double kNear = 1e-9;

void ExpectPoint(const Point& actual, const Point& expected, const std::string& what) {
  EXPECT_NEAR(actual.x, expected.x, kNear) << what;
  EXPECT_NEAR(actual.y, expected.y, kNear) << what;
  EXPECT_NEAR(actual.z, expected.z, kNear) << what;
  EXPECT_NEAR(actual.a, expected.a, kNear) << what;
}

class CorrectionsTest : public test::StoreTest {
 protected:
  void Measures(char axis, const std::string& text) {
    WriteFile(MeasurePath(axis), text);
  }
  std::string MeasurePath(char axis) const {
    return temp_.File(std::string("Mesure_") + axis + ".txt");
  }
  int Create(double accuracy_mm = 1, double origin_x_mm = 0) {
    CorrectionInputs inputs;
    inputs.program_directory = folder_.string() + "/";
    inputs.accuracy_mm = accuracy_mm;
    inputs.stored_origin_mm = {origin_x_mm, 0, 0, 0};
    return CorrectionState::Create(inputs, &state_);
  }
  // The measurements of the straightness cases: the X file has two records and a trailing
  // incomplete one, the Y file a single record, the Z file two records on the same Z.
  void WriteStraightnessMeasures() {
    Measures('X', "0 0 0\n10 0.1 -0.2\n20 5\n");
    Measures('Y', "0 5 7\n");
    Measures('Z', "0 0 3\n0.5 0.5 3\n");
  }
  // The fourth axis' calibration of the worked example.
  void WriteCalibration() {
    ASSERT_EQ(config::WriteInt(settings::kCorrectionDentale, 1), 0);
    ASSERT_EQ(config::WriteInt(settings::kEtatActif, 1), 0);
    const std::pair<const config::Setting*, std::string> texts[] = {
        {&settings::kXEntrePiece, "100"}, {&settings::kXPOPOrigine, "30"},
        {&settings::kXOriginePiece, "10"}, {&settings::kDiametreOutilCalibration, "2"}};
    for (const auto& [setting, text] : texts) ASSERT_EQ(config::WriteText(*setting, text), 0);
    const std::string b[] = {"8.2", "8.1"};
    const std::string c[] = {"7,9", "8.15", "6", "5.94"};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(config::WriteText(settings::kDimBPiece, b[i], i + 1), 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(config::WriteText(settings::kDimCPiece, c[i], i + 1), 0);
  }

  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_ui_{ui_};
  std::unique_ptr<CorrectionState> state_;
};

TEST(BuildTable, AnchorsDropRecordsWithinToleranceAndInsertPointsOnLargerSteps) {
  // Y along X, tolerance 1e-5: +3.5 tolerances, then -3.5, with records within the tolerance
  // of the anchor in between and at the end.
  const std::vector<Record> measures = {
      {0, 0, 0.002f, 0},          {0.01f, 0.000005f, 0.007f, 0}, {0.02f, 0.000035f, 0.009f, 0},
      {0.03f, 0.00004f, 0, 0},    {0.04f, 0, 0.001f, 0},         {0.05f, 0.000002f, 0.003f, 0}};
  const std::vector<Record> expected = {
      {0, 0, 0.002f, 0},
      {0.005f, 0.00000875f, 0, 0}, {0.01f, 0.0000175f, 0, 0}, {0.015f, 0.00002625f, 0, 0},
      {0.02f, 0.000035f, 0.009f, 0},
      {0.024f, 0.000028f, 0, 0},   {0.028f, 0.000021f, 0, 0}, {0.032f, 0.000014f, 0, 0},
      {0.036f, 0.000007f, 0, 0},
      {0.04f, 0, 0.001f, 0},
      {0.05f, 0.000002f, 0.003f, 0}};
  const std::vector<Record> table = BuildTable(measures, 0, 1, 1e-5);
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (int axis = 0; axis < 4; ++axis) {
      EXPECT_FLOAT_EQ(table[i][axis], expected[i][axis]) << "record " << i << " axis " << axis;
    }
  }
  // A last record that is already the table's last is not added twice.
  const std::vector<Record> without_last(measures.begin(), measures.end() - 1);
  EXPECT_EQ(BuildTable(without_last, 0, 1, 1e-5).size(), expected.size() - 1);
}

TEST_F(CorrectionsTest, StraightnessTablesInterpolateWithinTheirKeysAndExtrapolateBelow) {
  WriteStraightnessMeasures();
  ASSERT_EQ(config::WriteInt(settings::kCorrectionRectitude, 1), 0);
  ASSERT_EQ(Create(), 0);
  ASSERT_NE(state_, nullptr);
  EXPECT_TRUE(state_->straightness_active());
  EXPECT_FALSE(state_->dental_active());

  // X file: Y and Z rise by 0.0001 and fall by 0.0002 from x = 0 to x = 0.01. The single Y
  // record and the Z file's equal keys never correct.
  const struct {
    const char* what;
    Point point, expected;
  } cases[] = {
      {"between the keys", {0.005, 0.5, 0.5, 0.2}, {0.005, 0.49995, 0.5001, 0.2}},
      {"beyond the last key", {0.015, 0.5, 0.001, 0}, {0.015, 0.5, 0.001, 0}},
      {"below the first key", {-0.01, 0, 0, 0}, {-0.01, 0.0001, -0.0002, 0}},
      {"on the Z file's key", {0.0075, 0, 0.003, 0}, {0.0075, -0.000075, 0.00315, 0}},
  };
  for (const auto& c : cases) ExpectPoint(state_->CorrectPoint(c.point), c.expected, c.what);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CorrectionsTest, DentalWithoutAValidCalibrationAppliesOnlyTheStraightness) {
  WriteStraightnessMeasures();
  WriteCalibration();
  ASSERT_EQ(config::WriteInt(settings::kEtatActif, 0), 0);
  ASSERT_EQ(Create(), 0);
  ASSERT_NE(state_, nullptr);
  EXPECT_FALSE(state_->dental_active());
  EXPECT_TRUE(state_->straightness_active());
  ExpectPoint(state_->CorrectPoint({0.005, 0.5, 0.5, 0}), {0.005, 0.49995, 0.5001, 0}, "");
}

TEST_F(CorrectionsTest, DentalCorrectionOnAWorkedExample) {
  WriteCalibration();
  ASSERT_EQ(Create(1, 5), 0);
  ASSERT_NE(state_, nullptr);
  EXPECT_TRUE(state_->dental_active());
  EXPECT_FALSE(state_->straightness_active());  // no measurement files

  // E = 0.1, d = 0.02; TanAngleXY = 0.001 and CentreRotXY = 0.12 (B1 > B2); TanAngleXZ = -0.0025
  // and CentreRotXZ = 0.02 (C1 < C2); Yoff = 0.5 * -0.0001 + (3 - 2) * 0.0005 = 0.00045,
  // Zoff = 0.5 * 0.0001; DefautRx = atan(0.001) in degrees. Key: (0.05, 0.01045, -0.02).
  const Point expected = {0.049969775, 0.0104175, -0.02004375, 0};
  const Point with_a0 = state_->CorrectPoint({0.05, 0.01, -0.02005, 0});
  ExpectPoint(with_a0, {expected.x, expected.y, expected.z, with_a0.a}, "a = 0");
  EXPECT_NEAR(with_a0.a, 0.000999999666666855, 1e-15);
  ExpectPoint(state_->CorrectPoint({0.05, 0.01, -0.02005, 0.3}),
              {expected.x, expected.y, expected.z, 0.3}, "a = 0.3");
  EXPECT_TRUE(state_->CutMove({0, 0, 0, 0}, {0.1, 0.1, 0.1, 0}).empty());
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(CorrectionsTest, DebugBoxShowsEachPointUntilCancelled) {
  WriteCalibration();
  ASSERT_EQ(config::WriteInt(settings::kCorrectionDentaleDebug, 1), 0);
  ASSERT_EQ(Create(1, 5), 0);
  ui_.QueueAnswer(MessageAnswer::kOk);
  ui_.QueueAnswer(MessageAnswer::kCancel);
  for (int i = 0; i < 3; ++i) state_->CorrectPoint({0.05, 0.01, -0.02005, 0});

  const auto messages = ui_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text,
            "Point a corriger: X:50.000000 Y:10.450000 Z:-20.000000 A:0.000000 \n"
            " Point apres correction: X:49.969775 Y:10.417500 Z:-20.043750 A:0.001000 \n"
            " distance: Origine a la piece de gauche:20.000000 entre pieces:100.000000 \n"
            " parametres correction: TanAngleXY:0.001000 TanAngleXZ:-0.002500 "
            "DefautRx:0.057296 CentreRotXY:120.000000 CentreRotXZ:20.000000");
  EXPECT_EQ(messages[0].buttons, platform::MessageButtons::kOkCancel);
  EXPECT_EQ(config::ReadInt(settings::kCorrectionDentaleDebug), 0);
}

TEST_F(CorrectionsTest, CutMoveGivesTheKeyCrossingsOnceEachInOrderAndCorrected) {
  // Keys: X at 0 and 0.0625, Y at 0 and 0.125, Z at 0; the move below crosses X and Y keys at a
  // quarter and at half of its length, and the Z key at half.
  Measures('X', "0 0 0\n62.5 0.1 -0.2\n");
  Measures('Y', "0 0 0\n0.1 125 0\n");
  Measures('Z', "0 0 0\n");
  ASSERT_EQ(config::WriteInt(settings::kCorrectionRectitude, 1), 0);
  ASSERT_EQ(Create(), 0);

  const Point start = {-0.0625, -0.125, -0.25, 0};
  const Point end = {0.1875, 0.375, 0.25, 1};
  const Point quarter = {0, 0, -0.125, 0.25};
  const Point half = {0.0625 - 0.0001, 0.125 - 0.0001, 0.0002, 0.5};
  const std::vector<Point> forward = state_->CutMove(start, end);
  ASSERT_EQ(forward.size(), 2u);
  ExpectPoint(forward[0], quarter, "forward, first");
  ExpectPoint(forward[1], half, "forward, second");
  const std::vector<Point> backward = state_->CutMove(end, start);
  ASSERT_EQ(backward.size(), 2u);
  ExpectPoint(backward[0], half, "backward, first");
  ExpectPoint(backward[1], quarter, "backward, second");

  // Keys at an end of the move or outside it are not crossed.
  EXPECT_TRUE(state_->CutMove({0, 0.05, 0.1, 0}, {0.03, 0.05, 0.1, 0}).empty());
  EXPECT_TRUE(state_->CutMove({0.03, 0.05, 0.1, 0}, {0.03, 0.05, 0.2, 0}).empty());
}

TEST_F(CorrectionsTest, MissingMeasurementFileLeavesTheStraightnessOffSilently) {
  ASSERT_EQ(config::WriteInt(settings::kCorrectionRectitude, 1), 0);
  Measures('X', "0 0 0\n10 0.1 -0.2\n");
  Measures('Y', "0 0 0\n");
  ASSERT_EQ(Create(), 0);
  ASSERT_NE(state_, nullptr);
  EXPECT_FALSE(state_->active());
  ExpectPoint(state_->CorrectPoint({0.005, 0.5, 0.5, 0}), {0.005, 0.5, 0.5, 0}, "");

  // Without the X file the others are not read, whatever they hold.
  std::filesystem::remove(MeasurePath('X'));
  Measures('Y', "0 0 zero\n");
  Measures('Z', "0 0 0\n");
  ASSERT_EQ(Create(), 0);
  EXPECT_FALSE(state_->active());
  EXPECT_TRUE(ui_.messages().empty());

  // Neither correction asked: no state at all.
  ASSERT_EQ(config::WriteInt(settings::kCorrectionRectitude, 0), 0);
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(state_, nullptr);
}

TEST_F(CorrectionsTest, MalformedMeasurementFileIsRefusedNamingItsLine) {
  const struct {
    char axis;
    const char* text;
    const char* found;
  } cases[] = {
      {'X', "0 0 0\n\n10 0.1 -0.2 12abc\n20 0 0\n", "line 3 holds \"12abc\""},
      {'Y', "0 0 0\n10 0,1 0\n", "line 2 holds \"0,1\""},
  };
  ASSERT_EQ(config::WriteInt(settings::kCorrectionRectitude, 1), 0);
  for (const auto& c : cases) {
    for (const char axis : {'X', 'Y', 'Z'}) Measures(axis, axis == c.axis ? c.text : "0 0 0\n");
    platform::ScriptedUiPort ui;
    platform::ScopedUi scoped(ui);
    EXPECT_EQ(Create(), err::kFileRead) << c.found;
    EXPECT_EQ(state_, nullptr) << c.found;
    const auto messages = ui.messages();
    ASSERT_EQ(messages.size(), 1u) << c.found;
    EXPECT_NE(messages[0].text.find(MeasurePath(c.axis)), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].text.find(c.found), std::string::npos) << messages[0].text;
  }
}

}  // namespace
}  // namespace kovrane::corrections
