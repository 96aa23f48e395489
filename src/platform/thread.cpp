/*
 * Runs a body on its own thread and lets another thread pause it at points the body chooses.
 * Suspend raises a request, SuspendPoint sees it and parks, and Resume clears the request and
 * wakes it. Three flags under one mutex carry this exchange, and one condition variable announces
 * changes in both directions.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace kovrane::platform {

bool RequestCurrentThreadPriority(ThreadPriority priority) {
  // Real-time scheduling could starve the user interface, so priorities map to nice values of
  // the calling thread; lowering the nice value needs a privilege we may not have.
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::kNormal: return true;
    case ThreadPriority::kAboveNormal: nice_value = -5; break;
    case ThreadPriority::kHighest: nice_value = -10; break;
    case ThreadPriority::kTimeCritical: nice_value = -15; break;
  }
  // Linux keeps a nice value for each thread, so passing the thread's id leaves the others
  // unchanged.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, nice_value) == 0;
}

WorkerThread::~WorkerThread() {
  // A parked worker would never finish, so it is released before the join.
  Resume();
  Join();
}

int WorkerThread::Start(std::function<void(WorkerThread&)> body, ThreadPriority priority) {
  {
    std::lock_guard lock(mutex_);
    if (running_) return EBUSY;
  }
  // A finished thread stays joinable, and assigning over a joinable std::thread ends the process.
  Join();  // a previous, finished run
  {
    std::lock_guard lock(mutex_);
    // Set before the thread exists, so a Suspend right after Start waits for the worker instead of
    // taking it for finished.
    running_ = true;
    suspend_requested_ = false;
    parked_ = false;
  }
  try {
    thread_ = std::thread([this, body = std::move(body), priority] {
      RequestCurrentThreadPriority(priority);
      body(*this);
      {
        std::lock_guard lock(mutex_);
        running_ = false;
      }
      changed_.notify_all();
    });
  } catch (const std::system_error& error) {
    std::lock_guard lock(mutex_);
    running_ = false;
    return error.code().value() ? error.code().value() : EAGAIN;
  }
  return 0;
}

void WorkerThread::SuspendPoint() {
  std::unique_lock lock(mutex_);
  if (!suspend_requested_) return;
  parked_ = true;
  changed_.notify_all();
  // If Suspend is called again before the worker wakes, the condition fails and parked_ stays
  // true, so that Suspend's answer still holds.
  changed_.wait(lock, [this] { return !suspend_requested_; });
  parked_ = false;
}

bool WorkerThread::Suspend(std::int64_t timeout_ms) {
  std::unique_lock lock(mutex_);
  suspend_requested_ = true;
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                           [this] { return parked_ || !running_; });
}

void WorkerThread::Resume() {
  {
    std::lock_guard lock(mutex_);
    suspend_requested_ = false;
  }
  changed_.notify_all();
}

bool WorkerThread::IsParked() const {
  std::lock_guard lock(mutex_);
  return parked_;
}

bool WorkerThread::IsRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void WorkerThread::Join() {
  // A thread that joined itself would wait forever, so a call from the worker does nothing.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace kovrane::platform
