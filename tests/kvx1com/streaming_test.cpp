// The streaming thread, the immediate commands and the monitor queries against the simulated
// KVX1 board on a pseudo-terminal: the bytes of every immediate packet, the decoders, refusals
// and time-outs, the pause handshake with a running streamer, acknowledge-based flow control
// with its back-off, the run information, the debug echoes and dry runs; then a few of the same
// through the loaded library as a host calls it, its unload stopping a running streamer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvx1com/console.h"
#include "kvx1com/converter.h"
#include "kvx1com/host.h"
#include "kvx1com/immediate.h"
#include "kvx1com/kvx1com.h"
#include "kvx1com/packet_table.h"
#include "kvx1com/serial.h"
#include "kvx1com/state.h"
#include "kvx1com/streamer.h"
#include "sim/kvx1_simulator.h"
#include "test_support.h"
#include "tlx/writer.h"

namespace kvx1com {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kovrane::sim::Kvx1FaultKind;
using kovrane::sim::Kvx1FaultRule;
using kovrane::sim::Kvx1Options;
using kovrane::sim::Kvx1Simulator;

constexpr auto kPatience = std::chrono::seconds(10);
constexpr int kPort = 11;      // the board of the in-process tests
constexpr int kHostPort = 12;  // the board of the loaded library


void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string PortVariable(int port) { return "KVX1COM_COM" + std::to_string(port); }

Bytes WithChecksum(Bytes bytes) {
  bytes.push_back(PacketChecksum(bytes));
  return bytes;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Kvx1Options Instant() {
  Kvx1Options options;
  options.speed_factor = 0;
  return options;
}

Kvx1FaultRule Rule(Kvx1FaultKind kind, int command, int count = 1) {
  Kvx1FaultRule rule;
  rule.kind = kind;
  rule.command = command;
  rule.count = count;
  return rule;
}

Kvx1FaultRule RawReply(int command, Bytes raw) {
  Kvx1FaultRule rule = Rule(Kvx1FaultKind::kRawReply, command);
  rule.raw = std::move(raw);
  return rule;
}

Kvx1FaultRule Nak(int command, std::uint8_t code, int count = 1) {
  Kvx1FaultRule rule = Rule(Kvx1FaultKind::kNak, command, count);
  rule.code = code;
  return rule;
}


std::mutex g_beeps_mutex;  // guards g_beeps
int g_beeps = 0;

void CountBeeps(const char*, const char*, int kind) {
  std::lock_guard lock(g_beeps_mutex);
  if (kind == KVX1COM_BEEP) ++g_beeps;
}

int Beeps() {
  std::lock_guard lock(g_beeps_mutex);
  return g_beeps;
}

// The library's own code in this process, its channel 1 on the simulated board.
class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState(nullptr);
    Packets().Reset(kInitialPacketRoom);
    PacketsSentCounter() = 0;
    // A loaded test machine answers late; only the tests of the time-outs keep the real limits.
    SetImmediateLimitsMs(2000, 2000);
  }
  void TearDown() override {
    SetImmediateLimitsMs(kPauseWaitMs, kImmediateReplyMs);
    RequestStreamerStop();
    JoinStreamer();
    CloseChannel(1);
    CloseConsole();
    SetConsoleView(nullptr);
    SetMessageHandler(nullptr);
    board_.Stop();
    unsetenv(PortVariable(kPort).c_str());
  }

  void StartBoard(const Kvx1Options& options = Instant()) {
    ASSERT_EQ(board_.Start(options), 0);
    setenv(PortVariable(kPort).c_str(), board_.device_path().c_str(), 1);
    ASSERT_EQ(OpenChannel(1, kPort, 19200), 0);
  }

  // Opens the console on a recording view and counts the host's beeps.
  void WatchConsole() {
    SetConsoleView(&view_);
    ShowConsole(1);
    SetMessageHandler(CountBeeps);
  }

