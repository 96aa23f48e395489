// The logic of the machine-settings dialog's file and save buttons: loading a ".qmp" file into
// the dialog's copy of the parameters, saving that copy to a file, making it the program's block
// and uploading it, and leaving the dialog. The window itself shows the copy's fields; it talks
// to the operator (file choosers, password, questions) through the UI port.
#pragma once

#include <string>

#include "config/machine_params.h"

namespace kovrane::app {

class MachineSettingsDialog {
 public:
  // `copy`: the parameters the dialog opens with (working units); `must_save`: the dialog was
  // opened with parameters that must be saved before leaving.
  MachineSettingsDialog(const config::MachineParams& copy, bool must_save);

  config::MachineParams& copy() { return copy_; }

  // 1496 "Load parameters from file". 0, -1 when cancelled, or the error (already shown).
  int LoadFromFile();
  // 1495 "Save parameters in file" (password first). 0, -1 refused or cancelled, or the error.
  int SaveToFile();
  // 1558 "Save parameters" (password first): the copy becomes the program's block, "PortCom"
  // and "AutoBaudRate" are written, and the block is uploaded. 0, -1, or the error.
  int SaveParameters(int port_com, bool baud_38400);
  // 1701 "Exit": true when the dialog may close.
  bool Exit();

  // What the dialog shows when it opens: the baud combo's second item ("38400"), "PortCom".
  bool Baud38400() const;
  int PortCom() const;

 private:
  config::MachineParams copy_;
  bool must_save_;
  bool loaded_not_saved_ = false;
};

}  // namespace kovrane::app
