// What the operator's text of error 285 needs to know, read from the board: the fault word the
// link kept, the piston-sensor input in the input word, and the FPGA error number.
#pragma once

namespace kovrane::link {

// Installs the board as the error catalogue's source of fault details (idempotent).
void InstallLinkFaultSource();

// The configured piston-sensor input (6 and up; 255 when the machine has none). The machine
// parameters set it when they are loaded.
void SetPistonInput(int input);

}  // namespace kovrane::link