  // A packet at the end of the table, as a conversion stores it, with the run information's
  // totals updated as the end of a conversion sets them.
  void AddPacket(Bytes payload, std::int32_t duration_ms, std::int32_t record) {
    PacketTable& table = Packets();
    const Bytes bytes = WithChecksum(std::move(payload));
    const int number = table.count + 1;
    PacketEntry& entry = table.entries[static_cast<std::size_t>(number)];
    const std::int32_t before = number > 1 ? table.at(number - 1).time : 0;
    entry.record = record;
    entry.offset = 10 * (record - 1);
    entry.time = before + duration_ms;
    entry.moves = record / 2;
    entry.length = static_cast<std::int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), entry.bytes);
    table.count = number;
    LibraryState& state = State();
    std::lock_guard lock(state.run_info_mutex);
    state.run_info.total_time_ms = entry.time;
    state.run_info.moves_reached = 0;
    state.run_info.packets_total = number;
  }

  // Waits of distinct durations, so that every packet is told from the others on the line.
  void AddWaits(int count, int first_ms) {
    for (int i = 0; i < count; ++i) {
      const int ms = first_ms + i;
      AddPacket({'T', static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8)}, ms,
                i + 1);
    }
  }

  Bytes TablePacket(int number) const {
    const PacketEntry& entry = Packets().at(number);
    return Bytes(entry.bytes, entry.bytes + entry.length);
  }

  std::vector<Bytes> Requests() const { return board_.requests(); }
  Bytes LastRequest() const {
    const std::vector<Bytes> requests = Requests();
    return requests.empty() ? Bytes{} : requests.back();
  }

  Kvx1Simulator board_;
  RecordingView view_;
};

struct ImmediateCase {
  const char* name;
  std::function<int()> command;
  Bytes sent;
};

TEST_F(StreamingTest, ImmediateCommandsSendTheirPacketsAsTheBoardReadsThem) {
  StartBoard();
  const ImmediateCase cases[] = {
      {"start", [] { return ImmediateSimple('B'); }, {'B', 231}},
      {"pause", [] { return ImmediateSimple('W'); }, WithChecksum({'W'})},
      {"resume", [] { return ImmediateSimple('M'); }, WithChecksum({'M'})},
      {"flush", [] { return ImmediateSimple('F'); }, WithChecksum({'F'})},
      {"end of continuous mode", [] { return ImmediateSimple('E'); }, WithChecksum({'E'})},
      {"kill", [] { return ImmediateKill(); }, WithChecksum({'K'})},
      {"set mask 1", [] { return ImmediateSetOutputs(1, 1); }, {'S', 1, 1, 0, 250}},
      {"port, low 16 bits", [] { return ImmediateSetOutputs(0, 0x7A1234); },
       WithChecksum({'S', 0, 0x34, 0x12})},
      {"reset mask", [] { return ImmediateSetOutputs(2, 0x0030); },
       WithChecksum({'S', 2, 0x30, 0x00})},
  };
  for (const ImmediateCase& c : cases) {
    EXPECT_EQ(c.command(), 0) << c.name;
    EXPECT_EQ(LastRequest(), c.sent) << c.name;
    EXPECT_EQ(State().streaming.pause, kPauseNone) << c.name;
  }
  EXPECT_EQ(board_.state().outputs, 0x1234 & ~0x0030);
  EXPECT_EQ(board_.state().continuous_ends, 1);
}

