/*
 * Builds the headers that ask for the rest of a partly loaded file and judges whether the answer
 * fits. resume_validator picks the text that identifies the file, resume_header_lines sends it
 * with the offset, and continues_file checks the reply's range and ETag against the same validator
 * and offset. Anything malformed counts as not continuing the file.
 */
#include "update/download/resume_rules.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

namespace velmora::update {
namespace {

// Visible ASCII and blanks only: what can go back into a header line unchanged.
bool sendable(std::string_view value) {
  // Line breaks are refused, so a server's value cannot start a header line of its own when sent
  // back.
  return !value.empty() && std::ranges::all_of(value, [](char c) {
    return c == ' ' || c == '\t' || (c > 32 && c < 127);
  });
}

std::optional<std::uint64_t> number(std::string_view digits) {
  std::uint64_t value = 0;
  // The empty test comes first because front() of an empty view is undefined.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> resume_validator(const std::optional<std::string>& etag,
                                            const std::optional<std::string>& last_modified) {
  // A weak tag such as W/"abc" does not start with a quote and falls through to the date.
  if (etag && etag->starts_with('"') && sendable(*etag)) return etag;
  if (last_modified && sendable(*last_modified)) return last_modified;
  return std::nullopt;
}

std::vector<std::string> resume_header_lines(std::uint64_t from, const std::string& validator) {
  return {fmt::format("Range: bytes={}-", from), fmt::format("If-Range: {}", validator)};
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  const auto first = number(value.substr(0, dash));
  const auto last = number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const auto complete = value.substr(slash + 1);
  if (complete != "*") {
    range.complete = number(complete);
    // Positions count from 0, so the last must be below the length: "bytes 100-199/200" passes,
    // "bytes 100-199/199" does not.
    if (!range.complete || *range.complete <= *last) return std::nullopt;
  }
  return range;
}

bool continues_file(const std::optional<std::string>& content_range,
                    const std::optional<std::string>& etag, std::uint64_t loaded,
                    std::uint64_t total, const std::string& validator) {
  if (!content_range) return false;
  const auto range = parse_content_range(*content_range);
  if (!range || range->first != loaded) return false;
  // With a known length the part must reach the end of the file: for 100 of 200 bytes loaded,
  // 100-199/200 fits and 100-149/200 does not.
  if (total != 0 && (!range->complete || *range->complete != total || range->last + 1 != total))
    return false;
  // A part that names its version must name the one asked for.
  if (validator.starts_with('"') && etag && *etag != validator) return false;
  return true;
}

}  // namespace velmora::update
