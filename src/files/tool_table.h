// The program's tool table: the tools the loaded file uses, with their shapes when the file (or
// the operator, choosing from the tools stock file) gave them. Emptied at each load and by Stop
// machining; the main view and the tool changer look tools up in it by number.
//
// Selecting a tool for the simulation is offered by whoever can ask the operator (the program
// installs it; kovrane-cli and tests may not): without a selector, a selection only appends the
// tool's number.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tlx/format.h"

namespace kovrane::files {

inline constexpr int kToolTableCapacity = 20;

struct ToolEntry {
  int number = -1;
  int colour = 0;  // 0x00BBGGRR; the one field a selection leaves untouched
  int profile = -1;  // -1: no shape known
  float diameter_mm = 0;
  float angle_or_radius = 0;
  float cutting_height_mm = 0;
  float max_usable_height_mm = 0;
  std::string label;  // at most 51 characters
  bool machined = true;  // the operator may leave a tool's frames out of the run
};

class ToolTable {
 public:
  bool full() const { return static_cast<int>(entries_.size()) >= kToolTableCapacity; }
  int count() const { return static_cast<int>(entries_.size()); }
  const std::vector<ToolEntry>& entries() const { return entries_; }
  const ToolEntry* Find(int number) const;
  // Appends the entry (its label cut to 51 characters); false when the table is full.
  bool Add(ToolEntry entry);
  void Clear() { entries_.clear(); }

 private:
  std::vector<ToolEntry> entries_;
};

// The program's one table.
ToolTable& ProgramToolTable();
// The label of `tool` in the loaded file's table; empty when the table has no entry for it.
std::string ProgramToolName(int tool);
// The run's look-up of a tool (RunJob::find_tool): false when the table has no entry for it.
bool FindProgramTool(int tool, std::string* name, bool* machined);

// The entry of a tool definition (command 100).
ToolEntry EntryOf(const tlx::ToolDefinition& tool);

// Selection for the simulation: with `number_from_choice`, the chosen tool's number replaces
// *tool_number. Appends one entry to the program's table (the caller checked it is not full) and,
// when a tool was chosen, gives the kernel its shape and colour.
using ToolSelector = std::function<void(bool number_from_choice, int* tool_number)>;
void SetToolSelector(ToolSelector selector);
void SelectTool(bool number_from_choice, int* tool_number);

}  // namespace kovrane::files
