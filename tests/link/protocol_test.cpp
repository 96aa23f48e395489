// The protocol against a scripted peer: exact request bytes on the wire and every way a reply
// can go wrong.
#include "link/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "link/controller.h"
#include "peer.h"

namespace kovrane::link {
namespace {

using namespace kvx3;

// Uses the link's own Checksum, so requests built with it can't reveal a wrong algorithm. The sums
// written out by hand do that, such as 0x0D + 0x01 = 0x0E in the first test.
std::uint8_t Sum(const Bytes& bytes) { return Checksum(bytes.data(), static_cast<int>(bytes.size())); }

// `bytes` followed by their checksum.
Bytes WithSum(Bytes bytes) {
  bytes.push_back(Sum(bytes));
  return bytes;
}

// ACK, echo, data, and the data's sum.
Bytes Reply(std::uint8_t echo, const Bytes& data) {
  Bytes reply = {kAck, echo};
  reply.insert(reply.end(), data.begin(), data.end());
  // The sum covers the data alone, not the ACK and echo, and a reply without data carries none.
  if (!data.empty()) reply.push_back(Sum(data));
  return reply;
}

// peer_ is declared last and so destroyed first: its script is joined and the port closed while
// the controller still exists.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(peer_.Open(), 0); }
  ScopedController controller_;
  ScriptedPeer peer_;
};

TEST_F(ProtocolTest, RefusalsAndBrokenReplies) {
  struct Case {
    const char* what;
    Bytes reply;
    int expected;
  };
  const Case cases[] = {
      {"checksum refused three times", {kNak, kNakChecksum}, 269},
      {"buffer full", {kNak, kNakBufferFull}, 265},
      {"unknown order", {kNak, kNakUnknownOrder}, 272},
      {"time-out in the board", {kNak, kNakTimeout}, 270},
      {"unknown refusal", {kNak, 0x99}, 273},
      {"neither ACK nor NAK", {0x42}, -258},
      {"wrong echo", {kAck, 0x0C}, 910},
  };
  for (const Case& c : cases) {
    // This peer takes over the port number of the fixture's peer_, which stays idle in this test.
    ScriptedPeer peer;
    ASSERT_EQ(peer.Open(), 0);
    // Only a checksum refusal makes the link send again. The script must hold exactly as many
    // steps as there are attempts: a missing one leaves a request unanswered, an extra one keeps
    // Finish() waiting five seconds for bytes.
    const int attempts = c.expected == 269 ? 3 : 1;
    for (int i = 0; i < attempts; ++i) peer.Then(3, c.reply);
    peer.Start();
    EXPECT_EQ(Imm_StartKVX1(), c.expected) << c.what;
    const auto requests = peer.Finish();
    for (const Bytes& request : requests) EXPECT_EQ(request, (Bytes{0x0D, 0x01, 0x0E})) << c.what;
    EXPECT_EQ(ModeByte(), kModeStart);  // kept even when the command failed
  }
}

// An immediate request of our own, sent through the exchange directly.
ImmediateBuffer Immediate(const Bytes& bytes, int reply_length) {
  // The caller supplies the checksum within `bytes`; a reply length of 2 stands for the ACK and
  // echo.
  ImmediateBuffer buffer;
  buffer.byte_count = static_cast<int>(bytes.size());
  buffer.reply_length = reply_length;
  std::copy(bytes.begin(), bytes.end(), buffer.bytes);
  return buffer;
}

TEST_F(ProtocolTest, RefusalStoresNothingAndFaultReportKeepsTheWord) {
  peer_.Then(3, {kNak, kNakBufferFull})
      .Then(3, {kNak, kNakFault, 0x34, 0x12, 0x0D})
      .Start();
  const ImmediateBuffer request = Immediate(WithSum({0x0D, 0x01}), 2);
  std::uint8_t reply[kReplyBufferSize];
  // A filler that neither reply contains, so a byte stored by the refused request would show.
  std::fill(std::begin(reply), std::end(reply), 0xEE);
  EXPECT_EQ(KVX1Exchange(&request, reply, false), 265);
  EXPECT_EQ(reply[0], 0xEE);
  EXPECT_EQ(reply[1], 0xEE);
  EXPECT_EQ(FaultWord(), 0);

  EXPECT_EQ(KVX1Exchange(&request, reply, false), 285);
  EXPECT_EQ(FaultWord(), 0x1234);
  // The fault word arrives low byte first, 0x34 then 0x12. Its high byte lands where the ACK would
  // be, so the echo keeps index 1 and callers can read the reply the same way with or without a
  // fault.
  EXPECT_EQ(reply[0], 0x12);
  EXPECT_EQ(reply[1], 0x0D);
  peer_.Finish();
}

TEST_F(ProtocolTest, SilenceAndBrokenReplies) {
  // The peer reads the full request even when it answers nothing, which keeps each later reply
  // matched to its own request. The third reply stops after the low byte of the fault word.
  peer_.Then(3, {}).Then(3, {kAck}).Then(3, {kNak, kNakFault, 0x01}).Start();
  const ImmediateBuffer request = Immediate(WithSum({0x0D, 0x01}), 2);
  std::uint8_t reply[kReplyBufferSize];
  EXPECT_EQ(KVX1Exchange(&request, reply, false), -255);  // silence from the start
  EXPECT_EQ(KVX1Exchange(&request, reply, false), -299);  // ACK, then silence
  EXPECT_EQ(KVX1Exchange(&request, reply, false), -255);  // a fault report cut short
  peer_.Finish();
}

TEST_F(ProtocolTest, ChecksumRefusedTwiceThenAccepted) {
  // Two refusals stay below the limit of three attempts, so the caller sees plain success although
  // the request went out three times.
  peer_.Then(3, {kNak, kNakChecksum}).Then(3, {kNak, kNakChecksum}).Then(3, {kAck, 0x0D}).Start();
  EXPECT_EQ(Imm_StartKVX1(), 0);
  EXPECT_EQ(peer_.Finish().size(), 3u);
}

TEST_F(ProtocolTest, RepeatedBytesMustMatchAndDataSumsAreChecked) {
  // The mode is sent twice and the copies differ, 1 and 2; the homing answer further down repeats
  // 1 and passes.
  peer_.Then(3, {kAck, kCmdReadMode, 1, 2})
      .Then(3, [] {
        Bytes reply = Reply(kCmdPos, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0x80});
        // Inverting every bit guarantees a wrong sum whatever the data is.
        reply.back() ^= 0xFF;
        return reply;
      }())
      .Then(3, {kAck, kCmdHomingNeeded, 1, 1})
      .Start();
  std::uint8_t mode = 0;
  EXPECT_EQ(Imm_ReadModeKVX1(&mode), 299);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(ModeByte(), 1);  // the first one is kept

