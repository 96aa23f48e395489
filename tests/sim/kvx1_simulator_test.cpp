// The simulated KVX1 board seen from the line: the text monitor (echo, answers, prompt, status
// word, parameters, homing), packets told apart from text, motion packets queued and executed
// against the clock, the immediate packets' replies, refusals, the fault rules, a full queue,
// and kvx1-sim as a program with its options.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "sim/kvx1_options.h"
#include "sim/kvx1_simulator.h"
#include "terminal.h"

namespace kovrane::sim::testing {
namespace {

using namespace std::chrono_literals;

// The packet: the letter and payload, then (165 + their sum) modulo 256.
Bytes Packet(Bytes bytes) {
  unsigned sum = 165;
  for (const std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Append24(Bytes* bytes, std::int32_t value) {
  for (int i = 0; i < 3; ++i) bytes->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A linear move to X, Y, Z (steps) in `duration_ms`; the rates are not what the board times by.
Bytes Linear(std::int32_t x, std::int32_t y, std::int32_t z, std::uint16_t duration_ms,
             std::uint8_t letter = 'L') {
  Bytes packet = {letter};
  for (const std::int32_t target : {x, y, z}) Append24(&packet, target);
  for (int rate = 0; rate < 3; ++rate) Append24(&packet, 1000);
  Append16(&packet, duration_ms);
  return Packet(packet);
}

// An arc ending at X, Y, Z around the centre, with the radius (steps) and the angles
// (16384 units a turn).
Bytes Arc(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t centre_x,
          std::int32_t centre_y, std::uint16_t radius, std::uint16_t start, std::uint16_t end,
          std::uint16_t duration_ms) {
  Bytes packet = {'J'};
  for (const std::int32_t value : {x, y, z, centre_x, centre_y}) Append24(&packet, value);
  for (const std::uint32_t value :
       {std::uint32_t{radius}, std::uint32_t{radius}, std::uint32_t{start}, std::uint32_t{end},
        1024u, 0u, std::uint32_t{duration_ms}}) {
    Append16(&packet, value);
  }
  return Packet(packet);
}

Bytes Wait(std::uint16_t ms) {
  Bytes packet = {'T'};
  Append16(&packet, ms);
  return Packet(packet);
}

Bytes Output(std::uint8_t sub_code, std::uint16_t mask) {
  Bytes packet = {'O', sub_code};
  Append16(&packet, mask);
  return Packet(packet);
}

Bytes SetOut(std::uint8_t sub_code, std::uint16_t value) {
  Bytes packet = {'S', sub_code};
  Append16(&packet, value);
  return Packet(packet);
}

const Bytes kStart = Packet({'B'});
const Bytes kPause = Packet({'W'});
const Bytes kResume = Packet({'M'});
const Bytes kKill = Packet({'K'});
const Bytes kFlush = Packet({'F'});
const Bytes kEnd = Packet({'E'});
const Bytes kIo = Packet({'I'});
const Bytes kPos = Packet({'P'});
const Bytes kBuffer = Packet({'N'});

// The N reply: the packets executed in the low 24 bits, those waiting in the top byte.
Bytes BufferReply(std::uint32_t executed, std::uint8_t waiting) {
  return {0x06, static_cast<std::uint8_t>(executed), static_cast<std::uint8_t>(executed >> 8),
          static_cast<std::uint8_t>(executed >> 16), waiting};
}

// Polls until `condition` holds; false when it still does not after a generous deadline.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Kvx1Options Instant() {
  Kvx1Options options;
  options.speed_factor = 0;
  return options;
}

class Kvx1Board : public ::testing::Test {
 protected:
  void StartBoard(const Kvx1Options& options = Instant()) {
    ASSERT_EQ(board.Start(options), 0);
    line = std::make_unique<Terminal>(board.device_path());
    ASSERT_TRUE(line->is_open()) << board.device_path();
  }

  Bytes Exchange(const Bytes& request, std::size_t reply_length, int gap_ms = 3000) {
    return line->Exchange(request, reply_length, gap_ms);
  }

  // A monitor command and exactly the answer expected of it.
  std::string Say(const std::string& text, const std::string& expected) {
    const Bytes reply = Exchange(Text(text), expected.size());
    return std::string(reply.begin(), reply.end());
  }

  // X, Y, Z in steps from the P reply (sign-extended 24-bit values).
  std::array<std::int32_t, 3> Position() {
    const Bytes reply = Exchange(kPos, 10);
    std::array<std::int32_t, 3> steps = {-1, -1, -1};
    if (reply.size() != 10 || reply[0] != 0x06) return steps;
    for (int axis = 0; axis < 3; ++axis) {
      const std::uint32_t raw = reply[1 + 3 * axis] | (reply[2 + 3 * axis] << 8) |
                                (static_cast<std::uint32_t>(reply[3 + 3 * axis]) << 16);
      steps[axis] = static_cast<std::int32_t>(raw << 8) >> 8;
    }
    return steps;
  }

  Kvx1Simulator board;
  std::unique_ptr<Terminal> line;
};

struct Said {
  std::string text;
  std::string answer;
};

// Every answer echoes the line, then answers and prompts; the rows run in order on one board.
TEST_F(Kvx1Board, MonitorEchoesAnswersAndPrompts) {
  Kvx1Options options = Instant();
  options.status_bits = 0x01A2F;
  StartBoard(options);
  const Said rows[] = {
      {"K\r", "K\r\n>"},
      {"\r", "\r\n01A2F\r\n>"},
      {"RXV\r", "RXV\r\nXV=0\r\n>"},
      {"RV\r", "RV\r\nV=105\r\n>"},
      {"RUI\r", "RUI\r\nUI=0\r\n>"},
      {"SMO1\r", "SMO1\r\n>"},
      {"RUI\r", "RUI\r\nUI=2\r\n>"},
      {"\r", "\r\n01A3F\r\n>"},  // bit 4: the motors are on
      {"RXSV\r", "RXSV\r\nXSV=10000\r\n>"},
      {"SXSV12000\r", "SXSV12000\r\n>"},
      {"rxsv\r", "rxsv\r\nXSV=12000\r\n>"},
      {"SYSS2.5\r", "SYSS2.5\r\n>"},
      {"RYSS\r", "RYSS\r\nYSS=2.5\r\n>"},
      {"SZP-250\r", "SZP-250\r\n>"},
      {"RZP\r", "RZP\r\nZP=-250\r\n>"},
      {"RXX\bV\r", "RXX\b \bV\r\nXV=0\r\n>"},  // backspace edits the line
      // What the monitor does not take.
      {"RQQ\r", "RQQ\r\n?\r\n>"},
      {"R\r", "R\r\n?\r\n>"},
      {"SXSV\r", "SXSV\r\n?\r\n>"},
      {"SXSV1x\r", "SXSV1x\r\n?\r\n>"},
      {"SUI1\r", "SUI1\r\n?\r\n>"},
      {"SXP3e9\r", "SXP3e9\r\n?\r\n>"},
      {"K1\r", "K1\r\n?\r\n>"},
      {"BQ\r", "BQ\r\n?\r\n>"},
      {"Q\r", "Q\r\n?\r\n>"},
  };
  for (const Said& row : rows) EXPECT_EQ(Say(row.text, row.answer), row.answer) << row.text;
  EXPECT_TRUE(line->Quiet(50));
  EXPECT_EQ(board.requests().back(), Text("Q\r"));
  EXPECT_EQ(board.requests()[15], Text("RXV\r")) << "logged as edited";
  const Kvx1State state = board.state();
  EXPECT_TRUE(state.motors_on);
  EXPECT_EQ(state.parameters.at("XSV"), 12000);
  EXPECT_EQ(state.position[2], -250);
}

// B, K, S and the other immediate letters begin text commands too: the byte after the letter
// decides.
TEST_F(Kvx1Board, PacketsAndTextShareTheLine) {
  StartBoard();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {{'K', 0xF0}, {0x06, 0x00}},
      {Text("K\r"), Text("K\r\n>")},
      {{'B', 231}, {0x06, 0x00}},
      {Text("BX\r"), Text("BX\r\n?\r\n>")},  // homing wants the motors on
      {{'S', 1, 1, 0, 250}, {0x06, 0x00}},
      {Text("SMO1\r"), Text("SMO1\r\n>")},
      {Text("P\r"), Text("P\r\n?\r\n>")},
      {{'P', 0x00}, {0x15, 0x01}},  // neither its checksum nor text
      // A text line ends at its first byte that is no text, unanswered; the next one is read.
      {{'R', 'X', 0x01, 'K', '\r'}, Text("RXK\r\n>")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply)
        << std::string(c.request.begin(), c.request.end());
  }
  EXPECT_TRUE(line->Quiet(50));
  EXPECT_EQ(board.state().outputs, 1);

  // A letter typed alone, and its carriage return a while later: once the letter has stood
  // alone for the gap the monitor takes it as text and echoes it.
  ASSERT_TRUE(line->Write({'K'}));
  ASSERT_TRUE(line->Readable(5000));
  EXPECT_EQ(Exchange(Text("\r"), 4), Text("K\r\n>"));
}

TEST_F(Kvx1Board, PacketsSplitOrAbandonedAreReadFromTheirFirstByte) {
  StartBoard();
  const Bytes wait = Wait(5);
  ASSERT_TRUE(line->Write(Bytes(wait.begin(), wait.begin() + 2)));
  ASSERT_TRUE(WaitUntil([&] { return board.state().bytes_waiting == 2; }));
  EXPECT_EQ(Exchange(Bytes(wait.begin() + 2, wait.end()), 2), (Bytes{0x06, 0x01}));

  // The rest of this move never comes: the wait sent after the board gave it up is read whole.
  const Bytes move = Linear(10, 20, 30, 5);
  ASSERT_TRUE(line->Write(Bytes(move.begin(), move.begin() + 21)));
  ASSERT_TRUE(WaitUntil([&] { return board.state().bytes_abandoned == 21; }));
  EXPECT_EQ(Exchange(wait, 2), (Bytes{0x06, 0x02}));
  EXPECT_EQ(board.state().packets_received, 2);
  EXPECT_EQ(board.requests().size(), 2u);
}

// Real time: the queue waits for the start, then each packet takes its duration, in order.
TEST_F(Kvx1Board, MotionPacketsQueueThenRunInTime) {
  Kvx1Options options;
  options.speed_factor = 1;
  StartBoard(options);
  EXPECT_EQ(Exchange(Linear(1600, -800, 0, 100), 2), (Bytes{0x06, 0x01}));
  EXPECT_EQ(Exchange(Wait(60000), 2), (Bytes{0x06, 0x02}));
  EXPECT_EQ(Exchange(Output(1, 0x0001), 2), (Bytes{0x06, 0x03}));
  EXPECT_EQ(Exchange(kBuffer, 5), BufferReply(0, 3));
  EXPECT_EQ(Position(), (std::array<std::int32_t, 3>{0, 0, 0}));

  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x02})) << "the move has begun";
  ASSERT_TRUE(WaitUntil([&] { return board.state().packets_executed == 1; }));
  EXPECT_EQ(Position(), (std::array<std::int32_t, 3>{1600, -800, 0}));
  // The minute's wait holds the output packet back.
  EXPECT_EQ(Exchange(kBuffer, 5), BufferReply(1, 1));
  EXPECT_EQ(Say("\r", "\r\n00005\r\n>"), "\r\n00005\r\n>") << "running, executing";
  EXPECT_EQ(Exchange(kPause, 2), (Bytes{0x06, 0x01}));
  EXPECT_EQ(board.state().run, Kvx1Run::kPaused);
  EXPECT_EQ(Say("\r", "\r\n00002\r\n>"), "\r\n00002\r\n>");
  EXPECT_EQ(Exchange(kResume, 2), (Bytes{0x06, 0x01}));
  EXPECT_EQ(board.state().run, Kvx1Run::kRunning);

