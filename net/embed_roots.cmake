# Build step: writes the PEM bundle INPUT into OUTPUT as the byte array behind builtin_roots().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "root certificate bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 20 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; do not edit.
#include \"net/builtin_roots.hpp\"

namespace velmora::net {
namespace {
const unsigned char kRoots[${size}] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> builtin_roots() { return kRoots; }

}  // namespace velmora::net
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
