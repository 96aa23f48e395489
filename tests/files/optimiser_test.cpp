// The speed optimiser: what the walk copies, drops and refuses, the file errors, the geometry of
// chords and simplification, the backward lowering against a literal recursive form, and the
// machine's limits and the arcs' accuracy on the moves written for random programs.
#include "files/optimiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "config/settings.h"
#include "files/optimiser_detail.h"
#include "platform/scripted_ui_port.h"
#include "shell/error_codes.h"
#include "support/store_fixture.h"
#include "tlx/reader.h"
#include "tlx/writer.h"

namespace kovrane::files {
namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::Node;

// Lengths are in metres, speeds in m/s and angles in radians, whereas program files hold mm,
// mm/min and degrees. A speed here times 60000 gives the feed: the stop speed 0.008 is F480 and
// the XY rapid 0.1 is F6000. `initial_feed_mm_min` is the exception and is already in file units.
PlannerSettings TestSettings() {
  PlannerSettings s;
  s.acceleration = 1.0;
  s.reduced_acceleration = 0.5;
  s.reduced_max_length = 0.001;
  s.jump[0] = 0.010;
  s.jump[1] = 0.012;
  s.jump[2] = 0.008;
  s.jump[3] = 0.2;
  s.stop_speed = 0.008;
  s.accuracy = 0.00001;
  s.z_rapid = 0.05;
  s.xy_rapid = 0.1;
  s.a_max_speed = 1.0;
  // At 50 mm from the axis, 0.05 m/s is 1 rad/s, which just meets `a_max_speed`.
  s.a_only_rapid = 0.05;  // A radius 50 mm
  s.initial_feed_mm_min = 300;
  s.reduction_ratio = 1;
  return s;
}

tlx::AxisBlock Block(std::initializer_list<std::pair<tlx::Field, float>> values) {
  tlx::AxisBlock block;
  for (const auto& [field, value] : values) block.Set(field, value);
  return block;
}

// Naming all four axes makes the position known at once when this is a program's first move. The
// optimiser's moves are compared in this same form.
tlx::AxisBlock Point(float x, float y, float z, float a) {
  return Block({{tlx::kFieldX, x}, {tlx::kFieldY, y}, {tlx::kFieldZ, z}, {tlx::kFieldA, a}});
}

struct WrittenMove {
  double feed;  // mm/min
  double x, y, z, a;
};

// The moves of an optimiser's output with their feeds.
std::vector<WrittenMove> Moves(const Bytes& out) {
  std::vector<WrittenMove> moves;
  tlx::Reader reader(out.data(), out.size());
  tlx::Command command;
  // A feed rate holds until the next one, so each move takes the last feed read. A move before the
  // first feed rate is recorded with 0.
  double feed = 0;
  while (!reader.AtEnd()) {
    EXPECT_EQ(reader.Next(&command), 0);
    if (command.code == tlx::kFeedRate) feed = command.feed_mm_min;
    // Rapid and feed moves have the lowest codes, so one comparison catches both. The tests rely
    // on that order again when they walk the output.
    if (command.code <= tlx::kFeedMove) {
      const auto& b = command.block;
      moves.push_back({feed, b.Get(tlx::kFieldX), b.Get(tlx::kFieldY), b.Get(tlx::kFieldZ),
                       b.Get(tlx::kFieldA)});
    }
  }
  return moves;
}

class OptimiserTest : public test::StoreTest {
 protected:
  // The scripted port is in place just for the duration of the run, but its messages stay in `ui_`
  // afterwards, where a test can read them.
  int Run(const Bytes& in, Bytes* out, const PlannerSettings& settings = TestSettings()) {
    platform::ScopedUi ui(ui_);
    return OptimiseTlx(in.data(), in.size(), settings, nullptr, out);
  }

