// The simulated KVX3 board: one thread serves the master side of a pseudo-terminal. It cuts the
// bytes it receives into requests by their code (immediate commands have fixed lengths, buffered
// frames a length given by their family and mask), answers each from the board's tables, keeps
// the frame buffer running against a clock, and bends requests and replies as the injected
// fault rules say. With pacing on, bytes take the time the line would give them in both
// directions, on an absolute schedule so that late wake-ups never add up.
//
// The parameter upload is a mode of its own: from the load command until the board has
// restarted, bytes go to the flash loader (kvx3_flash.h) and are never cut into requests.
//
// Moves are checked against the machine in the flash as each begins (kvx3_travel.h): one that
// meets a travel limit or enters a restriction zone stops there, the rest of the buffer is
// dropped and a fault bit is latched until an abort or an init; an armed probe stops on the tool
// sensor the same way, without a fault. The mode's end bit with the run bit alone lets the board
// finish its buffer before it goes idle; with hold or abort, or alone, it drops the buffer at once.
#include "sim/kvx3_simulator.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "link/kvx3_wire.h"
#include "sim/kvx3_default_machine.h"
#include "sim/kvx3_flash.h"
#include "sim/kvx3_frame_buffer.h"
#include "sim/kvx3_travel.h"
#include "sim/board_loop.h"
#include "sim/board_support.h"
#include "sim/paced_line.h"

namespace kovrane::sim {
namespace {

namespace w = kovrane::kvx3;

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
// A request left incomplete this long is dropped, so that the board finds the start of the next
// one (the program gives up on a reply after the same gap).
constexpr Nanos kIncompleteDropNs = w::kReplyGapMs * kMs;
// While frames execute the clock is looked at this often, so positions read from another
// thread move smoothly.
constexpr Nanos kRunTickNs = 2 * kMs;
constexpr Nanos kIdleWaitNs = 500 * kMs;
// What the board takes, at speed factor 1, to re-initialise its motion system and to prepare
// the recorded curves before the second ACK.
constexpr int kInitMs = 300;
constexpr int kDumpMs = 200;
constexpr std::uint16_t kFaultDoor = 1 << 0;
constexpr std::uint16_t kFaultFpga = 1 << 9;
constexpr std::uint16_t kFaultTravel = 1 << 10;
constexpr std::uint16_t kFaultZone = 1 << 13;
constexpr std::uint16_t kWord4ToolSensor = 1 << 2;
constexpr std::uint16_t kWord1AutoSpindle = 1 << 6;
constexpr std::uint16_t kWord3Start = 1 << 0;
constexpr std::uint8_t kModeRunBit = 1;
constexpr std::uint8_t kModeHoldBit = 2;
constexpr std::uint8_t kModeAbortBit = 4;
constexpr int kFirstInput = 6;  // input n is bit n - 6 of the input word
constexpr int kLastInput = kFirstInput + 31;
constexpr int kOutputs = 16;    // output n is bit n - 1 of the output word

bool InputRuleValid(const InputRule& rule) {
  return rule.input >= kFirstInput && rule.input <= kLastInput && rule.delay_ms >= 0 &&
         (rule.spindle_stopped || (rule.output >= 1 && rule.output <= kOutputs));
}

// Length of an immediate request, code to checksum, or 0 when `code` is no immediate command.
int ImmediateLength(std::uint8_t code) {
  switch (code) {
    case w::kCmdIdent:
      return 1;
    case w::kCmdReadIdent:
    case w::kCmdInit:
    case w::kCmdReadParam:
    case w::kCmdMode:
    case w::kCmdReadMode:
    case w::kCmdRunInfo:
    case w::kCmdDoor:
    case w::kCmdPos:
    case w::kCmdHomingNeeded:
    case w::kCmdOverride:
    case w::kCmdInputs:
    case w::kCmdReadWord:
    case w::kCmdProbe:
    case w::kCmdSearchHome:
    case w::kCmdSpindle:
    case w::kCmdFpgaError:
    case w::kCmdDump:
    case w::kCmdAnalog:
    case w::kCmdParamVersion:
    case w::kCmdCoders:
    case w::kCmdCycleStop:
    case w::kCmdZones:
      return 3;
    case w::kCmdParamLoad:
    case w::kCmdBootDsp:
    case w::kCmdBootFpga:
    case w::kCmdOutputs:
    case w::kCmdSpindleSpeed:
    case w::kCmdCycleStart:
      return 4;
    case w::kCmdWriteWord:
      return 5;  // code, 16-bit word, word number, sum
    case w::kCmdOrigins:
      return 22;  // code, five 32-bit origins, sum
    case w::kCmdResumePoint:
      return 24;  // code, 16-bit speed word, five 32-bit positions, sum
    case w::kCmdDriverTest:
      return 27;  // code, twelve 16-bit words, flag, sum
    default:
      return 0;
  }
}

// Payload bytes after the code for each frame family (code / 4); -1 where the family has no
// layout, which the board refuses as an unknown order. The move family is measured separately.
int FamilyPayload(int family) {
  switch (family) {
    case 1:
      return 2;
    case 2:
    case 4:
    case 5:
    case 8:
      return 1;
    case 3:
      return 4;
    default:
      return -1;
  }
}

bool IsFrameCode(std::uint8_t code) {
  if (ImmediateLength(code) != 0) return false;
  return code / 4 == 0 || FamilyPayload(code / 4) >= 0;
}

// Length of a move segment, code to checksum, from its mask.
int MoveLength(std::uint8_t mask) {
  int length = 3;  // code, mask, checksum
  for (int bit = 0; bit < 8; ++bit) {
    if (mask & (1 << bit)) length += bit < 6 ? 4 : 2;
  }
  return length;
}

// Replies whose last byte checks their data: a sum, or a byte sent twice.
bool HasCheckByte(std::uint8_t code, bool frame) {
  if (frame) return true;
  switch (code) {
    case w::kCmdReadIdent:
    case w::kCmdReadParam:
    case w::kCmdReadMode:
    case w::kCmdRunInfo:
    case w::kCmdDoor:
    case w::kCmdPos:
    case w::kCmdHomingNeeded:
    case w::kCmdInputs:
    case w::kCmdReadWord:
    case w::kCmdFpgaError:
    case w::kCmdDump:
    case w::kCmdAnalog:
    case w::kCmdParamVersion:
    case w::kCmdCoders:
      return true;
    default:
      return false;
  }
}

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put16(std::vector<std::uint8_t>* out, std::uint32_t value) {
  out->push_back(static_cast<std::uint8_t>(value));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Appends the sum of the bytes from `first` on.
void PutSum(std::vector<std::uint8_t>* out, std::size_t first) {
  out->push_back(w::Checksum(out->data() + first, static_cast<int>(out->size() - first)));
}

// A fault rule with its own generator (splitmix64), so that one seed always replays the same
// faults whatever else happens on the line.
using FaultSlot = RuleSlot<FaultRule>;

// Replies that come later than the answer to their request.
enum class LaterKind { kInitDone, kHomingDone, kDumpData, kFlashErased, kRestarted };

struct Later {
  LaterKind kind;
  Nanos due = 0;
  int keep = -1;  // bytes that may still go out (-1: all), after a broken or replaced reply
  bool corrupt_last = false;
  int homing_variant = 0;  // 1: the homing that measures the origin sensors
};

// An input rule with what the board last saw of its condition.
struct InputRuleRun {
  InputRule rule;
  bool holds = false;
  Nanos due = kNever;  // when the input becomes `active`
};

enum class ReplyKind { kAck, kRefusal, kBare };

}  // namespace

struct Kvx3Simulator::Impl : Kvx3FlashHost {
  // The line with its bytes in both directions belongs to the serving thread.
  BoardLoop loop;
  PacedLine& serial = loop.line();

