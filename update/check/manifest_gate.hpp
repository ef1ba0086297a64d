#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "update/check/manifest_steering.hpp"
#include "update/trust/release_verify.hpp"
#include "update/update_log.hpp"

// Whether a manifest, as received, may be used at all: signed by the publisher, for this
// launcher's channel, not expired, and not older than the newest one this install accepted.
namespace velmora::update {

inline constexpr std::string_view kManifestOlder = "manifest older than one seen before";
inline constexpr std::string_view kManifestExpired = "manifest expired";
inline constexpr std::string_view kManifestUnchecked = "manifest unchecked: unsigned build";

// A manifest's exact bytes and the text of its signature file (nullopt: none was found).
struct ReceivedManifest {
  std::string bytes;
  std::optional<std::string> signature;
};

struct ManifestGate {
  const PublicKeys& keys;    // none: a development build, which checks no signature
  std::string_view channel;  // the launcher's
  std::chrono::system_clock::time_point now;
  std::optional<std::filesystem::path> kept_dir;  // where the newest "published" is kept
};

// The manifest's steering members when it may be used; otherwise nullopt, with the reason logged
// ("manifest signature missing", "manifest signature invalid", "manifest older than one seen
// before", "manifest expired", another channel, a malformed member). A manifest taken with a
// newer "published" than the kept one is kept as the newest seen.
std::optional<ManifestSteering> admit_manifest(const ReceivedManifest& received,
                                               const ManifestGate& gate, const UpdateLog& log);

}  // namespace velmora::update
