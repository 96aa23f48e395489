// `kovrane-cli link ident|mode|pos|inputs|door`: one immediate command and its decoded reply,
// for technicians checking a board or a cable.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/controller.h"
#include "link/com.h"
#include "link/protocol.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"

namespace kovrane::cli {
namespace {

// Sends one query to the board and prints the decoded reply. RunLinkCommand settles the usage
// questions first, looks the query's name up in kQueries, opens the line, calls the query's
// function and closes the line whatever came back. The query functions print their own results and
// return 0 or an error code, which RunLinkCommand turns into text on stderr and a failed exit.
// Multi-byte fields arrive low byte first, and Word joins two bytes that way: 0x34, 0x12 reads as
// 0x1234.
std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

int Ident() {
  bool unprogrammed = false;
  if (const int error = link::Imm_IdentKVX1(&unprogrammed)) return error;
  if (unprogrammed) {
    std::printf("Identification: A (bootloader only)\n");
    return 0;
  }
  std::uint8_t block[12] = {};
  int length = 0;
  if (const int error = link::Imm_ReadIdentKVX1(block, &length)) return error;
  std::printf("Identification: %c (%d bytes)\n", length == 12 ? 'C' : 'B', length);
  std::printf("Board type: %u\n", Word(block));
  std::printf("Second word: %u\n", Word(block + 2));
  const std::uint16_t dsp = Word(block + 4);
  // Bits 10 and 11 must both be set before the low ten bits count as a version: 0x0C05 prints
  // version 5, while 0x0405 prints "none" with the raw word.
  if ((dsp & 0x0C00) == 0x0C00) {
    std::printf("DSP version: %u\n", dsp & 0x03FF);
  } else {
    std::printf("DSP version: none (word 0x%04X)\n", dsp);
  }
  if (length == 12) {
    // The upper half is widened before the shift, since shifting a value of 0x8000 or more left by
    // 16 would not fit a signed int.
    const std::uint32_t fpga = Word(block + 8) | static_cast<std::uint32_t>(Word(block + 10)) << 16;
    std::printf("FPGA version: %u\nBoard code: %u\n", fpga & 0x03FF, (fpga >> 10) & 3);
    std::printf("Motor drivers: X %u, Y %u, Z %u, A %u, C %u\n", (fpga >> 12) & 15,
                (fpga >> 16) & 15, (fpga >> 20) & 15, (fpga >> 24) & 15, (fpga >> 28) & 15);
  }
  return 0;
}

std::string ModeName(std::uint8_t mode) {
  if (mode == 0) return "idle";
  // Once 0x10 is set, the low four bits are not looked at. 0xB0 gives axis 1, fine range; 0x30
  // gives axis 1, coarse range.
  if (mode & 0x10) {
    return "handwheel on axis " + std::to_string((mode >> 5) & 3) +
           ((mode & 0x80) ? ", fine range" : ", coarse range");
  }
  std::string name;
  const char* bits[] = {"run", "hold", "abort", "end"};
  for (int bit = 0; bit < 4; ++bit) {
    if (mode & (1 << bit)) name += (name.empty() ? "" : ", ") + std::string(bits[bit]);
  }
  return name.empty() ? "unknown" : name;
}

int Mode() {
  std::uint8_t mode = 0;
  if (const int error = link::Imm_ReadModeKVX1(&mode)) return error;
  std::printf("Mode: %u (%s)\n", mode, ModeName(mode).c_str());
  return 0;
}

int Positions() {
  std::array<std::int32_t, 5> pulses = {};
  if (const int error = link::Imm_PosKVX1(&pulses)) return error;
  const char axes[] = "XYZAC";
  for (int axis = 0; axis < 5; ++axis) std::printf("%c %d\n", axes[axis], pulses[axis]);
  return 0;
}

int Inputs() {
  std::uint32_t word = 0;
  if (const int error = link::Imm_InputsKVX1(&word)) return error;
  std::string active;
  for (int bit = 0; bit < 32; ++bit) {
    // A cleared bit means active, and bit 0 is input 6: 0xFFFFFFFE lists only input 6.
    if (!(word & (1u << bit))) active += " " + std::to_string(bit + 6);
  }
  std::printf("Inputs: 0x%08X\nActive:%s\n", word, active.empty() ? " none" : active.c_str());
  return 0;
}

int Door() {
  std::uint8_t door = 0;
  const int result = link::Imm_DoorKVX1(&door);
  // A controller fault does not fail this query: the door state is still printed, followed by the
  // fault's text, and the exit code stays that of success.
  if (result != 0 && result != err::kControllerFault) return result;
  std::printf("Door: %s (%u)\n", door ? "open" : "shut", door);
  if (result == err::kControllerFault) {
    std::printf("%s\n", shell::TexteErreur(err::kControllerFault).c_str());
  }
  return 0;
}

struct Query {
  const char* name;
  int (*run)();
};

constexpr Query kQueries[] = {
    {"ident", Ident}, {"mode", Mode}, {"pos", Positions}, {"inputs", Inputs}, {"door", Door},
};

}  // namespace

int RunLinkCommand(Arguments& arguments) {
  const Command& command = *FindCommand("link");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 1) return UsageError(command, "expected one query");
  const Query* query = nullptr;
  for (const Query& candidate : kQueries) {
    if (positionals[0] == candidate.name) query = &candidate;
  }
  if (!query) return UsageError(command, "unknown query " + positionals[0]);
  if (Controller().device.empty() && !Controller().simulated) {
    return UsageError(command, "no controller: give --device PATH or --sim");
  }

  int result = OpenControllerLine();
  if (result == 0) result = query->run();
  // Reached after a failed opening too, so the close does not depend on how far the command got.
  link::ComClose();
  if (result) {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(result).c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kovrane::cli