  platform::ScriptedUiPort ui_;
};

TEST_F(OptimiserTest, CopiesDropsAndRefusesCommandsAsTheWalkSays) {
  Bytes in;
  tlx::Writer w(&in);
  // The output begins with one marker even though the input brings its own, so optimising twice
  // does not pile them up.
  w.OptimisedMarker();
  w.ToolSelection(3);
  w.ToolSelection(3);
  w.Comment("x");
  w.SpindleSpeed(1000);
  w.SpindleSpeed(1000);
  // No move follows, so this feed leaves no trace in the expected bytes. A feed reaches the output
  // along with the moves that use it.
  w.FeedRate(500);
  ASSERT_EQ(w.WorkpieceOrigin(Block({{tlx::kFieldX, 1.5f}, {tlx::kFieldK, 2}})), 0);
  ASSERT_EQ(w.MachineHoming(Block({{tlx::kFieldZ, 0}, {tlx::kFieldK, 0}})), 0);
  // Command 9 whole with its axis block, so that what follows still reads as it was.
  ASSERT_EQ(w.PreparatoryFunction(4, Block({{tlx::kFieldX, 2.5f}})), 0);
  w.AuxiliaryFunction(8);
  w.Label(1, 2);
  w.EndOfProgram();
  w.Comment("after the end");
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);

  // Comparing whole byte strings also checks the order and the absence of extra commands: the
  // repeated tool, the repeated spindle speed and the comment behind the end are missing here.
  Bytes expected;
  tlx::Writer e(&expected);
  e.OptimisedMarker();
  e.ToolSelection(3);
  e.Comment("x");
  e.SpindleSpeed(1000);
  ASSERT_EQ(e.WorkpieceOrigin(Block({{tlx::kFieldX, 1.5f}, {tlx::kFieldK, 2}})), 0);
  ASSERT_EQ(e.MachineHoming(Block({{tlx::kFieldZ, 0}, {tlx::kFieldK, 0}})), 0);
  ASSERT_EQ(e.PreparatoryFunction(4, Block({{tlx::kFieldX, 2.5f}})), 0);
  e.AuxiliaryFunction(8);
  e.Label(1, 2);
  e.EndOfProgram();
  EXPECT_EQ(out, expected);
  // An optimised input is said to be optimised again.
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text, "This file is already optimized. It will be optimized again.");
}

TEST_F(OptimiserTest, ThePositionBecomesKnownWhenXYAndZHaveAllBeenGiven) {
  Bytes in;
  tlx::Writer w(&in);
  w.ToolSelection(2);
  // Z alone writes nothing. It is held until X and Y arrive, and the expected output then has one
  // rapid carrying all three, with A taken as 0.
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, 10}}));
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}}));
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);
  Bytes expected;
  tlx::Writer e(&expected);
  e.OptimisedMarker();
  e.ToolSelection(2);
  e.Move(tlx::kRapidMove, Point(0, 0, 10, 0));
  EXPECT_EQ(out, expected);

  // A second Z before X and Y is refused, and so is a program that never completes them.
  Bytes contradicting;
  tlx::Writer c(&contradicting);
  c.ToolSelection(2);
  c.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, 10}}));
  c.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, 5}}));
  c.Move(tlx::kRapidMove, Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 0}}));
  EXPECT_EQ(Run(contradicting, &out), err::kStartPointUnknown);
  // Reaching the end with X and Y still open is an error too, although no later move depends on
  // them.
  Bytes incomplete;
  tlx::Writer i(&incomplete);
  i.Move(tlx::kRapidMove, Block({{tlx::kFieldZ, 10}}));
  i.EndOfProgram();
  EXPECT_EQ(Run(incomplete, &out), err::kStartPointUnknown);
}

