#include "update/check/rollout.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include <sodium.h>

#include "update/version.hpp"

namespace velmora::update {
namespace {

// How a share reads in the log: whole percent, or one decimal when it has one.
std::string percent_text(double share) {
  return fmt::format("{:g}", std::floor(share * 1000.0) / 10.0);
}

bool newer_than_local(const UpdateManifest& release, std::string_view local) {
  const auto version = parse_version(release.version);
  return version && is_newer_version(*version, running_version(local));
}

}  // namespace

double install_point(std::string_view id, std::string_view version) {
  const std::string seed = fmt::format("{}:{}", id, version);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(seed.data()),
                     seed.size());
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  // ldexp keeps every bit a double can: the point stays below 1 (2^64 - 1 rounds to 2^64, so
  // the top is clamped).
  return std::min(std::ldexp(static_cast<double>(value), -64), std::nextafter(1.0, 0.0));
}

double rollout_fraction(const ManifestSteering& steering,
                        std::chrono::system_clock::time_point now) {
  if (!steering.rollout) return 1.0;
  const Rollout& rollout = *steering.rollout;
  if (rollout.paused) return 0.0;
  if (steering.critical) return 1.0;
  if (rollout.percent) return *rollout.percent / 100.0;
  if (rollout.start && rollout.hours) {
    const std::chrono::duration<double, std::ratio<3600>> elapsed = now - *rollout.start;
    return std::clamp(elapsed.count() / *rollout.hours, 0.0, 1.0);
  }
  return 1.0;
}

std::optional<UpdateManifest> offered_release(UpdateManifest release,
                                              const ManifestSteering& steering,
                                              std::string_view local,
                                              std::chrono::system_clock::time_point now,
                                              const std::function<std::optional<std::string>()>& id,
                                              const UpdateLog& log) {
  if (!steering.rollout) return release;
  const std::string version = release.version;
  const double fraction = rollout_fraction(steering, now);
  const auto kept_id = id();
  const std::optional<double> point =
      kept_id ? std::optional(install_point(*kept_id, version)) : std::nullopt;
  std::optional<UpdateManifest> offer;
  if (point && *point < fraction)
    offer = std::move(release);
  else if (steering.previous && newer_than_local(*steering.previous, local))
    offer = steering.previous;
  const std::string share =
      steering.rollout->paused ? std::string("paused") : "at " + percent_text(fraction) + " %";
  const std::string place =
      point ? fmt::format("this install at {} %", static_cast<int>(*point * 100.0))
            : std::string("this install without an id");
  log(fmt::format("rollout: {} {}, {}: {}", version, share, place,
                  offer ? "offered " + offer->version : std::string("nothing offered")));
  return offer;
}

}  // namespace velmora::update
