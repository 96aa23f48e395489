// The simulated KVX3 board: a peer that speaks the board's side of the serial protocol on a
// pseudo-terminal, so that everything above the serial layer can be run and tested without a
// machine. It answers every immediate command, keeps the 511-frame buffer and executes its
// frames against a clock (real time, faster, or at once), holds a machine-parameter block in
// its flash and takes a new one through the upload handshake, stops moves at the travel limits,
// restriction zones and tool sensor of that block, lets tests script its inputs and the
// operator's buttons, logs the frames it executed with their machine time, and injects faults
// on request.
//
// The board runs on its own thread. All public methods are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_support.h"

namespace kovrane::sim {

enum class IdentAnswer { kBootloaderOnly, kShort, kLong };  // 'A', 'B', 'C'

// An input that follows an output or the spindle, as a cover's "closed" sensor follows its
// "close" output or the spindle-stopped sensor follows the spindle. Input n (6 to 37) is bit
// n - 6 of the input word, active low; output n (1 to 16) is bit n - 1 of the output word.
// When the condition starts to hold, `input` becomes `active` after `delay_ms` (board time: at
// speed factor 0 at once); when it stops holding, the input takes the other state at once.
// Between those changes the input keeps what SetInput or SetInputs wrote.
struct InputRule {
  int input = 6;
  bool active = true;
  int output = -1;        // the condition: output `output` is `output_on`...
  bool output_on = true;
  bool spindle_stopped = false;  // ...or, with this set, the spindle is off
  int delay_ms = 0;
};

// The operator's buttons the board reports in system word 3: start at bit 0, stop at bit 1, or
// at bit 5 on board type 1004.
enum class Button { kStart, kStop };

// A press of a button `delay_ms` after the board starts (board time: at speed factor 0 at once).
// The button stays down until word 3 has been read with it down, so a program that polls the
// word never misses it.
struct ButtonPress {
  Button button = Button::kStart;
  int delay_ms = 0;
};

struct Kvx3Options {
  IdentAnswer ident = IdentAnswer::kLong;
  std::uint16_t board_type = 1002;
  std::uint16_t second_ident_word = 0;
  std::uint16_t dsp_version = 0x0C00 | 42;        // bits 10 and 11 set: bits 0-9 hold the version
  std::uint32_t fpga_ident = (1u << 11) | 7;       // board code 2 (1002), FPGA version 7
  int parameter_version = 5;
  // Execution speed: 1 real time, 10 ten times faster, 0 every frame at once.
  double speed_factor = 1.0;
  // Motor pulses per mm (X, Y, Z) and per radian (A, C), for the positions read back.
  std::array<double, 5> pulses_per_unit = {200.0, 200.0, 200.0, 3000.0, 3000.0};
  std::uint32_t internal_frequency_hz = 10000;  // dwell ticks per second
  int homing_ms = 1500;                         // homing duration at speed factor 1
  // Pace every byte at the line's rate (bits_per_byte: 11 for 8 data bits and 2 stop bits).
  bool pace = false;
  int baud = 38400;
  int bits_per_byte = 11;
  // The flash at power-on: exactly 1056 bytes, or empty for the demo machine of
  // DefaultMachineBlock() (on an older parameter_version, only the part of it that version
  // knows, with the checksum over that part). A block given here also sets the pulses per unit
  // of the axes whose field in it is not 0.
  std::vector<std::uint8_t> parameter_block;
  // For the command lines: write the demo machine's block to this file instead of serving.
  std::string write_params_path;
  // The motion checks of the flash's machine: a move stops where it meets the travel limit of
  // an active axis (fault bit 10) or enters a restriction zone in use (fault bit 13); the bit
  // stays in every reply until an abort, an init or ClearFaults().
  bool enforce_limits = true;
  // The tool sensor's height (mm, machine coordinates): it is pressed at and below it, within
  // 5 mm of the XY position the flash registers for it (floats at 24 and 28; -1, -1: none).
  double tool_sensor_z = -80.0;
  // Where homing variant 1 leaves each axis: the deviation its origin sensor measures from the
  // nominal 0 (mm, radians).
  std::array<double, 5> origin_sensor_error{};
  // The input word at power-on (active low), then the inputs that follow outputs or the spindle.
  std::uint32_t inputs = 0xFFFFFFFF;
  std::vector<InputRule> input_rules;
  // Bit 6 of system word 1: the machine wants the spindle started automatically.
  bool auto_spindle = false;
  std::vector<ButtonPress> button_presses;
};

// What to do to one request.
enum class FaultKind {
  kNak,           // NAK and `code` (0x81 checksum, 0x82 full, 0x83 unknown, 0x84 time-out, ...)
  kFaultReport,   // NAK 0x80 with `fault_word`, then the normal reply
  kSilence,       // no reply at all
  kBrokenReply,   // only the first `keep_bytes` bytes of the normal reply
  kWrongSum,      // the normal reply with its data checksum wrong
  kRawReply,      // exactly `raw` instead of the reply
  kStuckFull,     // from now on every frame gets NAK 0x82 until ClearFaults()
  kDoorOpen,      // the door opens (fault bit 0) before the reply
  kVanish,        // the device disappears (the pseudo-terminal is closed)
  // In the parameter upload: `code` twice instead of 'p' 'p' after the header (page 0) or a
  // page (1 to 4), and the upload fails as if the flash could not be written.
  kRefusePage,
};

struct FaultRule {
  FaultKind kind = FaultKind::kNak;
  std::uint8_t code = 0x81;
  std::uint16_t fault_word = 0;
  int keep_bytes = 1;
  std::vector<std::uint8_t> raw;
  // Which requests: all (-1), or only those starting with this command or frame code.
  int command = -1;
  // Only the frame with this number (1 = the first buffered frame received), or -1.
  int on_frame = -1;
  // Otherwise each matching request with this probability (1 = always), from `seed`.
  double probability = 1.0;
  std::uint32_t seed = 1;
  // How many times the rule fires before it is dropped (-1: for ever).
  int count = 1;
  // kRefusePage only: the page refused (0 the header, 1 to 4 the pages), or -1 for any.
  int page = -1;
};

struct Kvx3State {
  std::uint8_t mode = 0;
  std::uint16_t fault_word = 0;
  bool door_open = false;
  bool homing_needed = true;
  int pending_frames = 0;
  bool moving = false;
  std::int64_t frames_received = 0;
  std::int64_t frames_executed = 0;
  int max_pending_frames = 0;  // the most the buffer ever held
  // What the fault rules did: refusals by their code (0x80 to 0x87), replies cut short.
  std::array<std::int64_t, 8> naks_injected{};
  std::int64_t broken_replies_injected = 0;
  std::array<double, 5> position = {};  // mm and radians, machine coordinates
  std::array<double, 5> origins = {};
  std::uint32_t inputs = 0xFFFFFFFF;    // active low
  std::uint16_t outputs = 0;
  std::array<std::uint16_t, 5> system_words = {};
  bool spindle_on = false;
  bool probe_armed = false;  // until a move presses the tool sensor, or the probe command 0
  int spindle_speed = 0;  // rev/min from the last speed frame, or the speed word
  int spindle_rpm = 0;    // from the last spindle-speed frame
  int spindle_speed_word = 0;  // from the last spindle-speed command
  double machine_time_s = 0;   // see Kvx3Simulator::executed()
  int tool = 0;
  int override_byte = 255;
  std::uint8_t zones = 255;
  // The machine parameters: the version the board reports, the uploads it completed, whether
  // it is in the upload handshake (from the load command to the end of its restart), and the
  // motor pulses per mm or radian its positions are counted in.
  int parameter_version = 5;
  int parameter_uploads = 0;
  bool flash_loading = false;
  std::array<double, 5> pulses_per_unit = {};
};

// One buffered frame the board executed to its end. Times are machine time in seconds: it runs
// at the speed factor from the board's start whatever the mode, and at speed factor 0 only by
// what frames take, so finished_s - started_s is the frame's own duration (a move's length over
// its feed under the override, a dwell's ticks over the internal frequency; 0 for the others),
// longer only when a hold, an open door or an override change came in the middle of it.
struct ExecutedFrame {
  std::int64_t number = 0;  // 1 = the first frame the board received, counting every copy
  std::uint8_t length = 0;
  std::array<std::uint8_t, 31> bytes{};  // code to checksum, as received
  double started_s = 0;
  double finished_s = 0;

