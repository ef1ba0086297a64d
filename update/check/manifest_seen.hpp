#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "update/update_log.hpp"

// The newest "published" this install accepted, kept beside the executable: a server that
// replays an older signed manifest cannot hold the install on an old release.
namespace velmora::update {

inline constexpr std::string_view kManifestSeenName = "velmora-manifest-seen";
inline constexpr std::uint64_t kMaxManifestSeenBytes = 64;

// The time kept in `dir`; nullopt when none is kept (missing, left aside or not a time: logged).
std::optional<std::chrono::sys_seconds> newest_manifest_seen(const std::filesystem::path& dir,
                                                             const UpdateLog& log);

// Keeps `published` as the newest one seen (the caller has checked it is not older).
void keep_manifest_seen(const std::filesystem::path& dir, std::chrono::sys_seconds published,
                        const UpdateLog& log);

}  // namespace velmora::update