  std::array<std::int32_t, 5> pulses = {};
  EXPECT_EQ(Imm_PosKVX1(&pulses), 299);
  // Five 32-bit counts, low byte first: 0, 0, 1, 0 reads as 65536 and 0, 0, 0, 0x80 as the most
  // negative count. A caller must look at the result code, because the output is filled even when
  // the sum fails.
  EXPECT_EQ(pulses, (std::array<std::int32_t, 5>{1, -1, 65536, 0, INT32_MIN}));  // stored anyway

  bool needed = false;
  EXPECT_EQ(Imm_HomingNeededKVX1(&needed), 0);
  EXPECT_TRUE(needed);
  peer_.Finish();
}

TEST_F(ProtocolTest, FaultReportIsAcceptedOnlyWhereTheCommandAllowsIt) {
  const Bytes fault = {kNak, kNakFault, 0x01, 0x00};
  auto with_fault = [&](Bytes reply) {
    // The door reply {ACK, echo, 1, 1} thus becomes {NAK, fault, 0x01, 0x00, echo, 1, 1}: the data
    // follows the report unchanged and can still be decoded.
    reply.erase(reply.begin());  // the ACK gives way to the fault report
    Bytes out = fault;
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
  };
  peer_.Then(3, with_fault({kAck, kCmdDoor, 1, 1}))
      .Then(3, with_fault(Reply(kCmdInputs, {0xFE, 0xFF, 0xFF, 0xFF})))
      .Then(3, with_fault(Reply(kCmdPos, Bytes(20, 0))))
      .Start();
  std::uint8_t door = 0;
  EXPECT_EQ(Imm_DoorKVX1(&door), 285);  // checked, then reported
  EXPECT_EQ(door, 1);
  std::uint32_t inputs = 0;
  // Reading the inputs treats the fault as success, while door and position return 285 after
  // storing their values. The input waits with the door open rely on this.
  EXPECT_EQ(Imm_InputsKVX1(&inputs), 0);
  EXPECT_EQ(inputs, 0xFFFFFFFEu);
  std::array<std::int32_t, 5> pulses = {};
  EXPECT_EQ(Imm_PosKVX1(&pulses), 285);
  EXPECT_EQ(FaultWord(), 1);
  peer_.Finish();
}

