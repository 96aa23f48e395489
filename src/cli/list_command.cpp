// `kovrane-cli list IN.tlx [OUT.txt]`: the text listing of a TLX program, by default into the
// program directory's "TlxTexte.txt" as loading writes it. Prints the listing's path; on an
// error the listing still holds what was listed and its error trailer.
#include <cstdio>
#include <vector>

#include "cli/cli.h"
#include "files/tlx_listing.h"
#include "files/whole_file.h"
#include "platform/program_dir.h"
#include "shell/error_text.h"
#include "shell/wait_bar.h"

namespace kovrane::cli {
namespace {

constexpr int kListingIndication = 564;  // "Generation of the text listing..."

}  // namespace

int RunListCommand(Arguments& arguments) {
  const Command& command = *FindCommand("list");
  std::vector<std::string> positionals;
  if (!arguments.Positionals(&positionals)) return UsageError(command, arguments.error());
  if (positionals.empty() || positionals.size() > 2) {
    return UsageError(command, "expected a TLX file and at most one listing file");
  }
  const std::string& tlx_path = positionals[0];
  const std::string listing_path = positionals.size() == 2
                                       ? positionals[1]
                                       : platform::ProgramDirectory() + files::kListingFileName;

  std::vector<std::uint8_t> data;
  int result = files::ReadWholeFile(tlx_path, &data);
  if (result == 0) {
    shell::ChangeIndication(kListingIndication);
    shell::WaitBarStart();
    result = files::ListTlxTo(data.data(), data.size(), tlx_path, listing_path);
    shell::WaitBarStop();
    shell::DeleterBarrePatientez();
  }
  if (result != 0) {
    std::fprintf(stderr, "%s\n", shell::TexteErreur(result).c_str());
    return kExitFailed;
  }
  std::printf("%s\n", listing_path.c_str());
  return kExitOk;
}

}  // namespace kovrane::cli
