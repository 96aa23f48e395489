// Tool selection: the stock file is read whole into memory (it is 3576 bytes at most) and its
// records decoded from there, so that a short file simply ends the records early.
#include "operation/tool_selection.h"

#include <array>
#include <fstream>
#include <utility>

#include "config/settings.h"
#include "files/tool_table.h"
#include "files/toolpath_drawing.h"
#include "kernel/kernel.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "tlx/format.h"

namespace kovrane::operation {
namespace {

using namespace tool_selection;

constexpr int kStringSelectATool = 533;
constexpr int kStringStockReadingFailed = 534;
constexpr int kStringInformation = 503;

// Offsets in a record.
constexpr std::size_t kNameBytes = 50;
constexpr std::size_t kProfileAt = 52;
constexpr std::size_t kPresentAt = 56;
constexpr std::size_t kDiameterAt = 60;
constexpr std::size_t kAngleOrRadiusAt = 64;
constexpr std::size_t kCuttingHeightAt = 68;
constexpr std::size_t kUsableHeightAt = 72;

// Lengths and angles are stored as whole hundredths, so a stored 1250 reads as 12.5.
constexpr double kHundredths = 0.01;

// Indexed by slot, four shades per hue, in the 0x00BBGGRR order: the first four are blues, and
// slot 5 is 0x8000, a green of 128.
constexpr std::array<std::uint32_t, kSlotCount> kSlotColours = {
    0x600000, 0x800000, 0xC00000, 0xFF0000, 0x6000,   0x8000,   0xC000,   0xFF00,   0x60,   0x80,
    0xC0,     0xFF,     0x606000, 0x808000, 0xC0C000, 0xFFFF00, 0x6060,   0x8080,   0xC0C0, 0xFFFF};

// The text brightness rule's threshold, on 30 R + 59 G + 11 B (a weight sum of 100).
constexpr int kLightFill = 12800;

// Assembles a little-endian value byte by byte, so neither the alignment of `bytes` nor the host's
// byte order matters: E8 03 00 00 gives 1000. The shifts are done unsigned so that a high top byte
// does not shift into a sign bit; the final cast brings negative values back. Four bytes must be
// readable.
std::int32_t Int32At(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) |
                                   static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

// `record` must point at a whole record, since the fields are read at fixed offsets without a
// length check; ReadToolsStock ensures this before calling.
StockTool ToolOf(int slot, const std::uint8_t* record) {
  StockTool tool;
  tool.slot = slot;
  // A name that fills its field has no terminating zero, so the scan also stops at kNameBytes.
  std::size_t length = 0;
  while (length < kNameBytes && record[length] != 0) ++length;
  tool.name.assign(reinterpret_cast<const char*>(record), length);
  tool.profile = Int32At(record + kProfileAt);
  tool.diameter_mm = Int32At(record + kDiameterAt) * kHundredths;
  tool.angle_or_radius = Int32At(record + kAngleOrRadiusAt) * kHundredths;
  tool.cutting_height_mm = Int32At(record + kCuttingHeightAt) * kHundredths;
  tool.max_usable_height_mm = Int32At(record + kUsableHeightAt) * kHundredths;
  tool.colour = SlotColour(slot);
  return tool;
}

// Gives the kernel the tool's shape (when its profile has one) and its colour under `number`.
void DefineInKernel(const StockTool& tool, int number) {
  // A definition carries its numbers in a byte: a tool number beyond one (none in a sound file)
  // would define another tool, and a profile beyond one could turn into a real profile.
  constexpr int kByteMax = 255;
  // Stands in for every profile outside the known range, so that 257, for instance, is not
  // narrowed to 1. The colour and dimensions are still passed on.
  constexpr std::uint8_t kNoProfile = 0xFF;
  if (number < 0 || number > kByteMax) return;
  tlx::ToolDefinition definition;
  definition.tool_number = static_cast<std::uint8_t>(number);
  definition.red = static_cast<std::uint8_t>(tool.colour & 0xFF);
  definition.green = static_cast<std::uint8_t>(tool.colour >> 8 & 0xFF);
  definition.blue = static_cast<std::uint8_t>(tool.colour >> 16 & 0xFF);
  definition.profile = tool.profile >= tlx::kProfileCylindrical &&
                               tool.profile <= tlx::kProfileCornerRadius
                           ? static_cast<std::uint8_t>(tool.profile)
                           : kNoProfile;
  definition.diameter_mm = static_cast<float>(tool.diameter_mm);
  definition.cutting_height_mm = static_cast<float>(tool.cutting_height_mm);
  definition.max_usable_height_mm = static_cast<float>(tool.max_usable_height_mm);
  definition.angle_or_radius = static_cast<float>(tool.angle_or_radius);
  files::DefineKernelTool(kernel::Global(), definition);
}

}  // namespace

// A slot outside the table gives black instead of reading past the array.
std::uint32_t SlotColour(int slot) {
  if (slot < 0 || slot >= kSlotCount) return kBlack;
  return kSlotColours[static_cast<std::size_t>(slot)];
}

// The catalogue is emptied first, so a failed opening leaves no tools from an earlier read. Absent
// records are skipped, so a catalogue index is not a slot number; each tool carries its own slot
// for that reason.
int ReadToolsStock(const std::string& path, std::vector<StockTool>* catalogue) {
  catalogue->clear();
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return kStockFileUnopened;
  std::array<std::uint8_t, kStockFileBytes> bytes{};
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::size_t read = static_cast<std::size_t>(file.gcount());
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const std::size_t at = kHeaderBytes + static_cast<std::size_t>(slot) * kRecordBytes;
    // Offsets only grow, so the first incomplete record ends the loop. With 400 bytes read, slot 0
    // ends at 232 and is kept, while slot 1 would end at 408 and is dropped.
    if (at + kRecordBytes > read) break;
    const std::uint8_t* record = bytes.data() + at;
    if (Int32At(record + kPresentAt) != 0) catalogue->push_back(ToolOf(slot, record));
  }
  return static_cast<int>(catalogue->size());
}