TEST_F(ProtocolTest, Identification) {
  struct Case {
    Bytes reply;
    int expected;
    bool unprogrammed;
    int length;
  };
  // The length is the link's state: answers without one leave the last one in place.
  const Case cases[] = {
      {{'B'}, 0, false, 6},
      {{'A'}, 0, true, 6},
      {{'C'}, 0, false, 12},
      {{kAck}, 391, false, 12},
      {{'Z'}, -258, false, 12},
      {{'B'}, 0, false, 6},
  };
  // The order of the cases matters: 'C' sets the length to 12, the two failures after it must keep
  // 12, and the last 'B' brings it back to 6 for the block read below.
  for (const Case& c : cases) {
    ScriptedPeer peer;
    ASSERT_EQ(peer.Open(), 0);
    peer.Then(1, c.reply).Start();
    bool unprogrammed = false;
    EXPECT_EQ(Imm_IdentKVX1(&unprogrammed), c.expected) << c.reply[0];
    EXPECT_EQ(unprogrammed, c.unprogrammed) << c.reply[0];
    EXPECT_EQ(IdentificationLength(), c.length) << c.reply[0];
    EXPECT_EQ(peer.Finish()[0], Bytes{'A'});
  }

  // The peers of the loop closed the port and cleared its device path when destroyed, so the
  // fixture's peer has to be opened again.
  ASSERT_EQ(peer_.Open(), 0);
  const Bytes block = {0xEA, 0x03, 0x00, 0x00, 0x2A, 0x0C};  // the last answer was 'B'
  peer_.Then(3, Reply(kCmdReadIdent, block)).Start();
  std::uint8_t read[12] = {};
  int length = 0;
  EXPECT_EQ(Imm_ReadIdentKVX1(read, &length), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(Bytes(read, read + 6), block);
  EXPECT_EQ(peer_.Finish()[0], (Bytes{0x01, 0x00, 0x01}));
}

// What each operation writes on the line, and the reply that satisfies it.
TEST_F(ProtocolTest, RequestsOnTheWire) {
  struct Case {
    const char* name;
    std::function<int()> run;
    Bytes request;
    Bytes reply;
  };
  // Sent as fixed point with 19 fractional bits, low byte first: 1.0 is 0x00080000, -2.0 is
  // 0xFFF00000, and A's 0.25 times the factor 2.0 gives 0.5, or 0x00040000.
  const std::array<double, 5> origins = {1.0, -2.0, 0.5, 0.25, 0.0};
  const Case cases[] = {
      {"start", [] { return Imm_StartKVX1(); }, WithSum({0x0D, 1}), {kAck, 0x0D}},
      {"end after start", [] { return Imm_EndKVX1(); }, WithSum({0x0D, 9}), {kAck, 0x0D}},
      {"end again", [] { return Imm_EndKVX1(); }, WithSum({0x0D, 9}), {kAck, 0x0D}},
      {"handwheel Z fine", [] { return Imm_HandwheelKVX1(2, true); },
       WithSum({0x0D, 0x10 + 64 + 128}), {kAck, 0x0D}},
      {"override", [] { return Imm_OverrideKVX1(0.5); }, WithSum({0x25, 127}), {kAck, 0x25}},
      {"origins, A doubled", [&] { return Imm_OriginsKVX1(origins, 2.0); },
       WithSum({0x29, 0, 0, 0x08, 0, 0, 0, 0xF0, 0xFF, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0, 0}),
       {kAck, 0x29}},
      {"outputs", [] { return Imm_OutputsKVX1(0x8001); }, WithSum({0x31, 0x01, 0x80}),
       {kAck, 0x31}},
      {"write word", [] { return Imm_WriteWordKVX1(1, 0x4020); }, WithSum({0x3D, 0x20, 0x40, 1}),
       {kAck, 0x3D}},
      {"param load", [] { return Imm_ParamLoadKVX1(); },
       WithSum({0x04, kParamLoadGuard[0], kParamLoadGuard[1]}), {kAck, kParamLoadConfirm}},
      {"boot FPGA", [] { return Imm_BootFpgaKVX1(); },
       WithSum({0x00, kBootFpgaGuard[0], kBootFpgaGuard[1]}), {kAck, kBootFpgaConfirm}},
      {"spindle speed", [] { return Imm_SpindleSpeedKVX1(12000); }, WithSum({0x55, 0xE0, 0x2E}),
       {kAck, 0x55}},
      {"zones", [] { return Imm_ZonesKVX1(255); }, WithSum({0x79, 255}), {kAck, 0x79}},
      {"driver test", [] {
         // Twelve words, low byte first, fill bytes 1 to 24 after the command; the second argument
         // follows at byte 25, then the sum.
         std::array<std::uint16_t, 12> words = {};
         words[0] = 0x0102;
         return Imm_DriverTestKVX1(words, 1);
       },
       [] {
         Bytes bytes(26, 0);
         bytes[0] = 0x5D;
         bytes[1] = 0x02;
         bytes[2] = 0x01;
         bytes[25] = 1;
         return WithSum(bytes);
       }(),
       {kAck, 0x5D}},
  };
  // Each step reads only the length of its expected request. An operation that writes too many
  // bytes therefore also spoils the requests compared after it.
  for (const Case& c : cases) peer_.Then(static_cast<int>(c.request.size()), c.reply);
  peer_.Start();
  for (const Case& c : cases) EXPECT_EQ(c.run(), 0) << c.name;
  const auto requests = peer_.Finish();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i], cases[i].request) << cases[i].name;
  }
}

