/*
 * Carries the exchanges with the board, from plain values to bytes on the line and back. Request
 * builds an immediate command in the controller's shared buffer, KVX1Immediate sends it through
 * KVX1Exchange, and the answer is read from the shared reply buffer once its echo has been tested.
 * Frames go another way: KVX1BuildFrame encodes them into a list and KVX1Exchange sends the one at
 * send_index. Buffers, mode, fault word and the copies of outputs and zones exist once per
 * controller, so LinkLock has to be held from building a request until its reply has been read.
 */
#include "link/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "link/com.h"
#include "link/controller.h"
#include "platform/clock.h"
#include "shell/error_codes.h"

namespace kovrane::link {
namespace {

using namespace kvx3;

// The current controller's line, valid under LinkLock (see controller.h).
Controller::Line& L() { return CurrentController().line; }

constexpr int kFrameReplyLength = 4;
constexpr int kInitialListCapacity = 256;
constexpr int kHomingPollMs = 20;
constexpr double kDumpByteSeconds = 0.5;

// The line carries the low byte first: 0x1234 goes out as 0x34, 0x12. The cast drops higher bits,
// which lets Put32 pass its full value for the low half.
void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  Put16(at, value);
  Put16(at + 2, value >> 16);
}

std::uint16_t Get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(Get16(at)) | (static_cast<std::uint32_t>(Get16(at + 2)) << 16);
}

// The board's refusal code after a NAK, as a catalogue code.
int RefusalCode(std::uint8_t code) {
  // The fault code is not among these, since KVX1Exchange reads its two extra bytes itself. Two of
  // the results drive retries: the checksum refusal in KVX1Immediate and the full buffer in
  // SendPositioningList.
  switch (code) {
    case kNakChecksum: return err::kControllerChecksum;
    case kNakBufferFull: return err::kBufferFull;
    case kNakUnknownOrder: return err::kUnknownOrder;
    case kNakTimeout: return err::kControllerTimeOut;
    default: return err::kControllerUnknownError;
  }
}

// Builds the immediate request: `bytes`, then (unless `raw`) their checksum.
class Request {
 public:
  // Starts over in the line's one immediate buffer, so a second Request made before the first has
  // run would overwrite it. The caller must already hold LinkLock.
  Request(std::uint8_t code, int reply_length) {
    L().immediate.byte_count = 0;
    L().immediate.reply_length = reply_length;
    Byte(code);
  }
  Request& Byte(std::uint32_t value) {
    L().immediate.bytes[L().immediate.byte_count++] = static_cast<std::uint8_t>(value);
    return *this;
  }
  Request& Word(std::uint32_t value) {
    Put16(L().immediate.bytes + L().immediate.byte_count, value);
    L().immediate.byte_count += 2;
    return *this;
  }
  Request& Long(std::uint32_t value) {
    Put32(L().immediate.bytes + L().immediate.byte_count, value);
    L().immediate.byte_count += 4;
    return *this;
  }
  // Sends the request with its checksum and checks the echo: 0 when the reply is good to read,
  // or the failure. Operations that accept a fault report see 0 and *faulted set.
  int Run(int mismatch_code, bool accepts_fault, std::uint8_t echo, bool* faulted = nullptr) {
    Byte(Checksum(L().immediate.bytes, L().immediate.byte_count));
    int result = KVX1Immediate();
    // Noted before the fault is forgiven below, so a caller can still learn of it. A fault answer
    // goes on with the normal reply from byte 1, which is why the echo and the data are read at
    // their usual places.
    if (faulted) *faulted = result == err::kControllerFault;
    if (result == err::kControllerFault && accepts_fault) result = 0;
    if (result) return result;
    return L().reply[1] == echo ? 0 : mismatch_code;
  }
  int Run(int mismatch_code, bool accepts_fault, bool* faulted = nullptr) {
    return Run(mismatch_code, accepts_fault, L().immediate.bytes[0], faulted);
  }
};

// The data of a reply (bytes 2 up to the one before the last) against its last byte.
int CheckDataSum(int reply_length) {
  // The ACK and the echo are not part of the sum. In a 5-byte reply it covers bytes 2 and 3 and is
  // compared with byte 4.
  const std::uint8_t sum = Checksum(L().reply + 2, reply_length - 3);
  return sum == L().reply[reply_length - 1] ? 0 : err::kPcChecksum;
}