  // Fixed while the thread runs.
  Kvx3Options options;
  double speed = 1.0;

  mutable std::mutex mutex;  // guards the board, from here to the request log
  Kvx3State state;
  Kvx3FrameBuffer frames;
  Nanos machine_clock = 0;  // when machine time was last brought up to date
  std::vector<FaultSlot> rules;
  bool stuck_full = false;
  bool door_opened_by_rule = false;  // latched: ClearFaults() shuts it again
  bool homing_fails = false;
  int fpga_error = 0;
  std::uint16_t latched_faults = 0;  // travel and zone faults of a move that stopped short
  Kvx3Travel travel;                 // what the flash says; read again whenever it changes
  std::vector<InputRuleRun> input_rules;
  // The operator's buttons: held by SetButton, or down until word 3 reports them (a click).
  std::array<bool, 2> button_held{};
  std::array<bool, 2> button_clicked{};
  std::vector<std::pair<Nanos, Button>> presses;  // clicks still to come
  std::uint16_t written_word1 = 0;
  bool auto_spindle = false;
  bool vanished = false;
  std::array<std::uint16_t, 12> driver_test_words{};
  std::uint8_t driver_test_flag = 0;
  bool cycles_running = false;
  RequestLog request_log;
  Kvx3Flash flash{this};

  // The serving thread's own: replies waiting for their time.
  Nanos input_wake = kNever;
  std::vector<Later> later;
  // Scratch of the request being answered.
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> reply;
  ReplyKind reply_kind = ReplyKind::kAck;
  std::optional<Later> new_later;

  // --- board -------------------------------------------------------------------------------

  bool CanExecute() const { return (state.mode & 1) && !(state.mode & 2) && !state.door_open; }

  // Brings machine time up to `now`: at the speed factor, or everything at once with 0.
  void Advance(Nanos now) {
    const double elapsed = static_cast<double>(now - machine_clock) * 1e-9;
    machine_clock = std::max(machine_clock, now);
    if (CanExecute()) {
      const MoveStop stop = frames.Run(
          speed > 0 ? std::max(0.0, elapsed) * speed : std::numeric_limits<double>::infinity(),
          &state);
      if (stop != MoveStop::kNone) EndedShort(stop);
    } else if (speed > 0) {
      frames.Wait(std::max(0.0, elapsed) * speed);
    }
    state.machine_time_s = frames.clock();
    state.pending_frames = frames.pending();
    state.frames_executed = frames.executed();
    // Finishing (run and end bits): idle once nothing is left to execute.
    if ((state.mode & w::kModeEndBit) && frames.pending() == 0) state.mode = w::kModeIdle;
    state.moving = CanExecute() && frames.in_progress();
    RefreshWord4();
  }

  // A move stopped short; the buffer is already empty.
  void EndedShort(MoveStop reason) {
    switch (reason) {
      case MoveStop::kTravelLimit:
        latched_faults |= kFaultTravel;
        break;
      case MoveStop::kRestrictionZone:
        latched_faults |= kFaultZone;
        break;
      case MoveStop::kProbe:
        state.probe_armed = false;
        break;
      case MoveStop::kNone:
        break;
    }
    RefreshFaultWord();
  }

