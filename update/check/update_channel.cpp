#include "update/check/update_channel.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "update/check/manifest_steering.hpp"
#include "update/unicode_text.hpp"

namespace velmora::update {
namespace {

constexpr std::string_view kLoadPath = "/update/load/";
constexpr std::string_view kManifestName = "lastversion";

}  // namespace

bool is_channel_name(std::string_view name) {
  if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
  return std::ranges::all_of(
      name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string launcher_channel(const std::optional<UpdaterConfig>& config, const UpdateLog& log) {
  if (!config || !config->channel) return std::string(kStableChannel);
  if (is_channel_name(*config->channel)) return *config->channel;
  log(fmt::format("channel {} not understood; following stable",
                  quoted_head(*config->channel, 40)));
  return std::string(kStableChannel);
}

std::string channel_manifest_url(std::string_view url, std::string_view channel) {
  const std::string stable_tail = std::string(kLoadPath) + std::string(kManifestName);
  if (channel == kStableChannel || !url.ends_with(stable_tail)) return std::string(url);
  return fmt::format("{}{}{}/{}", url.substr(0, url.size() - stable_tail.size()), kLoadPath,
                     channel, kManifestName);
}

std::optional<std::string> server_root(std::string_view manifest_url) {
  if (!manifest_url.ends_with(kManifestName)) return std::nullopt;
  std::string_view rest = manifest_url.substr(0, manifest_url.size() - kManifestName.size());
  if (rest.ends_with(kLoadPath)) return std::string(rest.substr(0, rest.size() - kLoadPath.size()));
  // "/update/load/{C}/"
  if (!rest.ends_with('/')) return std::nullopt;
  rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos || !is_channel_name(rest.substr(slash + 1)))
    return std::nullopt;
  rest = rest.substr(0, slash + 1);
  if (!rest.ends_with(kLoadPath)) return std::nullopt;
  return std::string(rest.substr(0, rest.size() - kLoadPath.size()));
}

}  // namespace velmora::update
