// Immediate commands and the monitor's text queries. Immediate packets (a letter, an optional
// payload, a checksum) act on the board at once and may be sent while the streamer feeds it:
// the exchange first asks the streamer for a pause and sends only once it is granted. The text
// queries (status word, parameters, homing) go through SendWait and must not be used while the
// streamer runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvx1com/kvx1com.h"

namespace kvx1com {

inline constexpr int kPauseNotGranted = -256;
// The immediate exchange's wait for the streamer's pause and for the reply.
inline constexpr std::int64_t kPauseWaitMs = 250;
inline constexpr std::int64_t kImmediateReplyMs = 50;
// Tests on a loaded machine lengthen both waits (the board's answers then come late, not wrong);
// the library itself never changes them.
void SetImmediateLimitsMs(std::int64_t pause_wait_ms, std::int64_t reply_ms);
// How long vq_SearchHome polls the user inputs for a board at rest (see kvx1com.h).
inline constexpr std::int64_t kHomePollLimitMs = 10000;

// The checksum byte of a packet: 165 + the sum of the bytes before it, modulo 256.
std::uint8_t PacketChecksum(const std::vector<std::uint8_t>& bytes);

// One immediate exchange on channel 1: `request` (letter and payload; the checksum is added)
// sent once the streamer has paused, then up to `reply_bytes` reply bytes collected into
// *reply (two after a NAK). 0; the refusal code after a NAK; -255 when the reply is not
// complete 50 ms after the send; -256 when the pause was not granted within 250 ms (nothing
// sent). Leaves the pause handshake at 0 and the input flushed.
int ImmediateExchange(const std::vector<std::uint8_t>& request, int reply_bytes,
                      std::string* reply);

// 'B' start, 'W' pause, 'M' resume, 'F' flush, 'E' end of continuous mode.
int ImmediateSimple(char letter);
// Stops the streamer (and waits until its thread has ended), then sends 'K'.
int ImmediateKill();
// 'I': the 24-bit input port and the 16-bit outputs, written only on success.
int ImmediateIo(std::int32_t* inputs, std::int32_t* outputs);
// 'P': X, Y, Z in steps, sign-extended from 24 bits, written only on success.
int ImmediatePos(std::int32_t* x, std::int32_t* y, std::int32_t* z);
// 'N': the 32-bit buffer word (its top byte the packets the board still holds), written only
// on success, when the run info is updated with that top byte too.
int ImmediateBuffer(std::int32_t* value);
// 'S' with sub-code 0 (set the port), 1 (set the bits of the mask), 2 (reset them) and the low
// 16 bits of `value`.
int ImmediateSetOutputs(std::uint8_t sub_code, std::int32_t value);

// vq_Get_Run_Info: once every packet has been sent, the board is asked how many it still holds.
Kvx1RunInfo ReadRunInfo();

// The status word of the monitor (a bare carriage return): 0, -1 when the answer lacks it, or
// SendWait's result.
int GetDynamicStatus(std::int32_t* status);
// Parameter `name` of `axis` (an axis other than X, Y, Z reads the board's own): 0; 1 when the
// answer holds no "="; or SendWait's result.
int ReadParam(const std::string& axis, const std::string& name, std::int32_t* value);
// The homing sequence of one axis. The poll of the user inputs ends after `poll_limit_ms`
// with -255 when the board never reported itself at rest.
int SearchHome(const std::string& axis, std::int64_t poll_limit_ms = kHomePollLimitMs);

}  // namespace kvx1com
