// For the tests of the tool selection: tools stock files in the CAM software's binary layout (a
// 56-byte header, 20 records of 176 bytes, little-endian) written byte by byte, so that a test
// checks the reader against the layout rather than against the reader's own constants; and the
// process's state a selection changes, set back between tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/registry_file.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "files/tool_table.h"
#include "kernel/kernel.h"

namespace kovrane::test {

struct StockRecord {
  int slot;
  std::string name;
  std::int32_t profile;
  std::int32_t diameter, angle_or_radius, cutting_height, usable_height;  // hundredths
  std::int32_t present = 1;
};

inline void PutInt32(std::string* bytes, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(bits >> (8 * i) & 0xFF);
}

// The whole 3576-byte file; slots without a record are empty (present 0) but not blank.
inline std::string StockFileBytes(const std::vector<StockRecord>& records) {
  std::string bytes(3576, '\0');
  PutInt32(&bytes, 0, 0x1234);
  bytes.replace(4, 9, "Catalogue");
  for (int slot = 0; slot < 20; ++slot) bytes.replace(56 + 176 * slot, 5, "empty");
  for (const StockRecord& record : records) {
    const std::size_t at = 56 + 176 * static_cast<std::size_t>(record.slot);
    bytes.replace(at, record.name.size() + 1, record.name + '\0');
    PutInt32(&bytes, at + 52, record.profile);
    PutInt32(&bytes, at + 56, record.present);
    PutInt32(&bytes, at + 60, record.diameter);
    PutInt32(&bytes, at + 64, record.angle_or_radius);
    PutInt32(&bytes, at + 68, record.cutting_height);
    PutInt32(&bytes, at + 72, record.usable_height);
  }
  return bytes;
}

// Points the CAM software's setting at `path` (the program itself only reads it).
inline int SetToolsStockPath(const std::string& path) {
  const config::Setting& setting = config::settings::kOutPath;
  config::RegistryValue value;
  value.name = std::string(setting.name);
  value.text = path;
  return config::WriteStoredValue(config::SectionKey(setting), value);
}

// A display kernel started afresh, an empty tool table and no selection installed.
inline void ResetToolSelectionState() {
  kernel::Global().endgraph();
  kernel::Global().initgraph(0, 0, 0, 20, "machine");
  files::ProgramToolTable().Clear();
  files::SetToolSelector(nullptr);
}

}  // namespace kovrane::test