int ModeCommand(std::uint8_t mode, int mismatch_code) {
  LinkGuard guard;
  L().mode = mode;  // kept even when the command fails
  return Request(kCmdMode, 2).Byte(mode).Run(mismatch_code, false);
}

int SimpleCommand(std::uint8_t code, std::uint8_t argument, int mismatch_code,
                  bool accepts_fault) {
  LinkGuard guard;
  return Request(code, 2).Byte(argument).Run(mismatch_code, accepts_fault);
}

// Commands that answer a 16-bit word and its sum.
int ReadWordReply(std::uint8_t code, std::uint8_t argument, int mismatch_code,
                  std::uint16_t* word) {
  LinkGuard guard;
  constexpr int kLength = 5;
  if (const int error = Request(code, kLength).Byte(argument).Run(mismatch_code, true)) {
    return error;
  }
  *word = Get16(L().reply + 2);
  // The word is stored before its sum is tested, so the caller must not rely on it when an error
  // comes back.
  return CheckDataSum(kLength);
}

// A guarded command: the board answers a confirmation code in place of the echo.
int GuardedCommand(std::uint8_t code, const std::uint8_t (&guard_bytes)[2], std::uint8_t confirm,
                   int mismatch_code, bool accepts_fault) {
  LinkGuard guard;
  return Request(code, 2)
      .Byte(guard_bytes[0])
      .Byte(guard_bytes[1])
      .Run(mismatch_code, accepts_fault, confirm);
}

// Five positions on the wire, A scaled by the reduction ratio first.
Request& Positions(Request& request, const std::array<double, 5>& values, double ratio) {
  for (int axis = 0; axis < 5; ++axis) {
    // Index 3 is A, given before the reduction: 2 rad with a ratio of 3 is sent as 6, converted to
    // fixed point.
    const double value = axis == 3 ? values[axis] * ratio : values[axis];
    request.Long(static_cast<std::uint32_t>(ToFixed(value, kPositionShift)));
  }
  return request;
}

// Reads one byte with a time-out into *byte.
int ReadByte(double timeout_seconds, std::uint8_t* byte) {
  std::string text;
  if (const int error = ComReadTimed(true, 0, timeout_seconds, &text)) return error;
  *byte = static_cast<std::uint8_t>(text[0]);
  return 0;
}

}  // namespace

platform::ReentrantLock& LinkLock() { return CurrentController().link_lock; }

FrameList& ProgramList() { return CurrentController().program_list; }

FrameList& PositioningList() { return CurrentController().positioning_list; }

std::uint16_t FaultWord() { return L().fault_word; }
void ClearFaultWord() { L().fault_word = 0; }
std::uint8_t ModeByte() { return L().mode; }
const std::uint8_t* ReplyBuffer() { return L().reply; }
int IdentificationLength() { return L().ident_length; }
std::uint16_t OutputWordCopy() { return L().output_word; }
void SetOutputWordCopy(std::uint16_t word) { L().output_word = word; }
const std::vector<std::uint16_t>& DumpTrace() { return L().trace; }

std::int32_t ToFixed(double value, int shift) {
  // Truncates toward zero and clamps: 1.5 with shift 4 gives 24, -1.3 with shift 2 gives -5. The
  // tests come before the cast because casting NaN or a value out of range to an integer is
  // undefined.
  const double scaled = std::ldexp(value, shift);
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

double FromFixed(std::int32_t value, int shift) { return std::ldexp(value, -shift); }

std::uint16_t ToFixed16(double value, int shift) {
  const double scaled = std::trunc(std::ldexp(value, shift));
  if (!(scaled > 0)) return 0;
  return static_cast<std::uint16_t>(std::min(scaled, 65535.0));
}

std::uint32_t DwellTicks(std::uint32_t internal_frequency_hz, double duration_ms) {
  // Computed in double, so the product cannot overflow 32 bits: 1,000,000 Hz over 2.5 ms is 2500
  // ticks. Zero, negative and NaN durations give 0, very long ones the largest count.
  const double ticks = internal_frequency_hz * duration_ms / 1000.0;
  if (!(ticks > 0)) return 0;
  return ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ticks);
}

