// Faults injected into the simulated KVX3 board: what each kind does to the reply and to the
// request, which requests a rule picks (command, frame number, count, seeded probability), and
// the text form the command lines use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "board_test.h"

namespace kovrane::sim::testing {
namespace {

using Kvx3Faults = BoardTest;

// Only the kind is set here. Each test then fills in the fields it needs, and the rest keep their
// defaults, under which a rule matches the first request it meets and fires once.
FaultRule Rule(FaultKind kind) {
  FaultRule rule;
  rule.kind = kind;
  return rule;
}

// Each kind on a start request (0x0D 0x01): the bytes on the line and whether the board obeyed.
TEST_F(Kvx3Faults, EachKindShapesTheReplyToAStart) {
  struct Case {
    const char* name;
    FaultRule rule;
    Bytes reply;
    bool obeyed;
  };
  FaultRule nak = Rule(FaultKind::kNak);
  nak.code = 0x84;
  // The fault word goes out low byte first, so 0x0140 arrives as 0x40, 0x01 after the NAK and
  // 0x80. The 0x0D that follows is the normal reply without its ACK.
  FaultRule report = Rule(FaultKind::kFaultReport);
  report.fault_word = 0x0140;
  FaultRule broken = Rule(FaultKind::kBrokenReply);
  broken.keep_bytes = 1;
  FaultRule raw = Rule(FaultKind::kRawReply);
  raw.raw = {0x41, 0x42, 0x43};
  const Case cases[] = {
      {"nak", nak, {0x15, 0x84}, false},
      {"silence", Rule(FaultKind::kSilence), {}, false},
      {"broken", broken, {0x06}, true},
      {"fault report", report, {0x15, 0x80, 0x40, 0x01, 0x0D}, true},
      {"raw", raw, {0x41, 0x42, 0x43}, true},
      {"door", Rule(FaultKind::kDoorOpen), {0x15, 0x80, 0x01, 0x00, 0x0D}, true},
  };
  for (const Case& c : cases) {
    // A fresh simulator for each case starts in mode 0 with no rules and a closed door, so the
    // mode checked below can only come from this case's start request.
    Kvx3Simulator other;
    ASSERT_EQ(other.Start(Instant()), 0);
    Terminal terminal(other.device_path());
    other.Inject(c.rule);
    // One byte more than the expected reply is asked for, so a surplus byte would make the
    // comparison fail.
    EXPECT_EQ(terminal.Exchange(kStart, c.reply.empty() ? 1 : c.reply.size() + 1, 100), c.reply)
        << c.name;
    EXPECT_EQ(other.state().mode, c.obeyed ? 1 : 0) << c.name;
    // The request is recorded even when the board refuses it or stays silent.
    EXPECT_EQ(other.requests().back(), kStart) << c.name;
    // The rule fired once and is gone.
    const bool door = c.rule.kind == FaultKind::kDoorOpen;
    // An open door is a lasting state rather than a single bad reply, so that case still gets the
    // three bytes of NAK, 0x80 and fault word in place of the ACK: 7 bytes instead of 4. The mode
    // appears twice because the sum of one data byte is that byte.
    EXPECT_EQ(terminal.Exchange(kReadMode, door ? 7 : 4),
              door ? (Bytes{0x15, 0x80, 0x01, 0x00, 0x11, other.state().mode, other.state().mode})
                   : (Bytes{0x06, 0x11, other.state().mode, other.state().mode}))
        << c.name;
  }
}

TEST_F(Kvx3Faults, WrongSumCorruptsTheCheckByteOfRepliesThatHaveOne) {
  StartBoard();
  FaultRule wrong_sum = Rule(FaultKind::kWrongSum);
  // A count of -1 keeps the rule firing, so one injection covers every exchange below.
  wrong_sum.count = -1;
  board.Inject(wrong_sum);
  Bytes positions(20, 0x00);
  Bytes pos = Ack(0x1D, positions);
  // The corrupted sum is the right one plus one: twenty zero bytes sum to 0, so 1 is expected.
  ++pos.back();
  struct Case {
    Bytes request;
    Bytes reply;
  };
  // The order matters. The start request comes first and leaves the board in mode 1, so the mode
  // read returns 1 with its sum raised to 2, and the dwell frame runs at once instead of staying
  // in the buffer.
  const Case cases[] = {
      {kStart, {0x06, 0x0D}},  // nothing to corrupt
      {kPos, pos},
      {kReadMode, {0x06, 0x11, 0x01, 0x02}},
      {{0x6D, 0x00, 0x6D}, {0x06, 0x6D, 0x05, 0x00, 0x06}},
      {Dwell(10), {0x06, 0x00, 0x00, 0x01}},  // executed at once: 0 pending, sum 1
  };
  for (const Case& c : cases) EXPECT_EQ(Exchange(c.request, c.reply.size()), c.reply);
  const Bytes dump = Exchange({0x61, 0x00, 0x61}, 12006);
  ASSERT_EQ(dump.size(), 12006u);
  EXPECT_EQ(dump.back(), 0x01) << "the last block's sum, of zero curves";
}

TEST_F(Kvx3Faults, BrokenReplyCutsLaterBytesToo) {
  StartBoard();
  FaultRule broken = Rule(FaultKind::kBrokenReply);
  broken.keep_bytes = 3;
  broken.command = 0x61;
  board.Inject(broken);
  // The whole reply to this request is 12006 bytes, as the test above shows. Asking for a fourth
  // byte proves that nothing after the three kept ones arrives, not even late.
  EXPECT_EQ(line->Exchange({0x61, 0x00, 0x61}, 4, 200), (Bytes{0x06, 0x61, 0x06}));
}

TEST_F(Kvx3Faults, RulesPickTheirCommandAndCount) {
  StartBoard();
  FaultRule rule = Rule(FaultKind::kNak);
  rule.code = 0x83;
  rule.command = 0x1D;
  rule.count = 2;
  board.Inject(rule);
  // A request for another command is answered normally and uses up none of the count, so both
  // refusals are left for the position reads.
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  EXPECT_EQ(Exchange(kPos, 2), (Bytes{0x15, 0x83}));
  EXPECT_EQ(Exchange(kPos, 2), (Bytes{0x15, 0x83}));
  EXPECT_EQ(Exchange(kPos, 23).size(), 23u);
}

// A frame number is the frame's place in the stream: a refused frame sent again keeps it.
TEST_F(Kvx3Faults, FrameRulesFollowTheFrameNumber) {
  StartBoard();
  FaultRule rule = Rule(FaultKind::kNak);
  rule.code = 0x81;
  rule.on_frame = 3;
  // A refused frame keeps its number, so frame 3 matches again when it is resent, and the count of
  // 2 is what lets the third attempt through.
  rule.count = 2;
  board.Inject(rule);
  EXPECT_EQ(Exchange(Dwell(1), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  EXPECT_EQ(Exchange(Dwell(2), 4), (Bytes{0x06, 0x02, 0x00, 0x02}));
  EXPECT_EQ(Exchange(Dwell(3), 2), (Bytes{0x15, 0x81}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  EXPECT_EQ(Exchange(Dwell(3), 2), (Bytes{0x15, 0x81}));
  EXPECT_EQ(Exchange(Dwell(3), 4), (Bytes{0x06, 0x03, 0x00, 0x03}));
  EXPECT_EQ(Exchange(Dwell(4), 4), (Bytes{0x06, 0x04, 0x00, 0x04}));
  // Six frames were sent, but the two refusals do not count. The mode read between them is no
  // frame and does not move the numbering either.
  EXPECT_EQ(board.state().frames_received, 4);
}

TEST_F(Kvx3Faults, ProbabilityReplaysTheSameFaultsForTheSameSeed) {
  FaultRule rule = Rule(FaultKind::kNak);
  rule.code = 0x81;
  rule.probability = 0.3;
  rule.seed = 11;
  rule.count = -1;
  std::vector<bool> first_run;
  for (int run = 0; run < 2; ++run) {
    Kvx3Simulator other;
    // Each run needs its own simulator so that the draws begin again from the seed.
    ASSERT_EQ(other.Start(Instant()), 0);
    Terminal terminal(other.device_path());
    other.Inject(rule);
    std::vector<bool> refused;
    for (int i = 0; i < 200; ++i) {
      // Two bytes are a whole refusal but only half of a mode reply. After an ACK the other two
      // must be read as well, or they would turn up at the front of the next exchange.
      const Bytes reply = terminal.Exchange(kReadMode, 2);
      ASSERT_EQ(reply.size(), 2u);
      refused.push_back(reply[0] == 0x15);
      if (reply[0] == 0x06) {
        ASSERT_EQ(terminal.Read(2), (Bytes{0x00, 0x00}));
      }
    }
    const auto fired = std::count(refused.begin(), refused.end(), true);
    // 200 requests at 0.3 give about 60 refusals. The wide limits only check that the probability
    // is roughly respected, while the comparison of the two runs checks the exact sequence.
    EXPECT_GT(fired, 20);
    EXPECT_LT(fired, 100);
    if (run == 0) {
      first_run = refused;
    } else {
      EXPECT_EQ(refused, first_run);
    }
  }
}

TEST_F(Kvx3Faults, StuckFullRefusesEveryFrameUntilCleared) {
  StartBoard();
  FaultRule rule = Rule(FaultKind::kStuckFull);
  // The count stays at its default of 1, yet every later try is refused: the rule fires once, at
  // frame 2, and puts the board in a state that only ClearFaults() ends here. Other requests, such
  // as the mode read, still work.
  rule.on_frame = 2;
  board.Inject(rule);
  EXPECT_EQ(Exchange(Dwell(1), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(Dwell(2), 2), (Bytes{0x15, 0x82}));
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  board.ClearFaults();
  EXPECT_EQ(Exchange(Dwell(2), 4), (Bytes{0x06, 0x02, 0x00, 0x02}));
  EXPECT_EQ(board.state().pending_frames, 2);
}

TEST_F(Kvx3Faults, DoorOpenedByARuleStaysOpenUntilCleared) {
  StartBoard();
  FaultRule rule = Rule(FaultKind::kDoorOpen);
  rule.on_frame = 2;
  board.Inject(rule);
  EXPECT_EQ(Exchange(Dwell(1), 4), (Bytes{0x06, 0x01, 0x00, 0x01}));
  // The frame that opens the door is still accepted: after the fault word 0x0001 come the pending
  // count of 2 and its sum.
  EXPECT_EQ(Exchange(Dwell(2), 7), (Bytes{0x15, 0x80, 0x01, 0x00, 0x02, 0x00, 0x02}));
  EXPECT_EQ(Exchange(kDoor, 7), (Bytes{0x15, 0x80, 0x01, 0x00, 0x19, 0x01, 0x01}));
  board.ClearFaults();
  EXPECT_EQ(Exchange(kDoor, 4), (Bytes{0x06, 0x19, 0x00, 0x00}));
}

TEST_F(Kvx3Faults, VanishedBoardFailsTheProgramsReads) {
  StartBoard();
  FaultRule rule = Rule(FaultKind::kVanish);
  rule.command = 0x1D;
  board.Inject(rule);
  EXPECT_EQ(Exchange(kReadMode, 4), (Bytes{0x06, 0x11, 0x00, 0x00}));
  // The request is written without waiting for a reply, because the board disappears on receiving
  // it.
  ASSERT_TRUE(line->Write(kPos));
  pollfd p{line->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  // poll() reports a hangup or an error even though only POLLIN was asked for.
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
  std::uint8_t byte;
  // Either end of file (0) or an error (-1) counts as a failed read.
  EXPECT_LE(read(line->fd(), &byte, 1), 0);
  EXPECT_EQ(board.requests().back(), kPos);
  EXPECT_EQ(board.state().mode, 0);
}

TEST(Kvx3FaultRuleText, ParsesEveryKindAndKey) {
  struct Case {
    const char* text;
    FaultKind kind;
    int code, fault_word, keep_bytes, command, on_frame;
    double probability;
    std::uint32_t seed;
    int count;
  };
  // The plain "nak" row shows the defaults: code 0x81, one kept byte, probability 1, seed 1, count
  // 1, and -1 for a command or frame that was not given. Numbers may be decimal or hexadecimal, so
  // command=21 is 0x15.
  const Case cases[] = {
      {"nak=0x82@frame=100", FaultKind::kNak, 0x82, 0, 1, -1, 100, 1.0, 1, 1},
      {"nak", FaultKind::kNak, 0x81, 0, 1, -1, -1, 1.0, 1, 1},
      {"silence@command=0x1d,p=0.01,seed=3", FaultKind::kSilence, 0x81, 0, 1, 0x1D, -1, 0.01, 3, 1},
      {"fault=0x0201@count=-1", FaultKind::kFaultReport, 0x81, 0x201, 1, -1, -1, 1.0, 1, -1},
      {"broken=3@command=21", FaultKind::kBrokenReply, 0x81, 0, 3, 21, -1, 1.0, 1, 1},
      {"wrongsum@count=5", FaultKind::kWrongSum, 0x81, 0, 1, -1, -1, 1.0, 1, 5},
      {"stuckfull@frame=7", FaultKind::kStuckFull, 0x81, 0, 1, -1, 7, 1.0, 1, 1},
      {"door@frame=20", FaultKind::kDoorOpen, 0x81, 0, 1, -1, 20, 1.0, 1, 1},
      {"vanish@frame=500,seed=0xFFFFFFFF", FaultKind::kVanish, 0x81, 0, 1, -1, 500, 1.0, 0xFFFFFFFF,
       1},
  };
  for (const Case& c : cases) {
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule(c.text, &rule, &error), 0) << c.text << ": " << error;
    EXPECT_EQ(rule.kind, c.kind) << c.text;
    EXPECT_EQ(rule.code, c.code) << c.text;
    EXPECT_EQ(rule.fault_word, c.fault_word) << c.text;
    EXPECT_EQ(rule.keep_bytes, c.keep_bytes) << c.text;
    EXPECT_EQ(rule.command, c.command) << c.text;
    EXPECT_EQ(rule.on_frame, c.on_frame) << c.text;
    EXPECT_EQ(rule.probability, c.probability) << c.text;
    EXPECT_EQ(rule.seed, c.seed) << c.text;
    EXPECT_EQ(rule.count, c.count) << c.text;
  }
}

TEST(Kvx3FaultRuleText, RefusePageTakesTheByteAndThePage) {
  struct Case {
    const char* text;
    int code, page, count;
  };
  // Without a value the byte is 0x15, not the 0x81 of the other kinds. Zero is a real value for
  // both byte and page, and a page that was not given is -1.
  const Case cases[] = {
      {"refusepage", 0x15, -1, 1},
      {"refusepage=0x78@page=2", 0x78, 2, 1},
      {"refusepage=0@page=0,count=-1", 0x00, 0, -1},
  };
  for (const Case& c : cases) {
    FaultRule rule;
    // The error pointer may be null, at least when the text is valid.
    ASSERT_EQ(ParseFaultRule(c.text, &rule, nullptr), 0) << c.text;
    EXPECT_EQ(rule.kind, FaultKind::kRefusePage) << c.text;
    EXPECT_EQ(rule.code, c.code) << c.text;
    EXPECT_EQ(rule.page, c.page) << c.text;
    EXPECT_EQ(rule.count, c.count) << c.text;
  }
}

TEST(Kvx3FaultRuleText, RefusesMalformedRules) {
  // Several texts lie just outside a range: 0x100 and 256 do not fit a byte, 0x100000000 does not
  // fit the 32-bit seed, and frames count from 1. A count of 0 is refused although -1 is valid.
  for (const char* text :
       {"", "zap", "nak=0x100", "nak=x", "nak=", "fault", "silence=2", "broken=-1", "door@",
        "nak@frame=0", "nak@p=1.5", "nak@p=", "nak@count=0", "nak@colour=red", "nak@frame",
        "nak@command=256", "nak@frame=1,", "nak@seed=0x100000000", "refusepage=0x100",
        "refusepage@page=5", "refusepage@page=-1"}) {
    FaultRule rule;
    // 0x42 differs from the default codes, so a parser that wrote to the rule before finding a
    // later error, as in "nak@p=1.5", would be caught.
    rule.code = 0x42;
    std::string error;
    EXPECT_EQ(ParseFaultRule(text, &rule, &error), EINVAL) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(rule.code, 0x42) << "left as it was: " << text;
  }
}

}  // namespace
}  // namespace kovrane::sim::testing
