// The simulated KVX1 board: one thread serves the master side of a pseudo-terminal, cuts what
// it receives into packets and text commands, answers each, and runs the packet queue against
// a clock.
//
// Telling the two languages apart: the monitor's commands are text and the packets binary, but
// both begin with a letter and B, K and S begin both. A byte that starts no packet starts a text
// line when it is printable or a carriage return (anything else is line noise and dropped). The
// motion letters A, L, D, J, H, T and O always start packets (their next bytes are data, any
// value). A two-byte immediate packet is its letter and a checksum of 231 or more, never
// printable: a letter followed by its checksum is that packet, by a printable byte or a carriage
// return the start of a text line, by anything else a packet with a wrong checksum. S packets
// carry a sub-code of 0, 1 or 2 in their second byte, which no text does. A lone letter that
// stays alone for the incomplete-request gap becomes text too, so that a command typed slowly
// on a terminal still reaches the monitor. Within a text line every printable byte is text
// until the carriage return; backspace edits the line, and any other byte abandons it
// unanswered (it was a packet taken for text, or noise).
//
// An incomplete packet is dropped after the same gap, shorter than the time the library allows
// for a reply, and so are the bytes before a gap of that length within a packet: a packet sent
// again is read from its first byte.
//
// Motion packets are timed by their duration field. Positions move linearly from the packet's
// start to its target (arcs around their centre by their angles) and land exactly on the target
// at the end; the acceleration profile of A and D packets is not followed within the packet.
#include "sim/kvx1_simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "sim/board_loop.h"
#include "sim/board_support.h"
#include "sim/paced_line.h"