std::uint8_t OverrideByte(double ratio) {
  if (!(ratio > 0)) return 0;
  return static_cast<std::uint8_t>(std::min(ratio, 1.0) * 255.0);
}

std::uint16_t CycleStartSpeedWord(double max_speed_x, double max_speed_y, double max_speed_z) {
  // The slowest axis times the square root of 3 is the path speed when X, Y and Z all run at that
  // axis's limit. With limits of 100, 80 and 50 the word is 50 x 1.732 x 64, cut to 5542.
  const double word = std::min({max_speed_x, max_speed_y, max_speed_z}) * std::sqrt(3.0) * 64.0;
  if (!(word > 0)) return 0;
  return word >= 65535.0 ? 0xFFFF : static_cast<std::uint16_t>(word);
}

int EncodeFrame(const FrameSource& source, std::uint8_t bytes[32]) {
  int n = 0;
  bytes[n++] = source.code;
  // Codes go in groups of four that share a layout. The values of a move follow in mask-bit order,
  // six of 32 bits and then two of 16, so with all bits set the frame takes 1 + 1 + 24 + 4 + 1 =
  // 31 of the 32 bytes. DecodeFrame must mirror this order.
  switch (source.code / 4) {
    case 0:  // move segment
      bytes[n++] = source.mask;
      for (int bit = 0; bit < 6; ++bit) {
        if (source.mask & (1 << bit)) {
          Put32(bytes + n, static_cast<std::uint32_t>(source.wide[bit]));
          n += 4;
        }
      }
      for (int bit = 6; bit < 8; ++bit) {
        if (source.mask & (1 << bit)) {
          Put16(bytes + n, source.narrow[bit - 6]);
          n += 2;
        }
      }
      break;
    case 1:
      Put16(bytes + n, source.value);
      n += 2;
      break;
    case 3:
      Put32(bytes + n, source.value);
      n += 4;
      break;
    case 2:
    case 4:
    case 8:
      bytes[n++] = static_cast<std::uint8_t>(source.value);
      break;
    case 5:
      bytes[n++] = 0;
      break;
    default:
      // A length of 0 marks a code with no layout; KVX1BuildFrame turns it into kInternal.
      return 0;
  }
  bytes[n] = Checksum(bytes, n);
  return n + 1;
}

bool DecodeFrame(const std::uint8_t* bytes, int length, FrameSource* source) {
  *source = FrameSource{};
  if (length < 2) return false;
  source->code = bytes[0];
  int n = 1;
  // Strictly less than length keeps the last byte out of the data: with n at 1, a 4-byte value
  // needs a length of at least 6. The checksum itself is not compared here.
  auto room = [&](int needed) { return n + needed < length; };  // the checksum stays behind
  switch (source->code / 4) {
    case 0:
      source->mask = bytes[n++];
      for (int bit = 0; bit < 6; ++bit) {
        if (!(source->mask & (1 << bit))) continue;
        if (!room(4)) return false;
        source->wide[bit] = static_cast<std::int32_t>(Get32(bytes + n));
        n += 4;
      }
      for (int bit = 6; bit < 8; ++bit) {
        if (!(source->mask & (1 << bit))) continue;
        if (!room(2)) return false;
        source->narrow[bit - 6] = Get16(bytes + n);
        n += 2;
      }
      return true;
    case 1:
      if (!room(2)) return false;
      source->value = Get16(bytes + n);
      return true;
    case 3:
      if (!room(4)) return false;
      source->value = Get32(bytes + n);
      return true;
    case 2:
    case 4:
    case 5:
    case 8:
      if (!room(1)) return false;
      source->value = bytes[n];
      return true;
    default:
      return false;
  }
}

FrameStorage::~FrameStorage() { std::free(records_); }

bool FrameStorage::Resize(std::size_t capacity) {
  static_assert(std::is_trivially_copyable_v<FrameRecord>);
  if (capacity > SIZE_MAX / sizeof(FrameRecord)) return false;
  void* grown = std::realloc(records_, capacity * sizeof(FrameRecord));
  // On failure realloc leaves the old block alone, and records_ and capacity_ still describe it,
  // so the list keeps its frames.
  if (grown == nullptr && capacity != 0) return false;
  records_ = static_cast<FrameRecord*>(grown);
  capacity_ = capacity;
  return true;
}

