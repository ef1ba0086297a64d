/*
 * Changes the roll-out of an existing manifest and returns the new JSON text with its channel and
 * publishing time. It works on its own copy, edits the percentage or the paused flag, stamps the
 * new time and leaves the other members as they were.
 */
#include "tools/release/rollout.hpp"

#include <fmt/format.h>

namespace velmora::release {

using nlohmann::ordered_json;

// Only a JSON true counts as paused; a 1 or the text "true" does not.
bool is_paused(const ordered_json& manifest) {
  const auto rollout = manifest.find("rollout");
  if (rollout == manifest.end() || !rollout->is_object()) return false;
  const auto paused = rollout->find("paused");
  return paused != rollout->end() && *paused == true;
}

std::string channel_of(const ordered_json& manifest) {
  const auto channel = manifest.find("channel");
  return channel != manifest.end() && channel->is_string() ? channel->get<std::string>() : "stable";
}

Result<ChangedManifest> change_rollout(ordered_json manifest, RolloutChange change,
                                       Clock::time_point now) {
  if (!manifest.is_object() || !manifest.contains("version"))
    return fail("not a manifest (no \"version\")");
  const std::string published = rfc3339(now);
  // Launchers refuse a manifest older than one they took: the new one must not go back in time.
  const auto before = manifest.find("published");
  // Comparing the texts compares the times, because the UTC form has a fixed width and runs from
  // year to second. An equal time passes.
  if (before != manifest.end() && before->is_string() && before->get<std::string>() > published) {
    return fail(
        fmt::format("the manifest says it was published at {}, after now ({}): is the "
                    "clock right?",
                    before->get<std::string>(), published));
  }
  ordered_json rollout = manifest.contains("rollout") && manifest["rollout"].is_object()
                             ? manifest["rollout"]
                             : ordered_json::object();
  switch (change.kind) {
    case RolloutChange::Kind::percent:
      if (auto ok = check_percent(change.percent); !ok) return fail(ok.error());
      // Replaces the whole object, so a pause or a timed roll-out ends with it. The other two
      // cases keep the remaining members.
      rollout = {{"percent", change.percent}};
      break;
    case RolloutChange::Kind::pause:
      rollout["paused"] = true;
      break;
    case RolloutChange::Kind::resume:
      rollout.erase("paused");
      break;
  }
  manifest["published"] = published;
  // Resuming {"paused": true} leaves an empty object, and the member is then dropped altogether.
  if (rollout.empty()) {
    manifest.erase("rollout");
  } else {
    manifest["rollout"] = std::move(rollout);
  }
  return ChangedManifest{manifest.dump(2) + "\n", channel_of(manifest), published};
}

}  // namespace velmora::release
