// The tool selection through real parts: stock files on disk found through the settings store,
// the program's tool table, the process's display kernel and the scripted UI port. The dialog
// runs over a fake view that stands for the operator.
#include "operation/tool_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/tool_table.h"
#include "kernel/kernel.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"
#include "support/tools_stock_file.h"

namespace kovrane::operation {
namespace {

using tool_selection::kStockFileUnopened;

// Slots 2 and 7 present: a flat cutter and a ball-nose one, in hundredths.
const std::vector<test::StockRecord> kTwoTools = {
    {2, "Flat 6", 0, 600, 0, 2000, 3500},
    {7, "Ball 4", 2, 400, 0, 1500, 3000},
};

class FakeView : public ToolSelectionView {
 public:
  void SetRoughingTool(bool checked) override { roughing = checked; }
  void SetItems(const std::vector<ToolItem>& new_items) override {
    items = new_items;
    // New items drop the selection, so a test has to pick its item after Open, as the operator
    // would.
    selected = -1;
  }
  int SelectedItem() const override { return selected; }

  bool roughing = false;
  std::vector<ToolItem> items;
  int selected = -1;
};

class ToolSelectionTest : public test::StoreTest {
 protected:
  // The tool table and the display kernel belong to the process, not to the fixture. They are
  // reset before each test and again after it, so that entries from one test never reach the next
  // or a test of another fixture.
  void SetUp() override {
    StoreTest::SetUp();
    test::ResetToolSelectionState();
  }
  void TearDown() override {
    test::ResetToolSelectionState();
    StoreTest::TearDown();
  }

  // Writes the stock file and points the settings store at it, so both ways in work: SelectTool
  // finds it through the settings, and ReadToolsStock can be given the returned path. Each call
  // replaces the previous file.
  std::string WriteStock(const std::string& bytes) {
    const std::string path = temp_.File("outils.stk");
    test::WriteFileBytes(path, bytes);
    EXPECT_EQ(test::SetToolsStockPath(path), 0);
    return path;
  }

  // The operator: sees the items the dialog shows, then picks `item` (-1: closes the window).
  ToolDialogRunner Operator(int item) {
    // The runner holds a pointer to the fixture, so it must not be called once the test is over.
    // It counts its runs in dialogs_, which lets a test prove that no dialog was opened.
    return [this, item](const std::vector<StockTool>& catalogue, bool number_from_choice) {
      ++dialogs_;
      FakeView view;
      ToolSelectionDialog dialog(view, catalogue, number_from_choice);
      dialog.Open();
      // Copied into the fixture because the view ends with this call, while the tests check the
      // items afterwards.
      shown_ = view.items;
      // Closing returns -1 without going through Validate, so no message about a missing selection
      // appears.
      if (item < 0) return -1;
      view.selected = item;
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
      // used in a function that returns one.
      EXPECT_TRUE(dialog.Validate());
      return dialog.chosen();
    };
  }

  // The palette index of the colour named `name`, -1 when the kernel has none.
  static int PaletteColour(const std::string& name) {
    const kernel::Palette& palette = kernel::Global().palette();
    for (int i = 0; i < palette.colour_count(); ++i) {
      if (palette.colour(i).name == name) return i;
    }
    return -1;
  }

  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_ui_{ui_};
  int dialogs_ = 0;
  std::vector<ToolItem> shown_;
};

TEST_F(ToolSelectionTest, ReadsThePresentRecordsWithTheirSlotColours) {
  std::vector<StockTool> catalogue;
  ASSERT_EQ(ReadToolsStock(WriteStock(test::StockFileBytes(kTwoTools)), &catalogue), 2);
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].slot, 2);
  EXPECT_EQ(catalogue[0].name, "Flat 6");
  EXPECT_EQ(catalogue[0].profile, 0);
  // Lengths are stored in hundredths of a millimetre: 600 becomes 6.0, and the 2000 and 3500 below
  // it become 20.0 and 35.0.
  EXPECT_DOUBLE_EQ(catalogue[0].diameter_mm, 6.0);
  EXPECT_DOUBLE_EQ(catalogue[0].cutting_height_mm, 20.0);
  EXPECT_DOUBLE_EQ(catalogue[0].max_usable_height_mm, 35.0);
  // The record holds no colour; it follows from the slot. The low byte is red, then green, then
  // blue, so this is a blue of 0xC0.
  EXPECT_EQ(catalogue[0].colour, 0xC00000u);
  EXPECT_EQ(catalogue[1].slot, 7);
  EXPECT_EQ(catalogue[1].name, "Ball 4");
  EXPECT_EQ(catalogue[1].profile, 2);
  EXPECT_DOUBLE_EQ(catalogue[1].diameter_mm, 4.0);
  EXPECT_EQ(catalogue[1].colour, 0xFF00u);
}