namespace kovrane::sim {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr std::uint8_t kAck = 6;
constexpr std::uint8_t kNak = 21;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kChecksumSeed = 165;
// Below the 500 ms the library waits for a packet's reply, far above a byte's time at any rate.
constexpr Nanos kIncompleteDropNs = 200 * kMs;
// While packets execute the clock is looked at this often, so positions read from another
// thread move smoothly.
constexpr Nanos kRunTickNs = 2 * kMs;
constexpr Nanos kIdleWaitNs = 500 * kMs;
constexpr int kMaxQueue = 254;
constexpr std::uint32_t kStatusMask = 0xFFFFF;  // five hexadecimal digits
constexpr std::uint32_t kInputMask = 0xFFFFFF;
constexpr double kAngleUnitsPerTurn = 16384.0;
constexpr double kTwoPi = 6.283185307179586;
// The largest magnitude a parameter takes (positions stay within 32 bits).
constexpr double kMaxParameter = 2147483647.0;
// What the monitor answers to "RV".
constexpr int kFirmwareVersion = 105;

// Status word bits of the board's own; options add others.
constexpr std::uint32_t kStatusRunning = 1 << 0;
constexpr std::uint32_t kStatusPaused = 1 << 1;
constexpr std::uint32_t kStatusExecuting = 1 << 2;
constexpr std::uint32_t kStatusHoming = 1 << 3;
constexpr std::uint32_t kStatusMotorsOn = 1 << 4;
// User inputs (UI) of the board's own: an axis is moving; the motors are on.
constexpr std::uint32_t kUserMoving = 1 << 0;
constexpr std::uint32_t kUserMotorsOn = 1 << 1;

std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = kChecksumSeed;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

bool IsMotionLetter(std::uint8_t letter) {
  switch (letter) {
    case 'A':
    case 'L':
    case 'D':
    case 'J':
    case 'H':
    case 'T':
    case 'O':
      return true;
    default:
      return false;
  }
}

// Whole length of the packet a letter starts, checksum included; 0 for a byte that starts none.
int PacketLength(std::uint8_t letter) {
  switch (letter) {
    case 'A':
    case 'L':
    case 'D':
      return 22;  // three 24-bit targets, three 24-bit rates, 16-bit duration
    case 'J':
    case 'H':
      return 31;  // three targets, centre X and Y, two radii, two angles, step, Z rate, duration
    case 'T':
      return 4;  // 16-bit duration
    case 'O':
    case 'S':
      return 5;  // sub-code, 16-bit mask or value
    case 'B':
    case 'W':
    case 'M':
    case 'K':
    case 'F':
    case 'E':
    case 'I':
    case 'P':
    case 'N':
      return 2;
    default:
      return 0;
  }
}

bool IsPrintable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

std::int32_t Read24(const std::uint8_t* p) {
  const std::uint32_t raw = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
  return static_cast<std::int32_t>(raw << 8) >> 8;  // sign-extended
}

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put(std::vector<std::uint8_t>* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A motion packet as the queue keeps it.
struct Packet {
  std::uint8_t letter = 0;
  std::array<double, 3> target{};  // steps
  // Arcs: centre (steps), radii (steps), angles (16384 units a turn).
  double centre_x = 0, centre_y = 0, radius_x = 0, radius_y = 0;
  double start_angle = 0, end_angle = 0;
  // Outputs: 1 set the mask, 2 reset it.
  std::uint8_t sub_code = 0;
  std::uint16_t mask = 0;
  double duration_ms = 0;
};

// Decodes a whole motion packet whose checksum holds. False for a sub-code the board does not
// know (nothing is queued then).
bool DecodeMotion(const std::uint8_t* p, Packet* packet) {
  packet->letter = p[0];
  switch (p[0]) {
    case 'A':
    case 'L':
    case 'D':
      for (int axis = 0; axis < 3; ++axis) packet->target[axis] = Read24(p + 1 + 3 * axis);
      packet->duration_ms = Read16(p + 19);
      return true;
    case 'J':
    case 'H':
      for (int axis = 0; axis < 3; ++axis) packet->target[axis] = Read24(p + 1 + 3 * axis);
      packet->centre_x = Read24(p + 10);
      packet->centre_y = Read24(p + 13);
      packet->radius_x = Read16(p + 16);
      packet->radius_y = Read16(p + 18);
      packet->start_angle = Read16(p + 20);
      packet->end_angle = Read16(p + 22);
      packet->duration_ms = Read16(p + 28);
      return true;
    case 'T':
      packet->duration_ms = Read16(p + 1);
      return true;
    case 'O':
      packet->sub_code = p[1];
      packet->mask = Read16(p + 2);
      packet->duration_ms = 1;
      return packet->sub_code == 1 || packet->sub_code == 2;
    default:
      return false;
  }
}

// A fault rule with its own generator (splitmix64), so that one seed always replays the same
// faults whatever else happens on the line.
using FaultSlot = RuleSlot<Kvx1FaultRule>;

// What a request is, for the fault rules.
enum class RequestKind { kMotion, kImmediate, kText };

// A parameter value as the monitor prints it: whole numbers without decimals.
std::string FormatValue(double value) {
  char text[64];
  if (std::nearbyint(value) == value && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
  }
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string formatted = text;
  while (formatted.back() == '0') formatted.pop_back();
  if (formatted.back() == '.') formatted.pop_back();
  return formatted;
}

int AxisIndex(char letter) {
  switch (letter) {
    case 'X':
      return 0;
    case 'Y':
      return 1;
    case 'Z':
      return 2;
    default:
      return -1;
  }
}

}  // namespace

struct Kvx1Simulator::Impl {
  // The line with its bytes in both directions belongs to the serving thread.
  BoardLoop loop;
  PacedLine& serial = loop.line();

  // Fixed while the thread runs.
  Kvx1Options options;
  double speed = 1.0;

