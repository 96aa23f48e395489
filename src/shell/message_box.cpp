/*
 * Forwards each message box to the UI port, looking up the caption at every call so translations
 * apply.
 */
#include "shell/message_box.h"

#include "shell/string_table.h"

namespace kovrane::shell {

platform::MessageAnswer MessageBox(const std::string& text, platform::MessageButtons buttons,
                                   platform::MessageIcon icon) {
  return platform::Ui().ShowMessage(text, LoadString(kStringApplicationTitle), buttons, icon);
}

}  // namespace kovrane::shell