  std::uint8_t code() const { return bytes[0]; }
  std::vector<std::uint8_t> frame() const { return {bytes.begin(), bytes.begin() + length}; }
};

class Kvx3Simulator {
 public:
  Kvx3Simulator();
  ~Kvx3Simulator();  // stops
  Kvx3Simulator(const Kvx3Simulator&) = delete;
  Kvx3Simulator& operator=(const Kvx3Simulator&) = delete;

  // Opens the pseudo-terminal and starts serving. Returns 0 or an errno value.
  int Start(const Kvx3Options& options = {});
  void Stop();
  const std::string& device_path() const;

  void Inject(FaultRule rule);
  // Drops every rule, a stuck buffer and the latched fault bits (a door a rule opened, the
  // travel and zone faults of a stopped move).
  void ClearFaults();

  void SetDoorOpen(bool open);
  void SetInputs(std::uint32_t word);
  void SetInput(int number, bool active);  // input 6 to 37; others are ignored
  // On a running board, beside the options' rules. Returns 0, or EINVAL for an input outside
  // 6 to 37, an output outside 1 to 16 (without spindle_stopped) or a negative delay. The input
  // takes the state of the condition at once.
  int AddInputRule(const InputRule& rule);
  void SetFpgaError(int number);
  // How the board answers identification from now on, as after a load of its firmware.
  void SetIdentAnswer(IdentAnswer answer);
  void SetHomingFails(bool fails);  // the next homings end with NAK (origin sensor not released)
  // On a running board (Start takes both from its options): the tool sensor's height, and
  // where homing variant 1 finds the origin sensor of axis 0 to 4 (X, Y, Z, A, C).
  void SetToolSensorZ(double z_mm);
  void SetOriginSensorError(int axis, double value);

  // Held down until released (word 3, at the bit of the board's type).
  void SetButton(Button button, bool down);
  // Down until word 3 has been read with it down, then up.
  void ClickButton(Button button);
  // Bit 6 of system word 1 (a value the program wrote there still reads back).
  void SetAutoSpindle(bool on);

  Kvx3State state() const;
  // The frames executed to their end, oldest first: the last 200 000.
  std::vector<ExecutedFrame> executed() const;
  // The last requests received, whole (code to checksum), oldest first; at most 1000 are kept.
  std::vector<std::vector<std::uint8_t>> requests() const;
  // The same requests numbered above `after`, with the steady-clock time each was received, and
  // how many were received in all: a test that reads them often enough checks every one.
  std::vector<TimedRequest> timed_requests(std::int64_t after = 0) const;
  std::int64_t requests_received() const;
  // The 1056 bytes of the parameter flash (all 0xFF while erased) and the parameter version.
  std::vector<std::uint8_t> flash_block() const;
  int parameter_version() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Parses the fault options of kvx3-sim and kovrane-cli ("nak=0x82@frame=100",
// "silence@command=0x1d,p=0.01,seed=3", "door@frame=20", "vanish@frame=500", ...).
// Returns 0, or EINVAL with *error describing what is wrong.
int ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error);

}  // namespace kovrane::sim
