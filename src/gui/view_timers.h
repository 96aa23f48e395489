// The timers a window's logic asks for by its own numbers (StartTimer(id, period)), kept as the
// Qt timers of the window: a window implements its view's timer calls and its timerEvent with
// one of these.
#pragma once

#include <QObject>
#include <map>

namespace kovrane::gui {

class ViewTimers {
 public:
  explicit ViewTimers(QObject& owner) : owner_(owner) {}

  void Start(int id, int period_ms) {
    Stop(id);
    timers_[id] = owner_.startTimer(period_ms);
  }
  void Stop(int id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) return;
    owner_.killTimer(found->second);
    timers_.erase(found);
  }
  void StopAll() {
    for (const auto& [id, qt_id] : timers_) owner_.killTimer(qt_id);
    timers_.clear();
  }
  // The logic's number of the Qt timer `qt_id`, or -1 when it is none of these.
  int IdOf(int qt_id) const {
    for (const auto& [id, timer] : timers_) {
      if (timer == qt_id) return id;
    }
    return -1;
  }

 private:
  QObject& owner_;
  std::map<int, int> timers_;  // the logic's number -> Qt's
};

}  // namespace kovrane::gui
