// The serial port layer: one port per process, opened by number, configured, read without
// blocking or with a time-out, written plainly or with the controller's echo checked. It knows
// nothing of frames or commands. Every operation returns 0 or a catalogue code (300 to 318, 747,
// 748); callers hold the link lock, as the port and the receive accumulator are process-wide.
//
// Port numbers map to device paths: the setting "Device<N>" of "PreferenceKVX3\Com", by default
// /dev/ttyS<N-1>, unless SetComDevicePath names another for this process (the --device option).
// A USB adapter or the simulated board's pseudo-terminal serves as well as a built-in port.
#pragma once

#include <cstdint>
#include <string>

namespace kovrane::link {

inline constexpr int kMaxComPort = 9;  // ports 1 to 9 have a device name; 10 and up fail to open
inline constexpr int kComAccumulatorSize = 100;

// Win32 codings of the settings, as the callers give them.
inline constexpr int kOneStopBit = 0;
inline constexpr int kOneAndHalfStopBits = 1;
inline constexpr int kTwoStopBits = 2;
inline constexpr int kNoParity = 0;
inline constexpr int kOddParity = 1;
inline constexpr int kEvenParity = 2;
inline constexpr int kMarkParity = 3;
inline constexpr int kSpaceParity = 4;

// The device of port `port`; SetComDevicePath("") goes back to the setting.
std::string ComDevicePath(int port);
void SetComDevicePath(int port, const std::string& path);

int ComOpen(int port, int baud, int byte_size, int stop_bits, int parity, bool in_x, bool out_x);
int ComClose();
bool ComIsOpen();

// Non-blocking read of what is waiting. Single mode reads one byte into *destination; string
// mode gathers bytes up to `terminator` across calls and gives the text before its first zero.
// *got tells whether an item is complete.
int ComRead(bool single, std::uint8_t terminator, bool* got, std::string* destination);
// As ComRead, until an item is complete or `timeout_seconds` has passed (then the waiting input
// is drained and the result is 315).
int ComReadTimed(bool single, std::uint8_t terminator, double timeout_seconds,
                 std::string* destination);
// Waits for `expected` (748 when another byte comes), and with `twice` for a second one (747).
int ComExpectByte(std::uint8_t expected, bool twice, int timeout_seconds);
int ComWrite(const std::uint8_t* buffer, int count);
// Writes, then checks the controller's echo of every byte within 1 s each.
int ComWriteEchoed(const std::uint8_t* buffer, int count);

// Waits up to timeout_ms for input to be waiting (or the line to fail), without reading it;
// what lets the protocol wait for a reply without spinning. True when something is waiting.
bool ComWaitReadable(int timeout_ms);

}  // namespace kovrane::link
