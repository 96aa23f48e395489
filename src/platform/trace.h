// Trace lines for the developer: what the program would write to a debugger's output. They go
// to standard error when the environment variable KOVRANE_TRACE is set, nowhere otherwise.
#pragma once

#include <string>

namespace kovrane::platform {

bool TraceEnabled();
void Trace(const std::string& text);

}  // namespace kovrane::platform
