// The console view a host installs through the export table: its C record of functions behind
// the console's ConsoleView. Kept in the library's core, whose names the shared library hides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kvx1com/console.h"
#include "kvx1com/kvx1com.h"

namespace kvx1com {

// The record as first published, up to show_message: what hosts built before it grew hand in.
inline constexpr std::int32_t kFirstConsoleViewSize =
    offsetof(Kvx1ConsoleView, choose_file_with);

// The host's record as far as `size` bytes of it go; the fields beyond are null.
std::unique_ptr<ConsoleView> MakeHostConsoleView(const Kvx1ConsoleView* view, std::size_t size);

}  // namespace kvx1com
