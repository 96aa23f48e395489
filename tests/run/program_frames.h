// The program frame list as the board receives it, and the part of it a simulated board executed:
// what the run tests compare.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "link/kvx3_wire.h"
#include "link/protocol.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::run {

using FrameBytes = std::vector<std::uint8_t>;

// The program list's frames in order; with `moves_only`, its move frames.
inline std::vector<FrameBytes> ProgramFrames(bool moves_only = false) {
  std::vector<FrameBytes> frames;
  const link::FrameList& list = link::ProgramList();
  for (int i = 0; i < list.count; ++i) {
    const link::FrameRecord& record = list.frames[static_cast<std::size_t>(i)];
    if (moves_only && record.bytes[0] != kvx3::kFrameMove) continue;
    frames.emplace_back(record.bytes, record.bytes + record.length);
  }
  return frames;
}

// The program's frames the board executed, in order (the positioning moves of the approaches and
// retracts left out, unless one has a program frame's very bytes).
inline std::vector<FrameBytes> ExecutedProgramFrames(const sim::Kvx3Simulator& board) {
  const auto program = ProgramFrames();
  const std::set<FrameBytes> known(program.begin(), program.end());
  std::vector<FrameBytes> frames;
  for (const sim::ExecutedFrame& frame : board.executed()) {
    if (known.count(frame.frame())) frames.push_back(frame.frame());
  }
  return frames;
}

}  // namespace kovrane::run
