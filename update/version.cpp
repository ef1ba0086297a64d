#include "update/version.hpp"

#include <algorithm>
#include <limits>

#include "update/unicode_text.hpp"

namespace velmora::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view bare_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
  text = bare_version(text);

  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
      if (fits) value = value * 10 + digit;
    }
    if (fits) parts.push_back(value);
  }
  return parts;
}

bool compare_versions(std::span<const std::uint64_t> remote, std::span<const std::uint64_t> local) {
  const std::size_t n = std::max(remote.size(), local.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t r = i < remote.size() ? remote[i] : 0;
    const std::uint64_t l = i < local.size() ? local[i] : 0;
    if (r != l) return r > l;
  }
  return false;
}

}  // namespace velmora::update
