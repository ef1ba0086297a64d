#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/package.hpp"

namespace velmora::update {

// Most packages a manifest may list; the rest are ignored.
inline constexpr std::size_t kMaxPackages = 32;

struct PackageList {
  std::vector<Package> packages;
  std::vector<std::string> ignored;  // why each package left out was, for the log
};

// A manifest's "packages": an array of objects with "url" (an https address), "size" (a
// non-negative integer), "sha256" (64 lower-case hex digits) and, for a patch, both "from" (a
// version) and "from_sha256" (64 lower-case hex digits). A package with a member missing or of
// another type or form is left out with its reason; unknown members are skipped.
PackageList read_packages(const nlohmann::json& value);

}  // namespace velmora::update
