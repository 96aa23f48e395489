// The KVX3 board's serial protocol as it appears on the wire: command codes, control bytes,
// refusal codes, reply lengths, fixed-point scales, and the values the program and the board's
// firmware agree on (guards, confirmation codes, the homing bound). The controller link and the
// simulated board both include this header and nothing else of each other.
//
// Conventions: little-endian multi-byte values; a checksum is the sum modulo 256 of every byte
// before it in the frame. A reply starts with ACK (then the command code echoed and the data) or
// with NAK and a refusal code; refusal 0x80 is a fault report followed by the 16-bit fault word
// (low byte, high byte), after which the reply goes on as after an ACK.
#pragma once

#include <cstdint>

namespace kovrane::kvx3 {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

// Refusal codes that follow a NAK.
inline constexpr std::uint8_t kNakFault = 0x80;         // fault report: fault word follows
inline constexpr std::uint8_t kNakChecksum = 0x81;      // the board found a checksum error
inline constexpr std::uint8_t kNakBufferFull = 0x82;    // frame buffer full
inline constexpr std::uint8_t kNakUnknownOrder = 0x83;  // unknown command code
inline constexpr std::uint8_t kNakTimeout = 0x84;       // time-out while executing an order

// Immediate command codes (the first byte of a request).
inline constexpr std::uint8_t kCmdIdent = 'A';  // alone, without checksum
inline constexpr std::uint8_t kCmdReadIdent = 0x01;
inline constexpr std::uint8_t kCmdParamLoad = 0x04;
inline constexpr std::uint8_t kCmdInit = 0x05;
inline constexpr std::uint8_t kCmdBootDsp = 0x08;
inline constexpr std::uint8_t kCmdBootFpga = 0x00;
inline constexpr std::uint8_t kCmdReadParam = 0x09;
inline constexpr std::uint8_t kCmdMode = 0x0D;
inline constexpr std::uint8_t kCmdReadMode = 0x11;
inline constexpr std::uint8_t kCmdRunInfo = 0x15;
inline constexpr std::uint8_t kCmdDoor = 0x19;
inline constexpr std::uint8_t kCmdPos = 0x1D;
inline constexpr std::uint8_t kCmdHomingNeeded = 0x21;
inline constexpr std::uint8_t kCmdOverride = 0x25;
inline constexpr std::uint8_t kCmdOrigins = 0x29;
inline constexpr std::uint8_t kCmdOutputs = 0x31;
inline constexpr std::uint8_t kCmdInputs = 0x35;
inline constexpr std::uint8_t kCmdReadWord = 0x39;
inline constexpr std::uint8_t kCmdWriteWord = 0x3D;
inline constexpr std::uint8_t kCmdProbe = 0x45;
inline constexpr std::uint8_t kCmdResumePoint = 0x49;
inline constexpr std::uint8_t kCmdSearchHome = 0x4D;
inline constexpr std::uint8_t kCmdSpindle = 0x51;
inline constexpr std::uint8_t kCmdSpindleSpeed = 0x55;
inline constexpr std::uint8_t kCmdFpgaError = 0x59;
inline constexpr std::uint8_t kCmdDriverTest = 0x5D;
inline constexpr std::uint8_t kCmdDump = 0x61;
inline constexpr std::uint8_t kCmdCycleStart = 0x65;
inline constexpr std::uint8_t kCmdAnalog = 0x69;
inline constexpr std::uint8_t kCmdParamVersion = 0x6D;
inline constexpr std::uint8_t kCmdCoders = 0x71;
inline constexpr std::uint8_t kCmdCycleStop = 0x75;
inline constexpr std::uint8_t kCmdZones = 0x79;

// Identification answers to kCmdIdent (neither ACK nor NAK).
inline constexpr std::uint8_t kIdentBootloaderOnly = 'A';
inline constexpr std::uint8_t kIdentShort = 'B';  // 6-byte identification block
inline constexpr std::uint8_t kIdentLong = 'C';   // 12-byte identification block
inline constexpr int kIdentShortLength = 6;
inline constexpr int kIdentLongLength = 12;

// Board types (word 0 of the identification block).
inline constexpr std::uint16_t kBoardKvx3V2 = 1004;
inline constexpr std::uint16_t kBoardKvx3V3 = 1002;

// Mode byte values (command kCmdMode). Bit 0 run, bit 1 hold, bit 2 abort, bit 3 end.
inline constexpr std::uint8_t kModeIdle = 0;
inline constexpr std::uint8_t kModeStart = 1;
inline constexpr std::uint8_t kModePause = 2;
inline constexpr std::uint8_t kModeStop = 10;
inline constexpr std::uint8_t kModeAbort = 12;
inline constexpr std::uint8_t kModeEndBit = 8;
inline constexpr std::uint8_t kModeHandwheel = 0x10;  // + 32 x axis + 128 x range flag

// Guards of the three commands that change what the board runs, and the confirmation code the
// board echoes in place of the command code. Shared with the board's firmware.
inline constexpr std::uint8_t kParamLoadGuard[2] = {0xA5, 0x5A};
inline constexpr std::uint8_t kParamLoadConfirm = 0xC4;
inline constexpr std::uint8_t kBootDspGuard[2] = {0x5A, 0xA5};
inline constexpr std::uint8_t kBootDspConfirm = 0xC8;
inline constexpr std::uint8_t kBootFpgaGuard[2] = {0x3C, 0xC3};
inline constexpr std::uint8_t kBootFpgaConfirm = 0xC0;

// The longest homing the program waits for before it gives up (the board homes every axis in
// turn at its search speed; the largest machines take about two minutes).
inline constexpr int kHomingBoundMs = 300'000;
// How often a homing board is asked whether it is still there (kCmdIdent, answered at once).
inline constexpr int kHomingProbeMs = 500;

// Time a reply may pause between two bytes before the exchange fails.
inline constexpr int kReplyGapMs = 2000;
// Wait for the second ACK of kCmdInit and kCmdDump.
inline constexpr int kSecondAckSeconds = 10;

// Parameter versions and the reply length of kCmdReadParam (ACK, echo, block, sum).
inline constexpr int kMaxParamVersion = 5;
constexpr int ParamReplyLength(int version) {
  return version <= 2 ? 939 : version == 3 ? 983 : version == 4 ? 1055 : 1059;
}

// The frame buffer of the board.
inline constexpr int kFrameBufferSize = 511;
// Longest buffered frame: code, mask, six 32-bit and two 16-bit fields, checksum.
inline constexpr int kMaxFrameBytes = 31;

// Buffered frame codes in use; code / 4 selects the payload layout.
inline constexpr std::uint8_t kFrameMove = 2;
inline constexpr std::uint8_t kFrameSpindleSpeed = 6;
inline constexpr std::uint8_t kFrameTool = 10;
inline constexpr std::uint8_t kFrameDwell = 14;
inline constexpr std::uint8_t kFrameFlag = 18;
inline constexpr std::uint8_t kFrameReturnToZero = 34;

// Move segment mask bits (fields follow in this order).
inline constexpr std::uint8_t kMaskX = 1 << 0;
inline constexpr std::uint8_t kMaskY = 1 << 1;
inline constexpr std::uint8_t kMaskZ = 1 << 2;
inline constexpr std::uint8_t kMaskA = 1 << 3;
inline constexpr std::uint8_t kMaskRadiusSquared = 1 << 4;
inline constexpr std::uint8_t kMaskC = 1 << 5;
inline constexpr std::uint8_t kMaskFeed = 1 << 6;  // 16-bit
inline constexpr std::uint8_t kMaskExit = 1 << 7;  // 16-bit
// The mask bit of each axis's target, X, Y, Z, A, C.
inline constexpr int kAxisMaskBit[5] = {0, 1, 2, 3, 5};
// The C axis turns a table: its path counts at this radius (mm) when segments are timed and
// their speeds checked.
inline constexpr double kCAxisRadiusMm = 230.0;

// Fixed-point scales: value x 2^shift.
inline constexpr int kPositionShift = 19;       // mm and radians, targets and origins
inline constexpr int kFeedShift = 6;            // mm/s
inline constexpr int kExitShift = 3;            // mm/s
inline constexpr int kRadiusSquaredShift = 15;  // mm^2

// Dump: three blocks of 2000 16-bit words, each followed by its sum.
inline constexpr int kDumpBlocks = 3;
inline constexpr int kDumpWordsPerBlock = 2000;

// Analog values: eleven 16-bit words (ten driver measurements, then the motor voltage).
inline constexpr int kAnalogWords = 11;

// Sum modulo 256 of `count` bytes.
constexpr std::uint8_t Checksum(const std::uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace kovrane::kvx3
