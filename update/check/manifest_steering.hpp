#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update/update_manifest.hpp"

// The members by which a publisher steers a release: its channel, when it was published and
// until when it holds, how far it is rolled out, and the release offered to the installs outside
// the roll-out. Older launchers skip them as unknown keys.
namespace velmora::update {

inline constexpr std::string_view kStableChannel = "stable";

struct Rollout {
  bool paused = false;
  std::optional<double> percent;                  // 0…100
  std::optional<std::chrono::sys_seconds> start;  // with `hours`: a schedule
  std::optional<double> hours;                    // > 0

  bool operator==(const Rollout&) const = default;
};

struct ManifestSteering {
  std::string channel = std::string(kStableChannel);  // absent: stable
  // Absent "published" counts as the oldest possible.
  std::optional<std::chrono::sys_seconds> published;
  std::optional<std::chrono::sys_seconds> expires;
  std::optional<Rollout> rollout;  // absent: offered to every install
  bool critical = false;
  std::optional<UpdateManifest> previous;  // normalised

  bool operator==(const ManifestSteering&) const = default;
};

// The steering members of a manifest's text. A text that is no JSON object (a plain version, the
// array form) has none. Refused, with a text that says which member, when one has the wrong
// type or form: "channel" a string, "published" and "expires" times as parse_utc_time reads
// them, "rollout" an object of "paused" (true or false), "percent" (0…100), or "start" with
// "hours" (> 0), "critical" true or false, "previous" a whole release in the strict form.
Result<ManifestSteering> parse_steering(std::string_view text);

}  // namespace velmora::update
