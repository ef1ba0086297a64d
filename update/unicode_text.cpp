#include "update/unicode_text.hpp"

#include <fmt/format.h>
#include <cstdint>

namespace velmora::update {
namespace {

// Decodes one well-formed UTF-8 sequence at the start of `s`; returns its length, or 0 when the
// bytes there are not well-formed.
std::size_t decode(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const std::uint8_t b0 = b(0);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    out = (char32_t{b0} & 0x1F) << 6 | (b(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    out = (char32_t{b0} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
    if (out < 0x800 || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    out = (char32_t{b0} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 |
          (char32_t{b(2)} & 0x3F) << 6 | (b(3) & 0x3F);
    if (out < 0x10000 || out > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Decodes the sequence that ends `s`; returns its length, or 0 when it is not well-formed.
std::size_t decode_last(std::string_view s, char32_t& out) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto lead = static_cast<std::uint8_t>(s[s.size() - len]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return decode(s.substr(s.size() - len), out) == len ? len : 0;
  }
  return 0;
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
  char32_t c = 0;
  for (std::size_t n; (n = decode(text, c)) > 0 && is_unicode_white_space(c);)
    text.remove_prefix(n);
  for (std::size_t n; (n = decode_last(text, c)) > 0 && is_unicode_white_space(c);)
    text.remove_suffix(n);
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
    char32_t c = 0;
    const std::size_t n = decode(text, c);
    if (n == 0) {  // not expected for lossily decoded text
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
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
