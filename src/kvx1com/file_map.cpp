// The OP-code file map. Every ':' of the text opens one record (and is counted, whatever follows
// it); its header is the byte count (2 hexadecimal characters), the load address (4) and the
// record type (2). The board's address space is 20 bits wide: a record of any type other than
// data sets the upper address part (in units of 64 KiB) from its first data word, and a data
// record's address plus that upper part falls in one of the zones below.
//
// The checksum is not verified and the data bytes of data records are not read: only where a
// file loads matters here. A record that is cut short by the end of the text, or whose header
// or needed data characters are not hexadecimal, is skipped (it still counts as a record): one
// damaged line must neither read past the text nor hide the zones of the lines after it.
#include "kvx1com/file_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace kvx1com {
namespace {

constexpr std::uint32_t kAddressMask = 0xFFFFF;  // the board's 20 address lines

// The value of `digits` hexadecimal characters at `at`, or nothing when the text ends first or
// one of them is not hexadecimal.
std::optional<std::uint32_t> HexField(std::string_view text, std::size_t at, std::size_t digits) {
  if (at > text.size() || text.size() - at < digits) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The zone bit of a 20-bit address; 0 for the addresses outside every zone (0xF0000-0xF3FFF and
// everything below 0x80000). Two ranges share the bit 0x02.
std::uint32_t ZoneBit(std::uint32_t address) {
  if (address >= 0xF8000) return 0x02;
  if (address >= 0xF6000) return 0x04;
  if (address >= 0xF4000) return 0x08;
  if (address >= 0xF0000) return 0x00;
  if (address >= 0xE0000) return 0x02;
  if (address >= 0xC0000) return 0x10;
  if (address >= 0xA0000) return 0x20;
  if (address >= 0x80000) return 0x40;
  return 0x00;
}

}  // namespace

FileMap MapHexText(std::string_view text) {
  FileMap map;
  std::uint32_t upper = 0;  // 64 KiB units
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    ++map.records;
    const std::size_t at = colon + 1;
    const auto count = HexField(text, at, 2);
    const auto address = HexField(text, at + 2, 4);
    const auto type = HexField(text, at + 6, 2);
    if (!count || !address || !type || *count == 0) continue;
    if (*type != 0) {
      const auto value = HexField(text, at + 8, *count > 1 ? 4 : 2);
      if (value) upper = *value;
      continue;
    }
    map.zones |= ZoneBit((*address + upper * 0x10000) & kAddressMask);
  }
  return map;
}

std::string MapMessage(const FileMap& map) {
  char text[32];
  std::snprintf(text, sizeof text, "Map = %04X", static_cast<unsigned>(map.zones));
  return text;
}

std::string MapCaption(const FileMap& map) {
  char text[32];
  std::snprintf(text, sizeof text, " %d", map.records);
  return text;
}

int ReadHexFile(const std::string& path, std::string* text) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  close(fd);
  if (error != 0) text->clear();
  return error;
}

}  // namespace kvx1com
