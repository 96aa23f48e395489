// The exports of the streaming and the board's immediate commands and queries, all on
// channel 1. Arguments are read through their addresses (a null address reads as 0, a null
// output is not written) and nothing throws across the boundary.
#include <cstdint>
#include <string>

#include "kvx1com/immediate.h"
#include "kvx1com/kvx1com.h"
#include "kvx1com/streamer.h"

namespace {

std::int32_t Arg(const std::int32_t* value) { return value != nullptr ? *value : 0; }

// A std::string must not be built from a null pointer, so null becomes the empty string here.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// Writes a decoded value where the host gave an address.
void Put(std::int32_t* out, std::int32_t value) {
  if (out != nullptr) *out = value;
}

}  // namespace

extern "C" {

void vq_ThreadTlx(void) noexcept { kvx1com::StartStreaming(); }

// When the sent and total packet counts are equal, ReadRunInfo first queries the board, so this
// call can wait on the line, even with a null `info`.
void vq_Get_Run_Info(Kvx1RunInfo* info) noexcept {
  const Kvx1RunInfo current = kvx1com::ReadRunInfo();
  if (info != nullptr) *info = current;
}

// The letter travels with a checksum byte: 'B' is 66, plus the seed 165 gives 231. The result is
// 0, a time-out or pause failure code, or the second byte of a refusal.
int32_t vq_Imm_Start(void) noexcept { return kvx1com::ImmediateSimple('B'); }
int32_t vq_Imm_Pause(void) noexcept { return kvx1com::ImmediateSimple('W'); }
int32_t vq_Imm_Move(void) noexcept { return kvx1com::ImmediateSimple('M'); }
// Unlike the other letters, this one ends the streamer and waits for its thread before sending,
// instead of asking it to pause.
int32_t vq_Imm_Kill(void) noexcept { return kvx1com::ImmediateKill(); }
int32_t vq_Imm_Flush(void) noexcept { return kvx1com::ImmediateSimple('F'); }
int32_t vq_Imm_EndMM15(void) noexcept { return kvx1com::ImmediateSimple('E'); }

// The host's variables change only on success. Both values arrive low byte first: input bytes 01
// 02 00 give 513.
int32_t vq_Imm_IO(int32_t* inputs, int32_t* outputs) noexcept {
  std::int32_t in = 0;
  std::int32_t out = 0;
  const int result = kvx1com::ImmediateIo(&in, &out);
  if (result == 0) {
    Put(inputs, in);
    Put(outputs, out);
  }
  return result;
}

// Each coordinate is a signed 24-bit number, so the reply bytes FF FF FF give -1.
int32_t vq_Imm_Pos(int32_t* x, int32_t* y, int32_t* z) noexcept {
  std::int32_t px = 0;
  std::int32_t py = 0;
  std::int32_t pz = 0;
  const int result = kvx1com::ImmediatePos(&px, &py, &pz);
  if (result == 0) {
    Put(x, px);
    Put(y, py);
    Put(z, pz);
  }
  return result;
}

// Besides returning the word, a successful query passes its top byte to the run information that
// vq_Get_Run_Info reads.
int32_t vq_Imm_Buffer(int32_t* value) noexcept {
  std::int32_t word = 0;
  const int result = kvx1com::ImmediateBuffer(&word);
  if (result == 0) Put(value, word);
  return result;
}

// The sub-codes 0, 1 and 2 tell this export and the next two apart. Only the low 16 bits are sent:
// 0x12345 goes out as 45 23.
int32_t vq_Imm_SetOutPort(const int32_t* value) noexcept {
  return kvx1com::ImmediateSetOutputs(0, Arg(value));
}

int32_t vq_Imm_SetOutMask(const int32_t* mask) noexcept {
  return kvx1com::ImmediateSetOutputs(1, Arg(mask));
}

int32_t vq_Imm_ResetOutMask(const int32_t* mask) noexcept {
  return kvx1com::ImmediateSetOutputs(2, Arg(mask));
}

// A reply without five characters after its first line break gives -1 and leaves `status`
// untouched.
int32_t vq_GetDynamic_Status(int32_t* status) noexcept {
  std::int32_t word = 0;
  const int result = kvx1com::GetDynamicStatus(&word);
  if (result == 0) Put(status, word);
  return result;
}

// The axis enters the command only if it starts with X, Y or Z in either case: "x" and "ui" send
// RXUI, "*" and "ui" send RUI. A reply without '=' returns 1.
int32_t vq_ReadParam(const char* axis, const char* name, int32_t* value) noexcept {
  std::int32_t read = 0;
  const int result = kvx1com::ReadParam(Text(axis), Text(name), &read);
  if (result == 0) Put(value, read);
  return result;
}

// Blocks while it polls for standstill, then sends the homing commands in order and stops at the
// first that fails. The axis text is used as given, without upper-casing.
int32_t vq_SearchHome(const char* axis) noexcept { return kvx1com::SearchHome(Text(axis)); }

}  // extern "C"