std::string ToolsStockPath() { return config::ReadText(config::settings::kOutPath); }

// The weighted sum runs from 0 to 25500. Full green gives 59 * 255 = 15045, hence black text; full
// red gives 7650, hence white.
std::uint32_t TextColourOn(std::uint32_t fill) {
  const int red = static_cast<int>(fill & 0xFF);
  const int green = static_cast<int>(fill >> 8 & 0xFF);
  const int blue = static_cast<int>(fill >> 16 & 0xFF);
  return 30 * red + 59 * green + 11 * blue > kLightFill ? kBlack : kWhite;
}

ItemLook ItemLookOf(int width, std::uint32_t colour, bool selected) {
  ItemLook look;
  // Multiplying before dividing keeps the fraction in integer arithmetic: a width of 200 splits at
  // 166, whereas 5 / 6 alone would be 0.
  look.split = width * 5 / 6;
  look.left_fill = selected ? kWhite : colour;
  look.right_fill = colour;
  // Follows the left fill, where the text lies, so a selected item has black text on white
  // whatever its slot colour.
  look.text = TextColourOn(look.left_fill);
  return look;
}

// Items are pushed in catalogue order, one per tool; Validate relies on this when it takes the
// list index as a catalogue index.
void ToolSelectionDialog::Open() {
  view_.SetRoughingTool(true);
  std::vector<ToolItem> items;
  items.reserve(catalogue_.size());
  for (const StockTool& tool : catalogue_) {
    items.push_back({number_from_choice_ ? std::to_string(tool.slot + 1) + " " + tool.name
                                         : tool.name,
                     tool.colour});
  }
  view_.SetItems(items);
  // Forgets the choice of an earlier opening.
  chosen_ = -1;
}

bool ToolSelectionDialog::Validate() {
  const int selected = view_.SelectedItem();
  // Covers both no selection (-1) and an index past the catalogue; chosen_ is left as it was.
  if (selected < 0 || selected >= static_cast<int>(catalogue_.size())) {
    shell::MessageBox(shell::LoadString(kStringSelectATool));
    return false;
  }
  chosen_ = selected;
  return true;
}

void SelectTool(const ToolDialogRunner& run_dialog, bool number_from_choice, int* tool_number) {
  files::ToolEntry entry;
  std::vector<StockTool> catalogue;
  // Below 1 takes in both an unopened file (-1) and one that holds no present tool (0).
  if (ReadToolsStock(ToolsStockPath(), &catalogue) < 1) {
    platform::Ui().ShowMessage(shell::LoadString(kStringStockReadingFailed),
                               shell::LoadString(kStringInformation),
                               platform::MessageButtons::kOk, platform::MessageIcon::kWarning);
  } else {
    // Closing the dialog without a choice leaves the entry as bare as a failed read does, but
    // without the message: the operator knows what they did.
    const int chosen = run_dialog ? run_dialog(catalogue, number_from_choice) : -1;
    // The index comes from the supplied runner, so both bounds are checked before it is used.
    if (chosen >= 0 && chosen < static_cast<int>(catalogue.size())) {
      const StockTool& tool = catalogue[static_cast<std::size_t>(chosen)];
      // Must come before DefineInKernel and the entry's number below, so that both use the new
      // number: slot 4 becomes tool 5. Otherwise the caller's number stands.
      if (number_from_choice) *tool_number = tool.slot + 1;
      entry.profile = tool.profile;
      entry.diameter_mm = static_cast<float>(tool.diameter_mm);
      entry.angle_or_radius = static_cast<float>(tool.angle_or_radius);
      entry.cutting_height_mm = static_cast<float>(tool.cutting_height_mm);
      entry.max_usable_height_mm = static_cast<float>(tool.max_usable_height_mm);
      entry.label = tool.name;
      DefineInKernel(tool, *tool_number);
    }
  }
  // Reached on every path, so the table gets an entry even when no tool was chosen; `tool_number`
  // must therefore hold a valid number on entry.
  entry.number = *tool_number;
  files::ProgramToolTable().Add(std::move(entry));
}

void InstallToolSelection(ToolDialogRunner run_dialog) {
  // The lambda owns the runner, which outlives this call; whatever the runner refers to must stay
  // alive for as long as a selection can be made.
  files::SetToolSelector([run_dialog = std::move(run_dialog)](bool number_from_choice,
                                                             int* tool_number) {
    SelectTool(run_dialog, number_from_choice, tool_number);
  });
}

}  // namespace kovrane::operation
