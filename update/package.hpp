#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::update {

// A smaller form of a release's executable (a manifest's "packages"): a zstd frame of the
// executable itself, or with `from` a patch made against the executable of that version as
// zstd's reference prefix. What it rebuilds is checked as the executable itself would be.
struct Package {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex, of the package's own bytes
  std::optional<std::string> from = std::nullopt;
  std::optional<std::string> from_sha256 = std::nullopt;  // of the executable it patches

  bool operator==(const Package&) const = default;
};

}  // namespace velmora::update
