/*
 * Reads REGEDIT4 text into a RegistryData, edits and merges such sets, and writes them back as
 * text. ParseRegistryText splits the text into lines, tracks the current key and hands each value
 * line to ParseValueLine; a line it cannot understand is reported and skipped while the rest is
 * still read. Deletions are applied to the set being read and also recorded, so that Merge can
 * replay them on another set. FormatRegistryText writes keys and values, not the recorded
 * deletions, with escapes that ReadQuoted undoes.
 */
#include "config/registry_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace kovrane::config {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string starting at text[*i] == '"'; *i ends after the closing quote.
bool ReadQuoted(std::string_view text, std::size_t* i, std::string* out) {
  // On false *i is unchanged but *out may hold the part read so far.
  out->clear();
  for (std::size_t j = *i + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '"') {
      *i = j + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++j == text.size()) return false;
    switch (text[j]) {
      case '\\':
      case '"': out->push_back(text[j]); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'x': {
        // With j on the 'x', the bound on j + 2 covers both digit reads. A bad first digit makes
        // low -1 too, so one test refuses either: "\x1f" gives 1 * 16 + 15 = 31, "\x1" followed by
        // the closing quote fails.
        const int high = j + 2 < text.size() ? HexDigit(text[j + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[j + 2]) : -1;
        if (low < 0) return false;
        out->push_back(static_cast<char>(high * 16 + low));
        j += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Two digits are written because ReadQuoted takes exactly two. The unsigned byte keeps
        // values from 0x80 up, such as UTF-8 sequences, out of this branch, so they pass
        // unchanged.
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The '\r' is dropped at the end only, which lets files with CR LF line ends parse like those
  // with LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// One value line of the current key. False with *what set when it cannot be understood.
bool ParseValueLine(std::string_view line, const std::string& key, RegistryData* data,
                    std::string* what) {
  RegistryValue value;
  std::size_t i = 0;
  // Needs a non-empty line; ParseRegistryText skips empty ones before calling.
  if (line[0] == '@') {
    i = 1;  // the key's default value: kept under an empty name
  } else if (line[0] != '"') {
    *what = "a value name in double quotes was expected";
    return false;
  } else if (!ReadQuoted(line, &i, &value.name)) {
    *what = "value name without its closing quote";
    return false;
  }
  const std::string_view rest = Trim(line.substr(i));
  if (rest.empty() || rest[0] != '=') {
    *what = "\"=\" missing after the value name";
    return false;
  }
  const std::string_view data_text = Trim(rest.substr(1));
  // An unquoted "-" deletes the value. If a later line sets it again, the new value survives a
  // Merge, which replays deletions before it sets anything.
  if (data_text == "-") {
    data->Remove(key, value.name);
    data->removed_values.emplace_back(key, value.name);
    return true;
  }
  if (!data_text.empty() && data_text[0] == '"') {
    std::size_t j = 0;
    if (!ReadQuoted(data_text, &j, &value.text) || !Trim(data_text.substr(j)).empty()) {
      *what = "badly quoted text";
      return false;
    }
    value.kind = RegistryValue::Kind::kString;
  } else if (data_text.substr(0, 6) == "dword:") {
    const std::string_view digits = data_text.substr(6);
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value.dword, 16);
    // The end test refuses trailing characters: for "1g" from_chars succeeds on the "1" but stops
    // short of the end. "1f" passes and gives 31.
    if (digits.empty() || digits.size() > 8 || error != std::errc() ||
        end != digits.data() + digits.size()) {
      *what = "bad dword (eight hexadecimal digits expected)";
      return false;
    }
    value.kind = RegistryValue::Kind::kDword;
  } else if (data_text.substr(0, 3) == "hex") {
    // Hex data is not decoded: its text, prefix included, is kept and FormatRegistryText writes it
    // back as it stands.
    value.kind = RegistryValue::Kind::kOther;
    value.text = std::string(data_text);
  } else {
    *what = "unknown kind of value";
    return false;
  }
  data->Set(key, std::move(value));
  return true;
}

}  // namespace

bool EqualNames(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal is given no end for b. The unsigned char
  // parameters matter too: std::tolower is undefined for negative values other than EOF.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The pointer goes into keys_, so adding or removing a key can invalidate it.
RegistryKey* RegistryData::FindKey(std::string_view key) {
  for (RegistryKey& candidate : keys_) {
    if (EqualNames(candidate.path, key)) return &candidate;
  }
  return nullptr;
}

const RegistryValue* RegistryData::Find(std::string_view key, std::string_view name) const {
  for (const RegistryKey& candidate : keys_) {
    if (!EqualNames(candidate.path, key)) continue;
    for (const RegistryValue& value : candidate.values) {
      if (EqualNames(value.name, name)) return &value;
    }
    // AddKey never adds a path twice, whatever its case, so no later key can hold the value.
    return nullptr;
  }
  return nullptr;
}

void RegistryData::AddKey(std::string_view key) {
  if (!FindKey(key)) keys_.push_back(RegistryKey{std::string(key), {}});
}

void RegistryData::Set(std::string_view key, RegistryValue value) {
  // The key is added before the lookup: FindKey then cannot return null, and its pointer is taken
  // after any reallocation by push_back.
  AddKey(key);
  RegistryKey* found = FindKey(key);
  for (RegistryValue& existing : found->values) {
    if (EqualNames(existing.name, value.name)) {
      value.name = existing.name;  // the first spelling stays
      existing = std::move(value);
      return;
    }
  }
  found->values.push_back(std::move(value));
}

void RegistryData::Remove(std::string_view key, std::string_view name) {
  RegistryKey* found = FindKey(key);
  if (!found) return;
  auto& values = found->values;
  values.erase(std::remove_if(values.begin(), values.end(),
                              [&](const RegistryValue& v) { return EqualNames(v.name, name); }),
               values.end());
}

void RegistryData::RemoveKey(std::string_view key) {
  // A key goes with the keys below it, as in the registry.
  keys_.erase(std::remove_if(keys_.begin(), keys_.end(),
                             [&](const RegistryKey& k) {
                               // The backslash test stops a mere common prefix from matching:
                               // removing "A\B" takes "A\B\C" along but leaves "A\BC".
                               return EqualNames(k.path, key) ||
                                      (k.path.size() > key.size() && k.path[key.size()] == '\\' &&
                                       EqualNames(std::string_view(k.path).substr(0, key.size()),
                                                  key));
                             }),
              keys_.end());
}

void RegistryData::Merge(const RegistryData& other) {
  // Deletions go first, so a file that deletes a key and then defines it again replaces the old
  // contents instead of losing the new ones.
  for (const std::string& key : other.removed_keys) RemoveKey(key);
  for (const auto& [key, name] : other.removed_values) Remove(key, name);
  for (const RegistryKey& key : other.keys_) {
    AddKey(key.path);
    for (const RegistryValue& value : key.values) Set(key.path, value);
  }
}

bool ParseRegistryText(std::string_view text, RegistryData* data,
                       std::vector<ParseProblem>* problems) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  if (text.substr(0, kHeader.size()) != kHeader) return false;
  if (text.find('\0') != std::string_view::npos) return false;

  // Everything is read into a local set, so *data is untouched when the header or NUL check
  // returns false.
  RegistryData read;
  std::string key;
  bool key_removed = false;
  int line_number = 0;
  std::size_t start = 0;
  auto report = [&](std::string what) {
    if (problems) problems->push_back({line_number, std::move(what)});
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    // Measured on the raw line, before trimming, so blanks and a final '\r' count.
    const bool too_long = end - start > kMaxRegistryLineBytes;
    start = end + 1;
    ++line_number;
    // The first line is the header already checked above.
    if (line_number == 1 || line.empty() || line[0] == ';') continue;
    if (too_long) {
      report("line longer than " + std::to_string(kMaxRegistryLineBytes) + " bytes");
      if (line[0] == '[') key.clear();  // its values belong to no key we know
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3) {
        report("key without its closing bracket");
        key.clear();
        continue;
      }
      key_removed = line[1] == '-';
      // Cuts off the brackets and the deletion mark: "[A\B]" takes 5 - 2 = 3 characters from 1,
      // "[-A\B]" takes 6 - 3 = 3 from 2, both giving "A\B".
      key = std::string(line.substr(key_removed ? 2 : 1, line.size() - (key_removed ? 3 : 2)));
      if (key_removed) {
        read.RemoveKey(key);
        read.removed_keys.push_back(key);
      } else {
        read.AddKey(key);
      }
      continue;
    }
    // The key is empty before the first key line and after a malformed one, so values there are
    // reported rather than filed under the previous key.
    if (key.empty() || key_removed) {
      report("value outside any key");
      continue;
    }
    std::string what;
    if (!ParseValueLine(line, key, &read, &what)) report(what);
  }
  *data = std::move(read);
  return true;
}

std::string FormatRegistryText(const RegistryData& data) {
  std::string out(kHeader);
  out += "\n";
  for (const RegistryKey& key : data.keys()) {
    out += "\n[" + key.path + "]\n";
    for (const RegistryValue& value : key.values) {
      // The empty name stands for the key's default value, which ParseValueLine reads back from
      // "@".
      out += value.name.empty() ? "@" : Quoted(value.name);
      out += "=";
      switch (value.kind) {
        case RegistryValue::Kind::kString: out += Quoted(value.text); break;
        case RegistryValue::Kind::kOther: out += value.text; break;
        case RegistryValue::Kind::kDword: {
          char digits[16];
          // Padded to eight digits: 31 becomes "dword:0000001f", 14 characters that fit the buffer
          // with their terminator.
          std::snprintf(digits, sizeof digits, "dword:%08x", value.dword);
          out += digits;
          break;
        }
      }
      out += "\n";
    }
  }
  return out;
}

// Unlike the parser, which skips an overlong line, this refuses the whole text. Lengths exclude
// the '\n', and a line of exactly kMaxRegistryLineBytes passes, as it does in ParseRegistryText.
bool WithinRegistryLimits(std::string_view text) {
  if (text.size() > kMaxRegistryFileBytes) return false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxRegistryLineBytes) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace kovrane::config
