// Reading a machining file into memory in one piece, as loading and the listing walk it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovrane::files {

// Reads the whole file at `path` into *bytes. Returns 0; 217 when the file cannot be opened;
// 222 when it cannot be read to its end; 804 when there is not enough memory for it.
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);

}  // namespace kovrane::files
