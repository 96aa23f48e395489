// The fourth-axis assistant through a recording view, with the settings store on disk: what a
// fresh installation shows, piece entries, the edit filter, Activate and Deactivate, the control
// piece; the whole way from the entered values to a corrected program; and the number filter
// and formats as tables.
#include "corrections/fourth_axis_assistant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "files/optimiser.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"
#include "tlx/reader.h"
#include "tlx/writer.h"

namespace kovrane::corrections {
namespace {

namespace settings = config::settings;
using namespace fourth_axis;

class RecordingView : public FourthAxisView {
 public:
  RecordingView() {
    texts[kButtonPiece1] = "Piece 1";
  }
  std::string Text(int id) const override {
    const auto found = texts.find(id);
    return found != texts.end() ? found->second : std::string();
  }
  void SetText(int id, const std::string& text) override { texts[id] = text; }
  void SetEnabled(int id, bool on) override { enabled[id] = on; }
  void SetChecked(int id, bool on) override { checked[id] = on; }
  void SetCaretAtEnd(int id) override { carets.push_back(id); }
  bool EnterPiece(int piece, PieceMeasures* measures) override {
    offered.push_back({piece, *measures});
    if (!answer_ok) return false;
    return ReadPieceEntry(answer[0], answer[1], answer[2], measures);
  }
  void ShowControlPiece(const ControlPieceTexts& shown) override { control = shown; }

  // Types `text` into an edit as the window reports it.
  void Type(CDlgAssistantCorrectionDefaut4emeAxe& dialog, int id, const std::string& text) {
    texts[id] = text;
    dialog.OnEditChanged(id);
  }

  std::map<int, std::string> texts;
  std::map<int, bool> enabled, checked;
  std::vector<int> carets;
  struct Offer {
    int piece;
    PieceMeasures measures;
  };
  std::vector<Offer> offered;
  bool answer_ok = true;
  std::string answer[3];
  ControlPieceTexts control;
};

class FourthAxisTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The workpiece origin X the controller session keeps: the setup's default origin.
    ASSERT_EQ(config::WriteReal(settings::kOriginePieceAxe, 64, 0), 0);
  }
  // Enters piece `piece` through dialog 371 with the three texts typed.
  void Enter(int piece, const std::string& x, const std::string& a, const std::string& b) {
    view_.answer[0] = x;
    view_.answer[1] = a;
    view_.answer[2] = b;
    view_.answer_ok = true;
    dialog_.OnButton(kPieceButtons[piece - 1]);
  }
  void EnterAll() {
    Enter(1, "16.02", "8,01", "7.99");
    Enter(2, "16", "8.03", "8");
    Enter(3, "15.98", "8", "8.04");
    Enter(4, "16.1", "7.97", "8.002");
  }
  std::string Stored(const config::Setting& setting, int index = 0) {
    return config::ReadText(setting, index);
  }

  RecordingView view_;
  CDlgAssistantCorrectionDefaut4emeAxe dialog_{view_};
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

TEST_F(FourthAxisTest, FreshInstallationShowsTheDefaultsAndCannotActivate) {
  ASSERT_EQ(config::WriteReal(settings::kOriginePieceAxe, 112.5, 0), 0);
  ASSERT_EQ(config::WriteInt(settings::kEtatActif, 1), 0);  // left over, without values
  dialog_.Open();
  EXPECT_EQ(view_.texts[kEditBetweenPiecesMm], "205");
  EXPECT_EQ(view_.texts[kEditFirstPieceOriginXmm], "30");
  EXPECT_EQ(view_.texts[kEditWorkpieceOriginXmm], "112.5");
  EXPECT_EQ(view_.texts[kEditToolDiameterMm], "3");
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(view_.texts[kPieceLabels[index]], "Piece " + std::to_string(index + 1) +
                                                    ": X=16.000 A=0.000 B=0.000");
  }
  EXPECT_FALSE(view_.enabled[kButtonActivate]);
  EXPECT_FALSE(view_.enabled[kCheckActive]);
  EXPECT_FALSE(view_.checked[kCheckActive]);
  EXPECT_EQ(config::ReadInt(settings::kEtatActif), 0);
  // Only the state was written: the values stay as they were.
  EXPECT_EQ(Stored(settings::kXEntrePiece), "");
}