  EXPECT_EQ(Exchange(kKill, 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(Exchange(kBuffer, 5), BufferReply(1, 0));
  EXPECT_EQ(Exchange(kIo, 6), (Bytes{0x06, 0x00, 0x00, 0x00, 0x00, 0x00}))
      << "the output packet was dropped";
  const Kvx1State state = board.state();
  EXPECT_EQ(state.run, Kvx1Run::kIdle);
  EXPECT_FALSE(state.executing);
  EXPECT_EQ(state.packets_executed, 1);
}

// Every immediate packet with the reply it gets, in order on one board executing at once.
TEST_F(Kvx1Board, ImmediatePacketsReply) {
  StartBoard();
  board.SetInputs(0xABCDEF);
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {Linear(-1, 16, -8388608, 10), {0x06, 0x01}},
      {kPos, {0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{'B', 231}, {0x06, 0x00}},
      {kPos, {0x06, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80}},
      {Output(1, 0x0005), {0x06, 0x00}},
      {kIo, {0x06, 0xEF, 0xCD, 0xAB, 0x05, 0x00}},
      {{'S', 1, 1, 0, 250}, {0x06, 0x00}},
      {SetOut(0, 0x1234), {0x06, 0x00}},
      {SetOut(1, 0x0100), {0x06, 0x00}},
      {SetOut(2, 0x0014), {0x06, 0x00}},
      {Output(2, 0x0200), {0x06, 0x00}},
      {kIo, {0x06, 0xEF, 0xCD, 0xAB, 0x20, 0x11}},
      {Linear(100, 200, 300, 10, 'A'), {0x06, 0x00}},
      {Linear(400, 500, 600, 10, 'D'), {0x06, 0x00}},
      {Arc(0, 1000, 600, 0, 0, 1000, 0, 4096, 10), {0x06, 0x00}},
      {Wait(10), {0x06, 0x00}},
      {kPos, {0x06, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x58, 0x02, 0x00}},
      {kBuffer, BufferReply(7, 0)},
      {kPause, {0x06, 0x00}},
      {kResume, {0x06, 0x00}},
      {kEnd, {0x06, 0x00}},
      {kFlush, {0x06, 0x00}},
      {kKill, {0x06, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply) << int{c.request[0]};
  }
  EXPECT_TRUE(line->Quiet(50));
  const Kvx1State state = board.state();
  EXPECT_EQ(state.outputs, 0x1120);
  EXPECT_EQ(state.continuous_ends, 1);
  EXPECT_EQ(state.packets_received, 7);
  EXPECT_EQ(state.run, Kvx1Run::kIdle);
}

// Without the start packet: executed as they arrive, also after a kill.
TEST_F(Kvx1Board, AutostartBoardExecutesPacketsAsTheyArrive) {
  Kvx1Options options = Instant();
  options.start_running = true;
  StartBoard(options);
  EXPECT_EQ(Exchange(Linear(7, 8, 9, 10), 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(Exchange(kKill, 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(Exchange(Output(1, 0x0003), 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(Exchange(kBuffer, 5), BufferReply(2, 0));
  EXPECT_EQ(board.state().position, (std::array<std::int32_t, 3>{7, 8, 9}));
  EXPECT_EQ(board.state().outputs, 3);
}

TEST_F(Kvx1Board, RefusesWrongChecksumsAndSubCodesChangingNothing) {
  StartBoard();
  Bytes wrong_wait = Wait(10);
  ++wrong_wait.back();
  Bytes wrong_move = Linear(5, 5, 5, 10);
  wrong_move.back() ^= 0x80;
  Bytes wrong_set = SetOut(1, 0x00FF);
  --wrong_set.back();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {wrong_wait, {0x15, 0x01}},        {wrong_move, {0x15, 0x01}},
      {wrong_set, {0x15, 0x01}},         {{'B', 0x00}, {0x15, 0x01}},
      {SetOut(3, 0x00FF), {0x15, 0x03}}, {Output(0, 0x00FF), {0x15, 0x03}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply) << int{c.request[0]};
  }
  Kvx1State state = board.state();
  EXPECT_EQ(state.packets_received, 0);
  EXPECT_EQ(state.outputs, 0);
  EXPECT_EQ(state.run, Kvx1Run::kIdle);
  EXPECT_EQ(board.requests().size(), std::size(cases));
  EXPECT_EQ(Exchange(Wait(10), 2), (Bytes{0x06, 0x01}));
}

Kvx1FaultRule Rule(Kvx1FaultKind kind, int command = -1) {
  Kvx1FaultRule rule;
  rule.kind = kind;
  rule.command = command;
  return rule;
}

// Each kind on the request it picks: the bytes on the line, and whether the board obeyed.
TEST_F(Kvx1Board, EachFaultKindShapesItsReply) {
  Kvx1FaultRule nak_io = Rule(Kvx1FaultKind::kNak, 'I');
  nak_io.code = 3;
  Kvx1FaultRule nak_set = Rule(Kvx1FaultKind::kNak, 'S');
  nak_set.code = 3;
  Kvx1FaultRule status = Rule(Kvx1FaultKind::kStatus, 'T');
  Kvx1FaultRule broken = Rule(Kvx1FaultKind::kBrokenReply, 'N');
  Kvx1FaultRule broken_text = Rule(Kvx1FaultKind::kBrokenReply, 'R');
  broken_text.keep_bytes = 3;
  Kvx1FaultRule raw = Rule(Kvx1FaultKind::kRawReply, 'B');
  raw.raw = {0x41, 0x42};
  struct Case {
    const char* name;
    Kvx1FaultRule rule;
    Bytes request;
    Bytes reply;
    bool obeyed;  // as seen in the board's state
  };
  const Case cases[] = {
      {"nak 3 on I", nak_io, kIo, {0x15, 0x03}, true},
      {"nak 3 on S", nak_set, SetOut(0, 0x00FF), {0x15, 0x03}, false},
      {"silent P", Rule(Kvx1FaultKind::kSilence, 'P'), kPos, {}, true},
      {"silent status", Rule(Kvx1FaultKind::kSilence, 0x0D), Text("\r"), {}, true},
      {"silent wait", Rule(Kvx1FaultKind::kSilence, 'T'), Wait(10), {}, false},
      {"status 255", status, Wait(10), {0x06, 0xFF}, true},
      {"broken N", broken, kBuffer, {0x06}, true},
      {"broken text", broken_text, Text("RV\r"), Text("RV\r\nV"), true},
      {"raw B", raw, kStart, {0x41, 0x42}, true},
  };
  for (const Case& c : cases) {
    Kvx1Simulator other;
    ASSERT_EQ(other.Start(Instant()), 0);
    Terminal terminal(other.device_path());
    other.Inject(c.rule);
    EXPECT_EQ(terminal.Exchange(c.request, c.reply.size() + 1, 100), c.reply) << c.name;
    const Kvx1State state = other.state();
    switch (c.request[0]) {
      case 'S':
        EXPECT_EQ(state.outputs, c.obeyed ? 0x00FF : 0) << c.name;
        break;
      case 'T':
        EXPECT_EQ(state.packets_received, c.obeyed ? 1 : 0) << c.name;
        break;
      case 'B':
        EXPECT_EQ(state.run, Kvx1Run::kRunning) << c.name;
        break;
      default:
        break;
    }
    EXPECT_EQ(other.requests().back(), c.request) << c.name;
    // The rule fired once and is gone.
    EXPECT_EQ(terminal.Exchange(kIo, 6), (Bytes{0x06, 0, 0, 0, 0, 0})) << c.name;
  }
}

// A packet refused as full keeps its number: the board refuses it every time it comes again,
// until the rule is cleared.
TEST_F(Kvx1Board, NakTwoOnAPacketEveryTimeUntilCleared) {
  StartBoard();
  Kvx1FaultRule rule = Rule(Kvx1FaultKind::kNak);
  rule.code = 2;
  rule.on_packet = 2;
  rule.count = -1;
  board.Inject(rule);
  EXPECT_EQ(Exchange(Wait(10), 2), (Bytes{0x06, 0x01}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(Wait(20), 2), (Bytes{0x15, 0x02}));
  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x00})) << "immediate packets are not numbered";
  board.ClearFaults();
  EXPECT_EQ(Exchange(Wait(20), 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(board.state().packets_received, 2);
  EXPECT_EQ(board.state().packets_executed, 2);
  EXPECT_EQ(board.requests().size(), 6u);
}

TEST_F(Kvx1Board, RulesFireTheirCountAndReplayTheirSeed) {
  StartBoard();
  Kvx1FaultRule twice = Rule(Kvx1FaultKind::kNak, 'P');
  twice.code = 3;
  twice.count = 2;
  board.Inject(twice);
  EXPECT_EQ(Exchange(kPos, 2), (Bytes{0x15, 0x03}));
  EXPECT_EQ(Exchange(kPos, 2), (Bytes{0x15, 0x03}));
  EXPECT_EQ(Exchange(kPos, 10).size(), 10u);

  // One seed, the same refusals on two boards; some refused, some not.
  Kvx1FaultRule chance = Rule(Kvx1FaultKind::kNak, 'N');
  chance.code = 3;
  chance.probability = 0.5;
  chance.seed = 7;
  chance.count = -1;
  std::vector<bool> refused[2];
  for (std::vector<bool>& pattern : refused) {
    Kvx1Simulator other;
    ASSERT_EQ(other.Start(Instant()), 0);
    Terminal terminal(other.device_path());
    other.Inject(chance);
    for (int i = 0; i < 40; ++i) {
      const Bytes reply = terminal.Exchange(kBuffer, 2);
      ASSERT_EQ(reply.size(), 2u);
      pattern.push_back(reply[0] == 0x15);
      if (reply[0] == 0x06) terminal.Read(3);
    }
  }
  EXPECT_EQ(refused[0], refused[1]);
  EXPECT_NE(std::count(refused[0].begin(), refused[0].end(), true), 0);
  EXPECT_NE(std::count(refused[0].begin(), refused[0].end(), false), 0);
}

// The packet that fills the queue is acknowledged with the full mark 255; the next one is
// refused with code 2 until the queue has room again.
TEST_F(Kvx1Board, FullQueueAnswers255ThenRefusesWithCode2) {
  Kvx1Options options = Instant();
  options.queue_capacity = 3;
  StartBoard(options);
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {Wait(10), {0x06, 0x01}}, {Wait(10), {0x06, 0x02}},     {Wait(10), {0x06, 0xFF}},
      {Wait(10), {0x15, 0x02}}, {kBuffer, BufferReply(0, 3)}, {kFlush, {0x06, 0x00}},
      {Wait(10), {0x06, 0x01}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply) << int{c.request[0]};
  }

  // Stuck full: every motion packet is refused until the faults are cleared.
  board.Inject(Rule(Kvx1FaultKind::kStuckFull, 'T'));
  EXPECT_EQ(Exchange(Wait(10), 2), (Bytes{0x15, 0x02}));
  EXPECT_EQ(Exchange(Linear(1, 1, 1, 10), 2), (Bytes{0x15, 0x02}));
  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x00}));
  board.ClearFaults();
  EXPECT_EQ(Exchange(Wait(10), 2), (Bytes{0x06, 0x00}));
  EXPECT_EQ(board.state().packets_executed, 2);
}

// The homing sequence of the library's hosts, answered by prompts, homes the axis.
TEST_F(Kvx1Board, HomingSequenceHomesTheAxis) {
  StartBoard();
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x00}));
  ASSERT_EQ(Exchange(Linear(500, 600, 700, 10), 2), (Bytes{0x06, 0x00}));
  const Said rows[] = {
      {"K\r", "K\r\n>"},
      {"RUI\r", "RUI\r\nUI=0\r\n>"},
      {"SMO1\r", "SMO1\r\n>"},
      {"SYMM2\r", "SYMM2\r\n>"},
      {"SYSV10000\r", "SYSV10000\r\n>"},
      {"SYSS1000\r", "SYSS1000\r\n>"},
      {"SYLD300000\r", "SYLD300000\r\n>"},
      {"BY\r", "BY\r\n>"},
      {"RYP\r", "RYP\r\nYP=0\r\n>"},
  };
  for (const Said& row : rows) EXPECT_EQ(Say(row.text, row.answer), row.answer) << row.text;
  const Kvx1State state = board.state();
  EXPECT_EQ(state.position, (std::array<std::int32_t, 3>{500, 0, 700}));
  EXPECT_EQ(state.homed, (std::array<bool, 3>{false, true, false}));
  EXPECT_EQ(state.parameters.at("YMM"), 2);
}

// Homing takes its time: the user inputs say an axis moves until it is done or stopped.
TEST_F(Kvx1Board, HomingRunsUntilDoneOrStopped) {
  Kvx1Options options;
  options.homing_ms = 60000;
  StartBoard(options);
  const Said rows[] = {
      {"SMO1\r", "SMO1\r\n>"},  {"SXP900\r", "SXP900\r\n>"},
      {"BX\r", "BX\r\n>"},      {"RUI\r", "RUI\r\nUI=3\r\n>"},
      {"\r", "\r\n00018\r\n>"},  // homing, motors on
      {"BY\r", "BY\r\n?\r\n>"},  // one axis at a time
      {"K\r", "K\r\n>"},        {"RUI\r", "RUI\r\nUI=2\r\n>"},
  };
  for (const Said& row : rows) EXPECT_EQ(Say(row.text, row.answer), row.answer) << row.text;
  const Kvx1State state = board.state();
  EXPECT_EQ(state.homing_axis, -1);
  EXPECT_FALSE(state.homed[0]);
  EXPECT_GT(state.position[0], 0);
  EXPECT_LE(state.position[0], 900);
}

TEST(Kvx1FaultRuleText, ParsesKindsAndKeys) {
  struct Case {
    const char* text;
    Kvx1FaultKind kind;
    int value;  // the code, status or bytes kept
    int command;
    int on_packet;
    int count;
  };
  const Case cases[] = {
      {"nak", Kvx1FaultKind::kNak, 1, -1, -1, 1},
      {"nak=2@packet=5,count=-1", Kvx1FaultKind::kNak, 2, -1, 5, -1},
      {"nak=3@command=I", Kvx1FaultKind::kNak, 3, 'I', -1, 1},
      {"nak=0x03@command=i", Kvx1FaultKind::kNak, 3, 'I', -1, 1},
      {"silence@command=0x0D,count=4", Kvx1FaultKind::kSilence, 0, 13, -1, 4},
      {"status=255@packet=10", Kvx1FaultKind::kStatus, 255, -1, 10, 1},
      {"status", Kvx1FaultKind::kStatus, 255, -1, -1, 1},
      {"broken=0@command=N", Kvx1FaultKind::kBrokenReply, 0, 'N', -1, 1},
      {"stuckfull", Kvx1FaultKind::kStuckFull, 0, -1, -1, 1},
  };
  for (const Case& c : cases) {
    Kvx1FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseKvx1FaultRule(c.text, &rule, &error), 0) << c.text << ": " << error;
    EXPECT_EQ(rule.kind, c.kind) << c.text;
    const int value = c.kind == Kvx1FaultKind::kNak           ? rule.code
                      : c.kind == Kvx1FaultKind::kStatus      ? rule.status
                      : c.kind == Kvx1FaultKind::kBrokenReply ? rule.keep_bytes
                                                              : 0;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(rule.command, c.command) << c.text;
    EXPECT_EQ(rule.on_packet, c.on_packet) << c.text;
    EXPECT_EQ(rule.count, c.count) << c.text;
  }
  Kvx1FaultRule seeded;
  ASSERT_EQ(ParseKvx1FaultRule("silence@command=P,p=0.1,seed=3", &seeded, nullptr), 0);
  EXPECT_EQ(seeded.probability, 0.1);
  EXPECT_EQ(seeded.seed, 3u);

