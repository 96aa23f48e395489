// The OP-code file map: which address zones of the KVX1 board an Intel HEX file's data records
// touch, as a bit set, and the number of records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx1com {

struct FileMap {
  std::uint32_t zones = 0;
  int records = 0;
};

FileMap MapHexText(std::string_view text);
// "Map = 0012" and " 3": the message and its caption.
std::string MapMessage(const FileMap& map);
std::string MapCaption(const FileMap& map);

// The whole file as bytes. Returns 0 or an errno value (a folder gives EISDIR).
int ReadHexFile(const std::string& path, std::string* text);

}  // namespace kvx1com
