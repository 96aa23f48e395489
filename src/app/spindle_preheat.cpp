/*
 * Warms the spindle up on a worker thread, in steps of rising speed, until the steps are done or
 * warming_ is cleared. Start launches the worker, Run does the steps, and the worker then stops
 * the spindle and keeps the outcome in result_.
 */
#include "app/spindle_preheat.h"

#include <cerrno>

#include "config/machine_params.h"
#include "link/door_watch.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/clock.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"

namespace kovrane::app {
namespace {

constexpr int kPistonTries = 25;
// Shares of the maximum speed, one per hold time: with a maximum of 24000 the steps run at 4800,
// 9600, 14400, 19200 and 24000.
constexpr double kStepFractions[] = {0.2, 0.4, 0.6, 0.8, 1.0};

}  // namespace

SpindlePreheat::~SpindlePreheat() {
  // Cancelling first spares Join the wait for the remaining holds.
  Cancel();
  worker_.Join();
}

int SpindlePreheat::Start(const PreheatSteps& steps) {
  if (worker_.IsRunning()) return EBUSY;
  worker_.Join();
  warming_ = true;
  result_ = 0;
  return worker_.Start([this, steps](platform::WorkerThread&) {
    bool connected = false;
    const int error = Run(steps, &connected);
    // The spindle stops on every path, an error included.
    const int stopped = connected ? link::Imm_SpindleKVX1(false) : 0;
    // An error from the run takes precedence over one from the stop.
    result_ = error ? error : stopped;
    if (result_ != 0 && result_ != err::kCancelled) shell::TexteErreur(result_, true);
  });
}

int SpindlePreheat::Run(const PreheatSteps& steps, bool* connected) {
  double max_rpm = 0;
  {
    link::MachineGuard guard("SpindlePreheat");
    if (!guard.held()) return err::kCancelled;
    *connected = link::Session().connected;
    if (!*connected) return 0;
    max_rpm = link::Session().params.SpindleMaxRpm();
  }
  if (const int error = link::KVX1WaitPistonInside(kPistonTries)) return error;
  for (std::size_t step = 0; step < steps.hold_ms.size() && warming_; ++step) {
    if (const int error = link::KVX1SetSpindleSpeed(max_rpm * kStepFractions[step])) return error;
    if (step == 0) {
      // The door may have opened since the operator's gate: never start the spindle then.
      if (!link::Door().moves_allowed()) return err::kConditionsNotMet;
      if (const int error = link::Imm_SpindleKVX1(true)) return error;
    }
    // Sleeping in slices of check_ms lets a cancel end the hold early.
    const std::int64_t end = platform::TickMs() + steps.hold_ms[step];
    while (warming_ && platform::TickMs() < end) platform::SleepMs(steps.check_ms);
  }
  return 0;
}

}  // namespace kovrane::app
