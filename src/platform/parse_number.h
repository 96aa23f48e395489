// Reading a number the operator or a test typed: the whole text must be the number, decimal
// or hexadecimal after "0x", with an optional sign, and it must lie in the caller's range. One
// strict rule everywhere, so that a typo fails loudly instead of meaning something else.
#pragma once

#include <cstdint>
#include <string_view>

namespace kovrane::platform {

// False (and *value left alone) on anything else or when the number is outside [min, max].
bool ParseInteger(std::string_view text, std::int64_t min, std::int64_t max,
                  std::int64_t* value);
// A decimal number ("12", "-0.5", "1e3"), blanks around it allowed (edits pad their numbers):
// false on anything else, and on a value that is not finite.
bool ParseReal(std::string_view text, double* value);

}  // namespace kovrane::platform
