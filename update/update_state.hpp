#pragma once

#include <filesystem>
#include <optional>

#include "update/guarded.hpp"
#include "update/update_manifest.hpp"

namespace velmora::update {

// The process-wide update record, registered with the host's state store by the setup step.
struct UpdateState {
  std::filesystem::path assets_dir;
  Guarded<std::optional<UpdateManifest>> pending;
  Guarded<std::optional<std::filesystem::path>> downloaded;
};

}  // namespace velmora::update
