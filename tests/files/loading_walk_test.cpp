// The loading walk's program list: which command makes which frame, what the walk remembers
// for the run, and where it stops.
#include "files/loading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "config/settings.h"
#include "link/controller.h"
#include "link/protocol.h"
#include "link/session.h"
#include "list_machine.h"
#include "move_frame.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"
#include "tlx/writer.h"

namespace kovrane::files {

using namespace run;
namespace {

using kvx3::kFrameDwell;
using kvx3::kFrameFlag;
using kvx3::kFrameMove;
using kvx3::kFrameReturnToZero;
using kvx3::kFrameSpindleSpeed;
using kvx3::kFrameTool;

// A field left out of the list is never set on the block, which is how a case writes a move that
// names some axes and leaves the others to the walk.
tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> fields) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : fields) block.Set(field, value);
  return block;
}

// A program being written, with the offset of the command a case expects the walk to stop on.
struct Program {
  std::vector<std::uint8_t> bytes;
  // The writer keeps pointing at the `bytes` of this object, which must therefore be declared
  // first. A copied Program would still write into the original's bytes, so cases pass it by
  // reference.
  tlx::Writer write{&bytes};
  std::size_t stop = 0;
  // Call this just before writing the command the walk should refuse, since the offset is the
  // number of bytes written so far. Without a call, `stop` stays 0 and stands for the program's
  // first command.
  void MarkStop() { stop = bytes.size(); }
};

class LoadingWalkTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    UseListTestMachine();
  }

  int Build(const Program& program) {
    return WalkTlxProgram(program.bytes.data(), program.bytes.size(), false, &result_);
  }

  // The first byte of a frame is its code. The codes come from the shared program list, not from
  // `result_`, so they describe the latest walk.
  std::vector<int> FrameCodes() const {
    std::vector<int> codes;
    const link::FrameList& list = link::ProgramList();
    for (int i = 0; i < list.count; ++i) codes.push_back(list.frames[i].bytes[0]);
    return codes;
  }
  const link::FrameRecord& Frame(int index) const { return link::ProgramList().frames[index]; }

  link::ScopedController controller_;
  platform::ScriptedUiPort ui_;
  // Declared after `ui_` so that it is destroyed first: the scripted port must outlive the scope
  // that refers to it.
  platform::ScopedUi scoped_{ui_};
  LoadedFile result_;
};

TEST_F(LoadingWalkTest, EachMachiningCommandMakesItsFrame) {
  // The ratio multiplies A turns alone: A 15° at command 9 comes out as 30°, while C 30° at
  // command 11 stays 30°.
  ASSERT_EQ(config::WriteReal(config::settings::kRapportReduction4emeAxe, 2.0), 0);
  Program p;
  p.write.Comment("pocket");                                          // 0
  p.write.ToolSelection(0x103);                                       // 1: tool 3 (low byte)
  p.write.SpindleSpeed(12000);                                        // 2
  p.write.FeedRate(600);                                              // 3
  p.write.SpindleState(tlx::kSpindleClockwise);                       // 4: start
  p.write.SpindleState(tlx::kSpindleCounterClockwise);                // 5: already running
  p.write.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 10}, {tlx::kFieldY, -5},
                                       {tlx::kFieldZ, 2}}));          // 6
  p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldZ, -1}}));          // 7
  p.write.NonStopStart();                                             // 8
  p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 20}, {tlx::kFieldA, 15}}));  // 9
  p.write.NonStopEnd();                                               // 10
  p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldB, 30}}));          // 11: the machine's C
  p.write.DwellMilliseconds(250);                                     // 12
  p.write.DwellSeconds(2);                                            // 13
  p.write.ReturnToOrigin(tlx::kReturnX | tlx::kReturnZ | tlx::kReturnSecondRotary);  // 14
  p.write.Label(3, 1);                                                // 15
  p.write.SpindleState(tlx::kSpindleStop);                            // 16
  p.write.EndOfProgram();                                             // 17
  // The other test shows that tool 0 stops the walk with error 6, so a result of 0 here proves
  // that nothing is read past the end command.
  p.write.ToolSelection(0);  // behind the end: never read

  ASSERT_EQ(Build(p), 0);
  EXPECT_EQ(FrameCodes(), (std::vector<int>{kFrameTool, kFrameSpindleSpeed, kFrameFlag,
                                            kFrameMove, kFrameMove, kFrameMove, kFrameMove,
                                            kFrameDwell, kFrameDwell, kFrameReturnToZero,
                                            kFrameFlag}));
  // Order numbers count commands from 0, including those that make no frame. The comment, the feed
  // rate, the repeated spindle start, both non-stop marks and the label leave the gaps at 0, 3, 5,
  // 8, 10 and 15.
  const std::vector<int> orders = {1, 2, 4, 6, 7, 9, 11, 12, 13, 14, 16};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Frame(i).order_number, orders[i]) << "frame " << i;
  EXPECT_EQ(result_.frame_count, 11);
  EXPECT_EQ(result_.first_tool, 3);
  EXPECT_EQ(result_.first_spindle_speed, 12000);

  EXPECT_EQ(Frame(0).bytes[1], 3);
  EXPECT_EQ(Frame(2).bytes[1], 1);
  EXPECT_EQ(Frame(10).bytes[1], 0);
  // C is bit 4 in a return frame but bit 5 in a move's mask, as the 0x20 further down shows. The
  // two masks cannot be exchanged.
  EXPECT_EQ(Frame(9).bytes[1], 0x01 | 0x04 | 0x10);  // X, Z and C
  EXPECT_EQ(Frame(7).duration_ms, 250);
  EXPECT_EQ(Frame(8).duration_ms, 2000);

  // The rapid starts the path with every axis; the cut continues from where it ended, in the
  // non-stop section without an exit speed; A turns 15° x 2.
  const link::MoveFields start = link::DecodeMove(Frame(3).bytes);
  // The 0x3F keeps the six axis bits and drops the higher ones, such as bit 7 for the exit speed.
  // 0x2F is bits 0 to 3 plus 5, so B is absent.
  EXPECT_EQ(start.mask & 0x3F, 0x2F);  // X, Y, Z, A and C
  EXPECT_NEAR(start.mm(1), -5, 1e-6);
  const link::MoveFields turn = link::DecodeMove(Frame(5).bytes);
  EXPECT_TRUE(turn.has(0) && turn.has(3) && !turn.has(7));
  // For a rotary axis `mm` yields radians: 15° x 2 = 30°, about 0.5236.
  EXPECT_NEAR(turn.mm(3), 30 * std::numbers::pi / 180, 1e-5);
  const link::MoveFields c_turn = link::DecodeMove(Frame(6).bytes);
  EXPECT_EQ(c_turn.mask & 0x3F, 0x20);
  EXPECT_NEAR(c_turn.mm(5), 30 * std::numbers::pi / 180, 1e-5);

  int total_ms = 0;
  for (int i = 0; i < 11; ++i) total_ms += Frame(i).duration_ms;
  // The estimate is the sum of the frame durations, and the two dwells alone put 2.25 s into it.
  EXPECT_DOUBLE_EQ(result_.pass_estimate_s, total_ms / 1000.0);
  EXPECT_TRUE(ui_.messages().empty());
}