  mutable std::mutex mutex;  // guards the board, from here to the request log
  Kvx1Run run = Kvx1Run::kIdle;
  std::deque<Packet> queue;
  std::optional<Packet> current;         // the packet in execution
  std::array<double, 3> current_from{};  // where it began, steps
  double current_elapsed_ms = 0;
  std::int64_t packets_received = 0;
  std::int64_t packets_executed = 0;
  std::array<double, 3> position{};  // steps
  int homing_axis = -1;
  double homing_from = 0;
  double homing_elapsed_ms = 0;
  std::array<bool, 3> homed{};
  std::uint32_t inputs = 0;
  std::uint16_t outputs = 0;
  std::uint32_t status_bits = 0;
  std::uint32_t user_input_bits = 0;
  int continuous_ends = 0;
  std::map<std::string, double> parameters;
  Nanos machine_clock = 0;  // when machine time was last brought up to date
  std::vector<FaultSlot> rules;
  bool stuck_full = false;
  std::size_t bytes_waiting = 0;     // what the line held after the last turn
  std::int64_t bytes_abandoned = 0;  // of incomplete packets given up
  RequestLog request_log;

  // The serving thread's own: the text line being typed.
  Nanos input_wake = std::numeric_limits<Nanos>::max();
  bool in_text = false;
  std::string text_line;
  std::vector<std::uint8_t> reply;

  // --- board -------------------------------------------------------------------------------

  void ResetBoard() {
    run = options.start_running ? Kvx1Run::kRunning : Kvx1Run::kIdle;
    queue.clear();
    current.reset();
    current_elapsed_ms = 0;
    packets_received = packets_executed = 0;
    position = {};
    homing_axis = -1;
    homed = {};
    inputs = options.inputs & kInputMask;
    outputs = 0;
    status_bits = options.status_bits & kStatusMask;
    user_input_bits = options.user_input_bits;
    continuous_ends = 0;
    parameters.clear();
    parameters["MO"] = 0;
    for (const char axis : {'X', 'Y', 'Z'}) {
      const std::string a(1, axis);
      parameters[a + "MM"] = 0;       // motion mode
      parameters[a + "SV"] = 10000;   // speed, steps/s
      parameters[a + "SS"] = 1000;    // start/stop speed, steps/s
      parameters[a + "LD"] = 300000;  // travel, steps
    }
    stuck_full = false;
  }

  bool MotorsOn() const { return parameters.at("MO") != 0; }
  bool Executing() const { return current.has_value() && run == Kvx1Run::kRunning; }

  int Queued() const { return static_cast<int>(queue.size()); }

  // The count an ACK carries: what waits, or the full mark when nothing more fits.
  std::uint8_t QueueStatus() const {
    return Queued() >= options.queue_capacity ? kKvx1StatusFull
                                              : static_cast<std::uint8_t>(Queued());
  }

  std::uint32_t StatusWord() const {
    std::uint32_t word = status_bits;
    if (run == Kvx1Run::kRunning) word |= kStatusRunning;
    if (run == Kvx1Run::kPaused) word |= kStatusPaused;
    if (Executing()) word |= kStatusExecuting;
    if (homing_axis >= 0) word |= kStatusHoming;
    if (MotorsOn()) word |= kStatusMotorsOn;
    return word & kStatusMask;
  }

  std::uint32_t UserInputs() const {
    std::uint32_t word = user_input_bits;
    if (Executing() || homing_axis >= 0) word |= kUserMoving;
    if (MotorsOn()) word |= kUserMotorsOn;
    return word;
  }

  // Average speed of an axis over what moves it now, steps/s.
  double AxisSpeed(int axis) const {
    if (homing_axis == axis)
      return std::fabs(homing_from) * 1000.0 / std::max(1, options.homing_ms);
    if (!Executing() || current->duration_ms <= 0) return 0;
    const std::uint8_t letter = current->letter;
    if (letter == 'T' || letter == 'O') return 0;
    return std::fabs(current->target[axis] - current_from[axis]) * 1000.0 / current->duration_ms;
  }

  // Brings machine time up to `now`: at the speed factor, or everything at once with 0.
  void Advance(Nanos now) {
    const double elapsed_ms = static_cast<double>(now - machine_clock) * 1e-6;
    machine_clock = std::max(machine_clock, now);
    const double budget_ms =
        speed > 0 ? std::max(0.0, elapsed_ms) * speed : std::numeric_limits<double>::infinity();
    if (run == Kvx1Run::kRunning) RunQueue(budget_ms);
    RunHoming(budget_ms);
  }

