#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace velmora::update {

// Where "updater.json" is: the first of the resource directory, its "resources" subdirectory,
// the executable's directory's "resources" subdirectory and the executable's directory whose
// "updater.json" has readable metadata (a directory of that name counts too). Candidates that
// cannot be determined are skipped. When none holds the file, the "resources" folder beside the
// executable (or, with the executable unknown, in the resource directory); with neither known, an
// empty path, which names no place: nothing is read from or written to it.
std::filesystem::path find_assets_dir(const std::optional<std::filesystem::path>& resource_dir,
                                      const Result<std::filesystem::path>& executable);

// `name` in the assets directory; nullopt when the directory names no place.
std::optional<std::filesystem::path> assets_file(const std::filesystem::path& assets_dir,
                                                 std::string_view name);

}  // namespace velmora::update
