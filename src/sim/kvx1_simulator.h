// The simulated KVX1 board: a peer that speaks the older board's side of its serial line on a
// pseudo-terminal, so that the KVX1 library and its hosts can be run and tested without a
// machine. One line carries two languages:
//
// - the text monitor: commands typed or sent as text and ended by a carriage return, echoed as
//   they arrive and answered, every answer ending with the prompt ">" (K stop, R read a
//   parameter, S set one, B home an axis, a bare carriage return for the status word);
// - packets: a letter, a payload and a checksum byte (165 + the sum of the bytes before it,
//   modulo 256). Motion packets (A, L, D accelerate/linear/decelerate, J, H arcs, T wait,
//   O outputs) are queued and executed in order against a clock; immediate packets (B start,
//   W pause, M resume, K kill, F flush, E end of continuous mode, I inputs and outputs,
//   P positions, N queue state, S outputs) act at once. Every packet is answered by ACK (6)
//   or NAK (21) and a second byte, the queue count after an ACK or the refusal code after a
//   NAK; I, P and N answer their data after the ACK instead.
//
// The board runs on its own thread. All public methods are safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kovrane::sim {

// Refusal codes the board sends after a NAK.
inline constexpr std::uint8_t kKvx1RefusedChecksum = 1;  // the checksum byte is wrong
inline constexpr std::uint8_t kKvx1RefusedFull = 2;      // the queue is full: send it again later
inline constexpr std::uint8_t kKvx1Refused = 3;          // a sub-code the board does not know
// The queue count an ACK carries when the packet it acknowledges filled the queue.
inline constexpr std::uint8_t kKvx1StatusFull = 255;

struct Kvx1Options {
  // Execution speed: 1 real time, 10 ten times faster, 0 every packet at once.
  double speed_factor = 1.0;
  // Motion packets waiting behind the one in execution, at most (1 to 254: the count travels
  // in one byte beside the full mark 255).
  int queue_capacity = 64;
  // Execute packets as they arrive instead of waiting for the start packet (also after a kill).
  bool start_running = false;
  // The 24-bit input port at power-on.
  std::uint32_t inputs = 0;
  // Bits always set in the status word beside the board's own (bits 0 to 4); 20 bits.
  std::uint32_t status_bits = 0;
  // Bits always set in the user inputs (parameter UI) beside the board's own (bits 0 and 1).
  std::uint32_t user_input_bits = 0;
  // What homing one axis takes at speed factor 1.
  int homing_ms = 1500;
  // Pace every byte at the line's rate (bits_per_byte: 10 for 8 data bits and 1 stop bit).
  bool pace = false;
  int baud = 19200;
  int bits_per_byte = 10;
};

// What the board does with its queue of motion packets.
enum class Kvx1Run { kIdle, kRunning, kPaused };

struct Kvx1State {
  Kvx1Run run = Kvx1Run::kIdle;
  int queued = 0;          // motion packets waiting, the one in execution not counted
  bool executing = false;  // a motion packet has begun and is not finished (held while paused)
  std::int64_t packets_received = 0;  // motion packets taken into the queue
  std::int64_t packets_executed = 0;
  std::array<std::int32_t, 3> position = {};  // X, Y, Z in steps
  std::uint32_t inputs = 0;                   // 24 bits
  std::uint16_t outputs = 0;
  bool motors_on = false;  // parameter MO
  int homing_axis = -1;    // 0 to 2 while an axis homes
  std::array<bool, 3> homed = {};
  std::uint32_t status_word = 0;  // as the monitor reports it
  std::uint32_t user_inputs = 0;  // parameter UI
  int continuous_ends = 0;        // E packets obeyed
  // The line's input: bytes received and not yet taken (the start of a packet waiting for the
  // rest), and the bytes of incomplete packets given up so far.
  std::size_t bytes_waiting = 0;
  std::int64_t bytes_abandoned = 0;
  // The stored parameters by name: "MO" for a board parameter, "XSV" for parameter SV of X.
  std::map<std::string, double> parameters;
};

// What to do to one request.
enum class Kvx1FaultKind {
  kNak,          // packets: NAK and `code`, the packet not obeyed
  kSilence,      // no reply; a text command gets no answer after its characters' echo
  kStatus,       // packets answered ACK + count: obeyed, the ACK carries `status` instead
  kBrokenReply,  // only the first `keep_bytes` bytes of the reply
  kRawReply,     // exactly `raw` instead of the reply, the request obeyed
  kStuckFull,    // from now on every motion packet is refused as full until ClearFaults()
};

struct Kvx1FaultRule {
  Kvx1FaultKind kind = Kvx1FaultKind::kNak;
  std::uint8_t code = kKvx1RefusedChecksum;
  std::uint8_t status = kKvx1StatusFull;
  int keep_bytes = 1;
  std::vector<std::uint8_t> raw;
  // Which requests: all (-1), or those starting with this byte: a packet's letter, a text
  // command's first character in upper case, or 13 for the bare carriage return.
  int command = -1;
  // Only the motion packet with this number (1 = the first one taken), or -1. A packet refused
  // and sent again keeps its number.
  int on_packet = -1;
  // Otherwise each matching request with this probability (1 = always), from `seed`.
  double probability = 1.0;
  std::uint32_t seed = 1;
  // How many times the rule fires before it is dropped (-1: for ever).
  int count = 1;
};

class Kvx1Simulator {
 public:
  Kvx1Simulator();
  ~Kvx1Simulator();  // stops
  Kvx1Simulator(const Kvx1Simulator&) = delete;
  Kvx1Simulator& operator=(const Kvx1Simulator&) = delete;

  // Opens the pseudo-terminal and starts serving. Returns 0 or an errno value (EINVAL for
  // options out of range, EBUSY when already serving).
  int Start(const Kvx1Options& options = {});
  void Stop();
  const std::string& device_path() const;

  void Inject(Kvx1FaultRule rule);
  // Drops every rule and a queue stuck full.
  void ClearFaults();

  void SetInputs(std::uint32_t word);  // 24 bits
  void SetStatusBits(std::uint32_t bits);
  void SetUserInputBits(std::uint32_t bits);

  Kvx1State state() const;
  // The last requests received, oldest first, at most 1000: packets whole (letter to
  // checksum), text commands as the line stood at its carriage return (included).
  std::vector<std::vector<std::uint8_t>> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kovrane::sim
