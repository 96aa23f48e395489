#include "link/controller.h"

#include <unistd.h>

namespace kovrane::link {
namespace {

Controller& ProgramController() {
  static Controller controller;
  return controller;
}

std::atomic<Controller*> g_current{nullptr};  // null: the program's controller

}  // namespace

Controller::~Controller() {
  if (port.fd >= 0) close(port.fd);
}

Controller& CurrentController() {
  Controller* current = g_current.load(std::memory_order_acquire);
  return current ? *current : ProgramController();
}

ScopedController::ScopedController() : previous_(g_current.exchange(&controller_)) {}

ScopedController::~ScopedController() { g_current.store(previous_); }

}  // namespace kovrane::link
