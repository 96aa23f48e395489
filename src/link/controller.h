// The program's relation with one KVX3 board as one object: the serial port, the state of the
// line (the immediate buffer, the last reply, the mode, fault and output words, the restriction
// mask), the session, the two locks, the frame lists, and what the machine operations and the
// run keep between calls. Nothing of it lives anywhere else.
//
// The operations keep the names the program has always used (`KVX1...` for operations on the
// KVX3 board — the prefix is historical and has nothing to do with the KVX1COM library —,
// `Imm_...KVX1` for immediate commands, `Session()`, `LinkLock()`, `MachineLock()`): they are
// thin facades over the current controller. The program has one; a test installs a fresh one
// for its own scope with ScopedController instead of resetting pieces of state by hand.
//
// Locks: machine_lock guards the session and every sequence of commands; link_lock guards the
// port and the line state, around each exchange. A thread that needs both takes machine_lock
// first. The door watch's thread takes link_lock alone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/com.h"
#include "link/door_watch.h"
#include "link/machine_ops.h"
#include "link/protocol.h"
#include "link/session.h"
#include "platform/reentrant_lock.h"

namespace kovrane::link {

// State a library above this one keeps per controller (the run's information and its list
// builder): it derives from this and the controller owns it.
struct ControllerExtension {
  virtual ~ControllerExtension() = default;
};

class Controller {
 public:
  Controller() = default;
  ~Controller();  // closes the port if it is open
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The serial port (under link_lock).
  struct Port {
    int fd = -1;
    std::uint8_t accumulator[kComAccumulatorSize] = {};
    int count = 0;  // bytes gathered in the accumulator
  };
  // What the line remembers between exchanges (under link_lock).
  struct Line {
    ImmediateBuffer immediate;
    std::uint8_t reply[kReplyBufferSize] = {};
    std::uint16_t fault_word = 0;
    std::uint8_t mode = kvx3::kModeIdle;
    int ident_length = kvx3::kIdentShortLength;
    std::uint16_t output_word = 0;
    std::uint8_t zone_mask = 255;
    std::vector<std::uint16_t> trace;
  };
  // The last values of KVX1GetAxisPosition (under machine_lock).
  struct AxisPosition {
    double machine = 0, stored = 0, new_origin = 0;
  };

  std::mutex device_paths_mutex;  // guards device_paths (set from options, read when opening)
  std::map<int, std::string> device_paths;  // port number -> device

  platform::ReentrantLock link_lock;
  Port port;
  Line line;
  FrameList program_list;
  FrameList positioning_list;

  platform::ReentrantLock machine_lock;
  std::atomic<std::int64_t> machine_lock_bound_ms{kMachineLockBoundMs};
  std::mutex fatal_exit_mutex;  // guards fatal_exit
  std::function<void(int)> fatal_exit;  // how the program ends when machine_lock cannot be had
  SessionState session;
  AxisPosition last_axis_position;

  std::mutex box_mutex;  // guards box
  MachiningBox box;

  std::atomic<int> piston_input{255};  // the input the fault report tests, 255: none

  // The run library's state, made once on its first use (run_state_view is set once it is).
  std::once_flag run_state_made;
  std::unique_ptr<ControllerExtension> run_state;
  std::atomic<ControllerExtension*> run_state_view{nullptr};

  DoorWatch door;  // its thread reads through the port: the destructor stops it first
};

namespace detail {
// The controller the facades act on; null until the program's controller is first used.
inline std::atomic<Controller*> current_controller{nullptr};
Controller& InstallProgramController();
}  // namespace detail

// The controller the facades act on: the program's one, or a test's. Inline: the frame-list
// builders call it for every segment of a program.
inline Controller& CurrentController() {
  Controller* current = detail::current_controller.load(std::memory_order_acquire);
  return current ? *current : detail::InstallProgramController();
}

// Installs a fresh controller for the scope, then puts the previous one back. For tests; the
// program keeps its one controller for its whole life.
class ScopedController {
 public:
  ScopedController();
  ~ScopedController();
  ScopedController(const ScopedController&) = delete;
  ScopedController& operator=(const ScopedController&) = delete;
  Controller& controller() { return controller_; }

 private:
  Controller controller_;
  Controller* previous_;
};

}  // namespace kovrane::link