TEST_F(OptimiserTest, RefusesWhatItCannotOptimise) {
  // Each case's bytes are built while the table is initialised. The writer lives only inside this
  // call and the finished bytes are returned.
  const auto with = [](auto&& write) {
    Bytes in;
    tlx::Writer w(&in);
    write(w);
    return in;
  };
  const struct {
    const char* what;
    Bytes in;
    int error;
  } cases[] = {
      {"arc before the position", with([](tlx::Writer& w) {
         w.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 1}, {tlx::kFieldR, 2}}));
       }), err::kArcPositionUnknown},
      {"arc without centre", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         w.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 1}, {tlx::kFieldI, 2}}));
       }), err::kArcWithoutCentre},
      {"point series", with([](tlx::Writer& w) { w.PointSeries({}); }),
       err::kOptimiserPointSeries},
      {"command 12", Bytes{12}, err::kOptimiserCommand12},
      {"data block", with([](tlx::Writer& w) { w.DataBlock({}); }), err::kOptimiserDataBlock},
      {"undefined code", Bytes{17}, tlx::kErrUnknownCommand},
      {"arc turning A", with([](tlx::Writer& w) {
         // The centre and end point are a proper half circle from X 0 to X 10 about X 5, so the A
         // turn is what gets the arc refused.
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         w.Move(tlx::kArcClockwise, Block({{tlx::kFieldX, 10}, {tlx::kFieldI, 5},
                                           {tlx::kFieldJ, 0}, {tlx::kFieldA, 10}}));
       }), err::kRotationWithoutLine},
      // At Y 0 and Z 0 a rotation has no length, and its A speed no direction.
      {"rotation on the axis", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         w.Move(tlx::kFeedMove, Block({{tlx::kFieldA, 10}}));
       }), err::kNullLength},
      {"feed 0 in a chain", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         w.FeedRate(0);
         w.NonStopStart();
         w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 10}}));
         w.Move(tlx::kFeedMove, Block({{tlx::kFieldY, 10}}));
         w.NonStopEnd();
       }), err::kNullSpeed},
      {"arc starting on its centre", with([](tlx::Writer& w) {
         // The arc starts at X 0 Y 0, which is also its centre, so the radius is zero.
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         w.Move(tlx::kArcCounterClockwise, Block({{tlx::kFieldX, 10}, {tlx::kFieldI, 0},
                                                  {tlx::kFieldJ, 0}}));
       }), err::kImpossibleCentre},
      // Numbers a file may hold but no machine can: refused, never written or planned.
      {"undefined coordinate", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, std::nanf(""), 0, 0));
       }), err::kMachiningFile},
      {"infinite feed", with([](tlx::Writer& w) { w.FeedRate(INFINITY); }), err::kMachiningFile},
      {"single move at a negative feed", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         // The value is tiny but not zero, so a plain comparison with 0 would let it through. The
         // test has to be for a feed that is not positive.
         w.FeedRate(-1e-30f);
         w.Move(tlx::kFeedMove, Block({{tlx::kFieldZ, -1}}));
       }), err::kNullSpeed},
      {"first feed move at feed 0", with([](tlx::Writer& w) {
         // The position becomes known by this very feed move, and the null feed is refused even
         // there.
         w.FeedRate(0);
         w.Move(tlx::kFeedMove, Point(0, 0, 0, 0));
       }), err::kNullSpeed},
      {"rotation of 1e30 degrees", with([](tlx::Writer& w) {
         w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
         // 1e30 is a finite float, so a check for infinity or NaN alone would not stop it.
         w.Move(tlx::kFeedMove, Block({{tlx::kFieldA, 1e30f}}));
       }), err::kMachiningFile},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(Run(c.in, &out), c.error) << c.what;
  }
}