TEST_F(StreamingTest, RepliesAreDecodedOnlyWhenAccepted) {
  StartBoard();
  board_.SetInputs(0xABCDEF);
  ASSERT_EQ(ImmediateSetOutputs(0, 0x8001), 0);
  std::int32_t inputs = -7;
  std::int32_t outputs = -7;
  EXPECT_EQ(ImmediateIo(&inputs, &outputs), 0);
  EXPECT_EQ(inputs, 0xABCDEF);
  EXPECT_EQ(outputs, 0x8001);

  board_.Inject(Nak('I', 3));
  inputs = outputs = -7;
  EXPECT_EQ(ImmediateIo(&inputs, &outputs), 3);
  EXPECT_EQ(inputs, -7);
  EXPECT_EQ(outputs, -7);

  board_.Inject(RawReply('P', {0x06, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80}));
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  EXPECT_EQ(ImmediatePos(&x, &y, &z), 0);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(z, -8388608);

  // The buffer word's top byte is what the board still holds: with 5 packets acknowledged and
  // 2 held, the board executes packet 3.
  AddWaits(6, 100);
  PacketsSentCounter() = 5;
  board_.Inject(RawReply('N', {0x06, 0x44, 0x33, 0x22, 0x02}));
  std::int32_t word = 0;
  EXPECT_EQ(ImmediateBuffer(&word), 0);
  EXPECT_EQ(word, 0x02223344);
  const Kvx1RunInfo info = RunInfoSnapshot();
  EXPECT_EQ(info.packets_sent, 5);
  EXPECT_EQ(info.last_status, 2);
  EXPECT_EQ(info.time_reached_ms, 100 + 101 + 102);
  EXPECT_EQ(info.time_queued_ms, 103 + 104);
  EXPECT_EQ(info.record_reached, 3);
  EXPECT_EQ(info.offset_reached, 20);
  EXPECT_EQ(info.moves_reached, 1);
}

TEST_F(StreamingTest, ImmediateExchangeGivesUpWithoutReplyOrPause) {
  SetImmediateLimitsMs(kPauseWaitMs, kImmediateReplyMs);
  StartBoard();
  board_.Inject(Rule(Kvx1FaultKind::kSilence, 'F'));
  EXPECT_EQ(ImmediateSimple('F'), kTimeOut);
  board_.Inject(Rule(Kvx1FaultKind::kBrokenReply, 'P'));
  std::int32_t x = 5;
  std::int32_t y = 5;
  std::int32_t z = 5;
  EXPECT_EQ(ImmediatePos(&x, &y, &z), kTimeOut);
  EXPECT_EQ(x, 5);

  // Streaming wanted, but no streamer grants the pause: nothing is sent.
  State().streaming.streaming = 1;
  const std::size_t before = Requests().size();
  EXPECT_EQ(ImmediateSimple('B'), kPauseNotGranted);
  EXPECT_EQ(Requests().size(), before);
  EXPECT_EQ(State().streaming.pause, kPauseNone);
}

TEST_F(StreamingTest, DryRunStartsNoThreadAndImmediateCommandsDoNotWait) {
  StartBoard();
  AddWaits(3, 10);
  State().debug_map = 1;
  StartStreaming();
  EXPECT_EQ(State().streaming.streaming, 1);
  SleepMs(100);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(ImmediateSimple('B'), 0);  // a pause asked of no thread would give -256
  EXPECT_EQ(Requests(), std::vector<Bytes>{WithChecksum({'B'})});
}

TEST_F(StreamingTest, DebugBitsEchoPacketsAndRepliesOnTheConsole) {
  StartBoard();
  WatchConsole();
  State().debug_map = kDebugEchoSent | kDebugEchoReceived;
  EXPECT_EQ(ImmediateSimple('B'), 0);
  board_.Inject(Nak('W', 3));
  EXPECT_EQ(ImmediateSimple('W'), 3);
  AddWaits(1, 300);  // T 300 ms: 54 2C 01 checksum 26, executed at once by the started board
  EXPECT_EQ(SendPacket(1), 0);
  EXPECT_EQ(view_.text(),
            "Tx : <42><E7>\r\nRx : <06><00>\r\n"
            "Tx : <57><FC>\r\nRx : <15><03>\r\nNACK\r\n"
            "Tx b1  <54><2C><01><26>\r\nRx <06><00>\r\n");
}

