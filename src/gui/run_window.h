// A plain machining window: the run's progress with Suspend and Stop, a suspended run resumed or
// stopped on the operator's answer. It serves the main window's Start machining until the full
// machining and simulation control dialog takes its place.
#pragma once

#include "run/run_loop.h"

class QWidget;

namespace kovrane::gui {

// Runs `job` modally to its end; returns the run's error (0 when it went to its end or was
// stopped by the operator after a suspension), or an errno value when it could not start.
int RunMachiningWindow(QWidget* parent, const run::RunJob& job);

}  // namespace kovrane::gui
