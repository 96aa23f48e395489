// Tool selection for the simulation (dialog 321): when a machining file uses a tool without
// giving its shape, the operator may pick one from the tools stock file, the small binary
// catalogue of up to 20 tools that the CAM software keeps. The choice only changes what the
// simulation draws: it fills the program's tool table entry and gives the display kernel the
// tool's shape and colour; the toolpath itself is never touched.
//
// The stock file is read afresh at each selection (it belongs to another program, which may have
// changed it). The dialog's behaviour and the way its items are drawn are here; the window
// (src/gui) implements ToolSelectionView, paints the items with ItemLookOf, and is handed to the
// selection as a ToolDialogRunner, so that tests can choose without a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovrane::operation {

namespace tool_selection {

// The numbers of dialog 321's controls.
inline constexpr int kValidate = 1;
inline constexpr int kCancel = 2;          // hidden
inline constexpr int kRoughingTool = 1211;  // radio "Roughing tool", checked, with bitmap 324
inline constexpr int kToolList = 1216;     // the owner-drawn list of the catalogue
inline constexpr int kPrevious = 1217;     // hidden

// The stock file's layout: a 56-byte header, then 20 records of 176 bytes.
inline constexpr int kSlotCount = 20;
inline constexpr std::size_t kHeaderBytes = 56;
inline constexpr std::size_t kRecordBytes = 176;
inline constexpr std::size_t kStockFileBytes = kHeaderBytes + kSlotCount * kRecordBytes;  // 3576

// What reading the stock file gives when it cannot be opened.
inline constexpr int kStockFileUnopened = -1;

}  // namespace tool_selection

// Colours are 0x00BBGGRR: red in bits 0 to 7.
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;

// One present record of the stock file.
struct StockTool {
  int slot = 0;  // 0 to 19, its place in the file
  std::string name;
  int profile = 0;  // the profiles of tool definitions (0 to 5); others have no shape
  double diameter_mm = 0;
  double angle_or_radius = 0;  // degrees (conical profiles) or corner radius, mm
  double cutting_height_mm = 0;
  double max_usable_height_mm = 0;
  std::uint32_t colour = 0;  // SlotColour(slot)
};

// The display colour of a slot: five hues in turn, four shades of each from dark to full.
std::uint32_t SlotColour(int slot);

// Reads the stock file at `path` into *catalogue (its present records, in file order). Returns
// their number, or kStockFileUnopened. A short file gives only the records it holds whole.
int ReadToolsStock(const std::string& path, std::vector<StockTool>* catalogue);

// Where the stock file is: the CAM software's setting, empty when it has none.
std::string ToolsStockPath();

// How an item of the list is drawn in a rectangle `width` pixels wide: the left part up to
// `split` and the right part each filled and framed as raised, the text in the left part.
struct ItemLook {
  int split = 0;
  std::uint32_t left_fill = 0;
  std::uint32_t right_fill = 0;
  std::uint32_t text = 0;
};
ItemLook ItemLookOf(int width, std::uint32_t colour, bool selected);
// Black on a light fill (30 R + 59 G + 11 B above 12800), white on a dark one.
std::uint32_t TextColourOn(std::uint32_t fill);

// The window's side: one list item per catalogue entry. Texts are UTF-8.
struct ToolItem {
  std::string text;
  std::uint32_t colour = 0;
};

class ToolSelectionView {
 public:
  virtual ~ToolSelectionView() = default;
  virtual void SetRoughingTool(bool checked) = 0;
  // Fills the list, with no item selected.
  virtual void SetItems(const std::vector<ToolItem>& items) = 0;
  // The selected item's index, -1 when none.
  virtual int SelectedItem() const = 0;
};

class ToolSelectionDialog {
 public:
  // `number_from_choice`: the items show their slot number too, since choosing one also chooses
  // the tool's number.
  ToolSelectionDialog(ToolSelectionView& view, const std::vector<StockTool>& catalogue,
                      bool number_from_choice)
      : view_(view), catalogue_(catalogue), number_from_choice_(number_from_choice) {}

  void Open();
  // "Validate": true when an item is selected (the dialog may close; chosen() is that item),
  // else string 533 is shown and the dialog stays.
  bool Validate();
  // The catalogue index validated, -1 until then.
  int chosen() const { return chosen_; }

 private:
  ToolSelectionView& view_;
  const std::vector<StockTool>& catalogue_;
  const bool number_from_choice_;
  int chosen_ = -1;
};

// Runs the dialog modally over the catalogue; returns the catalogue index validated, or -1 when
// the dialog was closed without a choice.
using ToolDialogRunner =
    std::function<int(const std::vector<StockTool>& catalogue, bool number_from_choice)>;

// One selection: reads the stock file, runs the dialog, and appends the program's tool table
// entry for *tool_number (replaced by the chosen slot + 1 with `number_from_choice`), filled from
// the choice, whose shape and colour the display kernel then gets. Without a catalogue (string
// 534) or a choice the entry carries only the number.
void SelectTool(const ToolDialogRunner& run_dialog, bool number_from_choice, int* tool_number);

// Makes SelectTool with `run_dialog` the selection the loading of files offers.
void InstallToolSelection(ToolDialogRunner run_dialog);

}  // namespace kovrane::operation
