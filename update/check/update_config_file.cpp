#include "platform/text.hpp"
#include "update/assets_dir.hpp"
#include "update/check/strict_json.hpp"
#include "update/check/update_config.hpp"
#include "update/kept_files.hpp"
#include "update/update_files.hpp"

// Kept apart from the pure reading rules, which build without the platform layer.
namespace velmora::update {

std::optional<UpdaterConfig> load_updater_config(const std::filesystem::path& assets_dir,
                                                 const UpdateLog& log) {
  const auto file = assets_file(assets_dir, kUpdaterConfigName);
  if (!file) return std::nullopt;
  const auto text = read_kept_file(*file, kMaxJsonBytes, log);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_updater_config(*text);
}

}  // namespace velmora::update
