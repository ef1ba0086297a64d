#include "update/assets_dir.hpp"

#include <vector>

#include "platform/platform.hpp"
#include "update/executable_dir.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir,
                                      const Result<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> candidates;
  std::filesystem::path fallback;
  if (resource_dir) {
    candidates.push_back(*resource_dir);
    candidates.push_back(*resource_dir / "resources");
    fallback = *resource_dir / "resources";
  }
  if (const auto exe_dir = executable_dir(executable)) {
    const auto& dir = *exe_dir;
    candidates.push_back(dir / "resources");
    candidates.push_back(dir);
    fallback = dir / "resources";
  }
  for (const auto& dir : candidates) {
    if (platform::metadata_exists(dir / kUpdaterConfigName)) return dir;
  }
  // Never a folder under the working directory: whoever controls the folder the launcher was
  // started from must not be able to hand it a "latest.json".
  return fallback;
}

std::optional<std::filesystem::path> assets_file(const std::filesystem::path& assets_dir,
                                                 std::string_view name) {
  // Joining a name to an empty path would give the bare name, which resolves against the working
  // directory.
  if (assets_dir.empty()) return std::nullopt;
  return assets_dir / name;
}

}  // namespace velmora::update
