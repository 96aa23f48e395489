// The text form of fault rules, as kvx3-sim and kovrane-cli take them on their command lines:
// KIND[=VALUE][@key=value,...], for example "nak=0x82@frame=100" or
// "silence@command=0x1d,p=0.01,seed=3".
#include <cstdint>
#include <limits>
#include <string>

#include "sim/kvx3_simulator.h"
#include "sim/option_parsing.h"

namespace kovrane::sim {
namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// In the order the message about an unknown kind lists them.
const RuleKind<FaultRule> kKinds[] = {
    {"nak", [](FaultRule* r) { r->kind = FaultKind::kNak; }, RuleValue::kOptional, 0, 255,
     [](FaultRule* r, std::int64_t v) { r->code = static_cast<std::uint8_t>(v); },
     "nak needs a code from 0 to 0xFF"},
    {"fault", [](FaultRule* r) { r->kind = FaultKind::kFaultReport; }, RuleValue::kRequired, 0,
     0xFFFF, [](FaultRule* r, std::int64_t v) { r->fault_word = static_cast<std::uint16_t>(v); },
     "fault needs a fault word from 0 to 0xFFFF"},
    {"silence", [](FaultRule* r) { r->kind = FaultKind::kSilence; }},
    {"broken", [](FaultRule* r) { r->kind = FaultKind::kBrokenReply; }, RuleValue::kOptional, 0,
     kIntMax, [](FaultRule* r, std::int64_t v) { r->keep_bytes = static_cast<int>(v); },
     "broken needs a number of bytes kept"},
    {"wrongsum", [](FaultRule* r) { r->kind = FaultKind::kWrongSum; }},
    {"stuckfull", [](FaultRule* r) { r->kind = FaultKind::kStuckFull; }},
    {"door", [](FaultRule* r) { r->kind = FaultKind::kDoorOpen; }},
    {"vanish", [](FaultRule* r) { r->kind = FaultKind::kVanish; }},
    {"refusepage",
     [](FaultRule* r) {
       r->kind = FaultKind::kRefusePage;
       r->code = 0x15;  // a NAK where the loader should have said 'p'
     },
     RuleValue::kOptional, 0, 255,
     [](FaultRule* r, std::int64_t v) { r->code = static_cast<std::uint8_t>(v); },
     "refusepage needs a byte from 0 to 0xFF"},
};

const RuleKey<FaultRule> kKeys[] = {
    {"command", 0, 255, [](FaultRule* r, std::int64_t v) { r->command = static_cast<int>(v); },
     "command must be a code from 0 to 0xFF"},
    {"frame", 1, kIntMax, [](FaultRule* r, std::int64_t v) { r->on_frame = static_cast<int>(v); },
     "frame must be a frame number from 1"},
    {"page", 0, 4, [](FaultRule* r, std::int64_t v) { r->page = static_cast<int>(v); },
     "page must be 0 (the header) to 4"},
};

}  // namespace

int ParseFaultRule(const std::string& text, FaultRule* rule, std::string* error) {
  return ParseRuleText(text, kKinds, kKeys, rule, error);
}

}  // namespace kovrane::sim
