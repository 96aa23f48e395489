// The owner of a run: it starts the run loop's worker, passes the operator's requests to it
// (stop, suspend, resume, feed override, spindle speed, Z offset), answers its tool-change
// requests, and follows its progress to the end of the run. The machining control dialog
// (CContSimul) drives a run through it; kovrane-cli and the tests use it alone.
//
// Created on the thread that serves its messages (Wait(), or a GUI loop dispatching OwnerQueue()).
// A tool change runs on its own thread while the worker is parked (threadChangementOutil); its
// end, on the owner's thread, resumes the worker. The owner outlives the dialog of a suspended
// run, so that opening the dialog again resumes the same worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/message_queue.h"
#include "platform/thread.h"
#include "run/run_loop.h"
#include "run/simulation_controls.h"
#include "run/tool_change.h"

namespace kovrane::run {

// What the owner tells the dialog over it, on the owner's thread.
struct RunOwnerEvents {
  std::function<void()> start_run;                // WM_USER + 105 came round
  std::function<void(bool changing)> tool_change;  // the worker parked for a change / resumes
  std::function<void(bool suspended)> run_ended;   // WM_USER + 109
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

  // The automatic changer, used while it is active ("Actif"); otherwise, and without one, the
  // operator changes the tool by hand.
  void SetToolChanger(ToolChanger* changer) { tool_change_hooks_.changer = changer; }
  void SetToolChangeHooks(const ToolChangeHooks& hooks) { tool_change_hooks_ = hooks; }
  const ToolChangeHooks& tool_change_hooks() const { return tool_change_hooks_; }
  void SetEvents(RunOwnerEvents events) { events_ = std::move(events); }
  // The simulation of machining and simulation mode; not owned.
  void SetSimulation(SimulationControls* simulation) { simulation_ = simulation; }
  // Posts WM_USER + 105 to the owner's queue: events.start_run handles it.
  void PostStartRun();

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
  bool suspended() const { return suspended_; }  // the worker suspended itself; Resume() goes on
  int tool_changes() const { return tool_changes_; }

  // RunHost
  platform::MessageQueue& OwnerQueue() override { return queue_; }
  bool HomingCheck(bool automatic) override;
  int DepositTool() override;
  void ResetSimulation() override;
  bool SimulationRunning() override;
  int SimulatedOrder() override;
  void StartSimulation(int target_order) override;

 private:
  std::int64_t Handle(const platform::WindowMessage& message);
  void RequestToolChange(int tool, int spindle_speed);
  void EndToolChange();

  platform::MessageQueue queue_;
  platform::WorkerThread worker_;
  platform::WorkerThread tool_change_thread_;
  RunJob job_;
  ToolChangeHooks tool_change_hooks_;
  ToolChangeRequest tool_change_;  // the change under way
  RunOwnerEvents events_;
  SimulationControls* simulation_ = nullptr;
  bool ended_ = false;
  bool suspended_ = false;
  int tool_changes_ = 0;
};

}  // namespace kovrane::run
