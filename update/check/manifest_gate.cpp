#include "update/check/manifest_gate.hpp"

#include <fmt/format.h>

#include "update/check/manifest_seen.hpp"
#include "update/trust/manifest_signature.hpp"

namespace velmora::update {

std::optional<ManifestSteering> admit_manifest(const ReceivedManifest& received,
                                               const ManifestGate& gate, const UpdateLog& log) {
  if (gate.keys.empty()) {
    log(kManifestUnchecked);
  } else if (const auto signed_ok =
                 verify_manifest_signature(received.bytes, received.signature, gate.keys);
             !signed_ok) {
    log(signed_ok.error());
    return std::nullopt;
  }
  auto steering = parse_steering(received.bytes);
  if (!steering) {
    log(fmt::format("manifest refused: {}", steering.error()));
    return std::nullopt;
  }
  if (steering->channel != gate.channel) {
    log(fmt::format("manifest for channel {} refused: this launcher follows {}", steering->channel,
                    gate.channel));
    return std::nullopt;
  }
  if (steering->expires && gate.now >= *steering->expires) {
    log(kManifestExpired);
    return std::nullopt;
  }
  if (gate.kept_dir) {
    const auto seen = newest_manifest_seen(*gate.kept_dir, log);
    // No "published" counts as the oldest possible: taken only where none with one was seen.
    if (seen && (!steering->published || *steering->published < *seen)) {
      log(kManifestOlder);
      return std::nullopt;
    }
    if (steering->published && (!seen || *steering->published > *seen))
      keep_manifest_seen(*gate.kept_dir, *steering->published, log);
  }
  return std::move(*steering);
}

}  // namespace velmora::update
