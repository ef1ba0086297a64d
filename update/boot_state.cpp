/*
 * Builds the state the launcher starts with from the pending update, and its JSON text.
 * get_boot_state works on a copy of the pending slot, and to_json_text writes an absent manifest
 * as null.
 */
#include "update/boot_state.hpp"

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

std::string to_json_text(const BootState& boot) {
  nlohmann::ordered_json j;
  j["mode"] = boot.mode;
  j["version"] = boot.version;
  j["manifest"] = boot.manifest ? to_ordered_json(*boot.manifest) : nlohmann::ordered_json(nullptr);
  return j.dump();
}

}  // namespace velmora::update