struct SendPacketCase {
  const char* name;
  Kvx1FaultRule rule;
  int result;
  const char* console;  // what the exchange writes on the console
  int beeps;
};

TEST_F(StreamingTest, SendPacketReportsTheBoardsAnswer) {
  StartBoard();
  WatchConsole();
  AddWaits(2, 1000);
  const SendPacketCase cases[] = {
      {"accepted: what the board holds", Rule(Kvx1FaultKind::kStatus, 'T'), 255, "", 0},
      {"refused as full", Nak('T', 2), -2, "", 0},
      {"no reply", Rule(Kvx1FaultKind::kSilence, 'T'), kTimeOut,
       "TimeOut while buffering 2\r\n", 0},
      {"half a reply", Rule(Kvx1FaultKind::kBrokenReply, 'T'), kTimeOut,
       "TimeOut while buffering 2\r\n", 0},
      {"neither ACK nor NAK", RawReply('T', {'A', 0}), kUnexpectedReply, "Error -254 at 2\r\n",
       1},
  };
  for (const SendPacketCase& c : cases) {
    board_.ClearFaults();
    board_.Inject(c.rule);
    ConsoleSetText("");
    const int beeps = Beeps();
    EXPECT_EQ(SendPacket(2), c.result) << c.name;
    EXPECT_EQ(view_.text(), c.console) << c.name;
    EXPECT_EQ(Beeps() - beeps, c.beeps) << c.name;
    EXPECT_EQ(LastRequest(), TablePacket(2)) << c.name;
  }
}

struct TextQueryCase {
  const char* name;
  std::function<int(std::int32_t*)> query;
  std::string sent;
  int result;
  std::int32_t value;  // when the result is 0
};

TEST_F(StreamingTest, MonitorQueriesSendTheirTextAndReadTheAnswer) {
  Kvx1Options options = Instant();
  options.status_bits = 0x01A2F;
  StartBoard(options);
  const TextQueryCase cases[] = {
      {"status word", [](std::int32_t* v) { return GetDynamicStatus(v); }, "\r", 0, 0x01A2F},
      {"axis parameter", [](std::int32_t* v) { return ReadParam("x", "sv", v); }, "RXSV\r", 0,
       10000},
      {"axis speed", [](std::int32_t* v) { return ReadParam("x", "v", v); }, "RXV\r", 0, 0},
      {"not an axis: the board's own", [](std::int32_t* v) { return ReadParam("A", "v", v); },
       "RV\r", 0, 105},
      {"no value in the answer", [](std::int32_t* v) { return ReadParam("", "qq", v); },
       "RQQ\r", 1, 0},
  };
  for (const TextQueryCase& c : cases) {
    std::int32_t value = -3;
    EXPECT_EQ(c.query(&value), c.result) << c.name;
    EXPECT_EQ(LastRequest(), TextBytes(c.sent)) << c.name;
    EXPECT_EQ(value, c.result == 0 ? c.value : -3) << c.name;
  }

  // The exact answer of the status word, and answers too short to hold one.
  std::int32_t status = -3;
  board_.Inject(RawReply('\r', TextBytes("\r\n01A2F\r\n>")));
  EXPECT_EQ(GetDynamicStatus(&status), 0);
  EXPECT_EQ(status, 0x01A2F);
  status = -3;
  board_.Inject(RawReply('\r', TextBytes("\r\n01A>")));
  EXPECT_EQ(GetDynamicStatus(&status), -1);
  board_.Inject(RawReply('\r', TextBytes("01A2F>")));
  EXPECT_EQ(GetDynamicStatus(&status), -1);
  EXPECT_EQ(status, -3);
  // A value with decimals is rounded.
  board_.Inject(RawReply('R', TextBytes("\r\nXSV=12.5\r\n>")));
  EXPECT_EQ(ReadParam("X", "SV", &status), 0);
  EXPECT_EQ(status, 13);
}

