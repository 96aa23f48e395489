// The program's tool table and the selection hook.

#include "files/tool_table.h"

#include <utility>

namespace kovrane::files {
namespace {

// Counted in bytes of the std::string, so an accented UTF-8 letter uses two of the 51.
constexpr std::size_t kLabelLength = 51;

ToolSelector& Selector() {
  static ToolSelector selector;
  return selector;
}

}  // namespace

// Add does not look for duplicates, so when a number occurs twice the entry added first is the one
// found. The pointer leads into the vector and is good only until the next Add or Clear.
const ToolEntry* ToolTable::Find(int number) const {
  for (const ToolEntry& entry : entries_) {
    if (entry.number == number) return &entry;
  }
  return nullptr;
}

bool ToolTable::Add(ToolEntry entry) {
  if (full()) return false;
  if (entry.label.size() > kLabelLength) entry.label.resize(kLabelLength);
  entries_.push_back(std::move(entry));
  return true;
}

ToolTable& ProgramToolTable() {
  static ToolTable table;
  return table;
}

std::string ProgramToolName(int tool) {
  const ToolEntry* entry = ProgramToolTable().Find(tool);
  return entry ? entry->label : std::string();
}

// On a miss *name and *machined keep what the caller had in them.
bool FindProgramTool(int tool, std::string* name, bool* machined) {
  const ToolEntry* entry = ProgramToolTable().Find(tool);
  if (entry == nullptr) return false;
  *name = entry->label;
  *machined = entry->machined;
  return true;
}

ToolEntry EntryOf(const tlx::ToolDefinition& tool) {
  ToolEntry entry;
  entry.number = tool.tool_number;
  // Red goes in the low byte: red 255, green 128, blue 0 gives 0x000080FF.
  entry.colour = tool.red | tool.green << 8 | tool.blue << 16;
  entry.profile = tool.profile;
  entry.diameter_mm = tool.diameter_mm;
  entry.angle_or_radius = tool.angle_or_radius;
  entry.cutting_height_mm = tool.cutting_height_mm;
  entry.max_usable_height_mm = tool.max_usable_height_mm;
  entry.label = std::string(tool.label);
  return entry;
}

void SetToolSelector(ToolSelector selector) { Selector() = std::move(selector); }

void SelectTool(bool number_from_choice, int* tool_number) {
  if (Selector()) {
    Selector()(number_from_choice, tool_number);
    return;
  }
  // Without a selector number_from_choice has no effect: *tool_number stays as it is and the entry
  // keeps profile -1, no shape known.
  ToolEntry entry;
  entry.number = *tool_number;
  ProgramToolTable().Add(entry);
}

}  // namespace kovrane::files