  void RunQueue(double budget_ms) {
    while (true) {
      if (!current) {
        if (queue.empty()) return;
        current = queue.front();
        queue.pop_front();
        current_from = position;
        current_elapsed_ms = 0;
      }
      const double left_ms = current->duration_ms - current_elapsed_ms;
      if (budget_ms >= left_ms) {
        budget_ms -= left_ms;
        Finish();
        continue;
      }
      current_elapsed_ms += budget_ms;
      Interpolate(current_elapsed_ms / current->duration_ms);
      return;
    }
  }

  void Interpolate(double fraction) {
    const Packet& p = *current;
    if (p.letter == 'T' || p.letter == 'O') return;
    for (int axis = 0; axis < 3; ++axis) {
      position[axis] = current_from[axis] + (p.target[axis] - current_from[axis]) * fraction;
    }
    if (p.letter == 'J' || p.letter == 'H') {
      const double angle =
          (p.start_angle + (p.end_angle - p.start_angle) * fraction) * kTwoPi / kAngleUnitsPerTurn;
      position[0] = p.centre_x + p.radius_x * std::cos(angle);
      position[1] = p.centre_y + p.radius_y * std::sin(angle);
    }
  }

  void Finish() {
    const Packet& p = *current;
    if (p.letter == 'O') {
      outputs = p.sub_code == 1 ? static_cast<std::uint16_t>(outputs | p.mask)
                                : static_cast<std::uint16_t>(outputs & ~p.mask);
    } else if (p.letter != 'T') {
      position = p.target;
    }
    ++packets_executed;
    current.reset();
  }

  void RunHoming(double budget_ms) {
    if (homing_axis < 0) return;
    homing_elapsed_ms += budget_ms;
    const double total_ms = options.homing_ms;
    if (homing_elapsed_ms >= total_ms) {
      position[homing_axis] = 0;
      homed[homing_axis] = true;
      homing_axis = -1;
      return;
    }
    position[homing_axis] = homing_from * (1.0 - homing_elapsed_ms / total_ms);
  }

  // Stops everything where it is: the queue, the packet in execution, a homing.
  void Kill() {
    queue.clear();
    current.reset();
    homing_axis = -1;
    run = options.start_running ? Kvx1Run::kRunning : Kvx1Run::kIdle;
  }

  void Log(const std::uint8_t* bytes, std::size_t count) {
    request_log.Add(bytes, count);
  }

  std::optional<Kvx1FaultRule> FireRule(std::uint8_t code, RequestKind kind) {
    const std::int64_t packet_number = kind == RequestKind::kMotion ? packets_received + 1 : -1;
    const bool count_reply =
        kind == RequestKind::kMotion ||
        (kind == RequestKind::kImmediate && code != 'I' && code != 'P' && code != 'N');
    for (std::size_t i = 0; i < rules.size(); ++i) {
      FaultSlot& slot = rules[i];
      const Kvx1FaultRule& rule = slot.rule;
      if (rule.command >= 0 && rule.command != code) continue;
      if (rule.on_packet >= 0 && packet_number != rule.on_packet) continue;
      if (rule.kind == Kvx1FaultKind::kNak && kind == RequestKind::kText) continue;
      if (rule.kind == Kvx1FaultKind::kStatus && !count_reply) continue;
      if (rule.probability < 1.0 && !(slot.Draw() < rule.probability)) continue;
      Kvx1FaultRule fired = rule;
      if (slot.rule.count > 0 && --slot.rule.count == 0) rules.erase(rules.begin() + i);
      return fired;
    }
    return std::nullopt;
  }

  void Refuse(std::uint8_t code) { reply.assign({kNak, code}); }

