/*
 * Asks the platform layer for the executable's path on each call and returns its parent.
 */
#include "host/resource_dir.hpp"

#include "platform/platform.hpp"

namespace velmora::host {

std::optional<std::filesystem::path> executable_resource_dir() {
  auto exe = platform::current_exe();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace velmora::host