int KVX1BuildFrame(const FrameSource& source, FrameList* list, int order_number, int duration_ms,
                   bool single_slot) {
  FrameRecord record;
  record.length = EncodeFrame(source, record.bytes);
  if (record.length == 0) return err::kInternal;
  record.duration_ms = duration_ms;
  if (single_slot) {
    // A single-slot frame replaces record 0 and leaves count alone; it has no predecessors, so its
    // cumulative time is its own duration.
    record.cumulative_ms = duration_ms;
    record.order_number = 0;
    if (list->frames.empty() && !list->frames.Resize(kInitialListCapacity)) return err::kNoMemory;
    list->frames[0] = record;
    return 0;
  }
  record.cumulative_ms =
      duration_ms + (list->count > 0 ? list->frames[list->count - 1].cumulative_ms : 0);
  record.order_number = order_number;
  // Capacity starts at 256 and doubles when full. Resizing can move the records, so pointers and
  // references into frames may not survive an append.
  if (list->count == static_cast<int>(list->frames.size()) &&
      !list->frames.Resize(list->frames.empty() ? kInitialListCapacity
                                                : list->frames.size() * 2)) {
    return err::kNoMemory;
  }
  list->frames[list->count++] = record;
  return 0;
}

bool DecodeFrameReply(const std::uint8_t* reply, int* pending_frames) {
  *pending_frames = Get16(reply + 1);
  // Bytes 44 and 1 mean 300 pending frames and need a sum of 45. The count is stored even when the
  // sum is wrong.
  return static_cast<std::uint8_t>(reply[1] + reply[2]) == reply[3];
}

int KVX1Exchange(const ImmediateBuffer* request, std::uint8_t* reply, bool positioning) {
  LinkGuard guard;
  const std::uint8_t* bytes = nullptr;
  int count = 0, reply_length = kFrameReplyLength;
  // A request brings its own reply length. Without one, the frame at send_index goes out, its
  // checksum already in place, and moving the index on is left to the caller.
  if (request) {
    bytes = request->bytes;
    count = request->byte_count;
    reply_length = request->reply_length;
  } else {
    const FrameList& list = positioning ? PositioningList() : ProgramList();
    if (list.send_index < 0 || list.send_index >= list.count) return err::kInternal;
    bytes = list.frames[list.send_index].bytes;
    count = list.frames[list.send_index].length;
  }
  // The reply buffer must have room for kReplyBufferSize bytes; a longer answer is refused before
  // anything is written to the line.
  if (reply_length > kReplyBufferSize) return err::kParameterVersion;

  for (;;) {  // what is waiting belongs to no exchange of ours
    bool got = false;
    if (const int error = ComRead(true, 0, &got, nullptr)) return error;
    if (!got) break;
  }
  if (const int error = ComWrite(bytes, count)) return error;

  // These states concern the start of the reply alone: a NAK and its code are consumed without
  // being stored, and once position is 1 the rest is taken as plain data.
  enum class State { kNormal, kRefused, kFaultLow, kFaultHigh } state = State::kNormal;
  bool began_with_nak = false, fault = false;
  std::uint8_t fault_low = 0;
  int position = 0;
  std::int64_t last_byte_ms = platform::TickMs();
  std::string byte;
  while (position < reply_length) {
    bool got = false;
    if (const int error = ComRead(true, 0, &got, &byte)) return error;
    if (!got) {
      const std::int64_t quiet_ms = platform::TickMs() - last_byte_ms;
      // The limit is on the silence since the last byte, not on the whole reply. Silence before a
      // reply began, or after a NAK, counts as no reply; an acknowledged reply broken off in the
      // middle is a time-out.
      if (quiet_ms > kReplyGapMs) {
        return position == 0 || began_with_nak ? err::kNoReply : err::kTimedOut;
      }
      ComWaitReadable(static_cast<int>(kReplyGapMs - quiet_ms) + 1);
      continue;
    }
    last_byte_ms = platform::TickMs();
    const std::uint8_t value = static_cast<std::uint8_t>(byte[0]);
    if (position > 0) {
      reply[position++] = value;
      continue;
    }
    switch (state) {
      case State::kNormal:
        if (value == kAck) {
          reply[position++] = value;
        } else if (value == kNak) {
          state = State::kRefused;
          began_with_nak = true;
        } else {
          reply[0] = value;  // the identification answer is such a byte
          return err::kUnexpectedReply;
        }
        break;
      case State::kRefused:
        if (value != kNakFault) return RefusalCode(value);
        state = State::kFaultLow;
        break;
      case State::kFaultLow:
        fault_low = value;
        state = State::kFaultHigh;
        break;
      case State::kFaultHigh:
        // The fault word comes low byte first. Its high byte then fills reply[0] in place of the
        // ACK, so the echo and data that follow keep their indexes while the loop reads on to the
        // full length.
        L().fault_word = static_cast<std::uint16_t>(value << 8 | fault_low);
        fault = true;
        reply[position++] = value;
        break;
    }
  }
  return fault ? err::kControllerFault : 0;
}

