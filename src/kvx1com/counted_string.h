// Counted byte strings as the plain export family passes them: the handle points at the first
// byte, the length sits as a 32-bit unsigned integer in the four bytes before it, and a NUL
// follows the last byte so that a host may also read the text as a C string. Hosts allocate and
// free them through the library's exports, so one allocator owns every block.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvx1com {

// A new string holding `length` bytes from `bytes` (zeros when `bytes` is null); nullptr when
// memory runs out or the length does not fit.
char* AllocCountedString(const char* bytes, std::size_t length);
void FreeCountedString(char* text);  // nullptr allowed
std::size_t CountedStringLength(const char* text);  // 0 for nullptr
// The bytes of a handle's string; empty for a null handle or string.
std::string CountedStringText(char* const* handle);
// An output argument: frees the string *handle holds and stores a new one with `text`.
void ReplaceCountedString(char** handle, std::string_view text);

}  // namespace kvx1com
