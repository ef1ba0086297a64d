#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "tools/release/manifest_staging.hpp"

// Widening, halting and resuming a release that is out: the manifest again, with a new
// "published" (so that launchers take it over the one before) and the roll-out changed.
namespace velmora::release {

struct RolloutChange {
  enum class Kind { percent, pause, resume };
  Kind kind = Kind::pause;
  int percent = 0;
};

struct ChangedManifest {
  std::string text;
  std::string channel;
  std::string published;
};

// --percent P: "rollout" becomes {"percent": P} (a paused roll-out goes on). --pause: "paused"
// is added to the roll-out as it is, so that --resume takes it up where it stood; --resume
// removes it again ("rollout" goes when nothing else is left: every install).
Result<ChangedManifest> change_rollout(nlohmann::ordered_json manifest, RolloutChange change,
                                       Clock::time_point now);

bool is_paused(const nlohmann::ordered_json& manifest);

// The manifest's channel ("stable" when it names none).
std::string channel_of(const nlohmann::ordered_json& manifest);

}  // namespace velmora::release
