// Worker threads with a priority request and cooperative suspension.
//
// The program suspends its machining worker during a tool change. Suspending a thread at an
// arbitrary instruction could leave a lock or the serial line half used, so suspension here is
// cooperative: the worker calls SuspendPoint() at safe places, and Suspend() returns only once
// the worker has parked there (or has finished), so the caller knows the worker holds nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kovrane::platform {

// Requested priorities; raised where the OS allows it, silently kept at normal otherwise.
enum class ThreadPriority { kNormal, kAboveNormal, kHighest, kTimeCritical };

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();  // joins
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `body` on a new thread. Returns 0, or an errno value when the thread cannot be
  // created or one is still running.
  int Start(std::function<void(WorkerThread&)> body,
            ThreadPriority priority = ThreadPriority::kNormal);

  // Called by the worker at safe places: parks while a suspension is requested.
  void SuspendPoint();

  // Asks the worker to park and waits until it has parked or finished, at most timeout_ms.
  // True when the worker is parked or finished; false on time-out (the request stays pending).
  bool Suspend(std::int64_t timeout_ms);
  void Resume();

  bool IsParked() const;
  bool IsRunning() const;
  void Join();

 private:
  std::thread thread_;
  mutable std::mutex mutex_;  // guards the three flags below
  std::condition_variable changed_;
  bool suspend_requested_ = false;
  bool parked_ = false;
  bool running_ = false;
};

// Applies a priority to the calling thread; returns true when the OS granted it.
bool RequestCurrentThreadPriority(ThreadPriority priority);

}  // namespace kovrane::platform
