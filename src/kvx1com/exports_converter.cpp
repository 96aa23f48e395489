// The exports of the TLX conversion: vq_TlxRead, vq_Precomp and vq_TlxReadDbg, which take only
// the address of the program, and their N forms, which take its length too. The forms without
// a length first find where the program stops (ProgramExtent) and then run exactly as the N
// forms on that many bytes, so that both families share one bounded walk.
#include <cstddef>
#include <cstdint>

#include "kvx1com/converter.h"
#include "kvx1com/kvx1com.h"

namespace {

std::int32_t Arg(const std::int32_t* value) { return value != nullptr ? *value : 0; }

bool StopAtToolChange(const std::int32_t* flag) { return Arg(flag) != 0; }

std::size_t Length(const std::uint8_t* data, const std::int32_t* length) {
  const std::int32_t bytes = Arg(length);
  return data != nullptr && bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

std::size_t Extent(const std::uint8_t* data, const std::int32_t* stop_at_tool_change) {
  return data != nullptr ? kvx1com::ProgramExtent(data, StopAtToolChange(stop_at_tool_change))
                         : 0;
}

}  // namespace

extern "C" {

int32_t vq_TlxRead(const uint8_t* data, const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::ConvertTlx(data, Extent(data, stop_at_tool_change),
                             StopAtToolChange(stop_at_tool_change));
}

int32_t vq_Precomp(const uint8_t* data, const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::PrecompileTlx(data, Extent(data, stop_at_tool_change),
                                StopAtToolChange(stop_at_tool_change));
}

int32_t vq_TlxReadDbg(const uint8_t* data, const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::DumpTlx(data, Extent(data, stop_at_tool_change),
                          StopAtToolChange(stop_at_tool_change));
}

int32_t vq_TlxReadN(const uint8_t* data, const int32_t* length,
                    const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::ConvertTlx(data, Length(data, length), StopAtToolChange(stop_at_tool_change));
}

int32_t vq_PrecompN(const uint8_t* data, const int32_t* length,
                    const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::PrecompileTlx(data, Length(data, length),
                                StopAtToolChange(stop_at_tool_change));
}

int32_t vq_TlxReadDbgN(const uint8_t* data, const int32_t* length,
                       const int32_t* stop_at_tool_change) noexcept {
  return kvx1com::DumpTlx(data, Length(data, length), StopAtToolChange(stop_at_tool_change));
}

}  // extern "C"
