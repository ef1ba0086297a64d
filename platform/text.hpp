#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Copies UTF-8 text, replacing each ill-formed sequence by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace velmora
