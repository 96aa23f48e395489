// The speed optimiser: one walk over the program, moves gathered into chains, each chain planned
// (chords, splits, corrections, simplification, rapid caps, speeds) and written as soon as it
// ends.
//
// A chain is a vector of compact nodes. Braking is not a node of its own: a node flagged
// `braked` stands for the move at its running speed followed by a zero-length move at its exit
// speed. Lowering a speed back along the chain is done without recursion and without walking
// the same nodes again and again: a node lowered by a backward walk belongs to a "region" whose
// speeds all follow from the speed at its last node along the braking curve
// e(P)^2 = e(C)^2 + 2 a L, so that a later walk that passes a region's last node crosses the
// whole region in one step (the curve through a lower end is lower everywhere) and only the
// plain nodes are visited one by one. Region speeds are written into the nodes once, at the end
// of the planning, by the same recurrence the walk would have used node by node.
#include "files/optimiser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "config/settings.h"
#include "platform/program_dir.h"
#include "corrections/corrections.h"
#include "files/optimiser_detail.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"
#include "shell/wait_bar.h"
#include "tlx/reader.h"
#include "tlx/writer.h"

namespace kovrane::files {

namespace detail {

namespace {

constexpr double kTiny = 1e-7;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

double MoveLength(const Node& p, const Node& q) {
  const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z, da = q.a - p.a;
  return std::sqrt(dx * dx + dy * dy + dz * dz + da * da * (q.y * q.y + q.z * q.z));
}

double MoveAcceleration(const PlannerSettings& s, double length) {
  return length < s.reduced_max_length ? s.reduced_acceleration : s.acceleration;
}

double BrakingSpeed(const PlannerSettings& s, const Node& p, const Node& c, double d) {
  const double length = MoveLength(p, c);
  return std::sqrt(2 * MoveAcceleration(s, length) * length + d * d);
}

// The forward check over the move n -> m: may lower m; returns the limit it puts on n, or
// infinity.
double ForwardCheck(const PlannerSettings& s, const Node& n, Node* m) {
  const double length = MoveLength(n, *m);
  const double a = MoveAcceleration(s, length);
  const double dv2 = m->v * m->v - n.v * n.v;
  if (std::fabs(dv2) <= 2 * a * (length + kTiny)) return kInfinity;
  if (m->v > n.v) {
    m->v = std::sqrt(n.v * n.v + 2 * a * length);
    return kInfinity;
  }
  return std::sqrt(m->v * m->v + 2 * a * length);
}

int RotaryLimit(const PlannerSettings& s, const Node& n, Node* m) {
  const double da = std::fabs(m->a - n.a);
  if (da == 0) return 0;
  const double length = MoveLength(n, *m);
  if (length == 0) return err::kNullLength;
  if (da * m->v / length > s.a_max_speed) m->v = s.a_max_speed * length / da;
  return 0;
}

namespace {

// Directions per metre of path on X, Y, Z and A.
int Direction(const Node& p, const Node& q, double u[4]) {
  const double length = MoveLength(p, q);
  if (length == 0) return err::kNullLength;
  u[0] = (q.x - p.x) / length;
  u[1] = (q.y - p.y) / length;
  u[2] = (q.z - p.z) / length;
  u[3] = (q.a - p.a) / length;
  return 0;
}

}  // namespace

int CornerLimit(const PlannerSettings& s, const Node& p, const Node& c, const Node& m,
                double* limit) {
  double in[4], out[4];
  if (const int error = Direction(p, c, in)) return error;
  if (const int error = Direction(c, m, out)) return error;
  *limit = kInfinity;
  for (int axis = 0; axis < 4; ++axis) {
    const double du = std::fabs(in[axis] - out[axis]);
    if (c.v * du > s.jump[axis]) *limit = std::min(*limit, s.jump[axis] / du);
  }
  return 0;
}

// Lowers node c's exit speed to d, walking back while the node before cannot brake to what
// follows. See the file's opening for the regions.
void Lower(const PlannerSettings& s, std::vector<Node>& chain, std::size_t c, double d) {
  std::size_t cur = c;
  double e_cur = d;
  double sum = 0;             // 2 a L over the moves from cur to c
  double run = chain[c].v;    // cur's running speed, should the walk stop at it
  while (cur > 1) {
    const std::size_t p = cur - 1;
    const double length = MoveLength(chain[p], chain[cur]);
    const double two_a_l = 2 * MoveAcceleration(s, length) * length;
    const double e_p = std::sqrt(two_a_l + e_cur * e_cur);
    if (!(chain[p].v > e_p)) break;
    sum += two_a_l;
    if (chain[p].flags & Node::kRegionEnd) {
      // The whole region lies above the new curve: cross it at once.
      const std::size_t start = chain[p].region_start;
      const double region_sum = start == p ? 0 : chain[p].aux;
      run = chain[start].aux;
      chain[start].flags &= static_cast<std::uint8_t>(~Node::kBraked);
      chain[p].flags &= static_cast<std::uint8_t>(~Node::kRegionEnd);
      sum += region_sum;
      e_cur = std::sqrt(e_p * e_p + region_sum);
      cur = start;
    } else {
      run = chain[p].v;
      e_cur = e_p;
      cur = p;
    }
  }
  // cur is the region's first node: braked at its running speed.
  chain[c].v = d;
  chain[c].flags |= Node::kRegionEnd;
  chain[c].region_start = static_cast<std::uint32_t>(cur);
  chain[cur].flags |= Node::kBraked;
  if (cur != c) chain[c].aux = sum;
  chain[cur].aux = run;
}

// Writes the regions' speeds into their nodes: from each region's end back to its start.
void SettleRegions(const PlannerSettings& s, std::vector<Node>& chain) {
  for (std::size_t end = chain.size(); end-- > 1;) {
    if (!(chain[end].flags & Node::kRegionEnd)) continue;
    const std::size_t start = chain[end].region_start;
    double e = chain[end].v;
    for (std::size_t x = end; x > start; --x) {
      chain[x].v = e;
      e = BrakingSpeed(s, chain[x - 1], chain[x], e);
    }
    chain[start].v = e;
    chain[end].flags &= static_cast<std::uint8_t>(~Node::kRegionEnd);
    end = start;
  }
}

int PlanSpeeds(const PlannerSettings& s, std::vector<Node>& chain) {
  const std::size_t count = chain.size();
  if (count < 2) return 0;
  chain[0].v = s.stop_speed;
  if (const int error = RotaryLimit(s, chain[0], &chain[1])) return error;
  ForwardCheck(s, chain[0], &chain[1]);
  for (std::size_t c = 1; c < count; ++c) {
    if ((c & 4095) == 0) shell::PumpMessages();  // a chain can be a whole program
    if (c == count - 1) {
      if (chain[c].v > s.stop_speed) Lower(s, chain, c, s.stop_speed);
      break;
    }
    if (const int error = RotaryLimit(s, chain[c], &chain[c + 1])) return error;
    double corner = 0;
    if (const int error = CornerLimit(s, chain[c - 1], chain[c], chain[c + 1], &corner)) {
      return error;
    }
    const double forward = ForwardCheck(s, chain[c], &chain[c + 1]);
    const double limit = std::min(corner, forward == kInfinity ? chain[c].v : forward);
    if (limit <= 0) return err::kNullSpeed;
    if (chain[c].v > limit + kTiny) {
      Lower(s, chain, c, limit);
      ForwardCheck(s, chain[c], &chain[c + 1]);
    }
  }
  SettleRegions(s, chain);
  return 0;
}

}  // namespace detail

PlannerSettings ReadPlannerSettings(const config::MachineParams& working, double a_radius_mm,
                                    double reduction_ratio) {
  PlannerSettings s;
  const auto acceleration = [&](int offset) {
    const std::uint16_t w = working.U16(offset);
    return w == 0 ? 0.0 : 524288.0 / w * 0.0005;
  };
  s.acceleration = acceleration(8);
  s.reduced_acceleration = acceleration(10);
  s.reduced_max_length = working.ReducedAccelerationLengthQuarterMm() / 4.0 * 0.001;
  for (int axis = 0; axis < 3; ++axis) {
    s.jump[axis] = static_cast<double>(working.DeltaHz(axis)) * working.UnitsPerPulse(axis) * 0.001;
  }
  s.jump[3] = static_cast<double>(working.DeltaHz(3)) * working.UnitsPerPulse(3);
  s.stop_speed = std::min({s.jump[0], s.jump[1], s.jump[2]});
  s.accuracy = working.AccuracyMm() * 0.001;
  s.z_rapid = working.MaxSpeed(2) * 0.001;
  s.xy_rapid = std::min(working.MaxSpeed(0), working.MaxSpeed(1)) * 0.001;
  s.a_max_speed = working.MaxSpeed(3);
  s.a_only_rapid = s.a_max_speed * a_radius_mm * 0.001;
  s.initial_feed_mm_min = working.MinimumSpeed() * 60.0;
  s.reduction_ratio = reduction_ratio;
  return s;
}

double ReductionRatioSetting() {
  return config::ParseDecimalText(config::ReadText(config::settings::kRapportReduction4emeAxe));
}

namespace {

using detail::Node;
constexpr double kTiny = 1e-7;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180;
constexpr double kRadToDeg = 57.29577951308232;
// More pieces than any real move needs (an arc of 500 mm radius at 1 µm takes 1600 chords a
// turn): a move asking for more carries a number no machining file should.
constexpr double kMaxPiecesPerMove = 1e6;

class Optimiser {
 public:
  Optimiser(const PlannerSettings& settings, corrections::CorrectionState* corrections,
            detail::OutputSink& sink, OptimiserReport* report)
      : s_(settings),
        corrections_(corrections && corrections->active() ? corrections : nullptr),
        sink_(sink),
        writer_(&buffer_),
        report_(report),
        feed_(settings.initial_feed_mm_min),
        retract_mm_(config::ReadInt(config::settings::kRetraitEnCentieme) * 0.01) {}