TEST_F(ProtocolTest, SecondAcknowledgementsAndTheDump) {
  Bytes dump = {kAck, kCmdDump, kAck};
  for (int block = 0; block < kDumpBlocks; ++block) {
    Bytes data;
    for (int word = 0; word < kDumpWordsPerBlock; ++word) {
      // The low byte wraps every 256 words and the high byte names the block, so a shifted or
      // swapped block changes the words. Entry 2005 is word 5 of block 1, hence 0x0105. Each block
      // carries its own sum.
      data.push_back(static_cast<std::uint8_t>(word));
      data.push_back(static_cast<std::uint8_t>(block));
    }
    dump.insert(dump.end(), data.begin(), data.end());
    dump.push_back(Sum(data));
  }
  peer_.Then(3, {kAck, kCmdInit, kAck}).Then(3, {kAck, kCmdInit, 0x42}).Then(3, dump).Start();
  // Set to a nonzero value first, so that the 0 after the initialisation shows the copy was
  // cleared.
  SetOutputWordCopy(0x00FF);
  EXPECT_EQ(Imm_InitKVX1(), 0);
  EXPECT_EQ(OutputWordCopy(), 0);
  // The echo was right but the second acknowledgement was not an ACK, so the command fails.
  EXPECT_EQ(Imm_InitKVX1(), 748);
  EXPECT_EQ(Imm_DumpKVX1(), 0);
  ASSERT_EQ(DumpTrace().size(), 6000u);
  EXPECT_EQ(DumpTrace()[2000 + 5], 0x0105);
  peer_.Finish();
}

TEST_F(ProtocolTest, HomingEndsWithTheBoardsVerdict) {
  // Homing is answered twice: ACK and echo at once, then a single byte when the search ends. The
  // verdict steps read no request, so they leave empty entries and the second command is found at
  // index 2.
  peer_.Then(3, {kAck, kCmdSearchHome}, 0)
      .Then(0, {kAck}, 150)
      .Then(3, {kAck, kCmdSearchHome})
      .Then(0, {kNak}, 50)
      .Start();
  EXPECT_EQ(Imm_SearchHomeKVX1(0), 0);
  EXPECT_EQ(Imm_SearchHomeKVX1(1), 112);
  const auto requests = peer_.Finish();
  EXPECT_EQ(requests[0], WithSum({0x4D, 0}));
  EXPECT_EQ(requests[2], WithSum({0x4D, 1}));
}

