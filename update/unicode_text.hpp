#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text rules of the update check that go beyond ASCII.
namespace velmora::update {

// The Unicode White_Space property (not only ASCII white space).
bool is_unicode_white_space(char32_t c);

// `text` without Unicode white space at either end. Bytes that are not valid UTF-8 count as
// non-space.
std::string_view trim_unicode_space(std::string_view text);

// `text` without any leading U+FEFF characters.
std::string_view strip_leading_bom(std::string_view text);

// The first `max_chars` characters of valid UTF-8 `text` in double quotes, with `"`, `\`, tab,
// CR, LF, NUL as backslash escapes and other control, line-separating and bidirectional
// formatting characters as `\u{hex}`, so that a log line stays one readable line.
std::string quoted_head(std::string_view text, std::size_t max_chars);

}  // namespace velmora::update