TEST_F(FourthAxisTest, PieceEntriesCompleteThePiecesOneByOne) {
  dialog_.Open();
  Enter(3, "16.5", "8", "7,25");
  ASSERT_EQ(view_.offered.size(), 1u);
  EXPECT_EQ(view_.offered[0].piece, 3);
  EXPECT_EQ(view_.offered[0].measures.x, 16);  // a piece not measured yet
  EXPECT_EQ(view_.offered[0].measures.a, 0);
  EXPECT_EQ(view_.texts[kLabelPiece3], "Piece 3: X=16.500 A=8.000 B=7.250");
  EXPECT_TRUE(dialog_.pieces()[2].complete());  // on its own, the others still empty
  EXPECT_FALSE(dialog_.pieces()[0].complete());
  EXPECT_FALSE(view_.enabled[kButtonActivate]);

  // A measure left at 0 ends the entry as cancelled, and so does Cancel.
  Enter(3, "17", "0", "9");
  view_.answer_ok = false;
  dialog_.OnButton(kButtonPiece3);
  EXPECT_EQ(view_.texts[kLabelPiece3], "Piece 3: X=16.500 A=8.000 B=7.250");
  // A complete piece is offered its own values.
  ASSERT_EQ(view_.offered.size(), 3u);
  EXPECT_EQ(view_.offered[2].measures.b, 7.25);

  EnterAll();
  EXPECT_TRUE(view_.enabled[kButtonActivate]);
  // Nothing is stored before Activate.
  EXPECT_EQ(Stored(settings::kDimBPiece, 1), "");
}

TEST_F(FourthAxisTest, EditsAreFilteredAndGateActivate) {
  dialog_.Open();
  EnterAll();
  ASSERT_TRUE(view_.enabled[kButtonActivate]);
  view_.Type(dialog_, kEditBetweenPiecesMm, "-");
  EXPECT_EQ(view_.texts[kEditBetweenPiecesMm], "-");  // the sign may start a number
  view_.Type(dialog_, kEditBetweenPiecesMm, "-5");
  EXPECT_EQ(view_.texts[kEditBetweenPiecesMm], "0");
  EXPECT_EQ(view_.carets, std::vector<int>{kEditBetweenPiecesMm});
  EXPECT_FALSE(view_.enabled[kButtonActivate]);
  view_.Type(dialog_, kEditBetweenPiecesMm, "204,5x");
  EXPECT_EQ(view_.texts[kEditBetweenPiecesMm], "204,5");
  EXPECT_TRUE(view_.enabled[kButtonActivate]);
  // The origins gate it too; the tool's diameter does not.
  view_.Type(dialog_, kEditWorkpieceOriginXmm, "");
  EXPECT_FALSE(view_.enabled[kButtonActivate]);
  view_.Type(dialog_, kEditWorkpieceOriginXmm, "88");
  view_.Type(dialog_, kEditToolDiameterMm, "0");
  EXPECT_TRUE(view_.enabled[kButtonActivate]);
  view_.Type(dialog_, kEditFirstPieceOriginXmm, "0.0");
  EXPECT_FALSE(view_.enabled[kButtonActivate]);
}

TEST_F(FourthAxisTest, ActivateStoresEverythingThenTheStateAndReopensActive) {
  dialog_.Open();
  EnterAll();
  view_.Type(dialog_, kEditWorkpieceOriginXmm, "87.1234567");
  view_.Type(dialog_, kEditToolDiameterMm, "2,50");
  ASSERT_EQ(dialog_.OnButton(kButtonActivate), 0);
  EXPECT_EQ(config::ReadInt(settings::kEtatActif), 1);
  EXPECT_TRUE(view_.checked[kCheckActive]);
  EXPECT_TRUE(view_.enabled[kCheckActive]);
  EXPECT_EQ(Stored(settings::kXEntrePiece), "205");
  EXPECT_EQ(Stored(settings::kXPOPOrigine), "87.1235");  // six significant digits
  EXPECT_EQ(Stored(settings::kXOriginePiece), "30");
  EXPECT_EQ(Stored(settings::kDiametreOutilCalibration), "2.5");
  EXPECT_EQ(Stored(settings::kDimAPiece, 1), "16.02");
  EXPECT_EQ(Stored(settings::kDimBPiece, 1), "8.01");
  EXPECT_EQ(Stored(settings::kDimCPiece, 4), "8.002");

  RecordingView again;
  CDlgAssistantCorrectionDefaut4emeAxe reopened(again);
  reopened.Open();
  EXPECT_TRUE(again.checked[kCheckActive]);
  EXPECT_TRUE(again.enabled[kButtonActivate]);
  EXPECT_EQ(again.texts[kEditWorkpieceOriginXmm], "87.1235");
  EXPECT_EQ(again.texts[kLabelPiece4], "Piece 4: X=16.100 A=7.970 B=8.002");
  EXPECT_EQ(config::ReadInt(settings::kEtatActif), 1);
}

