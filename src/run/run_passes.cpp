/*
 * Reads the pass settings into a plan, steps the counters through columns, then rows, then
 * repetitions, and shifts the work origins to match the counters.
 */
#include "run/run_passes.h"

#include "config/settings.h"

namespace kovrane::run {

namespace settings = config::settings;

PassPlan ReadPassPlan() {
  PassPlan plan;
  plan.automatic = config::ReadInt(settings::kStartStopActif) != 0;
  plan.duplicate = config::ReadInt(settings::kDuplicationActif) != 0;
  plan.duplicate_x = config::ReadInt(settings::kDuplicationX) != 0;
  plan.duplicate_y = config::ReadInt(settings::kDuplicationY) != 0;
  plan.duplications_x = config::ReadInt(settings::kNbDuplicationX);
  plan.duplications_y = config::ReadInt(settings::kNbDuplicationY);
  plan.repeat = config::ReadInt(settings::kRepeterUsinage) != 0;
  plan.repetitions = config::ReadInt(settings::kNbRepetition);
  plan.x_offset_mm = config::ReadReal(settings::kXoffsetMm);
  plan.y_offset_mm = config::ReadReal(settings::kYoffsetMm);
  return plan;
}

bool NextPass(const PassPlan& plan, PassCounters* c) {
  if (!plan.automatic && !plan.repeat && !plan.duplicate) return false;
  // With 2 duplications, x goes 0, 1, 2 and the third look leaves it at 3 and fails. Moving to a
  // new row or repetition therefore has to set it back to 0. After a false return the counters are
  // past the grid and no longer name a part.
  if (plan.duplicate && plan.duplicate_x && c->x++ < plan.duplications_x) return true;
  if (plan.duplicate && plan.duplicate_y && c->y++ < plan.duplications_y) {
    c->x = 0;
    return true;
  }
  if (plan.repeat && c->repetition++ < plan.repetitions) {
    c->x = 0;
    c->y = 0;
    return true;
  }
  return false;
}

std::array<double, 5> PassOrigins(const std::array<double, 5>& origin,
                                  const config::MachineParams& p, const PassPlan& plan,
                                  const PassCounters& c) {
  std::array<double, 5> board = link::BoardOrigins(origin, p);
  // Columns add to board X while rows subtract from board Y: with offsets of 50 and 30 mm, column
  // 2 of row 1 lies at X + 100, Y - 30.
  board[0] += plan.x_offset_mm * c.x;
  board[1] -= plan.y_offset_mm * c.y;
  return board;
}

}  // namespace kovrane::run
