#include "update/version.hpp"

#include <algorithm>
#include <charconv>
#include <compare>

#include "update/unicode_text.hpp"

namespace velmora::update {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, is_digit);
}

// Digits read as an unsigned 64-bit number; nullopt for anything else or a number too big.
std::optional<std::uint64_t> digits_value(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A numeric identifier is "0" or has no leading zero.
bool leading_zero(std::string_view s) {
  return s.size() > 1 && s.front() == '0';
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(const std::vector<std::string_view>& ids) {
  return std::ranges::all_of(ids, [](std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, is_identifier_char);
  });
}

// <0, 0 or >0 as `a` ranks below, with or above `b`.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number != b_number) return a_number ? -1 : 1;
  // Numbers have no leading zeros, so the longer is the larger, at any length.
  if (a_number && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

std::partial_ordering compare(const Version& a, const Version& b) {
  if (const auto by_release = a.release <=> b.release; by_release != 0) return by_release;
  const bool a_release = a.pre_release.empty() && !a.unknown_tail;
  const bool b_release = b.pre_release.empty() && !b.unknown_tail;
  // A release ranks above everything else of its numbers.
  if (a_release || b_release) return a_release <=> b_release;
  // What an unknown tail means cannot be told, so it is never put above or below a pre-release.
  if (a.unknown_tail || b.unknown_tail) return std::partial_ordering::unordered;
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0)
      return c <=> 0;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

// MAJOR.MINOR.PATCH exactly; `strict` refuses leading zeros.
std::optional<std::array<std::uint64_t, 3>> release_numbers(std::string_view text, bool strict) {
  const auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  std::array<std::uint64_t, 3> release{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = digits_value(parts[i]);
    if (!value || (strict && leading_zero(parts[i]))) return std::nullopt;
    release[i] = *value;
  }
  return release;
}

}  // namespace

std::string_view bare_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::optional<Version> parse_version(std::string_view text) {
  text = bare_version(text);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(split_dots(text.substr(plus + 1)))) return std::nullopt;
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  const auto release = release_numbers(text.substr(0, dash), true);
  if (!release) return std::nullopt;
  Version version{*release, {}, false};
  if (dash == std::string_view::npos) return version;
  const auto ids = split_dots(text.substr(dash + 1));
  if (!valid_identifiers(ids)) return std::nullopt;
  for (const auto id : ids) {
    if (all_digits(id) && leading_zero(id)) return std::nullopt;
    version.pre_release.emplace_back(id);
  }
  return version;
}

Version running_version(std::string_view text) {
  if (auto version = parse_version(text)) return *version;
  text = bare_version(text);
  // The MAJOR.MINOR.PATCH it starts with: up to the first character that is neither a digit
  // nor a dot, and without a dot that ends it ("0.3.0.rc1" starts with 0.3.0).
  std::string_view head = text.substr(0, text.find_first_not_of("0123456789."));
  Version version{{}, {}, true};
  for (;;) {
    if (auto release = release_numbers(head, false)) {
      version.release = *release;
      break;
    }
    const auto dot = head.rfind('.');
    if (dot == std::string_view::npos) break;
    head = head.substr(0, dot);
  }
  return version;
}

bool is_newer_version(const Version& remote, const Version& local) {
  return compare(remote, local) > 0;
}

bool same_version(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return bare_version(a) == bare_version(b);
  return compare(*va, *vb) == 0;
}

}  // namespace velmora::update
