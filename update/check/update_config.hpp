#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_log.hpp"

namespace velmora::update {

// "updater.json" in the assets directory.
struct UpdaterConfig {
  std::string manifest_url;     // empty or all white space: the default manifest URL
  std::optional<bool> enabled;  // only false switches the updater off
  // As written; a value that is no string is kept as its JSON text (see update_channel.hpp).
  std::optional<std::string> channel = std::nullopt;
  std::optional<bool> reports = std::nullopt;  // only false stops the outcome reports

  bool operator==(const UpdaterConfig&) const = default;
};

// UPDATE_BASE_URL + "/update/load/lastversion".
std::string default_manifest_url();

// The strict reading of the file's text; nullopt when it is rejected.
std::optional<UpdaterConfig> parse_updater_config(std::string_view text);

// Reads assets_dir/"updater.json"; nullopt when it is missing, unreadable, not UTF-8 or
// rejected, or is anything but a regular file of at most kMaxJsonBytes (said in `log`).
std::optional<UpdaterConfig> load_updater_config(const std::filesystem::path& assets_dir,
                                                 const UpdateLog& log);

// The manifest URL to ask, or nullopt when the updater is disabled. No config: the default.
std::optional<std::string> choose_manifest_url(const std::optional<UpdaterConfig>& config);

}  // namespace velmora::update
