// The simulated KVX3 board as the machining run loop meets it, from the line: the log of the
// frames it executed with their machine time, the operator's buttons in system word 3, bit 6 of
// word 1, the spindle's state, and what a frame reply that breaks off leads to when the frame
// is sent again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_test.h"

namespace kovrane::sim::testing {
namespace {

using namespace std::chrono_literals;

Bytes ReadWord(std::uint8_t number) { return WithSum({0x39, number}); }
Bytes WriteWord(std::uint8_t number, std::uint16_t word) {
  Bytes request = {0x3D};
  Append16(&request, word);
  request.push_back(number);
  return WithSum(request);
}
Bytes WordReply(std::uint16_t word) {
  return Ack(0x39, {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)});
}
const Bytes kSpindleFrame12000 = WithSum({0x06, 0xE0, 0x2E});

// Reads the run info until nothing is pending, at most 2 s.
bool WaitEmpty(Terminal* line) {
  for (int i = 0; i < 400; ++i) {
    if (line->Exchange(kRunInfo, 6) == Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// At speed factor 0 machine time passes only by what frames take, so the log's times are each
// frame's own duration end to end: a move's length over its feed (carried from the segment
// before, scaled by the override), a dwell's ticks over the internal frequency, nothing for
// the others.
TEST(Kvx3Executed, EachFrameTakesItsOwnDuration) {
  struct Case {
    std::string name;
    std::uint32_t frequency_hz;
    std::uint8_t override_byte;
    std::vector<Bytes> frames;
    std::vector<double> seconds;
  };
  const Case cases[] = {
      {"move, dwell, speed",
       10000,
       255,
       {Move(0x41, {Mm(10), Feed(5)}), Dwell(5000), kSpindleFrame12000},
       {2.0, 0.5, 0.0}},
      {"feed carried", 10000, 255,
       // 3-4-5 mm at 10 mm/s (Y is negative over the table), then 3 mm back in X at that feed.
       {Move(0x43, {Mm(3), Mm(-4), Feed(10)}), Move(0x01, {Mm(0)})},
       {0.5, 0.3}},
      {"half override", 10000, 128, {Move(0x41, {Mm(10), Feed(5)})}, {2.0 * 255 / 128}},
      {"20 kHz", 20000, 255, {Dwell(5000), WithSum({0x0A, 0x03})}, {0.25, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kvx3Options options = Instant();
    options.internal_frequency_hz = c.frequency_hz;
    Board board(options);
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    ASSERT_EQ(line.Exchange(WithSum({0x25, c.override_byte}), 2), (Bytes{0x06, 0x25}));
    for (const Bytes& frame : c.frames) ASSERT_EQ(line.Exchange(frame, 4).size(), 4u);
    EXPECT_TRUE(board.sim.executed().empty()) << "an idle board only buffers";
    ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
    ASSERT_TRUE(WaitEmpty(&line));

    const std::vector<ExecutedFrame> log = board.sim.executed();
    ASSERT_EQ(log.size(), c.frames.size());
    double at = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].number, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(log[i].frame(), c.frames[i]);
      EXPECT_EQ(log[i].code(), c.frames[i][0]);
      EXPECT_NEAR(log[i].started_s, at, 1e-9);
      EXPECT_NEAR(log[i].finished_s - log[i].started_s, c.seconds[i], 1e-9);
      at = log[i].finished_s;
    }
    EXPECT_NEAR(board.sim.state().machine_time_s, at, 1e-9);
  }
}

// At a speed factor the clock runs while the board waits too, and a frame executed across many
// ticks of the clock still takes its own duration of machine time.
TEST(Kvx3Executed, SpeedFactorRunsTheClockAndKeepsEachDuration) {
  Kvx3Options options;
  options.speed_factor = 50;
  Board board(options);
  ASSERT_TRUE(board.started);
  Terminal& line = *board.line;
  ASSERT_EQ(line.Exchange(Dwell(10000), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));  // 1 s
  std::this_thread::sleep_for(20ms);  // 1 s of machine time at 50
  ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  ASSERT_TRUE(WaitEmpty(&line));
  const std::vector<ExecutedFrame> log = board.sim.executed();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].started_s, 1.0);
  EXPECT_NEAR(log[0].finished_s - log[0].started_s, 1.0, 1e-9);
  EXPECT_GE(board.sim.state().machine_time_s, log[0].finished_s);
}

// Start is bit 0 of word 3 on every board; stop is bit 5 on type 1004 and bit 1 on the others.
// A held button stays down until released and whatever the program writes to the word; a
// click is down for one read of the word.
TEST(Kvx3Buttons, Word3ReportsThemAtTheBitsOfTheBoardType) {
  struct Case {
    std::uint16_t board_type;
    Button button;
    std::uint16_t word;
  };
  const Case cases[] = {
      {1002, Button::kStart, 0x0001}, {1002, Button::kStop, 0x0002},
      {1004, Button::kStart, 0x0001}, {1004, Button::kStop, 0x0020},
      {1003, Button::kStop, 0x0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.board_type << " " << static_cast<int>(c.button));
    Kvx3Options options = Instant();
    options.board_type = c.board_type;
    Board board(options);
    ASSERT_TRUE(board.started);
    Terminal& line = *board.line;
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0));

    board.sim.SetButton(c.button, true);
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(c.word));
    EXPECT_EQ(line.Exchange(WriteWord(3, 0), 2), (Bytes{0x06, 0x3D}));
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(c.word));
    board.sim.SetButton(c.button, false);
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0));

    board.sim.ClickButton(c.button);
    EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0)) << "another word leaves it down";
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(c.word));
    EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0));
  }
}

