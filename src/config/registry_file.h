// The settings as a REGEDIT4 text: keys in brackets, then their values, one a line:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\marvolt\Pellarin\Kovrane\Settings]
//   "ModeMetrique"=dword:00000001
//   "LastMachiningFilePath"="/home/op/part.tlx"
//
// It is both the store's own file and the form of the defaults file imported at start-up
// ("regconf"). Key and value names compare without regard to case, as the registry's do, and
// keep the case they were first written with. Value kinds other than strings and dwords are kept
// as written so that importing and exporting never loses them.
//
// Quoted names and texts escape "\\" and "\"" as regedit does. A text may hold any byte (a
// Linux file name may hold a line break), so control bytes are written "\n", "\r", "\t" or
// "\xHH" (two hexadecimal digits), escapes older files never hold; other bytes, non-UTF-8 ones
// included, are written as they are. On reading, a raw control byte inside quotes is kept as it
// is (older writers stored them so); only a NUL byte makes a file no text at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovrane::config {

struct RegistryValue {
  enum class Kind { kString, kDword, kOther };
  std::string name;
  Kind kind = Kind::kString;
  std::string text;         // kString: the text; kOther: what follows "=" as written
  std::uint32_t dword = 0;  // kDword
};

struct RegistryKey {
  std::string path;  // "HKEY_CURRENT_USER\Software\..."
  std::vector<RegistryValue> values;
};

class RegistryData {
 public:
  const RegistryValue* Find(std::string_view key, std::string_view name) const;
  void AddKey(std::string_view key);
  void Set(std::string_view key, RegistryValue value);
  void Remove(std::string_view key, std::string_view name);
  void RemoveKey(std::string_view key);
  // Every key and value of `other` over ours (deletions included).
  void Merge(const RegistryData& other);

  const std::vector<RegistryKey>& keys() const { return keys_; }
  bool empty() const { return keys_.empty(); }

  // Deletions read from a file ("[-KEY]" and "NAME"=-), applied by Merge.
  std::vector<std::string> removed_keys;
  std::vector<std::pair<std::string, std::string>> removed_values;

 private:
  RegistryKey* FindKey(std::string_view key);
  std::vector<RegistryKey> keys_;  // in file order
};

// Beyond these a file is refused whole and a line is unreadable: no setting comes near them, and
// a file read whole must not grow without bound (/dev/zero).
inline constexpr std::size_t kMaxRegistryFileBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxRegistryLineBytes = 64 * 1024;

struct ParseProblem {
  int line = 0;
  std::string what;
};

// Parses a REGEDIT4 text. Lines that cannot be understood (or longer than kMaxRegistryLineBytes)
// are described in *problems and skipped. Returns false when the text is no REGEDIT4 text at all
// (no header, or a NUL byte), in which case nothing is read.
bool ParseRegistryText(std::string_view text, RegistryData* data,
                       std::vector<ParseProblem>* problems);

// The text of `data`, ending with a line end; ParseRegistryText reads it back unchanged.
std::string FormatRegistryText(const RegistryData& data);
// Whether ParseRegistryText would read `text` whole: within both size limits.
bool WithinRegistryLimits(std::string_view text);

bool EqualNames(std::string_view a, std::string_view b);

}  // namespace kovrane::config
