#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

// What a publisher steers a release with, beyond the release itself: its channel, when it was
// published and until when it is good, how far it is rolled out, and the release offered to the
// installs outside the roll-out.
namespace velmora::release {

using Clock = std::chrono::system_clock;

struct Staging {
  std::string channel = "stable";
  std::optional<int> percent;        // {"percent": P}
  std::optional<int> rollout_hours;  // {"start": published, "hours": H}
  bool critical = false;
  std::optional<int> expires_days;
  std::optional<std::filesystem::path> previous_manifest;
};

// RFC 3339 in UTC to the second: "2027-01-10T12:00:00Z".
std::string rfc3339(Clock::time_point time);

// `[a-z][a-z0-9-]{0,31}`
bool is_channel_name(std::string_view name);

// A roll-out of P percent, 0 to 100.
Status check_percent(int percent);

// Adds "channel", "published" (now), "expires", "rollout", "critical" and "previous" to the
// manifest of `version`. The previous manifest must be a release of an older version on the
// same channel; its release members are copied as they are.
Status add_staging(nlohmann::ordered_json& manifest, const Staging& staging, Clock::time_point now);

// The members of a release that "previous" carries whole.
inline constexpr std::string_view kReleaseMembers[] = {
    "version", "date", "notes", "download_url", "size", "sha256", "signature", "packages"};

// A manifest file's JSON, read strictly (bounded, no key twice) and keeping its order.
Result<nlohmann::ordered_json> read_manifest_file(const std::filesystem::path& file);

}  // namespace velmora::release
