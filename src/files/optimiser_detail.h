// The optimiser's inner pieces, open to its tests: the chain's node, the speed planning of one
// chain and the streamed form of the whole pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/optimiser.h"

namespace kovrane::files::detail {

// A point of a chain (metres, radians) and the speed of the move that ends at it (m/s).
struct Node {
  enum Kind : std::uint8_t { kLine = 1, kClockwise = 2, kCounterClockwise = 3, kStart = 4 };
  enum Flag : std::uint8_t {
    kInserted = 1,   // added by the planner (chord, split, cut)
    kBraked = 2,     // the move runs at `aux` and leaves at `v`: written as two moves
    kRegionEnd = 4,  // while planning: the last node of a region (see optimiser.cpp)
  };
  double x = 0, y = 0, z = 0, a = 0;
  double v = 0;
  // A braked node's running speed; while planning, on a region's last node, the sum of 2 a L
  // over the region's moves.
  double aux = 0;
  std::uint32_t region_start = 0;  // on a region's last node, while planning
  std::uint8_t kind = kLine;
  std::uint8_t flags = 0;
};

double MoveLength(const Node& p, const Node& q);
double MoveAcceleration(const PlannerSettings& s, double length);
// sqrt(2 a L + d^2) over the move p -> c.
double BrakingSpeed(const PlannerSettings& s, const Node& p, const Node& c, double d);

// The forward check over the move n -> m: may lower m; returns the limit it puts on n, or
// infinity.
double ForwardCheck(const PlannerSettings& s, const Node& n, Node* m);
// Scales m's speed down to the A axis's maximum speed; 146 for a rotation without length.
int RotaryLimit(const PlannerSettings& s, const Node& n, Node* m);
// The corner limit at c (infinity when no axis jumps too much); 146 for a move without length.
int CornerLimit(const PlannerSettings& s, const Node& p, const Node& c, const Node& m,
                double* limit);

// Lowers the exit speed of chain[c] to d (chain[0] is the start node). Speeds inside what it
// lowers are settled by SettleRegions.
void Lower(const PlannerSettings& s, std::vector<Node>& chain, std::size_t c, double d);
void SettleRegions(const PlannerSettings& s, std::vector<Node>& chain);
// The speed procedure over a chain of line nodes after its start node. Returns 0, 146 or 148.
int PlanSpeeds(const PlannerSettings& s, std::vector<Node>& chain);

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual int Write(const std::uint8_t* data, std::size_t size) = 0;  // 0 or 223
  virtual void Progress(std::size_t /*consumed*/) {}
};

int OptimiseStream(const std::uint8_t* data, std::size_t size, const PlannerSettings& settings,
                   corrections::CorrectionState* corrections, OutputSink& sink,
                   OptimiserReport* report);

}  // namespace kovrane::files::detail