  std::optional<StopPoint> CheckMove(const std::array<double, 5>& from,
                                     const std::array<double, 5>& to) const {
    PathRules move_rules;
    move_rules.enforce_limits = options.enforce_limits;
    move_rules.zone_mask = state.zones;
    move_rules.probe_armed = state.probe_armed;
    move_rules.tool_sensor_z = options.tool_sensor_z;
    move_rules.pulses_per_unit = state.pulses_per_unit;
    return FirstStop(travel, move_rules, from, to);
  }

  void LoadTravel() { travel = ReadTravel(flash.block().data(), state.pulses_per_unit); }

  void ClearLatchedFaults() {
    latched_faults = 0;
    RefreshFaultWord();
  }

  void RefreshFaultWord() {
    state.fault_word = static_cast<std::uint16_t>((state.door_open ? kFaultDoor : 0) |
                                                  (fpga_error != 0 ? kFaultFpga : 0) |
                                                  latched_faults);
    RefreshWord4();
  }

  // System word 4 holds sensors: the door (telling the same as the fault word) and the tool
  // sensor; whatever the program wrote in its other bits stays.
  void RefreshWord4() {
    const std::uint16_t door_bit = options.board_type == w::kBoardKvx3V2 ? 2 : 1;
    const bool pressed =
        ToolSensorPressed(travel, options.tool_sensor_z, state.pulses_per_unit, state.position);
    std::uint16_t word = state.system_words[4];
    word = static_cast<std::uint16_t>(state.door_open ? (word | door_bit) : (word & ~door_bit));
    word = static_cast<std::uint16_t>(pressed ? (word | kWord4ToolSensor)
                                              : (word & ~kWord4ToolSensor));
    state.system_words[4] = word;
  }

  // Word 3 holds the operator's buttons at the bits of the board's type; word 1's bit 6 is the
  // machine's wish for an automatic spindle start, beside what the program wrote there.
  void RefreshButtonWords() {
    const std::uint16_t stop_bit = options.board_type == w::kBoardKvx3V2 ? 1 << 5 : 1 << 1;
    const auto down = [this](Button b) {
      const auto i = static_cast<std::size_t>(b);
      return button_held[i] || button_clicked[i];
    };
    std::uint16_t word = state.system_words[3] & ~(kWord3Start | stop_bit);
    if (down(Button::kStart)) word |= kWord3Start;
    if (down(Button::kStop)) word |= stop_bit;
    state.system_words[3] = word;
    state.system_words[1] =
        static_cast<std::uint16_t>(written_word1 | (auto_spindle ? kWord1AutoSpindle : 0));
  }

  void Click(Button button) {
    button_clicked[static_cast<std::size_t>(button)] = true;
    RefreshButtonWords();
  }

  void UpdatePresses(Nanos now) {
    std::erase_if(presses, [&](const std::pair<Nanos, Button>& press) {
      if (press.first > now) return false;
      Click(press.second);
      return true;
    });
  }

  void SetInputBit(int number, bool active) {
    const std::uint32_t bit = 1u << (number - kFirstInput);
    state.inputs = active ? (state.inputs & ~bit) : (state.inputs | bit);  // active low
  }

  bool RuleHolds(const InputRule& rule) const {
    if (rule.spindle_stopped) return !state.spindle_on;
    return ((state.outputs >> (rule.output - 1)) & 1) == (rule.output_on ? 1 : 0);
  }

  // A rule whose condition already holds is taken to have held for ever: its input is active
  // at once.
  void AddRule(const InputRule& rule) {
    InputRuleRun run{rule, RuleHolds(rule), kNever};
    SetInputBit(rule.input, run.holds ? rule.active : !rule.active);
    input_rules.push_back(run);
  }

  // Inputs change on the edges of their conditions only, so that a test can still force one.
  void UpdateInputs(Nanos now) {
    for (InputRuleRun& run : input_rules) {
      const bool holds = RuleHolds(run.rule);
      if (holds != run.holds) {
        run.holds = holds;
        if (holds) {
          run.due = now + Scaled(run.rule.delay_ms);
        } else {
          run.due = kNever;
          SetInputBit(run.rule.input, !run.rule.active);
        }
      }
      if (run.due <= now) {
        run.due = kNever;
        SetInputBit(run.rule.input, run.rule.active);
      }
    }
  }

  void SetDoor(bool open) {
    Advance(NowNs());
    state.door_open = open;
    RefreshFaultWord();
    state.moving = CanExecute() && frames.in_progress();
  }

  void Log(const std::uint8_t* bytes, std::size_t count) {
    request_log.Add(bytes, count);
  }

  std::optional<FaultRule> FireRule(std::uint8_t code, bool frame, bool has_check) {
    const std::int64_t frame_number = frame ? state.frames_received + 1 : -1;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      FaultSlot& slot = rules[i];
      const FaultRule& rule = slot.rule;
      if (rule.command >= 0 && rule.command != code) continue;
      if (rule.on_frame >= 0 && frame_number != rule.on_frame) continue;
      if (rule.kind == FaultKind::kWrongSum && !has_check) continue;
      if (rule.kind == FaultKind::kFaultReport && code == w::kCmdIdent) continue;
      if (rule.kind == FaultKind::kRefusePage) continue;
      if (rule.probability < 1.0 && !(slot.Draw() < rule.probability)) continue;
      FaultRule fired = rule;
      if (slot.rule.count > 0 && --slot.rule.count == 0) rules.erase(rules.begin() + i);
      return fired;
    }
    return std::nullopt;
  }

  void Refuse(std::uint8_t code) {
    reply_kind = ReplyKind::kRefusal;
    body.assign({code});
  }

  void Echo(std::uint8_t code) { body.assign({code}); }