  for (const char* text :
       {"zap", "nak=256", "nak=x", "status=-1", "silence=1", "stuckfull=2", "broken=-1",
        "nak@packet=0", "nak@command=", "nak@command=0x100", "nak@p=1.5", "nak@count=0",
        "nak@seed=-1", "nak@frame=3", "nak@packet"}) {
    std::string error;
    EXPECT_EQ(ParseKvx1FaultRule(text, nullptr, &error), EINVAL) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Kvx1SimOptions, SetTheBoard) {
  Kvx1Options options;
  std::vector<Kvx1FaultRule> rules;
  bool help = true;
  std::string error;
  ASSERT_EQ(
      ParseKvx1Options({"--speed", "2.5", "--queue=10", "--autostart", "--inputs", "0xABCDEF",
                        "--status", "0x01A2F", "--user-inputs=4", "--homing-ms", "300", "--pace",
                        "--baud", "9600", "--fault", "nak=2@packet=3", "--fault=silence@command=P"},
                       &options, &rules, &help, &error),
      0)
      << error;
  EXPECT_FALSE(help);
  EXPECT_EQ(options.speed_factor, 2.5);
  EXPECT_EQ(options.queue_capacity, 10);
  EXPECT_TRUE(options.start_running);
  EXPECT_EQ(options.inputs, 0xABCDEFu);
  EXPECT_EQ(options.status_bits, 0x01A2Fu);
  EXPECT_EQ(options.user_input_bits, 4u);
  EXPECT_EQ(options.homing_ms, 300);
  EXPECT_TRUE(options.pace);
  EXPECT_EQ(options.baud, 9600);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].on_packet, 3);
  EXPECT_EQ(rules[1].kind, Kvx1FaultKind::kSilence);
}