TEST_F(ToolSelectionTest, OnlyRecordsReadWholeCount) {
  const std::string whole = test::StockFileBytes(kTwoTools);
  // A 56-byte header is followed by records of 176 bytes counted from slot 0, so slot 7 ends after
  // eight of them, at byte 1464.
  const std::size_t slot7_end = 56 + 176 * 8;
  const struct {
    std::size_t length;
    int entries;
  } cases[] = {
      {whole.size(), 2},
      {slot7_end, 2},      // the file ends with the last record it has
      {slot7_end - 1, 1},  // slot 7 cut by one byte: dropped
      {56 + 176 * 3, 1},
      {56 + 176 * 3 - 100, 0},  // slot 2 cut before its values
      {40, 0},                  // not even the header
      {0, 0},
  };
  for (const auto& c : cases) {
    std::vector<StockTool> catalogue;
    EXPECT_EQ(ReadToolsStock(WriteStock(whole.substr(0, c.length)), &catalogue), c.entries)
        << c.length;
    EXPECT_EQ(catalogue.size(), static_cast<std::size_t>(c.entries)) << c.length;
  }
  std::vector<StockTool> catalogue;
  // A file that cannot be opened gives its own code, whereas an empty file that does exist gives 0
  // entries, as the last case above shows.
  EXPECT_EQ(ReadToolsStock(temp_.File("absent.stk"), &catalogue), kStockFileUnopened);
  EXPECT_EQ(ReadToolsStock("", &catalogue), kStockFileUnopened);
}