  void Vanish() {
    vanished = true;
    serial.Vanish();
  }

  void HandleFrame(const std::uint8_t* request, int length) {
    if (stuck_full || frames.full()) return Refuse(w::kNakBufferFull);
    Kvx3Frame frame;
    frame.code = request[0];
    frame.number = state.frames_received + 1;
    frame.length = static_cast<std::uint8_t>(std::min(length, w::kMaxFrameBytes));
    std::copy_n(request, frame.length, frame.bytes.begin());
    const int family = frame.code / 4;
    if (family == 0) {
      frame.mask = request[1];
      const std::uint8_t* p = request + 2;
      for (int bit = 0; bit < 8; ++bit) {
        if (!(frame.mask & (1 << bit))) continue;
        if (bit == 4) {
          frame.field[bit] = Read32(p);  // the square of the A radius is unsigned
        } else if (bit < 6) {
          frame.field[bit] = static_cast<std::int32_t>(Read32(p));
        } else {
          frame.field[bit] = Read16(p);
        }
        p += bit < 6 ? 4 : 2;
      }
    } else if (family == 1) {
      frame.field[0] = Read16(request + 1);
    } else if (family == 3) {
      frame.field[0] = Read32(request + 1);
    } else {
      frame.field[0] = request[1];
    }
    frames.Push(frame);
    ++state.frames_received;
    state.max_pending_frames = std::max(state.max_pending_frames, frames.pending());
    Advance(machine_clock);  // at speed factor 0 a running board executes it at once
    body.clear();
    Put16(&body, static_cast<std::uint32_t>(frames.pending()));
    PutSum(&body, 0);
  }

