/*
 * Reads version texts into release numbers and pre-release identifiers and ranks them. A text is
 * trimmed, cut at "+" and split at the first "-" before its parts are read. One three-way
 * comparison serves both the newer and the same test, so the two cannot disagree.
 */
#include "update/version.hpp"

#include <algorithm>
#include <limits>

#include "update/unicode_text.hpp"

namespace velmora::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<std::uint64_t> digit_runs(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    // Goes on consuming digits after an overflow, so that the rest of the run is not read as a new
    // number.
    for (; i < text.size() && is_digit(text[i]); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      // Tested before multiplying, so the value cannot wrap. With 1844674407370955161 read so far,
      // digit 5 gives exactly the 64-bit maximum and fits, while digit 6 lowers the bound to
      // 1844674407370955160 and is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
      if (fits) value = value * 10 + digit;
    }
    if (fits) parts.push_back(value);
  }
  return parts;
}

std::vector<std::string> identifiers(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    // Empty pieces are kept: "a..b" gives three identifiers and an empty text gives one, so "1.0-"
    // still counts as a pre-release.
    const auto dot = text.find('.');
    out.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool is_number(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, is_digit);
}

// <0, 0 or >0 as `a` ranks below, with or above `b`.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = is_number(a);
  const bool b_number = is_number(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  if (a_number) {
    // By value, at any length: leading zeros dropped, then the longer number is the larger.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    // For an all-zero identifier the search gives npos, and the min turns that into the full
    // length, so "00" and "0" both become empty and equal.
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  // Digits of equal length sort as text just as they do by value.
  return a.compare(b);
}

// Looser than the equality of Version: 1.2 and 1.2.0 give 0 here although their lists differ.
int compare(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.release.size(), b.release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.release.size() ? a.release[i] : 0;
    const std::uint64_t y = i < b.release.size() ? b.release[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // With 1.0 against 1.0-rc this is 1 - 0 = 1, and two releases give 1 - 1 = 0.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above its pre-releases.
    return static_cast<int>(a.pre_release.empty()) - static_cast<int>(b.pre_release.empty());
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace

std::string_view bare_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

Version parse_version(std::string_view text) {
  text = bare_version(text);
  // Cut before looking for the dash, so that "1.0+a-b" gets no pre-release.
  text = text.substr(0, text.find('+'));
  Version version;
  const auto dash = text.find('-');
  version.release = digit_runs(text.substr(0, dash));
  if (dash != std::string_view::npos) version.pre_release = identifiers(text.substr(dash + 1));
  return version;
}

bool is_newer_version(const Version& remote, const Version& local) {
  return compare(remote, local) > 0;
}

bool same_version(std::string_view a, std::string_view b) {
  return compare(parse_version(a), parse_version(b)) == 0;
}

}  // namespace velmora::update