TEST_F(StreamingTest, SearchHomeRunsTheSequenceAndBoundsItsPoll) {
  StartBoard();
  std::string received;
  // Motors on beforehand: the board at rest answers UI = 2, so they are switched off first.
  ASSERT_EQ(SendWait(1, "SMO1\r", ">", &received), 0);
  const std::size_t before = Requests().size();
  EXPECT_EQ(SearchHome("X"), 0);
  std::vector<Bytes> requests = Requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<Bytes> expected;
  for (const char* text : {"K\r", "RUI\r", "SMO0\r", "SMO1\r", "SXMM2\r", "SXSV10000\r",
                           "SXSS1000\r", "SXLD300000\r", "BX\r"}) {
    expected.push_back(TextBytes(text));
  }
  EXPECT_EQ(requests, expected);
  EXPECT_TRUE(Eventually([&] { return board_.state().homed[0]; }));

  // A board that never comes to rest: the poll gives up.
  board_.SetUserInputBits(4);
  EXPECT_EQ(SearchHome("Y", 300), kTimeOut);
  EXPECT_EQ(LastRequest(), TextBytes("RUI\r"));
  // A failing step ends the sequence with its result.
  board_.SetUserInputBits(0);
  board_.Inject(Rule(Kvx1FaultKind::kSilence, 'K'));
  EXPECT_EQ(SearchHome("Y"), kTimeOut);
  EXPECT_EQ(LastRequest(), TextBytes("K\r"));
}

// A board executing in real time with a short queue: it acknowledges with the full mark and
// refuses packets while full, and the host asks for positions all along the run.
TEST_F(StreamingTest, StreamsEveryPacketOnceInOrderAndReportsTheEnd) {
  Kvx1Options options;
  options.start_running = true;
  options.queue_capacity = 2;
  StartBoard(options);
  constexpr int kPackets = 12;
  AddWaits(kPackets, 20);
  PacketsSentCounter() = -1;  // as a conversion leaves it

  StartStreaming();
  // Each answered or, on a loaded machine, timed out; never the streamer's reply taken for its
  // own nor refused.
  int answered = 0;
  while (State().streaming.streaming != 0) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    const int result = ImmediatePos(&x, &y, &z);
    EXPECT_LE(result, 0);
    answered += result == 0;
    SleepMs(5);
  }
  JoinStreamer();
  EXPECT_GT(answered, 0);

  std::vector<Bytes> delivered;
  for (const Bytes& request : Requests()) {
    if (request[0] == 'P') continue;
    if (delivered.empty() || delivered.back() != request) delivered.push_back(request);
  }
  std::vector<Bytes> table;
  for (int number = 1; number <= kPackets; ++number) table.push_back(TablePacket(number));
  EXPECT_EQ(delivered, table);
  EXPECT_EQ(board_.state().packets_received, kPackets);

  ASSERT_TRUE(Eventually([&] { return board_.state().packets_executed == kPackets; }));
  const Kvx1RunInfo info = ReadRunInfo();  // asks the board: every packet has been sent
  EXPECT_EQ(LastRequest(), WithChecksum({'N'}));
  EXPECT_EQ(info.packets_sent, kPackets);
  EXPECT_EQ(info.packets_total, kPackets);
  EXPECT_EQ(info.time_reached_ms, info.total_time_ms);
  EXPECT_EQ(info.time_queued_ms, 0);
  EXPECT_EQ(info.record_reached, kPackets);
  EXPECT_EQ(info.last_status, 0);
}

