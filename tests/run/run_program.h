// The program the run tests machine: a rapid to the start, then cuts of 2 mm at 20 mm/s
// (0.1 s each at the board's own speed), to and fro along X. And the wait bar's window made the
// test thread's, as the program's user interface thread owns it: a window the worker made first
// would wait for a worker parked by a tool change.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run/program_list.h"
#include "shell/wait_bar.h"

namespace kovrane::run {

inline void AddMoves(int moves, bool first = false) {
  SegmentBuilder& builder = Builder();
  builder.programmed_feed_mm_min = 1200;
  if (first) {
    builder.order_number = 1;
    builder.target = {10, -5, -5, 0, 0};
    ASSERT_EQ(KVX1AddSegment(false, false, &first), 0);
    builder.previous = builder.target;
  }
  for (int i = 0; i < moves; ++i) {
    ++builder.order_number;
    builder.target[0] = 10.0f + 2.0f * static_cast<float>(builder.order_number % 100);
    builder.target[1] = -5.0f - static_cast<float>(i % 2);
    ASSERT_EQ(KVX1AddSegment(true, true, &first), 0);
    builder.previous = builder.target;
  }
}

inline void BuildProgram(int moves) {
  ASSERT_EQ(KVX1ResetProgramList(kLoadingCapacity), 0);
  AddMoves(moves, /*first=*/true);
}

// After a spindle speed, a tool or a return to zero the position is unknown again.
inline void ForgetPosition() { Builder().previous.fill(kUnknownCoordinate); }

inline void OwnWaitBar() {
  shell::ChangeIndication(std::string());
  shell::DeleterBarrePatientez();
}

}  // namespace kovrane::run
