// The passes of a run and where each one machines. One run machines the loaded program once, or
// a grid of parts: (1 + duplications in X) columns by (1 + duplications in Y) rows, each part
// offset by "XoffsetMm" and "YoffsetMm" from the one before, and the whole grid repeated
// (1 + repetitions) times. The run loop asks after each pass whether another is due; the
// approach before a pass sends the work origins this pass machines from.
#pragma once

#include <array>

#include "config/machine_params.h"
#include "link/session.h"

namespace kovrane::run {

// The machining-mode settings of the passes, read once at the start of a run.
struct PassPlan {
  bool automatic = false;   // "StartStopActif": the start button begins each job
  bool duplicate = false;   // "DuplicationActif"
  bool duplicate_x = false;  // "DuplicationX"
  bool duplicate_y = false;  // "DuplicationY"
  int duplications_x = 0;    // "NbDuplicationX"
  int duplications_y = 0;    // "NbDuplicationY"
  bool repeat = false;       // "RepeterUsinage"
  int repetitions = 0;       // "NbRepetition"
  double x_offset_mm = 0;    // "XoffsetMm"
  double y_offset_mm = 0;    // "YoffsetMm"
};
PassPlan ReadPassPlan();

// Which part of the grid and which repetition the current pass machines.
struct PassCounters {
  int x = 0;
  int y = 0;
  int repetition = 0;
};

// After a pass that finished normally: true when another pass is due, with the counters moved to
// it (the next column; else the first column of the next row; else the first part of the next
// repetition). Each counter is counted up when it is looked at, as the passes have always been
// counted.
bool NextPass(const PassPlan& plan, PassCounters* counters);

// The work origins sent to the board before a pass, in the board's frame (link::BoardOrigins),
// X and Y moved to the pass's part of the grid.
// `stored_origins` are the workpiece origins ("OriginePieceAxe0" to 4).
std::array<double, 5> PassOrigins(const std::array<double, 5>& stored_origins,
                                  const config::MachineParams& working_params,
                                  const PassPlan& plan, const PassCounters& counters);

using link::FourthAxisReductionRatio;

}  // namespace kovrane::run
