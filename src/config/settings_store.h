// The settings store: the stand-in for the current user's registry, kept as a REGEDIT4 text
// file (config/registry_file.h).
//
// Every read sees the latest write, from this process at once and from another process too: a
// read looks at the file's identity (device, inode, size, change time) and parses it again only
// when that changed, so an unchanged store costs one stat(). Every write takes an exclusive lock
// on a companion lock file, reads the current file, changes it, and replaces it atomically
// (temporary file, fsync, rename), so a writer killed at any moment leaves either the old or the
// new file, and two processes writing different values lose neither. Each write also moves the
// file's modification time strictly forward, so that two versions never look the same. A writer
// waits a few seconds at most for the lock, then reports the store busy; a store that is there
// but cannot be read at that moment is never rewritten from nothing.
//
// Lines that cannot be read are reported once and ignored: the other values stay in force, a
// copy of the file is kept as "<file>.damaged", and the next write leaves those lines out. A file
// with nothing usable in it (no REGEDIT4 header, a NUL byte, too large, no readable line) is
// moved aside as "<file>.damaged", reported once, and the program goes on with the defaults.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/registry_file.h"

namespace kovrane::config {

inline constexpr const char* kSettingsFileVariable = "KOVRANE_SETTINGS";

// $KOVRANE_SETTINGS, else $XDG_CONFIG_HOME/kovrane/registry.reg (~/.config when unset).
std::string SettingsFilePath();

// Where reports of a damaged store go (default: standard error).
void SetSettingsProblemReporter(std::function<void(const std::string&)> reporter);

// Reads one value as stored now; false when absent.
bool ReadStoredValue(std::string_view key, std::string_view name, RegistryValue* value);
// Writes one value. Returns 0, 221 when the file cannot be created or the stored one cannot be
// read, 223 when writing it fails, 227 when another writer has held the store's lock too long (a
// process suspended while writing), or 228 when the file or a line of it would pass the bounds
// of config/registry_file.h (nothing is written).
int WriteStoredValue(std::string_view key, RegistryValue value);
// Merges `data` into the store in one write (same codes).
int MergeIntoStore(const RegistryData& data);
// The whole store as it is now.
RegistryData StoreSnapshot();

// Imports a REGEDIT4 file into the store: its keys and values are merged over the stored ones.
// Lines that cannot be read are described in *problems ("line N: ...") and skipped. Returns 0,
// 236 when the file does not exist, 221 when it cannot be read, 228 when it is too large, 222 when
// it is no REGEDIT4 text, or the store's write error.
int ImportRegistryFile(const std::string& path, std::vector<std::string>* problems);
// Writes the whole store to `path` as a REGEDIT4 file. Returns 0, 221 or 223.
int ExportRegistryFile(const std::string& path);

// Forgets what this process cached, as a restart would (tests).
void ForgetStoreCache();

}  // namespace kovrane::config
