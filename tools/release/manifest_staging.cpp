/*
 * Reads manifests and adds the members that steer a release's roll-out. add_staging checks its
 * options first, has previous_release pick the earlier release out of its own manifest, and
 * changes the caller's JSON last, so a refused option leaves the channel, dates and roll-out as
 * they were. read_manifest_file is the common way in for manifests on disk, and rfc3339 writes the
 * times.
 */
#include "tools/release/manifest_staging.hpp"

#include <fmt/format.h>

#include "tools/release/input_file.hpp"
#include "update/check/strict_json.hpp"
#include "update/version.hpp"

namespace velmora::release {
namespace {

using nlohmann::ordered_json;

Result<ordered_json> previous_release(const Staging& staging, const std::string& version) {
  const auto& file = *staging.previous_manifest;
  auto previous = read_manifest_file(file);
  if (!previous) return fail(previous.error());
  const auto name = file.string();
  // Indexing a missing member adds a null, which is not a string, so absent and mistyped versions
  // are refused alike.
  if (!previous->is_object() || !(*previous)["version"].is_string())
    return fail(fmt::format("{}: not a manifest (no \"version\")", name));
  for (const auto member : {"size", "sha256", "signature"}) {
    if (!previous->contains(member))
      return fail(fmt::format("{}: a release without \"{}\" cannot be offered", name, member));
  }
  const auto own = update::parse_version(version);
  const auto earlier = update::parse_version((*previous)["version"].get<std::string>());
  // A version that does not parse, on either side, is refused with the same message as one that is
  // not older.
  if (!own || !earlier || !update::is_newer_version(*own, *earlier)) {
    return fail(fmt::format("{}: version {} is not older than {}", name,
                            (*previous)["version"].get<std::string>(), version));
  }
  // A missing channel, or one that is not a string, counts as "stable", so such a manifest can
  // only precede a stable release.
  const std::string channel = previous->contains("channel") && (*previous)["channel"].is_string()
                                  ? (*previous)["channel"].get<std::string>()
                                  : "stable";
  if (channel != staging.channel)
    return fail(fmt::format("{}: a release of channel {}, not {}", name, channel, staging.channel));
  ordered_json release = ordered_json::object();
  // Members outside kReleaseMembers stay behind, and those copied take the order of that list, as
  // ordered_json keeps insertion order.
  for (const auto member : kReleaseMembers) {
    const std::string key(member);
    if (previous->contains(key)) release[key] = (*previous)[key];
  }
  return release;
}

}  // namespace

std::string rfc3339(Clock::time_point time) {
  using namespace std::chrono;
  // Flooring drops the fraction of a second and also rounds times before 1970 downwards. 90061 s
  // after the epoch is day 1 with 3661 s left, which gives 1970-01-02T01:01:01Z.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

bool is_channel_name(std::string_view name) {
  // The first character must be a letter, so "beta-2" passes while "2beta" and "-beta" do not.
  if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Status check_percent(int percent) {
  if (percent < 0 || percent > 100) return fail("--percent must be a whole number from 0 to 100");
  return {};
}

Result<ordered_json> read_manifest_file(const std::filesystem::path& file) {
  auto text = read_input(file, update::kMaxJsonBytes);
  if (!text) return fail(text.error());
  // The strict parser serves as a check alone; the text is then parsed again into ordered_json,
  // which keeps the member order for when the manifest is written back.
  if (auto strict = update::parse_strict_json(*text); !strict)
    return fail(fmt::format("{}: {}", file.string(), strict.error()));
  // The false turns exceptions off: bad text gives a discarded value, tested below.
  auto json = ordered_json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return fail(fmt::format("{}: not a manifest", file.string()));
  return json;
}

Status add_staging(ordered_json& manifest, const Staging& staging, Clock::time_point now) {
  if (!is_channel_name(staging.channel))
    return fail(fmt::format("channel {:?} is not [a-z][a-z0-9-]{{0,31}}", staging.channel));
  // Both options fill the same "rollout" member, so the second would overwrite the first.
  if (staging.percent && staging.rollout_hours)
    return fail("give either --percent or --rollout-hours");
  if (staging.percent) {
    if (auto ok = check_percent(*staging.percent); !ok) return ok;
  }
  if (staging.rollout_hours && *staging.rollout_hours < 1)
    return fail("--rollout-hours must be a whole number of hours, at least 1");
  if (staging.expires_days && *staging.expires_days < 1)
    return fail("--expires must be a whole number of days, at least 1");
  ordered_json previous;
  if (staging.previous_manifest) {
    // The manifest must hold its "version" as a string by now, since get throws on another type.
    auto release = previous_release(staging, manifest["version"].get<std::string>());
    if (!release) return fail(release.error());
    previous = std::move(*release);
  }
  // One text serves as publication time and roll-out start, so the two cannot differ.
  const std::string published = rfc3339(now);
  manifest["channel"] = staging.channel;
  manifest["published"] = published;
  if (staging.expires_days)
    manifest["expires"] = rfc3339(now + std::chrono::days(*staging.expires_days));
  if (staging.percent) manifest["rollout"] = {{"percent", *staging.percent}};
  if (staging.rollout_hours)
    manifest["rollout"] = {{"start", published}, {"hours", *staging.rollout_hours}};
  manifest["critical"] = staging.critical;
  // Still null when no earlier manifest was given, and then the member is not written.
  if (!previous.is_null()) manifest["previous"] = std::move(previous);
  return {};
}

}  // namespace velmora::release
