/*
 * Lets the error catalogue ask the board for fault details: one stateless object forwards the
 * questions to the link's calls and to the current controller's piston input.
 */
#include "link/fault_source.h"

#include "link/controller.h"
#include "link/protocol.h"
#include "shell/error_text.h"

namespace kovrane::link {
namespace {

class LinkFaultSource : public shell::ControllerFaultSource {
 public:
  std::uint16_t FaultWord() override { return link::FaultWord(); }
  int PistonInput() override { return CurrentController().piston_input.load(); }
  int ReadInputWord(std::uint32_t* inputs) override { return Imm_InputsKVX1(inputs); }
  int ReadFpgaError(int* number) override { return Imm_FpgaErrorKVX1(number); }
};

}  // namespace

void InstallLinkFaultSource() {
  // Built once and kept until exit, so a repeated install passes the same address.
  static LinkFaultSource source;
  shell::SetControllerFaultSource(&source);
}

void SetPistonInput(int input) { CurrentController().piston_input.store(input); }

}  // namespace kovrane::link
