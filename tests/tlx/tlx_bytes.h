// Building TLX fixtures byte by byte in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace kovrane::tlx::testing {

using Bytes = std::vector<std::uint8_t>;

// A float as the format stores it (4 bytes, little-endian).
inline Bytes F32(float value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace kovrane::tlx::testing
