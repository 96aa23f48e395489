// The simulated KVX3 board seen from the line: exact request lengths, reply bytes as the
// command catalogue gives them, the frame buffer and its execution, the door and the other
// faults the board reports by itself, pacing, and resynchronisation after bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board_test.h"

namespace kovrane::sim::testing {
namespace {

using namespace std::chrono_literals;

using Kvx3Board = BoardTest;

// Each case starts a simulator of its own with its own way of answering 'A'. An empty read_ident
// marks the case where the 0x01 request is not sent.
TEST_F(Kvx3Board, IdentificationAnswersPerOptions) {
  struct Case {
    IdentAnswer ident;
    std::uint8_t answer;
    Bytes read_ident;
  };
  const Case cases[] = {
      {IdentAnswer::kBootloaderOnly, 'A', {}},
      {IdentAnswer::kShort, 'B', {0x06, 0x01, 0xEA, 0x03, 0x00, 0x00, 0x2A, 0x0C, 0x23}},
      // Board 1002, second word 0, DSP version 42 with bits 10 and 11, 0, FPGA ident 0x807.
      {IdentAnswer::kLong,
       'C',
       {0x06, 0x01, 0xEA, 0x03, 0x00, 0x00, 0x2A, 0x0C, 0x00, 0x00, 0x07, 0x08, 0x00, 0x00, 0x32}},
  };
  for (const Case& c : cases) {
    Kvx3Simulator other;
    Kvx3Options options = Instant();
    options.ident = c.ident;
    ASSERT_EQ(other.Start(options), 0);
    Terminal terminal(other.device_path());
    EXPECT_EQ(terminal.Exchange({'A'}, 1), Bytes{c.answer});
    if (!c.read_ident.empty()) {
      EXPECT_EQ(terminal.Exchange({0x01, 0x00, 0x01}, c.read_ident.size()), c.read_ident);
    }
    // The exchanges read a fixed number of bytes, so a reply that is too long shows up here as
    // bytes still arriving.
    EXPECT_TRUE(terminal.Quiet(50));
  }
}

// Every immediate command of the catalogue with its exact request length: the board answers
// with the reply length the program expects, keeps the request whole in its log, and reads the
// next request from the right byte.
TEST_F(Kvx3Board, EveryCommandHasItsRequestAndReplyLength) {
  StartBoard();
  // One code byte and five 32-bit lengths, each axis with a different value.
  Bytes origins = {0x29};
  for (int axis = 0; axis < 5; ++axis) Append32(&origins, Mm(axis + 1));
  Bytes resume = {0x49, 0x40, 0x01};
  for (int axis = 0; axis < 5; ++axis) Append32(&resume, Mm(-axis));
  // Twelve 16-bit words and a closing byte follow the code, so the request is 1 + 24 + 1 = 26
  // bytes before its sum.
  Bytes driver_test = {0x5D};
  for (int i = 0; i < 12; ++i) Append16(&driver_test, 100u * i);
  driver_test.push_back(1);
  struct Case {
    Bytes request;  // without its sum
    std::size_t reply_length;
    std::uint8_t echo;
    Bytes then = {};  // sent after the reply to bring the board back to its commands
  };
  // The parameter load is followed by the flash erased ('e' twice); a header the loader does
  // not know ends the upload.
  const Bytes wrong_header(10, 0x00);
  // Reply lengths count the ACK, the echo, the data and, where there is data to sum, the sum. The
  // guarded commands 0x00, 0x04 and 0x08 are echoed with 0xC0 added, which is why echo is a
  // separate column.
  const Case cases[] = {
      {{0x01, 0x00}, 15, 0x01},      {{0x04, 0xA5, 0x5A}, 4, 0xC4, wrong_header},
      {{0x05, 0x00}, 3, 0x05},       {{0x08, 0x5A, 0xA5}, 2, 0xC8},
      {{0x00, 0x3C, 0xC3}, 2, 0xC0}, {{0x09, 0x00}, 1059, 0x09},
      {{0x0D, 0x00}, 2, 0x0D},       {{0x11, 0x00}, 4, 0x11},
      {{0x15, 0x00}, 6, 0x15},       {{0x19, 0x00}, 4, 0x19},
      {{0x1D, 0x00}, 23, 0x1D},      {{0x21, 0x00}, 4, 0x21},
      {{0x25, 0x80}, 2, 0x25},       {origins, 2, 0x29},
      {{0x31, 0x34, 0x12}, 2, 0x31}, {{0x35, 0x00}, 7, 0x35},
      {{0x39, 0x01}, 5, 0x39},       {{0x3D, 0x40, 0x00, 0x01}, 2, 0x3D},
      {{0x45, 0x01}, 2, 0x45},       {resume, 2, 0x49},
      {{0x4D, 0x00}, 3, 0x4D},       {{0x51, 0x01}, 2, 0x51},
      {{0x55, 0xA8, 0x03}, 2, 0x55}, {{0x59, 0x00}, 5, 0x59},
      {driver_test, 2, 0x5D},        {{0x61, 0x00}, 12006, 0x61},
      {{0x65, 0x10, 0x27}, 2, 0x65}, {{0x69, 0x00}, 25, 0x69},
      {{0x6D, 0x00}, 5, 0x6D},       {{0x71, 0x00}, 5, 0x71},
      {{0x75, 0x00}, 2, 0x75},       {{0x79, 0x0F}, 2, 0x79},
  };
  // All cases run on one board, so each must leave it in mode 0 and ready for a new request; the
  // read of the mode at the end of the loop checks both.
  for (const Case& c : cases) {
    const Bytes request = WithSum(c.request);
    const Bytes reply = Exchange(request, c.reply_length);
    // Stops the test on a short reply, because the lines below index into it.
    ASSERT_EQ(reply.size(), c.reply_length) << "command " << int{c.request[0]};
    EXPECT_EQ(reply[0], 0x06) << "command " << int{c.request[0]};
    EXPECT_EQ(reply[1], c.echo) << "command " << int{c.request[0]};
    // Must come before the next exchange, which would put another request at the back of the log.
    EXPECT_EQ(board.requests().back(), request) << "command " << int{c.request[0]};
    if (!c.then.empty()) {
      EXPECT_TRUE(line->Write(c.then));
    }
    // If the board had taken one byte too few or too many for the command, this request would be
    // read from the wrong byte and not get its plain answer.
    EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}))
        << "after command " << int{c.request[0]};
  }
  // Each case logs its own request and the read of the mode. The header sent to the loader is not
  // counted as a request.
  EXPECT_EQ(board.requests().size(), 2 * std::size(cases));
}