TEST(Kvx3Buttons, PressesOfTheOptionsComeAfterTheirDelay) {
  Kvx3Options options;
  options.board_type = 1004;
  options.button_presses = {{Button::kStop, 0}, {Button::kStart, 1000}};
  Board board(options);
  ASSERT_TRUE(board.started);
  Terminal& line = *board.line;
  EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0x0020));
  EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0));
  Bytes word = WordReply(0);
  for (int i = 0; i < 300 && word == WordReply(0); ++i) {
    std::this_thread::sleep_for(10ms);
    word = line.Exchange(ReadWord(3), 5);
  }
  EXPECT_EQ(word, WordReply(0x0001));
  EXPECT_EQ(line.Exchange(ReadWord(3), 5), WordReply(0));
}

// Bit 6 of word 1 asks for the spindle to start automatically; what the program wrote to the
// word (where bit 6 drives the spindle relay) still reads back beside it.
TEST(Kvx3AutoSpindle, Word1Bit6BesideWhatTheProgramWrote) {
  Kvx3Options options = Instant();
  options.auto_spindle = true;
  Board board(options);
  ASSERT_TRUE(board.started);
  Terminal& line = *board.line;
  EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0x0040));
  ASSERT_EQ(line.Exchange(WriteWord(1, 0x8000), 2), (Bytes{0x06, 0x3D}));
  EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0x8040));
  board.sim.SetAutoSpindle(false);
  EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0x8000));
  ASSERT_EQ(line.Exchange(WriteWord(1, 0x0040), 2), (Bytes{0x06, 0x3D}));
  EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0x0040));
  board.sim.SetAutoSpindle(true);
  ASSERT_EQ(line.Exchange(WriteWord(1, 0), 2), (Bytes{0x06, 0x3D}));
  EXPECT_EQ(line.Exchange(ReadWord(1), 5), WordReply(0x0040));
}

// The speed word of the spindle command and the rev/min of a speed frame are kept apart; the
// frame's speed counts once the board has executed it.
TEST_F(BoardTest, SpindleStateKeepsTheSpeedWordTheFramesSpeedAndOnOff) {
  StartBoard();
  ASSERT_EQ(Exchange(WithSum({0x55, 0xA8, 0x03}), 2), (Bytes{0x06, 0x55}));  // word 936
  ASSERT_EQ(Exchange(WithSum({0x51, 0x01}), 2), (Bytes{0x06, 0x51}));
  ASSERT_EQ(Exchange(kSpindleFrame12000, 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  Kvx3State state = board.state();
  EXPECT_TRUE(state.spindle_on);
  EXPECT_EQ(state.spindle_speed_word, 936);
  EXPECT_EQ(state.spindle_rpm, 0);
  EXPECT_EQ(state.spindle_speed, 936);

  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  ASSERT_EQ(Exchange(WithSum({0x51, 0x00}), 2), (Bytes{0x06, 0x51}));
  state = board.state();
  EXPECT_FALSE(state.spindle_on);
  EXPECT_EQ(state.spindle_speed_word, 936);
  EXPECT_EQ(state.spindle_rpm, 12000);
  EXPECT_EQ(state.spindle_speed, 12000);
}

// The reply to a frame breaks off after its ACK: the program sees a broken reply and sends the
// same frame again. The board had already taken the frame, and cannot tell the copy from a
// second frame with the same bytes, so today it executes the frame twice (a dwell takes twice
// its time; a relative effect would be doubled). Avoiding the double belongs to the run loop,
// which can tell from the pending count of the next reply whether the board kept the frame.
TEST(Kvx3BrokenFrameReply, FrameSentAgainAfterABrokenReplyRunsTwice) {
  Board board(Instant());
  ASSERT_TRUE(board.started);
  Terminal& line = *board.line;
  FaultRule broken;
  broken.kind = FaultKind::kBrokenReply;
  broken.keep_bytes = 1;
  broken.on_frame = 1;
  board.sim.Inject(broken);

  const Bytes dwell = Dwell(5000);  // 0.5 s
  EXPECT_EQ(line.Exchange(dwell, 4, 300), Bytes{0x06}) << "ACK, then nothing";
  EXPECT_EQ(board.sim.state().pending_frames, 1) << "the board kept the frame";
  EXPECT_EQ(line.Exchange(dwell, 4), (Bytes{0x06, 0x02, 0x00, 0x02}));
  ASSERT_EQ(line.Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  ASSERT_TRUE(WaitEmpty(&line));

  const std::vector<ExecutedFrame> log = board.sim.executed();
  ASSERT_EQ(log.size(), 2u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].number, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(log[i].frame(), dwell);
  }
  EXPECT_NEAR(board.sim.state().machine_time_s, 1.0, 1e-9);
}

}  // namespace
}  // namespace kovrane::sim::testing
