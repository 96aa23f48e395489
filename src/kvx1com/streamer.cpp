// The streaming thread and its send-packet exchange. The thread is a std::thread owned here
// (one at a time) and joined by whoever stops it: KillCom and vq_Imm_Kill after setting the
// flags, the library's unload, and a new vq_ThreadTlx after an earlier run has ended. Waiting
// is done in 1 ms sleeps, so a streamer waiting on a board costs next to no processor time.
#include "kvx1com/streamer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "kvx1com/console.h"
#include "kvx1com/converter.h"
#include "kvx1com/host.h"
#include "kvx1com/packet_table.h"
#include "kvx1com/serial.h"
#include "kvx1com/state.h"

namespace kvx1com {
namespace {

constexpr int kChannel = 1;
constexpr std::int64_t kReplyTimeOutMs = 500;
constexpr int kBackOffMs = 200;
constexpr int kRefusedQueueFull = -2;  // NAK with refusal code 2
constexpr int kStatusQueueFull = 255;
constexpr char kLineBreak[] = "\r\n";

constinit std::mutex g_thread_mutex;  // guards g_thread and g_exit_join_registered
constinit std::thread* g_thread = nullptr;
constinit bool g_exit_join_registered = false;

// The streaming thread's id, so that it never joins itself. Not a thread_local: a library with
// thread-local storage leaves stale entries behind in its hosts' threads when it is unloaded.
std::atomic<std::thread::id> g_streamer_id{};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Whether the streaming thread has been told to leave its loop.
bool Stopping() {
  const StreamingFlags& flags = State().streaming;
  return flags.stop != 0 || flags.streaming == 0;
}

// Grants a pause that an immediate command asks for and waits until it is over.
void GrantPause() {
  StreamingFlags& flags = State().streaming;
  // Granted only from "requested": a command that gave up meanwhile has set it back to 0.
  int requested = kPauseRequested;
  if (flags.pause.compare_exchange_strong(requested, kPauseGranted)) {
    while (flags.pause == kPauseGranted && !Stopping()) SleepMs(1);
  }
}

// A back-off between two exchanges, so immediate commands need not wait for its end; it ends
// early when the thread is told to stop.
void BackOff(int ms) {
  for (int waited = 0; waited < ms && !Stopping(); ++waited) {
    GrantPause();
    SleepMs(1);
  }
}

// The exchange; on the streaming thread (`cancellable`) the wait for the reply also ends,
// silently and with -255, when the thread is told to stop.
int Exchange(int number, bool cancellable) {
  LibraryState& state = State();
  const std::int64_t process_start = TickMs();
  const PacketTable& table = Packets();
  if (number < 1 || number > table.room()) return kTimeOut;
  const PacketEntry& entry = table.at(number);
  const std::size_t length =
      static_cast<std::size_t>(std::clamp<std::int32_t>(entry.length, 0, kPacketBytes));
  const std::int32_t debug = state.debug_map;

  FlushInput(kChannel);
  const int send_error =
      SendText(kChannel, std::string(reinterpret_cast<const char*>(entry.bytes), length));
  const std::int64_t send_time = TickMs();
  if (send_error != 0) ConsoleAddText(std::to_string(send_error) + kLineBreak);
  if ((debug & kDebugEchoSent) != 0) {
    ConsoleAddText("Tx b" + std::to_string(number) + "  " + HexBytes(entry.bytes, length) +
                   kLineBreak);
  }

  std::string reply;
  int result = 0;
  bool refused = false;
  while (reply.size() < 2) {
    if (BytesWaiting(kChannel) > 0) {
      std::string byte;
      bool got = false;
      if (ReadOneByte(kChannel, &byte, &got) == 0 && got) {
        reply += byte;
        if (reply.size() == 1) {
          const auto first = static_cast<std::uint8_t>(reply[0]);
          refused = first == kNak;
          if (first != kAck && first != kNak) {
            HostBeep();
            ConsoleAddText("Error -254 at " + std::to_string(number) + kLineBreak);
            result = kUnexpectedReply;
          }
        }
        continue;
      }
    }
    if (cancellable && Stopping()) {
      result = kTimeOut;
      break;
    }
    if (TickMs() - send_time > kReplyTimeOutMs) {
      ConsoleAddText("TimeOut while buffering " + std::to_string(number) + kLineBreak);
      result = kTimeOut;
      break;
    }
    SleepMs(1);
  }
  // Looked at once the board has answered (or not): right after the write the bytes are
  // normally still on their way, which is no fault.
  if (const int unsent = BytesUnsent(kChannel); unsent != 0) {
    ConsoleAddText(std::to_string(unsent) + kLineBreak);
  }

  if ((debug & kDebugEchoReceived) != 0 && !reply.empty()) {
    ConsoleAddText("Rx " + HexBytes(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                    reply.size()) +
                   kLineBreak + (refused ? std::string("NACK") + kLineBreak : std::string()));
  }
  if (result == 0) {
    const int code = static_cast<std::uint8_t>(reply[1]);
    result = refused ? -code : code;
  }
  state.last_process_time_ms =
      static_cast<std::int32_t>(std::min<std::int64_t>(TickMs() - process_start, INT32_MAX));
  return result;
}

void StreamLoop() {
  g_streamer_id = std::this_thread::get_id();
  pthread_setname_np(pthread_self(), "kvx1-streamer");
  LibraryState& state = State();
  StreamingFlags& flags = state.streaming;
  std::atomic<std::int32_t>& packets_sent = PacketsSentCounter();
  flags.stop = 0;
  packets_sent = 0;
  while (flags.streaming != 0 && flags.stop == 0) {
    SleepMs(1);
    const int count = Packets().count;
    const int sent = packets_sent;
    if (count > 0 && sent < count) {
      const int r = Exchange(sent + 1, /*cancellable=*/true);
      if (r < 0) {
        if (Stopping()) break;
        {
          std::lock_guard lock(state.run_info_mutex);
          state.run_info.last_status = r;
        }
        if (r == kRefusedQueueFull) BackOff(kBackOffMs);
      } else {
        packets_sent = sent + 1;
        if (sent + 1 >= count) flags.stop = 1;
        UpdateRunInfo(r);
        if (r == kStatusQueueFull) BackOff(kBackOffMs);
      }
    }
    GrantPause();
  }
  flags.streaming = 0;
}

// Joins and forgets the thread; g_thread_mutex held.
void JoinLocked() {
  if (g_thread == nullptr) return;
  if (g_thread->joinable()) g_thread->join();
  delete g_thread;
  g_thread = nullptr;
  g_streamer_id = std::thread::id();  // a later thread may get the same id
}

void JoinAtExit() {
  RequestStreamerStop();
  JoinStreamer();
}

}  // namespace

bool DryRun() { return (State().debug_map & kDebugStatistics) != 0; }

void StartStreaming() {
  StreamingFlags& flags = State().streaming;
  std::lock_guard lock(g_thread_mutex);
  if (flags.streaming != 0) return;
  // An earlier thread has left its loop or is leaving it (the streaming flag is clear): its
  // last act, clearing the flag, must not undo the start below.
  JoinLocked();
  flags.streaming = 1;
  if (DryRun()) return;
  flags.stop = 0;
  // The table exists before the exit handler is registered, so that handler, which stops the
  // thread, runs before the table is destroyed, also when the library is unloaded.
  Packets();
  if (!g_exit_join_registered) g_exit_join_registered = std::atexit(JoinAtExit) == 0;
  try {
    g_thread = new std::thread(StreamLoop);
  } catch (const std::exception&) {
    flags.streaming = 0;  // no thread: nothing streams
  }
}

void JoinStreamer() {
  if (g_streamer_id.load() == std::this_thread::get_id()) return;
  std::lock_guard lock(g_thread_mutex);
  JoinLocked();
}

int SendPacket(int number) { return Exchange(number, /*cancellable=*/false); }

void UpdateRunInfo(int status) {
  LibraryState& state = State();
  const std::int32_t sent = PacketsSentCounter();
  const PacketTable& table = Packets();
  const int executing = sent - status > 0 ? sent - status : 1;
  const int last = std::max(sent, 1);
  std::lock_guard lock(state.run_info_mutex);
  Kvx1RunInfo& info = state.run_info;
  info.packets_sent = sent;
  info.last_status = status;
  if (executing > table.room()) return;
  const PacketEntry& reached = table.at(executing);
  info.time_reached_ms = reached.time;
  if (last <= table.room()) info.time_queued_ms = table.at(last).time - reached.time;
  info.moves_reached = reached.moves;
  info.offset_reached = reached.offset;
  info.record_reached = reached.record;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "<%02X>", bytes[i]);
    text += item;
  }
  return text;
}

}  // namespace kvx1com
