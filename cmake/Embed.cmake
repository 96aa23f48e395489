# Script mode: writes OUT, a C++ source defining VAR as the bytes of IN. Hex keeps any byte safe.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
math(EXPR size "${hex_length} / 2")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <string_view>\n"
  "namespace {\nconst char kData[] = {${bytes} 0};\n}\n"
  "extern const std::string_view ${VAR};\n"
  "const std::string_view ${VAR}(kData, ${size});\n")