  // Answers one whole packet whose checksum byte arrived at `arrival`.
  void HandlePacket(const std::uint8_t* p, int length, Nanos arrival) {
    Log(p, static_cast<std::size_t>(length));
    reply.clear();
    const std::uint8_t letter = p[0];
    const bool motion = IsMotionLetter(letter);
    if (Checksum(p, static_cast<std::size_t>(length - 1)) != p[length - 1]) {
      Refuse(kKvx1RefusedChecksum);
      return serial.Enqueue(reply.data(), reply.size(), arrival);
    }
    const std::optional<Kvx1FaultRule> fired =
        FireRule(letter, motion ? RequestKind::kMotion : RequestKind::kImmediate);
    if (fired) {
      switch (fired->kind) {
        case Kvx1FaultKind::kNak:
          Refuse(fired->code);
          return serial.Enqueue(reply.data(), reply.size(), arrival);
        case Kvx1FaultKind::kSilence:
          return;
        case Kvx1FaultKind::kStuckFull:
          stuck_full = true;
          break;
        default:
          break;
      }
    }
    if (motion) {
      TakeMotion(p);
    } else {
      Obey(p);
    }
    if (fired) Bend(*fired);
    serial.Enqueue(reply.data(), reply.size(), arrival);
  }

  void TakeMotion(const std::uint8_t* p) {
    Packet packet;
    if (!DecodeMotion(p, &packet)) return Refuse(kKvx1Refused);
    if (stuck_full || Queued() >= options.queue_capacity) return Refuse(kKvx1RefusedFull);
    queue.push_back(packet);
    ++packets_received;
    Advance(machine_clock);  // a running board at speed factor 0 executes it at once
    reply.assign({kAck, QueueStatus()});
  }

