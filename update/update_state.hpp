#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "update/guarded.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_manifest.hpp"

namespace velmora::update {

// The file the download worker last received and verified; empty while none is.
using VerifiedSlot = Guarded<std::optional<VerifiedDownload>>;

// The process-wide update record, one per process: the shell keeps it for the commands.
struct UpdateState {
  std::filesystem::path assets_dir;
  Guarded<std::optional<UpdateManifest>> pending;
  Guarded<std::optional<std::filesystem::path>> downloaded;
  // Set while a download worker runs, so that a second start_download starts no second writer of
  // the same file. Shared with the worker, which may outlive a caller's reference; notified when
  // it is cleared.
  std::shared_ptr<std::atomic<bool>> download_running = std::make_shared<std::atomic<bool>>(false);
  // Written by the download worker only, never by the page: what apply_update may install. Its
  // own lock, never held together with another; shared with the worker like the mark above.
  std::shared_ptr<VerifiedSlot> verified = std::make_shared<VerifiedSlot>();
};

}  // namespace velmora::update