  int Run(const std::uint8_t* data, std::size_t size) {
    writer_.OptimisedMarker();
    tlx::Reader reader(data, size);
    tlx::Command command;
    int result = 0;
    while (!reader.AtEnd()) {
      if ((result = reader.Next(&command))) break;
      if ((result = Handle(command))) break;
      if (buffer_.size() >= kDrainBytes && (result = Drain())) break;
      sink_.Progress(reader.offset());
      if (command.code == tlx::kEndOfProgram) break;
    }
    if (result == 0 && chain_open_ && chain_.size() > 1) result = Flush();
    if (result == 0 && !position_known_ && (given_ & 0xF)) result = err::kStartPointUnknown;
    const int drained = Drain();
    return result ? result : drained;
  }

 private:
  static constexpr std::size_t kDrainBytes = 1 << 20;

  int Drain() {
    if (buffer_.empty()) return 0;
    const int error = sink_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error;
  }

  void ResetPosition() {
    position_known_ = false;
    given_ = 0;
  }

  void Copy(const tlx::Command& command) { writer_.Raw(command.Bytes()); }

  int Handle(const tlx::Command& command) {
    switch (command.code) {
      case tlx::kRapidMove:
      case tlx::kFeedMove: return Move(command);
      case tlx::kArcClockwise:
      case tlx::kArcCounterClockwise: return Arc(command);
      case tlx::kComment:
      case tlx::kProgramText:
      case tlx::kToolDefinition:
      case tlx::kRawPartDefinition:
      case tlx::kLabel:
      case tlx::kPartProgramNumber:
      case tlx::kDwellMilliseconds:
      case tlx::kSpindleState:
      case tlx::kDwellSeconds:
      case tlx::kControllerInitialisation:
      case tlx::kMachineHoming:
      // Loading reads the no-thickness marker after the optimiser: it must come through.
      case tlx::kNoThicknessMarker: Copy(command); return 0;
      case tlx::kFeedRate:
        if (!std::isfinite(command.feed_mm_min)) return err::kMachiningFile;
        feed_ = command.feed_mm_min;
        return 0;
      case tlx::kSpindleSpeed:
        if (has_speed_ && command.speed_rev_min == speed_) return 0;
        has_speed_ = true;
        speed_ = command.speed_rev_min;
        ResetPosition();
        Copy(command);
        return 0;
      case tlx::kToolSelection:
        if (has_tool_ && command.tool_number == tool_) return 0;
        has_tool_ = true;
        tool_ = command.tool_number;
        ResetPosition();
        Copy(command);
        return 0;
      case tlx::kEndOfProgram:
        // A section left open is closed rather than lost.
        if (chain_open_ && chain_.size() > 1) {
          if (const int error = Flush()) return error;
        }
        chain_open_ = false;
        Copy(command);
        return 0;
      // Command 9 goes out whole, its axis block included: cut to its code and G number, the
      // bytes after it would be read as its block and the rest of the file misread.
      case tlx::kPreparatoryFunction:
      case tlx::kAuxiliaryFunction: Copy(command); return 0;
      case tlx::kPointSeries: return err::kOptimiserPointSeries;
      case 12: return err::kOptimiserCommand12;
      case tlx::kDataBlock: return err::kOptimiserDataBlock;
      case tlx::kNonStopStart:
        in_section_ = true;
        if (position_known_) return StartChain();
        return 0;
      case tlx::kNonStopEnd: {
        int error = 0;
        if (in_section_ && position_known_ && chain_open_) error = Flush();
        chain_open_ = false;
        in_section_ = false;
        return error;
      }
      case tlx::kReturnToOrigin:
      case tlx::kWorkpieceOrigin:
        Copy(command);
        ResetPosition();
        return 0;
      case tlx::kOptimisedMarker:
        shell::MessageBox(shell::LoadString(kStringAlreadyOptimised));
        return 0;
      default: return tlx::kErrUnknownCommand;
    }
  }