  void Obey(const std::uint8_t* p) {
    switch (p[0]) {
      case 'B':
        run = Kvx1Run::kRunning;
        break;
      case 'W':
        if (run == Kvx1Run::kRunning) run = Kvx1Run::kPaused;
        break;
      case 'M':
        if (run == Kvx1Run::kPaused) run = Kvx1Run::kRunning;
        break;
      case 'K':
        Kill();
        break;
      case 'F':
        queue.clear();  // the packet in execution finishes
        break;
      case 'E':
        ++continuous_ends;
        break;
      case 'I':
        reply.push_back(kAck);
        Put(&reply, inputs, 3);
        Put(&reply, outputs, 2);
        return;
      case 'P':
        reply.push_back(kAck);
        for (const double steps : position) {
          Put(&reply, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(steps))), 3);
        }
        return;
      case 'N': {
        // The packets executed (low 24 bits) under the count of those waiting.
        const std::uint32_t value = (static_cast<std::uint32_t>(Queued()) << 24) |
                                    (static_cast<std::uint32_t>(packets_executed) & 0xFFFFFF);
        reply.push_back(kAck);
        Put(&reply, value, 4);
        return;
      }
      case 'S': {
        const std::uint16_t value = Read16(p + 2);
        switch (p[1]) {
          case 0:
            outputs = value;
            break;
          case 1:
            outputs = static_cast<std::uint16_t>(outputs | value);
            break;
          case 2:
            outputs = static_cast<std::uint16_t>(outputs & ~value);
            break;
          default:
            return Refuse(kKvx1Refused);
        }
        break;
      }
      default:
        return Refuse(kKvx1Refused);
    }
    Advance(machine_clock);  // a start begins the first packet at once
    reply.assign({kAck, QueueStatus()});
  }

  // The reply in `reply` as the rule that fired bends it.
  void Bend(const Kvx1FaultRule& fired) {
    switch (fired.kind) {
      case Kvx1FaultKind::kStatus:
        if (reply.size() == 2 && reply[0] == kAck) reply[1] = fired.status;
        break;
      case Kvx1FaultKind::kBrokenReply:
        if (static_cast<std::size_t>(std::max(0, fired.keep_bytes)) < reply.size()) {
          reply.resize(static_cast<std::size_t>(std::max(0, fired.keep_bytes)));
        }
        break;
      case Kvx1FaultKind::kRawReply:
        reply = fired.raw;
        break;
      default:
        break;
    }
  }

  // --- monitor -----------------------------------------------------------------------------

  // One byte of a text line; the carriage return ends it and brings the answer.
  void TextByte(std::uint8_t byte, Nanos arrival) {
    if (byte == kCr) {
      in_text = false;
      std::string line = text_line;
      text_line.clear();
      return HandleText(line, arrival);
    }
    if (byte == 8 || byte == 127) {
      if (!text_line.empty()) {
        text_line.pop_back();
        const std::uint8_t erase[3] = {8, ' ', 8};
        serial.Enqueue(erase, 3, arrival);
      }
      return;
    }
    if (!IsPrintable(byte)) {
      // A monitor line holds text only: this was a packet taken for text, or noise.
      in_text = false;
      text_line.clear();
      return;
    }
    text_line.push_back(static_cast<char>(byte));
    serial.Enqueue(&byte, 1, arrival);
  }

  void HandleText(const std::string& typed, Nanos arrival) {
    std::vector<std::uint8_t> logged(typed.begin(), typed.end());
    logged.push_back(kCr);
    Log(logged.data(), logged.size());
    std::string line = typed;
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::uint8_t code = line.empty() ? kCr : static_cast<std::uint8_t>(line[0]);
    const std::optional<Kvx1FaultRule> fired = FireRule(code, RequestKind::kText);
    if (fired && fired->kind == Kvx1FaultKind::kSilence) return;
    if (fired && fired->kind == Kvx1FaultKind::kStuckFull) stuck_full = true;

    const std::string answer = "\r\n" + Answer(line) + ">";
    reply.assign(answer.begin(), answer.end());
    if (fired) Bend(*fired);
    serial.Enqueue(reply.data(), reply.size(), arrival);
  }

  // The monitor's answer to a line (upper case, without its carriage return), before the
  // prompt: lines of text each ended by CR LF, or nothing.
  std::string Answer(const std::string& line) {
    static const std::string kWhat = "?\r\n";
    if (line.empty()) {
      char word[16];
      std::snprintf(word, sizeof word, "%05X\r\n", static_cast<unsigned>(StatusWord()));
      return word;
    }
    const std::string rest = line.substr(1);
    switch (line[0]) {
      case 'K':
        if (!rest.empty()) return kWhat;
        Kill();
        return "";
      case 'R': {
        std::string key;
        double value = 0;
        if (!ReadParameter(rest, &key, &value)) return kWhat;
        return key + "=" + FormatValue(value) + "\r\n";
      }
      case 'S':
        return SetParameter(rest) ? "" : kWhat;
      case 'B':
        return StartHoming(rest) ? "" : kWhat;
      default:
        return kWhat;
    }
  }

  // "V" (the board) or "XV" (of axis X): an optional axis and a name of letters.
  static bool SplitName(const std::string& text, int* axis, std::string* name) {
    *axis = text.empty() ? -1 : AxisIndex(text[0]);
    *name = text.substr(*axis >= 0 ? 1 : 0);
    if (name->empty()) return false;
    return std::all_of(name->begin(), name->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  }

  bool ReadParameter(const std::string& text, std::string* key, double* value) {
    int axis = -1;
    std::string name;
    if (!SplitName(text, &axis, &name)) return false;
    *key = text;
    if (axis < 0 && name == "UI") {
      *value = UserInputs();
    } else if (axis < 0 && name == "V") {
      *value = kFirmwareVersion;
    } else if (axis >= 0 && name == "P") {
      *value = std::round(position[axis]);
    } else if (axis >= 0 && name == "V") {
      *value = std::round(AxisSpeed(axis));
    } else {
      const auto found = parameters.find(text);
      if (found == parameters.end()) return false;
      *value = found->second;
    }
    return true;
  }

  // "SXSV10000": axis, name, value. The dynamic values are read-only, but an axis position
  // may be preset while no packet is in execution.
  bool SetParameter(const std::string& text) {
    std::size_t name_end = 0;
    while (name_end < text.size() && text[name_end] >= 'A' && text[name_end] <= 'Z') ++name_end;
    int axis = -1;
    std::string name;
    if (!SplitName(text.substr(0, name_end), &axis, &name)) return false;
    const std::string number = text.substr(name_end);
    if (number.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(number.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(std::fabs(value) <= kMaxParameter)) return false;
    if (name == "UI" || name == "V") return false;
    if (axis >= 0 && name == "P") {
      if (homing_axis == axis || current) return false;
      position[axis] = value;
      return true;
    }
    parameters[text.substr(0, name_end)] = value;
    return true;
  }

  // Homing one axis: the motors must be on and no packet in execution, not even held.
  bool StartHoming(const std::string& text) {
    if (text.size() != 1) return false;
    const int axis = AxisIndex(text[0]);
    if (axis < 0 || !MotorsOn() || current || homing_axis >= 0) return false;
    homing_axis = axis;
    homing_from = position[axis];
    homing_elapsed_ms = 0;
    Advance(machine_clock);  // at speed factor 0 it is done at once
    return true;
  }

  // --- line --------------------------------------------------------------------------------

  // Cuts the bytes that have arrived into packets and text and answers them. Sets input_wake
  // to when the next request could be complete (or when an incomplete one is given up).
  void ParseInput(Nanos now) {
    input_wake = std::numeric_limits<Nanos>::max();
    while (serial.available() > 0) {
      const std::size_t available = serial.available();
      const std::uint8_t* p = serial.bytes();
      const Nanos* arrival = serial.arrivals();
      if (arrival[0] > now) {
        input_wake = arrival[0];
        return;
      }
      if (in_text) {
        serial.Consume(1);
        TextByte(p[0], arrival[0]);
        continue;
      }
      const int length = PacketLength(p[0]);
      if (length == 0) {
        if (IsPrintable(p[0]) || p[0] == kCr) {
          in_text = true;  // the byte is read again as the line's first
        } else {
          serial.Consume(1);  // line noise, or the LF after a terminal's CR
        }
        continue;
      }
      const bool motion = IsMotionLetter(p[0]);
      if (!motion) {
        if (available < 2 || arrival[1] > now) {
          WaitForRest(now, 2, available, arrival);
          return;
        }
        if (arrival[1] - arrival[0] > kIncompleteDropNs || StartsText(p)) {
          in_text = true;
          continue;
        }
      }
      const auto needed = static_cast<std::size_t>(length);
      if (const std::size_t gap = GapAt(arrival, std::min(needed, available)); gap != 0) {
        bytes_abandoned += static_cast<std::int64_t>(gap);
        serial.Consume(gap);  // the sender gave up on these
        continue;
      }
      if (available < needed || arrival[needed - 1] > now) {
        WaitForRest(now, needed, available, arrival);
        return;
      }
      HandlePacket(p, length, arrival[needed - 1]);
      serial.Consume(needed);
    }
  }

  // An immediate letter and the byte after it: the start of a text command rather than a
  // packet.
  static bool StartsText(const std::uint8_t* p) {
    const bool text_like = IsPrintable(p[1]) || p[1] == kCr;
    if (p[0] == 'S') return text_like;  // packets carry a sub-code of 0, 1 or 2
    return text_like && p[1] != Checksum(p, 1);
  }

  // Where the bytes of one packet have a gap the sender would not leave, or 0.
  static std::size_t GapAt(const Nanos* arrival, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
      if (arrival[i] - arrival[i - 1] > kIncompleteDropNs) return i;
    }
    return 0;
  }

  void WaitForRest(Nanos now, std::size_t needed, std::size_t available, const Nanos* arrival) {
    if (available >= needed) {
      input_wake = arrival[needed - 1];
      return;
    }
    const Nanos give_up_at = arrival[available - 1] + kIncompleteDropNs;
    if (now < give_up_at) {
      input_wake = give_up_at;
      return;
    }
    if (available == 1 && !IsMotionLetter(serial.bytes()[0])) {
      in_text = true;  // a letter typed alone on a terminal
      input_wake = now;
      return;
    }
    bytes_abandoned += static_cast<std::int64_t>(available);
    serial.DropInput();
  }

  Nanos NextWake(Nanos now) const {
    Nanos wake = std::min(now + kIdleWaitNs, input_wake);
    const bool moving =
        (run == Kvx1Run::kRunning && (current || !queue.empty())) || homing_axis >= 0;
    if (moving && speed > 0) wake = std::min(wake, now + kRunTickNs);
    return wake;
  }

  // One turn of the serving thread.
  Nanos Step(Nanos now) {
    Advance(now);
    ParseInput(now);
    bytes_waiting = serial.available();
    return NextWake(now);
  }
};

