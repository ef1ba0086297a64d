#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace velmora::update {

// Where "updater.json" is: the first of the resource directory, its "resources" subdirectory,
// the executable's directory's "resources" subdirectory and the executable's directory whose
// "updater.json" has readable metadata (a directory of that name counts too). Candidates that
// cannot be determined are skipped; when none holds the file, the relative path "resources".
std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir,
                                      const Result<std::filesystem::path>& executable);

}  // namespace velmora::update