// kvx1-sim running with its standard output on a pipe.
class SimProcess : public platform::RunningProgram {
 public:
  explicit SimProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KVX1_SIM_PATH);
    Start(arguments);
  }
  std::string FirstLine() { return ReadLine(10000); }
  int Signal(int signal_number) { return Stop(signal_number); }
};

std::string PathFrom(const std::string& line) {
  const std::string prefix = "kvx1-sim: serving on ";
  if (line.rfind(prefix, 0) != 0 || line.back() != '\n') return "";
  return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

TEST(Kvx1SimProgram, ServesOnThePathItPrintsUntilSignalled) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SimProcess sim({"--speed", "0", "--status=0x01A2F", "--inputs", "7", "--fault",
                    "nak=3@command=I", "--pace"});
    const std::string path = PathFrom(sim.FirstLine());
    ASSERT_FALSE(path.empty());
    Terminal terminal(path);
    ASSERT_TRUE(terminal.is_open()) << path;
    EXPECT_EQ(terminal.Exchange(Text("\r"), 10), Text("\r\n01A2F\r\n>"));
    EXPECT_EQ(terminal.Exchange(kIo, 2), (Bytes{0x15, 0x03}));
    EXPECT_EQ(terminal.Exchange(kIo, 6), (Bytes{0x06, 0x07, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sim.Signal(signal_number), 0);
  }
}

TEST(Kvx1SimProgram, BadOptionsExitWith2) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--speed", "fast"},
                                             {"--speed", "-1"},
                                             {"--speed"},
                                             {"--queue", "0"},
                                             {"--queue", "255"},
                                             {"--inputs", "0x1000000"},
                                             {"--status", "0x100000"},
                                             {"--homing-ms", "-5"},
                                             {"--baud", "0"},
                                             {"--autostart=1"},
                                             {"--pace=yes"},
                                             {"--fault", "zap"},
                                             {"--fault"},
                                             {"--bogus"},
                                             {"serve"}}) {
    std::vector<std::string> argv = arguments;
    argv.insert(argv.begin(), KVX1_SIM_PATH);
    std::string out, err;
    int status = -1;
    ASSERT_EQ(platform::RunProgram(argv, &out, &status, &err), 0);
    EXPECT_EQ(status, 2) << arguments[0];
    EXPECT_EQ(out, "") << arguments[0];
    EXPECT_EQ(err.rfind("kvx1-sim: ", 0), 0u) << err;
  }
}

TEST(Kvx1SimProgram, HelpDescribesTheOptions) {
  std::string out;
  int status = -1;
  ASSERT_EQ(platform::RunProgram({KVX1_SIM_PATH, "--help"}, &out, &status), 0);
  EXPECT_EQ(status, 0);
  for (const char* option :
       {"--speed", "--queue", "--autostart", "--inputs", "--status", "--user-inputs", "--homing-ms",
        "--pace", "--baud", "--fault", "stuckfull", "packet="}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kovrane::sim::testing