TEST_F(Kvx3Board, RepliesCarryTheBoardsState) {
  StartBoard();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  // The order matters: the mode reads 0 at first, 1 after the start and 2 after the pause. In the
  // word written and read back, 0x40 + 0xC0 = 0x100, so the sum byte is 0x00.
  const Case reads[] = {
      {kReadMode, {0x06, 0x11, 0x00, 0x00}},
      {kStart, {0x06, 0x0D}},
      {kReadMode, {0x06, 0x11, 0x01, 0x01}},
      {kRunInfo, {0x06, 0x15, 0x00, 0x00, 0x00, 0x00}},
      {kDoor, {0x06, 0x19, 0x00, 0x00}},
      {kHomingNeeded, {0x06, 0x21, 0x01, 0x01}},
      {{0x35, 0x00, 0x35}, {0x06, 0x35, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}},
      {{0x6D, 0x00, 0x6D}, {0x06, 0x6D, 0x05, 0x00, 0x05}},
      {{0x59, 0x00, 0x59}, {0x06, 0x59, 0x00, 0x00, 0x00}},
      {{0x39, 0x04, 0x3D}, {0x06, 0x39, 0x00, 0x00, 0x00}},
      // Written, then read back.
      {WithSum({0x3D, 0x40, 0xC0, 0x01}), {0x06, 0x3D}},
      {WithSum({0x39, 0x01}), {0x06, 0x39, 0x40, 0xC0, 0x00}},
      {kPause, {0x06, 0x0D}},
      {kReadMode, {0x06, 0x11, 0x02, 0x02}},
  };
  for (const Case& c : reads) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply) << int{c.request[0]};
  }

  Bytes origins = {0x29};
  // These values are exact in binary fractions of a millimetre, so the origins can be compared
  // below without a tolerance.
  for (const double origin : {12.5, -40.0, 0.25, 1.0, -2.0}) Append32(&origins, Mm(origin));
  ASSERT_EQ(Exchange(WithSum(origins), 2), (Bytes{0x06, 0x29}));
  ASSERT_EQ(Exchange(WithSum({0x31, 0x34, 0x12}), 2), (Bytes{0x06, 0x31}));
  ASSERT_EQ(Exchange(WithSum({0x25, 0x80}), 2), (Bytes{0x06, 0x25}));
  ASSERT_EQ(Exchange(WithSum({0x51, 0x01}), 2), (Bytes{0x06, 0x51}));
  // The speed goes low byte first: 0xA8, 0x03 is 0x03A8 = 936.
  ASSERT_EQ(Exchange(WithSum({0x55, 0xA8, 0x03}), 2), (Bytes{0x06, 0x55}));
  ASSERT_EQ(Exchange(WithSum({0x79, 0x05}), 2), (Bytes{0x06, 0x79}));
  // Clearing bit 0 changes the first data byte to 0xFE, and 0xFE + 3 x 0xFF = 0x3FB gives the sum
  // 0xFB.
  board.SetInputs(0xFFFFFFFE);
  EXPECT_EQ(Exchange(WithSum({0x35, 0x00}), 7), (Bytes{0x06, 0x35, 0xFE, 0xFF, 0xFF, 0xFF, 0xFB}));

  // Taken after the last command, so one copy shows what all the writes above left behind.
  const Kvx3State state = board.state();
  EXPECT_EQ(state.origins, (std::array<double, 5>{12.5, -40.0, 0.25, 1.0, -2.0}));
  EXPECT_EQ(state.outputs, 0x1234);
  EXPECT_EQ(state.override_byte, 0x80);
  EXPECT_TRUE(state.spindle_on);
  EXPECT_EQ(state.spindle_speed, 936);
  EXPECT_EQ(state.zones, 5);
  EXPECT_EQ(state.system_words[1], 0xC040);
}

