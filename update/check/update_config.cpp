#include "update/check/update_config.hpp"

#include <array>

#include "update/check/strict_json.hpp"
#include "update/unicode_text.hpp"
#include "update/version_info.hpp"

namespace velmora::update {

std::string default_manifest_url() {
  return std::string(UPDATE_BASE_URL) + "/update/load/lastversion";
}

namespace {

// "channel" and "reports" come after the array form was fixed, so only the object form has them.
// A channel of the wrong type is said in the log and read as stable, not a reason to drop the
// whole file.
bool read_steering_choices(const nlohmann::json& value, UpdaterConfig& config) {
  if (!value.is_object()) return true;
  if (const auto channel = value.find("channel"); channel != value.end())
    config.channel = channel->is_string() ? channel->get<std::string>() : channel->dump();
  if (const auto reports = value.find("reports"); reports != value.end()) {
    if (!reports->is_boolean()) return false;
    config.reports = reports->get<bool>();
  }
  return true;
}

}  // namespace

std::optional<UpdaterConfig> parse_updater_config(std::string_view text) {
  const auto value = parse_strict_json(text);
  if (!value) return std::nullopt;
  UpdaterConfig config;
  const std::array<RecordField, 2> fields{{
      {"manifest_url",
       [&](const nlohmann::json& v) {
         if (!v.is_string()) return false;
         config.manifest_url = v.get<std::string>();
         return true;
       }},
      {"enabled",
       [&](const nlohmann::json& v) {
         if (v.is_null()) {
           config.enabled.reset();
           return true;
         }
         if (!v.is_boolean()) return false;
         config.enabled = v.get<bool>();
         return true;
       }},
  }};
  if (!read_record(*value, fields, 0)) return std::nullopt;
  if (!read_steering_choices(*value, config)) return std::nullopt;
  return config;
}

std::optional<std::string> choose_manifest_url(const std::optional<UpdaterConfig>& config) {
  if (!config) return default_manifest_url();
  if (config->enabled == false) return std::nullopt;
  const std::string_view url = trim_unicode_space(config->manifest_url);
  if (url.empty()) return default_manifest_url();
  return std::string(url);
}

}  // namespace velmora::update