// Where the walk stops, what it keeps of the list before that, and the one kind of command it
// only shows and passes over.
TEST_F(LoadingWalkTest, StopsAtTheFirstCommandThatCannotBeMachined) {
  const tlx::AxisBlock start = Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}, {tlx::kFieldZ, 5}});
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the start block is handed
    // in as an argument.
    void (*write)(Program& p, const tlx::AxisBlock& start);
    int result;
    int frames;
    std::string message;
  };
  const Case cases[] = {
      {"arc", [](Program& p, const tlx::AxisBlock& s) {
         p.write.Move(tlx::kRapidMove, s);
         p.MarkStop();
         p.write.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 5}, {tlx::kFieldR, 5}}));
       }, 605, 1, ""},
      {"rapid in a non-stop section", [](Program& p, const tlx::AxisBlock& s) {
         p.write.Move(tlx::kRapidMove, s);
         p.write.NonStopStart();
         p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 5}}));
         p.MarkStop();
         p.write.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 9}}));
       }, 606, 2, ""},
      {"point series", [](Program& p, const tlx::AxisBlock&) {
         // No stop is marked because the series is the first command, at offset 0.
         const tlx::Point points[] = {{1, 2}};
         p.write.PointSeries(points);
       }, 607, 0, ""},
      {"tool 0", [](Program& p, const tlx::AxisBlock&) {
         p.write.ToolSelection(1);
         p.MarkStop();
         // 0x100 is not zero as a whole, but its low byte is, and the low byte is the tool number.
         p.write.ToolSelection(0x100);
       }, 6, 1, ""},
      {"position unknown after a spindle speed", [](Program& p, const tlx::AxisBlock& s) {
         // The first X move after the spindle speed still gets its frame, the third after the
         // rapid and the speed. The refusal comes at the second X move, where the stop is marked.
         p.write.Move(tlx::kRapidMove, s);
         p.write.SpindleSpeed(9000);
         p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 5}}));
         p.MarkStop();
         p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 6}}));
       }, 410, 3, ""},
      {"command cut off", [](Program& p, const tlx::AxisBlock& s) {
         p.write.Move(tlx::kRapidMove, s);
         p.MarkStop();
         p.write.FeedRate(100);
         // Losing the last byte leaves the feed rate incomplete. The error offset is where that
         // command starts, not where the data ends.
         p.bytes.pop_back();
       }, tlx::kErrMalformed, 1, ""},
      {"undefined code", [](Program& p, const tlx::AxisBlock& s) {
         p.write.Move(tlx::kRapidMove, s);
         // The walk steps over this single byte and goes on, so the feed move behind it still
         // makes the second frame and the result is 0.
         p.bytes.push_back(12);
         p.write.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 5}}));
       }, 0, 2, "TLX code N12 unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port for each case keeps the messages of one program from being counted against the next.
    platform::ScriptedUiPort ui;
    platform::ScopedUi scoped(ui);
    Program p;
    c.write(p, start);
    EXPECT_EQ(Build(p), c.result);
    EXPECT_EQ(result_.frame_count, c.frames);
    if (c.result != 0) {
      EXPECT_EQ(result_.error_offset, p.stop);
    }
    // What is shown, the question for a tool (the file names none) left aside.
    std::vector<std::string> shown;
    for (const auto& message : ui.messages()) {
      if (message.buttons == platform::MessageButtons::kOk) shown.push_back(message.text);
    }
    if (c.message.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      // This must be an ASSERT, because the next line reads the first element.
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], c.message);
    }
  }
}

}  // namespace
}  // namespace kovrane::files
