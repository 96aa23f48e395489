// `kovrane-cli settings ...`: the settings store for administrators: read, write and list
// values by section and name, import and export REGEDIT4 files, and set the settings password
// (stored hashed; it is never printed).
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/cli.h"
#include "config/password.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/ui_port.h"
#include "shell/error_text.h"

namespace kovrane::cli {
namespace {

using config::Setting;
using config::SettingKind;

// "PreferenceKVX3/Com" is accepted for "PreferenceKVX3\Com": backslashes are a pain in shells.
std::string Section(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Identified by address, not by name, so the test works only on a reference to the descriptor
// itself. A copied Setting would not match, and Shown would then print its stored text.
bool IsPassword(const Setting& setting) { return &setting == &config::settings::kMotDePasse; }

// The value as stored, or nothing.
bool Stored(const Setting& setting, int index, config::RegistryValue* value) {
  return config::ReadStoredValue(config::SectionKey(setting), config::ValueName(setting, index),
                                 value);
}

std::string Shown(const Setting& setting, const config::RegistryValue& value) {
  // Tested before the kind, so a stored password is masked whatever type it was saved as. An empty
  // one prints as empty, so the two can be told apart.
  if (IsPassword(setting)) return value.text.empty() ? "" : "(hidden)";
  switch (value.kind) {
    // Printed as signed: a stored 4294967295 comes out as -1.
    case config::RegistryValue::Kind::kDword: return std::to_string(static_cast<int>(value.dword));
    case config::RegistryValue::Kind::kString: return value.text;
    case config::RegistryValue::Kind::kOther: return value.text;
  }
  return "";
}

std::string DefaultShown(const Setting& setting) {
  if (setting.caller_default) return "(no value: the program supplies its default)";
  if (IsPassword(setting)) return "(hidden) (default)";
  return std::string(setting.fallback) + " (default)";
}

void PrintSetting(const Setting& setting, int index, bool family_member) {
  // When no single member is meant, a family prints under its raw pattern, "%i" included; the
  // index still goes to Stored below.
  const std::string name = family_member ? config::ValueName(setting, index)
                                         : std::string(setting.name);
  config::RegistryValue value;
  const bool stored = Stored(setting, index, &value);
  std::printf("%.*s\\%s = %s\n", static_cast<int>(setting.section.size()), setting.section.data(),
              name.c_str(), stored ? Shown(setting, value).c_str() : DefaultShown(setting).c_str());
}

// On null, *status holds the result of UsageError and callers must return it; it is not written
// otherwise. On success *index goes on to Stored or ValueName to form the value's real name.
const Setting* Lookup(const Command& command, const std::string& section, const std::string& name,
                      int* index, int* status) {
  const Setting* setting = config::FindSetting(Section(section), name, index);
  if (!setting) *status = UsageError(command, "no setting " + Section(section) + "\\" + name);
  return setting;
}

int Get(const Command& command, const std::vector<std::string>& words) {
  if (words.size() != 3) return UsageError(command, "get needs SECTION VALUE");
  int index = 0, status = 0;
  const Setting* setting = Lookup(command, words[1], words[2], &index, &status);
  if (!setting) return status;
  config::RegistryValue value;
  // A value that is not stored is no error: its default is printed and the exit status is still
  // success.
  if (Stored(*setting, index, &value)) {
    std::printf("%s\n", Shown(*setting, value).c_str());
  } else {
    std::printf("%s\n", DefaultShown(*setting).c_str());
  }
  return kExitOk;
}

int Set(const Command& command, const std::vector<std::string>& words) {
  if (words.size() != 4) return UsageError(command, "set needs SECTION VALUE TEXT");
  int index = 0, status = 0;
  const Setting* setting = Lookup(command, words[1], words[2], &index, &status);
  if (!setting) return status;
  // Refused here because this path would write the text as typed, while the password has to go
  // through SetSettingsPassword to be stored hashed.
  if (IsPassword(*setting)) {
    return UsageError(command, "the password is set with \"settings set-password\"");
  }
  config::RegistryValue value;
  value.name = config::ValueName(*setting, index);
  switch (setting->kind) {
    case SettingKind::kInt: {
      std::int64_t number = 0;
      // The range spans both the signed and the unsigned readings of a 32-bit value. The cast
      // below wraps negatives, so -1 and 4294967295 both store 0xFFFFFFFF, and Shown prints either
      // as -1.
      if (!ParseInteger(words[3], INT32_MIN, UINT32_MAX, &number)) {
        return UsageError(command, "an integer is expected, not " + words[3]);
      }
      value.kind = config::RegistryValue::Kind::kDword;
      value.dword = static_cast<std::uint32_t>(number);
      break;
    }
    case SettingKind::kReal:
      // The text is parsed and formatted again, so what is stored is FormatReal's spelling rather
      // than the user's. Neither this case nor kText touches value.kind; both rely on its initial
      // value.
      value.text = config::FormatReal(config::ParseDecimalText(words[3]));
      break;
    case SettingKind::kText:
      value.text = words[3];
      break;
  }
  if (const int error = config::WriteStoredValue(config::SectionKey(*setting), value)) {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(error).c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int List(const Command& command, const std::vector<std::string>& words) {
  if (words.size() > 2) return UsageError(command, "list takes at most a SECTION");
  const std::string section = words.size() == 2 ? Section(words[1]) : "";
  // Used only to find which members of a family exist. PrintSetting reads each value from the
  // store again.
  const config::RegistryData stored = config::StoreSnapshot();
  for (const Setting* setting : config::settings::kAll) {
    // No section given means no filter. A section that matches nothing prints nothing and still
    // ends in success.
    if (!section.empty() && !config::EqualNames(setting->section, section)) continue;
    if (setting->name.find("%i") == std::string_view::npos) {
      PrintSetting(*setting, 0, false);
      continue;
    }
    bool any = false;  // a family: its stored members, else its default once
    for (const config::RegistryKey& key : stored.keys()) {
      if (!config::EqualNames(key.path, config::SectionKey(*setting))) continue;
      for (const config::RegistryValue& value : key.values) {
        int index = 0;
        // Maps the concrete value name back to a setting and its index. Comparing the pointer
        // drops values in the same key that belong to another setting or to none.
        if (config::FindSetting(setting->section, value.name, &index) == setting) {
          PrintSetting(*setting, index, true);
          any = true;
        }
      }
    }
    if (!any) PrintSetting(*setting, 0, false);
  }
  return kExitOk;
}

int Import(const Command& command, const std::vector<std::string>& words) {
  if (words.size() != 2) return UsageError(command, "import needs FILE");
  std::vector<std::string> problems;
  const int error = config::ImportRegistryFile(words[1], &problems);
  // Printed before the error is looked at, so problems collected ahead of a failure are still
  // shown. Skipped entries alone do not change the exit status.
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "kovrane-cli: %s: %s (skipped)\n", words[1].c_str(), problem.c_str());
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", shell::TexteErreur(error).c_str(), words[1].c_str());
    return kExitFailed;
  }
  return kExitOk;
}

int Export(const Command& command, const std::vector<std::string>& words) {
  if (words.size() != 2) return UsageError(command, "export needs FILE");
  if (const int error = config::ExportRegistryFile(words[1])) {
    std::fprintf(stderr, "%s: %s\n", shell::TexteErreur(error).c_str(), words[1].c_str());
    return kExitFailed;
  }
  return kExitOk;
}

// The new password from standard input (--stdin, for installers) or typed twice on the terminal;
// never from the command line, where other users could read it.
int SetPassword(const Command& command, const std::vector<std::string>& words, bool from_stdin) {
  if (words.size() != 1) return UsageError(command, "set-password takes no argument");
  std::string password;
  if (from_stdin) {
    // getline also fails when it reads no characters at end of input, so that case is let through
    // and an empty input becomes an empty password. A last line without a newline is accepted too;
    // other read failures stop here with nothing changed.
    if (!std::getline(std::cin, password) && !std::cin.eof()) return kExitFailed;
  } else {
    std::string again;
    if (!platform::Ui().AskPassword("New settings password:", &password) ||
        !platform::Ui().AskPassword("The same again:", &again)) {
      return UsageError(command, "no terminal to type the password on (use --stdin)");
    }
    if (password != again) {
      std::fprintf(stderr, "kovrane-cli: the two passwords differ; nothing changed\n");
      return kExitFailed;
    }
  }
  if (const int error = config::SetSettingsPassword(password)) {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(error).c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// Passes the whole word list, action included, to one handler, whose result becomes the exit
// status; the handlers' word counts therefore include the action. The name "settings" must stay in
// the command table, since FindCommand's result is dereferenced directly.
int RunSettingsCommand(Arguments& arguments) {
  const Command& command = *FindCommand("settings");
  const bool from_stdin = arguments.TakeFlag("--stdin");
  std::vector<std::string> words;
  if (!arguments.Positionals(&words)) return UsageError(command, arguments.error());
  if (words.empty()) return UsageError(command, "what to do is missing");
  const std::string& action = words[0];
  if (action == "get") return Get(command, words);
  if (action == "set") return Set(command, words);
  if (action == "list") return List(command, words);
  if (action == "import") return Import(command, words);
  if (action == "export") return Export(command, words);
  if (action == "set-password") return SetPassword(command, words, from_stdin);
  return UsageError(command, "unknown action " + action);
}

}  // namespace kovrane::cli
