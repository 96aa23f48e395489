// The TLX converter: turns a TLX program held in memory into the KVX1 board's motion packets
// (accelerate, cruise and decelerate segments, arcs, waits, output changes), computing the
// velocity profile of every move itself, and stores them in the packet table for the streamer.
// Also the pre-count that sizes the table for a program and the text dump of a program.
//
// The library reads the TLX layout with its own differences: command 9 is the code followed
// directly by an axis block, only X, Y, Z (moves) and X, Y, Z, R, I, J, K (arcs) are used, I
// and J are the absolute arc centre, and the commands 16, 18, 19, 20, 201, 252, 253 and 254 are
// not in its table: they end the walk like any undefined code. Moves carrying further fields
// (A, B, U ...) are sized by their whole axis block and those fields ignored.
//
// Every walk reads `size` bytes at most. Hosts without a length go through ProgramExtent(),
// which finds where the walk will stop by reading only the bytes the walk reads anyway.
//
// Runs on the host's thread; the packet table is not locked (the streamer must not be running).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvx1com/kvx1com.h"

namespace kvx1com {

// Results beyond a packet count (see kvx1com.h).
inline constexpr std::int32_t kErrPacketTableFull = KVX1COM_ERR_PACKET_TABLE_FULL;
inline constexpr std::int32_t kErrOutOfMemory = KVX1COM_ERR_OUT_OF_MEMORY;

// How a walk over the records ended.
enum class WalkEnd {
  kEndRecord,     // command 8 read
  kDataEnd,       // every byte used, no command 8 (a program ends at its last byte)
  kToolChange,    // command 7 read with the stop flag set
  kUnknownCode,   // a code outside the library's table: "Commande TLX inatendue:"
  kTruncated,     // a record cut off by the end of the data: "Truncated TLX record"
  kMaskFields,    // a second mask byte with bit 7 set
  kTableFull,     // the packet table could take no more packets
};

// What a conversion did, for the statistics and for tests.
struct ConversionSummary {
  std::int32_t result = 0;         // what vq_TlxRead returns
  WalkEnd end = WalkEnd::kDataEnd;
  std::size_t end_offset = 0;      // byte offset of the record that ended the walk
  std::int32_t records = 0;        // records read, the last one included
  std::int32_t moves = 0;          // records with opcode 0 or 1
  std::int32_t packets = 0;        // packets produced (stored)
  std::int32_t total_time_ms = 0;  // cumulative duration of the packets
  std::int32_t feed_rises = 0;     // feed changes upwards (opcodes 5, 14, 15)
  std::int32_t feed_falls = 0;
  double path_length_mm = 0;
  std::int64_t elapsed_ms = 0;
  std::array<std::int32_t, 256> per_opcode{};  // records read, by opcode
};

// Finds the byte count of the program at `data` as the walk with these stop rules sees it: up
// to and including command 8, the first code outside the library's table (its code byte), or
// with the flag command 7. Reads only code, mask and length bytes, each of which the walk
// reads too, and never more than INT32_MAX bytes. The data must hold one of those records: a
// program without one is read past its end (the contract of the exports without a length).
std::size_t ProgramExtent(const std::uint8_t* data, bool stop_at_tool_change);

// Converts `size` bytes at `data` into Packets() (count reset, room kept). Returns the packet
// count, or kErrPacketTableFull when the table could not take every packet (the conversion
// stopped at its capacity; the table then offers nothing to stream, see kvx1com.h). Shows the
// format and geometry messages, writes the debug logs and the statistics the debug map asks
// for, and sets the run information. Never throws (kErrOutOfMemory).
std::int32_t ConvertTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change,
                        ConversionSummary* summary = nullptr);

// An upper bound of the packets the program needs, with the same stop rules.
std::int64_t PrecountPackets(const std::uint8_t* data, std::size_t size,
                             bool stop_at_tool_change);

// Pre-count, table replaced by one with room for the count plus one, then ConvertTlx.
// kErrOutOfMemory, with the table back at its loading size, when that table cannot be had.
std::int32_t PrecompileTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change,
                           ConversionSummary* summary = nullptr);

// Writes the text dump "tlxdbg.log" in the log folder, beeps, and returns its milliseconds.
std::int32_t DumpTlx(const std::uint8_t* data, std::size_t size, bool stop_at_tool_change);

// The text of the statistics message box (debug bits 1, 2, 4, 8).
std::string StatisticsText(const ConversionSummary& summary);

// Packets acknowledged by the board so far: -1 after a conversion, 0 when streaming starts,
// then advanced by the streamer, its only writer while it runs.
std::atomic<std::int32_t>& PacketsSentCounter();

}  // namespace kvx1com