  void HandleCommand(const std::uint8_t* request, Nanos arrival) {
    const std::uint8_t code = request[0];
    const std::uint8_t* args = request + 1;
    switch (code) {
      case w::kCmdIdent:
        reply_kind = ReplyKind::kBare;
        body.assign({options.ident == IdentAnswer::kBootloaderOnly ? w::kIdentBootloaderOnly
                     : options.ident == IdentAnswer::kShort        ? w::kIdentShort
                                                                   : w::kIdentLong});
        return;
      case w::kCmdReadIdent:
        Echo(code);
        Put16(&body, options.board_type);
        Put16(&body, options.second_ident_word);
        Put16(&body, options.dsp_version);
        if (options.ident == IdentAnswer::kLong) {
          Put16(&body, 0);
          Put32(&body, options.fpga_ident);
        }
        PutSum(&body, 1);
        return;
      case w::kCmdParamLoad:
      case w::kCmdBootDsp:
      case w::kCmdBootFpga: {
        const std::uint8_t* guard = code == w::kCmdParamLoad ? w::kParamLoadGuard
                                    : code == w::kCmdBootDsp ? w::kBootDspGuard
                                                             : w::kBootFpgaGuard;
        if (args[0] != guard[0] || args[1] != guard[1]) return Refuse(w::kNakUnknownOrder);
        Echo(code == w::kCmdParamLoad ? w::kParamLoadConfirm
             : code == w::kCmdBootDsp ? w::kBootDspConfirm
                                      : w::kBootFpgaConfirm);
        if (code == w::kCmdParamLoad) BeginLoad(arrival);
        return;
      }
      case w::kCmdInit:
        Echo(code);
        ClearLatchedFaults();
        new_later = Later{LaterKind::kInitDone, arrival + Scaled(kInitMs)};
        return;
      case w::kCmdReadParam: {
        Echo(code);
        // Older parameter versions know a shorter block: the board sends its beginning.
        const int version = std::clamp(state.parameter_version, 0, w::kMaxParamVersion);
        const auto length = static_cast<std::size_t>(w::ParamReplyLength(version) - 3);
        const ParameterBlock& block = flash.block();
        body.insert(body.end(), block.begin(),
                    block.begin() + static_cast<std::ptrdiff_t>(std::min(length, block.size())));
        PutSum(&body, 1);
        return;
      }
      case w::kCmdMode: {
        Echo(code);
        const std::uint8_t mode = args[0];
        const bool finish = (mode & w::kModeEndBit) && (mode & kModeRunBit) &&
                            !(mode & (kModeHoldBit | kModeAbortBit));
        if (finish) {
          state.mode = mode;  // runs what it holds, then idle (Advance)
        } else if (mode & (w::kModeEndBit | kModeAbortBit)) {
          // Stop, abort or the end bit alone drop what is buffered and leave the board idle; a
          // move in progress stops where it is.
          frames.Discard();
          state.mode = w::kModeIdle;
        } else {
          state.mode = mode;
        }
        if (mode & kModeAbortBit) ClearLatchedFaults();
        Advance(machine_clock);
        return;
      }
      case w::kCmdReadMode:
        Echo(code);
        body.push_back(state.mode);
        body.push_back(state.mode);
        return;
      case w::kCmdRunInfo:
        Echo(code);
        Put16(&body, static_cast<std::uint32_t>(frames.pending()));
        body.push_back(state.moving ? 1 : 0);
        PutSum(&body, 1);
        return;
      case w::kCmdDoor:
        Echo(code);
        body.push_back(state.door_open ? 1 : 0);
        body.push_back(state.door_open ? 1 : 0);
        return;
      case w::kCmdPos:
        Echo(code);
        for (int axis = 0; axis < 5; ++axis) {
          const double pulses = std::round(state.position[axis] * state.pulses_per_unit[axis]);
          const double clamped = std::clamp(pulses, -2147483648.0, 2147483647.0);
          Put32(&body, static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped)));
        }
        PutSum(&body, 1);
        return;
      case w::kCmdHomingNeeded:
        Echo(code);
        body.push_back(state.homing_needed ? 1 : 0);
        body.push_back(state.homing_needed ? 1 : 0);
        return;
      case w::kCmdOverride:
        Echo(code);
        Advance(machine_clock);  // the new ratio acts from now on
        state.override_byte = args[0];
        return;
      case w::kCmdOrigins:
        Echo(code);
        for (int axis = 0; axis < 5; ++axis) {
          state.origins[axis] = static_cast<std::int32_t>(Read32(args + 4 * axis)) /
                                static_cast<double>(1 << w::kPositionShift);
        }
        return;
      case w::kCmdOutputs:
        Echo(code);
        state.outputs = Read16(args);
        return;
      case w::kCmdInputs:
        Echo(code);
        Put32(&body, state.inputs);
        PutSum(&body, 1);
        return;
      case w::kCmdReadWord:
        Echo(code);
        Put16(&body, args[0] < state.system_words.size() ? state.system_words[args[0]] : 0);
        PutSum(&body, 1);
        if (args[0] == 3) {
          button_clicked = {};  // the program has seen the clicks
          RefreshButtonWords();
        }
        return;
      case w::kCmdWriteWord:
        Echo(code);
        if (args[2] < state.system_words.size()) {
          state.system_words[args[2]] = Read16(args);
          if (args[2] == 1) written_word1 = state.system_words[1];
          // Sensor and button bits are inputs: they stay what the door and buttons are.
          RefreshFaultWord();
          RefreshButtonWords();
        }
        return;
      case w::kCmdProbe:
        Echo(code);
        state.probe_armed = args[0] != 0;
        return;
      case w::kCmdResumePoint:
        Echo(code);
        // Segments after an approach carry no feed when it did not change: they go on at the
        // speed of the point where the program resumes.
        frames.SetFeed(Read16(args) / static_cast<double>(1 << w::kFeedShift));
        return;
      case w::kCmdSearchHome:
        Echo(code);
        new_later = Later{LaterKind::kHomingDone, arrival + Scaled(options.homing_ms)};
        new_later->homing_variant = args[0];
        return;
      case w::kCmdSpindle:
        Echo(code);
        state.spindle_on = args[0] != 0;
        return;
      case w::kCmdSpindleSpeed:
        Echo(code);
        state.spindle_speed = Read16(args);
        state.spindle_speed_word = state.spindle_speed;
        return;
      case w::kCmdFpgaError:
        Echo(code);
        Put16(&body, static_cast<std::uint32_t>(fpga_error));
        PutSum(&body, 1);
        return;
      case w::kCmdDriverTest:
        Echo(code);
        for (std::size_t i = 0; i < driver_test_words.size(); ++i) {
          driver_test_words[i] = Read16(args + 2 * i);
        }
        driver_test_flag = args[24];
        return;
      case w::kCmdDump:
        Echo(code);
        new_later = Later{LaterKind::kDumpData, arrival + Scaled(kDumpMs)};
        return;
      case w::kCmdCycleStart:
        Echo(code);
        cycles_running = true;
        return;
      case w::kCmdCycleStop:
        Echo(code);
        cycles_running = false;
        return;
      case w::kCmdAnalog:
        Echo(code);
        // Ten driver measurements (no current at rest), then the motor voltage.
        for (int i = 0; i < w::kAnalogWords - 1; ++i) Put16(&body, 0);
        Put16(&body, 48);
        PutSum(&body, 1);
        return;
      case w::kCmdParamVersion:
        Echo(code);
        Put16(&body, static_cast<std::uint32_t>(state.parameter_version));
        PutSum(&body, 1);
        return;
      case w::kCmdCoders:
        Echo(code);
        Put16(&body, 0);
        PutSum(&body, 1);
        return;
      case w::kCmdZones:
        Echo(code);
        state.zones = args[0];
        return;
      default:
        return Refuse(w::kNakUnknownOrder);
    }
  }

  Nanos Scaled(int ms) const {
    if (speed <= 0) return 0;
    return static_cast<Nanos>(static_cast<double>(ms) * kMs / speed);
  }

  void BeginReply() {
    reply_kind = ReplyKind::kAck;
    body.clear();
    new_later.reset();
  }

  // Answers one whole request whose last byte arrived at `arrival`.
  void HandleRequest(const std::uint8_t* request, int length, bool frame, Nanos arrival) {
    Log(request, static_cast<std::size_t>(length));
    BeginReply();
    const std::uint8_t code = request[0];
    if (length > 1 && w::Checksum(request, length - 1) != request[length - 1]) {
      Refuse(w::kNakChecksum);
      return Send(std::nullopt, arrival);
    }
    const std::optional<FaultRule> fired = FireRule(code, frame, HasCheckByte(code, frame));
    if (fired) {
      switch (fired->kind) {
        case FaultKind::kNak:
          if (fired->code >= 0x80 && fired->code < 0x88) ++state.naks_injected[fired->code - 0x80];
          Refuse(fired->code);
          return Send(std::nullopt, arrival);
        case FaultKind::kSilence:
          return;
        case FaultKind::kVanish:
          return Vanish();
        case FaultKind::kStuckFull:
          stuck_full = true;
          break;
        default:
          break;
      }
    }
    if (frame) {
      HandleFrame(request, length);
    } else {
      HandleCommand(request, arrival);
    }
    UpdateInputs(arrival);  // outputs or the spindle may have changed
    if (fired && fired->kind == FaultKind::kDoorOpen && !state.door_open) {
      SetDoor(true);
      door_opened_by_rule = true;
    }
    Send(fired, arrival);
  }

  // Puts the answer in `body` on the line, bent by the rule that fired, if any.
  void Send(const std::optional<FaultRule>& fired, Nanos arrival) {
    reply.clear();
    switch (reply_kind) {
      case ReplyKind::kAck: {
        const bool report = fired && fired->kind == FaultKind::kFaultReport;
        const std::uint16_t fault = report ? fired->fault_word : state.fault_word;
        if (report || fault != 0) {
          reply.push_back(w::kNak);
          reply.push_back(w::kNakFault);
          reply.push_back(static_cast<std::uint8_t>(fault));
          reply.push_back(static_cast<std::uint8_t>(fault >> 8));
        } else {
          reply.push_back(w::kAck);
        }
        break;
      }
      case ReplyKind::kRefusal:
        reply.push_back(w::kNak);
        break;
      case ReplyKind::kBare:
        break;
    }
    reply.insert(reply.end(), body.begin(), body.end());
    if (fired) {
      switch (fired->kind) {
        case FaultKind::kWrongSum:
          if (reply_kind != ReplyKind::kAck) break;
          if (new_later) {
            new_later->corrupt_last = true;  // the dump's sum comes last, with the data
          } else {
            ++reply.back();
          }
          break;
        case FaultKind::kBrokenReply: {
          const std::size_t keep = static_cast<std::size_t>(std::max(0, fired->keep_bytes));
          if (new_later)
            new_later->keep = static_cast<int>(keep > reply.size() ? keep - reply.size() : 0);
          if (keep < reply.size()) {
            reply.resize(keep);
            ++state.broken_replies_injected;
          }
          break;
        }
        case FaultKind::kRawReply:
          reply = fired->raw;
          if (new_later) new_later->keep = 0;
          break;
        default:
          break;
      }
    }
    serial.Enqueue(reply.data(), reply.size(), arrival);
    if (new_later) later.push_back(*new_later);
  }

  // Replies whose time has come.
  void RunLater(Nanos now) {
    for (std::size_t i = 0; i < later.size();) {
      if (later[i].due > now) {
        ++i;
        continue;
      }
      const Later item = later[i];
      later.erase(later.begin() + static_cast<std::ptrdiff_t>(i));
      reply.clear();
      switch (item.kind) {
        case LaterKind::kInitDone:
          frames.Discard();
          state.mode = w::kModeIdle;
          state.outputs = 0;
          Advance(now);
          reply.push_back(w::kAck);
          break;
        case LaterKind::kHomingDone:
          if (homing_fails) {
            reply.push_back(w::kNak);
          } else {
            // Variant 1 measures the origin sensors: each axis ends where its sensor is found,
            // off the nominal 0 by the sensor's error.
            state.position = item.homing_variant == 1 ? options.origin_sensor_error
                                                      : std::array<double, 5>{};
            state.homing_needed = false;
            RefreshWord4();
            reply.push_back(w::kAck);
          }
          break;
        case LaterKind::kDumpData:
          reply.push_back(w::kAck);
          AppendDump();
          break;
        case LaterKind::kFlashErased:
          flash.Erased(item.due, &reply);
          break;
        case LaterKind::kRestarted:
          Restart(now);
          break;
      }
      if (reply.empty()) continue;
      if (item.corrupt_last) ++reply.back();
      const std::size_t count = item.keep < 0
                                    ? reply.size()
                                    : std::min(reply.size(), static_cast<std::size_t>(item.keep));
      serial.Enqueue(reply.data(), count, item.due);
    }
  }

  // The three recorded curves of the last driver test: the current commanded on bridge 1 then
  // bridge 2, the error of the current loop, and the current measured, answering the command
  // as a first-order lag whose speed follows the X gain.
  void AppendDump() {
    const auto current1 = static_cast<std::int16_t>(driver_test_words[10]);
    const auto current2 = static_cast<std::int16_t>(driver_test_words[11]);
    const double gain = std::clamp(driver_test_words[0] / 20345.0, 0.005, 0.5);
    std::array<std::array<std::int16_t, w::kDumpWordsPerBlock>, w::kDumpBlocks> curves{};
    double measured = 0;
    for (int i = 0; i < w::kDumpWordsPerBlock; ++i) {
      const double command = i < w::kDumpWordsPerBlock / 2 ? current1 : current2;
      measured += (command - measured) * gain;
      curves[0][i] = static_cast<std::int16_t>(command);
      curves[1][i] = static_cast<std::int16_t>(std::lround(command - measured));
      curves[2][i] = static_cast<std::int16_t>(std::lround(measured));
    }
    for (const auto& curve : curves) {
      const std::size_t first = reply.size();
      for (const std::int16_t sample : curve) Put16(&reply, static_cast<std::uint16_t>(sample));
      PutSum(&reply, first);
    }
  }

  // --- flash loader ------------------------------------------------------------------------

  // The load command was confirmed: the board leaves whatever it ran, erases its flash and
  // answers 'e' twice once that is done.
  void BeginLoad(Nanos arrival) {
    frames.Discard();
    state.mode = w::kModeIdle;
    Advance(machine_clock);
    flash.Erase();
    new_later = Later{LaterKind::kFlashErased,
                      arrival + std::min(Scaled(Kvx3Flash::kEraseMs), Kvx3Flash::kEraseCapNs)};
  }

  void LoaderSend(const std::uint8_t* bytes, std::size_t count, Nanos at) override {
    serial.Enqueue(bytes, count, at);
  }

  std::optional<std::uint8_t> LoaderRefusal(int page) override {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      FaultSlot& slot = rules[i];
      const FaultRule& rule = slot.rule;
      if (rule.kind != FaultKind::kRefusePage) continue;
      if (rule.page >= 0 && rule.page != page) continue;
      if (rule.probability < 1.0 && !(slot.Draw() < rule.probability)) continue;
      const std::uint8_t code = rule.code;
      if (slot.rule.count > 0 && --slot.rule.count == 0) rules.erase(rules.begin() + i);
      return code;
    }
    return std::nullopt;
  }

  void FlashErased() override {
    LoadTravel();
    state.flash_loading = flash.loading();
  }

  void FlashWritten(Nanos at) override {
    later.push_back(Later{LaterKind::kRestarted,
                          at + std::min(Scaled(Kvx3Flash::kRestartMs), Kvx3Flash::kRestartCapNs)});
  }

  // The loader gives up when the program stops sending in the middle of an upload.
  void CheckLoaderStall(Nanos now) {
    const std::optional<Nanos> deadline = flash.StallDeadline();
    if (!deadline) return;
    if (serial.available() > 0) return;  // bytes still on their way down the line
    if (now >= *deadline) {
      flash.Abort();
    } else {
      input_wake = std::min(input_wake, *deadline);
    }
  }

  // Positions are counted in the pulses the flash gives each axis; a field left at 0 keeps
  // the previous value.
  void TakePulsesFromFlash() {
    const std::array<double, 5> pulses = BlockPulsesPerUnit(flash.block().data());
    for (std::size_t axis = 0; axis < pulses.size(); ++axis) {
      if (pulses[axis] > 0) state.pulses_per_unit[axis] = pulses[axis];
    }
  }

  // The board restarts on its new parameters: its motion system starts afresh and the
  // machine must be homed again.
  void Restart(Nanos now) {
    flash.Restarted();
    state.flash_loading = false;
    state.parameter_version = w::kMaxParamVersion;
    ++state.parameter_uploads;
    TakePulsesFromFlash();
    LoadTravel();
    frames.Discard();
    state.mode = w::kModeIdle;
    state.outputs = 0;
    state.spindle_on = false;
    state.probe_armed = false;
    state.homing_needed = true;
    latched_faults = 0;
    RefreshFaultWord();
    Advance(now);
  }

  // --- line --------------------------------------------------------------------------------

  // Cuts the bytes that have arrived into requests and answers them. Sets input_wake to when
  // the next request could be complete (or when an incomplete one is to be dropped).
  void ParseInput(Nanos now) {
    input_wake = kNever;
    while (serial.available() > 0 && !vanished) {
      const std::size_t available = serial.available();
      const std::uint8_t* p = serial.bytes();
      const Nanos* arrival = serial.arrivals();
      if (flash.loading()) {
        if (arrival[0] > now) {
          input_wake = arrival[0];
          return;
        }
        flash.TakeByte(p[0], arrival[0]);
        serial.Consume(1);
        continue;
      }
      if (arrival[0] > now) {
        input_wake = arrival[0];
        return;
      }
      const std::uint8_t code = p[0];
      int length = ImmediateLength(code);
      const bool frame = length == 0 && IsFrameCode(code);
      if (frame) {
        if (code / 4 != 0) {
          length = 2 + FamilyPayload(code / 4);
        } else if (available >= 2 && arrival[1] <= now) {
          length = MoveLength(p[1]);
        } else {
          WaitForRest(now, 2, available, arrival);
          return;
        }
      }
      if (length == 0) {
        // An unknown order: what follows it cannot be trusted to start a request either.
        Log(p, available);
        BeginReply();
        Refuse(w::kNakUnknownOrder);
        Send(std::nullopt, arrival[0]);
        serial.DropInput();
        return;
      }
      const auto needed = static_cast<std::size_t>(length);
      if (available < needed || arrival[needed - 1] > now) {
        WaitForRest(now, needed, available, arrival);
        return;
      }
      HandleRequest(p, length, frame, arrival[needed - 1]);
      serial.Consume(needed);
    }
  }

  void WaitForRest(Nanos now, std::size_t needed, std::size_t available, const Nanos* arrival) {
    if (available >= needed) {
      input_wake = arrival[needed - 1];
      return;
    }
    const Nanos drop_at = arrival[available - 1] + kIncompleteDropNs;
    if (now >= drop_at) {
      serial.DropInput();
    } else {
      input_wake = drop_at;
    }
  }

  Nanos NextWake(Nanos now) const {
    Nanos wake = now + kIdleWaitNs;
    wake = std::min(wake, input_wake);
    for (const Later& item : later) wake = std::min(wake, item.due);
    for (const InputRuleRun& run : input_rules) wake = std::min(wake, run.due);
    for (const auto& press : presses) wake = std::min(wake, press.first);
    if (CanExecute() && frames.pending() > 0 && speed > 0) wake = std::min(wake, now + kRunTickNs);
    return wake;
  }

  // One turn of the serving thread.
  std::optional<Nanos> Step(Nanos now) {
    Advance(now);
    RunLater(now);
    ParseInput(now);
    if (vanished) return std::nullopt;
    UpdateInputs(now);
    UpdatePresses(now);
    CheckLoaderStall(now);
    return NextWake(now);
  }
};

