/*
 * Trims, strips and quotes UTF-8 text by decoding one character at a time at either end of a view.
 * The two end decoders yield nothing for malformed bytes, which ends trimming there and makes
 * quoting put U+FFFD in their place. Trimming and stripping return views into the caller's buffer,
 * which must outlive them; quoting builds a new string.
 */
#include "update/unicode_text.hpp"

#include <fmt/format.h>
#include <cstdint>
#include <optional>

#include "platform/text.hpp"

namespace velmora::update {
namespace {

// The well-formed character that starts `s`, if any.
std::optional<Utf8Char> first_char(std::string_view s) {
  const Utf8Char c = decode_utf8(s);
  return c.valid ? std::optional(c) : std::nullopt;
}

// The well-formed character that ends `s`, if any.
std::optional<Utf8Char> last_char(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto lead = static_cast<std::uint8_t>(s[s.size() - len]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const auto c = first_char(s.substr(s.size() - len));
    // The character must fill the text exactly to its end. For the bytes 41 80 the loop skips 80,
    // decodes 41 as one byte while len is 2, and returns nothing because the 80 is stray.
    return c && c->size == len ? c : std::nullopt;
  }
  // Reached for empty text, or when every byte looked at, four at most, is a continuation byte.
  return std::nullopt;
}

bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // control characters
  if (c == 0x2028 || c == 0x2029) return true;            // line and paragraph separators
  // Bidirectional formatting, which could make a log line read differently than it is.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  for (auto c = first_char(text); c && is_unicode_white_space(c->code_point); c = first_char(text))
    text.remove_prefix(c->size);
  for (auto c = last_char(text); c && is_unicode_white_space(c->code_point); c = last_char(text))
    text.remove_suffix(c->size);
  return text;
}

std::string_view strip_leading_bom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

std::string quoted_head(std::string_view text, std::size_t max_chars) {
  std::string out = "\"";
  for (std::size_t count = 0; count < max_chars && !text.empty(); ++count) {
    const auto decoded = first_char(text);
    if (!decoded) {  // not expected for lossily decoded text
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    const std::size_t n = decoded->size;
    // The short escapes are matched first, because the general test would also take tab, CR, LF
    // and NUL and write them in hex.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace velmora::update
