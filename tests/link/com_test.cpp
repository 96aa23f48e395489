/*
 * Exercises the serial port calls against a scripted peer on the other end of the line and checks
 * the number each call returns. The fixture opens the peer before each test, which leaves the port
 * open, so test bodies start with a working line. Bytes that arrive without their terminator are
 * kept from one ComRead to the next, so the order of writes, waits and reads decides what a read
 * gives. Where the peer has to answer during a call, its replies are queued with Then before
 * Start, and Finish ends the script.
 */
#include "link/com.h"

#include <gtest/gtest.h>

#include "link/controller.h"
#include "peer.h"

namespace kovrane::link {
namespace {

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(peer_.Open(), 0); }
  ScopedController controller_;
  ScriptedPeer peer_;
};

TEST_F(ComTest, OpenAndCloseRules) {
  EXPECT_TRUE(ComIsOpen());
  EXPECT_EQ(peer_.Open(), 0);  // open again: closed and reopened
  EXPECT_TRUE(ComIsOpen());
  EXPECT_EQ(ComClose(), 0);
  EXPECT_EQ(ComClose(), 300);

  struct Case {
    int port;
    int baud, byte_size, stop_bits, parity;
    int expected;
  };
  SetComDevicePath(4, "/no/such/device");
  // A port that cannot be opened gives 306, settings that are refused give 312. The accepted row
  // comes last, so it also shows that six failed opens do not block a later one.
  const Case cases[] = {
      {10, 38400, 8, kTwoStopBits, kNoParity, 306},
      {0, 38400, 8, kTwoStopBits, kNoParity, 306},
      {4, 38400, 8, kTwoStopBits, kNoParity, 306},
      {ScriptedPeer::kPort, 12345, 8, kTwoStopBits, kNoParity, 312},
      {ScriptedPeer::kPort, 38400, 9, kTwoStopBits, kNoParity, 312},
      {ScriptedPeer::kPort, 38400, 8, kOneAndHalfStopBits, kNoParity, 312},
      {ScriptedPeer::kPort, 19200, 7, kOneStopBit, kEvenParity, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComOpen(c.port, c.baud, c.byte_size, c.stop_bits, c.parity, false, false),
              c.expected)
        << "port " << c.port << " baud " << c.baud;
    EXPECT_EQ(ComIsOpen(), c.expected == 0);  // a failed open leaves the port closed
  }
  SetComDevicePath(4, "");
}

TEST_F(ComTest, StringArrivingInTwoPiecesIsReturnedWhole) {
  bool got = true;
  std::string text;
  EXPECT_EQ(ComRead(false, 0, &got, &text), 0);  // nothing waiting: no wait, nothing got
  EXPECT_FALSE(got);
  peer_.Write({'A', 'B'});
  ASSERT_TRUE(ComWaitReadable(2000));  // a loaded machine may take a while to pass them on
  EXPECT_EQ(ComRead(false, 0, &got, &text), 0);
  EXPECT_FALSE(got);
  // The terminator 0 completes the kept "AB" to "ABC" and is itself left out of the text. The D
  // behind it waits for the next read, which takes it without a terminator because its first
  // argument is true.
  peer_.Write({'C', 0, 'D'});
  ASSERT_TRUE(ComWaitReadable(2000));
  EXPECT_EQ(ComRead(false, 0, &got, &text), 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(text, "ABC");
  EXPECT_EQ(ComRead(true, 0, &got, &text), 0);
  EXPECT_EQ(text, "D");
}

TEST_F(ComTest, HundredBytesWithoutTerminatorGive317AndAnEmptyAccumulator) {
  peer_.Write(Bytes(100, 'x'));
  bool got = false;
  std::string text;
  // The bytes may reach the port in pieces: gather each as it comes until the hundredth.
  int result = 0;
  while (result == 0) {
    ASSERT_TRUE(ComWaitReadable(2000));
    result = ComRead(false, '\n', &got, &text);
  }
  EXPECT_EQ(result, 317);
  // Had any x survived the 317, it would stand before the y here. Unlike 0, the '\n' stays in the
  // text.
  peer_.Write({'y', '\n'});
  EXPECT_EQ(ComReadTimed(false, '\n', 1.0, &text), 0);
  EXPECT_EQ(text, "y\n");
}

TEST_F(ComTest, TimeOutDiscardsWhatWasGatheredAndWaiting) {
  peer_.Write({'a', 'b', 'c'});
  std::string text;
  // Were "abc" kept after the 315, the next read would give "abcz\n".
  EXPECT_EQ(ComReadTimed(false, '\n', 0.1, &text), 315);
  peer_.Write({'z', '\n'});
  EXPECT_EQ(ComReadTimed(false, '\n', 1.0, &text), 0);
  EXPECT_EQ(text, "z\n");  // the next read starts clean
}

TEST_F(ComTest, ExpectByte) {
  peer_.Write({'x', 'y'});
  EXPECT_EQ(ComExpectByte('a', true, 1), 748);
  std::string text;
  EXPECT_EQ(ComReadTimed(true, 0, 1.0, &text), 0);
  EXPECT_EQ(text, "y");  // the second byte was not read

  peer_.Write({'a', 'b'});
  // The first byte matches but a different one follows: 747, not 748. The b is gone afterwards, or
  // the next call would meet it first.
  EXPECT_EQ(ComExpectByte('a', true, 1), 747);
  peer_.Write({'a', 'a'});
  EXPECT_EQ(ComExpectByte('a', true, 1), 0);
  EXPECT_EQ(ComExpectByte('a', false, 0), 315);
}

TEST_F(ComTest, EchoMismatchStopsTheEchoedWrite) {
  peer_.Then(3, {1, 9, 3}).Start();
  const std::uint8_t bytes[] = {1, 2, 3};
  // The second echo is 9 where 2 was sent, so the comparison ends there, after all three bytes
  // have gone out.
  EXPECT_EQ(ComWriteEchoed(bytes, 3), 748);
  EXPECT_EQ(peer_.Finish()[0], (Bytes{1, 2, 3}));
  std::string text;
  EXPECT_EQ(ComReadTimed(true, 0, 1.0, &text), 0);
  EXPECT_EQ(text, "\x03");  // the third echo was left unread
}

TEST_F(ComTest, EchoedWriteSucceedsAndTimesOut) {
  // The second step takes one byte and answers nothing, so the write of 5 waits for its echo until
  // 315.
  peer_.Then(2, {7, 8}).Then(1, {}).Start();
  const std::uint8_t good[] = {7, 8};
  EXPECT_EQ(ComWriteEchoed(good, 2), 0);
  const std::uint8_t silent[] = {5};
  EXPECT_EQ(ComWriteEchoed(silent, 1), 315);
  peer_.Finish();
}

TEST_F(ComTest, VanishedDeviceIsReportedNotSilent) {
  peer_.Vanish();
  bool got = false;
  EXPECT_EQ(ComRead(true, 0, &got, nullptr), 303);
  const std::uint8_t byte = 1;
  EXPECT_EQ(ComWrite(&byte, 1), 301);
  // Writing no bytes succeeds even with the device gone.
  EXPECT_EQ(ComWrite(&byte, 0), 0);
}

}  // namespace
}  // namespace kovrane::link
