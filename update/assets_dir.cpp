#include "update/assets_dir.hpp"

#include <vector>

#include "platform/platform.hpp"
#include "update/update_files.hpp"

namespace velmora::update {

std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir,
                                      const Result<std::filesystem::path>& executable) {
  std::vector<std::filesystem::path> candidates;
  if (resource_dir) {
    candidates.push_back(*resource_dir);
    candidates.push_back(*resource_dir / "resources");
  }
  if (executable && executable->has_parent_path()) {
    const auto dir = executable->parent_path();
    candidates.push_back(dir / "resources");
    candidates.push_back(dir);
  }
  for (const auto& dir : candidates) {
    if (platform::metadata_exists(dir / kUpdaterConfigName)) return dir;
  }
  return "resources";
}

}  // namespace velmora::update