TEST_F(OptimiserTest, FeedsOfSingleMoves) {
  Bytes in;
  tlx::Writer w(&in);
  // Z 50 puts the tool 50 mm from the A axis, which gives the later A turn a length to which a
  // speed can apply.
  w.Move(tlx::kRapidMove, Point(0, 0, 50, 0));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 10}}));  // before any F: the minimum speed
  w.Move(tlx::kRapidMove, Block({{tlx::kFieldA, 45}}));  // A only: the A-only rapid speed
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);

  Bytes expected;
  tlx::Writer e(&expected);
  e.OptimisedMarker();
  e.Move(tlx::kRapidMove, Point(0, 0, 50, 0));
  // 300 mm/min is 0.005 m/s. That is under the stop speed of 0.008, so the move can end without
  // braking and needs no non-stop section around it.
  e.FeedRate(300);  // below the stop speed: one move
  e.Move(tlx::kFeedMove, Point(10, 0, 50, 0));
  e.NonStopStart();
  // The A-only rapid comes out as a feed move at 0.05 m/s x 60000 = 3000.
  e.FeedRate(3000);
  e.Move(tlx::kFeedMove, Point(10, 0, 50, 45));
  // Braking is written as the same point again with the lower feed, 0.008 x 60000 = 480. The pair
  // is wrapped in a non-stop section.
  e.FeedRate(480);  // brought down to the stop speed at its end
  e.Move(tlx::kFeedMove, Point(10, 0, 50, 45));
  e.NonStopEnd();
  EXPECT_EQ(out, expected);
}

TEST_F(OptimiserTest, APositiveZBecomesTheRetractWhenOneIsSet) {
  // The setting counts hundredths of a millimetre, so 250 turns Z 10 into Z 2.5. Z -1 is not
  // positive and passes unchanged.
  ASSERT_EQ(config::WriteInt(config::settings::kRetraitEnCentieme, 250), 0);
  Bytes in;
  tlx::Writer w(&in);
  w.Move(tlx::kRapidMove, Point(0, 0, 10, 0));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldZ, -1}}));
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);

  Bytes expected;
  tlx::Writer e(&expected);
  e.OptimisedMarker();
  e.Move(tlx::kRapidMove, Point(0, 0, 2.5f, 0));
  e.FeedRate(300);
  e.Move(tlx::kFeedMove, Point(0, 0, -1, 0));
  EXPECT_EQ(out, expected);
}

TEST_F(OptimiserTest, FileErrors) {
  platform::ScopedUi ui(ui_);
  Bytes program;
  tlx::Writer w(&program);
  // One end command is a complete program, so the last case can fail on the output path alone.
  w.EndOfProgram();
  const std::string good = temp_.File("good.tlx"), empty = temp_.File("empty.tlx");
  test::WriteFileBytes(good, std::string(program.begin(), program.end()));
  // An existing file of zero bytes gets a different error from a missing one.
  test::WriteFileBytes(empty, "");
  const std::string out = temp_.File("out.tlx");
  const PlannerSettings s = TestSettings();
  EXPECT_EQ(Optimise(temp_.File("missing.tlx"), out, s, {}), err::kFileNotFound);
  EXPECT_EQ(Optimise(empty, out, s, {}), err::kFileCannotOpenOrCreate);
  EXPECT_EQ(Optimise(good, temp_.File("no/such/folder/out.tlx"), s, {}), err::kFileCannotOpen);
}

// Points of the written moves, with repeats (braking) taken out.
std::vector<WrittenMove> Points(const Bytes& out) {
  std::vector<WrittenMove> points;
  for (const WrittenMove& m : Moves(out)) {
    if (points.empty() || m.x != points.back().x || m.y != points.back().y ||
        m.z != points.back().z || m.a != points.back().a) {
      points.push_back(m);
    }
  }
  return points;
}

