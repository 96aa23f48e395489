// `kovrane-cli lang check FILE`: reads a language file of the tool-management dialog as the
// dialog would and prints its entries, one "IDENTIFIER<TAB>TEXT" a line, then how many
// identifiers it counted; a file the dialog would refuse gives "FILE: line N: what" and exit 1.
#include <cstdio>

#include "cli/cli.h"
#include "config/rc_langue.h"

namespace kovrane::cli {

int RunLangCommand(Arguments& arguments) {
  const Command& command = *FindCommand("lang");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.size() != 2 || positionals[0] != "check") {
    return UsageError(command, "expected check FILE");
  }
  const std::string& path = positionals[1];
  const config::LanguageFile file = config::ReadLanguageFile(path);
  if (file.error != 0) {
    std::fprintf(stderr, "kovrane-cli: %s: %s\n", path.c_str(),
                 config::DescribeLanguageError(file.error, file.line).c_str());
    return kExitFailed;
  }
  for (const config::LanguageEntry& entry : file.entries) {
    std::printf("%s\t%s\n", entry.identifier.c_str(), entry.text.c_str());
  }
  std::printf("%d identifiers\n", file.identifiers_counted);
  return kExitOk;
}

}  // namespace kovrane::cli