  // The end point of a move from its block: coordinates absent keep their last value (file
  // units), a positive Z goes to the retract height when one is set.
  void ReadEnd(const tlx::AxisBlock& block, float end[4], bool present[4]) {
    static constexpr tlx::Field kAxes[4] = {tlx::kFieldX, tlx::kFieldY, tlx::kFieldZ,
                                            tlx::kFieldA};
    for (int axis = 0; axis < 4; ++axis) {
      present[axis] = block.Has(kAxes[axis]);
      end[axis] = present[axis] ? block.Get(kAxes[axis]) : position_[axis];
    }
    if (present[2] && end[2] > 0 && retract_mm_ != 0) end[2] = static_cast<float>(retract_mm_);
  }

  static Node ToNode(const float p[4]) {
    Node node;
    node.x = p[0] * 0.001;
    node.y = p[1] * 0.001;
    node.z = p[2] * 0.001;
    node.a = p[3] * kDegToRad;
    return node;
  }

  int Move(const tlx::Command& command) {
    float end[4];
    bool present[4];
    ReadEnd(command.block, end, present);
    if (!std::all_of(end, end + 4, [](float value) { return std::isfinite(value); })) {
      return err::kMachiningFile;
    }
    if (!(present[0] || present[1] || present[2] || present[3])) return 0;
    if (report_) ++report_->moves_in;
    if (!position_known_) {
      for (int axis = 0; axis < 4; ++axis) {
        if (!present[axis]) continue;
        if ((given_ >> axis & 1) && end[axis] != position_[axis]) return err::kStartPointUnknown;
        given_ |= 1u << axis;
      }
      std::copy(end, end + 4, position_);
      if ((given_ & 7) != 7) return 0;
      position_known_ = true;
      return WriteFirstMove(command.code);
    }
    const bool z_changes = end[2] != position_[2];
    const bool xy_changes = end[0] != position_[0] || end[1] != position_[1];
    Node node = ToNode(end);
    node.kind = Node::kLine;
    if (command.code == tlx::kFeedMove) {
      node.v = feed_ / 60000.0;
    } else {
      node.v = z_changes ? s_.z_rapid : xy_changes ? s_.xy_rapid : s_.a_only_rapid;
    }
    return AppendAndAdvance(node, end);
  }

