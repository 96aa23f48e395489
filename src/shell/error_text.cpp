#include "shell/error_text.h"

#include <atomic>
#include <cstdint>

#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/string_table.h"

namespace kovrane::shell {
namespace {

std::atomic<ControllerFaultSource*> g_fault_source{nullptr};

constexpr int kStringNo = 650;  // 650 "NO", 651 "YES": 650 + bit value
constexpr int kStringFirstFpgaError = 653;
constexpr int kStringLastFpgaError = 661;
constexpr int kStringUndefined = 545;
constexpr int kStringErrorNumber = 594;
constexpr int kStringCommunicationError = 605;
constexpr int kNoPistonInput = 255;
constexpr int kFirstInput = 6;

std::string YesNo(bool bit) { return LoadString(kStringNo + (bit ? 1 : 0)); }

// "YES" when the piston sensor reads the piston inside (active low), "NO" when it does not or
// none is configured, "Undefined." when the input cannot be read or is not a valid number.
std::string PistonText(ControllerFaultSource* source) {
  if (!source) return YesNo(false);
  const int input = source->PistonInput();
  if (input == kNoPistonInput) return YesNo(false);
  std::uint32_t inputs = 0;
  if (input < kFirstInput || input >= kFirstInput + 32 || source->ReadInputWord(&inputs) != 0) {
    return LoadString(kStringUndefined);
  }
  return YesNo(((inputs >> (input - kFirstInput)) & 1u) == 0);
}

// The FPGA error number is only asked for when the fault word reports an FPGA error.
std::string FpgaErrorText(ControllerFaultSource* source, bool fpga_fault) {
  int number = 0;
  if (fpga_fault && source && source->ReadFpgaError(&number) != 0) {
    return LoadString(kStringUndefined);
  }
  const int id = kStringFirstFpgaError + number;
  if (number < 0 || id > kStringLastFpgaError) return FormatString(kStringErrorNumber, {number});
  return LoadString(id);
}

std::string ControllerFaultText() {
  ControllerFaultSource* source = g_fault_source.load();
  const std::uint16_t word = source ? source->FaultWord() : 0;
  auto bit = [word](int n) { return ((word >> n) & 1u) != 0; };
  if (bit(7) && !bit(9)) return LoadString(kCatalogueBase + err::kControllerNotInitialised);

  return FormatString(kCatalogueBase + err::kControllerFault,
                      {YesNo(bit(0)),                       // door opened
                       YesNo(bit(1)), YesNo(bit(2)), YesNo(bit(3)), YesNo(bit(4)),
                       YesNo(bit(5)),                       // drivers 1 to 5
                       YesNo(bit(6)),                       // spindle
                       PistonText(source),                  // piston inside
                       YesNo(bit(8)),                       // abnormal position
                       YesNo(bit(9)),                       // FPGA error
                       FpgaErrorText(source, bit(9)),
                       YesNo(bit(10)),                      // beyond the machine travels
                       YesNo(bit(11)), YesNo(bit(12)),      // DSP program incompatibilities
                       YesNo(bit(13)),                      // restriction zone
                       YesNo(bit(14))});                    // tool changer not parked
}

std::string CatalogueText(int code) {
  const std::int64_t id = static_cast<std::int64_t>(kCatalogueBase) + code;
  if (id >= 0 && id <= INT32_MAX && HasString(static_cast<int>(id))) {
    return FormatText(LoadString(static_cast<int>(id)));
  }
  return FormatString(kStringErrorNumber, {code});
}

}  // namespace

ControllerFaultSource* SetControllerFaultSource(ControllerFaultSource* source) {
  return g_fault_source.exchange(source);
}

std::string TexteErreur(int code, bool show) {
  std::string text;
  if (code < 0) {
    text = FormatString(kStringCommunicationError, {code});
  } else if (code == err::kControllerFault) {
    text = ControllerFaultText();
  } else {
    text = CatalogueText(code);
  }
  if (show) {
    platform::Ui().ShowMessage(text, LoadString(kCatalogueBase), platform::MessageButtons::kOk,
                               platform::MessageIcon::kError);
  }
  return text;
}

}  // namespace kovrane::shell
