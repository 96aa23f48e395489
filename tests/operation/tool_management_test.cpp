// The tool-management dialog's logic over a recording view: the texts it takes from a language
// file in a folder of the test's own, the rows' buttons, the gauge filter and OK's validation.
#include "operation/tool_management.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "platform/scripted_ui_port.h"
#include "platform/ui_port.h"
#include "support/temp_folder.h"

namespace kovrane::operation {
namespace {

using namespace tool_management;

// Ticks and disabled controls are sets of ids: a missing id means unticked in one and enabled in
// the other. Comparing a whole set therefore also shows that no other control was touched.
class FakeView : public ToolManagementView {
 public:
  void SetTitle(const std::string& text) override { title = text; }
  void SetText(int id, const std::string& text) override { texts[id] = text; }
  std::string Text(int id) const override { return texts.at(id); }
  void SetMaxLength(int id, int characters) override { max_length[id] = characters; }
  bool Checked(int id) const override { return checked.contains(id); }
  void SetChecked(int id, bool on) override {
    if (on) {
      checked.insert(id);
    } else {
      checked.erase(id);
    }
  }
  void SetEnabled(int id, bool enabled) override {
    if (enabled) {
      disabled.erase(id);
    } else {
      disabled.insert(id);
    }
  }
  void SetCaretAtEnd(int id) override { caret_at_end.insert(id); }
  void SelectForCorrection(int id) override { selected = id; }

  std::string title;
  std::map<int, std::string> texts;
  std::map<int, int> max_length;
  std::set<int> checked, disabled, caret_at_end;
  int selected = 0;
};

class ToolManagementTest : public ::testing::Test {
 protected:
  // Call it before Open, which takes the texts. The stream is a temporary, closed at the end of
  // the statement, so the file is complete when the dialog reads it; binary mode stores the bytes
  // as given.
  void WriteFrench(const std::string& text) {
    std::ofstream(folder_.File("RCLangue_FR.RCL"), std::ios::binary) << text;
  }

