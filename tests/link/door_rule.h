// The door rule, checked on what the simulated board received: no motion request (a move or
// return-to-zero frame, a homing, a cycle start, the spindle switched on) while its door was
// open, nor sooner than the close delay after it was shut. A test opens and shuts the door
// through DoorRule, so that it knows when, and collects the board's requests as it goes, so that
// a sequence of any length is checked whole.
//
// The program learns of the door only by reading it: a door opened and shut again between two
// readings goes unseen, and no program could keep this rule for it. A test therefore changes the
// door only once the program has read it since the last change (door_read()).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <random>

#include "link/kvx3_wire.h"
#include "platform/scripted_ui_port.h"
#include "shell/string_table.h"
#include "sim/kvx3_simulator.h"

namespace kovrane::link {

inline bool IsMotionRequest(const std::vector<std::uint8_t>& request) {
  if (request.empty()) return false;
  switch (request[0]) {
    case kvx3::kFrameMove:
    case kvx3::kFrameReturnToZero:
    case kvx3::kCmdSearchHome:
    case kvx3::kCmdCycleStart:
      return true;
    case kvx3::kCmdSpindle:
      return request.size() > 1 && request[1] == 1;
    default:
      return false;
  }
}

class DoorRule {
 public:
  using Clock = std::chrono::steady_clock;

  // The board's door is shut when the rule starts watching it.
  DoorRule(sim::Kvx3Simulator& board, std::chrono::milliseconds delay)
      : board_(board), delay_(delay), seen_(board.requests_received()) {}

  // The rule's times are taken before the board's change (the earliest the program can see it),
  // the reading's after (a reading in between may still tell the old state).
  void Open() {
    if (open_) return;
    forbidden_.emplace_back(Clock::now(), Clock::time_point::max());
    Change(true);
  }
  void Close() {
    if (!open_) return;
    forbidden_.back().second = Clock::now() + delay_;
    Change(false);
  }
  bool open() const { return open_; }
  // The board was asked for its door since the last change (as of the last Collect).
  bool door_read() const { return door_read_; }

  // Takes the requests received since the last call. The board keeps its last 1000: call this
  // before that many more can have come, or the test fails.
  void Collect() {
    for (sim::TimedRequest& request : board_.timed_requests(seen_)) {
      if (request.number != seen_ + 1) {
        ADD_FAILURE() << "requests " << seen_ + 1 << " to " << request.number - 1
                      << " left the board's log before they were checked";
      }
      seen_ = request.number;
      if (request.bytes[0] == kvx3::kCmdDoor && request.received > last_change_) door_read_ = true;
      if (IsMotionRequest(request.bytes)) motions_.push_back(std::move(request));
    }
  }

  int motion_requests() const { return static_cast<int>(motions_.size()); }

  // One line per motion request that broke the rule; empty when it held.
  std::vector<std::string> Violations() {
    Collect();
    std::vector<std::string> lines;
    for (const sim::TimedRequest& motion : motions_) {
      for (const auto& [from, to] : forbidden_) {
        if (motion.received < from || motion.received >= to) continue;
        const auto ms = [](Clock::duration d) {
          return std::chrono::duration<double, std::milli>(d).count();
        };
        char line[160];
        const int length = std::snprintf(line, sizeof line,
                                          "request %lld (code 0x%02X) %.3f ms after the door opened",
                                          static_cast<long long>(motion.number), motion.bytes[0],
                                          ms(motion.received - from));
        std::string text(line, static_cast<std::size_t>(length));
        if (to == Clock::time_point::max()) {
          text += ", still open";
        } else {
          std::snprintf(line, sizeof line, ", %.3f ms after it shut",
                        ms(motion.received - (to - delay_)));
          text += line;
        }
        lines.push_back(text);
      }
    }
    return lines;
  }

 private:
  void Change(bool open) {
    board_.SetDoorOpen(open);
    open_ = open;
    last_change_ = Clock::now();
    door_read_ = false;
  }

  sim::Kvx3Simulator& board_;
  const std::chrono::milliseconds delay_;
  std::int64_t seen_;
  bool open_ = false;
  Clock::time_point last_change_;
  bool door_read_ = true;
  // From the opening to the close plus the delay: no motion request may arrive in between.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> forbidden_;
  std::vector<sim::TimedRequest> motions_;
};

// The scripted operator of the door rule: answers string 538 now and then with OK, shutting the
// door first, and otherwise with Cancel.
class DoorShuttingOperator : public platform::ScriptedUiPort {
 public:
  DoorShuttingOperator(DoorRule& rule, std::mt19937& random) : rule_(rule), random_(random) {}

  platform::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                      platform::MessageButtons buttons,
                                      platform::MessageIcon icon) override {
    if (text == shell::LoadString(538)) {
      const bool shut = random_() % 5 == 0;
      if (shut) rule_.Close();
      QueueAnswer(shut ? platform::MessageAnswer::kOk : platform::MessageAnswer::kCancel);
    }
    return ScriptedUiPort::ShowMessage(text, caption, buttons, icon);
  }

 private:
  DoorRule& rule_;
  std::mt19937& random_;
};

}  // namespace kovrane::link
