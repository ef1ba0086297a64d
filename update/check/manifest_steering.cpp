#include "update/check/manifest_steering.hpp"

#include <fmt/format.h>

#include "update/check/manifest.hpp"
#include "update/check/strict_json.hpp"
#include "update/utc_time.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

std::string wrong(std::string_view member) {
  return fmt::format("member \"{}\" has the wrong type", member);
}

bool take_time(const json& v, std::optional<std::chrono::sys_seconds>& out) {
  if (!v.is_string()) return false;
  out = parse_utc_time(v.get_ref<const std::string&>());
  return out.has_value();
}

Result<Rollout> read_rollout(const json& v) {
  if (!v.is_object()) return fail(wrong("rollout"));
  Rollout rollout;
  for (const auto& [key, member] : v.items()) {
    if (key == "paused") {
      if (!member.is_boolean()) return fail(wrong("rollout.paused"));
      rollout.paused = member.get<bool>();
    } else if (key == "percent") {
      if (!member.is_number() || member.get<double>() < 0 || member.get<double>() > 100)
        return fail(wrong("rollout.percent"));
      rollout.percent = member.get<double>();
    } else if (key == "start") {
      if (!take_time(member, rollout.start)) return fail(wrong("rollout.start"));
    } else if (key == "hours") {
      if (!member.is_number() || !(member.get<double>() > 0)) return fail(wrong("rollout.hours"));
      rollout.hours = member.get<double>();
    }
  }
  // Half a schedule cannot be read one way or the other.
  if (rollout.start.has_value() != rollout.hours.has_value())
    return fail(wrong("rollout.start/hours"));
  return rollout;
}

}  // namespace

Result<ManifestSteering> parse_steering(std::string_view text) {
  ManifestSteering steering;
  const auto value = parse_strict_json(text);
  if (!value || !value->is_object()) return steering;
  for (const auto& [key, member] : value->items()) {
    if (key == "channel") {
      if (!member.is_string()) return fail(wrong(key));
      steering.channel = member.get<std::string>();
    } else if (key == "published") {
      if (!take_time(member, steering.published)) return fail(wrong(key));
    } else if (key == "expires") {
      if (!take_time(member, steering.expires)) return fail(wrong(key));
    } else if (key == "rollout") {
      auto rollout = read_rollout(member);
      if (!rollout) return fail(std::move(rollout.error()));
      steering.rollout = *rollout;
    } else if (key == "critical") {
      if (!member.is_boolean()) return fail(wrong(key));
      steering.critical = member.get<bool>();
    } else if (key == "previous") {
      auto previous = member.is_object() ? parse_manifest_strict(member.dump()) : std::nullopt;
      if (!previous) return fail(wrong(key));
      steering.previous = normalize_manifest(std::move(*previous));
    }
  }
  return steering;
}

}  // namespace velmora::update