Kvx1Simulator::Kvx1Simulator() : impl_(std::make_unique<Impl>()) {}

Kvx1Simulator::~Kvx1Simulator() { Stop(); }

int Kvx1Simulator::Start(const Kvx1Options& options) {
  Impl& s = *impl_;
  if (s.loop.serving()) return EBUSY;
  if (options.pace && (options.baud <= 0 || options.bits_per_byte <= 0)) return EINVAL;
  if (options.queue_capacity < 1 || options.queue_capacity > kMaxQueue) return EINVAL;
  if (options.homing_ms < 0 || !(options.speed_factor >= 0)) return EINVAL;
  {
    std::lock_guard lock(s.mutex);
    s.options = options;
    s.ResetBoard();
    s.speed = options.speed_factor;
    s.machine_clock = NowNs();
  }
  s.in_text = false;
  s.text_line.clear();
  return s.loop.Start(&s.mutex,
                      PacedLine::ByteTimeNs(options.pace, options.baud, options.bits_per_byte),
                      [&s](Nanos now) { return s.Step(now); });
}

void Kvx1Simulator::Stop() { impl_->loop.Stop(); }

const std::string& Kvx1Simulator::device_path() const { return impl_->loop.device_path(); }

void Kvx1Simulator::Inject(Kvx1FaultRule rule) {
  std::lock_guard lock(impl_->mutex);
  const std::uint64_t seed = rule.seed;
  impl_->rules.push_back(FaultSlot{std::move(rule), seed});
}