// A program as a host hands it over: converted into the table, then streamed whole.
TEST_F(StreamingTest, ConvertedProgramIsStreamedWholeAndInOrder) {
  namespace tlx = kovrane::tlx;
  Kvx1Options options = Instant();
  options.start_running = true;
  options.queue_capacity = 4;
  StartBoard(options);
  Bytes program;
  tlx::Writer writer(&program);
  auto block = [](float x, float y, float z) {
    tlx::AxisBlock axes;
    axes.Set(tlx::kFieldX, x);
    axes.Set(tlx::kFieldY, y);
    axes.Set(tlx::kFieldZ, z);
    return axes;
  };
  writer.SpindleSpeed(12000);
  writer.FeedRate(600);
  writer.Move(tlx::kRapidMove, block(10, 10, 5));
  writer.Move(tlx::kFeedMove, block(40, 10, 5));
  writer.Move(tlx::kFeedMove, block(40, 30, 5));
  tlx::AxisBlock arc = block(20, 30, 5);
  arc.Set(tlx::kFieldI, 30);
  arc.Set(tlx::kFieldJ, 30);
  writer.Move(tlx::kArcCounterClockwise, arc);
  writer.DwellMilliseconds(100);
  writer.SpindleState(0);
  writer.EndOfProgram();
  const int packets = PrecompileTlx(program.data(), program.size(), false);
  ASSERT_GT(packets, 8);

  StartStreaming();
  ASSERT_TRUE(Eventually([] { return State().streaming.streaming == 0; }));
  JoinStreamer();
  std::vector<Bytes> table;
  for (int number = 1; number <= packets; ++number) table.push_back(TablePacket(number));
  EXPECT_EQ(Requests(), table);

  ASSERT_TRUE(Eventually([&] { return board_.state().packets_executed == packets; }));
  const Kvx1RunInfo info = ReadRunInfo();
  EXPECT_EQ(info.packets_sent, packets);
  EXPECT_EQ(info.packets_total, packets);
  EXPECT_EQ(info.time_reached_ms, info.total_time_ms);
  EXPECT_EQ(info.time_queued_ms, 0);
  EXPECT_EQ(info.record_reached, Packets().at(packets).record);
  EXPECT_EQ(info.moves_reached, 3);  // the rapid and the two feed moves; arcs are not moves
}

TEST_F(StreamingTest, RefusedPacketIsSentAgainAfterABackOffUntilKilled) {
  StartBoard();
  board_.Inject(Rule(Kvx1FaultKind::kStuckFull, -1));
  AddWaits(3, 10);
  const auto start = std::chrono::steady_clock::now();
  StartStreaming();
  SleepMs(1000);
  const std::vector<Bytes> requests = Requests();
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  ASSERT_GE(requests.size(), 2u);
  // Sent again after each back-off, not at every 1 ms turn.
  EXPECT_LE(static_cast<std::int64_t>(requests.size()), elapsed_ms / 100 + 2);
  for (const Bytes& request : requests) EXPECT_EQ(request, TablePacket(1));
  EXPECT_EQ(RunInfoSnapshot().last_status, -2);

  EXPECT_EQ(ImmediateKill(), 0);
  EXPECT_EQ(State().streaming.streaming, 0);
  const std::size_t after_kill = Requests().size();
  EXPECT_EQ(LastRequest(), WithChecksum({'K'}));
  SleepMs(300);
  EXPECT_EQ(Requests().size(), after_kill);
}

// ---- Through the loaded library ---------------------------------------------------------

