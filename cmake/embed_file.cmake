# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_file.cmake
# Writes a header holding the exact bytes of INPUT as `inline constexpr std::string_view SYMBOL`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\n"
     "namespace fw_embedded_${SYMBOL} { inline constexpr char data[] = {${bytes} '\\0'}; }\n"
     "inline constexpr std::string_view ${SYMBOL}{fw_embedded_${SYMBOL}::data, ${byte_count}};\n")
