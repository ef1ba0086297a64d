#pragma once

#include <filesystem>
#include <optional>

#include "update/update_log.hpp"
#include "update/update_manifest.hpp"

namespace velmora::update {

// Whether a newer `manifest` may be offered: not a skipped version, and the install folder
// `dir` (unknown: nullopt) has a name that is text and takes new files. Logs why not.
bool may_offer(const UpdateManifest& manifest, const std::optional<std::filesystem::path>& dir,
               const UpdateLog& log);

}  // namespace velmora::update