  int Arc(const tlx::Command& command) {
    if (!position_known_) return err::kArcPositionUnknown;
    float end[4];
    bool present[4];
    ReadEnd(command.block, end, present);
    if (report_) ++report_->moves_in;
    const tlx::AxisBlock& block = command.block;
    Node node = ToNode(end);
    node.kind = command.code == tlx::kArcClockwise ? Node::kClockwise : Node::kCounterClockwise;
    node.v = feed_ / 60000.0;
    ArcCentre centre;
    if (block.Has(tlx::kFieldR)) {
      const double sx = position_[0] * 0.001, sy = position_[1] * 0.001;
      const double dx = node.x - sx, dy = node.y - sy;
      const double chord = std::sqrt(dx * dx + dy * dy);
      const double r = block.Get(tlx::kFieldR) * 0.001;
      centre.x = sx + dx / 2;
      centre.y = sy + dy / 2;
      if (r > chord / 2 + kTiny) {
        const double h = std::sqrt(r * r - chord * chord / 4);
        // Right of the direction of travel for a clockwise arc, left for the other.
        const double side = node.kind == Node::kClockwise ? 1 : -1;
        centre.x += side * h * dy / chord;
        centre.y -= side * h * dx / chord;
      }
    } else {
      if (!block.Has(tlx::kFieldI) || !block.Has(tlx::kFieldJ)) return err::kArcWithoutCentre;
      centre.x = block.Get(tlx::kFieldI) * 0.001;
      centre.y = block.Get(tlx::kFieldJ) * 0.001;
    }
    centre.pitch = block.Has(tlx::kFieldK) ? block.Get(tlx::kFieldK) * 0.001 : 0;
    return AppendAndAdvance(node, end, &centre);
  }

