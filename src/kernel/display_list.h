// The display list's storage: per channel, the tables of files, links and records. Each table
// grows by a fixed step of entries and is only appended to until the channel is cleared; the
// steps are blocks that never move, so growing never copies what is already stored and a
// record's index stays valid for the life of the list.
//
// A link's records are always the last ones appended while it was the newest link, so they are
// contiguous: a link keeps only the index of its first record, and its count is where the next
// link starts; the current link, the one putrec adds to, is always the newest. Links chain in
// the order they were made, and the file and level of the links are kept as runs (they change
// rarely): a move costs one 16-byte record and one 12-byte link.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kovrane::kernel {

// Record types.
inline constexpr std::int16_t kRecordStateChange = 1;  // x: the quantity's identifier, z: its value
inline constexpr std::int16_t kRecordStartPoint = 2;
inline constexpr std::int16_t kRecordRapid = 3;
inline constexpr std::int16_t kRecordFeed = 5;
inline constexpr std::int16_t kRecordClockwiseArc = 6;
inline constexpr std::int16_t kRecordCounterClockwiseArc = 7;
inline constexpr std::int16_t kRecordRapidOther = 259;
inline constexpr std::int16_t kRecordFeedOther = 261;

struct Record {
  std::int16_t type = 0;
  std::int16_t colour = 0;
  float x = 0, y = 0, z = 0;
};
static_assert(sizeof(Record) == 16);

struct Link {
  std::int32_t first_record = 0;
  std::int32_t value = 0;  // the caller's block number
  float length_mm = 0;
};
static_assert(sizeof(Link) == 12);

struct FileEntry {
  int kind = 0;
  std::string name;
};

// Entries in blocks of `Step`; Append fails (returns false) when a block cannot be had or the
// table would pass its limit, leaving what is stored untouched.
template <typename T, std::size_t Step>
class GrowingTable {
 public:
  static constexpr std::size_t kStep = Step;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return blocks_.size() * Step; }
  T& operator[](std::size_t i) { return blocks_[i / Step][i % Step]; }
  const T& operator[](std::size_t i) const { return blocks_[i / Step][i % Step]; }

  bool Append(const T& value) {
    if (size_ == capacity()) {
      if (capacity() + Step > limit_) return false;
      std::unique_ptr<T[]> block(new (std::nothrow) T[Step]);
      if (!block) return false;
      blocks_.push_back(std::move(block));
    }
    (*this)[size_++] = value;
    return true;
  }
  void Clear() {
    blocks_.clear();
    size_ = 0;
  }
  // The most entries the table may hold (rounded down to whole blocks); for callers that bound
  // the list's memory, and for tests of a table that cannot grow.
  void set_limit(std::size_t limit) { limit_ = limit; }
  std::size_t limit() const { return limit_; }
  // Calls visit(const T* entries, std::size_t count) block by block, in order.
  template <typename Visit>
  void ForEachBlock(std::size_t from, std::size_t to, Visit&& visit) const {
    while (from < to) {
      const std::size_t in_block = from % Step;
      const std::size_t count = std::min(Step - in_block, to - from);
      visit(&blocks_[from / Step][in_block], count);
      from += count;
    }
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
  std::size_t limit_ = static_cast<std::size_t>(INT32_MAX);
};

// Growth steps of the three tables.
inline constexpr std::size_t kFileStep = 20;
inline constexpr std::size_t kLinkStep = 10000;
inline constexpr std::size_t kRecordStep = 2000;

struct Channel {
  GrowingTable<FileEntry, kFileStep> files;
  GrowingTable<Link, kLinkStep> links;
  GrowingTable<Record, kRecordStep> records;
  // From each run's first link on, the links belong to this file and level.
  struct Run {
    std::int32_t first_link;
    std::int16_t file;
    std::uint8_t level;
  };
  std::vector<Run> runs;

  int current_file = -1;
  int feed_mode = 0;
  int previous_tool = 0;
  bool has_previous_tool = false;
  bool has_last_point = false;
  float last_x = 0, last_y = 0, last_z = 0;
  // The extent of the points stored (state changes excluded).
  bool has_extent = false;
  float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};

  int link_count() const { return static_cast<int>(links.size()); }
  int record_count() const { return static_cast<int>(records.size()); }
  // Records of link `i`: [first, end).
  int LinkEnd(int i) const {
    return i + 1 < link_count() ? links[static_cast<std::size_t>(i) + 1].first_record
                                : record_count();
  }
  const Run& RunOf(int link) const;

  void Clear() {
    const std::size_t limits[3] = {files.limit(), links.limit(), records.limit()};
    *this = Channel();
    files.set_limit(limits[0]);
    links.set_limit(limits[1]);
    records.set_limit(limits[2]);
  }
};

}  // namespace kovrane::kernel
