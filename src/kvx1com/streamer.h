// The streaming thread: it feeds the packet table to the board one packet at a time, each
// packet acknowledged before the next is sent, so the board's acknowledge is the only flow
// control (with a 200 ms back-off when the board says its queue is full). Progress goes to the
// run info under its mutex; errors only to the console and the run info's last status, and a
// failed exchange is simply repeated.
//
// The thread polls the shared flags every millisecond: it leaves its loop when the streaming
// flag is cleared or the stop flag set, and between two exchanges it grants the pause that an
// immediate command asks for. Every wait of its own also ends when it is told to stop, so that
// joining it (KillCom, vq_Imm_Kill, the library's unload) takes a few milliseconds at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvx1com {

inline constexpr int kUnexpectedReply = -254;  // first reply byte neither ACK nor NAK
inline constexpr std::uint8_t kAck = 6;
inline constexpr std::uint8_t kNak = 21;

// True when any of the debug bits 1, 2, 4, 8 is set: no thread is started and immediate
// commands do not wait for a pause.
bool DryRun();

// vq_ThreadTlx: nothing while streaming; otherwise sets the streaming flag and, unless this is
// a dry run, starts the thread (streaming the table from its first packet).
void StartStreaming();

// Waits until the streaming thread (if any) has ended. Call after asking it to stop
// (RequestStreamerStop): otherwise this waits for the end of the whole program. Called on the
// streaming thread itself (a host's message handler calling back) it returns at once.
void JoinStreamer();

// One send-packet exchange for packet `number` (1-based) of the table on channel 1: the
// acknowledge's second byte (the packets the board still holds) after an ACK, minus the refusal
// code after a NAK, -255 when the reply is not complete within 500 ms of the send, -254 for a
// first byte that is neither. Echoes, time-outs and errors go to the console.
int SendPacket(int number);

// The run info after the board reported `status` packets still held: the packet it executes
// now is the one `status` before the last one acknowledged.
void UpdateRunInfo(int status);

// Bytes as the console echoes show them: "<42><E7>".
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace kvx1com
