#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

// The smaller downloads of a release: the executable compressed, and a patch against each
// earlier published executable, written into a folder for the server's version/{V}/.
namespace velmora::release {

struct PackageInput {
  std::filesystem::path executable;  // the new release, "velmora" or "velmora.exe"
  std::string version;
  std::vector<std::filesystem::path> previous;  // earlier published executables
  std::filesystem::path folder;
  std::string base_url;  // the packages' addresses are {base_url}/version/{V}/{name}
};

// Writes "{name}.zst" and "{name}.from-{V}.zst" for each previous version V (read from the record
// its build wrote into it), each checked by decoding it as a launcher does, and returns the
// manifest's "packages". A previous file that cannot be read, is a build for another system, or
// whose version is not older is refused.
Result<nlohmann::ordered_json> make_packages(const PackageInput& input);

}  // namespace velmora::release
