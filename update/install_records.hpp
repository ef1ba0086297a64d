#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_log.hpp"
#include "update/update_manifest.hpp"

// What the start-up check learns from the install protocol's records beside the executable
// before it offers a version: versions that failed or were not what they claimed, and whether
// the folder can take an install at all.
namespace velmora::update {

// Whether two version texts name the same version (equal components, a missing one being 0).
bool same_version(std::string_view a, std::string_view b);

// The versions of "velmora-skipped-versions.txt" in `dir`, one per line; none when the file is
// missing or unreadable.
std::vector<std::string> skipped_versions(const std::filesystem::path& dir);
// Appends `version` to that list unless it is already there.
void skip_version(const std::filesystem::path& dir, std::string_view version);

// The version named by "velmora-installing.txt" in `dir`, when there is one.
std::optional<std::string> installing_version(const std::filesystem::path& dir);

// When an install of another version than `local` is under way, the installed build does not
// report the version it was installed as (the served build was not bumped): that version goes
// on the skipped list, so that it is not installed again and again.
void note_installed_build(const std::filesystem::path& dir, std::string_view local,
                          const UpdateLog& log);

// Whether a newer `manifest` may be offered: not a skipped version, and the install folder
// `dir` (unknown: nullopt) takes new files. Logs why not.
bool may_offer(const UpdateManifest& manifest, const std::optional<std::filesystem::path>& dir,
               const UpdateLog& log);

}  // namespace velmora::update
