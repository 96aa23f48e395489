// kvx1-map: the console's OP-code file map from a shell, for checking which memory zones of a
// KVX1 board an Intel HEX file would touch before it is loaded.
#include <cstdio>
#include <cstring>
#include <string>

#include "kvx1com/file_map.h"

namespace {

const char kUsage[] =
    "Usage: kvx1-map FILE.HEX\n"
    "Prints the memory zones of the KVX1 board that the data records of an Intel HEX file\n"
    "touch, as a bit set, and the number of records, e.g.\n"
    "  Map = 0012 (2 records)\n"
    "Zone bits: 02 = 0xE0000-0xEFFFF and 0xF8000-0xFFFFF, 04 = 0xF6000-0xF7FFF,\n"
    "08 = 0xF4000-0xF5FFF, 10 = 0xC0000-0xDFFFF, 20 = 0xA0000-0xBFFFF, 40 = 0x80000-0x9FFFF.\n"
    "Every ':' counts as a record; a record cut short or with characters that are not\n"
    "hexadecimal is skipped. An empty file prints nothing.\n"
    "Exit status: 0 done, 1 the file cannot be read, 2 wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A leading "--" lets a file name begin with a dash: for "kvx1-map -- -a.hex" argc is 3 and
  // first becomes 2, which leaves exactly one argument.
  if (argc >= 2 && std::strcmp(argv[1], "--") == 0) first = 2;
  // The count is tested first, so argv[1] is not read when no argument was given. A lone "-"
  // passes as a file name, while longer dash arguments such as "-x" are refused unless "--" came
  // before.
  if (argc - first != 1 || (first == 1 && argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fprintf(stderr, "kvx1-map: expected one file name\n%s", kUsage);
    return 2;
  }
  const std::string path = argv[first];
  std::string text;
  // A result other than 0 is taken as an errno value, which strerror turns into text.
  if (const int error = kvx1com::ReadHexFile(path, &text)) {
    std::fprintf(stderr, "kvx1-map: cannot read %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  // Silence with status 0 therefore means an empty file, not a failure.
  if (text.empty()) return 0;
  const kvx1com::FileMap map = kvx1com::MapHexText(text);
  std::printf("%s (%d record%s)\n", kvx1com::MapMessage(map).c_str(), map.records,
              map.records == 1 ? "" : "s");
  return 0;
}