  struct ArcCentre {
    double x = 0, y = 0, pitch = 0;  // m
  };

  int AppendAndAdvance(const Node& node, const float end[4], const ArcCentre* centre = nullptr) {
    if (!in_section_ || !chain_open_) {
      if (const int error = StartChain()) return error;
    }
    if (const int error = Append(node, centre)) return error;
    std::copy(end, end + 4, position_);
    if (!in_section_) return Flush();
    return 0;
  }

  // The move that makes the position known goes out as it stands, its end point corrected.
  int WriteFirstMove(std::uint8_t code) {
    float point[4];
    std::copy(position_, position_ + 4, point);
    if (corrections_) {
      const corrections::Point corrected =
          corrections_->CorrectPoint({point[0] * 0.001, point[1] * 0.001, point[2] * 0.001,
                                      point[3] * kDegToRad});
      point[0] = static_cast<float>(corrected.x * 1000);
      point[1] = static_cast<float>(corrected.y * 1000);
      point[2] = static_cast<float>(corrected.z * 1000);
      point[3] = static_cast<float>(corrected.a * kRadToDeg);
    }
    if (code == tlx::kFeedMove) {
      if (!(feed_ > 0)) return err::kNullSpeed;
      writer_.FeedRate(feed_);
    }
    tlx::AxisBlock block;
    block.Set(tlx::kFieldX, point[0]);
    block.Set(tlx::kFieldY, point[1]);
    block.Set(tlx::kFieldZ, point[2]);
    block.Set(tlx::kFieldA, point[3]);
    writer_.Move(static_cast<tlx::Code>(code), block);
    if (report_) ++report_->moves_out;
    if (in_section_) return StartChain();
    return 0;
  }

  int StartChain() {
    if (chain_open_ && chain_.size() > 1) {
      if (const int error = Flush()) return error;
    }
    chain_.clear();
    Node start = ToNode(position_);
    start.kind = Node::kStart;
    last_raw_ = start;
    if (corrections_) CorrectInPlace(&start);
    chain_.push_back(start);
    chain_open_ = true;
    return 0;
  }

  void CorrectInPlace(Node* node) {
    const corrections::Point p = corrections_->CorrectPoint({node->x, node->y, node->z, node->a});
    node->x = p.x;
    node->y = p.y;
    node->z = p.z;
    node->a = p.a;
  }

