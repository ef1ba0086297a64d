#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

// `text` trimmed of Unicode white space and stripped of leading lowercase "v"s.
std::string_view bare_version(std::string_view text);

// A version as it ranks: the release numbers and the pre-release identifiers. Build metadata
// (from the first "+") plays no part in the ranking and is dropped.
struct Version {
  // Every maximal run of ASCII digits before the first "-" or "+", read as an unsigned 64-bit
  // number, in order. Runs too big for 64 bits are skipped.
  std::vector<std::uint64_t> release;
  // The dot-separated identifiers after the first "-" (up to a "+"); empty for a release.
  std::vector<std::string> pre_release;

  bool operator==(const Version&) const = default;
};

// The version of a text, from its bare_version. Never fails: "build" gives no release numbers.
Version parse_version(std::string_view text);

// Semantic-versioning precedence: release numbers first (a missing one counts as 0), then a
// pre-release ranks below its release, and pre-releases compare identifier by identifier
// (numbers by value and below words, words in ASCII order, a shorter list below a longer one
// that starts with it).
bool is_newer_version(const Version& remote, const Version& local);

// Neither ranks above the other.
bool same_version(std::string_view a, std::string_view b);

}  // namespace velmora::update