int KVX1Immediate() {
  LinkGuard guard;
  int result = 0;
  // Only a refused checksum is sent again, with three sends at most. After a time-out the board
  // may already have carried out the command, so a repeat could do it twice.
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = KVX1Exchange(&L().immediate, L().reply, false);
    if (result != err::kControllerChecksum) break;
  }
  return result;
}

int Imm_IdentKVX1(bool* unprogrammed) {
  LinkGuard guard;
  // The identification byte travels bare, without a checksum, so Request::Run is not used. Its
  // answer is neither ACK nor NAK, which KVX1Exchange reports as unexpected: here that is the path
  // to success, with the answer in reply byte 0.
  L().immediate.byte_count = 1;
  L().immediate.reply_length = 1;
  L().immediate.bytes[0] = kCmdIdent;
  const int result = KVX1Immediate();
  if (result == 0) return err::kIdentAnsweredAck;  // a real ACK: not the identification answer
  if (result != err::kUnexpectedReply) return result;
  switch (L().reply[0]) {
    case kIdentBootloaderOnly:
      *unprogrammed = true;
      return 0;
    case kIdentShort:
      // Imm_ReadIdentKVX1 sizes its reply and its copy by this length, so the identification has
      // to come first. The bootloader answer leaves the length as it was.
      L().ident_length = kIdentShortLength;
      *unprogrammed = false;
      return 0;
    case kIdentLong:
      L().ident_length = kIdentLongLength;
      *unprogrammed = false;
      return 0;
    default:
      return err::kUnexpectedReply;
  }
}

int Imm_ReadIdentKVX1(std::uint8_t block[12], int* length) {
  LinkGuard guard;
  // The 3 are the ACK, the echo and the checksum around the data.
  const int reply_length = L().ident_length + 3;
  if (const int error =
          Request(kCmdReadIdent, reply_length).Byte(0).Run(err::kBadAnswerReadIdent, true)) {
    return error;
  }
  std::copy(L().reply + 2, L().reply + 2 + L().ident_length, block);
  *length = L().ident_length;
  return CheckDataSum(reply_length);
}

int Imm_ParamLoadKVX1() {
  return GuardedCommand(kCmdParamLoad, kParamLoadGuard, kParamLoadConfirm,
                        err::kBadAnswerLoadParameters, false);
}

int Imm_BootDspKVX1() {
  return GuardedCommand(kCmdBootDsp, kBootDspGuard, kBootDspConfirm, err::kBadAnswerLoadDsp, true);
}

int Imm_BootFpgaKVX1() {
  return GuardedCommand(kCmdBootFpga, kBootFpgaGuard, kBootFpgaConfirm, err::kBadAnswerLoadFpga,
                        false);
}

int Imm_InitKVX1() {
  LinkGuard guard;
  if (const int error = Request(kCmdInit, 2).Byte(0).Run(err::kBadAnswerInit, true)) return error;
  // The board acknowledges a second time after its normal reply. The output copy is cleared only
  // then, so it keeps its value when the initialization fails.
  if (const int error = ComExpectByte(kAck, false, kSecondAckSeconds)) return error;
  L().output_word = 0;
  return 0;
}

int Imm_ParamVersionKVX1(int* version) {
  std::uint16_t word = 0;
  const int result = ReadWordReply(kCmdParamVersion, 0, err::kBadAnswerParameterVersion, &word);
  *version = word;
  return result;
}