  // The geometry pass, node by node as the moves arrive: equal points dropped, rotations split,
  // arcs turned into chords, corrections applied.
  int Append(const Node& node, const ArcCentre* centre) {
    // A file may hold any bits in its numbers: an infinite or undefined value, or a move that
    // would be cut into more pieces than a chain could hold, is refused rather than planned.
    if (!std::isfinite(node.x) || !std::isfinite(node.y) || !std::isfinite(node.z) ||
        !std::isfinite(node.a) || !std::isfinite(node.v) ||
        (centre && (!std::isfinite(centre->x) || !std::isfinite(centre->y) ||
                    !std::isfinite(centre->pitch)))) {
      return err::kMachiningFile;
    }
    // A move at a feed of 0 or less can never be made, alone as in a chain.
    if (!(node.v > 0)) return err::kNullSpeed;
    const Node& prev = last_raw_;
    if (node.kind == Node::kLine) {
      if (node.x == prev.x && node.y == prev.y && node.z == prev.z && node.a == prev.a) return 0;
    } else if (node.a != prev.a) {
      return err::kRotationWithoutLine;
    }
    if (node.kind == Node::kLine) {
      const double da = node.a - prev.a;
      if (std::fabs(da) > 1 / s_.reduction_ratio) {
        const double pieces = std::floor(s_.reduction_ratio * std::fabs(da)) + 1;
        if (!(pieces <= kMaxPiecesPerMove)) return err::kMachiningFile;
        const auto n = static_cast<long long>(pieces);
        const Node from = prev;
        for (long long i = 1; i < n; ++i) {
          const double t = static_cast<double>(i) / static_cast<double>(n);
          Node split = node;
          split.x = from.x + (node.x - from.x) * t;
          split.y = from.y + (node.y - from.y) * t;
          split.z = from.z + (node.z - from.z) * t;
          split.a = from.a + da * t;
          split.flags = Node::kInserted;
          Emit(split);
        }
      }
      Emit(node);
      return 0;
    }
    return AppendChords(node, *centre);
  }

  int AppendChords(const Node& arc, const ArcCentre& centre) {
    const Node from = last_raw_;
    if ((from.x == centre.x && from.y == centre.y) || (arc.x == centre.x && arc.y == centre.y)) {
      return err::kImpossibleCentre;
    }
    const double start_angle = std::atan2(from.y - centre.y, from.x - centre.x);
    const double end_angle = std::atan2(arc.y - centre.y, arc.x - centre.x);
    double swept = end_angle - start_angle;
    if (arc.kind == Node::kClockwise) {
      if (swept >= 0) swept -= 2 * kPi;
    } else if (swept <= 0) {
      swept += 2 * kPi;
    }
    const double dz = arc.z - from.z;
    if (centre.pitch != 0) swept += 2 * kPi * std::floor(std::fabs(dz + kTiny) / centre.pitch);
    const double r = std::hypot(arc.x - centre.x, arc.y - centre.y);
    const double chord_angle = s_.accuracy < r ? 2 * std::acos(1 - s_.accuracy / r) : kPi / 2;
    const double pieces = std::floor(std::fabs(swept) / chord_angle) + 1;
    if (!(pieces <= kMaxPiecesPerMove)) return err::kMachiningFile;
    const auto n = static_cast<long long>(pieces);
    for (long long i = 1; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n);
      Node chord;
      chord.kind = Node::kLine;
      chord.flags = Node::kInserted;
      chord.x = centre.x + r * std::cos(start_angle + swept * t);
      chord.y = centre.y + r * std::sin(start_angle + swept * t);
      chord.z = from.z + dz * t;
      chord.a = arc.a;
      chord.v = arc.v;
      Emit(chord);
    }
    Node last = arc;
    last.kind = Node::kLine;
    Emit(last);
    return 0;
  }

  // Adds a line node (uncorrected point) to the chain: with the straightness correction the
  // move is first cut at the tables' keys.
  void Emit(const Node& raw) {
    Node node = raw;
    if (corrections_) {
      const std::vector<corrections::Point> cuts = corrections_->CutMove(
          {last_raw_.x, last_raw_.y, last_raw_.z, last_raw_.a}, {raw.x, raw.y, raw.z, raw.a});
      for (const corrections::Point& p : cuts) {
        Node cut = raw;
        cut.x = p.x;
        cut.y = p.y;
        cut.z = p.z;
        cut.a = p.a;
        cut.flags = Node::kInserted;
        Append(cut);
      }
      CorrectInPlace(&node);
    }
    last_raw_ = raw;
    Append(node);
  }

  // The simplification pass, done as the nodes arrive so that the chain only ever holds the
  // nodes it keeps: the last node, until the next one comes, is dropped when it is redundant
  // between the node kept before it and the new one. The start node always stays, and so does
  // the last node of the chain.
  void Append(const Node& node) {
    const std::size_t count = chain_.size();
    if (count >= 2 && Redundant(chain_[count - 2], chain_[count - 1], node)) chain_.pop_back();
    chain_.push_back(node);
  }