TEST_F(OptimiserTest, AQuarterCircleBecomesChordsWithinTheAccuracy) {
  Bytes in;
  tlx::Writer w(&in);
  w.Move(tlx::kRapidMove, Point(10, 0, 0, 0));
  w.FeedRate(60);
  w.Move(tlx::kArcCounterClockwise,
         Block({{tlx::kFieldX, 0}, {tlx::kFieldY, 10}, {tlx::kFieldI, 0}, {tlx::kFieldJ, 0}}));
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);
  const std::vector<WrittenMove> points = Points(out);
  // With a radius of 10 mm and an accuracy of 0.01 mm, a chord may span at most 2·acos(1 - 0.001),
  // about 5.13°. 90 / 5.13 is 17.6, hence 18 chords of 5° with a sagitta of about 0.0095 mm; 17
  // chords would give 0.0107.
  ASSERT_EQ(points.size(), 19u);  // the first move, then 18 chords
  for (std::size_t i = 1; i < points.size(); ++i) {
    EXPECT_NEAR(std::hypot(points[i].x, points[i].y), 10, 1e-5);
    // The sagitta of the chord.
    const double half = std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y) / 2;
    if (i > 1) {
      EXPECT_LE(10 - std::sqrt(100 - half * half), 0.01);
    }
  }
}

TEST_F(OptimiserTest, InnerPointsOfCollinearMovesInANonStopSectionAreRemoved) {
  Bytes in;
  tlx::Writer w(&in);
  w.Move(tlx::kRapidMove, Point(0, 0, 0, 0));
  w.FeedRate(600);
  w.NonStopStart();
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 10}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 20}}));
  w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, 30}}));
  w.NonStopEnd();
  Bytes out;
  ASSERT_EQ(Run(in, &out), 0);
  const std::vector<WrittenMove> points = Points(out);
  // X 10 and X 20 lie on the straight line to X 30 and disappear, leaving the start and the end. A
  // braking repeat at X 30 is already taken out by `Points`.
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 30);
}

// The lowering as a literal recursion over a linked list with braking nodes of their own.
struct RefNode {
  Node node;
  bool braking = false;
};
using RefChain = std::list<RefNode>;

// Lowers the speed at the end of `c` to `d`. `e` is the speed at `p` from which the move to `c`
// can still brake down to `d`. If `p` is faster than that, it has to be lowered first, and so on
// backwards; otherwise the braking fits into this move.
void RefLower(const PlannerSettings& s, RefChain& chain, RefChain::iterator c,
              RefChain::iterator p, double d) {
  const double e = detail::BrakingSpeed(s, p->node, c->node, d);
  // The start node is never lowered, so the recursion ends there at the latest.
  if (p != chain.begin() && p->node.v > e) {
    c->node.v = d;
    const auto before = std::prev(p);
    // `p` was braked earlier, so its speed before braking sits in the copy. It is put back and the
    // copy removed, so that the recursion decides afresh whether `p` brakes. Otherwise `p` could
    // end up with two copies. Erasing from a list leaves the iterator `p` valid.
    if (before->braking) {
      p->node.v = before->node.v;
      chain.erase(before);
    }
    RefLower(s, chain, p, std::prev(p), e);
  } else {
    // The copy is taken before `c` is changed, so it keeps the higher speed. Going in just ahead
    // of `c`, it gives the written order: the move at full speed, then the same point at `d`.
    RefNode braking = *c;
    braking.braking = true;
    chain.insert(c, braking);
    c->node.v = d;
  }
}

// Goes forward through the chain and, at each node, lets `RefLower` repair the speeds behind it.
// It returns void because the ASSERT macros inside need that.
void RefPlan(const PlannerSettings& s, RefChain& chain) {
  chain.front().node.v = s.stop_speed;
  ASSERT_EQ(detail::RotaryLimit(s, chain.front().node, &std::next(chain.begin())->node), 0);
  detail::ForwardCheck(s, chain.front().node, &std::next(chain.begin())->node);
  for (auto c = std::next(chain.begin()); c != chain.end(); ++c) {
    if (c->braking) continue;
    auto p = std::prev(c);
    const auto m = std::next(c);
    // Nothing follows the last move, so the stop speed is its limit instead of a corner.
    if (m == chain.end()) {
      if (c->node.v > s.stop_speed) RefLower(s, chain, c, p, s.stop_speed);
      return;
    }
    ASSERT_EQ(detail::RotaryLimit(s, c->node, &m->node), 0);
    double corner = 0;
    ASSERT_EQ(detail::CornerLimit(s, p->node, c->node, m->node, &corner), 0);
    const double forward = detail::ForwardCheck(s, c->node, &m->node);
    // An infinite forward value sets no limit, so the node's own speed takes its place and only
    // the corner can still lower it.
    const double limit = std::min(corner, std::isinf(forward) ? c->node.v : forward);
    if (c->node.v > limit + 1e-7) {
      if (p->braking) {
        c->node.v = p->node.v;
        chain.erase(p);
        p = std::prev(c);
      }
      RefLower(s, chain, c, p, limit);
      // The first forward check worked from the speed `c` had before it was lowered, so the next
      // move has to be checked again from the new one.
      detail::ForwardCheck(s, c->node, &m->node);
    }
  }
}

