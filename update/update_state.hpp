#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "update/guarded.hpp"
#include "update/update_manifest.hpp"

namespace velmora::update {

// The process-wide update record, registered with the host's state store by the setup step.
struct UpdateState {
  std::filesystem::path assets_dir;
  Guarded<std::optional<UpdateManifest>> pending;
  Guarded<std::optional<std::filesystem::path>> downloaded;
  // Set while a download worker runs, so that a second start_download starts no second writer of
  // the same file. Shared with the worker, which may outlive a caller's reference; notified when
  // it is cleared.
  std::shared_ptr<std::atomic<bool>> download_running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmora::update