Kvx3Simulator::Kvx3Simulator() : impl_(std::make_unique<Impl>()) {}

Kvx3Simulator::~Kvx3Simulator() { Stop(); }

int Kvx3Simulator::Start(const Kvx3Options& options) {
  Impl& s = *impl_;
  if (s.loop.serving()) return EBUSY;
  if (options.pace && (options.baud <= 0 || options.bits_per_byte <= 0)) return EINVAL;
  if (!options.parameter_block.empty() && options.parameter_block.size() != kParameterBlockSize) {
    return EINVAL;
  }
  for (const InputRule& rule : options.input_rules) {
    if (!InputRuleValid(rule)) return EINVAL;
  }
  {
    std::lock_guard lock(s.mutex);
    s.options = options;
    s.flash.PowerOn(options.parameter_block, options.parameter_version);
    s.state.flash_loading = false;
    s.state.parameter_version = options.parameter_version;
    s.state.pulses_per_unit = options.pulses_per_unit;
    if (!options.parameter_block.empty()) s.TakePulsesFromFlash();
    s.LoadTravel();
    s.frames.set_move_check(
        [&s](const std::array<double, 5>& from, const std::array<double, 5>& to) {
          return s.CheckMove(from, to);
        });
    s.state.inputs = options.inputs;
    s.input_rules.clear();
    s.speed = std::max(0.0, options.speed_factor);
    s.frames.set_internal_frequency(options.internal_frequency_hz);
    s.vanished = false;
    s.machine_clock = NowNs();
    for (const InputRule& rule : options.input_rules) s.AddRule(rule);
    s.auto_spindle = options.auto_spindle;
    s.presses.clear();
    for (const ButtonPress& press : options.button_presses) {
      s.presses.emplace_back(s.machine_clock + s.Scaled(std::max(0, press.delay_ms)), press.button);
    }
    s.RefreshFaultWord();
    s.RefreshButtonWords();
  }
  s.later.clear();
  return s.loop.Start(&s.mutex,
                      PacedLine::ByteTimeNs(options.pace, options.baud, options.bits_per_byte),
                      [&s](Nanos now) { return s.Step(now); });
}

