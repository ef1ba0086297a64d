#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/check/update_config.hpp"
#include "update/update_log.hpp"

// Channels: "stable" asks {server}/update/load/lastversion, another channel C asks
// {server}/update/load/C/lastversion, and takes only a manifest that names it.
namespace velmora::update {

// [a-z][a-z0-9-]{0,31}
bool is_channel_name(std::string_view name);

// The channel "updater.json" names; "stable" when it names none, and when the name is no
// channel name (logged).
std::string launcher_channel(const std::optional<UpdaterConfig>& config, const UpdateLog& log);

// The manifest address for `channel` from the address `url` chosen for stable: one that ends in
// "/update/load/lastversion" gets the channel's folder before "lastversion"; any other address
// was written for one channel and is asked as it is.
std::string channel_manifest_url(std::string_view url, std::string_view channel);

// The server's root of a manifest address that ends in "/update/load/lastversion" or
// "/update/load/{C}/lastversion"; nullopt for any other.
std::optional<std::string> server_root(std::string_view manifest_url);

}  // namespace velmora::update