TEST_F(ProtocolTest, ParameterVersions) {
  std::vector<std::uint8_t> block;
  // The script has not started yet, so a request sent here would get no answer; version 6 is
  // turned down beforehand.
  EXPECT_EQ(Imm_ReadParamKVX1(6, &block), 370);  // nothing sent
  // The reply length includes the ACK, the echo and the sum, which Reply() adds itself.
  Bytes data(ParamReplyLength(3) - 3, 0);
  data[0] = 0x55;
  peer_.Then(3, Reply(kCmdParamVersion, {3, 0})).Then(3, Reply(kCmdReadParam, data)).Start();
  int version = 0;
  EXPECT_EQ(Imm_ParamVersionKVX1(&version), 0);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(Imm_ReadParamKVX1(version, &block), 0);
  EXPECT_EQ(block.size(), 980u);
  EXPECT_EQ(block[0], 0x55);
  peer_.Finish();
}

TEST(Frames, EncodingsOfEachFamily) {
  struct Case {
    const char* name;
    FrameSource source;
    Bytes bytes;
  };
  // X at 1.0 is 0x00080000 and a feed of 10 is 10 x 64 = 640, or 0x0280, both low byte first. Mask
  // 0x41 announces just these two fields, in bit order.
  FrameSource move_x_feed;
  move_x_feed.code = kFrameMove;
  move_x_feed.mask = kMaskX | kMaskFeed;
  move_x_feed.wide[0] = ToFixed(1.0, kPositionShift);
  move_x_feed.narrow[0] = static_cast<std::uint16_t>(ToFixed(10.0, kFeedShift));
  FrameSource dwell;
  dwell.code = kFrameDwell;
  dwell.value = DwellTicks(10000, 500);
  FrameSource speed;
  speed.code = kFrameSpindleSpeed;
  speed.value = 18000;
  FrameSource tool;
  tool.code = kFrameTool;
  tool.value = 7;
  FrameSource reserved;
  reserved.code = 21;
  reserved.value = 9;
  const Case cases[] = {
      {"move X and feed", move_x_feed, WithSum({2, 0x41, 0, 0, 0x08, 0, 0x80, 0x02})},
      {"dwell 500 ms at 10 kHz", dwell, WithSum({14, 0x88, 0x13, 0, 0})},
      {"spindle speed", speed, WithSum({6, 0x50, 0x46})},
      {"tool", tool, WithSum({10, 7})},
      {"reserved family sends 0", reserved, WithSum({21, 0})},
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[32];
    const int length = EncodeFrame(c.source, bytes);
    EXPECT_EQ(Bytes(bytes, bytes + length), c.bytes) << c.name;
  }
  EXPECT_EQ(dwell.value, 5000u);

  FrameSource full;
  full.code = kFrameMove;
  // All eight fields give the longest frame: code and mask, six fields of 4 bytes, two of 2, and
  // the sum, 31 bytes in all.
  full.mask = 0xFF;
  std::uint8_t bytes[32];
  EXPECT_EQ(EncodeFrame(full, bytes), kMaxFrameBytes);
  FrameSource undefined;
  undefined.code = 40;
  // Length 0 marks an unknown code; KVX1BuildFrame returns 9 for the same code.
  EXPECT_EQ(EncodeFrame(undefined, bytes), 0);
}