int Imm_ReadParamKVX1(int version, std::vector<std::uint8_t>* block) {
  if (version < 0 || version > kMaxParamVersion) return err::kParameterVersion;
  LinkGuard guard;
  const int reply_length = ParamReplyLength(version);
  if (const int error =
          Request(kCmdReadParam, reply_length).Byte(0).Run(err::kBadAnswerReadParameters, true)) {
    return error;
  }
  // Leaves out the ACK, the echo and the final sum: a reply of 103 bytes gives a block of 100. The
  // block is filled before its sum is tested.
  block->assign(L().reply + 2, L().reply + reply_length - 1);
  return CheckDataSum(reply_length);
}

int Imm_StartKVX1() { return ModeCommand(kModeStart, err::kBadAnswerStart); }
int Imm_PauseKVX1() { return ModeCommand(kModePause, err::kBadAnswerPause); }
int Imm_StopKVX1() { return ModeCommand(kModeStop, err::kBadAnswerStop); }
int Imm_AbortKVX1() { return ModeCommand(kModeAbort, err::kBadAnswerAbort); }

int Imm_EndKVX1() {
  // Reading the remembered mode and sending the new one must be one step under the lock, or
  // another mode command could come in between and be overridden by a stale value.
  LinkGuard guard;
  // Bit 3 is set, not added: ending twice must not turn the mode into a handwheel value.
  return ModeCommand(static_cast<std::uint8_t>(L().mode | kModeEndBit), err::kBadAnswerEnd);
}

int Imm_HandwheelKVX1(int axis, bool range_flag) {
  if (axis < 0 || axis > 3) return err::kInternal;
  // The axis takes steps of 32 and the flag adds 128, so axis 2 with the flag is the handwheel
  // base plus 192.
  return ModeCommand(static_cast<std::uint8_t>(kModeHandwheel + 32 * axis + (range_flag ? 128 : 0)),
                     err::kBadAnswerHandwheel);
}

int Imm_ReadModeKVX1(std::uint8_t* mode) {
  LinkGuard guard;
  if (const int error = Request(kCmdReadMode, 4).Byte(0).Run(err::kBadAnswerReadMode, false)) {
    return error;
  }
  L().mode = L().reply[2];
  *mode = L().mode;
  // The sum of a single data byte is the byte itself, so the two are compared directly. The
  // remembered mode has already been updated by then.
  return L().reply[3] == L().reply[2] ? 0 : err::kPcChecksum;
}

int Imm_RunInfoKVX1(int* pending_frames, bool* moving) {
  LinkGuard guard;
  constexpr int kLength = 6;
  if (const int error = Request(kCmdRunInfo, kLength).Byte(0).Run(err::kBadAnswerRunInfo, false)) {
    return error;
  }
  *pending_frames = Get16(L().reply + 2);
  *moving = L().reply[4] != 0;
  return CheckDataSum(kLength);
}

int Imm_DoorKVX1(std::uint8_t* door) {
  LinkGuard guard;
  // A fault is accepted long enough to read the door byte and then reported, so the caller can get
  // kControllerFault together with a usable *door.
  bool faulted = false;
  if (const int error = Request(kCmdDoor, 4).Byte(0).Run(err::kBadAnswerReadDoor, true, &faulted)) {
    return error;
  }
  *door = L().reply[2];
  if (L().reply[3] != L().reply[2]) return err::kPcChecksum;
  return faulted ? err::kControllerFault : 0;
}

int Imm_PosKVX1(std::array<std::int32_t, 5>* pulses) {
  LinkGuard guard;
  constexpr int kLength = 23;
  if (const int error = Request(kCmdPos, kLength).Byte(0).Run(err::kBadAnswerReadPosition, false)) {
    return error;
  }
  // Five signed 32-bit values start at bytes 2, 6, 10, 14 and 18, with the sum at byte 22.
  for (int axis = 0; axis < 5; ++axis) {
    (*pulses)[axis] = static_cast<std::int32_t>(Get32(L().reply + 2 + 4 * axis));
  }
  return CheckDataSum(kLength);
}

int Imm_HomingNeededKVX1(bool* needed) {
  LinkGuard guard;
  if (const int error =
          Request(kCmdHomingNeeded, 4).Byte(0).Run(err::kBadAnswerHomingNeeded, true)) {
    return error;
  }
  *needed = L().reply[2] == 1;
  return L().reply[3] == L().reply[2] ? 0 : err::kPcChecksum;
}