  struct Rotated {
    double x, y, z;
  };
  static Rotated Rotate(const Node& n) {
    const double c = std::cos(n.a), s = std::sin(n.a);
    return {n.x, n.y * c + n.z * s, n.z * c - n.y * s};
  }

  bool Redundant(const Node& k, const Node& n, const Node& m) const {
    if (!(std::fabs(n.v - m.v) < kTiny) || n.a != k.a) return false;
    if (!(detail::MoveLength(k, n) < 0.1)) return false;
    const Rotated rk = Rotate(k), rn = Rotate(n), rm = Rotate(m);
    const double in[3] = {rn.x - rk.x, rn.y - rk.y, rn.z - rk.z};
    const double out[3] = {rm.x - rn.x, rm.y - rn.y, rm.z - rn.z};
    if (in[0] * out[0] + in[1] * out[1] + in[2] * out[2] < 0) return false;
    const double line[3] = {rm.x - rk.x, rm.y - rk.y, rm.z - rk.z};
    const double line2 = line[0] * line[0] + line[1] * line[1] + line[2] * line[2];
    const double cross[3] = {in[1] * line[2] - in[2] * line[1], in[2] * line[0] - in[0] * line[2],
                             in[0] * line[1] - in[1] * line[0]};
    const double distance =
        line2 == 0 ? std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2])
                   : std::sqrt((cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) /
                               line2);
    return distance <= s_.accuracy;
  }

  void CapRapids() {
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      const double cap =
          std::fabs(chain_[i].z - chain_[i - 1].z) >= kTiny ? s_.z_rapid : s_.xy_rapid;
      chain_[i].v = std::min(chain_[i].v, cap);
    }
  }

  int Flush() {
    chain_open_ = false;
    if (chain_.size() < 2) return 0;
    CapRapids();
    if (const int error = detail::PlanSpeeds(s_, chain_)) return error;
    std::size_t moves = 0;
    for (std::size_t i = 1; i < chain_.size(); ++i) moves += chain_[i].flags & Node::kBraked ? 2 : 1;
    if (report_) {
      ++report_->chains;
      report_->longest_chain =
          std::max(report_->longest_chain, static_cast<long long>(chain_.size()));
    }
    if (moves > 1) writer_.NonStopStart();
    double last_speed = -1;
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      if ((i & 4095) == 0) shell::PumpMessages();  // a chain can be a whole program
      const Node& node = chain_[i];
      if (node.kind != Node::kLine) return err::kArcLeft;
      const bool braked = node.flags & Node::kBraked;
      const double running = braked ? node.aux : node.v;
      WriteMove(node, running, &last_speed);
      if (braked) WriteMove(node, node.v, &last_speed);
      if (report_ && running > 0) {
        report_->machining_time_s += detail::MoveLength(chain_[i - 1], node) / running;
      }
    }
    if (moves > 1) writer_.NonStopEnd();
    chain_.clear();
    return 0;
  }

  void WriteMove(const Node& node, double speed, double* last_speed) {
    if (speed != *last_speed) {
      writer_.FeedRate(static_cast<float>(speed * 60000));
      *last_speed = speed;
    }
    tlx::AxisBlock block;
    block.Set(tlx::kFieldX, static_cast<float>(node.x * 1000));
    block.Set(tlx::kFieldY, static_cast<float>(node.y * 1000));
    block.Set(tlx::kFieldZ, static_cast<float>(node.z * 1000));
    block.Set(tlx::kFieldA, static_cast<float>(node.a * kRadToDeg));
    writer_.Move(tlx::kFeedMove, block);
    if (report_) ++report_->moves_out;
  }

  static constexpr int kStringAlreadyOptimised = 213;

  const PlannerSettings& s_;
  corrections::CorrectionState* const corrections_;
  detail::OutputSink& sink_;
  std::vector<std::uint8_t> buffer_;
  tlx::Writer writer_;
  OptimiserReport* const report_;

  double feed_;  // mm/min
  const double retract_mm_;
  bool has_speed_ = false, has_tool_ = false;
  std::uint16_t speed_ = 0, tool_ = 0;

  // The current position as read from the file (mm, degrees) and which of X, Y, Z, A were
  // given since the last reset.
  float position_[4] = {};
  unsigned given_ = 0;
  bool position_known_ = false;
  bool in_section_ = false;

  std::vector<Node> chain_;
  bool chain_open_ = false;
  Node last_raw_;  // the last point added, before correction
};

