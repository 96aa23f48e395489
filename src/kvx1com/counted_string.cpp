// The block of a counted string: [length: uint32][bytes][NUL], the handle pointing at the bytes.
#include "kvx1com/counted_string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kvx1com {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

// Valid only for a pointer that AllocCountedString returned, since the subtraction must land on
// the start of the malloc block.
char* BlockOf(char* text) { return text - kPrefixBytes; }

}  // namespace

char* AllocCountedString(const char* bytes, std::size_t length) {
  // Prefix, text and NUL together stay within 32 bits, so the sum below cannot wrap even with a
  // 32-bit size_t; the longest accepted length is 4294967290.
  if (length > std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - 1) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefixBytes + length + 1));
  if (block == nullptr) return nullptr;
  const auto stored = static_cast<std::uint32_t>(length);
  std::memcpy(block, &stored, kPrefixBytes);
  char* text = block + kPrefixBytes;
  if (bytes != nullptr) {
    std::memcpy(text, bytes, length);
  } else {
    std::memset(text, 0, length);
  }
  text[length] = '\0';
  return text;
}

void FreeCountedString(char* text) {
  if (text != nullptr) std::free(BlockOf(text));
}

std::size_t CountedStringLength(const char* text) {
  if (text == nullptr) return 0;
  std::uint32_t length = 0;
  std::memcpy(&length, text - kPrefixBytes, kPrefixBytes);
  return length;
}

std::string CountedStringText(char* const* handle) {
  if (handle == nullptr || *handle == nullptr) return {};
  // The length comes from the prefix, not from a search for NUL, so zero bytes inside the text
  // survive.
  return std::string(*handle, CountedStringLength(*handle));
}

void ReplaceCountedString(char** handle, std::string_view text) {
  if (handle == nullptr) return;
  // The old block is gone before the new one is filled, so `text` must not point into it. If the
  // allocation fails, the handle becomes null and reads back as empty.
  FreeCountedString(*handle);
  *handle = AllocCountedString(text.data(), text.size());
}

}  // namespace kvx1com