TEST_F(FourthAxisTest, DeactivateOrUntickingActiveResetsAndStores) {
  for (const bool by_check_box : {false, true}) {
    dialog_.Open();
    EnterAll();
    view_.Type(dialog_, kEditBetweenPiecesMm, "190");
    view_.Type(dialog_, kEditToolDiameterMm, "2");
    ASSERT_EQ(dialog_.OnButton(kButtonActivate), 0);
    ASSERT_EQ(by_check_box ? dialog_.OnActiveClicked(false) : dialog_.OnButton(kButtonDeactivate),
              0);
    EXPECT_EQ(config::ReadInt(settings::kEtatActif), 0) << by_check_box;
    EXPECT_FALSE(view_.checked[kCheckActive]);
    EXPECT_FALSE(view_.enabled[kCheckActive]);
    EXPECT_FALSE(view_.enabled[kButtonActivate]);
    EXPECT_EQ(view_.texts[kEditBetweenPiecesMm], "205");
    EXPECT_EQ(view_.texts[kEditFirstPieceOriginXmm], "30");
    EXPECT_EQ(view_.texts[kEditWorkpieceOriginXmm], "64");
    EXPECT_EQ(view_.texts[kLabelPiece2], "Piece 2: X=0.000 A=0.000 B=0.000");
    EXPECT_EQ(Stored(settings::kXEntrePiece), "205");
    EXPECT_EQ(Stored(settings::kXPOPOrigine), "64");
    EXPECT_EQ(Stored(settings::kDiametreOutilCalibration), "2");  // kept as the edit holds it
    EXPECT_EQ(Stored(settings::kDimAPiece, 3), "0");
    EXPECT_EQ(Stored(settings::kDimCPiece, 4), "0");
  }
  // The pieces now read 0: the next entry starts from 16 again.
  Enter(1, "", "", "");
  EXPECT_EQ(view_.offered.back().measures.x, 16);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(FourthAxisTest, ExitStoresNothing) {
  dialog_.Open();
  EnterAll();
  view_.Type(dialog_, kEditBetweenPiecesMm, "150");
  EXPECT_EQ(dialog_.OnButton(kButtonExit), 0);
  EXPECT_EQ(Stored(settings::kXEntrePiece), "");
  EXPECT_EQ(Stored(settings::kDimBPiece, 2), "");
}

TEST_F(FourthAxisTest, ControlPieceFollowsTheCalibrationTool) {
  const struct {
    const char* diameter;  // nullptr: nothing stored
    const char* d;
    const char* y;
  } cases[] = {{nullptr, "D : 6.000", "Y : 8.000"},
               {"2", "D : 7.000", "Y : 9.000"},
               {"2,5", "D : 6.500", "Y : 8.500"}};
  for (const auto& c : cases) {
    if (c.diameter) {
      ASSERT_EQ(config::WriteText(settings::kDiametreOutilCalibration, c.diameter), 0);
    }
    dialog_.OnButton(kButtonControlPiece);
    EXPECT_EQ(view_.control.d, c.d);
    EXPECT_EQ(view_.control.y, c.y);
    EXPECT_EQ(view_.control.z, "Z : 8.000");
  }
}

// The whole way: the assistant's values activated, then a program optimised with the dental
// correction on (no measurement files beside the program: the dental correction alone).
//
// Pieces (X, A, B) = (16, 7.9, 8.1), (16, 8.3, 7.7), (16, 8, 8.03), (16, 8, 8); between the
// pieces E = 200, workpiece origin 50 (the stored origin X, offered), first piece 30 (offered),
// tool 2.5. In metres: d = 0.05 - 0.03 = 0.02.
//   B1 - B2 = -0.0004: TanAngleXY = -0.0004 / 0.2 = -0.002, CentreRotXY = d = 0.02.
//   C1 - C2 = +0.0004: TanAngleXZ = +0.002, CentreRotXZ = d + E = 0.22.
//   Yoff = 0.5 * 0.0001 (0.008 - B1 beats -0.0003) + (3 - 2.5) * 0.0005 = 0.0003.
//   Zoff = 0.5 * -0.0001 (0.008 - C1 beats 0.0003) = -0.00005.
//   DefautRx = atan(0.00003 / 0.06) = atan(0.0005): 0.0286479 degrees.
// The rapid move to (10, 5, -2, A 0) mm, origin X 0.05 m: key (0.01, 0.0053, -0.00205);
//   X' = 0.01 - 0.0053 * -0.001 - (-0.00205) * 0.001 = 0.01000735
//   Y' = 0.0053 - (0.02 - 0.01 - 0.05) * -0.001 = 0.00526
//   Z' = -0.00205 - (0.22 - 0.01 - 0.05) * 0.001 = -0.00221
// so the point goes to (10.00735, 5.26, -2.21) mm and A to DefautRx.
TEST_F(FourthAxisTest, ActivatedValuesCorrectTheOptimisedProgram) {
  ASSERT_EQ(config::WriteReal(settings::kOriginePieceAxe, 50, 0), 0);
  ASSERT_EQ(config::WriteInt(settings::kCorrectionDentale, 1), 0);
  ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
  dialog_.Open();
  Enter(1, "16", "7.9", "8.1");
  Enter(2, "16", "8,3", "7.7");
  Enter(3, "16", "8", "8.03");
  Enter(4, "16", "8", "8");
  view_.Type(dialog_, kEditBetweenPiecesMm, "200");
  view_.Type(dialog_, kEditToolDiameterMm, "2,5");
  ASSERT_EQ(view_.texts[kEditWorkpieceOriginXmm], "50");
  ASSERT_EQ(view_.texts[kEditFirstPieceOriginXmm], "30");
  ASSERT_EQ(dialog_.OnButton(kButtonActivate), 0);

  std::vector<std::uint8_t> program;
  tlx::Writer writer(&program);
  tlx::AxisBlock target;
  for (const auto& [field, value] : {std::pair{tlx::kFieldX, 10.0f}, std::pair{tlx::kFieldY, 5.0f},
                                     std::pair{tlx::kFieldZ, -2.0f}, std::pair{tlx::kFieldA, 0.0f}}) {
    target.Set(field, value);
  }
  writer.Move(tlx::kRapidMove, target);
  writer.EndOfProgram();
  const std::string in = temp_.File("in.tlx"), out = temp_.File("out.tlx");
  WriteFile(in, std::string(program.begin(), program.end()));
  files::PlannerSettings planner;
  planner.accuracy = 0.00001;
  ASSERT_EQ(files::Optimise(in, out, planner, {50, 0, 0, 0}), 0);

  const std::string written = test::ReadFileBytes(out);
  tlx::Reader reader(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
  std::vector<tlx::AxisBlock> moves;
  while (!reader.AtEnd()) {
    tlx::Command command;
    ASSERT_EQ(reader.Next(&command), 0);
    if (command.code == tlx::kRapidMove) moves.push_back(command.block);
  }
  ASSERT_EQ(moves.size(), 1u);
  constexpr double kFloatNear = 1e-5;  // the file's floats
  EXPECT_NEAR(moves[0].Get(tlx::kFieldX), 10.00735, kFloatNear);
  EXPECT_NEAR(moves[0].Get(tlx::kFieldY), 5.26, kFloatNear);
  EXPECT_NEAR(moves[0].Get(tlx::kFieldZ), -2.21, kFloatNear);
  EXPECT_NEAR(moves[0].Get(tlx::kFieldA), 0.0286479, 1e-7);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST(FourthAxisText, EditFilter) {
  const struct {
    const char* typed;
    bool sign;
    const char* kept;
  } cases[] = {
      {"205", true, "205"},     {"12.5", true, "12.5"},  {"12,5", true, "12,5"},
      {"1.2.3", true, "1.2"},   {"1,2.3", true, "1,2"},  {"-", true, "-"},
      {"-5", true, "0"},        {"-0", true, "-0"},      {"5-", true, "5"},
      {"--5", true, "-"},       {"12a5", true, "12"},    {" 7", true, ""},
      {"", true, ""},           {"-5", false, ""},       {"16.25", false, "16.25"},
      {".5", false, ".5"},      {"8e2", false, "8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterCalibrationEdit(c.typed, c.sign), c.kept) << c.typed << " " << c.sign;
  }
}

TEST(FourthAxisText, FormatsAndPieceEntry) {
  const std::pair<double, const char*> values[] = {
      {205, "205"}, {0, "0"}, {16.5, "16.5"}, {87.1234567, "87.1235"}, {-0.25, "-0.25"},
      {1234567.4, "1234567"}};  // never an exponent the reader would misread
  for (const auto& [value, text] : values) EXPECT_EQ(FormatCalibrationValue(value), text);

  EXPECT_EQ(PieceEntryCaption("Please enter the dimension of the piece", 2),
            "Please enter the dimension of the piece 2");
  EXPECT_EQ(PieceEntryText(16), "16.000");
  EXPECT_EQ(PieceEntryText(0), "");
  PieceMeasures read{1, 2, 3};
  EXPECT_FALSE(ReadPieceEntry("16", "", "8", &read));
  EXPECT_EQ(read.x, 1);  // untouched
  ASSERT_TRUE(ReadPieceEntry("16,5", "8.25", "7", &read));
  EXPECT_EQ(read.x, 16.5);
  EXPECT_EQ(read.a, 8.25);
  EXPECT_EQ(read.b, 7);
}

}  // namespace
}  // namespace kovrane::corrections