void Kvx1Simulator::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
  impl_->stuck_full = false;
}

void Kvx1Simulator::SetInputs(std::uint32_t word) {
  std::lock_guard lock(impl_->mutex);
  impl_->inputs = word & kInputMask;
}

void Kvx1Simulator::SetStatusBits(std::uint32_t bits) {
  std::lock_guard lock(impl_->mutex);
  impl_->status_bits = bits & kStatusMask;
}

void Kvx1Simulator::SetUserInputBits(std::uint32_t bits) {
  std::lock_guard lock(impl_->mutex);
  impl_->user_input_bits = bits;
}

Kvx1State Kvx1Simulator::state() const {
  std::lock_guard lock(impl_->mutex);
  const Impl& s = *impl_;
  Kvx1State state;
  state.run = s.run;
  state.queued = s.Queued();
  state.executing = s.current.has_value();
  state.packets_received = s.packets_received;
  state.packets_executed = s.packets_executed;
  for (int axis = 0; axis < 3; ++axis) {
    state.position[axis] = static_cast<std::int32_t>(std::lround(s.position[axis]));
  }
  state.inputs = s.inputs;
  state.outputs = s.outputs;
  state.motors_on = s.MotorsOn();
  state.homing_axis = s.homing_axis;
  state.homed = s.homed;
  state.status_word = s.StatusWord();
  state.user_inputs = s.UserInputs();
  state.continuous_ends = s.continuous_ends;
  state.bytes_waiting = s.bytes_waiting;
  state.bytes_abandoned = s.bytes_abandoned;
  state.parameters = s.parameters;
  return state;
}

std::vector<std::vector<std::uint8_t>> Kvx1Simulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_log.Entries();
}

}  // namespace kovrane::sim
