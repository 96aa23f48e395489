// Immediate packets and the monitor's text queries on channel 1. The pause handshake is the
// only coordination with the streamer: 1 asks it to pause between two of its exchanges, 2 says
// it has paused (or that there is no streamer to ask), 0 lets it resume. Every wait here is a
// 1 ms sleep loop bounded by its time-out.
#include "kvx1com/immediate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "kvx1com/console.h"
#include "kvx1com/serial.h"
#include "kvx1com/state.h"
#include "kvx1com/streamer.h"

namespace kvx1com {
namespace {

std::atomic<std::int64_t> g_pause_wait_ms{kPauseWaitMs};
std::atomic<std::int64_t> g_reply_ms{kImmediateReplyMs};

constexpr int kChannel = 1;
constexpr std::uint8_t kChecksumSeed = 165;
constexpr int kSettleMs = 10;  // after the reply, before the final flush
constexpr int kAfterKillMs = 20;
constexpr char kLineBreak[] = "\r\n";
constexpr char kPrompt[] = ">";

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Asks the streamer to pause and waits for it. False when it did not pause in time; the
// request is then withdrawn.
bool PauseStreamer() {
  StreamingFlags& flags = State().streaming;
  if (flags.streaming == 0 || DryRun()) {
    flags.pause = kPauseGranted;
    return true;
  }
  flags.pause = kPauseRequested;
  const std::int64_t start = TickMs();
  // A streamer that ends its run meanwhile grants nothing, but no longer needs to.
  while (flags.pause != kPauseGranted && flags.streaming != 0) {
    if (TickMs() - start > g_pause_wait_ms.load()) {
      int requested = kPauseRequested;
      // Granted at the last moment (or by a stop) after all: go on.
      return !flags.pause.compare_exchange_strong(requested, kPauseNone);
    }
    SleepMs(1);
  }
  return true;
}

std::uint32_t Unsigned(const std::string& reply, std::size_t first, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(reply[first + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::int32_t Signed24(const std::string& reply, std::size_t first) {
  return static_cast<std::int32_t>(Unsigned(reply, first, 3) << 8) >> 8;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A monitor command and its carriage return, answered up to the prompt.
int SendLine(const std::string& text, std::string* received) {
  return SendWait(kChannel, text + "\r", kPrompt, received);
}

}  // namespace

void SetImmediateLimitsMs(std::int64_t pause_wait_ms, std::int64_t reply_ms) {
  g_pause_wait_ms = pause_wait_ms;
  g_reply_ms = reply_ms;
}

std::uint8_t PacketChecksum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = kChecksumSeed;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

int ImmediateExchange(const std::vector<std::uint8_t>& request, int reply_bytes,
                      std::string* reply) {
  LibraryState& state = State();
  reply->clear();
  if (!PauseStreamer()) return kPauseNotGranted;

  std::vector<std::uint8_t> packet = request;
  packet.push_back(PacketChecksum(request));
  const std::int32_t debug = state.debug_map;
  const std::int64_t process_start = TickMs();
  FlushInput(kChannel);
  const std::int64_t send_time = TickMs();
  // A send that fails shows as a reply that does not come.
  SendText(kChannel, std::string(packet.begin(), packet.end()));
  if ((debug & kDebugEchoSent) != 0) {
    ConsoleAddText("Tx : " + HexBytes(packet.data(), packet.size()) + kLineBreak);
  }

  std::size_t expected = static_cast<std::size_t>(std::max(reply_bytes, 1));
  bool complete = false;
  for (;;) {
    if (BytesWaiting(kChannel) > 0) {
      std::string byte;
      bool got = false;
      if (ReadOneByte(kChannel, &byte, &got) == 0 && got) {
        *reply += byte;
        if (static_cast<std::uint8_t>((*reply)[0]) == kNak) expected = 2;
        if (reply->size() >= expected) {
          complete = true;
          break;
        }
        continue;
      }
    }
    if (TickMs() - send_time > g_reply_ms.load()) break;
    SleepMs(1);
  }
  const bool refused = !reply->empty() && static_cast<std::uint8_t>((*reply)[0]) == kNak;
  if ((debug & kDebugEchoReceived) != 0 && !reply->empty()) {
    ConsoleAddText("Rx : " +
                   HexBytes(reinterpret_cast<const std::uint8_t*>(reply->data()), reply->size()) +
                   (refused ? std::string(kLineBreak) + "NACK" : std::string()) + kLineBreak);
  }
  state.last_process_time_ms =
      static_cast<std::int32_t>(std::min<std::int64_t>(TickMs() - process_start, INT32_MAX));
  SleepMs(kSettleMs);
  FlushInput(kChannel);

  int result = 0;
  if (!complete) {
    result = kTimeOut;
  } else if (refused) {
    result = static_cast<std::uint8_t>(reply->back());
  }
  state.streaming.pause = kPauseNone;
  return result;
}

int ImmediateSimple(char letter) {
  std::string reply;
  return ImmediateExchange({static_cast<std::uint8_t>(letter)}, 2, &reply);
}

int ImmediateKill() {
  RequestStreamerStop();
  JoinStreamer();  // the line is the command's alone from here
  return ImmediateSimple('K');
}

int ImmediateIo(std::int32_t* inputs, std::int32_t* outputs) {
  std::string reply;
  const int result = ImmediateExchange({'I'}, 6, &reply);
  if (result != 0) return result;
  *inputs = static_cast<std::int32_t>(Unsigned(reply, 1, 3));
  *outputs = static_cast<std::int32_t>(Unsigned(reply, 4, 2));
  return 0;
}

int ImmediatePos(std::int32_t* x, std::int32_t* y, std::int32_t* z) {
  std::string reply;
  const int result = ImmediateExchange({'P'}, 10, &reply);
  if (result != 0) return result;
  *x = Signed24(reply, 1);
  *y = Signed24(reply, 4);
  *z = Signed24(reply, 7);
  return 0;
}

int ImmediateBuffer(std::int32_t* value) {
  std::string reply;
  const int result = ImmediateExchange({'N'}, 5, &reply);
  if (result != 0) return result;
  const std::uint32_t word = Unsigned(reply, 1, 4);
  UpdateRunInfo(static_cast<int>(word >> 24));
  *value = static_cast<std::int32_t>(word);
  return 0;
}

int ImmediateSetOutputs(std::uint8_t sub_code, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::string reply;
  return ImmediateExchange({'S', sub_code, static_cast<std::uint8_t>(bits),
                            static_cast<std::uint8_t>(bits >> 8)},
                           2, &reply);
}

Kvx1RunInfo ReadRunInfo() {
  const Kvx1RunInfo info = RunInfoSnapshot();
  if (info.packets_sent == info.packets_total) {
    std::int32_t value = 0;
    ImmediateBuffer(&value);
  }
  return RunInfoSnapshot();
}

int GetDynamicStatus(std::int32_t* status) {
  std::string received;
  const int result = SendLine("", &received);
  if (result != 0) return result;
  const std::size_t line_end = received.find("\r\n");
  if (line_end == std::string::npos || received.size() - line_end <= 6) return -1;
  const std::string digits = received.substr(line_end + 2, 5);
  *status = static_cast<std::int32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return 0;
}

int ReadParam(const std::string& axis, const std::string& name, std::int32_t* value) {
  const std::string upper_axis = Upper(axis);
  const bool of_axis = !upper_axis.empty() && upper_axis[0] >= 'X' && upper_axis[0] <= 'Z';
  const std::string command = "R" + (of_axis ? upper_axis : std::string()) + Upper(name);
  std::string received;
  const int result = SendLine(command, &received);
  if (result != 0) return result;
  const std::size_t equals = received.find('=');
  if (equals == std::string::npos) return 1;
  const std::size_t end = received.find('\r', equals);
  const std::string number =
      received.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
  const double parsed = std::strtod(number.c_str(), nullptr);
  // Out of range (or not a number) keeps the nearest value an int32 holds.
  const double bounded = std::isnan(parsed) ? 0.0 : std::clamp(parsed, -2147483648.0, 2147483647.0);
  *value = static_cast<std::int32_t>(std::llround(bounded));
  return 0;
}

int SearchHome(const std::string& axis, std::int64_t poll_limit_ms) {
  std::string received;
  if (const int result = SendLine("K", &received); result != 0) return result;
  SleepMs(kAfterKillMs);

  // At rest: nothing moves (bit 0 clear), whether the motors are on (2) or off (0).
  const std::int64_t poll_start = TickMs();
  std::int32_t user_inputs = -1;
  while (ReadParam("*", "UI", &user_inputs) != 0 || (user_inputs != 0 && user_inputs != 2)) {
    if (TickMs() - poll_start > poll_limit_ms) return kTimeOut;
  }
  if (user_inputs == 2) {
    if (const int result = SendLine("SMO0", &received); result != 0) return result;
  }
  for (const std::string& command :
       {std::string("SMO1"), "S" + axis + "MM2", "S" + axis + "SV10000", "S" + axis + "SS1000",
        "S" + axis + "LD300000", "B" + axis}) {
    if (const int result = SendLine(command, &received); result != 0) return result;
  }
  return 0;
}

}  // namespace kvx1com