class VectorSink final : public detail::OutputSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>* out) : out_(out) {}
  int Write(const std::uint8_t* data, std::size_t size) override {
    out_->insert(out_->end(), data, data + size);
    return 0;
  }

 private:
  std::vector<std::uint8_t>* out_;
};

class FileSink final : public detail::OutputSink {
 public:
  FileSink(std::FILE* file, std::size_t total) : file_(file), total_(total) {}
  int Write(const std::uint8_t* data, std::size_t size) override {
    return std::fwrite(data, 1, size, file_) == size ? 0 : err::kFileWrite;
  }
  // The bar moves and the windows are served only when the percentage changes.
  void Progress(std::size_t consumed) override {
    const int percent = static_cast<int>(consumed * 100 / total_);
    if (percent == last_percent_) return;
    last_percent_ = percent;
    shell::WaitBarPercentage(percent);
    shell::PumpMessages();
  }

 private:
  std::FILE* file_;
  std::size_t total_;
  int last_percent_ = -1;
};

}  // namespace

int detail::OptimiseStream(const std::uint8_t* data, std::size_t size,
                           const PlannerSettings& settings,
                           corrections::CorrectionState* corrections, OutputSink& sink,
                           OptimiserReport* report) {
  try {
    Optimiser optimiser(settings, corrections, sink, report);
    return optimiser.Run(data, size);
  } catch (const std::bad_alloc&) {
    return err::kNoMemoryForNode;
  } catch (const std::length_error&) {
    return err::kNoMemoryForNode;
  }
}

int OptimiseTlx(const std::uint8_t* data, std::size_t size, const PlannerSettings& settings,
                corrections::CorrectionState* corrections, std::vector<std::uint8_t>* out,
                OptimiserReport* report) {
  out->clear();
  VectorSink sink(out);
  return detail::OptimiseStream(data, size, settings, corrections, sink, report);
}

int Optimise(const std::string& input, const std::string& output, const PlannerSettings& settings,
             const std::array<double, 4>& stored_origin_mm, OptimiserReport* report) {
  constexpr std::size_t kReadPiece = 8u << 20;
  struct stat status {};
  if (::stat(input.c_str(), &status) != 0) return err::kFileNotFound;
  std::vector<std::uint8_t> data;
  {
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err::kFileCannotOpen;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size == 0) {
      ::close(fd);
      return err::kFileCannotOpenOrCreate;
    }
    try {
      data.resize(size);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return err::kNoMemory;
    }
    std::size_t done = 0;
    while (done < size) {
      // In pieces, the windows kept alive between them: a large program takes a while.
      const ssize_t got = ::read(fd, data.data() + done, std::min(size - done, kReadPiece));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      shell::PumpMessages();
    }
    ::close(fd);
    if (done < size) return err::kFileRead;
  }

  std::unique_ptr<corrections::CorrectionState> corrections;
  if (config::ReadInt(config::settings::kCorrectionDentale) == 1 ||
      config::ReadInt(config::settings::kCorrectionRectitude) == 1) {
    corrections::CorrectionInputs inputs;
    // The measurements belong to the machine, not to a machining file: they lie beside the
    // program.
    inputs.program_directory = platform::ProgramDirectory();
    inputs.accuracy_mm = settings.accuracy * 1000;
    inputs.stored_origin_mm = stored_origin_mm;
    if (const int error = corrections::CorrectionState::Create(inputs, &corrections)) {
      return error;
    }
  }

  std::FILE* file = std::fopen(output.c_str(), "wb");
  if (!file) return err::kFileCannotOpen;
  FileSink sink(file, data.size());
  shell::WaitBarStart();
  int result =
      detail::OptimiseStream(data.data(), data.size(), settings, corrections.get(), sink, report);
  shell::WaitBarStop();
  if (std::fclose(file) != 0 && result == 0) result = err::kFileWrite;
  return result;
}

}  // namespace kovrane::files