  // The order of these members matters: the folder and the view must exist before dialog_ is built
  // from them, and ui_ before the scope that refers to it.
  test::TempFolder folder_{"kovrane-tools"};
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_ui_{ui_};
  FakeView view_;
  CDlg_gestion_outil dialog_{view_, folder_.path().string()};
};

TEST_F(ToolManagementTest, OpensWithTheFrenchFileTextsAndBuiltInOnesForTheRest) {
  WriteFrench("IDS_STRING129 \"Gestion des outils\"\nIDS_POM \"Prise Origine Machine\"\n"
              "IDS_MM mm IDS_CHGT_OUTIL_2 \"Changer T2\"");
  // Ticks left over in the view, so that the empty set checked below proves that opening clears
  // the radios.
  view_.checked = {10011, 10014};
  dialog_.Open();
  EXPECT_EQ(view_.title, "Gestion des outils");
  EXPECT_EQ(view_.texts[kHomeButton], "Prise Origine Machine");
  EXPECT_EQ(view_.texts[10008], "Changer T2");
  // The file has no text for this button, so the built-in English one appears beside the French
  // ones; the fallback works text by text, not for the file as a whole.
  EXPECT_EQ(view_.texts[10007], "Change tool 1");
  EXPECT_EQ(view_.texts[kParkingButton], "Back to parking");
  EXPECT_EQ(view_.texts[10036], "T4");
  EXPECT_EQ(view_.texts[10006], "Measure tool 4");
  EXPECT_EQ(view_.texts[kZGaugeLabel], "Z gauge value");
  EXPECT_EQ(view_.texts[kOkButton], "OK");
  for (const Row& row : kToolRows) {
    EXPECT_EQ(view_.texts[row.x_unit], "mm");
    EXPECT_EQ(view_.texts[row.z_unit], "mm");
    EXPECT_EQ(view_.texts[row.x_edit], "0");
    EXPECT_EQ(view_.texts[row.z_edit], "0");
    EXPECT_EQ(view_.max_length[row.x_edit], 9);
    EXPECT_EQ(view_.max_length[row.z_edit], 9);
  }
  EXPECT_TRUE(view_.checked.empty());
  EXPECT_EQ(dialog_.language().code(), "FR");
}

TEST_F(ToolManagementTest, MeasureShowsTheStoredValuesAndTheRadioTogglesTheRow) {
  dialog_.Open();
  view_.texts[10016] = "12.5";
  view_.texts[10031] = "3";
  view_.texts[10015] = "7";
  // Measuring does not take the edits first. The stored values are still 0, so 12.5 and 3 are
  // lost, and so is the 7 typed in another row. The row's radio is then ticked and its two edits
  // are disabled.
  dialog_.OnClicked(10004);  // measure tool 2
  EXPECT_EQ(view_.texts[10016], "0");
  EXPECT_EQ(view_.texts[10031], "0");
  EXPECT_EQ(view_.texts[10015], "0");  // rewritten from the values last taken
  EXPECT_EQ(view_.checked, std::set<int>{10012});
  EXPECT_EQ(view_.disabled, (std::set<int>{10016, 10031}));

  view_.texts[10015] = "7";
  // Unlike measuring, the radio takes the edits before showing them again, so the 7 survives this
  // time. Each click also flips the row between ticked with disabled edits and unticked with
  // enabled ones.
  dialog_.OnClicked(10012);
  EXPECT_TRUE(view_.checked.empty());
  EXPECT_TRUE(view_.disabled.empty());
  EXPECT_EQ(view_.texts[10015], "7");  // taken, then shown
  dialog_.OnClicked(10012);
  EXPECT_EQ(view_.checked, std::set<int>{10012});
  EXPECT_EQ(view_.disabled, (std::set<int>{10016, 10031}));

  dialog_.OnClicked(10008);  // change tool 2
  EXPECT_TRUE(view_.checked.empty());
  EXPECT_TRUE(view_.disabled.empty());
  EXPECT_TRUE(ui_.messages().empty());
}

// A comma becomes a point, a minus counts only as the first character, and the text is cut at the
// first character that does not fit. A lone "-" may stay while typing, though OK refuses it.
TEST_F(ToolManagementTest, GaugeEditsKeepANumberPrefix) {
  dialog_.Open();
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"1,5", "1.5"}, {"-2", "-2"},   {"3a", "3"},     {"1.2.3", "1.2"},
               {"4-5", "4"},   {"1,2,3", "1.2"}, {"-0.25", "-0.25"}, {"--1", "-"}};
  for (const auto& c : cases) {
    view_.caret_at_end.clear();
    view_.texts[10039] = c.typed;
    dialog_.OnGaugeChanged(10039);
    EXPECT_EQ(view_.texts[10039], c.kept) << c.typed;
    // The caret moves only when the text was changed, so typing a valid number is not disturbed.
    EXPECT_EQ(view_.caret_at_end.contains(10039), std::string(c.typed) != c.kept) << c.typed;
  }
}

TEST_F(ToolManagementTest, OkRefusesAnEditThatIsNotANumber) {
  dialog_.Open();
  view_.texts[10022] = "-";
  EXPECT_FALSE(dialog_.Ok());
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "Please enter a number.");
  EXPECT_EQ(view_.selected, 10022);

  // The radio toggles even when the values are refused, and the bad text is shown as it was.
  dialog_.OnClicked(10011);
  EXPECT_EQ(view_.checked, std::set<int>{10011});
  // The refused text was never taken, so the edit goes back to the value last taken, which is 0.
  EXPECT_EQ(view_.texts[10022], "0");

  view_.texts[10022] = "-1.5";
  EXPECT_TRUE(dialog_.Ok());
}

}  // namespace
}  // namespace kovrane::operation
