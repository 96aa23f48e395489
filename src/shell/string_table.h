// The string table: every text shown to the operator, loaded by number, so that a translated
// table changes the program's words without touching code.
//
// The table is compiled in from resources/strings.txt. A file of the same form in the program
// directory, "Kovrane.strings", or one named on the command line, overrides texts by number.
// Form: one entry a line, "ID<TAB>TEXT", ID from 0 to 65535; "#" starts a comment line; TEXT is
// UTF-8 with the escapes \n (line break), \t (tab) and \\ (backslash).
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/format.h"

namespace kovrane::shell {

inline constexpr const char* kTranslationFileName = "Kovrane.strings";

// Parses a table. Malformed lines are skipped and described in *problems ("line 12: ...");
// a number given twice keeps its first text. Returns the number of problems.
int ParseStringTable(std::string_view text, std::map<int, std::string>* entries,
                     std::vector<std::string>* problems);

// The text of string `id`, or an empty text when the table has none.
std::string LoadString(int id);
bool HasString(int id);
// The text of string `id` formatted with `args` (see FormatText).
std::string FormatString(int id, std::initializer_list<FormatArg> args);

// Merges the texts of a translated table file over the table. Returns 0, or 320 when the file
// cannot be read; malformed lines are described in *problems and skipped.
int LoadTranslation(const std::string& path, std::vector<std::string>* problems);
// Loads the program directory's translation when there is one; 0 when there is none.
int LoadTranslationIfPresent(const std::string& program_directory,
                             std::vector<std::string>* problems);
// Drops every translation: back to the compiled-in texts.
void ResetStringTable();

// The compiled-in table, as written in resources/strings.txt.
std::string_view BuiltInStringTable();

}  // namespace kovrane::shell
