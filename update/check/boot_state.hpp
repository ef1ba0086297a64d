#pragma once

#include <optional>
#include <string>

#include "update/update_manifest.hpp"
#include "update/update_state.hpp"

namespace velmora::update {

struct BootState {
  std::string mode;  // "update" or "splash"
  std::string version;
  std::optional<UpdateManifest> manifest;
};

// A broken `pending` lock reads as no pending update.
BootState get_boot_state(UpdateState& state);

}  // namespace velmora::update