TEST_F(ToolSelectionTest, ChoosingTheSecondToolForAFileWithoutToolsMakesItToolEight) {
  WriteStock(test::StockFileBytes(kTwoTools));
  // The runner is installed once and files::SelectTool then reaches it without being given a
  // dialog; the other tests pass theirs to SelectTool directly.
  InstallToolSelection(Operator(1));
  int tool_number = 0;
  files::SelectTool(/*number_from_choice=*/true, &tool_number);  // through the loading's hook

  EXPECT_EQ(dialogs_, 1);
  ASSERT_EQ(shown_.size(), 2u);
  // The operator sees the slot plus one, since slots count from 0 and tool numbers from 1: slot 2
  // is shown as 3, and choosing slot 7 makes tool 8.
  EXPECT_EQ(shown_[0].text, "3 Flat 6");
  EXPECT_EQ(shown_[0].colour, 0xC00000u);
  EXPECT_EQ(shown_[1].text, "8 Ball 4");
  EXPECT_EQ(shown_[1].colour, 0xFF00u);
  EXPECT_EQ(tool_number, 8);

  ASSERT_EQ(files::ProgramToolTable().count(), 1);
  const files::ToolEntry& entry = files::ProgramToolTable().entries()[0];
  EXPECT_EQ(entry.number, 8);
  EXPECT_EQ(entry.colour, 0);  // left alone by a selection
  EXPECT_EQ(entry.label, "Ball 4");
  EXPECT_FLOAT_EQ(entry.diameter_mm, 4.0f);
  EXPECT_FLOAT_EQ(entry.angle_or_radius, 0.0f);
  EXPECT_FLOAT_EQ(entry.cutting_height_mm, 15.0f);
  EXPECT_FLOAT_EQ(entry.max_usable_height_mm, 30.0f);

  // Hemispherical: a cutter whose corner radius is half its diameter, drawn in pure green.
  const kernel::ToolSlot* tool = kernel::Global().FindTool(8);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->kind, kernel::kToolCutter);
  EXPECT_DOUBLE_EQ(tool->values[0], 4.0);
  EXPECT_DOUBLE_EQ(tool->values[1], 2.0);
  // The tool refers to its colour by palette index, so a negative one must stop the test before it
  // is used to look the colour up.
  ASSERT_GE(tool->colour, 0);
  const kernel::Palette::Colour& colour = kernel::Global().palette().colour(tool->colour);
  EXPECT_EQ(colour.name, "#00ff00");
  EXPECT_EQ(colour.red, 0);
  EXPECT_EQ(colour.green, 255);
  EXPECT_EQ(colour.blue, 0);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(ToolSelectionTest, AProfileWithoutShapeFillsTheEntryAndSetsOnlyTheColour) {
  // Slot 12 (0x606000: blue and green 0x60) with profile 9, for tool 5 named by the file.
  WriteStock(test::StockFileBytes({{12, "Engraver", 9, 300, 4500, 500, 1000}}));
  int tool_number = 5;
  SelectTool(Operator(0), /*number_from_choice=*/false, &tool_number);

  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "Engraver");  // the number is not the operator's to choose
  EXPECT_EQ(tool_number, 5);
  ASSERT_EQ(files::ProgramToolTable().count(), 1);
  const files::ToolEntry& entry = files::ProgramToolTable().entries()[0];
  EXPECT_EQ(entry.number, 5);
  EXPECT_EQ(entry.label, "Engraver");
  EXPECT_FLOAT_EQ(entry.diameter_mm, 3.0f);
  EXPECT_FLOAT_EQ(entry.angle_or_radius, 45.0f);
  EXPECT_FLOAT_EQ(entry.cutting_height_mm, 5.0f);
  EXPECT_FLOAT_EQ(entry.max_usable_height_mm, 10.0f);
  EXPECT_EQ(kernel::Global().FindTool(5), nullptr);
  // The colour is added to the palette even though no tool was created. Palette names put red
  // first, so 0x606000, with blue in its high byte, becomes #006060.
  EXPECT_GE(PaletteColour("#006060"), 0);
}

TEST_F(ToolSelectionTest, WithoutACatalogueTheEntryCarriesOnlyTheNumber) {
  // The last case keeps 400 bytes, while slot 2 starts at 56 + 2 * 176 = 408, so the file opens
  // but yields no record. All three causes must end in the same message and the same bare entry.
  const struct {
    const char* name;
    bool write_file;
    std::string bytes;
  } cases[] = {
      {"no file", false, ""},
      {"no present record", true, test::StockFileBytes({})},
      {"too short for a record", true, test::StockFileBytes(kTwoTools).substr(0, 400)},
  };
  for (const auto& c : cases) {
    // Without this the table would still hold the entry of the case before, and the count of 1
    // below would fail.
    test::ResetToolSelectionState();
    if (c.write_file) {
      WriteStock(c.bytes);
    } else {
      ASSERT_EQ(test::SetToolsStockPath(temp_.File("absent.stk")), 0);
    }
    // The port is shared by all cases and keeps its messages, so each case compares with the
    // number it started from.
    const std::size_t shown_before = ui_.messages().size();
    int tool_number = 3;
    SelectTool(Operator(0), /*number_from_choice=*/true, &tool_number);

    EXPECT_EQ(dialogs_, 0) << c.name;
    const std::vector<platform::ScriptedUiPort::Shown> messages = ui_.messages();
    ASSERT_EQ(messages.size(), shown_before + 1) << c.name;
    EXPECT_EQ(messages.back().text, "Tools stock file reading failed!") << c.name;
    EXPECT_EQ(messages.back().caption, "Information.") << c.name;
    EXPECT_EQ(messages.back().icon, platform::MessageIcon::kWarning) << c.name;
    EXPECT_EQ(tool_number, 3) << c.name;
    ASSERT_EQ(files::ProgramToolTable().count(), 1) << c.name;
    const files::ToolEntry& entry = files::ProgramToolTable().entries()[0];
    EXPECT_EQ(entry.number, 3) << c.name;
    EXPECT_EQ(entry.label, "") << c.name;
    EXPECT_EQ(entry.diameter_mm, 0.0f) << c.name;
    EXPECT_EQ(kernel::Global().FindTool(3), nullptr) << c.name;
  }
}