TEST(OptimiserLower, TheBackwardLoopGivesTheSpeedsOfTheRecursion) {
  // A fixed seed makes a failing trial number reproducible.
  std::mt19937 random(18);
  std::uniform_real_distribution<double> step(-0.004, 0.004), speed(0.005, 0.2);
  PlannerSettings s = TestSettings();
  s.acceleration = 0.3;
  s.reduced_acceleration = 0.1;
  s.reduced_max_length = 0.002;
  int braked_total = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Node> chain(1);
    chain[0].kind = Node::kStart;
    // 20 mm away from the axis, so that a turn of A has a length.
    chain[0].z = 0.02;
    // Between 2 and 301 nodes, so the shortest chain is the start and a single move.
    const int count = 2 + static_cast<int>(random() % 300);
    for (int i = 1; i < count; ++i) {
      Node n = chain.back();
      n.kind = Node::kLine;
      if (trial % 3 == 2) {
        // A zigzag turning ever more sharply: each corner asks a lower speed than the one
        // before, so that each lowering reaches back over the previous ones.
        const double turn = 1.5 * i / count * (i % 2 ? 1 : -1);
        n.x = chain.back().x + 0.0005 * std::cos(turn);
        n.y = chain.back().y + 0.0005 * std::sin(turn);
      } else {
        // Steps shorter than 0.1 mm are drawn again. `a` still equals the previous node's at this
        // point, so the length tested is that of the straight part.
        do {
          n.x = chain.back().x + step(random);
          n.y = chain.back().y + step(random);
        } while (detail::MoveLength(chain.back(), n) < 1e-4);
      }
      n.a = chain.back().a + (random() % 4 == 0 ? step(random) : 0);
      // Long slow-downs: speeds that fall along the chain for a while.
      n.v = trial % 2 ? speed(random) : 0.2 * (1 - static_cast<double>(i) / count) + 0.004;
      chain.push_back(n);
    }
    // Has to be copied before `PlanSpeeds` runs, because that changes the chain in place.
    RefChain reference;
    for (const Node& n : chain) reference.push_back({n, false});
    RefPlan(s, reference);
    ASSERT_EQ(detail::PlanSpeeds(s, chain), 0);

    // Both results are flattened to one list of speeds without the start node. A move at 0.05
    // braked to 0.008 gives 0.05, 0.008 on either side, from `aux` and `v` here and from two nodes
    // there.
    std::vector<double> mine, theirs;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (chain[i].flags & Node::kBraked) {
        mine.push_back(chain[i].aux);
        ++braked_total;
      }
      mine.push_back(chain[i].v);
    }
    for (auto it = std::next(reference.begin()); it != reference.end(); ++it) {
      theirs.push_back(it->node.v);
    }
    // Different sizes mean that the two forms braked a different number of moves.
    ASSERT_EQ(mine.size(), theirs.size()) << "trial " << trial;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      ASSERT_NEAR(mine[i], theirs[i], 1e-12 + 1e-9 * theirs[i]) << "trial " << trial << " @" << i;
    }
  }
  // Guards against chains so tame that hardly anything is lowered: on average more than one braked
  // node per trial is required.
  EXPECT_GT(braked_total, 300);
}