// The exports this file calls, looked up by name as a host does.
struct LoadedLibrary {
  LoadedLibrary() : handle(dlopen(KVX1COM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) return;
    Resolve(vq_InitCom, "vq_InitCom");
    Resolve(vq_KillCom, "vq_KillCom");
    Resolve(vq_ThreadTlx, "vq_ThreadTlx");
    Resolve(vq_Get_Run_Info, "vq_Get_Run_Info");
    Resolve(vq_Imm_Start, "vq_Imm_Start");
    Resolve(vq_Imm_Kill, "vq_Imm_Kill");
    Resolve(vq_Imm_Pos, "vq_Imm_Pos");
    Resolve(vq_ReadParam, "vq_ReadParam");
    Resolve(vq_GetDynamic_Status, "vq_GetDynamic_Status");
    Resolve(vq_Set_Debug_Map, "vq_Set_Debug_Map");
  }
  ~LoadedLibrary() { Unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  template <typename F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    complete = complete && function != nullptr;
  }
  void Unload() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }

  void* handle;
  bool complete = true;
  decltype(&::vq_InitCom) vq_InitCom = nullptr;
  decltype(&::vq_KillCom) vq_KillCom = nullptr;
  decltype(&::vq_ThreadTlx) vq_ThreadTlx = nullptr;
  decltype(&::vq_Get_Run_Info) vq_Get_Run_Info = nullptr;
  decltype(&::vq_Imm_Start) vq_Imm_Start = nullptr;
  decltype(&::vq_Imm_Kill) vq_Imm_Kill = nullptr;
  decltype(&::vq_Imm_Pos) vq_Imm_Pos = nullptr;
  decltype(&::vq_ReadParam) vq_ReadParam = nullptr;
  decltype(&::vq_GetDynamic_Status) vq_GetDynamic_Status = nullptr;
  decltype(&::vq_Set_Debug_Map) vq_Set_Debug_Map = nullptr;
};

class HostStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board_.Start(Instant()), 0);
    setenv(PortVariable(kHostPort).c_str(), board_.device_path().c_str(), 1);
    ASSERT_TRUE(lib_.complete) << dlerror();
    const int port = kHostPort;
    ASSERT_EQ(lib_.vq_InitCom(&port), 0);
  }
  void TearDown() override {
    lib_.Unload();
    unsetenv(PortVariable(kHostPort).c_str());
  }

  Kvx1Simulator board_;
  LoadedLibrary lib_;
};

TEST_F(HostStreamingTest, ImmediateCommandsAndQueriesThroughTheExports) {
  std::int32_t value = 0;
  board_.SetStatusBits(0x01A20);
  EXPECT_EQ(lib_.vq_GetDynamic_Status(&value), 0);
  EXPECT_EQ(value, 0x01A20);

  EXPECT_EQ(lib_.vq_Imm_Start(), 0);
  EXPECT_EQ(board_.requests().back(), (Bytes{'B', 231}));

  board_.Inject(RawReply('P', {0x06, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80}));
  std::int32_t position[3] = {};
  EXPECT_EQ(lib_.vq_Imm_Pos(&position[0], &position[1], &position[2]), 0);
  EXPECT_EQ(position[0], -1);
  EXPECT_EQ(position[1], 16);
  EXPECT_EQ(position[2], -8388608);

  EXPECT_EQ(lib_.vq_ReadParam("z", "ld", &value), 0);
  EXPECT_EQ(value, 300000);
  EXPECT_EQ(board_.requests().back(), TextBytes("RZLD\r"));
  EXPECT_EQ(lib_.vq_KillCom(), 0);
}

TEST_F(HostStreamingTest, KillAndUnloadStopTheStreamer) {
  // An empty table: the thread turns without sending until it is stopped.
  lib_.vq_ThreadTlx();
  EXPECT_EQ(lib_.vq_Imm_Kill(), 0);
  EXPECT_EQ(board_.requests().back(), WithChecksum({'K'}));

  // A dry run: immediate commands do not wait for a streamer that is not there.
  const std::int32_t dry = 1;
  lib_.vq_Set_Debug_Map(&dry);
  lib_.vq_ThreadTlx();
  EXPECT_EQ(lib_.vq_Imm_Start(), 0);
  const std::int32_t none = 0;
  lib_.vq_Set_Debug_Map(&none);
  EXPECT_EQ(lib_.vq_KillCom(), 0);

  // Unloaded while its thread runs: the unload stops and joins it before the code goes.
  const int port = kHostPort;
  ASSERT_EQ(lib_.vq_InitCom(&port), 0);
  lib_.vq_ThreadTlx();
  lib_.Unload();
  SleepMs(50);
}

}  // namespace
}  // namespace kvx1com
