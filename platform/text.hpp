#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The character at the start of UTF-8 bytes.
struct Utf8Char {
  char32_t code_point = 0;  // 0 unless `valid`
  std::size_t size = 0;     // bytes read: the whole sequence, or the maximal ill-formed subpart
  bool valid = false;
};

// Reads the first character of `bytes`; size 0 only for empty bytes.
Utf8Char decode_utf8(std::string_view bytes);

// Copies UTF-8 text, replacing each ill-formed sequence by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Whether `value` holds any of `chars` (a NUL among them counts when `chars` is sized so).
inline bool holds_any(std::string_view value, std::string_view chars) {
  return value.find_first_of(chars) != std::string_view::npos;
}

// `text` without ASCII spaces, tabs, CRs and LFs at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace velmora
