// The TLX text listing: a machining program turned into a readable French text file, one line
// per command with the command's position, for the operator to inspect in a text editor. Loading
// writes it when the listing is asked for in the settings; "See text file" opens it.
//
// The file is UTF-8 (the French texts are written in UTF-8); line ends are those of the texts
// themselves, "\n", except the error lines, which begin with "\r\n". Texts and labels from the
// program (comments, tool and raw-part labels) are copied as their bytes stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovrane::files {

inline constexpr const char* kListingFileName = "TlxTexte.txt";

// Lists `size` bytes of TLX data into the program directory's "TlxTexte.txt", replacing any
// previous listing. `tlx_path` is only named in the header.
//
// Returns 0; 221 when the listing file cannot be created; 223 on a write or close error; 1 for
// an axis block with too many mask bytes; 2 for a command cut off by the end of the data; 3 for
// an undefined command. On an error the listing ends with an error trailer. Before each command
// the wait bar gets the progress in per cent (only when it changes) and the calling thread's
// pending window messages are handled; starting and stopping the bar is the caller's.
int ListTlx(const std::uint8_t* data, std::size_t size, const std::string& tlx_path);

// The same into `listing_path`.
int ListTlxTo(const std::uint8_t* data, std::size_t size, const std::string& tlx_path,
              const std::string& listing_path);

}  // namespace kovrane::files