// Random programs: non-stop sections of lines, arcs and rotations, checked against the limits.
TEST_F(OptimiserTest, WrittenMovesKeepTheMachinesLimits) {
  const PlannerSettings s = TestSettings();
  std::mt19937 random(4518);
  long long chords_checked = 0;
  std::uniform_real_distribution<float> step(-3, 3), unit(0, 1);
  for (int program = 0; program < 200; ++program) {
    Bytes in;
    tlx::Writer w(&in);
    // Kept as floats like the fields of the file, so the tracked position is exactly the one
    // written.
    float x = 0, y = 0, z = 20, a = 0;
    struct Circle {
      double cx, cy, r;  // mm
    };
    std::vector<Circle> circles;
    w.Move(tlx::kRapidMove, Point(x, y, z, a));
    for (int section = 0; section < 3; ++section) {
      w.NonStopStart();
      const int moves = 1 + static_cast<int>(random() % 40);
      for (int i = 0; i < moves; ++i) {
        // 0 changes the feed and then draws a line like 1, 2 is a line that also moves Z, 3 turns
        // A by up to 60° along with X, and 4 and 5 are arcs in the two directions.
        const unsigned kind = random() % 6;
        if (kind == 0) w.FeedRate(100 + 4900 * unit(random));
        if (kind <= 2) {
          x += step(random);
          y += step(random);
          if (kind == 2) z += step(random) / 3;
          // One line in five is a rapid, so rapids inside non-stop sections are planned as well.
          w.Move(random() % 5 ? tlx::kFeedMove : tlx::kRapidMove,
                 Block({{tlx::kFieldX, x}, {tlx::kFieldY, y}, {tlx::kFieldZ, z}}));
        } else if (kind == 3) {
          a += 20 * step(random);
          x += step(random);
          w.Move(tlx::kFeedMove, Block({{tlx::kFieldX, x}, {tlx::kFieldA, a}}));
        } else {
          // An arc about a centre at a few millimetres, ending on its circle.
          const float cx = x + step(random), cy = y + step(random);
          const float r = std::hypot(x - cx, y - cy);
          // The end angle may lie up to 9 rad from the start. Cosine and sine fold it back, so any
          // end point on the circle can occur, on either side of the start.
          const float end = std::atan2(y - cy, x - cx) + 3 * step(random);
          x = cx + r * std::cos(end);
          y = cy + r * std::sin(end);
          // The chords lie on the circle through the end point.
          circles.push_back({cx, cy, std::hypot(double{x} - cx, double{y} - cy)});
          w.Move(kind == 4 ? tlx::kArcClockwise : tlx::kArcCounterClockwise,
                 Block({{tlx::kFieldX, x}, {tlx::kFieldY, y}, {tlx::kFieldI, cx},
                        {tlx::kFieldJ, cy}}));
        }
      }
      w.NonStopEnd();
    }
    Bytes out;
    ASSERT_EQ(Run(in, &out, s), 0) << "program " << program;

    // Walk the output: chains between 14 and 15, the single first move outside.
    tlx::Reader reader(out.data(), out.size());
    tlx::Command command;
    // A chain is entered at the stop speed, so that is the speed from which the first move may
    // accelerate.
    double feed = 0, previous_feed = s.stop_speed;
    Node previous;
    bool have_previous = false, have_before = false;
    double corner_direction[4] = {};
    while (!reader.AtEnd()) {
      ASSERT_EQ(reader.Next(&command), 0);
      // At these commands the chain is interrupted: the next move starts from the stop speed again
      // and has no corner with the one before.
      if (command.code == tlx::kNonStopStart || command.code == tlx::kNonStopEnd ||
          command.code == tlx::kRapidMove) {
        previous_feed = s.stop_speed;
        have_before = false;
      }
      // From mm/min to m/s, the unit of the settings: 480 / 60000 = 0.008.
      if (command.code == tlx::kFeedRate) feed = command.feed_mm_min / 60000.0;
      if (command.code > tlx::kFeedMove) continue;
      Node node;
      const auto& b = command.block;
      node.x = b.Get(tlx::kFieldX) * 0.001;
      node.y = b.Get(tlx::kFieldY) * 0.001;
      node.z = b.Get(tlx::kFieldZ) * 0.001;
      node.a = b.Get(tlx::kFieldA) * 3.14159265358979323846 / 180;
      // A rapid only sets the position from which the next move is measured. The limits below are
      // checked on feed moves.
      if (command.code == tlx::kRapidMove) {
        previous = node;
        have_previous = true;
        continue;
      }
      ASSERT_TRUE(have_previous);
      const double length = detail::MoveLength(previous, node);
      const double tolerance = 1e-6;
      // A braking repeat has no length and therefore no direction. It skips the checks, and the
      // corner direction of the move before it is kept.
      if (length > 0) {
        const double acc = detail::MoveAcceleration(s, length);
        // Speeding up is bounded by v² - v0² <= 2·a·length. With 1 m/s² over 10 mm, v² may grow by
        // 0.02, so a move entered at 0.008 m/s may reach about 0.14.
        EXPECT_LE(feed * feed - previous_feed * previous_feed, 2 * acc * length * 1.001 + tolerance)
            << "program " << program;
        // The move lasts length / feed seconds, so this is the speed of A in rad/s.
        EXPECT_LE(std::fabs(node.a - previous.a) * feed / length, s.a_max_speed * 1.001);
        // Each entry is the axis travel per metre of path, for A in rad per metre. Multiplied by
        // the feed it gives that axis's own speed.
        double u[4] = {(node.x - previous.x) / length, (node.y - previous.y) / length,
                       (node.z - previous.z) / length, (node.a - previous.a) / length};
        if (have_before) {
          // The corner at `previous`, passed at the speed leaving it: the feed of the move that
          // ended there (its exit feed when braked).
          for (int axis = 0; axis < 4; ++axis) {
            // In a right-angled corner from X to Y at speed v, X loses v and Y gains v. The jumps
            // of 0.010 and 0.012 then allow 0.010 m/s, which is F600.
            EXPECT_LE(previous_feed * std::fabs(u[axis] - corner_direction[axis]),
                      s.jump[axis] * 1.01 + tolerance)
                << "program " << program << " axis " << axis;
          }
        }
        // A move between two points of an arc's circle is one of its chords: its midpoint stays
        // within the accuracy of the circle.
        const auto from_centre = [](const Circle& c, double x_m, double y_m) {
          return std::hypot(x_m * 1000 - c.cx, y_m * 1000 - c.cy);
        };
        constexpr double kOnCircleMm = 1e-4;  // float coordinates of a few tens of mm
        for (const Circle& c : circles) {
          // Both ends must lie on the same circle. The ordinary lines between arcs normally fail
          // this and are passed over.
          if (std::fabs(from_centre(c, previous.x, previous.y) - c.r) > kOnCircleMm ||
              std::fabs(from_centre(c, node.x, node.y) - c.r) > kOnCircleMm) {
            continue;
          }
          ++chords_checked;
          // The radius less the distance of the midpoint from the centre is the sagitta in mm. It
          // may be 0.01 mm plus the rounding allowance.
          EXPECT_LE(c.r - from_centre(c, (previous.x + node.x) / 2, (previous.y + node.y) / 2),
                    s.accuracy * 1000 + kOnCircleMm)
              << "program " << program;
          break;
        }
        std::copy(u, u + 4, corner_direction);
        have_before = true;
      }
      // Also runs for a braking repeat, so the next move is checked against the exit feed and not
      // against the speed before braking.
      previous_feed = feed;
      previous = node;
    }
  }
  // Makes sure the circle test really found chords. If the matching failed, the accuracy check
  // would pass without having looked at anything.
  EXPECT_GT(chords_checked, 10000);
}

}  // namespace
}  // namespace kovrane::files
