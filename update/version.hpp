#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::update {

// `text` trimmed of Unicode white space and stripped of leading lowercase "v"s.
std::string_view bare_version(std::string_view text);

// Components of a version text: in its bare_version, every maximal run of ASCII digits read as an
// unsigned 64-bit number, in order. Runs too big for 64 bits are skipped. Never fails: "build"
// gives no components.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `remote` is newer than `local`: the first differing component decides, a missing
// component counts as 0.
bool compare_versions(std::span<const std::uint64_t> remote, std::span<const std::uint64_t> local);

}  // namespace velmora::update
