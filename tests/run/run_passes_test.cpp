// The passes of a run: the order in which a grid of parts and its repetitions are machined, and
// the origins each pass machines from.
#include "run/run_passes.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/settings.h"
#include "support/store_fixture.h"

namespace kovrane::run {
namespace {

namespace settings = config::settings;

// Records the starting counters before the first call, because NextPass steps to the following
// pass and returns false once there is none. A plan that never ended would stop at 100 entries and
// fail the comparison instead of hanging the test.
std::vector<std::array<int, 3>> Passes(const PassPlan& plan) {
  PassCounters c;
  std::vector<std::array<int, 3>> passes = {{c.x, c.y, c.repetition}};
  while (NextPass(plan, &c) && passes.size() < 100) passes.push_back({c.x, c.y, c.repetition});
  return passes;
}

TEST(RunPasses, AGridOfPartsColumnByColumnThenRowByRowThenRepeated) {
  PassPlan plan;
  // Duplications and repetitions count the extra passes after the first: 2 in X gives columns 0 to
  // 2, 1 in Y gives rows 0 and 1, and 1 repetition runs the grid twice, so 3 * 2 * 2 = 12 passes
  // with X changing fastest.
  plan.duplicate = plan.duplicate_x = plan.duplicate_y = plan.repeat = true;
  plan.duplications_x = 2;
  plan.duplications_y = 1;
  plan.repetitions = 1;
  EXPECT_EQ(Passes(plan), (std::vector<std::array<int, 3>>{{0, 0, 0},
                                                           {1, 0, 0},
                                                           {2, 0, 0},
                                                           {0, 1, 0},
                                                           {1, 1, 0},
                                                           {2, 1, 0},
                                                           {0, 0, 1},
                                                           {1, 0, 1},
                                                           {2, 0, 1},
                                                           {0, 1, 1},
                                                           {1, 1, 1},
                                                           {2, 1, 1}}));
}

TEST(RunPasses, WhatTheSwitchesLeaveOut) {
  struct Case {
    const char* what;
    PassPlan plan;
    std::size_t passes;
  };
  // The X switch and its count have no effect while duplicate is false, and automatic adds no pass
  // either.
  PassPlan x_without_duplication;
  x_without_duplication.duplicate_x = true;
  x_without_duplication.duplications_x = 3;
  x_without_duplication.automatic = true;
  PassPlan only_y;
  only_y.duplicate = only_y.duplicate_y = true;
  // The 5 columns are ignored with their switch off, which leaves the first row and 2 more: 3
  // passes.
  only_y.duplicate_x = false;
  only_y.duplications_x = 5;
  only_y.duplications_y = 2;
  PassPlan repeat_off;
  repeat_off.repetitions = 4;
  PassPlan repeated;
  repeated.repeat = true;
  repeated.repetitions = 4;
  const Case cases[] = {
      {"nothing set", PassPlan(), 1},
      {"X duplications without the duplication switch", x_without_duplication, 1},
      {"Y only", only_y, 3},
      {"repetitions without their switch", repeat_off, 1},
      {"repeated", repeated, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(Passes(c.plan).size(), c.passes) << c.what;
}

TEST(RunPasses, OriginsOfAPassInTheBoardsFrame) {
  config::MachineParams params;
  for (int axis = 0; axis < 5; ++axis) {
    // Gives the five axes the references 1, 2, 3, 4 and 5, all different so that a value taken
    // from the wrong axis shows.
    params.SetF32(config::MachineParams::SpeedRecord(axis) + 12, 1.0f + axis);  // references
  }
  PassPlan plan;
  plan.x_offset_mm = 30;
  plan.y_offset_mm = 20;
  const std::array<double, 5> stored = {100, 50, 10, 0.5, 0.25};
  // Each origin is the stored value less the axis reference, with the sign turned for Y and Z: X
  // 100 - 1 = 99, Y -(50 - 2) = -48, Z -(10 - 3) = -7, then 0.5 - 4 = -3.5 and 0.25 - 5 = -4.75.
  // These values are exact in binary, so plain equality holds.
  const std::array<double, 5> first = {99, -48, -7, -3.5, -4.75};
  EXPECT_EQ(PassOrigins(stored, params, plan, PassCounters()), first);
  // Column 2 adds two X offsets, while row 1 subtracts one Y offset because Y is turned round.
  // Repetition 3 moves nothing, as it machines the same places again.
  const std::array<double, 5> moved = {99 + 2 * 30, -48 - 20, -7, -3.5, -4.75};
  EXPECT_EQ(PassOrigins(stored, params, plan, {2, 1, 3}), moved);
}

class RunPassesSettings : public test::StoreTest {};

TEST_F(RunPassesSettings, ThePlanComesFromTheMachiningModeSettings) {
  ASSERT_EQ(config::WriteInt(settings::kDuplicationActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kDuplicationX, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kNbDuplicationX, 4), 0);
  ASSERT_EQ(config::WriteInt(settings::kRepeterUsinage, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kNbRepetition, 2), 0);
  // The offset is stored as text with a decimal comma, and must read back as 12.5 and not stop at
  // 12.
  ASSERT_EQ(config::WriteText(settings::kXoffsetMm, "12,5"), 0);
  const PassPlan plan = ReadPassPlan();
  EXPECT_TRUE(plan.duplicate && plan.duplicate_x && !plan.duplicate_y && plan.repeat);
  EXPECT_FALSE(plan.automatic);
  EXPECT_EQ(plan.duplications_x, 4);
  EXPECT_EQ(plan.repetitions, 2);
  EXPECT_EQ(plan.x_offset_mm, 12.5);
  EXPECT_EQ(plan.y_offset_mm, 0);  // no text: 0
  // Five columns (4 + 1) times three runs (2 + 1); Y was not switched on, so it contributes a
  // single row.
  EXPECT_EQ(Passes(plan).size(), 15u);
}

}  // namespace
}  // namespace kovrane::run
