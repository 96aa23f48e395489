/*
 * Closes a controller's port at its end and chooses the one the facades reach: the program's, made
 * on first need, or a scoped one.
 */
#include "link/controller.h"

#include <unistd.h>

namespace kovrane::link {

Controller::~Controller() {
  door.Stop();  // its thread reads through the port
  if (port.fd >= 0) close(port.fd);
}

namespace detail {

Controller& InstallProgramController() {
  static Controller program;
  Controller* none = nullptr;
  // Replaces only null: a controller already installed stays, and the load below returns it.
  current_controller.compare_exchange_strong(none, &program);
  return *current_controller.load(std::memory_order_acquire);
}

}  // namespace detail

ScopedController::ScopedController() : previous_(detail::current_controller.exchange(&controller_)) {}

ScopedController::~ScopedController() { detail::current_controller.store(previous_); }

}  // namespace kovrane::link