void Kvx3Simulator::Stop() { impl_->loop.Stop(); }

const std::string& Kvx3Simulator::device_path() const { return impl_->loop.device_path(); }

void Kvx3Simulator::Inject(FaultRule rule) {
  std::lock_guard lock(impl_->mutex);
  const std::uint64_t seed = rule.seed;
  impl_->rules.push_back(FaultSlot{std::move(rule), seed});
}

void Kvx3Simulator::ClearFaults() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->rules.clear();
    impl_->stuck_full = false;
    if (impl_->door_opened_by_rule) impl_->SetDoor(false);
    impl_->door_opened_by_rule = false;
    impl_->ClearLatchedFaults();
  }
  impl_->serial.Wake();
}

void Kvx3Simulator::SetDoorOpen(bool open) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->SetDoor(open);
    impl_->door_opened_by_rule = false;
  }
  impl_->serial.Wake();
}

void Kvx3Simulator::SetInputs(std::uint32_t word) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.inputs = word;
}

void Kvx3Simulator::SetInput(int number, bool active) {
  if (number < kFirstInput || number > kLastInput) return;
  std::lock_guard lock(impl_->mutex);
  impl_->SetInputBit(number, active);
}

int Kvx3Simulator::AddInputRule(const InputRule& rule) {
  if (!InputRuleValid(rule)) return EINVAL;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->AddRule(rule);
  }
  impl_->serial.Wake();
  return 0;
}

