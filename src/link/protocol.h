// The KVX3 board's command protocol: the request/reply exchange, immediate commands, buffered
// frames and the frame lists they are kept in.
//
// Immediate commands run at once on the board; each has an operation here (Imm_...KVX1) that
// takes the link lock, builds the request, runs the exchange (repeated on a checksum refusal),
// checks the echo and the data sum, and releases the lock on every path. Buffered frames are
// the steps of a program or a positioning move: built into frame lists, sent one per exchange,
// queued by the board (511 at most) and executed in run mode.
//
// Results are catalogue codes: 0, the serial layer's codes, 265/269/270/272/273 for the board's
// refusals, 285 for a fault report (the fault word then tells which), 299 for a wrong data sum,
// 900 to 937 for a wrong echo, 370, 391, 748; and -255, -258, -299 for line failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/kvx3_wire.h"
#include "platform/reentrant_lock.h"

namespace kovrane::link {

inline constexpr int kReplyBufferSize = 2048;
inline constexpr int kImmediateMaxBytes = 27;

// Serialises the line: held around every exchange; taken after MachineLock, never before.
platform::ReentrantLock& LinkLock();

// Holds LinkLock for a scope.
class LinkGuard {
 public:
  LinkGuard() { LinkLock().Lock(); }
  ~LinkGuard() { LinkLock().Unlock(); }
  LinkGuard(const LinkGuard&) = delete;
  LinkGuard& operator=(const LinkGuard&) = delete;
};

struct ImmediateBuffer {
  int byte_count = 0;    // frame bytes to write
  int reply_length = 0;  // reply bytes expected, the leading ACK included
  std::uint8_t bytes[kImmediateMaxBytes] = {};
};

struct FrameRecord {
  std::int32_t duration_ms = 0;
  std::int32_t cumulative_ms = 0;
  std::int32_t order_number = 0;  // machining-file command that produced it
  std::int32_t length = 0;        // bytes, checksum included
  std::uint8_t bytes[32] = {};
};

// The records of a frame list. Growing keeps the records already there and leaves the new room
// untouched: a list of millions of frames costs the memory of its records and little more, as
// the allocator can move a large block without copying it.
class FrameStorage {
 public:
  FrameStorage() = default;
  ~FrameStorage();
  FrameStorage(const FrameStorage&) = delete;
  FrameStorage& operator=(const FrameStorage&) = delete;

  std::size_t size() const { return capacity_; }  // records of room
  bool empty() const { return capacity_ == 0; }
  FrameRecord& operator[](std::size_t index) { return records_[index]; }
  const FrameRecord& operator[](std::size_t index) const { return records_[index]; }
  // False when the memory cannot be had (the records stay as they were).
  bool Resize(std::size_t capacity);

 private:
  FrameRecord* records_ = nullptr;
  std::size_t capacity_ = 0;
};

// A growable list of frames: appending to a full list doubles its capacity.
struct FrameList {
  FrameStorage frames;  // size() is the capacity; `count` are in use
  int count = 0;
  int send_index = 0;

