/*
 * Moves one copy of the machine parameters between the dialog, a file and the running session. The
 * copy stays in working units: loading converts what it read, and saving converts a scratch block
 * to controller units, so a value the conversion refuses stops the save with the copy untouched.
 * Loading sets loaded_not_saved_, either way of saving clears it, and SaveParameters also clears
 * must_save_; Exit decides from these two flags.
 */
#include "app/machine_settings.h"

#include "config/password.h"
#include "config/settings.h"
#include "link/session.h"
#include "platform/program_dir.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/error_text.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::app {
namespace {

constexpr int kStringLeaveUnsaved = 172;
constexpr int kStringMustSave = 176;

platform::FileRequest QmpRequest(const std::string& title, bool with_all_files) {
  platform::FileRequest request;
  request.title = title;
  request.initial_path = platform::ProgramDirectory();
  request.filters.push_back({"Param machine (*.qmp)", {"*.qmp"}});
  if (with_all_files) request.filters.push_back({"Tous les fichiers (*.*)", {"*.*"}});
  request.default_extension = "qmp";
  return request;
}

// A dot in a directory name does not count as an extension: "/work/v1.2/mill" becomes
// "/work/v1.2/mill.qmp", while "mill.txt" stays as it is.
std::string WithExtension(std::string path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".qmp";
  return path;
}

// Passes the error through so callers can return it directly; zero and negative results, such as a
// cancel, stay silent.
int Shown(int error) {
  if (error > 0) shell::TexteErreur(error, true);
  return error;
}

}  // namespace

MachineSettingsDialog::MachineSettingsDialog(const config::MachineParams& copy, bool must_save)
    : copy_(copy), must_save_(must_save) {}

int MachineSettingsDialog::LoadFromFile() {
  std::string path;
  if (!platform::Ui().ChooseFileToOpen(QmpRequest("", true), &path)) return err::kCancelled;
  config::MachineParams read;
  if (const int error = config::ReadParameterFile(WithExtension(path), false, &read)) {
    return Shown(error);
  }
  config::ToWorkingUnits(&read);  // the file's checksum is not checked: it only fills fields
  copy_ = read;
  loaded_not_saved_ = true;
  return 0;
}

int MachineSettingsDialog::SaveToFile() {
  if (!config::AskSettingsPassword()) return err::kCancelled;
  std::string path;
  if (!platform::Ui().ChooseFileToSave(QmpRequest("Choix du fichier à sauvegarder", false),
                                       &path)) {
    return err::kCancelled;
  }
  config::MachineParams block = copy_;
  if (const int error = config::ToControllerUnits(&block)) return Shown(error);
  // The checksum is set after the conversion, on the values that go into the file.
  block.SetChecksum();
  if (const int error = config::WriteParameterFile(WithExtension(path), false, block)) {
    return Shown(error);
  }
  loaded_not_saved_ = false;
  return 0;
}

int MachineSettingsDialog::SaveParameters(int port_com, bool baud_38400) {
  if (!config::AskSettingsPassword()) return err::kCancelled;
  // Checked before anything changes: a refused value leaves the program's block as it was.
  config::MachineParams check = copy_;
  if (const int error = config::ToControllerUnits(&check)) return Shown(error);
  // The session receives the copy in working units; the converted block served as a test and is
  // dropped.
  link::SetSessionParameters(copy_);
  config::WriteInt(config::settings::kPortCom, port_com);
  config::WriteInt(config::settings::kAutoBaudRate, baud_38400 ? 38400 : 19200);
  loaded_not_saved_ = false;
  must_save_ = false;
  // The upload comes last, with the session block and the port settings already in place, and its
  // error does not undo them.
  return Shown(link::KVX1SendParameters());
}

bool MachineSettingsDialog::Exit() {
  if (loaded_not_saved_) {
    return shell::MessageBox(shell::LoadString(kStringLeaveUnsaved),
                             platform::MessageButtons::kYesNo,
                             platform::MessageIcon::kQuestion) == platform::MessageAnswer::kYes;
  }
  if (must_save_) {
    shell::MessageBox(shell::LoadString(kStringMustSave));
    return false;
  }
  return true;
}

// A stored rate other than 38400 reads as the combo's first item; SaveParameters writes 38400 or
// 19200.
bool MachineSettingsDialog::Baud38400() const {
  return config::ReadInt(config::settings::kAutoBaudRate) == 38400;
}

int MachineSettingsDialog::PortCom() const { return config::ReadInt(config::settings::kPortCom); }

}  // namespace kovrane::app