// Closing is the operator's decision and not a failure, so it brings no message. The table still
// gains an entry for the number passed in, without a label, and the kernel gets no tool.
TEST_F(ToolSelectionTest, ClosingTheDialogWithoutAChoiceTakesNoTool) {
  WriteStock(test::StockFileBytes(kTwoTools));
  int tool_number = 4;
  SelectTool(Operator(-1), /*number_from_choice=*/true, &tool_number);
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(tool_number, 4);
  ASSERT_EQ(files::ProgramToolTable().count(), 1);
  EXPECT_EQ(files::ProgramToolTable().entries()[0].number, 4);
  EXPECT_EQ(files::ProgramToolTable().entries()[0].label, "");
  EXPECT_EQ(kernel::Global().FindTool(4), nullptr);
  EXPECT_EQ(kernel::Global().FindTool(8), nullptr);
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(ToolSelectionTest, ValidateWithoutASelectionAsksForOneAndStays) {
  std::vector<StockTool> catalogue;
  ASSERT_EQ(ReadToolsStock(WriteStock(test::StockFileBytes(kTwoTools)), &catalogue), 2);
  FakeView view;
  ToolSelectionDialog dialog(view, catalogue, true);
  dialog.Open();
  EXPECT_TRUE(view.roughing);
  EXPECT_EQ(view.selected, -1);

  // A false result leaves the dialog open with nothing chosen, and the same dialog accepts a
  // selection made afterwards.
  EXPECT_FALSE(dialog.Validate());
  EXPECT_EQ(dialog.chosen(), -1);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "Please, select a tool.");

  view.selected = 0;
  EXPECT_TRUE(dialog.Validate());
  // chosen() is the item's index in the catalogue, here 0, and not the tool number, which would be
  // 3.
  EXPECT_EQ(dialog.chosen(), 0);
  EXPECT_EQ(ui_.messages().size(), 1u);
}

// The text is black only when 30 R + 59 G + 11 B is above 12800. For 0x14C81A that is 30 * 26 + 59
// * 200 + 11 * 20 = 12800, so it stays white; one more step of blue adds 11 and turns it black.
TEST_F(ToolSelectionTest, ItemsAreSplitAtFiveSixthsWithTheTextReadableOnTheirFill) {
  const struct {
    std::uint32_t colour;
    std::uint32_t text;
  } fills[] = {
      {0xFFFF00, kBlack},  // blue and green at full
      {0x600000, kWhite},  // dark blue
      {0xFF00, kBlack},
      {0xFF, kWhite},      // full red weighs little
      {0x14C81A, kWhite},  // 30 R + 59 G + 11 B = 12800 exactly
      {0x15C81A, kBlack},  // 12811
  };
  for (const auto& fill : fills) {
    EXPECT_EQ(TextColourOn(fill.colour), fill.text) << std::hex << fill.colour;
    const ItemLook look = ItemLookOf(300, fill.colour, /*selected=*/false);
    EXPECT_EQ(look.split, 250);
    EXPECT_EQ(look.left_fill, fill.colour);
    EXPECT_EQ(look.right_fill, fill.colour);
    EXPECT_EQ(look.text, fill.text) << std::hex << fill.colour;
  }
  // 301 * 5 / 6 is 250.83 and is cut to 250, not rounded. Selecting turns the left part white with
  // black text whatever the tool's colour, while the right part keeps that colour so the tool can
  // still be recognised.
  const ItemLook selected = ItemLookOf(301, 0x600000, /*selected=*/true);
  EXPECT_EQ(selected.split, 250);
  EXPECT_EQ(selected.left_fill, kWhite);
  EXPECT_EQ(selected.right_fill, 0x600000u);
  EXPECT_EQ(selected.text, kBlack);
}

}  // namespace
}  // namespace kovrane::operation