TEST_F(Kvx3Board, ReadParamLengthFollowsTheParameterVersion) {
  // Versions 0 and 2 share a length; version 3 adds 44 bytes to it, version 4 another 72 and
  // version 5 another 4.
  for (const auto& [version, length] :
       {std::pair{0, 939}, {2, 939}, {3, 983}, {4, 1055}, {5, 1059}}) {
    Kvx3Simulator other;
    Kvx3Options options = Instant();
    options.parameter_version = version;
    ASSERT_EQ(other.Start(options), 0);
    Terminal terminal(other.device_path());
    const Bytes reply = terminal.Exchange({0x09, 0x00, 0x09}, static_cast<std::size_t>(length));
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(length)) << version;
    unsigned sum = 0;
    // The sum leaves out the ACK, the echo and the sum byte itself. Writing i + 1 < size() avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 2; i + 1 < reply.size(); ++i) sum += reply[i];
    EXPECT_EQ(reply.back(), static_cast<std::uint8_t>(sum)) << version;
    EXPECT_EQ(terminal.Exchange({0x6D, 0x00, 0x6D}, 5)[2], version);
  }
}

// WithSum gives every request a correct checksum, so the NAK 0x83 comes from the guard bytes. The
// same two bytes in the other order are refused: 0x5A, 0xA5 confirms command 0x08 but not 0x04.
TEST_F(Kvx3Board, GuardedCommandsConfirmOnlyTheirGuard) {
  StartBoard();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  // The confirmed parameter load comes last: the board then erases its flash ('e' twice) and
  // waits for the upload instead of commands.
  const Case cases[] = {
      {WithSum({0x04, 0x5A, 0xA5}), {0x15, 0x83}}, {WithSum({0x08, 0x5A, 0xA5}), {0x06, 0xC8}},
      {WithSum({0x08, 0xA5, 0x5A}), {0x15, 0x83}}, {WithSum({0x00, 0x3C, 0xC3}), {0x06, 0xC0}},
      {WithSum({0x00, 0x3C, 0x3C}), {0x15, 0x83}},
      {WithSum({0x04, 0xA5, 0x5A}), {0x06, 0xC4, 'e', 'e'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply) << int{c.request[1]};
  }
}

TEST_F(Kvx3Board, RefusesBadChecksumsAndUnknownCodesThenGoesOn) {
  StartBoard();
  // The right sum is 0x0D + 0x01 = 0x0E. A wrong sum is refused with 0x81, an unknown code with
  // 0x83.
  EXPECT_EQ(Exchange({0x0D, 0x01, 0x0F}, 2), (Bytes{0x15, 0x81}));
  Bytes corrupted = Move(0x41, {Mm(10), Feed(5)});
  // Only the sum byte is changed, so the frame has its full length and fails on the checksum
  // alone.
  ++corrupted.back();
  EXPECT_EQ(Exchange(corrupted, 2), (Bytes{0x15, 0x81}));
  EXPECT_EQ(board.state().mode, 0) << "a refused request changes nothing";
  EXPECT_EQ(board.state().frames_received, 0);
  // Unknown codes, alone or followed by what would look like a request.
  EXPECT_EQ(Exchange({0x77}, 2), (Bytes{0x15, 0x83}));
  // The refusal comes for the code itself: 0x1A is answered with 0x83 although a well-formed read
  // of the mode follows it.
  EXPECT_EQ(Exchange({0x1A, 0x11, 0x00, 0x11}, 2), (Bytes{0x15, 0x83}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
}

TEST_F(Kvx3Board, RequestsSplitAcrossWritesAreAnsweredWhole) {
  StartBoard();
  const Bytes frame = Move(0x41, {Mm(10), Feed(5)});
  // The 9-byte frame goes out in pieces of 1, 4 and 4 bytes, and the second cut falls inside the X
  // field. The quiet checks between them show that the board neither answers nor refuses a partial
  // request.
  ASSERT_TRUE(line->Write(Bytes(frame.begin(), frame.begin() + 1)));
  ASSERT_TRUE(line->Quiet(30));
  ASSERT_TRUE(line->Write(Bytes(frame.begin() + 1, frame.begin() + 5)));
  ASSERT_TRUE(line->Quiet(30));
  EXPECT_EQ(Exchange(Bytes(frame.begin() + 5, frame.end()), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
}

TEST_F(Kvx3Board, DropsARequestLeftIncompleteForTwoSeconds) {
  StartBoard();
  // A position request without its sum byte.
  ASSERT_TRUE(line->Write({0x1D, 0x00}));
  // Waits half a second beyond the two-second limit and expects no NAK in that time. Had the two
  // bytes been kept, the 0x11 that starts the next request would be taken for their sum and
  // refused.
  EXPECT_TRUE(line->Quiet(2500));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
}

// A segment with only X and the feed: code, mask, 4 + 2 bytes of fields, sum = 9 bytes.
TEST_F(Kvx3Board, MoveSegmentWithXAndFeedRunsToItsTarget) {
  StartBoard();
  // Mask 0x41 has bit 0 for X and bit 6 for the feed. X is 0x00500000 = 10 << 19 and the feed
  // 0x0140 = 320 = 5 x 64. A request's sum covers the code and mask too: 0x02 + 0x41 + 0x50 + 0x40
  // + 0x01 = 0xD4.
  const Bytes frame = {0x02, 0x41, 0x00, 0x00, 0x50, 0x00, 0x40, 0x01, 0xD4};  // 10 mm, 5 mm/s
  EXPECT_EQ(Exchange(frame, 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  EXPECT_EQ(PosX(), 0) << "an idle board only buffers";
  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  Bytes pos = {0x06, 0x1D, 0xD0, 0x07, 0x00, 0x00};  // 10 mm x 200 pulses/mm
  // Two leading bytes and five 32-bit axes make 22 bytes; the sum of the data, 0xD0 + 0x07 = 0xD7,
  // is the 23rd.
  pos.resize(22, 0x00);
  pos.push_back(0xD7);
  EXPECT_EQ(Exchange(kPos, 23), pos);
  const Kvx3State state = board.state();
  EXPECT_EQ(state.position[0], 10.0);
  EXPECT_EQ(state.frames_received, 1);
  EXPECT_EQ(state.frames_executed, 1);
}

TEST_F(Kvx3Board, FramesOfEveryFamilyTakeEffectInOrder) {
  Kvx3Options options = Instant();
  // The rotary axes get a scale different from the linear ones, so a mix-up between them would
  // show in the pulse counts below.
  options.pulses_per_unit = {100, 100, 100, 1000, 1000};
  StartBoard(options);
  const Bytes frames[] = {
      // Every field: X, Y, Z, A, radius squared, C, feed, exit speed (31 bytes).
      Move(0xFF, {Mm(10), Mm(-5), Mm(-2), Mm(0.5), 25 << 15, Mm(-0.25), Feed(20), 40}),
      WithSum({0x06, 0xE0, 0x2E}),  // spindle speed 12000 rev/min
      WithSum({0x0A, 0x03}),        // tool 3
      Dwell(5000),                  // 500 ms at 10 kHz
      WithSum({0x12, 0x01}),        // the file's on/off flag
      WithSum({0x22, 0x05}),        // return to zero of X and Z
  };
  EXPECT_EQ(frames[0].size(), 31u);
  int pending = 0;
  // The board is idle, so nothing is executed yet and each reply reports one more buffered frame,
  // from 1 to 6. The sum equals the count because the high byte is 0.
  for (const Bytes& frame : frames) {
    ++pending;
    const auto count = static_cast<std::uint8_t>(pending);
    EXPECT_EQ(Exchange(frame, 4), (Bytes{0x06, count, 0x00, count}));
    EXPECT_EQ(board.requests().back(), frame);
  }
  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  Bytes positions;
  // The return to zero runs last with mask 0x05, bits 0 and 2, and clears X and Z; before the move
  // they would have stayed at 1000 and -200. Y keeps -5 x 100, A has 0.5 x 1000 and C has -0.25 x
  // 1000.
  for (const std::int32_t pulses : {0, -500, 0, 500, -250}) Append32(&positions, pulses);
  EXPECT_EQ(Exchange(kPos, 23), Ack(0x1D, positions));
  const Kvx3State state = board.state();
  EXPECT_EQ(state.spindle_speed, 12000);
  EXPECT_EQ(state.tool, 3);
  EXPECT_EQ(state.frames_executed, 6);
}

TEST_F(Kvx3Board, HoldsAtMost511FramesAndStopDiscardsThem) {
  StartBoard();
  Bytes last;
  for (int i = 0; i < 511; ++i) last = Exchange(Dwell(100), 4);
  // 511 is 0x01FF, sent as 0xFF, 0x01, and their sum 0x100 leaves 0x00.
  EXPECT_EQ(last, (Bytes{0x06, 0xFF, 0x01, 0x00}));
  // One frame more is refused with 0x82, and the counts below show that it was neither stored nor
  // counted as received.
  EXPECT_EQ(Exchange(Dwell(100), 2), (Bytes{0x15, 0x82}));
  EXPECT_EQ(board.state().pending_frames, 511);
  EXPECT_EQ(board.state().frames_received, 511);
  EXPECT_EQ(Exchange({0x0D, 0x0A, 0x17}, 2), (Bytes{0x06, 0x0D}));  // stop: hold + end
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  // The buffer is empty because the stop threw the frames away, not because they ran.
  EXPECT_EQ(board.state().frames_executed, 0);
}

// Real time: positions move along the segment, hold freezes them, abort drops the rest.
TEST_F(Kvx3Board, ExecutionFollowsTheClockUntilHoldOrAbort) {
  Kvx3Options options;
  // In real time 100 mm at 10 mm/s takes about ten seconds, which leaves room to watch, pause and
  // abort the move before it ends.
  options.speed_factor = 1;
  StartBoard(options);
  ASSERT_EQ(Exchange(Move(0x41, {Mm(100), Feed(10)}), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  std::int32_t x = 0;
  // Polls instead of sleeping once, so the test goes on as soon as X moves and gives up after 200
  // tries.
  for (int i = 0; i < 200 && x == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    x = PosX();
  }
  EXPECT_GT(x, 0);
  // The full move is 100 mm x 200 pulses/mm = 20000, so a smaller value means the segment is still
  // under way.
  EXPECT_LT(x, 20000);
  // The first two data bytes count the frames left and the third tells whether the board is
  // moving. The running segment still counts as one, and the pause below clears the third byte but
  // keeps the count.
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x01, 0x00, 0x01, 0x02}));

  ASSERT_EQ(Exchange(kPause, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x01, 0x00, 0x00, 0x01}));
  const std::int32_t held = PosX();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(PosX(), held);

  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  // Starts from the held position, so the loop ends when the move goes on from there.
  std::int32_t resumed = held;
  for (int i = 0; i < 200 && resumed == held; ++i) {
    std::this_thread::sleep_for(10ms);
    resumed = PosX();
  }
  EXPECT_GT(resumed, held);

  ASSERT_EQ(Exchange(kAbort, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  EXPECT_EQ(Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  // Aborting drops the frame but leaves the axis where it was, part of the way along.
  const std::int32_t stopped = PosX();
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, 20000);
}

TEST_F(Kvx3Board, OpenDoorReportsTheFaultAndHoldsExecution) {
  struct Case {
    std::uint16_t board_type;
    Bytes word4;  // system word 4 with the door open, fault-reported
  };
  // The same open door shows at a different bit for each board type: bit 0 of word 4 on a 1002,
  // bit 1 on a 1004.
  const Case cases[] = {
      {1002, {0x15, 0x80, 0x01, 0x00, 0x39, 0x01, 0x00, 0x01}},
      {1004, {0x15, 0x80, 0x01, 0x00, 0x39, 0x02, 0x00, 0x02}},
  };
  for (const Case& c : cases) {
    Kvx3Simulator other;
    Kvx3Options options = Instant();
    options.board_type = c.board_type;
    ASSERT_EQ(other.Start(options), 0);
    Terminal terminal(other.device_path());
    other.SetDoorOpen(true);
    // With a fault, 0x15, 0x80 and the fault word, low byte first, replace the single ACK, so
    // replies grow by three bytes. The rest is the usual reply, and its sum does not include the
    // fault word.
    EXPECT_EQ(terminal.Exchange(kDoor, 7), (Bytes{0x15, 0x80, 0x01, 0x00, 0x19, 0x01, 0x01}));
    EXPECT_EQ(terminal.Exchange({0x39, 0x04, 0x3D}, c.word4.size()), c.word4);
    EXPECT_EQ(terminal.Exchange(kStart, 5), (Bytes{0x15, 0x80, 0x01, 0x00, 0x0D}));
    EXPECT_EQ(terminal.Exchange(Dwell(1), 7), (Bytes{0x15, 0x80, 0x01, 0x00, 0x01, 0x00, 0x01}));
    // The start was accepted and the frame buffered, but the open door keeps it waiting: one frame
    // left, not moving.
    EXPECT_EQ(terminal.Exchange(kRunInfo, 9),
              (Bytes{0x15, 0x80, 0x01, 0x00, 0x15, 0x01, 0x00, 0x00, 0x01}));
    EXPECT_EQ(other.state().fault_word, 1);

    other.SetDoorOpen(false);
    EXPECT_EQ(terminal.Exchange(kDoor, 4), (Bytes{0x06, 0x19, 0x00, 0x00}));
    EXPECT_EQ(terminal.Exchange({0x39, 0x04, 0x3D}, 5), (Bytes{0x06, 0x39, 0x00, 0x00, 0x00}));
    // The waiting frame has run without a second start, so closing the door lets execution go on.
    EXPECT_EQ(terminal.Exchange(kRunInfo, 6), (Bytes{0x06, 0x15, 0x00, 0x00, 0x00, 0x00}));
  }
}

TEST_F(Kvx3Board, FpgaErrorSetsFaultBit9AndItsNumber) {
  StartBoard();
  board.SetFpgaError(3);
  // The fault word is 0x00, 0x02, or 0x0200 with bit 9 set; the error number 3 follows the echo as
  // data.
  EXPECT_EQ(Exchange({0x59, 0x00, 0x59}, 8),
            (Bytes{0x15, 0x80, 0x00, 0x02, 0x59, 0x03, 0x00, 0x03}));
  board.SetFpgaError(0);
  EXPECT_EQ(Exchange({0x59, 0x00, 0x59}, 5), (Bytes{0x06, 0x59, 0x00, 0x00, 0x00}));
}

TEST_F(Kvx3Board, InitAnswersASecondAckAndResetsOutputsAndMode) {
  StartBoard();
  // Outputs and mode are both moved off their initial values first, so that the reset has
  // something to change.
  ASSERT_EQ(Exchange(WithSum({0x31, 0xFF, 0x00}), 2), (Bytes{0x06, 0x31}));
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(Exchange({0x05, 0x00, 0x05}, 3), (Bytes{0x06, 0x05, 0x06}));
  EXPECT_EQ(board.state().outputs, 0);
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
}

TEST_F(Kvx3Board, HomingEndsWithAckOrWithNakWhenItFails) {
  StartBoard();
  // Moves X, Y and Z away from 0, so that a failed homing, which leaves the position alone, can be
  // told from a good one.
  ASSERT_EQ(Exchange(Move(0x47, {Mm(10), Mm(-5), Mm(-2), Feed(20)}), 4),
            (Bytes{0x06, 0x01, 0x00, 0x01}));
  ASSERT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  board.SetHomingFails(true);
  EXPECT_EQ(Exchange({0x4D, 0x00, 0x4D}, 3), (Bytes{0x06, 0x4D, 0x15}));
  EXPECT_EQ(Exchange(kHomingNeeded, 4), (Bytes{0x06, 0x21, 0x01, 0x01}));
  EXPECT_EQ(board.state().position[0], 10.0);

  board.SetHomingFails(false);
  EXPECT_EQ(Exchange({0x4D, 0x01, 0x4E}, 3), (Bytes{0x06, 0x4D, 0x06}));
  EXPECT_EQ(Exchange(kHomingNeeded, 4), (Bytes{0x06, 0x21, 0x00, 0x00}));
  EXPECT_EQ(board.state().position, (std::array<double, 5>{}));
}

TEST_F(Kvx3Board, HomingTakesItsTimeBeforeTheFinalAck) {
  Kvx3Options options;
  options.homing_ms = 1000;
  StartBoard(options);
  // Reads just the ACK and echo, so the state can be checked while homing is still going on.
  EXPECT_EQ(Exchange({0x4D, 0x00, 0x4D}, 2), (Bytes{0x06, 0x4D}));
  EXPECT_EQ(board.state().homing_needed, true);
  // The state is read after this byte has arrived, so the check below does not depend on guessing
  // how long homing takes.
  EXPECT_EQ(line->Read(1), Bytes{0x06});
  EXPECT_EQ(board.state().homing_needed, false);
}

TEST_F(Kvx3Board, DumpSendsThreeSummedBlocksOfTheDriverTest) {
  StartBoard();
  Bytes driver_test = {0x5D};
  for (int i = 0; i < 10; ++i) Append16(&driver_test, 2000);
  Append16(&driver_test, 3600);                               // current 1 x 3600
  // The cast keeps the two's complement bits: -3600 is sent as 0xF1F0.
  Append16(&driver_test, static_cast<std::uint16_t>(-3600));  // current 2 x 3600
  driver_test.push_back(1);
  ASSERT_EQ(Exchange(WithSum(driver_test), 2), (Bytes{0x06, 0x5D}));

  const Bytes reply = Exchange({0x61, 0x00, 0x61}, 12006);
  // Three leading bytes, then three blocks of 4000 data bytes with one sum byte each: 3 + 3 x 4001
  // = 12006.
  ASSERT_EQ(reply.size(), 3u + 3 * 4001);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{0x06, 0x61, 0x06}));
  for (int block = 0; block < 3; ++block) {
    // The blocks start at bytes 3, 4004 and 8005, and each sum covers its own block.
    const std::size_t first = 3 + 4001 * static_cast<std::size_t>(block);
    unsigned sum = 0;
    for (std::size_t i = first; i < first + 4000; ++i) sum += reply[i];
    EXPECT_EQ(reply[first + 4000], static_cast<std::uint8_t>(sum)) << "block " << block;
  }
  // The command curve: current 1 for the first half, current 2 for the second.
  EXPECT_EQ(reply[3] | (reply[4] << 8), 3600);
  // The block's last 16-bit sample sits just before its sum byte. The cast gives back the sign
  // lost when the two bytes were joined.
  EXPECT_EQ(static_cast<std::int16_t>(reply[3 + 3998] | (reply[3 + 3999] << 8)), -3600);
}

TEST_F(Kvx3Board, RequestLogKeepsTheLastThousandWhole) {
  StartBoard();
  // A refused request at the start, which must no longer be at the front once the log has filled
  // up.
  EXPECT_EQ(Exchange({0x0D, 0x01, 0x0F}, 2), (Bytes{0x15, 0x81}));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Exchange(kReadMode, 4).size(), 4u);
  ASSERT_EQ(Exchange({'A'}, 1), Bytes{'C'});
  // A thousand reads and the 'A' already exceed the limit, so the oldest entries have been
  // dropped, and the single-byte 'A' is kept as a request of its own.
  const auto requests = board.requests();
  ASSERT_EQ(requests.size(), 1000u);
  EXPECT_EQ(requests.front(), kReadMode);
  EXPECT_EQ(requests.back(), Bytes{'A'});
}

// With pacing, bytes take their time on the line but arrive whole and in order.
TEST_F(Kvx3Board, PacedLineCarriesTheSameBytes) {
  Kvx3Options options = Instant();
  options.pace = true;
  options.baud = 115200;
  StartBoard(options);
  EXPECT_EQ(Exchange({'A'}, 1), Bytes{'C'});
  const Bytes frame = Move(0x41, {Mm(10), Feed(5)});
  // The frame is cut after four bytes, inside the X field, so the board has to join the parts on a
  // paced line as well.
  ASSERT_TRUE(line->Write(Bytes(frame.begin(), frame.begin() + 4)));
  EXPECT_EQ(Exchange(Bytes(frame.begin() + 4, frame.end()), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00})) << i;
  }
  EXPECT_EQ(Exchange(kStart, 2), (Bytes{0x06, 0x0D}));
  EXPECT_EQ(PosX(), 2000);
  // The long parameter reply checks that pacing loses nothing over more than a thousand bytes.
  EXPECT_EQ(Exchange({0x09, 0x00, 0x09}, 1059).size(), 1059u);
}

}  // namespace
}  // namespace kovrane::sim::testing
