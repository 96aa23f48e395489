// The machining run loop: the worker thread ExecCommande that streams the program list to the
// board's frame buffer, keeps that buffer between starving and overflowing, starts and pauses
// the board, does the steps that need the PC (spindle speed changes, tool changes, returns to
// zero, the approach before the first move), obeys the operator's requests, runs the passes of
// a duplicated or repeated job, waits for the machine's start button between jobs in automatic
// mode, and writes the machining report at the end.
//
// The worker talks to its owner (the machining control dialog, or the headless owner of
// kovrane-cli and the tests) through RunHost: the owner's message queue receives the tool-change
// request (sent), the end of the run or the worker's own suspension (posted) and the refresh of
// the simulation display (sent); the owner's requests come back through the run control block.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/message_queue.h"
#include "platform/thread.h"

namespace kovrane::run {

// Messages to the owner's queue.
inline constexpr std::uint32_t kMsgToolChange = platform::kWmUser + 104;  // sent
// The owner's own: start or resume the worker, the end of a tool change (posted).
inline constexpr std::uint32_t kMsgStartRun = platform::kWmUser + 105;
inline constexpr std::uint32_t kMsgToolChangeEnded = platform::kWmUser + 108;
inline constexpr std::uint32_t kMsgRunEnded = platform::kWmUser + 109;    // posted
inline constexpr std::uint32_t kMsgSimulationRefresh = platform::kWmUser + 110;  // sent
// Thread message to the worker: leave the automatic start/stop mode.
inline constexpr std::uint32_t kMsgLeaveAutomatic = platform::kWmUser + 151;

// The run's error that ends it without a message to the operator.
inline constexpr int kQuietEnd = -100;

enum class RunMode { kMachining, kMachiningAndSimulation };

// Shared between the worker and its owner. Fields the owner sets are requests; the worker clears
// them once it has acted. Each is a single word read and written whole.
struct RunControl {
  std::atomic<bool> runActive{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> suspendRequested{false};
  std::atomic<bool> stopSimulationRequested{false};
  std::atomic<bool> restartPending{false};
  std::atomic<bool> resumed{false};
  std::atomic<bool> approachPending{false};
  std::atomic<bool> sendCurrentFrame{true};
  std::atomic<bool> sendingEnabled{true};
  // After a suspension: the operator gave the job up; the resumed worker ends the run.
  std::atomic<bool> abandonRequested{false};
  std::atomic<int> passNumber{1};
  std::atomic<int> passCount{1};
  std::atomic<float> overrideRequest{0};  // 0.01 to 1; 0 = none
  std::atomic<float> zOffsetRequest{0};   // mm; 0 = none
  std::atomic<int> spindleSpeedRequest{-1};
  std::atomic<bool> spindleSpeedPending{false};
  std::atomic<int> currentSpindleSpeed{0};
  std::atomic<int> currentTool{0};
  std::atomic<float> currentOverride{1.0f};  // the ratio the board runs at
  std::atomic<std::uint16_t> lastFeedWord{0};  // of the last move frame (mm/s x 64)
  std::atomic<double> elapsed_s{0};
  std::atomic<double> remaining_s{0};
  std::atomic<int> lastError{0};         // the error the last run ended with
  std::atomic<bool> passFinished{false};  // the last pass went to its end
};

// What the run is: the mode and what the loading of the file found.
struct RunJob {
  RunMode mode = RunMode::kMachining;
  double pass_estimate_s = 0;  // estimated time of one pass
  int first_spindle_speed = 0;  // rev/min; 0: the file names none
  int first_tool = 0;           // 0: the file names none
  // The loaded file's tool table: false when `tool` is not in it (the run then stops), else its
  // name for the operator's messages and whether its frames are machined. Unset, every tool is
  // machined and named by number only.
  std::function<bool(int tool, std::string* name, bool* machined)> find_tool;
};

// The owner of the worker: the machining control dialog's logic.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // The owner's queue: kMsgToolChange and kMsgSimulationRefresh are sent to it, kMsgRunEnded
  // posted.
  virtual platform::MessageQueue& OwnerQueue() = 0;
  // The main view's homing check: false refuses the run (369).
  virtual bool HomingCheck(bool automatic) = 0;
  // Puts the spindle's tool down in the changer at the end of a run (tool change to tool 0).
  virtual int DepositTool() = 0;
  // The simulation that accompanies machining (machining and simulation mode only).
  virtual void ResetSimulation() {}
  virtual bool SimulationRunning() { return false; }
  virtual int SimulatedOrder() { return 0; }  // order number the simulation has drawn up to
  virtual void StartSimulation(int target_order) { (void)target_order; }
};

// The worker's body: the whole run, from its start to its report (and, after a suspension,
// from its resumption). `self` is the thread it runs on, so that it can suspend itself.
void ExecCommande(RunHost& host, const RunJob& job, platform::WorkerThread& self);

// Posts a thread message to the running worker (kMsgLeaveAutomatic); false when none runs.
bool PostToWorker(std::uint32_t message);

}  // namespace kovrane::run
