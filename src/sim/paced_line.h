// The simulated boards' end of their serial line: the master side of a pseudo-terminal with the
// time each byte takes on a real line. Bytes read from the program get the time their
// transmission would end (one byte time apart, never earlier than they were read); bytes the
// board sends leave one by one when their transmission would end, on an absolute schedule so
// that late wake-ups never add up. Without pacing every byte counts as there at once.
//
// The board's parser looks at the received bytes in place and consumes what it has taken; the
// serving loop calls Wait between its turns, and other threads call Wake to cut a wait short.
// Open and Close run while the serving thread does not; Wake is safe from any thread; the rest
// belongs to the serving thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/pty.h"

namespace kovrane::sim {

using Nanos = std::int64_t;

// The monotonic clock the boards run on.
Nanos NowNs();

class PacedLine {
 public:
  // What one byte of `bits_per_byte` bits takes at `baud`, or 0 (unpaced) when `pace` is off.
  static Nanos ByteTimeNs(bool pace, int baud, int bits_per_byte);

  PacedLine() = default;
  ~PacedLine();  // closes
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  // Opens a new pseudo-terminal and the wake-up event, with no bytes in either direction, paced
  // at `byte_ns` a byte (0: unpaced). Returns 0 or an errno value (nothing left open then).
  int Open(Nanos byte_ns);
  void Close();
  // Closes the terminal alone: to the program the device has vanished; Wait still wakes.
  void Vanish();
  const std::string& device_path() const { return pty_.device_path(); }
  // Ends the serving thread's current Wait early.
  void Wake();

  // Queues bytes to leave: at once without pacing, else each when its transmission ends, the
  // first starting at `start_ns` or when the line is free.
  void Enqueue(const std::uint8_t* bytes, std::size_t count, Nanos start_ns);

  // The bytes received and not yet consumed, the first at bytes()[0] with arrivals()[0].
  std::size_t available() const { return in_.size() - in_head_; }
  const std::uint8_t* bytes() const { return in_.data() + in_head_; }
  const Nanos* arrivals() const { return in_arrival_.data() + in_head_; }
  void Consume(std::size_t count) { in_head_ += count; }
  void DropInput() { in_head_ = in_.size(); }

  // Sends what is due, then sleeps until `wake_ns`, the next byte due, bytes arriving, room on a
  // blocked terminal or a Wake; reads what arrived.
  void Wait(Nanos wake_ns);

 private:
  // Writes the queued bytes that are due by `now_ns`, as far as the terminal takes them.
  void Flush(Nanos now_ns);
  // Reads everything the program has written, each byte with its arrival time.
  void ReadInput(Nanos now_ns);

  static constexpr std::size_t kReadChunk = 4096;

  PseudoTerminal pty_;
  int fd_ = -1;        // the terminal's master side while it is open
  int wake_fd_ = -1;   // an eventfd
  Nanos byte_ns_ = 0;  // 0: unpaced
  std::array<std::uint8_t, kReadChunk> chunk_{};
  std::vector<std::uint8_t> in_;
  std::vector<Nanos> in_arrival_;
  std::size_t in_head_ = 0;
  Nanos last_arrival_ = 0;
  std::vector<std::uint8_t> out_;
  std::vector<Nanos> out_due_;
  std::size_t out_head_ = 0;
  Nanos line_free_ = 0;       // when the last queued byte has left
  bool out_blocked_ = false;  // the terminal took no more: wait for POLLOUT
};

}  // namespace kovrane::sim
