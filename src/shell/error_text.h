// The operator's text of an error code, and its message box.
//
// Codes, named in shell/error_codes.h: 0 success; positive codes are catalogue entries whose text
// is string 30000 + code; negative codes are failures on the line to the controller. Code 285,
// the controller's fault report, is presented from the controller's fault word, which the
// controller link supplies through ControllerFaultSource; the catalogue itself does not link
// against the link.
#pragma once

#include <cstdint>
#include <string>

namespace kovrane::shell {

inline constexpr int kCatalogueBase = 30000;  // string 30000 is the caption "Error"

// What error 285 needs to know of the controller.
class ControllerFaultSource {
 public:
  virtual ~ControllerFaultSource() = default;
  // The fault word kept from the controller's last fault report.
  virtual std::uint16_t FaultWord() = 0;
  // The configured piston-sensor input number (6 and up), 255 when none is configured.
  virtual int PistonInput() = 0;
  // One input query: the 32-bit input word (input n is bit n - 6, active low). Error code.
  virtual int ReadInputWord(std::uint32_t* inputs) = 0;
  // The controller's FPGA error number. Error code.
  virtual int ReadFpgaError(int* number) = 0;
};

// Installs the source (not owned; nullptr: none, which reads as a fault word of 0) and returns
// the previous one.
ControllerFaultSource* SetControllerFaultSource(ControllerFaultSource* source);

// The text of `code`; with `show`, also shown in a modal message box with the error icon and an
// OK button, returning once the operator has closed it. Never fails.
std::string TexteErreur(int code, bool show = false);

}  // namespace kovrane::shell
