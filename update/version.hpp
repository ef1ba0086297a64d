#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::update {

// `text` trimmed of Unicode white space and stripped of leading lowercase "v"s.
std::string_view bare_version(std::string_view text);

// A version as it ranks: MAJOR.MINOR.PATCH and the pre-release identifiers. Build metadata
// plays no part in the ranking and is dropped.
struct Version {
  std::array<std::uint64_t, 3> release{};
  // The dot-separated identifiers after the "-"; empty for a release.
  std::vector<std::string> pre_release;
  // Only the running build's own version can have it (see running_version): something after
  // MAJOR.MINOR.PATCH that is neither a pre-release nor build metadata.
  bool unknown_tail = false;

  bool operator==(const Version&) const = default;
};

// The version a text names, from its bare_version: exactly MAJOR.MINOR.PATCH with an optional
// "-pre-release" and "+build" as semantic versioning writes them (numbers without leading zeros
// that fit 64 bits, identifiers of ASCII letters, digits and "-", none empty). Anything else
// ("0.3.0rc1", "0.3.0.1", "1.4") is not understood: nullopt.
std::optional<Version> parse_version(std::string_view text);

// How the running build's version ranks. One that parse_version understands ranks as such.
// Otherwise it has an unknown tail behind the MAJOR.MINOR.PATCH it starts with (0.0.0 when it
// starts with none), and ranks below that release and above every lower version, but neither
// above nor below that release's pre-releases: the build is offered the plain release.
Version running_version(std::string_view text);

// Semantic-versioning precedence: release numbers first, then a pre-release ranks below its
// release, and pre-releases compare identifier by identifier (numbers by value and below words,
// words in ASCII order, a shorter list below a longer one that starts with it).
bool is_newer_version(const Version& remote, const Version& local);

// Neither ranks above the other; texts that are not understood are the same only when their
// bare versions are equal.
bool same_version(std::string_view a, std::string_view b);

}  // namespace velmora::update
