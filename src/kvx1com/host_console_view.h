// The console view a host installs through the export table: its C record of functions behind
// the console's ConsoleView. Kept in the library's core, whose names the shared library hides.
#pragma once

#include <memory>

#include "kvx1com/console.h"
#include "kvx1com/kvx1com.h"

namespace kvx1com {

std::unique_ptr<ConsoleView> MakeHostConsoleView(const Kvx1ConsoleView& view);

}  // namespace kvx1com
