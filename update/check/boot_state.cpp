/*
 * Chooses between update and splash mode from a copy of the pending slot, which itself stays
 * filled for later readers.
 */
#include "update/check/boot_state.hpp"

#include "update/version_info.hpp"

namespace velmora::update {

BootState get_boot_state(UpdateState& state) {
  auto pending = state.pending.copy();
  BootState boot{"splash", std::string(LOCAL_VERSION), std::nullopt};
  if (pending && pending->has_value()) {
    boot.mode = "update";
    boot.manifest = std::move(*pending);
  }
  return boot;
}

}  // namespace velmora::update