  void Clear() {
    count = 0;
    send_index = 0;
  }
};

// The program's frames (a loaded machining file) and a positioning move's frames.
FrameList& ProgramList();
FrameList& PositioningList();

// What a frame is built from: the code, then the payload of the code's family. Moves use the
// mask and its fields (targets and radius squared in `wide`, feed and exit speeds in `narrow`,
// already in wire units); the one-value families use `value`.
struct FrameSource {
  std::uint8_t code = 0;
  std::uint8_t mask = 0;
  std::array<std::int32_t, 6> wide = {};    // mask bits 0 to 5
  std::array<std::uint16_t, 2> narrow = {};  // mask bits 6 and 7
  std::uint32_t value = 0;
};

// Encodes `source` into a record appended to `list` (in single-slot mode: replacing element 0).
// Returns 0, 9 for a code without a payload layout, or 208 when the list cannot grow (nothing
// is appended then).
int KVX1BuildFrame(const FrameSource& source, FrameList* list, int order_number, int duration_ms,
                   bool single_slot);
// Encodes a frame's bytes alone; returns their count (0 for a code without a layout).
int EncodeFrame(const FrameSource& source, std::uint8_t bytes[32]);
// The inverse, for a frame of the lists: false for a code without a layout or bytes too short.
bool DecodeFrame(const std::uint8_t* bytes, int length, FrameSource* source);

// The reply to a buffered frame: ACK, the count of frames waiting in the board (16 bits) and
// the sum of those two bytes. True when the sum is right (a wrong one is only counted).
bool DecodeFrameReply(const std::uint8_t* reply, int* pending_frames);

// Writes a request and collects its reply into `reply` (kReplyBufferSize bytes): the immediate
// buffer when given, otherwise the frame at the send index of the program list (or of the
// positioning list), whose reply is 4 bytes.
int KVX1Exchange(const ImmediateBuffer* request, std::uint8_t* reply, bool positioning);
// Exchanges the immediate buffer, again while the board reports a checksum error (3 in all).
int KVX1Immediate();

// State the link keeps between exchanges (valid while LinkLock is held, or until the next one).
std::uint16_t FaultWord();
void ClearFaultWord();
std::uint8_t ModeByte();
const std::uint8_t* ReplyBuffer();
int IdentificationLength();            // 6 or 12, set by Imm_IdentKVX1
std::uint16_t OutputWordCopy();        // the program's copy of the general outputs
void SetOutputWordCopy(std::uint16_t word);
const std::vector<std::uint16_t>& DumpTrace();  // 6000 words of the last dump
// The restriction mask last sent with Imm_ZonesKVX1 (bit k - 1: zone k in use; 255 at rest).
std::uint8_t RestrictionMaskCopy();

// Fixed-point and unit helpers for the wire (truncating, saturating at the 32-bit limits).
std::int32_t ToFixed(double value, int shift);
// The 16-bit fields (feeds, exit speeds, spindle speeds): 0 to 65535.
std::uint16_t ToFixed16(double value, int shift);
double FromFixed(std::int32_t value, int shift);
std::uint32_t DwellTicks(std::uint32_t internal_frequency_hz, double duration_ms);
std::uint8_t OverrideByte(double ratio);

// Immediate commands. Values read come back through the out-parameters.
int Imm_IdentKVX1(bool* unprogrammed);
int Imm_ReadIdentKVX1(std::uint8_t block[12], int* length);
int Imm_ParamLoadKVX1();
int Imm_InitKVX1();
int Imm_BootDspKVX1();
int Imm_BootFpgaKVX1();
int Imm_ParamVersionKVX1(int* version);
int Imm_ReadParamKVX1(int version, std::vector<std::uint8_t>* block);
int Imm_StartKVX1();
int Imm_PauseKVX1();
int Imm_StopKVX1();
int Imm_AbortKVX1();
int Imm_EndKVX1();
int Imm_HandwheelKVX1(int axis, bool range_flag);
int Imm_ReadModeKVX1(std::uint8_t* mode);
int Imm_RunInfoKVX1(int* pending_frames, bool* moving);
int Imm_DoorKVX1(std::uint8_t* door);
int Imm_PosKVX1(std::array<std::int32_t, 5>* pulses);
int Imm_HomingNeededKVX1(bool* needed);
int Imm_OverrideKVX1(double ratio);
// Origins and resume point in mm and radians; the A value is multiplied by the fourth-axis
// reduction ratio before scaling.
int Imm_OriginsKVX1(const std::array<double, 5>& origins, double reduction_ratio);
int Imm_OutputsKVX1(std::uint16_t word);
int Imm_InputsKVX1(std::uint32_t* word);
int Imm_ReadWordKVX1(int number, std::uint16_t* word);
int Imm_WriteWordKVX1(int number, std::uint16_t word);
int Imm_ProbeKVX1(bool on);
int Imm_ResumePointKVX1(std::uint16_t speed_word, const std::array<double, 5>& position,
                        double reduction_ratio);
// Holds LinkLock until the board reports the end of the homing: 0, 112, -258, 253 when it
// lasts longer than kvx3::kHomingBoundMs, or -255 when the board stops answering the
// identification byte it is asked every kvx3::kHomingProbeMs meanwhile.
int Imm_SearchHomeKVX1(std::uint8_t variant);
int Imm_SpindleKVX1(bool on);
int Imm_SpindleSpeedKVX1(std::uint16_t speed_word);
int Imm_FpgaErrorKVX1(int* number);
int Imm_DriverTestKVX1(const std::array<std::uint16_t, 12>& words, std::uint8_t flag);
int Imm_DumpKVX1();
int Imm_CycleStartKVX1(std::uint16_t speed_word);
int Imm_AnalogKVX1(std::array<std::uint16_t, kvx3::kAnalogWords>* words);
int Imm_CodersKVX1(std::uint16_t* word);
int Imm_CycleStopKVX1();
int Imm_ZonesKVX1(std::uint8_t mask);

// The speed word of Imm_CycleStartKVX1: the smallest linear maximum speed (mm/s) x sqrt 3 x 2^6.
std::uint16_t CycleStartSpeedWord(double max_speed_x, double max_speed_y, double max_speed_z);

}  // namespace kovrane::link
