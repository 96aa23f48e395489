// The packet table: the KVX1 packets a conversion produced, numbered from 1, each with the TLX
// record that produced it and the cumulative time at its end. The conversion fills it on the
// host's thread before streaming starts; the streamer and the run-info query only read it.
#pragma once

#include <cstdint>
#include <vector>

namespace kvx1com {

inline constexpr int kPacketBytes = 50;
inline constexpr int kInitialPacketRoom = 255;

struct PacketEntry {
  std::int32_t record = 0;  // 1-based number of the TLX record that produced it
  std::int32_t offset = 0;  // byte offset of that record from the start of the TLX data
  std::int32_t time = 0;    // cumulative duration up to and including this packet, ms
  std::int32_t moves = 0;   // move records (opcodes 0 and 1) read when it was produced
  std::int32_t length = 0;  // packet bytes, 4, 5, 22 or 31
  std::uint8_t bytes[kPacketBytes] = {};
};

struct PacketTable {
  std::vector<PacketEntry> entries;  // entries[0] unused; room = entries.size() - 1
  int count = 0;                     // packets of the last conversion

  int room() const { return entries.empty() ? 0 : static_cast<int>(entries.size()) - 1; }
  const PacketEntry& at(int number) const { return entries[static_cast<std::size_t>(number)]; }
  // Empties the table with room for `packets` packets.
  void Reset(int packets) {
    entries.assign(static_cast<std::size_t>(packets) + 1, PacketEntry{});
    count = 0;
  }
};

// The library's one table (room for 255 packets after loading).
PacketTable& Packets();

}  // namespace kvx1com
