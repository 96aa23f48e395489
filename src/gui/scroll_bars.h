// The scroll bars and sliders of the dialogs whose logic moves them itself: Qt's actions handed
// over as the logic's scroll codes, and the logic's range and position put back without a signal.
#pragma once

#include <QAbstractSlider>
#include <QSignalBlocker>

#include "platform/scroll_action.h"

namespace kovrane::gui {

// `handle(action, position)` for each move of the operator's; the thumb's release as
// kThumbPosition. The logic keeps the value within its limits and sets it back.
template <typename Handler>
void ConnectScrollBar(QAbstractSlider* bar, QObject* context, Handler handle) {
  QObject::connect(bar, &QAbstractSlider::actionTriggered, context, [bar, handle](int action) {
    platform::ScrollAction code = platform::ScrollAction::kThumbTrack;
    switch (action) {
      case QAbstractSlider::SliderNoAction:
        return;
      case QAbstractSlider::SliderSingleStepSub:
        code = platform::ScrollAction::kLineLeft;
        break;
      case QAbstractSlider::SliderSingleStepAdd:
        code = platform::ScrollAction::kLineRight;
        break;
      case QAbstractSlider::SliderPageStepSub:
        code = platform::ScrollAction::kPageLeft;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        code = platform::ScrollAction::kPageRight;
        break;
      default:
        break;
    }
    handle(code, bar->sliderPosition());
  });
  QObject::connect(bar, &QAbstractSlider::sliderReleased, context, [bar, handle] {
    handle(platform::ScrollAction::kThumbPosition, bar->sliderPosition());
  });
}

inline void SetBarRange(QAbstractSlider* bar, int low, int high) {
  const QSignalBlocker quiet(bar);
  bar->setRange(low, high);
}

inline void SetBarPosition(QAbstractSlider* bar, int position) {
  const QSignalBlocker quiet(bar);
  // Inside an action the slider position is what Qt applies after it: set both.
  bar->setSliderPosition(position);
  bar->setValue(position);
}

}  // namespace kovrane::gui