int Imm_OverrideKVX1(double ratio) {
  return SimpleCommand(kCmdOverride, OverrideByte(ratio), err::kBadAnswerFeedOverride, false);
}

int Imm_OriginsKVX1(const std::array<double, 5>& origins, double reduction_ratio) {
  LinkGuard guard;
  Request request(kCmdOrigins, 2);
  return Positions(request, origins, reduction_ratio).Run(err::kBadAnswerWorkOrigins, false);
}

int Imm_OutputsKVX1(std::uint16_t word) {
  LinkGuard guard;
  return Request(kCmdOutputs, 2).Word(word).Run(err::kBadAnswerWriteOutputs, true);
}

int Imm_InputsKVX1(std::uint32_t* word) {
  LinkGuard guard;
  constexpr int kLength = 7;
  if (const int error = Request(kCmdInputs, kLength).Byte(0).Run(err::kBadAnswerReadInputs, true)) {
    return error;
  }
  *word = Get32(L().reply + 2);
  return CheckDataSum(kLength);
}

int Imm_ReadWordKVX1(int number, std::uint16_t* word) {
  return ReadWordReply(kCmdReadWord, static_cast<std::uint8_t>(number), err::kBadAnswerReadWord,
                       word);
}

int Imm_WriteWordKVX1(int number, std::uint16_t word) {
  LinkGuard guard;
  return Request(kCmdWriteWord, 2)
      .Word(word)
      .Byte(static_cast<std::uint8_t>(number))
      .Run(err::kBadAnswerWriteWord, true);
}

int Imm_ProbeKVX1(bool on) {
  return SimpleCommand(kCmdProbe, on ? 1 : 0, err::kBadAnswerProbe, false);
}

int Imm_ResumePointKVX1(std::uint16_t speed_word, const std::array<double, 5>& position,
                        double reduction_ratio) {
  LinkGuard guard;
  Request request(kCmdResumePoint, 2);
  request.Word(speed_word);
  return Positions(request, position, reduction_ratio).Run(err::kBadAnswerResumePoint, false);
}

int Imm_SearchHomeKVX1(std::uint8_t variant) {
  LinkGuard guard;  // held for the whole homing: nothing else may talk to a homing board
  if (const int error =
          Request(kCmdSearchHome, 2).Byte(variant).Run(err::kBadAnswerHoming, false)) {
    return error;
  }
  // The board says nothing until the homing ends, which may take minutes, so a board that dies
  // meanwhile would hold the program for the whole bound. While it homes it is asked the
  // identification byte, whose answer is a letter and never the ACK or NAK that ends the
  // homing: a probe left unanswered for a reply's gap means the line is dead.
  const std::int64_t start = platform::TickMs();
  std::int64_t last_heard = start;
  std::int64_t probe_sent = -1;  // while a probe waits for its answer
  auto answered_probe = [](std::uint8_t value) {
    return value == kIdentBootloaderOnly || value == kIdentShort || value == kIdentLong;
  };
  std::string byte;
  for (;;) {
    bool got = false;
    if (const int error = ComRead(true, 0, &got, &byte)) return error;
    const std::int64_t now = platform::TickMs();
    if (got) {
      const std::uint8_t value = static_cast<std::uint8_t>(byte[0]);
      // While a probe is out, an identification letter is its answer and shows the line is alive.
      // The same letter without a probe is unexpected and ends the wait.
      if (probe_sent >= 0 && answered_probe(value)) {
        probe_sent = -1;
        last_heard = now;
        continue;
      }
      if (value != kAck && value != kNak) return err::kUnexpectedReply;
      // A probe's answer still on its way would otherwise begin the next exchange's reply.
      if (probe_sent >= 0) ComReadTimed(true, 0, kReplyGapMs / 1000.0, nullptr);
      return value == kAck ? 0 : err::kOriginSensorNotReleased;
    }
    // The silent probe is tested before the overall limit, so a dead line gives kNoReply, while a
    // homing that still answers but takes too long gives kMotionTooLong.
    if (probe_sent >= 0 && now - probe_sent > kReplyGapMs) return err::kNoReply;
    if (now - start > kHomingBoundMs) return err::kMotionTooLong;
    // One probe is out at a time, sent after kHomingProbeMs without a sign of life, counted from
    // the last probe answer or from the start.
    if (probe_sent < 0 && now - last_heard >= kHomingProbeMs) {
      const std::uint8_t probe = kCmdIdent;
      if (const int error = ComWrite(&probe, 1)) return error;
      probe_sent = now;
    }
    platform::SleepMs(kHomingPollMs);
  }
}

