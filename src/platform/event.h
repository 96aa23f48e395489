// Events in the manner of the program's door and run events: manual-reset events stay set until
// reset; automatic-reset events release one waiter and reset themselves. A thread may wait for
// one event or for the first of several.
//
// All events share one process-wide mutex and condition variable. The program holds a handful of
// events, so the broadcast costs nothing, and a wait for several events then needs no per-waiter
// bookkeeping to stay free of lost wake-ups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kovrane::platform {

inline constexpr std::int64_t kInfinite = -1;

enum class ResetMode { kManual, kAutomatic };

enum class WaitResult { kSignaled, kTimeout };

class Event {
 public:
  explicit Event(ResetMode mode, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // timeout_ms: kInfinite, or milliseconds from now (0 polls).
  WaitResult Wait(std::int64_t timeout_ms = kInfinite);

 private:
  friend WaitResult WaitForAny(std::initializer_list<Event*>, std::int64_t, std::size_t*);
  bool ConsumeLocked();  // caller holds the shared mutex

  const ResetMode mode_;
  bool set_;  // guarded by the shared event mutex
};

// Waits until one of `events` is set. On kSignaled, *index (when given) is the position of the
// event that released the wait; when several are set, the first in the list wins, and only that
// one is consumed if it resets automatically.
WaitResult WaitForAny(std::initializer_list<Event*> events, std::int64_t timeout_ms,
                      std::size_t* index = nullptr);

}  // namespace kovrane::platform