TEST(Frames, FixedPointIsTruncatedAndSaturated) {
  EXPECT_EQ(ToFixed(1.0, kPositionShift), 524288);
  EXPECT_EQ(ToFixed(-1.0, kPositionShift), -524288);
  EXPECT_EQ(ToFixed(1.0 / 1048576.0 * 3, kPositionShift), 1);  // 1.5 units truncate to 1
  // 1e9 x 524288 is far outside 32 bits. Positions saturate from about 4096 units upward instead
  // of wrapping to the other sign.
  EXPECT_EQ(ToFixed(1e9, kPositionShift), INT32_MAX);
  EXPECT_EQ(ToFixed(-1e9, kPositionShift), INT32_MIN);
  EXPECT_EQ(ToFixed(std::nan(""), kPositionShift), 0);
  EXPECT_DOUBLE_EQ(FromFixed(ToFixed(12.5, kPositionShift), kPositionShift), 12.5);
  EXPECT_EQ(OverrideByte(1.0), 255);
  // 0.999 x 255 = 254.7 is truncated, so only a full override reaches 255.
  EXPECT_EQ(OverrideByte(0.999), 254);
  EXPECT_EQ(OverrideByte(-1), 0);
  EXPECT_EQ(CycleStartSpeedWord(100, 50, 80), static_cast<std::uint16_t>(50 * std::sqrt(3.0) * 64));
}

TEST(Frames, ListsGrowByDoublingAndKeepCumulativeTimes) {
  FrameList list;
  FrameSource tool;
  tool.code = kFrameTool;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(KVX1BuildFrame(tool, &list, i + 1, 10, false), 0);
  EXPECT_EQ(list.count, 300);
  // The size of `frames` is the capacity; `count` tells how many entries are in use, and code
  // walking the list must stop there.
  EXPECT_EQ(list.frames.size(), 512u);
  EXPECT_EQ(list.frames[299].cumulative_ms, 3000);
  EXPECT_EQ(list.frames[299].order_number, 300);

  FrameList single;
  EXPECT_EQ(KVX1BuildFrame(tool, &single, 5, 40, true), 0);
  // In single mode the second frame overwrites entry 0: its time is 25, not 40 + 25, the order
  // number stays 0 and `count` is not raised.
  EXPECT_EQ(KVX1BuildFrame(tool, &single, 6, 25, true), 0);
  EXPECT_EQ(single.count, 0);
  EXPECT_EQ(single.frames[0].cumulative_ms, 25);
  EXPECT_EQ(single.frames[0].order_number, 0);

  FrameSource undefined;
  undefined.code = 40;
  EXPECT_EQ(KVX1BuildFrame(undefined, &list, 1, 0, false), 9);
  // A refused frame must leave the list as it was, without a half-filled entry at the end.
  EXPECT_EQ(list.count, 300);
}

TEST_F(ProtocolTest, BufferedFramesGoFromTheirListAtTheSendIndex) {
  FrameList& list = PositioningList();
  // The list is shared by the whole link, so it is emptied here and again at the end to keep
  // frames from leaking between tests.
  list.Clear();
  FrameSource tool;
  tool.code = kFrameTool;
  tool.value = 3;
  ASSERT_EQ(KVX1BuildFrame(tool, &list, 0, 0, false), 0);
  tool.value = 4;
  ASSERT_EQ(KVX1BuildFrame(tool, &list, 0, 0, false), 0);
  list.send_index = 1;
  // The pending count comes low byte first with its own sum: 0x2C + 0x01 = 0x2D, and 0x012C is
  // 300. The second reply should end in 0x01 but ends in 0x02.
  peer_.Then(3, {kAck, 0x2C, 0x01, 0x2D}).Then(3, {kAck, 0x01, 0x00, 0x02}).Start();
  std::uint8_t reply[kReplyBufferSize];
  int pending = 0;
  EXPECT_EQ(KVX1Exchange(nullptr, reply, true), 0);
  EXPECT_TRUE(DecodeFrameReply(reply, &pending));
  EXPECT_EQ(pending, 300);
  // The same frame goes out again, because the exchange does not advance `send_index`; moving it
  // on is left to the caller.
  EXPECT_EQ(KVX1Exchange(nullptr, reply, true), 0);
  EXPECT_FALSE(DecodeFrameReply(reply, &pending));  // a wrong sum is only reported
  EXPECT_EQ(peer_.Finish()[0], WithSum({kFrameTool, 4}));
  list.send_index = 2;
  EXPECT_EQ(KVX1Exchange(nullptr, reply, true), 9);  // nothing left to send
  list.Clear();
}

}  // namespace
}  // namespace kovrane::link
