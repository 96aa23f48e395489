/*
 * Writes text to standard error as given, adding no newline; the environment is checked once, at
 * first use.
 */
#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>

namespace kovrane::platform {

bool TraceEnabled() {
  static const bool enabled = std::getenv("KOVRANE_TRACE") != nullptr;
  return enabled;
}

void Trace(const std::string& text) {
  if (TraceEnabled()) std::fputs(text.c_str(), stderr);
}

}  // namespace kovrane::platform
