#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/check/manifest_steering.hpp"
#include "update/update_log.hpp"
#include "update/update_manifest.hpp"

// Phased roll-out: each install has a point in [0, 1) for each version, drawn from its id, and
// is offered the version while its point is below the share of installs the publisher let in.
namespace velmora::update {

// The first 8 bytes of SHA-256("{id}:{version}") as an unsigned big-endian number over 2^64.
// The id is the kept text form (install_id.hpp).
double install_point(std::string_view id, std::string_view version);

// The share of installs offered the release at `now`: paused 0; "percent" P/100; a schedule
// (now - start) / hours within 0…1; no "rollout" 1; "critical" 1 unless paused.
double rollout_fraction(const ManifestSteering& steering,
                        std::chrono::system_clock::time_point now);

// The release this install is offered of a manifest whose `release` is newer than `local`:
// `release` itself when the install's point is below the fraction, else "previous" when that is
// newer than `local`, else none. With a "rollout" one line says where the install stands
// ("rollout: 0.3.0 at 10 %, this install at 63 %: offered 0.2.5"). `id` is asked only then;
// no id means outside the roll-out.
std::optional<UpdateManifest> offered_release(UpdateManifest release,
                                              const ManifestSteering& steering,
                                              std::string_view local,
                                              std::chrono::system_clock::time_point now,
                                              const std::function<std::optional<std::string>()>& id,
                                              const UpdateLog& log);

}  // namespace velmora::update
