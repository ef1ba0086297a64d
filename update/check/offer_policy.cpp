#include "update/check/offer_policy.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "platform/platform.hpp"
#include "update/download/staged_file.hpp"
#include "update/install/install_records.hpp"
#include "update/install/install_system.hpp"
#include "update/version.hpp"

namespace velmora::update {

bool may_offer(const UpdateManifest& manifest, const std::optional<std::filesystem::path>& dir,
               const UpdateLog& log) {
  if (dir) {
    const auto skipped = skipped_versions(*dir, log);
    if (std::ranges::any_of(
            skipped, [&](const std::string& v) { return same_version(v, manifest.version); })) {
      log(fmt::format("version {} was rolled back before; not offered again",
                      log_value(manifest.version)));
      return false;
    }
  }
  if (const auto refusal = dir ? install_folder_refusal(*dir) : std::nullopt) {
    log(*refusal);
    return false;
  }
  // The download's file is named to the page as text: a folder whose name is none would fail
  // every download at its first byte.
  if (dir && !platform::path_text(*dir)) {
    log(fmt::format("install folder name is not valid text: {}; the update cannot be downloaded",
                    log_value(platform::display(*dir))));
    return false;
  }
  if (!dir || !accepts_new_files(*dir)) {
    log(fmt::format("install folder not writable: {}",
                    log_value(dir ? platform::display(*dir) : std::string())));
    return false;
  }
  return true;
}

}  // namespace velmora::update
