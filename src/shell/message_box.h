// Message boxes of the program, captioned with its title as the framework captions them.
#pragma once

#include <string>

#include "platform/ui_port.h"

namespace kovrane::shell {

inline constexpr int kStringApplicationTitle = 57344;

// Shows `text` through the UI port with the application's title; returns the operator's answer.
platform::MessageAnswer MessageBox(const std::string& text,
                                   platform::MessageButtons buttons = platform::MessageButtons::kOk,
                                   platform::MessageIcon icon = platform::MessageIcon::kWarning);

}  // namespace kovrane::shell
