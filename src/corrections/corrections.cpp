// Placeholder corrections: no state is ever created, so no point is corrected.
#include "corrections/corrections.h"

namespace kovrane::corrections {

int CorrectionState::Create(const CorrectionInputs& /*inputs*/,
                            std::unique_ptr<CorrectionState>* state) {
  state->reset();
  return 0;
}

bool CorrectionState::dental_active() const { return false; }
bool CorrectionState::straightness_active() const { return false; }

Point CorrectionState::CorrectPoint(const Point& point) { return point; }

std::vector<Point> CorrectionState::CutMove(const Point& /*start*/, const Point& /*end*/) {
  return {};
}

}  // namespace kovrane::corrections
