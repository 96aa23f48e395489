// The machining control dialog's logic without a window: it starts the run loop's worker,
// passes the operator's requests to it (stop, suspend, resume, feed override, spindle speed,
// Z offset), answers its tool-change requests, and follows its progress to the end of the run.
// kovrane-cli and the tests drive a run through it.
//
// Created on the thread that serves its messages (Wait() runs there). A tool change runs on its
// own thread while the worker is parked: through the ToolChanger given, or, by default, by
// asking the operator through the UI port to put the tool in by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_queue.h"
#include "platform/thread.h"
#include "run/run_loop.h"

namespace kovrane::run {

class ToolChanger {
 public:
  virtual ~ToolChanger() = default;
  // Puts `tool` in the spindle; 0 or an error code (the run then stops).
  virtual int ChangeTool(int tool, int spindle_speed) = 0;
};

// What the owner shows while a run goes on.
struct RunProgress {
  int frame_count = 0;
  int frames_sent = 0;      // the send index
  int frames_done = 0;      // sent and no longer pending in the board
  int executing_order = 0;  // the file command the board executes
  int pass_number = 1;
  int pass_count = 1;
  double elapsed_s = 0;
  double remaining_s = 0;
  double feed_mm_s = 0;  // of the last move, under the override
  int percent = 0;       // executing frame / frame count
};

class RunOwner : public RunHost {
 public:
  enum class Outcome { kEnded, kSuspended };

  RunOwner();
  ~RunOwner() override;  // stops a worker still running and waits for it
  RunOwner(const RunOwner&) = delete;
  RunOwner& operator=(const RunOwner&) = delete;

  // Without one, tool changes ask the operator (the UI port) to change the tool by hand.
  void SetToolChanger(ToolChanger* changer) { tool_changer_ = changer; }

  // Starts the worker on the loaded program list (passCount from the machining-mode settings).
  // Returns 0, or an errno value when the thread cannot start.
  int Start(const RunJob& job);
  // After Outcome::kSuspended: the worker goes on where it stopped (Resume) or ends the run
  // (Abandon); Wait() again either way.
  void Resume();
  void Abandon();

  // Requests, as the dialog's buttons make them.
  void RequestStop();
  void RequestSuspend();
  void SetOverridePercent(int percent);  // kept within 1 to 100
  void SetSpindleSpeed(int rpm);
  void NudgeZ(bool up);  // +0.01 / -0.01 mm

  // Serves the messages until the run ends or the worker has suspended itself; calls `tick`
  // every tick_ms meanwhile (progress display, a console's Ctrl-C).
  Outcome Wait(const std::function<void()>& tick = {}, int tick_ms = 200);

  RunProgress Progress() const;
  int result() const;     // the run's error (0 on success)
  bool running() const;   // the worker exists and has not ended
  int tool_changes() const { return tool_changes_; }

  // RunHost
  platform::MessageQueue& OwnerQueue() override { return queue_; }
  bool HomingCheck(bool automatic) override;
  int DepositTool() override;

 private:
  std::int64_t Handle(const platform::WindowMessage& message);
  void RunToolChange(int tool, int spindle_speed);

  platform::MessageQueue queue_;
  platform::WorkerThread worker_;
  platform::WorkerThread tool_change_thread_;
  RunJob job_;
  ToolChanger* tool_changer_ = nullptr;
  bool ended_ = false;
  bool suspended_ = false;
  int tool_changes_ = 0;
};

}  // namespace kovrane::run