int Imm_SpindleKVX1(bool on) {
  return SimpleCommand(kCmdSpindle, on ? 1 : 0, err::kBadAnswerSpindle, false);
}

int Imm_SpindleSpeedKVX1(std::uint16_t speed_word) {
  LinkGuard guard;
  return Request(kCmdSpindleSpeed, 2).Word(speed_word).Run(err::kBadAnswerSpindleSpeed, true);
}

int Imm_FpgaErrorKVX1(int* number) {
  std::uint16_t word = 0;
  const int result = ReadWordReply(kCmdFpgaError, 0, err::kBadAnswerReadFpgaError, &word);
  *number = word;
  return result;
}

int Imm_DriverTestKVX1(const std::array<std::uint16_t, 12>& words, std::uint8_t flag) {
  LinkGuard guard;
  Request request(kCmdDriverTest, 2);
  for (std::uint16_t word : words) request.Word(word);
  return request.Byte(flag).Run(err::kBadAnswerDriverTest, true);
}

int Imm_DumpKVX1() {
  LinkGuard guard;
  if (const int error = Request(kCmdDump, 2).Byte(0).Run(err::kBadAnswerReadTrace, true)) {
    return error;
  }
  // The trace follows this second ACK as raw blocks outside the normal reply, which is why it is
  // read byte by byte with a time-out of its own.
  if (const int error = ComExpectByte(kAck, false, kSecondAckSeconds)) return error;
  std::vector<std::uint16_t> trace;
  trace.reserve(kDumpBlocks * kDumpWordsPerBlock);
  for (int block = 0; block < kDumpBlocks; ++block) {
    unsigned sum = 0;
    for (int word = 0; word < kDumpWordsPerBlock; ++word) {
      std::uint8_t low = 0, high = 0;
      if (const int error = ReadByte(kDumpByteSeconds, &low)) return error;
      if (const int error = ReadByte(kDumpByteSeconds, &high)) return error;
      sum += low + high;
      trace.push_back(static_cast<std::uint16_t>(high << 8 | low));
    }
    std::uint8_t checksum = 0;
    if (const int error = ReadByte(kDumpByteSeconds, &checksum)) return error;
    // The sum grows beyond 8 bits and its low byte alone is compared: a total of 300 matches a
    // checksum of 44.
    if (checksum != static_cast<std::uint8_t>(sum)) return err::kPcChecksum;
  }
  // Replaced only once all the blocks have passed their checksums; a failed read keeps the earlier
  // trace.
  L().trace = std::move(trace);
  return 0;
}

int Imm_CycleStartKVX1(std::uint16_t speed_word) {
  LinkGuard guard;
  return Request(kCmdCycleStart, 2).Word(speed_word).Run(err::kBadAnswerCycleStart, false);
}

int Imm_AnalogKVX1(std::array<std::uint16_t, kAnalogWords>* words) {
  LinkGuard guard;
  constexpr int kLength = 3 + 2 * kAnalogWords;
  if (const int error = Request(kCmdAnalog, kLength).Byte(0).Run(err::kBadAnswerReadAnalog, true)) {
    return error;
  }
  for (int i = 0; i < kAnalogWords; ++i) (*words)[i] = Get16(L().reply + 2 + 2 * i);
  return CheckDataSum(kLength);
}

int Imm_CodersKVX1(std::uint16_t* word) {
  return ReadWordReply(kCmdCoders, 0, err::kBadAnswerReadEncoders, word);
}

int Imm_CycleStopKVX1() { return SimpleCommand(kCmdCycleStop, 0, err::kBadAnswerCycleStop, false); }

int Imm_ZonesKVX1(std::uint8_t mask) {
  LinkGuard guard;
  // Remembered even if the command then fails. KVX1MoveTo reads this copy to decide which zones to
  // go around, so the new mask affects the next move planned.
  L().zone_mask = mask;
  return SimpleCommand(kCmdZones, mask, err::kBadAnswerZones, true);
}

std::uint8_t RestrictionMaskCopy() {
  LinkGuard guard;
  return L().zone_mask;
}

}  // namespace kovrane::link