void Kvx3Simulator::SetToolSensorZ(double z_mm) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.tool_sensor_z = z_mm;
  impl_->RefreshWord4();
}

void Kvx3Simulator::SetOriginSensorError(int axis, double value) {
  if (axis < 0 || axis >= 5) return;
  std::lock_guard lock(impl_->mutex);
  impl_->options.origin_sensor_error[static_cast<std::size_t>(axis)] = value;
}

void Kvx3Simulator::SetFpgaError(int number) {
  std::lock_guard lock(impl_->mutex);
  impl_->fpga_error = number;
  impl_->RefreshFaultWord();
}

void Kvx3Simulator::SetIdentAnswer(IdentAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.ident = answer;
}

void Kvx3Simulator::SetHomingFails(bool fails) {
  std::lock_guard lock(impl_->mutex);
  impl_->homing_fails = fails;
}

void Kvx3Simulator::SetButton(Button button, bool down) {
  std::lock_guard lock(impl_->mutex);
  impl_->button_held[static_cast<std::size_t>(button)] = down;
  impl_->RefreshButtonWords();
}

void Kvx3Simulator::ClickButton(Button button) {
  std::lock_guard lock(impl_->mutex);
  impl_->Click(button);
}

void Kvx3Simulator::SetAutoSpindle(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->auto_spindle = on;
  impl_->RefreshButtonWords();
}

std::vector<ExecutedFrame> Kvx3Simulator::executed() const {
  std::lock_guard lock(impl_->mutex);
  const std::deque<ExecutedFrame>& log = impl_->frames.log();
  return {log.begin(), log.end()};
}

Kvx3State Kvx3Simulator::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

std::vector<std::vector<std::uint8_t>> Kvx3Simulator::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_log.Entries();
}

std::vector<TimedRequest> Kvx3Simulator::timed_requests(std::int64_t after) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_log.TimedEntries(after);
}

std::int64_t Kvx3Simulator::requests_received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->request_log.received();
}

std::vector<std::uint8_t> Kvx3Simulator::flash_block() const {
  std::lock_guard lock(impl_->mutex);
  const ParameterBlock& block = impl_->flash.block();
  return std::vector<std::uint8_t>(block.begin(), block.end());
}

int Kvx3Simulator::parameter_version() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.parameter_version;
}

}  // namespace kovrane::sim
